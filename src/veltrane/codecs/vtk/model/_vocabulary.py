"""The words the formats have for the same things, one table of each: the
datasets, the cell sections, the roles of data arrays, the number types and
the compressors of XML files.

Readers and writers take what they need from these tables, and make the
lookups they need the other way round from them; no module keeps a table of
its own that would have to agree with one here.
"""

from __future__ import annotations

from typing import NamedTuple

import numpy as np


class Dataset(NamedTuple):
    """A dataset: `name` in legacy files and in ``Mesh.dataset``; `xml` the
    ``type`` and element of its XML files, and the ``Type`` of a VTKHDF file
    of it; `extension` its XML file's."""

    name: str
    xml: str
    extension: str


# Every dataset that has an XML file; FIELD, legacy files' dataset of field
# data alone, has none.
DATASETS = (
    Dataset("UNSTRUCTURED_GRID", "UnstructuredGrid", ".vtu"),
    Dataset("POLYDATA", "PolyData", ".vtp"),
    Dataset("STRUCTURED_POINTS", "ImageData", ".vti"),
    Dataset("STRUCTURED_GRID", "StructuredGrid", ".vts"),
    Dataset("RECTILINEAR_GRID", "RectilinearGrid", ".vtr"),
)
STRUCTURED = ("STRUCTURED_POINTS", "STRUCTURED_GRID", "RECTILINEAR_GRID")
# The dataset of each XML type, of each parallel file's type (a 'P' before
# it: PUnstructuredGrid, ...) and of each extension.
DATASET_OF_XML = {d.xml: d.name for d in DATASETS}
DATASET_OF_PARALLEL = {f"P{d.xml}": d.name for d in DATASETS}
DATASET_OF_EXTENSION = {d.extension: d.name for d in DATASETS}
EXTENSIONS = {d.name: d.extension for d in DATASETS}


class Section(NamedTuple):
    """A cell section of polydata: `key` in ``Mesh.cells``, which is its
    legacy keyword; `xml` the element of an XML piece that holds it and
    `xml_count` the piece's attribute that counts its cells; `hdf` its group
    in a VTKHDF file."""

    key: str
    xml: str
    xml_count: str
    hdf: str


# In the order their cells are numbered, for cell data.
POLY_SECTIONS = (
    Section("VERTICES", "Verts", "NumberOfVerts", "Vertices"),
    Section("LINES", "Lines", "NumberOfLines", "Lines"),
    Section("POLYGONS", "Polys", "NumberOfPolys", "Polygons"),
    Section("TRIANGLE_STRIPS", "Strips", "NumberOfStrips", "Strips"),
)
# The order the VTK library writes them in an XML piece: strips before polygons.
XML_WRITE_ORDER = tuple(POLY_SECTIONS[k] for k in (0, 1, 3, 2))
# The cell sections of each dataset that has cells, in the order its cells
# are numbered: the keys of Mesh.cells.
CELL_SECTIONS = {
    "UNSTRUCTURED_GRID": ("CELLS",),
    "POLYDATA": tuple(s.key for s in POLY_SECTIONS),
}


class Role(NamedTuple):
    """The role of a data array: `name` in ``ArrayInfo.role``; `legacy` the
    keyword of the section that holds such an array in a legacy file; `xml`
    the attribute of PointData and CellData that makes it the active array
    of its role (None: no role), which is also a VTKHDF array's
    ``Attribute``."""

    name: str
    legacy: str
    xml: str | None


# In the order the VTK library numbers the attributes. A colour array is an
# array of active scalars to the XML formats, and a tensor of 6 components
# a tensor.
ROLE_WORDS = (
    Role("scalars", "SCALARS", "Scalars"),
    Role("color_scalars", "COLOR_SCALARS", "Scalars"),
    Role("vectors", "VECTORS", "Vectors"),
    Role("normals", "NORMALS", "Normals"),
    Role("texture_coordinates", "TEXTURE_COORDINATES", "TCoords"),
    Role("tensors", "TENSORS", "Tensors"),
    Role("tensors6", "TENSORS6", "Tensors"),
    Role("global_ids", "GLOBAL_IDS", "GlobalIds"),
    Role("pedigree_ids", "PEDIGREE_IDS", "PedigreeIds"),
    Role("edge_flags", "EDGE_FLAGS", "EdgeFlag"),
    Role("rational_weights", "RATIONAL_WEIGHTS", "RationalWeights"),
    Role("higherorderdegrees", "HIGHERORDERDEGREES", "HigherOrderDegrees"),
    Role("field", "FIELD", None),
)
ROLES = tuple(r.name for r in ROLE_WORDS)
# The role an XML attribute (or a VTKHDF Attribute) names: the first that has it.
ROLE_OF_ATTRIBUTE: dict[str, str] = {}
for _role in ROLE_WORDS:
    if _role.xml is not None:
        ROLE_OF_ATTRIBUTE.setdefault(_role.xml, _role.name)


class NumberType(NamedTuple):
    """A number type: `xml` its name in XML files; `dtype`; `code` NumPy's
    character code of it, which the native decoders and encoders take;
    `legacy` the legacy name of exactly this type."""

    xml: str
    dtype: np.dtype
    code: str
    legacy: str


NUMBER_TYPES = tuple(
    NumberType(xml, np.dtype(code), code, legacy)
    for xml, code, legacy in (
        ("Int8", "b", "signed_char"),
        ("UInt8", "B", "unsigned_char"),
        ("Int16", "h", "short"),
        ("UInt16", "H", "unsigned_short"),
        ("Int32", "i", "int"),
        ("UInt32", "I", "unsigned_int"),
        ("Int64", "q", "vtktypeint64"),
        ("UInt64", "Q", "vtktypeuint64"),
        ("Float32", "f", "float"),
        ("Float64", "d", "double"),
    )
)
XML_TYPE_OF_DTYPE = {t.dtype: t.xml for t in NUMBER_TYPES}

# Legacy data type names as the writers spell them, lower-cased, with the
# dtype an array of the type is read into and its type code: NumPy's
# character codes, and two of the format's own. 'c' is a signed byte that
# writers print as an unsigned one (-1 as 255), so its ASCII form takes both
# spellings. 'n' is vtkIdType: 64 bits in memory, but 32 bits in BINARY
# files, which is what the VTK library writes and reads there. 'long' is 64
# bits wide on the LP64 platforms that write these files. The first name of
# each dtype is the classic one, which the VTK library's reader takes in
# every version.
LEGACY_TYPES: dict[str, tuple[type[np.generic], str]] = {
    "bit": (np.bool_, "?"),
    "char": (np.int8, "c"),
    "signed_char": (np.int8, "c"),
    "unsigned_char": (np.uint8, "B"),
    "short": (np.int16, "h"),
    "unsigned_short": (np.uint16, "H"),
    "int": (np.int32, "i"),
    "unsigned_int": (np.uint32, "I"),
    "long": (np.int64, "q"),
    "unsigned_long": (np.uint64, "Q"),
    "long_long": (np.int64, "q"),
    "unsigned_long_long": (np.uint64, "Q"),
    "__int64": (np.int64, "q"),
    "unsigned___int64": (np.uint64, "Q"),
    "vtkidtype": (np.int64, "n"),
    "vtktypeint8": (np.int8, "b"),
    "vtktypeuint8": (np.uint8, "B"),
    "vtktypeint16": (np.int16, "h"),
    "vtktypeuint16": (np.uint16, "H"),
    "vtktypeint32": (np.int32, "i"),
    "vtktypeuint32": (np.uint32, "I"),
    "vtktypeint64": (np.int64, "q"),
    "vtktypeuint64": (np.uint64, "Q"),
    "float": (np.float32, "f"),
    "double": (np.float64, "d"),
    "vtktypefloat32": (np.float32, "f"),
    "vtktypefloat64": (np.float64, "d"),
}


class Compressor(NamedTuple):
    """A compressor of XML files: `name` as this package's options and
    decoders say it, `xml` the class a file's ``compressor`` names."""

    name: str
    xml: str


COMPRESSORS = (
    Compressor("zlib", "vtkZLibDataCompressor"),
    Compressor("lz4", "vtkLZ4DataCompressor"),
    Compressor("lzma", "vtkLZMADataCompressor"),
)
