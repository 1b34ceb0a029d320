"""The bytes of each DataArray: ascii text, or the binary payload (header and
values, compressed in blocks or not) raw or in base64.

Text is made a piece of CHUNK values at a time by the native formatter, the
pieces on several threads when asked, in order. Binary payloads are made by
the native encoder, which hands its output to the file a group of blocks at
a time; raw values that need no change go to the file as they are.
"""

from __future__ import annotations

from collections.abc import Callable, Iterator
from concurrent.futures import Executor
from dataclasses import dataclass

import numpy as np

from ..io import _native
from ..io._chunks import CHUNK
from ..model._vocabulary import COMPRESSORS as _COMPRESSORS
from ..model._vocabulary import NUMBER_TYPES
from ._write_arrays import XML_TYPES, DataArray

Write = Callable[[bytes | memoryview], object]

_BY_CODE = {t.code: t.dtype for t in NUMBER_TYPES}

# The compressor attribute of each compression.
COMPRESSORS = {c.name: c.xml for c in _COMPRESSORS}


@dataclass(frozen=True)
class Encoding:
    mode: str  # 'ascii', 'binary' (inline base64) or 'appended'
    raw: bool  # appended data as raw bytes, not base64
    compression: str | None
    level: int
    header64: bool
    threads: int

    @property
    def base64(self) -> bool:
        return self.mode == "binary" or not self.raw


def payload_values(a: DataArray) -> tuple[np.ndarray, str]:
    """What the payload is made of, and its type code: numbers as they are
    held, the packed bits of a Bit array (most significant first), the bytes
    of a String array."""
    if a.xml_type == "Bit":
        return np.packbits(a.values.reshape(-1)), "B"
    if a.xml_type == "String":
        return a.values, "B"
    return a.values, XML_TYPES[a.values.dtype][1]


def payload_bytes(a: DataArray) -> int:
    """The bytes of the values in the file, which the header's type must count."""
    if a.xml_type == "Bit":
        return (a.values.size + 7) // 8
    if a.xml_type == "String":
        return a.values.size
    return a.values.size * _BY_CODE[a.code].itemsize


def binary(a: DataArray, write: Write, enc: Encoding) -> bytes | None:
    """Writes the payload of `a` through `write`; for a compressed payload,
    returns its header, whose room the payload starts with and which the
    caller puts there once the file is written. None when uncompressed."""
    values, code = payload_values(a)
    if not enc.base64 and enc.compression is None and code == a.code:
        # Raw values as they are: the file takes them straight from the array.
        n = values.size * values.dtype.itemsize
        write(np.array([n], np.uint64 if enc.header64 else np.uint32).tobytes())
        if n:
            write(memoryview(values.reshape(-1)).cast("B"))
        return None
    return _native.xml.encode_binary(
        memoryview(values.reshape(-1)).cast("B"),
        code,
        a.code,
        write,
        enc.base64,
        enc.header64,
        enc.compression,
        enc.level,
        enc.threads,
    )


def ascii_text(a: DataArray, pool: Executor | None, threads: int) -> Iterator[bytes]:
    """The values as text, a piece at a time: floats the shortest text that
    reads back to the same value of their width, bits 0 and 1, the bytes of
    strings as signed numbers, as the VTK library writes them. Pieces are
    made on the pool's threads when one is given, handed out in order."""
    values, dtype = a.values, None
    if a.xml_type not in ("String", "Bit"):
        dtype = _BY_CODE[a.code]
    if a.xml_type == "String":
        values, per_line = values.view(np.int8), 16
    elif a.components > 1:
        per_line = a.components
    else:
        per_line = 6
    rows = max(1, CHUNK // per_line) if values.ndim == 1 else max(1, CHUNK // a.components)
    step = rows * per_line if values.ndim == 1 else rows

    def text(lo: int) -> bytes:
        # In the dtype of the code, which the caller checked is exact: points
        # held as doubles and declared Int32 go out as integers, the only
        # text a reader of integers takes; float32 points declared Float64
        # as the doubles they are. Doubles under Float32 keep code 'd': the
        # shortest text of a double that is a float is what a reader of
        # doubles gives back, and a float reader the float.
        part = values[lo : lo + step]
        if dtype is not None:
            part = part.astype(dtype, copy=False)
        return _native.blocks.format_numbers(part, per_line)

    starts = range(0, len(values), step)
    if pool is None or len(starts) < 2:
        return map(text, starts)
    # A few pieces ahead of the file, never the whole text.
    return pool.map(text, starts, buffersize=2 * threads)
