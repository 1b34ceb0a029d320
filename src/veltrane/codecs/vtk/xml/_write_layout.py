"""What the XML file of a mesh holds, checked whole before a byte is written:
the dataset element (extents, origin, spacing, direction), its one piece,
and each section's DataArrays, in the order the VTK library writes them.

The DataArrays refer to the mesh's own arrays where they can; what the XML
format stores otherwise than the Mesh holds it is made here: offsets without
the leading 0, polyhedra as faces and face offsets, the node order of
Lagrange and Bezier hexahedra in files older than 2.2.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from ..model._cell_types import POLYHEDRON, swap_hexahedron_edges
from ..model._checks import (
    cell_blocks,
    check_no_cells,
    coordinates_of,
    dimensions_of,
    one_field_block,
    points_of,
    triple,
)
from ..model._faces import polyhedron_heads
from ..model._mesh import CellBlock, Mesh, structured_cells
from ..model._vocabulary import DATASETS, LEGACY_TYPES, XML_TYPE_OF_DTYPE, XML_WRITE_ORDER
from ._write_arrays import BY_NAME, XML_TYPES, DataArray, data_arrays

# The file's name of each dataset.
_KINDS = {d.name: d.xml for d in DATASETS}
# Declared type names of points and coordinates, of either format, as the
# XML type they stand for.
_DECLARED = {name.lower(): name for name in BY_NAME} | {
    name: XML_TYPE_OF_DTYPE[np.dtype(t)] for name, (t, _) in LEGACY_TYPES.items() if t != np.bool_
}

Attrs = list[tuple[str, str]]


@dataclass
class Section:
    tag: str
    arrays: list[DataArray]
    attrs: Attrs


@dataclass
class Document:
    kind: str  # 'UnstructuredGrid', ...
    attrs: Attrs  # of the dataset element
    field: list[DataArray]
    piece: Attrs
    sections: list[Section]


def layout(mesh: Mesh, dataset: str, text: bool) -> Document:
    """The document of a mesh of `dataset`, every check done; `text` when its
    arrays go out as ascii."""
    kind = _KINDS[dataset]
    one_field_block(mesh, "XML files", "write a legacy file, or join them into field_data")
    field, _ = data_arrays("field_data", mesh.field_data, mesh.field_info, None)
    if dataset in ("UNSTRUCTURED_GRID", "POLYDATA"):
        n_points, n_cells, piece, geometry = _cell_geometry(mesh, dataset, text)
        attrs: Attrs = []
    else:
        check_no_cells(mesh, dataset)
        dims = dimensions_of(mesh, dataset)
        n_points, n_cells = math.prod(dims), structured_cells(dims)
        extent = _extent(mesh, dims)
        attrs = [("WholeExtent", extent)]
        piece = [("Extent", extent)]
        geometry = _structured_geometry(mesh, dataset, dims, attrs, text)
    sections = []
    for tag, label, arrays, infos, n in (
        ("PointData", "point_data", mesh.point_data, mesh.point_info, n_points),
        ("CellData", "cell_data", mesh.cell_data, mesh.cell_info, n_cells),
    ):
        items, active = data_arrays(label, arrays, infos, n)
        sections.append(Section(tag, items, active))
    return Document(kind, attrs, field, piece, sections + geometry)


def _extent(mesh: Mesh, dims: tuple[int, int, int]) -> str:
    """The extent: the mesh's own, which must agree with its dimensions, or
    one from 0."""
    extent = mesh.extent
    if extent is None:
        return " ".join(f"0 {d - 1}" for d in dims)
    ext = [int(e) for e in extent]
    if len(ext) != 6 or any(ext[2 * k + 1] - ext[2 * k] + 1 != max(dims[k], 0) for k in range(3)):
        raise ValueError(f"extent {tuple(ext)} does not fit dimensions {dims}")
    return " ".join(map(str, ext))


def _numbers(values: np.ndarray) -> str:
    """Numbers as the shortest text that reads back to the same double."""
    return " ".join(repr(float(v)) for v in values.reshape(-1))


def _structured_geometry(
    mesh: Mesh, dataset: str, dims: tuple[int, int, int], attrs: Attrs, text: bool
) -> list[Section]:
    if dataset == "STRUCTURED_POINTS":
        attrs.append(("Origin", _numbers(triple(mesh.origin, 0.0, "origin"))))
        attrs.append(("Spacing", _numbers(triple(mesh.spacing, 1.0, "spacing"))))
        attrs.append(("Direction", _numbers(_direction(mesh))))
        return []
    if dataset == "STRUCTURED_GRID":
        points = points_of(mesh)
        if len(points) != math.prod(dims):
            raise ValueError(
                f"STRUCTURED_GRID: dimensions {dims} make {math.prod(dims)} points, "
                f"points holds {len(points)}"
            )
        return [Section("Points", [coordinates("Points", points, mesh.points_type, text)], [])]
    types = mesh.points_type
    per_axis = (types,) * 3 if types is None or isinstance(types, str) else types
    arrays = [
        coordinates(f"{axis}_coordinates", values, declared, text)
        for axis, values, declared in zip("xyz", coordinates_of(mesh, dims), per_axis)
    ]
    return [Section("Coordinates", arrays, [])]


def _direction(mesh: Mesh) -> np.ndarray:
    direction = mesh.direction
    if direction is None:
        return np.eye(3)
    d = np.asarray(direction, dtype=np.float64)
    if d.shape != (3, 3):
        raise ValueError(f"direction must be a 3x3 matrix, not shape {d.shape}")
    return d


def coordinates(name: str, values: np.ndarray, declared: object, text: bool) -> DataArray:
    """Points or coordinates in the type they were declared as, where every
    value is one of that type exactly; else as Float64. Without a declared
    type they keep their own: float32 stays Float32, integers stay integers
    of their width, and the rest is Float64.

    Text declared Float32 keeps its type whatever the values: it is written
    as the doubles' own shortest text, which this package reads back as the
    doubles it spells, and the VTK library rounds to the floats it made of
    the text they were first read from."""
    k = 1 if values.ndim == 1 else int(values.shape[1])
    if declared is None:
        xml_type = XML_TYPES.get(values.dtype, ("Float64", "d"))[0]
    else:
        low = declared.lower() if isinstance(declared, str) else ""
        xml_type = _DECLARED.get(low, "Float64")
    dtype = BY_NAME[xml_type]
    if xml_type == "Float32" and text and not _overflows_float32(values):
        return DataArray(name, np.ascontiguousarray(values), xml_type, "d", k)
    if values.dtype != dtype and not _exactly(values, dtype):
        xml_type, dtype = "Float64", BY_NAME["Float64"]
    if values.dtype in XML_TYPES:
        # The encoder casts a block at a time.
        return DataArray(name, np.ascontiguousarray(values), xml_type, XML_TYPES[dtype][1], k)
    return DataArray(name, np.ascontiguousarray(values, dtype), xml_type, XML_TYPES[dtype][1], k)


def _overflows_float32(values: np.ndarray) -> bool:
    with np.errstate(over="ignore"):
        wide = values.astype(np.float64)
        return bool((np.isinf(wide.astype(np.float32)) & np.isfinite(wide)).any())


def _exactly(values: np.ndarray, dtype: np.dtype) -> bool:
    """Whether every value is one of the dtype, bit for bit (as float64)."""
    with np.errstate(all="ignore"):
        wide = values.astype(np.float64)
        back = wide.astype(dtype).astype(np.float64)
    return bool(np.array_equal(back.view(np.uint64), wide.view(np.uint64)))


def _ids(name: str, values: np.ndarray) -> DataArray:
    """Cell ids as Int32 or Int64 as given; other integers as Int64 (checked
    to be point indices or offsets, so they fit)."""
    if values.dtype == np.int32:
        return DataArray(name, np.ascontiguousarray(values), "Int32", "i")
    return DataArray(name, np.ascontiguousarray(values), "Int64", "q")


def _cell_geometry(mesh: Mesh, dataset: str, text: bool) -> tuple[int, int, Attrs, list[Section]]:
    points = points_of(mesh)
    n_points = len(points)
    cells, types = cell_blocks(mesh, dataset, n_points)
    out = [Section("Points", [coordinates("Points", points, mesh.points_type, text)], [])]
    if dataset == "POLYDATA":
        piece: Attrs = [("NumberOfPoints", str(n_points))]
        for s in XML_WRITE_ORDER:
            conn, offsets = cells.get(s.key, (np.zeros(0, np.int64), np.zeros(1, np.int64)))
            piece.append((s.xml_count, str(len(offsets) - 1)))
            out.append(
                Section(s.xml, [_ids("connectivity", conn), _ids("offsets", offsets[1:])], [])
            )
        return n_points, sum(len(o) - 1 for _, o in cells.values()), piece, out
    conn, offsets = cells.get("CELLS", (np.zeros(0, np.int64), np.zeros(1, np.int64)))
    assert types is not None
    n_cells = len(offsets) - 1
    arrays = _unstructured_cells(conn, offsets, types)
    out.append(Section("Cells", arrays, []))
    return (
        n_points,
        n_cells,
        [("NumberOfPoints", str(n_points)), ("NumberOfCells", str(n_cells))],
        out,
    )


def _unstructured_cells(
    conn: np.ndarray, offsets: np.ndarray, types: np.ndarray
) -> list[DataArray]:
    """connectivity, offsets and types; faces and faceoffsets where polyhedra are.

    Lagrange and Bezier hexahedra go out in the node order of files older
    than 2.2, and polyhedra in the layout before 2.3, so that the file is of
    version 0.1 or 1.0, which every reader takes."""
    types8 = np.ascontiguousarray(types, np.uint8)
    conn = swap_hexahedron_edges(CellBlock(conn, offsets), types8).connectivity
    poly = np.flatnonzero(types8 == POLYHEDRON)
    extra = []
    if poly.size:
        conn, offsets, faces, face_offsets = _polyhedra(conn, offsets, poly)
        extra = [_ids("faces", faces), DataArray("faceoffsets", face_offsets, "Int64", "q")]
    types_out = DataArray("types", types8, "UInt8", "B")
    return [_ids("connectivity", conn), _ids("offsets", offsets[1:]), types_out, *extra]


def _polyhedra(
    conn: np.ndarray, offsets: np.ndarray, poly: np.ndarray
) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """A polyhedron's entry in the Mesh is its face stream (faces, then each
    face's size and point indices): the file takes that stream as its faces
    and the polyhedron's points, each once, in the order they first come, as
    its connectivity. Other cells have face offset -1."""
    offsets = offsets.astype(np.int64)
    sizes = np.diff(offsets)
    # The checks made sure each stream fills its cell: all but its heads are
    # point indices.
    is_id = np.ones(len(conn), bool)
    is_id[polyhedron_heads(conn, offsets, poly)] = False
    streams = []
    for j in poly.tolist():
        lo, hi = offsets[j], offsets[j + 1]
        stream = conn[lo:hi].astype(np.int64)
        ids = stream[is_id[lo:hi]]
        _, first = np.unique(ids, return_index=True)
        streams.append((stream, ids[np.sort(first)]))
    new_sizes = sizes.copy()
    new_sizes[poly] = [len(ids) for _, ids in streams]
    new_offsets = np.zeros(len(offsets), np.int64)
    np.cumsum(new_sizes, out=new_offsets[1:])
    new_conn = np.empty(int(new_offsets[-1]), np.int64)
    other = np.ones(len(sizes), bool)
    other[poly] = False
    # Cells that are no polyhedra keep their indices, in one pass.
    runs = np.repeat(other, sizes)
    new_runs = np.repeat(other, new_sizes)
    new_conn[new_runs] = conn[runs]
    for (_, ids), j in zip(streams, poly.tolist()):
        new_conn[new_offsets[j] : new_offsets[j + 1]] = ids
    faces = np.concatenate([s for s, _ in streams])
    face_offsets = np.full(len(sizes), -1, np.int64)
    face_offsets[poly] = np.cumsum([len(s) for s, _ in streams])
    return new_conn, new_offsets, faces, face_offsets
