"""A step of a VTKHDF file as one Mesh: the partitions of an unstructured grid
or polydata appended one after another by the joiner, as the VTK library
appends them (point indices moved past the points before, coincident points
kept), or an image, a structured or a rectilinear grid.

The file holds the partitions' rows one after another already: each
partition's cells are checked against its own points, then joined.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from ..io._errors import surplus, warn
from ..join._pieces import joined_cells, section_major
from ..model._cell_types import POLYHEDRON, all_below
from ..model._faces import FaceStreamError
from ..model._mesh import ArrayInfo, CellBlock, Mesh
from ..model._select import Selection
from ..model._vocabulary import (
    DATASET_OF_XML,
    POLY_SECTIONS,
    ROLE_OF_ATTRIBUTE,
    XML_TYPE_OF_DTYPE,
)
from ..xml._polyhedra import LayoutError, new_layout
from ._file import Root
from ._steps import TOPOLOGIES, Layout, layout

# The kinds laid out on a grid, their arrays shaped (z, y, x[, k]).
GRIDS = ("ImageData", "StructuredGrid", "RectilinearGrid")
# The role each Attribute names, matched without regard to case.
ROLE_OF_WORD = {k.lower(): v for k, v in ROLE_OF_ATTRIBUTE.items()}
# The Mesh's name of each polydata cell kind.
SECTIONS = {s.hdf: s.key for s in POLY_SECTIONS}


@dataclass
class _Plan:
    """What a step's counts say, before any of its geometry is read: its
    layout, and its points and cells of each kind per partition."""

    lay: Layout
    points: npt.NDArray[np.int64]
    cells: list[npt.NDArray[np.int64]]

    @property
    def n_points(self) -> int:
        return int(self.points.sum())

    @property
    def n_cells(self) -> int:
        return int(sum(c.sum() for c in self.cells))


def _plan(root: Root, step: int) -> _Plan:
    lay = layout(root, step, len(root.ints("NumberOfPoints")))
    points = _per_part(root, "NumberOfPoints", lay)
    if root.kind == "UnstructuredGrid":
        return _Plan(lay, points, [_per_part(root, "NumberOfCells", lay)])
    cells = [
        _per_part(root, f"{t}/NumberOfCells", lay)
        if root.has(t)
        else np.zeros(len(lay.parts), np.int64)
        for t in TOPOLOGIES
    ]
    return _Plan(lay, points, cells)


def read_step(root: Root, step: int, select: Selection | None = None) -> Mesh:
    """Step `step` of the file (0 for a file without steps) as a Mesh; with
    `select`, only the datasets of what it selects are read."""
    wants = (lambda name: True) if select is None else select.wants
    if root.kind in GRIDS:
        return _grid(root, step, wants)
    plan = _plan(root, step)
    lay = plan.lay
    if select is not None and not select.geometry:
        mesh = Mesh(version=root.version, dataset=DATASET_OF_XML[root.kind])
        mesh._counts = (plan.n_points, plan.n_cells)
        _data(root, mesh, plan, wants)
        return mesh
    points = root.rows("Points", lay.points, plan.n_points)
    if points.ndim != 2 or points.shape[1] != 3:
        root.fail(f"{root.where}/Points: shape {points.shape}, not (points, 3)")
    mesh = Mesh(
        points=points.astype(np.float64, copy=False),
        version=root.version,
        dataset=DATASET_OF_XML[root.kind],
    )
    if root.kind == "UnstructuredGrid":
        block = _cells(root, "", 0, plan)
        mesh.cells = {"CELLS": block}
        types = root.rows("Types", lay.cells[0], len(block))
        if types.ndim != 1 or types.dtype.kind not in "iu":
            root.fail(f"{root.where}/Types: {types.dtype} of shape {types.shape}, not cell types")
        if types.dtype != np.uint8 and types.size and (types.min() < 0 or types.max() > 255):
            root.fail(f"{root.where}/Types: a cell type outside 0 to 255")
        types = types.astype(np.uint8, copy=False)
        if (types == POLYHEDRON).any():
            mesh.cells = {"CELLS": _polyhedra(root, plan, block, types)}
        mesh.cell_types = types
    else:
        mesh.cells = {
            SECTIONS[t]: _cells(root, f"{t}/", k, plan) if root.has(t) else CellBlock.empty()
            for k, t in enumerate(TOPOLOGIES)
        }
    _data(root, mesh, plan, wants)
    return mesh


def _data(root: Root, mesh: Mesh, plan: _Plan, wants: Callable[[str], bool]) -> None:
    """The point, cell and field arrays of a step that `wants` selects."""
    names = {g: [n for n in root.names(g) if wants(n)] for g in GROUPS.values()}
    mesh.point_data = {n: _array(root, plan, "PointData", n) for n in names["PointData"]}
    mesh.cell_data = {n: _array(root, plan, "CellData", n) for n in names["CellData"]}
    mesh.field_data = {n: _field(root, plan.lay, n) for n in names["FieldData"]}
    _declare(root, mesh)


GROUPS = {"point_data": "PointData", "cell_data": "CellData", "field_data": "FieldData"}


def read_array(root: Root, step: int, group: str, name: str) -> np.ndarray | None:
    """One array of a step, as `read_step` gives it, its geometry left
    unread; None when the step has no such array. `group` is 'point_data',
    'cell_data' or 'field_data'."""
    where = GROUPS[group]
    if not root.has(f"{where}/{name}"):
        return None
    if root.kind in GRIDS:
        lay = layout(root, step, 1)
        if where == "FieldData":
            return _field(root, lay, name)
        return _grid_array(root, lay, where, name, _grids(root)[where])
    if where == "FieldData":
        return _field(root, layout(root, step, len(root.ints("NumberOfPoints"))), name)
    return _array(root, _plan(root, step), where, name)


def _per_part(root: Root, path: str, lay: Layout) -> npt.NDArray[np.int64]:
    values = root.ints(path)
    if values.ndim != 1 or len(values) < lay.parts.stop:
        root.fail(f"{root.where}/{path}: {len(values)} values for {lay.parts.stop} partitions")
    return values[lay.parts.start : lay.parts.stop]


def _cells(root: Root, prefix: str, kind: int, plan: _Plan) -> CellBlock:
    """The cells of one kind over the step's partitions, their point indices
    moved past the points of the partitions before."""
    lay = plan.lay
    ids = _per_part(root, prefix + "NumberOfConnectivityIds", lay)
    return _joined(
        root,
        lay,
        (prefix + "Offsets", lay.offsets(kind), plan.cells[kind]),
        (prefix + "Connectivity", lay.connectivity[kind], ids),
        plan.points,
        "point",
    )


def _joined(
    root: Root,
    lay: Layout,
    offsets_at: tuple[str, int, npt.NDArray[np.int64]],
    ids_at: tuple[str, int, npt.NDArray[np.int64]],
    limits: npt.NDArray[np.int64],
    what: str,
) -> CellBlock:
    """Lists of indices over the step's partitions as one block: `offsets_at`
    and `ids_at` give the datasets, their first rows and the lists and ids
    per partition; each partition's ids index its own `limits[p]` points (or
    faces), and are moved past those of the partitions before."""
    offsets_path, offsets_start, cells = offsets_at
    ids_path, ids_start, ids = ids_at
    parts = len(cells)
    if not parts:
        return CellBlock.empty()
    offsets = root.rows(offsets_path, offsets_start, int(cells.sum()) + parts)
    conn = root.rows(ids_path, ids_start, int(ids.sum()))
    for path, a in ((offsets_path, offsets), (ids_path, conn)):
        if a.ndim != 1 or a.dtype.kind not in "iu":
            root.fail(f"{root.where}/{path}: {a.dtype} of shape {a.shape}, not indices")
    # Fresh arrays from the file: the joiner moves their indices in place.
    offsets, conn = offsets.astype(np.int64, copy=False), conn.astype(np.int64, copy=False)
    # Each partition's offsets run from 0 to its count of ids, never back.
    firsts = np.concatenate(([0], np.cumsum(cells + 1)[:-1])).astype(np.int64)
    lasts = firsts + cells
    back = offsets[1:] < offsets[:-1]  # no array of differences made
    back[lasts[:-1]] = False  # from one partition's end to the next one's 0
    wrong = (offsets[firsts] != 0) | (offsets[lasts] != ids)
    if back.any():
        wrong[np.searchsorted(lasts, np.argmax(back), side="right")] = True
    if wrong.any():
        p = int(np.flatnonzero(wrong)[0])
        root.fail(
            f"{root.where}/{offsets_path}: partition {lay.parts.start + p} does not run "
            f"from 0 to its {ids[p]} ids of {ids_path}"
        )
    # Each partition's ids checked against its own points; a partition at a
    # time, so no array of bounds is made. Then the partitions are joined,
    # in place: the rows are one array already.
    bounds = np.concatenate(([0], np.cumsum(ids))).tolist()
    blocks = []
    for p in range(parts):
        piece, n = conn[bounds[p] : bounds[p + 1]], int(limits[p])
        if piece.size and not all_below(piece, n):
            bad = int(piece[(piece < 0) | (piece >= n)][0])
            root.fail(
                f"{root.where}/{ids_path}: {what} index {bad} outside the "
                f"{n} {what}s of partition {lay.parts.start + p}"
            )
        blocks.append(CellBlock(piece, offsets[firsts[p] : lasts[p] + 1]))
    bases = np.concatenate(([0], np.cumsum(limits)[:-1])).tolist()
    return joined_cells(blocks, bases)


def _polyhedra(root: Root, plan: _Plan, cells: CellBlock, types: np.ndarray) -> CellBlock:
    """The cells with each polyhedron's point list replaced by its face
    stream, made from the faces the file stores once per partition and each
    polyhedron's list of them."""
    lay = plan.lay
    n_faces = _per_part(root, "NumberOfFaces", lay)
    starts = [0, 0, 0]
    if lay.temporal:
        starts = [
            _step_value(root, f"Steps/{name}", lay.step)
            for name in (
                "FaceOffsetsOffsets",
                "FaceConnectivityOffsets",
                "PolyhedronToFaceIdOffsets",
            )
        ]
        starts[0] += lay.stored_before
    faces = _joined(
        root,
        lay,
        ("FaceOffsets", starts[0], n_faces),
        ("FaceConnectivity", starts[1], _per_part(root, "NumberOfFaceConnectivityIds", lay)),
        plan.points,
        "point",
    )
    polyhedra = _joined(
        root,
        lay,
        ("PolyhedronOffsets", lay.offsets(0), plan.cells[0]),
        ("PolyhedronToFaces", starts[2], _per_part(root, "NumberOfPolyhedronToFaceIds", lay)),
        n_faces,
        "face",
    )
    try:
        return new_layout(cells, types, faces, polyhedra)
    except (LayoutError, FaceStreamError) as e:
        root.fail(f"{root.where}/PolyhedronToFaces: {e}")


def _step_value(root: Root, path: str, step: int) -> int:
    values = root.ints(path)
    if len(values) <= step:
        root.fail(f"{root.where}/{path}: {len(values)} rows, no step {step}")
    return int(values[step].reshape(-1)[0])


def array_shape(
    root: Root, step: int, group: str, name: str
) -> tuple[tuple[int, ...], np.dtype] | None:
    """The shape and dtype that `read_array` would give, from the counts and
    the dataset's shape alone; None where that takes reading (field data, an
    array the step lacks)."""
    where = GROUPS[group]
    path = f"{where}/{name}"
    if where == "FieldData" or not root.has(path):
        return None
    ds = root.dataset(path)
    dtype = ds.dtype.newbyteorder("=")
    if root.kind in GRIDS:
        lay = layout(root, step, 1)
        grids = _grids(root)
        grid = grids[where]
        shape = ds.shape[lay.temporal :]
        axes = _grid_axes(shape, grid, grids["Points"])
        if axes is None:
            return None
        return (math.prod(grid), *shape[axes:]), dtype
    plan = _plan(root, step)
    n = plan.n_points if where == "PointData" else plan.n_cells
    return (n, *ds.shape[1:]), dtype


def _array(root: Root, plan: _Plan, group: str, name: str) -> np.ndarray:
    """A point or cell array of a step, its rows in the Mesh's order."""
    n = plan.n_points if group == "PointData" else plan.n_cells
    path = f"{group}/{name}"
    values = root.rows(path, plan.lay.data(root, group, name), n)
    held = root.dataset(path).shape[0]
    if not plan.lay.temporal and held > n:
        # Rows past the partitions' own, which no step takes either.
        what = "points" if group == "PointData" else "cells"
        warn(root.name, None, f"{root.where}/{path} holds " + surplus(held, n, what))
    if values.ndim not in (1, 2):
        root.fail(f"{root.where}/{group}/{name}: shape {values.shape}, not (n,) or (n, k)")
    if group == "PointData" or root.kind != "PolyData" or len(plan.lay.parts) <= 1:
        return values
    # The file's rows run each partition's vertices, lines, ... in turn.
    counts = np.stack(plan.cells, axis=1)  # (partitions, kinds)
    ends = np.cumsum(counts.sum(axis=1)).tolist()
    parts = [values[lo:hi] for lo, hi in zip([0, *ends[:-1]], ends)]
    return section_major(parts, counts.tolist())


def _field(root: Root, lay: Layout, name: str) -> np.ndarray:
    """A field array: the whole dataset, or in a file of steps the tuples and
    components its sizes give."""
    path = f"FieldData/{name}"
    size = lay.field_size(root, name)
    if size is None:
        values = root.rows(path, 0, root.dataset(path).shape[0], strings=True)
    else:
        tuples, components = size
        values = root.rows(path, lay.data(root, "FieldData", name), tuples, strings=True)
        width = 1 if values.ndim == 1 else values.shape[1]
        if components > width:
            root.fail(f"{root.where}/{path}: {components} components asked for, it has {width}")
        if values.ndim == 2:
            values = values[:, :components]
    if values.ndim not in (1, 2):
        root.fail(f"{root.where}/{path}: shape {values.shape}, not (n,) or (n, k)")
    return values


def _extent(root: Root) -> tuple[int, int, int, int, int, int]:
    """An image's WholeExtent; a grid's extent from its Dimensions, its
    indices starting at 0."""
    if root.kind != "ImageData":
        dims = root.floats("Dimensions", 3)
        if (dims != np.round(dims)).any() or (dims < 0).any():
            root.fail(f"{root.where}: Dimensions {dims.tolist()} are no point counts")
        x, y, z = (int(d) for d in dims)
        return 0, x - 1, 0, y - 1, 0, z - 1
    extent = root.floats("WholeExtent", 6)
    if (extent != np.round(extent)).any() or (extent[1::2] < extent[::2] - 1).any():
        root.fail(f"{root.where}: WholeExtent {extent.tolist()} is no extent")
    a, b, c, d, e, f = (int(v) for v in extent)
    return a, b, c, d, e, f


def _grids(root: Root) -> dict[str, tuple[int, int, int]]:
    """The points along x, y and z of a grid, and its cells along each."""
    extent = _extent(root)
    x, y, z = (extent[2 * k + 1] - extent[2 * k] + 1 for k in range(3))
    cx, cy, cz = (d - 1 if d > 1 else 1 for d in (x, y, z)) if x * y * z else (0, 0, 0)
    return {"PointData": (x, y, z), "CellData": (cx, cy, cz), "Points": (x, y, z)}


def _grid_axes(
    shape: tuple[int, ...], grid: tuple[int, int, int], points: tuple[int, int, int]
) -> int | None:
    """How many leading axes of a stored shape (without a step axis) are the
    grid's: z, y and x, or those along which the grid has more than one
    point, as the VTK library writes a grid one point thick (one axis for a
    single point); None when neither fits. `points` are the points along x,
    y and z, `grid` the values along each."""
    keep = [k for k in (2, 1, 0) if points[k] != 1]
    for lead in (grid[::-1], tuple(grid[k] for k in keep) if keep else (1,)):
        if tuple(shape[: len(lead)]) == lead and len(shape) in (len(lead), len(lead) + 1):
            return len(lead)
    return None


def _lead(root: Root, group: str, shape: tuple[int, ...]) -> int | None:
    """How many leading axes of an image array's shape (without a step axis)
    are its grid: z, y and x, or those along which the image has more than
    one point, as the VTK library writes them (one axis for a single
    point); None when neither fits."""
    grids = _grids(root)
    grid, points = grids[group], grids["PointData"]
    keep = [k for k in (2, 1, 0) if points[k] != 1]
    for lead in (grid[::-1], tuple(grid[k] for k in keep) if keep else (1,)):
        if shape[: len(lead)] == lead and len(shape) in (len(lead), len(lead) + 1):
            return len(lead)
    return None


def _grid_array(
    root: Root,
    lay: Layout,
    group: str,
    name: str,
    grid: tuple[int, int, int],
    width: int | None = None,
) -> np.ndarray:
    """A grid's array, stored z, y, x (then components; a file of steps
    puts the step first): flattened, x fastest. `width`, when given, is the
    components it must have."""
    path = f"{group}/{name}" if group != "Points" else "Points"
    if lay.temporal and (group != "Points" or root.has("Steps/PointOffsets")):
        start = lay.data(root, group, name) if group != "Points" else lay.points
        values = root.rows(path, start, 1)[0]
    else:
        values = root.rows(path, 0, root.dataset(path).shape[0])
    n = math.prod(grid)
    axes = _grid_axes(values.shape, grid, _grids(root)["Points"])
    if axes is None or (width and values.shape[axes:] != (width,)):
        shown = "x".join(map(str, grid[::-1])) + (f"x{width}" if width else "")
        root.fail(f"{root.where}/{path}: shape {values.shape}, not {shown} (z, y, x) values")
    return values.reshape(n) if values.ndim == axes else values.reshape(n, -1)


def _grid(root: Root, step: int, wants: Callable[[str], bool]) -> Mesh:
    """A step of an image, a structured or a rectilinear grid."""
    lay = layout(root, step, 1)
    grids = _grids(root)
    mesh = Mesh(
        version=root.version,
        dataset=DATASET_OF_XML[root.kind],
        dimensions=grids["PointData"],
        extent=_extent(root),
    )
    if root.kind == "ImageData":
        mesh.origin = root.floats("Origin", 3)
        mesh.spacing = root.floats("Spacing", 3)
        # The identity where the file gives none, as XML images have it.
        has = "Direction" in root.group.attrs
        mesh.direction = (root.floats("Direction", 9) if has else np.eye(3)).reshape(3, 3)
    elif root.kind == "StructuredGrid":
        points = _grid_array(root, lay, "Points", "", grids["Points"], 3)
        mesh.points = points.astype(np.float64, copy=False)
        mesh.points_type = XML_TYPE_OF_DTYPE.get(points.dtype)
    else:
        coordinates = [_coordinates(root, lay, a, n) for a, n in zip("XYZ", grids["Points"])]
        mesh.coordinates = tuple(c.astype(np.float64) for c in coordinates)
        x, y, z = (XML_TYPE_OF_DTYPE.get(c.dtype) or "" for c in coordinates)
        mesh.points_type = x if x == y == z else (x, y, z)
    mesh.point_data = {
        n: _grid_array(root, lay, "PointData", n, grids["PointData"])
        for n in root.names("PointData")
        if wants(n)
    }
    mesh.cell_data = {
        n: _grid_array(root, lay, "CellData", n, grids["CellData"])
        for n in root.names("CellData")
        if wants(n)
    }
    mesh.field_data = {n: _field(root, lay, n) for n in root.names("FieldData") if wants(n)}
    _declare(root, mesh)
    return mesh


def _coordinates(root: Root, lay: Layout, axis: str, n: int) -> np.ndarray:
    """A rectilinear grid's coordinates along one axis, in a file of steps
    from the step's offset (0 where there is none)."""
    path = f"{axis}Coordinates"
    start = 0
    if lay.temporal and root.has(f"Steps/{path}Offsets"):
        start = _step_value(root, f"Steps/{path}Offsets", lay.step)
    values = root.rows(path, start, n)
    if values.ndim != 1 or values.dtype.kind not in "iuf":
        root.fail(f"{root.where}/{path}: {values.dtype} of shape {values.shape}, not numbers")
    return values


def _declare(root: Root, mesh: Mesh) -> None:
    """An ArrayInfo for every array: the type its dtype names, and the role
    a point or cell array's Attribute gives (the last array to claim a role
    holds it, as in the VTK library)."""
    for group, arrays, infos in (
        ("PointData", mesh.point_data, mesh.point_info),
        ("CellData", mesh.cell_data, mesh.cell_info),
        ("FieldData", mesh.field_data, mesh.field_info),
    ):
        holders: dict[str, str] = {}
        for name, values in arrays.items():
            # The XML type name of its dtype, which an XML writer declares again.
            values = arrays[name]
            text = values.dtype.kind == "U"
            infos[name] = ArrayInfo(
                type_name="String" if text else XML_TYPE_OF_DTYPE.get(values.dtype)
            )
            if group != "FieldData":
                role = ROLE_OF_WORD.get(_attribute(root.dataset(f"{group}/{name}")))
                if role is not None:
                    holders[role] = name
        for role, name in holders.items():
            infos[name].role = role


def _attribute(ds: object) -> str:
    """A dataset's Attribute, lower-cased; '' when it has none or it is no text."""
    value = ds.attrs.get("Attribute")  # type: ignore[attr-defined]
    if isinstance(value, np.ndarray) and value.size == 1:
        value = value.reshape(-1)[0]
    if isinstance(value, bytes | np.bytes_):
        value = value.decode("utf-8", "replace")
    return value.strip().lower() if isinstance(value, str) else ""
