"""Meshes joined into one, as the VTK library's parallel readers join pieces:
unstructured grids and polydata appended (point indices moved past the
points before), structured pieces placed by their extents into the whole
extent. Format-neutral: it takes meshes, whatever files they came from.

Polydata cells are numbered vertices, lines, polygons, strips over the whole
mesh, so each piece's cell data is cut by section and put in that order.
"""

from __future__ import annotations

import math
from collections.abc import Callable, Sequence

import numpy as np

from ..model._mesh import CellBlock, Mesh, structured_cells

POLY_SECTIONS = ("VERTICES", "LINES", "POLYGONS", "TRIANGLE_STRIPS")
# Says which piece is wrong and why; raises.
Fail = Callable[[int, str], None]


POLYHEDRON = 42


def point_ids(block: CellBlock, types: np.ndarray | None) -> np.ndarray | None:
    """Which entries of the connectivity are point indices: all of them (None)
    but in the face streams of polyhedra, whose counts of faces and of each
    face's points are not."""
    if types is None or not (types == POLYHEDRON).any():
        return None
    mask = np.ones(len(block.connectivity), bool)
    conn, offsets = block.connectivity, block.offsets
    for j in np.flatnonzero(types == POLYHEDRON).tolist():
        at, end = int(offsets[j]), int(offsets[j + 1])
        if at == end:
            continue
        faces = int(conn[at])
        mask[at] = False
        at += 1
        for _ in range(faces):
            if at >= end:
                break
            mask[at] = False
            at += int(conn[at]) + 1
    return mask


def joined_cells(
    blocks: Sequence[CellBlock],
    bases: Sequence[int],
    types: Sequence[np.ndarray | None] | None = None,
) -> CellBlock:
    """Cell blocks one after another, each block's point indices moved by its
    base (`types`, where given, tells the polyhedra, whose face counts stay).
    Blocks whose point indices are already the rows of one array, in order
    (pieces read into it), are moved there, in place."""
    if len(blocks) == 1 and bases[0] == 0:
        return blocks[0]
    whole = _viewed([b.connectivity for b in blocks])
    conn = np.empty(sum(len(b.connectivity) for b in blocks), np.int64) if whole is None else whole
    offsets = np.zeros(sum(len(b) for b in blocks) + 1, np.int64)
    at = cell = 0
    for k, (b, base) in enumerate(zip(blocks, bases)):
        end = at + len(b.connectivity)
        # Before the move: the faces' counts are read from the block.
        mask = None if types is None else point_ids(b, types[k])
        if whole is None:
            np.add(b.connectivity, base, out=conn[at:end])
        elif base:
            conn[at:end] += base
        if mask is not None:
            conn[at:end][~mask] -= base
        np.add(b.offsets[1:], at, out=offsets[cell + 1 : cell + 1 + len(b)])
        at, cell = end, cell + len(b)
    return CellBlock(conn, offsets)


def _joined(parts: Sequence[np.ndarray]) -> np.ndarray:
    if len(parts) == 1:
        return parts[0]
    whole = _viewed(parts)
    return np.concatenate(parts) if whole is None else whole


def _viewed(parts: Sequence[np.ndarray]) -> np.ndarray | None:
    """The array whose rows `parts` are, one after another and all of them,
    as views: pieces read into the array that joins them; else None."""
    whole = parts[0].base
    if not isinstance(whole, np.ndarray) or not whole.flags.c_contiguous:
        return None
    at = whole.ctypes.data
    for part in parts:
        if (
            part.base is not whole
            or part.ctypes.data != at
            or part.dtype != whole.dtype
            or part.shape[1:] != whole.shape[1:]
            or not part.flags.c_contiguous
        ):
            return None
        at += part.nbytes
    return whole if at == whole.ctypes.data + whole.nbytes else None


def append(meshes: Sequence[Mesh], names: Sequence[str], cell_names: Sequence[str]) -> Mesh:
    """Unstructured grids or polydata appended: points, cells, and the point
    arrays `names` and cell arrays `cell_names` of each."""
    first = meshes[0]
    bases = np.cumsum([0] + [m.n_points for m in meshes[:-1]]).tolist()
    out = Mesh(
        points=_joined([m.points for m in meshes]),
        dataset=first.dataset,
        version=first.version,
        points_type=first.points_type,
    )
    out.point_data = {n: _joined([m.point_data[n] for m in meshes]) for n in names}
    if first.dataset == "UNSTRUCTURED_GRID":
        types = [m.cell_types for m in meshes]
        out.cells = {"CELLS": joined_cells([m.cells["CELLS"] for m in meshes], bases, types)}
        out.cell_types = _joined([np.zeros(0, np.uint8) if t is None else t for t in types])
        out.cell_data = {n: _joined([m.cell_data[n] for m in meshes]) for n in cell_names}
        return out
    out.cells = {
        k: joined_cells([m.cells.get(k, CellBlock.empty()) for m in meshes], bases)
        for k in POLY_SECTIONS
    }
    # A piece's cell rows run its vertices, lines, polygons, strips.
    runs = []
    for m in meshes:
        ends = np.cumsum([len(m.cells.get(k, ())) for k in POLY_SECTIONS]).tolist()
        runs.append(list(zip([0, *ends[:-1]], ends)))
    out.cell_data = {
        n: _joined(
            [m.cell_data[n][r[j][0] : r[j][1]] for j in range(4) for m, r in zip(meshes, runs)]
        )
        for n in cell_names
    }
    return out


def _boxes(
    piece: tuple[int, ...], whole: tuple[int, ...], dims: tuple[int, ...], kind: str
) -> tuple[slice, ...] | None:
    """Where a piece's points or cells go in the whole, z, y, x; None for the
    cells of a piece flat along an axis where the whole is not."""
    out = []
    for k in (2, 1, 0):
        lo, hi = piece[2 * k] - whole[2 * k], piece[2 * k + 1] - whole[2 * k]
        if kind == "point":
            out.append(slice(lo, hi + 1))
        elif dims[k] <= 1:
            out.append(slice(0, 1))
        elif hi > lo:
            out.append(slice(lo, hi))
        else:
            return None
    return tuple(out)


def place(
    meshes: Sequence[Mesh],
    extents: Sequence[tuple[int, ...]],
    whole: tuple[int, ...],
    names: Sequence[str],
    cell_names: Sequence[str],
    fail: Fail,
) -> Mesh:
    """Structured pieces put where their extents say in the whole extent,
    x fastest; every point and cell of the whole must be some piece's."""
    dims = tuple(max(0, whole[2 * k + 1] - whole[2 * k] + 1) for k in range(3))
    first = meshes[0] if meshes else Mesh(dataset="STRUCTURED_POINTS")
    out = Mesh(
        dataset=first.dataset,
        version=first.version,
        dimensions=(dims[0], dims[1], dims[2]),
        extent=(whole[0], whole[1], whole[2], whole[3], whole[4], whole[5]),
        points_type=first.points_type,
    )
    for i, e in enumerate(extents):
        if any(e[2 * k] < whole[2 * k] or e[2 * k + 1] > whole[2 * k + 1] for k in range(3)):
            fail(
                i,
                f"extent {' '.join(map(str, e))} is outside the whole extent "
                f"{' '.join(map(str, whole))}",
            )
    # Pieces inside the whole extent that hold fewer points than it leave
    # some out: said before anything the size of the whole extent is made.
    held = sum(math.prod(max(0, e[2 * k + 1] - e[2 * k] + 1) for k in range(3)) for e in extents)
    if held < math.prod(dims):
        fail(
            -1,
            f"the pieces hold {held} points, too few for the {math.prod(dims)} of the whole "
            f"extent {' '.join(map(str, whole))}",
        )
    cell_dims = tuple(d - 1 if d > 1 else 1 for d in dims)
    shapes = {"point": dims[::-1], "cell": cell_dims[::-1]}
    covered = {k: np.zeros(s, bool) for k, s in shapes.items()}

    def put(kind: str, parts: Sequence[np.ndarray]) -> np.ndarray:
        shape = shapes[kind]
        tail = parts[0].shape[1:] if parts else ()
        dtype = np.result_type(*parts) if parts and parts[0].dtype.kind == "U" else parts[0].dtype
        grid = np.zeros((*shape, *tail), dtype)
        for i, (e, part) in enumerate(zip(extents, parts)):
            box = _boxes(e, whole, dims, kind)
            if box is None:
                continue
            size = tuple(s.stop - s.start for s in box)
            if part.shape[0] != math.prod(size):
                fail(i, f"{part.shape[0]} {kind} values for its extent's {math.prod(size)}")
            grid[box] = part.reshape(*size, *tail)
        return grid.reshape(math.prod(shape), *tail)

    if meshes:
        out.point_data = {n: put("point", [m.point_data[n] for m in meshes]) for n in names}
        out.cell_data = {n: put("cell", [m.cell_data[n] for m in meshes]) for n in cell_names}
        if first.dataset == "STRUCTURED_GRID":
            out.points = put("point", [m.points for m in meshes])
        elif first.dataset == "RECTILINEAR_GRID":
            out.coordinates = _axes(meshes, extents, whole, dims)
    for e in extents:
        for kind in ("point", "cell"):
            box = _boxes(e, whole, dims, kind)
            if box is not None:
                covered[kind][box] = True
    for kind, mask in covered.items():
        if kind == "cell" and not structured_cells(dims):
            continue
        if not mask.all():
            fail(
                -1,
                f"the pieces leave {mask.size - int(mask.sum())} of the {mask.size} {kind}s "
                f"of the whole extent {' '.join(map(str, whole))} out",
            )
    return out


def _axes(
    meshes: Sequence[Mesh],
    extents: Sequence[tuple[int, ...]],
    whole: tuple[int, ...],
    dims: tuple[int, ...],
) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """A rectilinear grid's x, y and z values, each piece's put where its extent says."""
    axes = []
    for k in range(3):
        axis = np.zeros(dims[k], np.float64)
        for m, e in zip(meshes, extents):
            assert m.coordinates is not None
            lo = e[2 * k] - whole[2 * k]
            axis[lo : lo + len(m.coordinates[k])] = m.coordinates[k]
        axes.append(axis)
    return axes[0], axes[1], axes[2]
