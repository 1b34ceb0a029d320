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

from .._mesh import CellBlock, Mesh, structured_cells
from .._source import Source
from ._cells import POLY_SECTIONS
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
        keys = ["CELLS"] if ds.kind == "UnstructuredGrid" else [k for _, k, _ in POLY_SECTIONS]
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
    keys = [key for _, key, _ in POLY_SECTIONS]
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
    mesh.extent = extent
    mesh.dimensions = dims
    if ds.kind == "ImageData":
        assert ds.direction is not None
        mesh.origin, mesh.spacing = ds.origin, ds.spacing
        mesh.direction = ds.direction.reshape(3, 3)
    pieces = [p for p in ds.pieces if p.n_points]
    if not pieces:
        empty = ds.pieces[:1]
        mesh.point_data = {} if not empty else empty[0].point_data
        mesh.cell_data = {} if not empty else empty[0].cell_data
        if ds.kind == "StructuredGrid":
            mesh.points = np.zeros((0, 3), np.float64)
        elif ds.kind == "RectilinearGrid":
            mesh.coordinates = tuple(np.zeros(0, np.float64) for _ in range(3))
        return
    _check_alike(source, pieces, ds.kind)
    first = pieces[0]
    if not (first.point_data or first.cell_data or ds.kind != "ImageData"):
        return  # nothing to place: the extent alone says it all
    if math.prod(dims) > sum(p.n_points for p in pieces):
        # Checked before anything the size of the extent is made.
        source.fail(
            first.element.pos,
            f"the pieces hold {sum(p.n_points for p in pieces)} points, too few for the "
            f"{math.prod(dims)} of extent {' '.join(map(str, extent))}",
        )
    grid = _Placement(source, extent, dims, pieces)
    mesh.point_data = {n: grid.place(n, "point") for n in pieces[0].point_data}
    mesh.cell_data = {n: grid.place(n, "cell") for n in pieces[0].cell_data}
    if ds.kind == "StructuredGrid":
        mesh.points = grid.place(None, "point")
    elif ds.kind == "RectilinearGrid":
        mesh.coordinates = grid.axes()
    grid.check_covered()


class _Placement:
    """Arrays of structured pieces put where their extents say, x fastest."""

    def __init__(
        self, source: Source, extent: tuple[int, ...], dims: tuple[int, ...], pieces: list[Piece]
    ) -> None:
        self.source, self.extent, self.dims, self.pieces = source, extent, dims, pieces
        cell_dims = tuple(d - 1 if d > 1 else 1 for d in dims)
        self.shapes = {"point": dims[::-1], "cell": cell_dims[::-1]}
        # A piece that is the whole extent needs no placing.
        self.whole = len(pieces) == 1 and pieces[0].extent == extent
        self.covered = (
            {k: np.zeros(s, np.bool_) for k, s in self.shapes.items()} if not self.whole else {}
        )

    def _boxes(self, piece: Piece, kind: str) -> tuple[slice, ...] | None:
        """Where the piece's points or cells go, z, y, x; None for cells of a
        piece flat along an axis where the whole is not."""
        assert piece.extent is not None
        out = []
        for k in (2, 1, 0):
            lo, hi = (
                piece.extent[2 * k] - self.extent[2 * k],
                piece.extent[2 * k + 1] - self.extent[2 * k],
            )
            if kind == "point":
                out.append(slice(lo, hi + 1))
            elif self.dims[k] <= 1:
                out.append(slice(0, 1))
            elif hi > lo:
                out.append(slice(lo, hi))
            else:
                return None
        return tuple(out)

    def place(self, name: str | None, kind: str) -> np.ndarray:
        def values(p: Piece) -> np.ndarray:
            if name is None:
                assert p.points is not None
                return p.points
            return (p.point_data if kind == "point" else p.cell_data)[name]

        if self.whole:
            return values(self.pieces[0])
        parts = [values(p) for p in self.pieces]
        dtype = np.result_type(*parts) if parts[0].dtype.kind == "U" else parts[0].dtype
        shape = self.shapes[kind]
        out = np.zeros((*shape, *parts[0].shape[1:]), dtype)
        for piece, part in zip(self.pieces, parts):
            box = self._boxes(piece, kind)
            if box is None:
                continue
            size = tuple(s.stop - s.start for s in box)
            out[box] = part.reshape(*size, *part.shape[1:])
            self.covered[kind][box] = True
        return out.reshape(math.prod(shape), *parts[0].shape[1:])

    def axes(self) -> tuple[np.ndarray, ...]:
        out = []
        for k in range(3):
            axis = np.zeros(self.dims[k], np.float64)
            for piece in self.pieces:
                assert piece.coordinates is not None and piece.extent is not None
                lo = piece.extent[2 * k] - self.extent[2 * k]
                axis[lo : lo + len(piece.coordinates[k])] = piece.coordinates[k]
            out.append(axis)
        if self.whole:
            assert self.pieces[0].coordinates is not None
            return self.pieces[0].coordinates
        return tuple(out)

    def check_covered(self) -> None:
        """Every point and cell of the extent is some piece's."""
        if self.whole:
            return
        for piece in self.pieces:
            for kind in ("point", "cell"):
                box = self._boxes(piece, kind)
                if box is not None:
                    self.covered[kind][box] = True
        for kind, mask in self.covered.items():
            if kind == "cell" and not structured_cells(self.dims):
                continue
            if not mask.all():
                self.source.fail(
                    self.pieces[0].element.pos,
                    f"the pieces leave {mask.size - int(mask.sum())} of the {mask.size} "
                    f"{kind}s of extent {' '.join(map(str, self.extent))} without data",
                )
