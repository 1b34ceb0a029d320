"""The data model every format reads into and writes from: `Mesh`, its
`CellBlock` and `ArrayInfo`, `MultiBlock`, `Series`, the cell types, and the
one vocabulary of datasets, sections, roles, types and compressors."""

from ._cell_types import CELL_TYPE_NAMES, CELL_TYPES, POLYHEDRON
from ._mesh import ArrayInfo, CellBlock, Mesh
from ._multiblock import MultiBlock
from ._series import Series
from ._vocabulary import (
    CELL_SECTIONS,
    COMPRESSORS,
    DATASETS,
    NUMBER_TYPES,
    POLY_SECTIONS,
    ROLE_WORDS,
    ROLES,
    Compressor,
    Dataset,
    NumberType,
    Role,
    Section,
)

__all__ = [
    "ArrayInfo",
    "CELL_SECTIONS",
    "CELL_TYPES",
    "CELL_TYPE_NAMES",
    "COMPRESSORS",
    "CellBlock",
    "Compressor",
    "DATASETS",
    "Dataset",
    "Mesh",
    "MultiBlock",
    "NUMBER_TYPES",
    "NumberType",
    "POLYHEDRON",
    "POLY_SECTIONS",
    "ROLES",
    "ROLE_WORDS",
    "Role",
    "Section",
    "Series",
]
