"""Parallel files (.pvtu .pvtp .pvts .pvtr .pvti): the pieces they name, read
side by side on threads, and joined into one Mesh as the VTK library's
parallel readers join them.

The parallel file declares the point and cell arrays (PPointData, PCellData);
those are what the mesh holds, in that order, and each piece must have them.
Field data is the first piece's. An image's geometry (origin, spacing,
direction) and every structured dataset's whole extent are the parallel
file's; a structured piece goes where its own file's extent says.
"""

from __future__ import annotations

import os
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, NoReturn

import numpy as np

from ..io._errors import VtkFormatError
from ..io._source import Source, show
from ..join._pieces import append, check_alike, empty, place
from ..model._mesh import Mesh
from ..model._select import Selection
from ..model._vocabulary import DATASET_OF_PARALLEL as PARALLEL
from ._head import Element, child_path, parse, read_child

# Reads a file of any format with so many threads.
ReadFile = Callable[[str, int], Any]
# Reads the piece files into the arrays that join them, with the declared
# point and cell arrays, so many at a time on so many threads each; None
# where it cannot, and they are read one by one.
ReadJoined = Callable[[list[str], list[str], list[str], int, int], list[Mesh] | None]


@dataclass
class Layout:
    """What a parallel file says: its dataset, the arrays it declares, the
    whole extent of a structured one, and each piece's file and extent."""

    kind: str
    element: Element
    version: str
    point_names: list[str]
    cell_names: list[str]
    pieces: list[tuple[str, Element]]
    whole: tuple[int, ...] | None = None


def _ints(source: Source, element: Element, name: str) -> tuple[int, ...]:
    """Six integers of 64 bits, as every reader of these files holds them."""
    text = element.attrs.get(name, "")
    try:
        values = tuple(int(t) for t in text.split())
    except ValueError:  # not a number, or one of thousands of digits
        values = ()
    if len(values) != 6:
        raise VtkFormatError(
            source.name, element.line, f"<{element.tag}> {name} {show(text)}: not six integers"
        )
    if any(not -(2**63) <= v < 2**63 for v in values):
        raise VtkFormatError(
            source.name, element.line, f"<{element.tag}> {name} {show(text)}: beyond 64 bits"
        )
    return values


def _floats(source: Source, element: Element, name: str, default: list[float]) -> np.ndarray:
    text = element.attrs.get(name)
    if text is None:
        return np.array(default, np.float64)
    try:
        values = [float(t) for t in text.split()]
    except ValueError:
        values = []
    if len(values) != len(default):
        raise VtkFormatError(
            source.name,
            element.line,
            f"<{element.tag}> {name} {show(text)}: not {len(default)} numbers",
        )
    return np.array(values, np.float64)


def _declared(holder: Element | None) -> list[str]:
    if holder is None:
        return []
    # String arrays are declared as PArray.
    return [c.attrs.get("Name", "") for c in holder.children if c.tag in ("PDataArray", "PArray")]


def layout(source: Source) -> Layout:
    """Reads the parallel file; names no piece file before it is checked."""
    root = parse(source)
    kind = root.attrs.get("type", "")
    element = root.find(kind)
    if root.tag != "VTKFile" or kind not in PARALLEL or element is None:
        raise VtkFormatError(
            source.name, root.line, f"not a parallel VTK file (<VTKFile type={show(kind)}>)"
        )
    out = Layout(
        kind,
        element,
        root.attrs.get("version", "0.1"),
        _declared(element.find("PPointData")),
        _declared(element.find("PCellData")),
        [(child_path(source, p, "Source"), p) for p in element.children if p.tag == "Piece"],
    )
    if kind != "PUnstructuredGrid" and kind != "PPolyData":
        out.whole = _ints(source, element, "WholeExtent")
    return out


def read_pieces(
    source: Source,
    threads: int,
    read_file: ReadFile,
    read_joined: ReadJoined | None = None,
    select: Selection | None = None,
) -> Mesh:
    """The pieces a parallel file names, read on up to `threads` threads and
    joined into one Mesh (by `read_joined` first, where given). With
    `select`, the declared arrays it leaves out are neither read (by
    `read_file` and `read_joined`, which select the same) nor joined."""
    lay = layout(source)
    if select is not None:
        lay.point_names = [n for n in lay.point_names if select.wants(n)]
        lay.cell_names = [n for n in lay.cell_names if select.wants(n)]
    want = PARALLEL[lay.kind]

    def fail(i: int, reason: str) -> NoReturn:
        element = lay.pieces[i][1] if i >= 0 else lay.element
        where = f"piece {i} ({show(os.path.basename(lay.pieces[i][0]))})" if i >= 0 else "pieces"
        raise VtkFormatError(source.name, element.line, f"{where}: {reason}")

    def one(i: int) -> Mesh:
        path, element = lay.pieces[i]
        return read_child(source, element.line, "piece", path, lambda: read_file(path, per_read))

    workers = max(1, min(len(lay.pieces), threads))
    per_read = max(1, threads // workers)
    paths = [path for path, _ in lay.pieces]
    meshes: list[Mesh] | None = None
    if read_joined is not None and lay.whole is None and all(map(os.path.isfile, paths)):
        meshes = read_joined(paths, lay.point_names, lay.cell_names, workers, per_read)
    if meshes is None:
        with ThreadPoolExecutor(workers) as pool:
            meshes = list(pool.map(one, range(len(lay.pieces))))
    for i, mesh in enumerate(meshes):
        if not isinstance(mesh, Mesh) or mesh.dataset != want:
            got = mesh.dataset if isinstance(mesh, Mesh) else type(mesh).__name__
            fail(i, f"holds {got}, not the {want} of a {lay.kind} file")
    check_alike(meshes, lay.point_names, lay.cell_names, fail, "the parallel file declares")
    if lay.whole is None:
        mesh = append(meshes, lay.point_names, lay.cell_names) if meshes else empty(want)
    else:
        extents = [m.extent or _whole_of(m) for m in meshes]
        mesh = place(want, meshes, extents, lay.whole, lay.point_names, lay.cell_names, fail)
        if want == "STRUCTURED_POINTS":
            mesh.origin = _floats(source, lay.element, "Origin", [0.0] * 3)
            mesh.spacing = _floats(source, lay.element, "Spacing", [1.0] * 3)
            direction = _floats(source, lay.element, "Direction", [1, 0, 0, 0, 1, 0, 0, 0, 1])
            mesh.direction = direction.reshape(3, 3)
        elif want == "STRUCTURED_GRID" and not meshes:
            mesh.points = np.zeros((0, 3), np.float64)
    mesh.version = lay.version
    if meshes:
        first = meshes[0]
        mesh.field_data, mesh.field_info = first.field_data, first.field_info
        mesh.point_info = {n: first.point_info[n] for n in lay.point_names if n in first.point_info}
        mesh.cell_info = {n: first.cell_info[n] for n in lay.cell_names if n in first.cell_info}
    return mesh


def _whole_of(mesh: Mesh) -> tuple[int, ...]:
    """The extent of a structured mesh that gives none: from 0."""
    dims = mesh.dimensions or (0, 0, 0)
    return (0, dims[0] - 1, 0, dims[1] - 1, 0, dims[2] - 1)
