"""The data model every format reads into and writes from: `Mesh`, its
`CellBlock` and `ArrayInfo`, `MultiBlock`, `Series`, the cell types, and the
one vocabulary of datasets, sections, roles, types and compressors."""

from ._cell_types import CELL_TYPE_NAMES, CELL_TYPES, POLYHEDRON
from ._mesh import ArrayInfo, CellBlock, Mesh
from ._multiblock import MultiBlock
from ._series import Series

__all__ = [
    "ArrayInfo",
    "CELL_TYPES",
    "CELL_TYPE_NAMES",
    "CellBlock",
    "Mesh",
    "MultiBlock",
    "POLYHEDRON",
    "Series",
]
