"""Names the legacy format uses: data types, datasets and sections."""

from __future__ import annotations

import re

import numpy as np

# The cell sections of each dataset, in the order its cells are numbered:
# the keys of Mesh.cells, named after this format's sections. The data type
# names, with the dtype an array of each is read into and its type code.
from ..model._vocabulary import CELL_SECTIONS as CELL_SECTIONS
from ..model._vocabulary import LEGACY_TYPES as TYPES
from ..model._vocabulary import NUMBER_TYPES, ROLE_WORDS

# The byte size of a value of each code in a BINARY file; bits are packed.
BINARY_SIZES = {"c": 1, "b": 1, "B": 1, "h": 2, "H": 2, "i": 4, "I": 4, "n": 4}
BINARY_SIZES.update({"q": 8, "Q": 8, "f": 4, "d": 8})
TEXT_TYPES = {"string", "utf8_string", "variant"}

# The name the writer gives each dtype: the first of the table, the classic
# one, which the VTK reader takes in every version (it rejects vtktypeint32
# and the other sized names but for the two 64-bit ones). For 64 bits,
# 'long' in 4.2 files and vtktypeint64 in 5.1 files, the names that meshio
# reads in each layout.
WRITE_TYPES: dict[np.dtype, str] = {}
for _name, (_type, _) in TYPES.items():
    WRITE_TYPES.setdefault(np.dtype(_type), _name)
WRITE_TYPES_64 = {
    "4.2": {},
    "5.1": {t.dtype: t.legacy for t in NUMBER_TYPES if t.code in "qQ"},
}

# The geometry sections each dataset may hold.
GEOMETRY = {
    "UNSTRUCTURED_GRID": ("POINTS", "CELLS", "CELL_TYPES"),
    "POLYDATA": ("POINTS", *CELL_SECTIONS["POLYDATA"]),
    "STRUCTURED_POINTS": ("DIMENSIONS", "ORIGIN", "SPACING", "ASPECT_RATIO"),
    "STRUCTURED_GRID": ("DIMENSIONS", "POINTS"),
    "RECTILINEAR_GRID": ("DIMENSIONS", "X_COORDINATES", "Y_COORDINATES", "Z_COORDINATES"),
    "FIELD": (),
}
DATASETS = tuple(GEOMETRY)
# Datasets of the format that this reader does not take.
OTHER_DATASETS = {"TABLE", "GRAPH", "TREE", "MOLECULE", "HYPER_TREE_GRID"}
ALL_GEOMETRY = {kw for sections in GEOMETRY.values() for kw in sections}

# Attribute sections of POINT_DATA and CELL_DATA whose header is
# "KEYWORD name type" and whose tuples have a fixed number of components.
FIXED_ATTRIBUTES = {
    "VECTORS": 3,
    "NORMALS": 3,
    "TENSORS": 9,
    "TENSORS6": 6,
    "GLOBAL_IDS": 1,
    "PEDIGREE_IDS": 1,
    "EDGE_FLAGS": 1,
    "RATIONAL_WEIGHTS": 1,
    "HIGHERORDERDEGREES": 3,
}
# The role of the arrays of each attribute section; with LOOKUP_TABLE, the
# sections POINT_DATA and CELL_DATA hold.
ROLE_OF_KEYWORD = {r.legacy: r.name for r in ROLE_WORDS if r.name != "field"}
ATTRIBUTES = {*ROLE_OF_KEYWORD, "LOOKUP_TABLE"}

# Every keyword that opens a section, in any dataset.
SECTION_KEYWORDS = ALL_GEOMETRY | ATTRIBUTES | {"POINT_DATA", "CELL_DATA", "FIELD", "METADATA"}

VERSION_LINE = re.compile(r"\s*#\s*vtk\s+datafile\s+version\s+(\S+)", re.IGNORECASE)
_ESCAPE = re.compile(rb"%([0-9A-Fa-f]{2})")


def decode_name(name: str) -> str:
    """Undoes the writers' %XX escapes (a blank is written %20)."""
    if "%" not in name:
        return name
    raw = name.encode("utf-8", "surrogateescape")
    raw = _ESCAPE.sub(lambda m: bytes([int(m.group(1), 16)]), raw)
    return raw.decode("utf-8", "surrogateescape")


def escape(text: str) -> str:
    """%XX for every byte that would end or split a name: blanks, '%', controls."""
    raw = text.encode("utf-8", "surrogateescape")
    return "".join(chr(b) if 0x20 < b < 0x7F and b != 0x25 else f"%{b:02X}" for b in raw)
