"""The pieces of a parallel file, each an XML unstructured grid or polydata of
one piece, read straight into the arrays that join them: each piece's points
and declared point arrays (and an unstructured grid's cell arrays and point
ids, whose count its connectivity's header gives) are decoded into its rows
of one array made for all, so that joining them later copies nothing: a
copy and the first touch of its new memory would cost a sixth to a third of
reading such a file.

Only a plan: every piece is read by the reader of any XML file, and whatever
the plan does not fit (an array missing or typed differently in a piece,
counts the files could not hold) is read into new memory and joined as
any pieces are, with the same values and messages.
"""

from __future__ import annotations

from collections.abc import Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

import numpy as np

from ..io._errors import VtkFormatError
from ..io._source import Source
from ..model._mesh import Mesh
from ..model._select import Selection
from ._arrays import TYPE_CODES, ArrayReader, count_of
from ._cells import named
from ._head import Element, Head, parse_head
from ._read import read_source

# Joined arrays are made only up to this many bytes per byte of the piece
# files (and 1 MiB): no real file compresses its arrays further, and a
# damaged count must not make one before the reader has checked it.
_EXPANSION = 64

Into = dict[tuple[str, str], np.ndarray]


def _shape(holder: Element | None, name: str | None) -> tuple[str, int] | None:
    """The type code and components of the numeric array `name` of `holder`
    (the first array for None), if it is there once."""
    if holder is None:
        return None
    arrays = holder.arrays()
    found = arrays[:1] if name is None else [a for a in arrays if a.attrs.get("Name") == name]
    if len(found) != 1:
        return None
    code = TYPE_CODES.get(found[0].attrs.get("type", ""))
    k = count_of(found[0].attrs.get("NumberOfComponents", "1"))
    return None if code is None or not k else (code, k)


def _single_piece(head: Head) -> Element | None:
    """The one Piece of an UnstructuredGrid or PolyData file, or None."""
    kind = head.root.attrs.get("type", "")
    element = head.root.find(kind) if kind in ("UnstructuredGrid", "PolyData") else None
    found = [] if element is None else element.findall("Piece")
    return found[0] if len(found) == 1 else None


@dataclass
class _Facts:
    """What the plan needs of a piece file, taken while it is open."""

    head: Head
    piece: Element
    size: int  # the file's bytes
    ids: int | None  # the point ids its connectivity's header declares


def _facts(path: str) -> _Facts | None:
    with Source.open(path) as source:
        head = parse_head(source)
        piece = _single_piece(head)
        if piece is None:
            return None
        ids = None
        found = named(piece.find("Cells"), "connectivity")
        if found is not None:
            try:
                ids = ArrayReader(source, head, 1).declared_count(found)
            except VtkFormatError:
                pass
        return _Facts(head, piece, len(source.data), ids)


def _plan(
    facts: Sequence[_Facts],
    point_names: Sequence[str],
    cell_names: Sequence[str],
    geometry: bool = True,
) -> list[Into] | None:
    """Each piece's destinations, views of the joined arrays; None where the
    pieces are not of one kind."""
    kinds = {f.head.root.attrs.get("type") for f in facts}
    if len(kinds) != 1:
        return None
    pieces = [f.piece for f in facts]
    counts = {"Points": [count_of(p.attrs.get("NumberOfPoints")) for p in pieces]}
    counts["PointData"] = counts["Points"]
    if kinds.pop() == "UnstructuredGrid":
        counts["CellData"] = [count_of(p.attrs.get("NumberOfCells")) for p in pieces]
        counts["Cells"] = [f.ids for f in facts]
    # (holder tag, array name): Points' only array is the first.
    wanted: list[tuple[str, str | None]] = [("Points", None)] if geometry else []
    if "Cells" in counts and geometry:
        wanted.append(("Cells", "connectivity"))
    wanted += [("PointData", n) for n in point_names]
    wanted += [("CellData", n) for n in cell_names if "CellData" in counts]
    into: list[Into] = [{} for _ in pieces]
    budget = [_EXPANSION * f.size + 2**20 for f in facts]
    for tag, name in wanted:
        rows = [n for n in counts[tag] if n is not None]
        shapes = {_shape(p.find(tag), name) for p in pieces}
        shape = shapes.pop() if len(shapes) == 1 else None
        if shape is None or len(rows) != len(pieces):
            continue
        # Points are float64 and cell ids int64, whatever their declared type.
        code, k = {"Points": ("d", 3), "Cells": ("q", 1)}.get(tag, shape)
        if tag == "Points" and shape[1] != 3:
            continue
        item = np.dtype(code).itemsize * k
        if any(n * item > b for n, b in zip(rows, budget)):
            continue
        joined = np.empty((sum(rows), k) if k > 1 else sum(rows), code)
        at = 0
        for i, n in enumerate(rows):
            into[i][(tag, name or "")] = joined[at : at + n].reshape(-1)
            budget[i] -= n * item
            at += n
    return into


def read_joined(
    paths: Sequence[str],
    point_names: Sequence[str],
    cell_names: Sequence[str],
    workers: int,
    threads: int,
    select: Selection | None = None,
) -> list[Mesh] | None:
    """The meshes of the XML files at `paths`, the pieces of one mesh, each
    read on `threads` threads, `workers` at a time, their arrays views of
    joined ones where the plan fits; None where the files are not such
    pieces; `select` as for read_source. A file is open only while it is
    looked at or read: a parallel file may name more pieces than a process
    may hold open."""
    try:
        facts = [_facts(path) for path in paths]
    except VtkFormatError:
        return None  # read piece by piece, which says so in the pieces' order
    if not facts or None in facts:
        return None
    geometry = select is None or select.geometry
    plan = _plan([f for f in facts if f is not None], point_names, cell_names, geometry)
    if plan is None:
        return None

    def one(i: int) -> Mesh:
        fact = facts[i]
        assert fact is not None
        with Source.open(paths[i]) as source:
            # A file changed since it was looked at is read on a head of its own.
            head = fact.head if len(source.data) == fact.size else None
            return read_source(source, threads, head, plan[i], select)[0]

    with ThreadPoolExecutor(workers) as pool:
        return list(pool.map(one, range(len(paths))))
