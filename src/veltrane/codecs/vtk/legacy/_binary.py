"""Blocks of a BINARY file: raw big-endian values after an ASCII header line.

A block starts right after the newline that ends its header line, and its
size follows from the header: each is checked against the bytes left before
anything is made, so a count that the file cannot hold is an error naming the
header's line, never an allocation sized by it or a short read. The native
code copies each numeric block from the file's bytes into its final array in
one pass, the byte swap and any widening fused in, on several threads when
the block is large, and makes the checks the block needs in the same pass; a
block it declines is read again here the plain way, to say what is wrong.
Bits are packed most significant first; strings carry a length prefix.
"""

from __future__ import annotations

import sys

import numpy as np

from ..io import _native
from ..io._source import Source, show
from ..model._mesh import CellBlock
from ._cells import Locator, split_stream
from ._cursor import Cursor
from ._keywords import BINARY_SIZES

# The native reader's codes for the file's values and the array's, where the
# format's own codes differ: 'c' is a signed byte, 'n' (vtkIdType) a 32-bit
# integer in the file and a 64-bit one in memory.
_FILE_CODES = {"c": "b", "n": "i"}
_ARRAY_CODES = {"c": "b", "n": "q"}


class BinaryDecoder:
    """Reads the blocks of a BINARY file from a cursor over its bytes."""

    binary = True

    def __init__(self, source: Source, cursor: Cursor, threads: int = 1) -> None:
        self.source = source
        self.cursor = cursor
        self.data = source.data
        self.threads = threads
        self.paths: list[tuple[str, str, str]] = []
        self.at = 0  # where the header of the block being read stands
        # The points read so far, which bound the indices of later cells.
        self.n_points: int | None = None
        # Cell sections whose indices were all found below this many points
        # as they were read: the dataset's check has nothing left to do.
        self.in_range: dict[str, int] = {}

    def begin(self, at: int) -> None:
        """A block's header has been read: its bytes start on the next line."""
        cursor = self.cursor
        if not cursor.rest_is_blank():
            word = cursor.peek_word()
            assert word is not None
            self.source.fail(
                at, f"found {show(word.text)} after a header whose block is BINARY, on its own line"
            )
        cursor.pos = cursor.next_line_start()
        self.at = at

    def locator(self, start: int) -> Locator:
        # Binary values sit on no line of their own: errors name the header's.
        source, at = self.source, self.at
        return lambda k: source.line_of(at)

    def _take(self, nbytes: int, what: str) -> int:
        """Where the next `nbytes` bytes start, moving past them."""
        pos = self.cursor.pos
        left = len(self.data) - pos
        if nbytes > left:
            self.source.fail(
                self.at, f"{what}: the file ends inside the block: {nbytes} bytes, {left} left"
            )
        self.cursor.pos = pos + nbytes
        return pos

    def numbers(self, count: int, code: str, what: str, type_name: str | None = None) -> np.ndarray:
        if code == "?":
            pos = self._take((count + 7) // 8, what)
            packed = np.frombuffer(self.data, np.uint8, (count + 7) // 8, pos)
            return np.unpackbits(packed, count=count).astype(np.bool_)
        pos = self._take(count * BINARY_SIZES[code], what)
        return self._copy(pos, count, code, _ARRAY_CODES.get(code, code))

    def skip(self, count: int, code: str, what: str) -> np.ndarray:
        """Passes over a block of `count` values, unread: zeros of its array
        type stand in for them, no memory of their own."""
        self._take(count * BINARY_SIZES[code], what)
        return np.broadcast_to(np.zeros(1, _ARRAY_CODES.get(code, code)), (count,))

    def _copy(self, pos: int, count: int, code: str, as_code: str) -> np.ndarray:
        """`count` values of a type code at `pos`, whose bytes are there, as
        the array type `as_code`; types that hold them all cannot decline."""
        got = _native.blocks.read_binary(
            self.data, pos, count, _FILE_CODES.get(code, code), as_code, self.threads
        )
        assert got[0] is not None
        return got[0]

    def points(self, n: int, code: str) -> np.ndarray:
        """n points as float64: a float is widened exactly."""
        self.paths.append(("POINTS", "binary", ""))
        self.n_points = n
        if code == "?":
            return self.numbers(3 * n, code, "POINTS").astype(np.float64).reshape(n, 3)
        pos = self._take(3 * n * BINARY_SIZES[code], "POINTS")
        # Widening quiets a signalling NaN, which is no error here.
        return self._copy(pos, 3 * n, code, "d").reshape(n, 3)

    def colors(self, count: int, what: str) -> np.ndarray:
        """Colour components, one byte each."""
        return self.numbers(count, "B", what)

    def cells(self, kw: str, n: int, size: int, at: int) -> tuple[CellBlock, Locator]:
        """A cell section in the 4.2 layout: `size` int32 counts and indices."""
        pos = self._take(size * 4, kw)
        self.paths.append((kw, "binary", ""))
        where = self.locator(pos)
        got = _native.blocks.read_binary_cells(self.data, pos, n, size, self.n_points, self.threads)
        if got[0] is not None:
            if self.n_points is not None:
                self.in_range[kw] = self.n_points
            return CellBlock(got[1], got[0]), where
        # Split again, which says what is wrong; or the cells are whole and
        # only an index is outside the points, for the dataset's check to say.
        stream = np.frombuffer(self.data, ">i4", size, pos)
        return split_stream(stream, n, kw, where, at, self.source), where

    def offsets(self, count: int, code: str, what: str, size: int) -> tuple[np.ndarray, bool]:
        """The offsets of a 5.1 cell section, and whether they were found in
        order from 0 to `size` already: as int64 then, else as declared."""
        pos = self._take(count * BINARY_SIZES[code], what)
        if size <= sys.maxsize:  # else no file holds the connectivity
            got = _native.blocks.read_binary_offsets(
                self.data, pos, count, _FILE_CODES.get(code, code), size, self.threads
            )
            if got[0] is not None:
                return got[0], True
        return self._copy(pos, count, code, _ARRAY_CODES.get(code, code)), False

    def connectivity(self, count: int, code: str, what: str, kw: str) -> np.ndarray:
        """The connectivity of a 5.1 cell section as int64 (a uint64 beyond it
        wraps), checked against the points read so far."""
        pos = self._take(count * BINARY_SIZES[code], what)
        read = _native.blocks.read_binary_indices
        got = read(self.data, pos, count, _FILE_CODES.get(code, code), self.n_points, self.threads)
        if got[0] is not None:
            if self.n_points is not None:
                self.in_range[kw] = self.n_points
            return got[0]
        # An index outside the points, for the dataset's check to say.
        got = read(self.data, pos, count, _FILE_CODES.get(code, code), None, self.threads)
        assert got[0] is not None
        return got[0]

    def cell_types(self, n: int) -> tuple[np.ndarray, Locator]:
        """Cell types as bytes, or as the int32 of the file where one is
        outside 0 .. 255, for the section to say so."""
        where = self.locator(self.cursor.pos)
        pos = self._take(n * 4, "CELL_TYPES")
        got = _native.blocks.read_binary(self.data, pos, n, "i", "B", self.threads)
        if got[0] is not None:
            return got[0], where
        return self._copy(pos, n, "i", "i"), where

    def strings(self, count: int, what: str, at: int) -> list[str]:
        """String values, each after a big-endian length whose top two bits say
        its size: 11 one byte, 10 two, 01 four, 00 eight."""
        data = self.data
        out = []
        for _ in range(count):
            pos = self._take(1, what)
            width = (1, 2, 4, 8)[3 - (data[pos] >> 6)]
            self.cursor.pos = pos
            pos = self._take(width, what)
            mask = (1 << (8 * width - 2)) - 1
            length = int.from_bytes(data[pos : pos + width], "big") & mask
            pos = self._take(length, what)
            out.append(data[pos : pos + length].decode("utf-8", "surrogateescape"))
        return out
