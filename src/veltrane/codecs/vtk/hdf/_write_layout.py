"""What the VTKHDF group of a mesh holds, checked whole before a byte is
written: its Type, the attributes of a structured dataset, the datasets of
its points and cells, and its point, cell and field arrays with the
``Attribute`` that makes the first of each role active.

What the format cannot hold is a ValueError naming it, never dropped: a file
of field data alone, string or bit point and cell data, component names,
lookup tables, names HDF5 takes for paths, more than one block of field data,
the extent of a structured or rectilinear grid that does not start at 0.

The arrays refer to the mesh's own where they can; what the file stores
otherwise is made here: polyhedra as faces and lists of faces, images' and
grids' arrays shaped z, y, x with the axes of one point left out (the shape
the VTK library writes, and the only one its reader reads right), strings as
UTF-8 bytes.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field

import numpy as np

from ..model._cell_types import POLYHEDRON
from ..model._checks import (
    cell_blocks,
    check_no_cells,
    coordinates_of,
    dimensions_of,
    one_field_block,
    points_of,
    table,
    text_bytes,
    triple,
)
from ..model._faces import heads as face_heads
from ..model._mesh import ArrayInfo, Mesh, structured_cells
from ..model._vocabulary import DATASETS
from ..xml._write_arrays import _COMPONENTS, ATTRIBUTES, BY_NAME
from ..xml._write_layout import _direction, _polyhedra, coordinates

# The Type of each dataset's file.
KINDS = {d.name: d.xml for d in DATASETS}
# The first version of the format that holds each kind and each feature: a
# file says the lowest that holds what it has, which every reader of that
# major version takes.
VERSIONS = {
    "UnstructuredGrid": (1, 0),
    "ImageData": (1, 0),
    "PolyData": (2, 0),
    "StructuredGrid": (2, 7),
    "RectilinearGrid": (2, 7),
    "MultiBlockDataSet": (2, 1),
    "steps": (2, 0),
    "polyhedra": (2, 5),
    "attribute": (2, 6),
}
# Polydata's cell groups and the Mesh's sections, in the order of the cells.
POLY_GROUPS = (
    ("Vertices", "VERTICES"),
    ("Lines", "LINES"),
    ("Polygons", "POLYGONS"),
    ("Strips", "TRIANGLE_STRIPS"),
)
DATA_GROUPS = ("PointData", "CellData", "FieldData")


@dataclass
class Array:
    """One point, cell or field array as it goes out."""

    name: str
    values: np.ndarray  # numbers in their own dtype; strings as bytes objects
    attribute: str | None = None


@dataclass
class Leaf:
    """What one mesh puts in a VTKHDF group."""

    dataset: str
    kind: str
    version: tuple[int, int]
    # Of the group: WholeExtent, Origin, Spacing, Direction; Dimensions.
    attrs: dict[str, np.ndarray] = field(default_factory=dict)
    # Where the points are: Points, or the coordinates of a rectilinear grid.
    points: dict[str, np.ndarray] = field(default_factory=dict)
    # The cells of an unstructured grid or polydata, by their path.
    topology: dict[str, np.ndarray] = field(default_factory=dict)
    # The partition's counts: NumberOfPoints, NumberOfCells, Lines/NumberOfCells, ...
    counts: dict[str, int] = field(default_factory=dict)
    data: dict[str, list[Array]] = field(default_factory=dict)

    @property
    def structured(self) -> bool:
        return self.kind in ("ImageData", "StructuredGrid", "RectilinearGrid")


def dataset_of(mesh: Mesh) -> str:
    given = mesh.dataset.upper() if isinstance(mesh.dataset, str) else mesh.dataset
    if given == "FIELD":
        raise ValueError(
            "a VTKHDF file holds a dataset, not field data alone: "
            "write FIELD data as a legacy .vtk file"
        )
    if given not in KINDS:
        raise ValueError(f"unknown dataset {given!r}")
    return str(given)


def leaf(mesh: Mesh) -> Leaf:
    """The group of a mesh, every check made."""
    dataset = dataset_of(mesh)
    kind = KINDS[dataset]
    one_field_block(mesh, "VTKHDF files", "join them into field_data")
    out = Leaf(dataset, kind, VERSIONS[kind])
    if dataset == "UNSTRUCTURED_GRID":
        n_points, n_cells = _unstructured(mesh, out)
        shapes: tuple[tuple[int, ...], tuple[int, ...]] | None = None
    elif dataset == "POLYDATA":
        n_points, n_cells = _polydata(mesh, out)
        shapes = None
    else:
        check_no_cells(mesh, dataset)
        dims = dimensions_of(mesh, dataset)
        n_points, n_cells = math.prod(dims), structured_cells(dims)
        shapes = grid_shapes(dims)
        _structured(mesh, dataset, dims, out)
    field = _arrays("field_data", mesh.field_data, mesh.field_info, None, None)
    point = _arrays("point_data", mesh.point_data, mesh.point_info, n_points, shapes and shapes[0])
    cell = _arrays("cell_data", mesh.cell_data, mesh.cell_info, n_cells, shapes and shapes[1])
    out.data = {"PointData": point, "CellData": cell, "FieldData": field}
    if any(a.attribute for a in point + cell):
        out.version = max(out.version, VERSIONS["attribute"])
    return out


def grid_shapes(dims: tuple[int, int, int]) -> tuple[tuple[int, ...], tuple[int, ...]]:
    """The shapes of a structured dataset's point and cell arrays: z, y, x
    with every axis of one point left out (one axis of 1 for a single
    point), as the VTK library writes and reads them."""
    cells = [d - 1 if d > 1 else d for d in dims]
    keep = [k for k in (2, 1, 0) if dims[k] != 1]
    if not keep:
        return (1,), (1,)
    return tuple(dims[k] for k in keep), tuple(cells[k] for k in keep)


def _points(mesh: Mesh) -> np.ndarray:
    """Points in the type they were declared as where every value is one of it."""
    a = coordinates("Points", points_of(mesh), mesh.points_type, False)
    return a.values.astype(BY_NAME[a.xml_type], copy=False)


def _ids(values: np.ndarray) -> np.ndarray:
    """Indices and offsets as the VTK library writes them: int64."""
    return np.ascontiguousarray(values, np.int64)


def _unstructured(mesh: Mesh, out: Leaf) -> tuple[int, int]:
    points = _points(mesh)
    n_points = len(points)
    cells, types = cell_blocks(mesh, "UNSTRUCTURED_GRID", n_points)
    assert types is not None
    conn, offsets = cells.get("CELLS", (np.zeros(0, np.int64), np.zeros(1, np.int64)))
    types8 = np.ascontiguousarray(types, np.uint8)
    poly = np.flatnonzero(types8 == POLYHEDRON)
    out.points["Points"] = points
    out.counts["NumberOfPoints"] = n_points
    out.counts["NumberOfCells"] = len(types8)
    if poly.size:
        faces = _faces(conn, offsets, poly, len(types8))
        conn, offsets, _, _ = _polyhedra(conn, offsets, poly)
        out.topology.update(faces)
        out.counts["NumberOfFaces"] = len(faces["FaceOffsets"]) - 1
        out.counts["NumberOfPolyhedronToFaceIds"] = len(faces["PolyhedronToFaces"])
        out.counts["NumberOfFaceConnectivityIds"] = len(faces["FaceConnectivity"])
        out.version = max(out.version, VERSIONS["polyhedra"])
    out.counts["NumberOfConnectivityIds"] = len(conn)
    out.topology = {
        "Connectivity": _ids(conn),
        "Offsets": _ids(offsets),
        "Types": types8,
        **out.topology,
    }
    return n_points, len(types8)


def _faces(
    conn: np.ndarray, offsets: np.ndarray, poly: np.ndarray, n_cells: int
) -> dict[str, np.ndarray]:
    """The faces of the polyhedra, each stored once in the order the face
    streams give them, and each polyhedron's list of them."""
    conn = conn.astype(np.int64, copy=False)
    starts, stops = offsets[poly].astype(np.int64), offsets[poly + 1].astype(np.int64)
    heads = face_heads(conn, starts, stops, poly)
    sizes_at = np.sort(heads[len(poly) :])
    sizes = conn[sizes_at]
    is_id = np.repeat(np.isin(np.arange(n_cells), poly), np.diff(offsets))
    is_id[heads] = False
    face_offsets = np.zeros(len(sizes) + 1, np.int64)
    np.cumsum(sizes, out=face_offsets[1:])
    per_cell = np.zeros(n_cells, np.int64)
    per_cell[poly] = conn[starts]
    cell_offsets = np.zeros(n_cells + 1, np.int64)
    np.cumsum(per_cell, out=cell_offsets[1:])
    return {
        "FaceConnectivity": conn[is_id],
        "FaceOffsets": face_offsets,
        "PolyhedronToFaces": np.arange(len(sizes), dtype=np.int64),
        "PolyhedronOffsets": cell_offsets,
    }


def _polydata(mesh: Mesh, out: Leaf) -> tuple[int, int]:
    points = _points(mesh)
    n_points = len(points)
    cells, _ = cell_blocks(mesh, "POLYDATA", n_points)
    out.points["Points"] = points
    out.counts["NumberOfPoints"] = n_points
    n_cells = 0
    for group, section in POLY_GROUPS:
        conn, offsets = cells.get(section, (np.zeros(0, np.int64), np.zeros(1, np.int64)))
        out.topology[f"{group}/Connectivity"] = _ids(conn)
        out.topology[f"{group}/Offsets"] = _ids(offsets)
        out.counts[f"{group}/NumberOfCells"] = len(offsets) - 1
        out.counts[f"{group}/NumberOfConnectivityIds"] = len(conn)
        n_cells += len(offsets) - 1
    return n_points, n_cells


def _structured(mesh: Mesh, dataset: str, dims: tuple[int, int, int], out: Leaf) -> None:
    extent = mesh.extent
    if extent is not None:
        ext = [int(e) for e in extent]
        if len(ext) != 6 or any(
            ext[2 * k + 1] - ext[2 * k] + 1 != max(dims[k], 0) for k in range(3)
        ):
            raise ValueError(f"extent {tuple(ext)} does not fit dimensions {dims}")
    if dataset == "STRUCTURED_POINTS":
        first = (0, 0, 0) if extent is None else tuple(int(e) for e in extent[::2])
        out.attrs["WholeExtent"] = np.array(
            [v for k in range(3) for v in (first[k], first[k] + dims[k] - 1)], np.int64
        )
        out.attrs["Origin"] = triple(mesh.origin, 0.0, "origin")
        out.attrs["Spacing"] = triple(mesh.spacing, 1.0, "spacing")
        out.attrs["Direction"] = _direction(mesh).reshape(9)
        return
    if extent is not None and any(int(e) for e in extent[::2]):
        raise ValueError(
            f"{dataset}: VTKHDF grids have no extent, their indices start at 0; "
            f"extent {tuple(int(e) for e in extent)} would be lost (set extent to None)"
        )
    out.attrs["Dimensions"] = np.array(dims, np.int64)
    if dataset == "STRUCTURED_GRID":
        points = _points(mesh)
        if len(points) != math.prod(dims):
            raise ValueError(
                f"STRUCTURED_GRID: dimensions {dims} make {math.prod(dims)} points, "
                f"points holds {len(points)}"
            )
        out.points["Points"] = points.reshape(dims[2], dims[1], dims[0], 3)
        return
    types = mesh.points_type
    per_axis = (types,) * 3 if types is None or isinstance(types, str) else types
    for axis, values, declared in zip("XYZ", coordinates_of(mesh, dims), per_axis):
        a = coordinates(axis, values, declared, False)
        out.points[f"{axis}Coordinates"] = a.values.astype(BY_NAME[a.xml_type], copy=False)


def check_name(name: object, label: str) -> str:
    """A name HDF5 can hold as a link: a non-empty str, no '/', not '.'."""
    if not isinstance(name, str) or not name:
        raise ValueError(f"{label}: names must be non-empty strings, not {name!r}")
    if "/" in name or name == ".":
        raise ValueError(
            f"{label}: the name {name!r} cannot be written in a VTKHDF file, "
            "where '/' separates the parts of a path"
        )
    text_bytes(name, f"{label}: the name {name!r}")
    return name


def _arrays(
    label: str,
    arrays: dict[str, np.ndarray],
    infos: dict[str, ArrayInfo],
    n: int | None,
    shape: tuple[int, ...] | None,
) -> list[Array]:
    """The arrays of point, cell or field data in their order, the first of
    each role marked with its Attribute (none for field data). `n` is the
    rows each must have (None for field data), `shape` that of a structured
    dataset's arrays."""
    out: list[Array] = []
    taken: set[str] = set()
    for name, values in arrays.items():
        check_name(name, label)
        what = f"{label} array {name!r}"
        info = infos.get(name)
        if info is not None and not isinstance(info, ArrayInfo):
            raise ValueError(f"{what}: its info must be an ArrayInfo, not {type(info).__name__}")
        a = table(values, n, what)
        if a.dtype.kind == "b":
            raise ValueError(
                f"{what}: VTKHDF files have no bit arrays; write it as uint8 (values 0 and 1)"
            )
        if a.dtype.kind == "U":
            if n is not None:
                raise ValueError(
                    f"{what}: VTKHDF point and cell data are numbers, not strings "
                    "(field data may be strings)"
                )
            a = _strings(a, what)
        attribute = None
        if info is not None:
            _lost(info, what)
            if n is not None:
                attribute = _attribute(a, info, what, taken)
        if shape is not None:
            a = a.reshape(*shape, *a.shape[1:])
        out.append(Array(name, a, attribute))
    return out


def _strings(a: np.ndarray, what: str) -> np.ndarray:
    out = np.empty(a.shape, object)
    flat = out.reshape(-1)
    for k, v in enumerate(a.reshape(-1).tolist()):
        raw = text_bytes(v, what)
        if b"\0" in raw:
            raise ValueError(f"{what}: a string holds a NUL, which ends a string in HDF5")
        flat[k] = raw
    return out


def _lost(info: ArrayInfo, what: str) -> None:
    """What an ArrayInfo says that the format has no place for."""
    names = info.component_names
    if names is not None and any(names):
        raise ValueError(
            f"{what}: VTKHDF files have no component names; its names {list(names)} "
            "would be lost (set the ArrayInfo's component_names to None)"
        )
    if info.table is not None:
        raise ValueError(
            f"{what}: VTKHDF files have no lookup tables; its table {info.lookup_table!r} "
            "would be lost (set the ArrayInfo's table to None)"
        )


def _attribute(a: np.ndarray, info: ArrayInfo, what: str, taken: set[str]) -> str | None:
    """The Attribute of an array of a role: only the first of each is active,
    as in every other format."""
    role = info.role
    if role == "field":
        return None
    attr = ATTRIBUTES.get(role)
    if attr is None:
        raise ValueError(f"{what}: unknown role {role!r}")
    if attr in taken:
        return None
    components = 1 if a.ndim == 1 else a.shape[1]
    allowed = _COMPONENTS.get(role)
    if allowed is not None and components not in allowed:
        want = " or ".join(map(str, allowed))
        raise ValueError(f"{what}: {role} have {want} components, not {components}")
    taken.add(attr)
    return attr
