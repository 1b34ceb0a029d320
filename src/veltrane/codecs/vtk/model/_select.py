"""Which parts of a file a read decodes: the data arrays asked for by name,
and the stored geometry or not. Every format's reader asks `wants` before it
decodes an array, so that the names the file holds are known at the end even
where their bytes were skipped."""

from __future__ import annotations

import threading
from collections.abc import Iterable
from typing import Any

import numpy as np

from ..io._source import show
from ._mesh import Mesh
from ._multiblock import MultiBlock


class Selection:
    """The arrays to decode (`names`, None for all) and whether to decode
    the geometry; `seen` gathers every array name the file holds, from the
    pieces of a collection too, which may be read on several threads."""

    def __init__(self, names: Iterable[str] | None = None, geometry: bool = True) -> None:
        if isinstance(names, str):
            names = [names]
        self.names = None if names is None else frozenset(names)
        for name in self.names or ():
            if not isinstance(name, str):
                raise TypeError(f"arrays must be names (str), not {type(name).__name__}")
        self.geometry = bool(geometry)
        self.seen: set[str] = set()
        self._lock = threading.Lock()

    @property
    def everything(self) -> bool:
        return self.names is None and self.geometry

    def wants(self, name: str) -> bool:
        """Whether array `name` is decoded; the name is noted as held."""
        with self._lock:
            self.seen.add(name)
        return self.names is None or name in self.names

    def check(self, path: str) -> None:
        """A KeyError for every name asked for that the file does not hold."""
        missing = sorted((self.names or frozenset()) - self.seen)
        if missing:
            held = ", ".join(map(repr, sorted(self.seen))) or "none"
            raise KeyError(
                f"{show(path, 200)} holds no array {', '.join(map(repr, missing))} "
                f"(its arrays: {held})"
            )


def keep(mesh: Any, select: Selection) -> Any:
    """The mesh (or every mesh of a tree) with only the selected arrays: for
    the readers that decode a whole file and drop the rest. Its geometry
    stays for the caller to `strip`: pieces are joined by it first."""
    if isinstance(mesh, MultiBlock):
        for block in mesh:
            keep(block, select)
        return mesh
    if not isinstance(mesh, Mesh):
        return mesh
    for data, info in (
        (mesh.point_data, mesh.point_info),
        (mesh.cell_data, mesh.cell_info),
        (mesh.field_data, mesh.field_info),
    ):
        for name in [n for n in data if not select.wants(n)]:
            del data[name]
            info.pop(name, None)
    for _, arrays in mesh.more_fields:
        for name in [n for n in arrays if not select.wants(n)]:
            del arrays[name]
    return mesh


def strip(mesh: Any) -> Any:
    """The mesh (or every mesh of a tree) without its stored geometry: no
    points, cells, cell types or coordinates; its counts kept."""
    if isinstance(mesh, MultiBlock):
        for block in mesh:
            strip(block)
        return mesh
    if not isinstance(mesh, Mesh) or mesh._counts is not None:
        return mesh
    mesh._counts = (mesh.n_points, mesh.n_cells)
    mesh._points = None
    mesh.cells = {}
    mesh.cell_types = None
    mesh.coordinates = None
    return mesh


def no_points(n: int) -> np.ndarray:
    """Stand-in points of a piece whose geometry is not decoded: what joins
    pieces counts them, and `strip` drops them."""
    return np.broadcast_to(np.zeros(3), (n, 3))
