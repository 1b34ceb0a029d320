"""One Mesh from the pieces of a file, as the VTK library's serial readers
join them: points and cells of unstructured grids and polydata appended (cell
ids already shifted past the points before), structured pieces placed by
their extents into the extent they span together.

Polydata cells are numbered verts, lines, polys, strips over the whole file,
so each piece's cell data is cut by section and put in that order.
"""

from __future__ import annotations

import math

import numpy as np

from ..io._source import Source
from ..model._mesh import CELL_SECTIONS, CellBlock, Mesh
from ._pieces import DATASETS, Arrays, Dataset, Piece


def assemble(source: Source, ds: Dataset) -> Mesh:
    mesh = Mesh(
        dataset=DATASETS[ds.kind],
        version=ds.version,
        field_data=ds.field_data,
        field_info=ds.field_info,
    )
    first = ds.pieces[0] if ds.pieces else None
    if first is not None:
        mesh.point_info, mesh.cell_info = first.point_info, first.cell_info
        mesh.points_type = first.points_type
    if ds.kind in ("UnstructuredGrid", "PolyData"):
        _point_set(source, ds, mesh)
    else:
        _structured(source, ds, mesh)
    return mesh


def _check_alike(source: Source, pieces: list[Piece], what: str) -> None:
    """Every piece holds the arrays of the first, of the same kind and shape."""
    first = pieces[0]
    for k, piece in enumerate(pieces[1:], 2):
        for a, b in ((first.point_data, piece.point_data), (first.cell_data, piece.cell_data)):
            kind = "point" if a is first.point_data else "cell"
            if list(a) != list(b) or any(
                a[n].dtype.kind != b[n].dtype.kind
                or a[n].dtype.itemsize != b[n].dtype.itemsize
                and a[n].dtype.kind != "U"
                or a[n].shape[1:] != b[n].shape[1:]
                for n in a
            ):
                source.fail(
                    piece.element.pos,
                    f"Piece {k} of the {what}: its {kind} arrays {_listing(b)} are not those "
                    f"of piece 1, {_listing(a)}",
                )


def _listing(arrays: Arrays) -> str:
    return "[" + ", ".join(f"{n!r} {a.dtype}{list(a.shape[1:])}" for n, a in arrays.items()) + "]"


def _joined(parts: list[np.ndarray]) -> np.ndarray:
    return parts[0] if len(parts) == 1 else np.concatenate(parts)


def _joined_cells(blocks: list[CellBlock]) -> CellBlock:
    if len(blocks) == 1:
        return blocks[0]
    conn = np.concatenate([b.connectivity for b in blocks])
    offsets = np.zeros(sum(len(b) for b in blocks) + 1, np.int64)
    at, base = 1, 0
    for b in blocks:
        offsets[at : at + len(b)] = b.offsets[1:] + base
        at += len(b)
        base += len(b.connectivity)
    return CellBlock(conn, offsets)


def _point_set(source: Source, ds: Dataset, mesh: Mesh) -> None:
    pieces = ds.pieces
    if not pieces:
        mesh.points = np.zeros((0, 3), np.float64)
        keys = CELL_SECTIONS[DATASETS[ds.kind]]
        mesh.cells = {k: CellBlock.empty() for k in keys}
        if ds.kind == "UnstructuredGrid":
            mesh.cell_types = np.zeros(0, np.uint8)
        return
    _check_alike(source, pieces, ds.kind)
    mesh.points = _joined([p.points for p in pieces if p.points is not None])
    mesh.point_data = {n: _joined([p.point_data[n] for p in pieces]) for n in pieces[0].point_data}
    if ds.kind == "UnstructuredGrid":
        mesh.cells = {"CELLS": _joined_cells([p.cells["CELLS"] for p in pieces])}
        mesh.cell_types = _joined([p.cell_types for p in pieces if p.cell_types is not None])
        mesh.cell_data = {n: _joined([p.cell_data[n] for p in pieces]) for n in pieces[0].cell_data}
        return
    keys = CELL_SECTIONS["POLYDATA"]
    mesh.cells = {k: _joined_cells([p.cells[k] for p in pieces]) for k in keys}
    # Cell data rows of a piece run verts, lines, polys, strips; the mesh's
    # run all pieces' verts, then all lines, ...
    runs = []
    for piece in pieces:
        sizes = [len(piece.cells[k]) for k in keys]
        starts = np.cumsum([0, *sizes])
        runs.append([(int(starts[j]), int(starts[j + 1])) for j in range(len(keys))])
    mesh.cell_data = {
        name: _joined(
            [
                p.cell_data[name][r[j][0] : r[j][1]]
                for j in range(len(keys))
                for p, r in zip(pieces, runs)
            ]
        )
        if len(pieces) > 1
        else pieces[0].cell_data[name]
        for name in pieces[0].cell_data
    }


def _span(ds: Dataset) -> tuple[int, ...]:
    """The extent the pieces span together: the whole extent, as a rule."""
    extents = [p.extent for p in ds.pieces if p.extent is not None and p.n_points]
    if not extents:
        whole = ds.whole_extent
        if whole is not None and any(whole[2 * k + 1] < whole[2 * k] for k in range(3)):
            return whole
        return ds.pieces[0].extent if ds.pieces and ds.pieces[0].extent else (0, -1) * 3
    return tuple((min if j % 2 == 0 else max)(e[j] for e in extents) for j in range(6))


def _structured(source: Source, ds: Dataset, mesh: Mesh) -> None:
    extent = _span(ds)
    dims = tuple(max(0, extent[2 * k + 1] - extent[2 * k] + 1) for k in range(3))
    mesh.extent, mesh.dimensions = extent, dims
    if ds.kind == "ImageData":
        assert ds.direction is not None
        mesh.origin, mesh.spacing = ds.origin, ds.spacing
        mesh.direction = ds.direction.reshape(3, 3)
    pieces = [p for p in ds.pieces if p.n_points]
    if not pieces:
        first = ds.pieces[0] if ds.pieces else None
        mesh.point_data = {} if first is None else first.point_data
        mesh.cell_data = {} if first is None else first.cell_data
        if ds.kind == "StructuredGrid":
            mesh.points = np.zeros((0, 3), np.float64)
        elif ds.kind == "RectilinearGrid":
            mesh.coordinates = tuple(np.zeros(0, np.float64) for _ in range(3))
        return
    _check_alike(source, pieces, ds.kind)
    first = pieces[0]
    if ds.kind == "ImageData" and not (first.point_data or first.cell_data):
        return  # nothing to place: the extent says it all
    grid = _Placement(extent, dims, pieces)
    if not grid.whole:
        held, wanted = sum(p.n_points for p in pieces), math.prod(dims)
        if held < wanted:
            # Said before anything the size of the extent is made.
            source.fail(
                first.element.pos,
                f"the pieces hold {held} points, too few for the {wanted} of extent "
                f"{' '.join(map(str, extent))}",
            )
        for kind in ("point", "cell") if first.cell_data else ("point",):
            missing, total = grid.gaps(kind)
            if missing:
                source.fail(
                    first.element.pos,
                    f"the pieces leave {missing} of the {total} {kind}s of extent "
                    f"{' '.join(map(str, extent))} without data",
                )
    mesh.point_data = {
        n: grid.place([p.point_data[n] for p in pieces], "point") for n in first.point_data
    }
    mesh.cell_data = {
        n: grid.place([p.cell_data[n] for p in pieces], "cell") for n in first.cell_data
    }
    if ds.kind == "StructuredGrid":
        mesh.points = grid.place([p.points for p in pieces if p.points is not None], "point")
    elif ds.kind == "RectilinearGrid":
        mesh.coordinates = grid.axes()


class _Placement:
    """Arrays of structured pieces put where their extents say, x fastest;
    where pieces share points, the later one's values."""

    def __init__(self, extent: tuple[int, ...], dims: tuple[int, ...], pieces: list[Piece]) -> None:
        self.extent, self.dims, self.pieces = extent, dims, pieces
        cells = tuple(d - 1 if d > 1 else 1 for d in dims)
        self.shapes = {"point": dims[::-1], "cell": cells[::-1]}
        # A single piece that is the whole extent needs no placing.
        self.whole = len(pieces) == 1 and pieces[0].extent == extent

    def _box(self, piece: Piece, kind: str) -> tuple[slice, ...] | None:
        """Where the piece's points or cells go, z, y, x; None for the cells
        of a piece flat along an axis where the extent is not."""
        assert piece.extent is not None
        out = []
        for k in (2, 1, 0):
            lo = piece.extent[2 * k] - self.extent[2 * k]
            hi = piece.extent[2 * k + 1] - self.extent[2 * k]
            if kind == "point":
                out.append(slice(lo, hi + 1))
            elif self.dims[k] <= 1:
                out.append(slice(0, 1))
            elif hi > lo:
                out.append(slice(lo, hi))
            else:
                return None
        return tuple(out)

    def gaps(self, kind: str) -> tuple[int, int]:
        """How many points or cells of the extent no piece holds, of how many."""
        covered = np.zeros(self.shapes[kind], np.bool_)
        for piece in self.pieces:
            box = self._box(piece, kind)
            if box is not None:
                covered[box] = True
        return covered.size - int(np.count_nonzero(covered)), covered.size

    def place(self, parts: list[np.ndarray], kind: str) -> np.ndarray:
        if self.whole:
            return parts[0]
        # Strings of different pieces may differ in width.
        dtype = np.result_type(*parts) if parts[0].dtype.kind == "U" else parts[0].dtype
        shape, tail = self.shapes[kind], parts[0].shape[1:]
        out = np.zeros((*shape, *tail), dtype)
        for piece, part in zip(self.pieces, parts):
            box = self._box(piece, kind)
            if box is not None:
                out[box] = part.reshape(*(s.stop - s.start for s in box), *tail)
        return out.reshape(math.prod(shape), *tail)

    def axes(self) -> tuple[np.ndarray, ...]:
        """The x, y and z values of a rectilinear grid's pieces, put together."""
        if self.whole:
            assert self.pieces[0].coordinates is not None
            return self.pieces[0].coordinates
        out = []
        for k in range(3):
            axis = np.zeros(self.dims[k], np.float64)
            for piece in self.pieces:
                assert piece.coordinates is not None and piece.extent is not None
                lo = piece.extent[2 * k] - self.extent[2 * k]
                axis[lo : lo + len(piece.coordinates[k])] = piece.coordinates[k]
            out.append(axis)
        return tuple(out)
