"""VTK files read into NumPy arrays and written from them, exactly, on every core.

``read`` takes a file of any VTK format, told by its content: legacy ``.vtk``
files of every dataset (ASCII or BINARY, gzipped or not), the XML dataset
files ``.vtu .vtp .vti .vts .vtr`` in every encoding and compression,
parallel pieces (``.pvtu`` and siblings) joined into one ``Mesh``, ``.vtm``
trees as a ``MultiBlock``, ``.pvd`` collections and VTKHDF files. ``write``
makes a legacy, an XML or a VTKHDF file by the name's extension, or a
``.vtm`` of a MultiBlock. ``read_series`` reads the steps of a ``.pvd``, a VTKHDF file or a
list of files, each when asked for; ``Series.to_dask`` makes one array of
every step a lazy Dask array, and ``Series.to_xarray`` its arrays a lazy
xarray Dataset (``xarray.open_dataset(path, engine="veltrane")`` opens a
file or a series so); ``write_series`` writes a ``.pvd`` or one
VTKHDF file of steps, and ``SeriesWriter`` appends one step at a time.
``open`` reads a file's head alone, and then the arrays asked for, one at a
time or as lazy Dask arrays. ``to_meshio``, ``from_meshio`` and
``register_meshio`` bridge to meshio.
``veltrane-vtk FILE...`` (or ``python -m veltrane.codecs.vtk``) summarises
files and ``veltrane-vtk convert IN OUT`` converts one. ::

    from veltrane.codecs import vtk
    mesh = vtk.read("grid.vtk")
    vtk.write("grid.vtu", mesh, compression="lz4")      # the format from the name

The docs under ``docs/`` tell the formats, the collections, the command
line and where this reading differs from the VTK library's. ``to_vtk`` and ``from_vtk``
convert to and from the VTK library's data objects, ``to_pyvista`` and
``from_pyvista`` to and from pyvista's, sharing memory with the arrays where
they can; ``register_pyvista()`` makes this package pyvista's reader and
writer of the VTK formats.
"""

from ._open import ArraySpec, File, open
from ._read import read
from ._series import Series, SeriesWriter, read_series, write_series
from ._write import write
from .cli import main
from .cli._summary import summary
from .interop._meshio import from_meshio, register_meshio, to_meshio
from .interop._pyvista import from_pyvista, register_pyvista, to_pyvista
from .interop._vtklib import from_vtk, to_vtk
from .io import VtkFormatError, VtkUnsupportedError, VtkWarning
from .model._cell_types import CELL_TYPE_NAMES, CELL_TYPES
from .model._mesh import ArrayInfo, CellBlock, Mesh
from .model._multiblock import MultiBlock

__all__ = [
    "ArrayInfo",
    "ArraySpec",
    "CELL_TYPES",
    "CELL_TYPE_NAMES",
    "CellBlock",
    "File",
    "Mesh",
    "MultiBlock",
    "Series",
    "SeriesWriter",
    "VtkFormatError",
    "VtkUnsupportedError",
    "VtkWarning",
    "from_meshio",
    "from_pyvista",
    "from_vtk",
    "main",
    "open",
    "read",
    "read_series",
    "register_meshio",
    "register_pyvista",
    "summary",
    "to_meshio",
    "to_pyvista",
    "to_vtk",
    "write",
    "write_series",
]
