"""The XML formats (``<VTKFile>``: .vtu .vtp .vti .vts .vtr): their reader."""

from ._read import read_source

__all__ = ["read_source"]
