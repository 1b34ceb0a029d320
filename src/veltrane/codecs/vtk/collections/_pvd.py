"""The .pvd collection: `<DataSet timestep group part file/>` entries, one file
per step and part, grouped into steps; and the file written for a series.

Entries are grouped by their time, steps in increasing time and the parts of
a step by their part number, each in file order where they tie. An entry
without a time is at 0, as the readers that take these files place it.
"""

from __future__ import annotations

import math
import os
from collections.abc import Sequence
from dataclasses import dataclass
from xml.sax.saxutils import quoteattr

import numpy as np
import numpy.typing as npt

from ..io._errors import VtkFormatError
from ..io._source import Source
from ._head import child_path, integer, number, parse


@dataclass(frozen=True)
class Part:
    """One file of a step: the name its entry gives (its ``name`` or ``group``
    attribute, else None), its path, and the line of its entry."""

    name: str | None
    path: str
    line: int = 0


def read_steps(source: Source) -> tuple[npt.NDArray[np.float64], list[list[Part]]]:
    """The times of a .pvd file's steps, in increasing order, and each step's parts.

    Raises
    ------
    VtkFormatError
        For a file that is no ``Collection``, an entry that names no file or
        has a time or part that is no number, and a collection of no entries.
    """
    root = parse(source)
    if root.tag != "VTKFile" or root.attrs.get("type") != "Collection":
        raise VtkFormatError(source.name, root.line, "not a VTKFile of type Collection")
    collection = root.find("Collection")
    if collection is None:
        raise VtkFormatError(source.name, root.line, "no <Collection> element")
    keyed: dict[float, list[tuple[int, int, Part]]] = {}
    for order, entry in enumerate(c for c in collection.children if c.tag == "DataSet"):
        time = number(source, entry, "timestep", 0.0)
        if math.isnan(time):
            raise VtkFormatError(source.name, entry.line, "<DataSet> timestep is NaN")
        part = integer(source, entry, "part") or 0
        name = entry.attrs.get("name") or entry.attrs.get("group") or None
        path = child_path(source, entry, "file")
        keyed.setdefault(time, []).append((part, order, Part(name, path, entry.line)))
    if not keyed:
        raise VtkFormatError(source.name, collection.line, "the collection names no file")
    times = sorted(keyed)
    steps = [[p for _, _, p in sorted(keyed[t], key=lambda e: e[:2])] for t in times]
    return np.array(times, dtype=np.float64), steps


def collection_text(entries: Sequence[tuple[float, int, str]]) -> str:
    """A .pvd file naming, for each (time, part, file), its file; times written
    as the shortest text that reads back to the same double."""
    lines = [
        '<?xml version="1.0"?>',
        '<VTKFile type="Collection" version="0.1" byte_order="LittleEndian">',
        "  <Collection>",
    ]
    for time, part, file in entries:
        name = quoteattr(file.replace(os.sep, "/"))
        lines.append(
            f'    <DataSet timestep="{float(time)!r}" group="" part="{part}" file={name}/>'
        )
    lines += ["  </Collection>", "</VTKFile>", ""]
    return "\n".join(lines)
