"""One Mesh from the pieces of a file, as the VTK library's serial readers
join them (by the joiner every reader shares): unstructured grids and
polydata appended, structured pieces placed by their extents into the
extent they span together."""

from __future__ import annotations

from typing import NoReturn

import numpy as np

from ..io._source import Source
from ..join._pieces import append, check_alike, empty, place
from ..model._mesh import Mesh
from ._pieces import DATASETS, Dataset, Piece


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


def _mesh_of(piece: Piece, dataset: str) -> Mesh:
    """A piece as the joiner takes it: its own arrays, its own point indices."""
    return Mesh(
        points=piece.points,
        cells=piece.cells,
        cell_types=piece.cell_types,
        point_data=piece.point_data,
        cell_data=piece.cell_data,
        dataset=dataset,
        coordinates=piece.coordinates,  # type: ignore[arg-type]
        extent=piece.extent,  # type: ignore[arg-type]
    )


def _joined(source: Source, ds: Dataset, pieces: list[Piece], dataset: str) -> list[Mesh]:
    """The pieces as meshes, checked to hold the first one's arrays, alike."""
    first = pieces[0]

    def fail(i: int, reason: str) -> NoReturn:
        if i < 0:
            source.fail(first.element.pos, reason)
        number = ds.pieces.index(pieces[i]) + 1
        source.fail(pieces[i].element.pos, f"Piece {number} of the {ds.kind}: {reason}")

    meshes = [_mesh_of(p, dataset) for p in pieces]
    check_alike(
        meshes, list(first.point_data), list(first.cell_data), fail, "the first piece holds", True
    )
    return meshes


def _point_set(source: Source, ds: Dataset, mesh: Mesh) -> None:
    if not ds.pieces:
        joined = empty(mesh.dataset)
        mesh.points, mesh.cells, mesh.cell_types = joined.points, joined.cells, joined.cell_types
        return
    meshes = _joined(source, ds, ds.pieces, mesh.dataset)
    first = ds.pieces[0]
    joined = append(meshes, list(first.point_data), list(first.cell_data))
    mesh.points, mesh.cells, mesh.cell_types = joined.points, joined.cells, joined.cell_types
    mesh.point_data, mesh.cell_data = joined.point_data, joined.cell_data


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
    meshes = _joined(source, ds, pieces, mesh.dataset)
    first = pieces[0]

    def fail(i: int, reason: str) -> NoReturn:
        # The pieces' extents lie inside the extent they span: what can be
        # wrong is what they leave out of it.
        source.fail(first.element.pos, reason)

    extents = [p.extent for p in pieces if p.extent is not None]
    names, cell_names = list(first.point_data), list(first.cell_data)
    placed = place(mesh.dataset, meshes, extents, extent, names, cell_names, fail, "extent")
    mesh.point_data, mesh.cell_data = placed.point_data, placed.cell_data
    if ds.kind == "StructuredGrid":
        mesh.points = placed.points
    elif ds.kind == "RectilinearGrid":
        mesh.coordinates = placed.coordinates
