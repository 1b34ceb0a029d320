"""An unstructured grid made of a meshio Mesh (``from_meshio``) as the other
datasets an XML file may hold: polydata of its vertices, lines and polygons,
and the structured grid, rectilinear grid or image whose cells and points it
is, as ``to_meshio`` gives them. meshio keeps no grid: it is found again from
the cells, and checked exactly, or the mesh is refused by name."""

from __future__ import annotations

import numpy as np

from ..model._cell_types import CELL_TYPE_NAMES, CELL_TYPES
from ..model._mesh import CELL_SECTIONS, CellBlock, Mesh
from ._meshio_cells import grid_cells

# The polydata section of each cell type meshio can hold there, by its place
# in VTK's numbering order of the sections.
_SECTIONS = CELL_SECTIONS["POLYDATA"]
_SECTION_OF = {
    CELL_TYPES["VERTEX"]: 0,
    CELL_TYPES["POLY_VERTEX"]: 0,
    CELL_TYPES["LINE"]: 1,
    CELL_TYPES["POLY_LINE"]: 1,
    CELL_TYPES["TRIANGLE"]: 2,
    CELL_TYPES["QUAD"]: 2,
    CELL_TYPES["POLYGON"]: 2,
    CELL_TYPES["TRIANGLE_STRIP"]: 3,
}


def as_polydata(grid: Mesh) -> Mesh:
    """Polydata of the grid's cells, each section's cells in their order.
    Polydata numbers its cells verts, lines, polys, strips: cell data rows
    move with their cells where the grid had them in another order."""
    assert grid.cell_types is not None
    types = grid.cell_types
    section = np.full(len(types), -1, np.int64)
    for t, k in _SECTION_OF.items():
        section[types == t] = k
    bad = np.flatnonzero(section < 0)
    if bad.size:
        name = CELL_TYPE_NAMES.get(int(types[bad[0]]), str(types[bad[0]]))
        raise ValueError(f"cell {bad[0]} is a {name}, which polydata cannot hold: write .vtu")
    order = np.argsort(section, kind="stable")
    block = grid.cells["CELLS"]
    sizes = np.diff(block.offsets)[order]
    cells = {}
    for k, kw in enumerate(_SECTIONS):
        chosen = order[section[order] == k]
        offsets = np.zeros(len(chosen) + 1, np.int64)
        np.cumsum(sizes[section[order] == k], out=offsets[1:])
        conn = (
            np.concatenate([block[int(j)] for j in chosen])
            if len(chosen)
            else np.zeros(0, np.int64)
        )
        cells[kw] = CellBlock(conn.astype(np.int64), offsets)
    return Mesh(
        grid.points,
        cells,
        dataset="POLYDATA",
        point_data=grid.point_data,
        cell_data={name: np.asarray(v)[order] for name, v in grid.cell_data.items()},
        field_data=grid.field_data,
    )


def as_structured(grid: Mesh, dataset: str) -> Mesh:
    """The structured dataset whose points and cells the grid's are: a
    STRUCTURED_GRID of its points, a RECTILINEAR_GRID of the coordinates
    its points are made of, a STRUCTURED_POINTS of their origin and
    spacing."""
    points = np.asarray(grid.points, np.float64)
    dims = _dimensions(grid, points)
    out = Mesh(
        dataset=dataset,
        dimensions=dims,
        point_data=grid.point_data,
        cell_data=grid.cell_data,
        field_data=grid.field_data,
    )
    if dataset == "STRUCTURED_GRID":
        out.points = points
        return out
    coords = []
    for axis in range(3):
        stride = int(np.prod(dims[:axis]))
        coords.append(points[: stride * dims[axis] : stride, axis].copy())
    if dataset == "RECTILINEAR_GRID":
        out.coordinates = (coords[0], coords[1], coords[2])
        kind = "a rectilinear grid's"
    else:
        out.origin = np.array([c[0] if len(c) else 0.0 for c in coords])
        out.spacing = np.array([_spacing(c) for c in coords])
        kind = "an image's"
    if not np.array_equal(out.points, points):
        raise ValueError(f"the points are not {kind}, made of coordinates along x, y and z")
    return out


def _dimensions(grid: Mesh, points: np.ndarray) -> tuple[int, int, int]:
    """The points along x, y and z of the grid whose cells these are, x
    fastest: hexahedra, or quadrilaterals, lines or a vertex where fewer axes
    have more than one point (which ones, the points say)."""
    n = len(points)
    block = grid.cells["CELLS"]
    assert grid.cell_types is not None
    if not len(block):
        if n > 1:
            raise ValueError(f"{n} points and no cells make no structured grid")
        return (n, n, n)
    first = [int(i) for i in block[0]]
    # Corners 3 and 4 of a quadrilateral and a hexahedron are one step along
    # the grid's second and third axes.
    steps = {1: [], 2: [1], 4: first[3:4] and [1, first[3]], 8: [1, *first[3:5]]}.get(len(first))
    if steps is None or any(s <= 0 for s in steps):
        raise ValueError("the cells are not a structured grid's: write .vtu")
    counts = [b // a for a, b in zip(steps, [*steps[1:], n])] if steps else []
    dims = [1, 1, 1]
    axes = _axes(points, steps, len(first) == 8)
    for axis, count in zip(axes, counts):
        dims[axis] = count
    want, types = grid_cells(tuple(dims))
    if not (
        np.array_equal(want.offsets, block.offsets)
        and np.array_equal(want.connectivity, block.connectivity)
        and np.array_equal(types, grid.cell_types)
        and int(np.prod(dims)) == n
    ):
        raise ValueError("the cells are not a structured grid's: write .vtu")
    return (dims[0], dims[1], dims[2])


def _axes(points: np.ndarray, steps: list[int], solid: bool) -> list[int]:
    """The axis along which each step from the first point goes: x, y and z
    for a solid, else the coordinate that changes, in order."""
    if solid:
        return [0, 1, 2]
    axes: list[int] = []
    for s in steps:
        moved = np.flatnonzero(points[s] != points[0]).tolist() if s < len(points) else []
        free = [a for a in moved if a not in axes] or [a for a in range(3) if a not in axes]
        axes.append(int(free[0]))
    if axes != sorted(axes):
        raise ValueError("the cells are not a structured grid's, x fastest: write .vtu")
    return axes


def _spacing(c: np.ndarray) -> float:
    """The spacing that makes these coordinates again as an image makes them,
    c[0] + i * spacing: the difference of the first two or of the ends over
    their count, or one of the doubles next to them (each point was rounded)."""
    if len(c) < 2:
        return 1.0
    index = np.arange(len(c), dtype=np.float64)
    for guess in (c[1] - c[0], (c[-1] - c[0]) / (len(c) - 1)):
        s = float(guess)
        for _ in range(8):
            if np.array_equal(c[0] + index * s, c):
                return s
            s = float(np.nextafter(s, np.inf))
        s = float(guess)
        for _ in range(8):
            s = float(np.nextafter(s, -np.inf))
            if np.array_equal(c[0] + index * s, c):
                return s
    return float(c[1] - c[0])  # the check of the points says why it fails
