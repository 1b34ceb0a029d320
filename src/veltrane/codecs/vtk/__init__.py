"""Read and write VTK legacy files, ASCII and BINARY: grids, polydata, images, field data;
VTK XML dataset files (.vtu .vtp .vti .vts .vtr), in every encoding and compressor;
and VTKHDF files (.vtkhdf), whole or a time step at a time (``SeriesWriter``).

    from veltrane.codecs import vtk
    mesh = vtk.read("grid.vtk")
    vtk.write("copy.vtk", mesh, version="5.1", binary=True)
    vtk.write("copy.vtu", mesh, compression="lz4")      # the format from the name

XML data is written a group of blocks at a time, compressed on every core by
``_vtk_xml``.

The file is read as bytes. Section headers (an XML file's elements, by expat)
are read here, in Python; every numeric block is read by native code
(``veltrane.codecs._vtk_blocks``, and ``_vtk_xml`` for XML's binary arrays)
straight from the bytes, on several threads when it is large. A block the
native code declines is looked at again only to say what is wrong with it,
and where.

``to_meshio`` and ``from_meshio`` convert to and from meshio's Mesh;
``register_meshio()`` makes this package meshio's reader and writer of .vtk
and XML files. ``python -m veltrane.codecs.vtk FILE...`` (or ``veltrane-vtk
FILE...``) prints a summary of each file, ``veltrane-vtk convert IN OUT``
converts one; ``--help`` says more.
"""

from ._read import read
from ._series import Series, SeriesWriter, read_series, write_series
from ._write import write
from .cli import main
from .cli._summary import summary
from .interop._meshio import from_meshio, register_meshio, to_meshio
from .io import VtkFormatError, VtkUnsupportedError, VtkWarning
from .model._cell_types import CELL_TYPE_NAMES, CELL_TYPES
from .model._mesh import ArrayInfo, CellBlock, Mesh
from .model._multiblock import MultiBlock

__all__ = [
    "ArrayInfo",
    "CELL_TYPES",
    "CELL_TYPE_NAMES",
    "CellBlock",
    "Mesh",
    "MultiBlock",
    "Series",
    "SeriesWriter",
    "VtkFormatError",
    "VtkUnsupportedError",
    "VtkWarning",
    "from_meshio",
    "main",
    "read",
    "read_series",
    "register_meshio",
    "summary",
    "to_meshio",
    "write",
    "write_series",
]
