"""Meshes joined into one, as the VTK library's readers join pieces: the
pieces of a parallel file, the pieces of one XML file and the partitions of
a VTKHDF file alike. Unstructured grids and polydata are appended (point
indices moved past the points before); structured pieces are placed by
their extents into the extent of the whole. Format-neutral: it takes
meshes, whatever files they came from, and says what is wrong through the
caller's `fail`, which names the piece as its format does.

Polydata cells are numbered vertices, lines, polygons, strips over the whole
mesh, so each piece's cell data is cut by section and put in that order.
"""

from __future__ import annotations

import math
from collections.abc import Callable, Sequence
from typing import NoReturn

import numpy as np

from ..io._source import show
from ..model._faces import point_mask
from ..model._mesh import CELL_SECTIONS, CellBlock, Mesh

POLY_SECTIONS = CELL_SECTIONS["POLYDATA"]
# Says what is wrong with piece i (-1: with the pieces together), and raises.
Fail = Callable[[int, str], NoReturn]


def empty(dataset: str) -> Mesh:
    """The unstructured grid or polydata of no pieces: no points, no cells."""
    mesh = Mesh(points=np.zeros((0, 3)), dataset=dataset)
    mesh.cells = {k: CellBlock.empty() for k in CELL_SECTIONS[dataset]}
    if dataset == "UNSTRUCTURED_GRID":
        mesh.cell_types = np.zeros(0, np.uint8)
    return mesh


def check_alike(
    meshes: Sequence[Mesh],
    point_names: Sequence[str],
    cell_names: Sequence[str],
    fail: Fail,
    named_by: str,
    exact: bool = False,
) -> None:
    """Every piece holds the point and cell arrays named (by `named_by`, as
    a message says it), each of the first piece's kind, width and
    components, so that joined they keep their values: strings alone may
    differ in width. With `exact`, no piece holds others."""
    for i, mesh in enumerate(meshes):
        for what, names, arrays, firsts in (
            ("point", point_names, mesh.point_data, meshes[0].point_data),
            ("cell", cell_names, mesh.cell_data, meshes[0].cell_data),
        ):
            missing = [n for n in names if n not in arrays]
            if missing:
                fail(i, f"no {what} array {show(missing[0])}, which {named_by}")
            other = [n for n in arrays if n not in names] if exact else []
            if other:
                fail(i, f"a {what} array {show(other[0])}, which the first piece does not hold")
            for n in names:
                a, b = firsts[n], arrays[n]
                if (
                    a.dtype.kind != b.dtype.kind
                    or (a.dtype.itemsize != b.dtype.itemsize and a.dtype.kind != "U")
                    or a.shape[1:] != b.shape[1:]
                ):
                    fail(
                        i,
                        f"{what} array {show(n)} is {b.dtype}{list(b.shape[1:])}, "
                        f"the first piece's {a.dtype}{list(a.shape[1:])}",
                    )


def joined_cells(
    blocks: Sequence[CellBlock],
    bases: Sequence[int],
    types: Sequence[np.ndarray | None] | None = None,
) -> CellBlock:
    """Cell blocks one after another, each block's point indices moved by its
    base (`types`, where given, tells the polyhedra, whose face counts stay).
    Blocks whose point indices are already the rows of one array, in order
    (pieces read into it), are moved there, in place."""
    if not blocks:
        return CellBlock.empty()
    if len(blocks) == 1 and bases[0] == 0:
        return blocks[0]
    whole = _viewed([b.connectivity for b in blocks])
    conn = np.empty(sum(len(b.connectivity) for b in blocks), np.int64) if whole is None else whole
    offsets = np.zeros(sum(len(b) for b in blocks) + 1, np.int64)
    at = cell = 0
    for k, (b, base) in enumerate(zip(blocks, bases)):
        end = at + len(b.connectivity)
        # Before the move: the faces' counts are read from the block.
        mask = None if types is None else point_mask(b, types[k])
        if whole is None:
            np.add(b.connectivity, base, out=conn[at:end])
        elif base:
            conn[at:end] += base
        if mask is not None:
            conn[at:end][~mask] -= base
        np.add(b.offsets[1:], at, out=offsets[cell + 1 : cell + 1 + len(b)])
        at, cell = end, cell + len(b)
    return CellBlock(conn, offsets)


def joined(parts: Sequence[np.ndarray]) -> np.ndarray:
    """Arrays one after another: without a copy where there is one, or where
    they are the rows of one array, in order."""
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


def section_major(parts: Sequence[np.ndarray], counts: Sequence[Sequence[int]]) -> np.ndarray:
    """The cell data of polydata pieces joined: each piece's rows run its
    sections in turn (`counts` of each), the whole's run every piece's
    vertices, then every piece's lines, and so on."""
    if len(parts) == 1:
        return parts[0]
    runs = []
    for n in counts:
        ends = np.cumsum(n).tolist()
        runs.append(list(zip([0, *ends[:-1]], ends)))
    sections = range(len(counts[0])) if counts else range(0)
    return joined([part[r[k][0] : r[k][1]] for k in sections for part, r in zip(parts, runs)])


def append(meshes: Sequence[Mesh], names: Sequence[str], cell_names: Sequence[str]) -> Mesh:
    """Unstructured grids or polydata appended: points, cells, and the point
    arrays `names` and cell arrays `cell_names` of each. Each piece's point
    indices are its own: they are moved past the points before."""
    first = meshes[0]
    bases = np.cumsum([0] + [m.n_points for m in meshes[:-1]]).tolist()
    out = Mesh(
        points=joined([m.points for m in meshes]),
        dataset=first.dataset,
        version=first.version,
        points_type=first.points_type,
    )
    out.point_data = {n: joined([m.point_data[n] for m in meshes]) for n in names}
    if first.dataset == "UNSTRUCTURED_GRID":
        types = [m.cell_types for m in meshes]
        out.cells = {"CELLS": joined_cells([m.cells["CELLS"] for m in meshes], bases, types)}
        out.cell_types = joined([np.zeros(0, np.uint8) if t is None else t for t in types])
        out.cell_data = {n: joined([m.cell_data[n] for m in meshes]) for n in cell_names}
        return out
    out.cells = {
        k: joined_cells([m.cells.get(k, CellBlock.empty()) for m in meshes], bases)
        for k in POLY_SECTIONS
    }
    counts = [[len(m.cells.get(k, ())) for k in POLY_SECTIONS] for m in meshes]
    out.cell_data = {n: section_major([m.cell_data[n] for m in meshes], counts) for n in cell_names}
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
    dataset: str,
    meshes: Sequence[Mesh],
    extents: Sequence[tuple[int, ...]],
    whole: tuple[int, ...],
    names: Sequence[str],
    cell_names: Sequence[str],
    fail: Fail,
    where: str = "the whole extent",
) -> Mesh:
    """Structured pieces put where their extents say in `whole` (which
    messages call `where`), x fastest: the point arrays `names`, the cell
    arrays `cell_names`, and a structured grid's points or a rectilinear
    grid's coordinates. Where pieces share points, the later one's values.

    Every point of `whole` must be some piece's where anything is placed,
    and every cell where cell arrays are; a single piece that is the whole
    is taken as it is."""
    dims = _dims(whole)
    shown = " ".join(map(str, whole))
    out = Mesh(
        dataset=dataset,
        dimensions=(dims[0], dims[1], dims[2]),
        extent=(whole[0], whole[1], whole[2], whole[3], whole[4], whole[5]),
        points_type=meshes[0].points_type if meshes else None,
    )
    for i, e in enumerate(extents):
        if any(e[2 * k] < whole[2 * k] or e[2 * k + 1] > whole[2 * k + 1] for k in range(3)):
            fail(i, f"extent {' '.join(map(str, e))} is outside {where}")
    geometry = dataset in ("STRUCTURED_GRID", "RECTILINEAR_GRID")
    if not (names or cell_names or geometry):
        return out  # nothing to place: the extent says it all
    alone = len(meshes) == 1 and tuple(extents[0]) == tuple(whole)
    cell_dims = tuple(d - 1 if d > 1 else 1 for d in dims)
    shapes = {"point": dims[::-1], "cell": cell_dims[::-1]}
    if not alone:
        held, wanted = sum(math.prod(_dims(e)) for e in extents), math.prod(dims)
        if held < wanted:
            # Said before anything the size of the whole is made.
            fail(-1, f"the pieces hold {held} points, too few for the {wanted} of {where} {shown}")
        for kind in ("point", "cell") if cell_names else ("point",):
            covered = np.zeros(shapes[kind], np.bool_)
            for e in extents:
                box = _boxes(e, whole, dims, kind)
                if box is not None:
                    covered[box] = True
            missing = covered.size - int(np.count_nonzero(covered))
            if missing:
                fail(
                    -1,
                    f"the pieces leave {missing} of the {covered.size} {kind}s of {where} "
                    f"{shown} without data",
                )
    if not meshes:
        return out

    def put(kind: str, parts: Sequence[np.ndarray]) -> np.ndarray:
        boxes = [_boxes(e, whole, dims, kind) for e in extents]
        for i, (box, part) in enumerate(zip(boxes, parts)):
            n = 0 if box is None else math.prod(s.stop - s.start for s in box)
            if box is not None and part.shape[0] != n:
                fail(i, f"{part.shape[0]} {kind} values for its extent's {n}")
        if alone:
            return parts[0]
        shape, tail = shapes[kind], parts[0].shape[1:]
        # Strings of different pieces may differ in width.
        dtype = np.result_type(*parts) if parts[0].dtype.kind == "U" else parts[0].dtype
        grid = np.zeros((*shape, *tail), dtype)
        for box, part in zip(boxes, parts):
            if box is not None:
                grid[box] = part.reshape(*(s.stop - s.start for s in box), *tail)
        return grid.reshape(math.prod(shape), *tail)

    out.point_data = {n: put("point", [m.point_data[n] for m in meshes]) for n in names}
    out.cell_data = {n: put("cell", [m.cell_data[n] for m in meshes]) for n in cell_names}
    if dataset == "STRUCTURED_GRID":
        out.points = put("point", [m.points for m in meshes])
    elif dataset == "RECTILINEAR_GRID":
        out.coordinates = meshes[0].coordinates if alone else _axes(meshes, extents, whole, dims)
    return out


def _dims(extent: Sequence[int]) -> tuple[int, ...]:
    return tuple(max(0, extent[2 * k + 1] - extent[2 * k] + 1) for k in range(3))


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
