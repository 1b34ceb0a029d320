"""Reading a whole XML file: head, arrays by piece, one Mesh, in that order."""

from __future__ import annotations

from collections.abc import Callable

import numpy as np

from ..io._errors import VtkFormatError
from ..io._source import Source
from ..model._mesh import Mesh
from ..model._select import Selection
from ._arrays import ArrayReader
from ._datasets import assemble
from ._head import Head, parse_head
from ._pieces import one_array, read_dataset


def _read[T](
    source: Source,
    threads: int,
    read: Callable[[ArrayReader, Head], T],
    head: Head | None = None,
    into: dict[tuple[str, str], np.ndarray] | None = None,
    select: Selection | None = None,
) -> T:
    """read() on the file's head (`head`, where the caller has parsed it),
    arrays going `into` where ArrayReader.into says. That head may have taken
    an inline array's text to end where its header says; the text is then
    proven free of tags by its decode (base64 has no '<') or by a search.
    Where the read fails, or a tag turns up, the head is found again without
    guessing and read on that: its failure tells what a damaged header hid."""
    if head is None:
        head = parse_head(source)
    reader = ArrayReader(source, head, threads, into)
    reader.select = select
    try:
        got = read(reader, head)
    except VtkFormatError:
        if not head.guessed:
            raise
    else:
        data = source.data
        if all(
            id(e) in reader.decoded or e.text is None or data.find(b"<", *e.text) < 0
            for e in head.guessed
        ):
            reader.tell()
            return got
    head = parse_head(source, guess=False)
    reader = ArrayReader(source, head, threads, into)
    reader.select = select
    got = read(reader, head)
    reader.tell()
    return got


def read_source(
    source: Source,
    threads: int,
    head: Head | None = None,
    into: dict[tuple[str, str], np.ndarray] | None = None,
    select: Selection | None = None,
) -> tuple[Mesh, list[tuple[str, str, str]]]:
    """The mesh of a VTK XML dataset file, and how each array was read:
    (array, 'xml-ascii' or 'xml-binary', encoding). `head` and `into` as
    for _read; `select` says which arrays are decoded, and whether the
    geometry is (stand-ins of its counts take its place: see `strip`)."""
    return _read(
        source,
        threads,
        lambda reader, head: (assemble(source, read_dataset(reader, head)), reader.paths),
        head,
        into,
        select,
    )


def read_array(source: Source, name: str, group: str, threads: int) -> np.ndarray | None:
    """One point or cell array of the file, decoded alone, as reading the
    whole file gives it; None where the file is not one piece of an
    unstructured grid or polydata (see one_array)."""
    return _read(source, threads, lambda reader, head: one_array(reader, head, name, group))
