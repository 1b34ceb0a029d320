"""Base64 text written as several runs, each padded at its end: a header
encoded apart from its data, and compressed blocks encoded one by one.

The native decoder takes one run for the header and one for the data; this
takes the rest of the text as the VTK library's readers take it, one read
after another (the first three header numbers, the block sizes, then each
block), where a run's padding may end a read but never fall inside one. The
runs are decoded here into the raw payload, which the native decoder then
reads as if it had been stored raw.
"""

from __future__ import annotations

import base64
import binascii
import re
import struct

import numpy as np

_BLANKS = b" \t\n\v\f\r"
_ALPHABET = re.compile(rb"[A-Za-z0-9+/]*")


class RunError(Exception):
    """Text that is not such runs: where (a byte of the file) and why."""

    def __init__(self, where: int, reason: str) -> None:
        super().__init__(reason)
        self.where = where
        self.reason = reason


class _Runs:
    """Reads bytes off base64 text that may hold several padded runs."""

    def __init__(self, data: bytes, start: int) -> None:
        self.text = data.translate(None, _BLANKS)
        self.data = data
        self.start = start
        self.at = 0  # in self.text
        self.left = b""  # decoded, not yet read

    def where(self, at: int) -> int:
        """The file's byte of character `at` of the text without its blanks."""
        solid = np.flatnonzero(np.frombuffer(self.data, np.uint8) > 32)
        return self.start + int(solid[min(at, len(solid) - 1)]) if solid.size else self.start

    def read(self, n: int, what: str) -> bytes:
        got = bytearray(self.left)
        while len(got) < n:
            quanta = -(-(n - len(got)) // 3)
            chunk = self.text[self.at : self.at + 4 * quanta]
            if len(chunk) < 4 * quanta:
                raise RunError(self.where(self.at), f"the base64 text ends inside {what}")
            pad = chunk.find(b"=")
            if pad >= 0:
                chunk = chunk[: pad - pad % 4 + 4]
            try:
                got += base64.b64decode(chunk, validate=True)
            except binascii.Error:
                bad = _ALPHABET.match(chunk).end()  # type: ignore[union-attr]
                if bad >= pad >= 0:
                    bad = pad  # padding with letters after it in its quantum
                where = self.where(self.at + bad)
                raise RunError(where, f"broken base64 at byte {where}") from None
            if pad >= 0 and len(got) < n:
                raise RunError(
                    self.where(self.at + pad),
                    f"base64 padding ends a run inside {what}, where no read of the data "
                    "ends (the VTK library reads such text wrong)",
                )
            self.at += len(chunk)
        self.left = bytes(got[n:])
        return bytes(got[:n])

    def rest_is_blank(self) -> bool:
        return self.at >= len(self.text)


def joined_runs(
    data: bytes, start: int, header64: bool, big_endian: bool, compressed: bool
) -> tuple[bytes, bool]:
    """The raw payload (header and data) of the base64 runs in `data` (the
    text from file byte `start` on), and whether they use all of it."""
    runs = _Runs(data, start)
    width = 8 if header64 else 4
    fmt = ("!" if big_endian else "<") + ("Q" if header64 else "I")
    if not compressed:
        head = runs.read(width, "the header")
        (size,) = struct.unpack(fmt, head)
        return head + runs.read(size, "the data"), runs.rest_is_blank()
    head = runs.read(3 * width, "the header")
    blocks = struct.unpack(fmt, head[:width])[0]
    if blocks > len(runs.text):  # each block takes text
        raise RunError(start, f"the header lists {blocks} blocks, more than the text holds")
    sizes = runs.read(blocks * width, "the header's block sizes")
    parts = [head, sizes]
    for k in range(blocks):
        (size,) = struct.unpack_from(fmt, sizes, k * width)
        parts.append(runs.read(size, f"block {k}"))
    return b"".join(parts), runs.rest_is_blank()
