"""What the command line says of a file that names others, or holds steps:
the pieces of a parallel file, the blocks of a .vtm, the steps of a .pvd or
VTKHDF file with their times. `describe` gathers the facts as plain data, as
`_summary.record` does for a mesh, and lays them out as text.

A series is told without reading its steps but the first, whose summary
stands for the arrays of all; blocks and pieces are read, as one dataset.
"""

from __future__ import annotations

import os
from typing import Any

from .. import hdf
from .._read import read, sniff
from .._series import read_series
from ..collections import PARALLEL, leaf_files, parallel_layout
from ..io._errors import VtkFormatError
from ..io._source import Source, show
from ..model._mesh import Mesh
from ..model._multiblock import MultiBlock
from ._summary import printable
from ._summary import record as mesh_record
from ._summary import summary as mesh_summary


def _relative(path: str, base: str) -> str:
    return os.path.relpath(path, os.path.dirname(os.path.abspath(base)))


def _leaf(mesh: Mesh) -> dict[str, Any]:
    return {"dataset": mesh.dataset, "points": mesh.n_points, "cells": mesh.n_cells}


def _blocks(tree: MultiBlock, path: tuple[str, ...] = ()) -> list[dict[str, Any]]:
    """Every block of a tree, depth first: its names from the root, and what
    it holds (None for an empty one)."""
    out: list[dict[str, Any]] = []
    for i, (name, child) in enumerate(tree.items()):
        here = (*path, name if name is not None else f"#{i}")
        if isinstance(child, MultiBlock):
            out.append({"block": list(here), "blocks": len(child)})
            out.extend(_blocks(child, here))
        else:
            out.append({"block": list(here), **({} if child is None else _leaf(child))})
    return out


def describe(path: str, threads: int | None = None) -> tuple[dict[str, Any], str] | None:
    """The facts of a collection and their text, or None for a file of one
    dataset (which `_summary` tells)."""
    r = _record(path, threads)
    return None if r is None else (r, _text(r))


def _record(path: str, threads: int | None) -> dict[str, Any] | None:
    kind = sniff(path)
    if kind == "hdf":
        times = hdf.step_times(path)
        if times is not None:
            return _steps(path, "hdf steps", read_series(path, threads=threads))
        if not hdf.is_composite(path):
            return None
        tree = read(path, threads)
        assert isinstance(tree, MultiBlock)
        found = _blocks(tree)
        count = sum("dataset" in b for b in found)
        return {"file": path, "kind": "multiblock", "leaves": count, "blocks": found}
    if kind == "Collection":
        return _steps(path, "pvd steps", read_series(path, threads=threads))
    if kind == "vtkMultiBlockDataSet":
        tree = read(path, threads)
        assert isinstance(tree, MultiBlock)
        with Source.open(path) as source:
            files = [f for _, f in leaf_files(source)]
        blocks = _blocks(tree)
        leaves = [b for b in blocks if "blocks" not in b]
        for b, f in zip(leaves, files):
            b["file"] = None if f is None else _relative(f, path)
        return {"file": path, "kind": "multiblock", "leaves": len(files), "blocks": blocks}
    if kind in PARALLEL:
        with Source.open(path) as source:
            lay = parallel_layout(source)
        pieces = []
        for file, element in lay.pieces:
            piece: dict[str, Any] = {"file": _relative(file, path)}
            if "Extent" in element.attrs:
                piece["extent"] = [int(t) for t in element.attrs["Extent"].split()]
            pieces.append(piece)
        mesh = read(path, threads)
        return {
            "file": path,
            "kind": "pieces",
            "pieces": pieces,
            "mesh": mesh_record(mesh),
            "text": mesh_summary(mesh),
        }
    return None


def _steps(path: str, kind: str, series: Any) -> dict[str, Any]:
    steps = []
    for time, step in zip(series.times.tolist(), series.steps):
        files = [_relative(f, path) for _, f in step.files]
        entry: dict[str, Any] = {"time": time}
        if step.hdf_step >= 0:
            entry["step"] = step.hdf_step
        else:
            entry["files"] = files
        steps.append(entry)
    out: dict[str, Any] = {"file": path, "kind": kind, "steps": steps}
    for _, file in series.steps[0].files if len(series) else ():
        if not os.path.isfile(file):
            raise VtkFormatError(path, None, f"step file {show(file, 200)} is missing")
    if len(series):
        first = series[0]
        if isinstance(first, MultiBlock):
            out["first"] = {"blocks": _blocks(first)}
        else:
            out["first"] = mesh_record(first)
            out["text"] = mesh_summary(first)
    return out


def _text(r: dict[str, Any]) -> str:
    """The text of a collection's record (taking out the summary of its mesh,
    which the record holds as text)."""
    out = [f"file:      {printable(r['file'])}"]
    kind = r["kind"]
    if kind == "pieces":
        out.append(f"pieces:    {len(r['pieces'])}")
        for p in r["pieces"]:
            extent = f"  extent {' '.join(map(str, p['extent']))}" if "extent" in p else ""
            out.append(f"  {show(p['file'], 200)}{extent}")
        out.append(_indented(r.pop("text")))
    elif kind == "multiblock":
        out.append(f"blocks:    {r['leaves']} datasets")
        for b in r["blocks"]:
            name = printable(" / ".join(b["block"]))
            if "blocks" in b:
                what = f"{b['blocks']} blocks"
            elif "dataset" in b:
                what = f"{b['dataset']}, {b['points']} points, {b['cells']} cells"
                what += f"  {show(b['file'], 200)}" if b.get("file") else ""
            else:
                what = "empty"
            out.append(f"  {name:<28} {what}")
    else:
        steps = r["steps"]
        out.append(f"steps:     {len(steps)}")
        for s in steps:
            if "step" in s:
                where = f"step {s['step']} of the file"
            else:
                where = ", ".join(show(f, 200) for f in s["files"])
            out.append(f"  time {s['time']:<14.9g} {where}")
        if "first" in r:
            out.append("first step:")
            first = r["first"]
            if "blocks" in first:
                out.extend(f"  {' / '.join(b['block'])}" for b in first["blocks"])
            else:
                out.append(_indented(r.pop("text")))
    return "\n".join(out)


def _indented(text: str) -> str:
    return "\n".join("  " + line for line in text.splitlines())
