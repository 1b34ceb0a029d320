"""Sphinx configuration: MyST pages, and the API from the package's NumPy-style
docstrings. Built by tools/docs with warnings as errors; autodoc imports the
installed package, so build through tools/in-env."""

import veltrane

project = "veltrane"
author = "the veltrane developers"
copyright = "the veltrane developers"
release = version = veltrane.__version__

extensions = ["myst_parser", "sphinx.ext.autodoc", "sphinx.ext.napoleon"]
source_suffix = {".md": "markdown"}
exclude_patterns = ["_build"]

# Anchors for headings down to ###, so that pages and the README can link to
# a section ("formats.md#where-we-part-from-the-vtk-library").
myst_heading_anchors = 3

napoleon_google_docstring = False
napoleon_numpy_docstring = True
autodoc_member_order = "bysource"
autodoc_typehints = "description"

html_theme = "alabaster"
html_title = f"veltrane {release}"
