"""Cell blocks from either layout, whatever the encoding: the 4.2 stream of
counts and indices cut into cells, and the 5.1 offsets checked."""

from __future__ import annotations

from collections.abc import Callable

import numpy as np

from ..io import _native
from ..io._source import Source
from ..model._mesh import CellBlock

Locator = Callable[[int], int]  # value k of a block -> its line


def split_stream(
    stream: np.ndarray, n: int, kw: str, where: Locator, header_pos: int, source: Source
) -> CellBlock:
    """Cuts the 4.2 stream 'count i0 i1 ... count ...' into n cells; `where` gives
    the line of a value, `header_pos` where the section's header stands."""
    size = len(stream)
    got = _native.blocks.split_cells(stream, n)
    if got[0] is not None:
        offsets, conn = got
        return CellBlock(conn, offsets)
    j, p = got[1], got[2]
    if j == n:
        source.fail(
            header_pos, f"{kw}: the size field says {size} numbers, but the {n} cells hold {p}"
        )
    if p >= size:
        source.fail(header_pos, f"{kw}: the size field {size} leaves no room for cell {j} of {n}")
    if stream[p] < 0:
        source.fail_line(
            where(p), f"{kw}: cell {j} declares a negative number of points ({stream[p]})"
        )
    source.fail_line(where(p), f"{kw}: cell {j} runs past the size field {size}")


def check_offsets(
    offsets: np.ndarray, size: int, kw: str, where: Locator, header_pos: int, source: Source
) -> np.ndarray:
    """The offsets of a 5.1 cell section, checked against the connectivity's size."""
    if len(offsets) == 0:
        if size:
            source.fail(header_pos, f"{kw}: {size} connectivity entries but no offsets")
        return np.zeros(1, np.int64)
    if offsets[0] != 0:
        source.fail_line(where(0), f"{kw}: the first offset is {offsets[0]}, not 0")
    # Compared, not subtracted: a difference of unsigned or extreme offsets
    # wraps round.
    down = offsets[1:] < offsets[:-1]
    if down.any():
        k = int(np.flatnonzero(down)[0]) + 1
        source.fail_line(where(k), f"{kw}: offset {offsets[k]} is smaller than the one before it")
    if offsets[-1] != size:
        source.fail_line(
            where(len(offsets) - 1),
            f"{kw}: the last offset is {offsets[-1]}, but the header "
            f"declares {size} connectivity entries",
        )
    return offsets.astype(np.int64, copy=False)
