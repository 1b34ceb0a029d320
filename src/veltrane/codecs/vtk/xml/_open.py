"""Where each array of a one-piece XML file lies, from its head alone, and
the decoding of a run of its rows from only the bytes that hold them.

Raw appended arrays are cut: uncompressed, at the rows' exact bytes;
compressed, at the blocks that hold the rows, which the header's sizes of
every block place. Text (ascii, and base64, whose runs need not start where
a block does) is decoded whole, in one piece.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass, replace
from typing import Any, cast

import numpy as np

from ..io import _native
from ..io._source import Source
from ..model._vocabulary import POLY_SECTIONS
from ._arrays import TYPE_CODES, ArrayReader, count_of, describe
from ._head import COMPRESSORS, Element, parse_head

HOLDERS = {"PointData": "point", "CellData": "cell", "FieldData": "field"}


@dataclass(frozen=True)
class Stored:
    """An array as the file stores it. `start` is where a raw array's
    payload begins, past its header, and `blocks` the compressed size of
    each block (empty for an uncompressed one), each `block` bytes
    uncompressed but the last, `last`. Only plain values: tasks carry it."""

    name: str
    association: str
    code: str | None  # the NumPy type code of numbers; None for String and Bit
    components: int
    tuples: int | None
    encoding: str  # 'ascii', 'base64' or 'raw'
    compressor: str | None
    nbytes: int
    line: int
    what: str  # the array as messages name it
    big_endian: bool = False
    header64: bool = False
    start: int = -1
    size: int = -1  # an uncompressed raw array's payload bytes
    block: int = 0
    last: int = 0
    blocks: tuple[int, ...] = ()

    @property
    def dtype(self) -> np.dtype:
        if self.code is None:
            return np.dtype(np.str_ if self.what.startswith("Array") else np.bool_)
        return np.dtype(self.code)

    @property
    def shape(self) -> tuple[int, ...]:
        n = -1 if self.tuples is None else self.tuples
        return (n,) if self.components == 1 else (n, self.components)

    @property
    def cuttable(self) -> bool:
        """Whether runs of rows can be read alone."""
        return (
            self.encoding == "raw"
            and self.code is not None
            and self.tuples is not None
            and self.start >= 0
        )


@dataclass
class XmlHead:
    dataset: str  # the file's type, 'UnstructuredGrid' ...
    pieces: int
    arrays: list[Stored]


def read_head(path: str) -> XmlHead:
    """The arrays of the file at `path` where it has one piece (none
    otherwise), their places found from the head and the raw arrays' headers."""
    with Source.open(path) as source:
        head = parse_head(source)
        reader = ArrayReader(source, head, 1)
        kind = head.root.attrs.get("type", "")
        element = head.root.find(kind)
        pieces = [] if element is None else element.findall("Piece")
        out = XmlHead(kind, len(pieces), [])
        if element is None or len(pieces) != 1:
            return out
        piece = pieces[0]
        n_points, n_cells = _counts(reader, kind, piece)
        holders: list[tuple[Element | None, int | None]] = [
            (element.find("FieldData"), None),
            (piece.find("PointData"), n_points),
            (piece.find("CellData"), n_cells),
        ]
        ends = _appended_ends(head.root, head.appended)
        for holder, n in holders:
            if holder is not None:
                association = HOLDERS[holder.tag]
                for array in holder.arrays():
                    out.arrays.append(_stored(reader, association, array, n, ends))
        return out


def _counts(reader: ArrayReader, kind: str, piece: Element) -> tuple[int | None, int | None]:
    if "Extent" in piece.attrs:
        e = [int(t) for t in piece.attrs["Extent"].split()]
        dims = [max(0, e[2 * k + 1] - e[2 * k] + 1) for k in range(3)]
        cells = [d - 1 if d > 1 else 1 for d in dims]
        return int(np.prod(dims)), 0 if 0 in dims else int(np.prod(cells))
    points = count_of(piece.attrs.get("NumberOfPoints"))
    if kind == "UnstructuredGrid":
        return points, count_of(piece.attrs.get("NumberOfCells"))
    return points, sum(count_of(piece.attrs.get(s.xml_count, "0")) or 0 for s in POLY_SECTIONS)


def _appended_ends(root: Element, appended: Any) -> dict[int, int]:
    """Where each appended array's bytes end: at the next offset, or the end."""
    if appended is None or appended.start is None:
        return {}
    offsets: set[int] = set()
    stack = [root]
    while stack:
        e = stack.pop()
        stack.extend(e.children)
        offset = count_of(e.attrs.get("offset")) if e.attrs.get("format") == "appended" else None
        if offset is not None:
            offsets.add(offset)
    size = appended.stop - appended.start
    ordered = sorted(o for o in offsets if o <= size) + [size]
    return {o: ordered[k + 1] - o for k, o in enumerate(ordered[:-1])}


def _stored(
    reader: ArrayReader, association: str, array: Element, n: int | None, ends: dict[int, int]
) -> Stored:
    attrs = array.attrs
    k = count_of(attrs.get("NumberOfComponents", "1")) or 1
    tuples = count_of(attrs.get("NumberOfTuples")) if n is None else n
    code = TYPE_CODES.get(attrs.get("type", ""))
    fmt = attrs.get("format")
    compressor = None if fmt == "ascii" else COMPRESSORS.get(reader.compressor_name or "")
    line = reader.source.line_of(array.pos)
    text = array.text
    base = Stored(
        name=attrs.get("Name", ""),
        association=association,
        code=code,
        components=k,
        tuples=tuples,
        encoding="ascii" if fmt == "ascii" else "base64",
        compressor=compressor,
        nbytes=0 if text is None else text[1] - text[0],
        line=line,
        what=describe(array),
        big_endian=reader.big_endian,
        header64=reader.header64,
    )
    if fmt != "appended" or reader.appended is None or reader.appended.start is None:
        return base
    offset = count_of(attrs.get("offset")) or 0
    nbytes = ends.get(offset, 0)
    if reader.appended.encoding == "base64":
        return replace(base, encoding="base64", nbytes=nbytes)
    at = reader.appended.start + offset
    header = _header(reader.data, at, reader.header64, reader.big_endian, compressor is not None)
    if header is None:
        # A header the file cannot hold: decoded whole, which says what is wrong.
        return replace(base, encoding="raw", nbytes=nbytes)
    start, size, block, last, blocks = header
    return replace(
        base,
        encoding="raw",
        nbytes=sum(blocks) if compressor else size,
        start=start,
        size=size,
        block=block,
        last=last,
        blocks=blocks,
    )


def _header(
    data: Any, at: int, header64: bool, big: bool, compressed: bool
) -> tuple[int, int, int, int, tuple[int, ...]] | None:
    """(payload start, uncompressed size, block size, last block size, each
    block's compressed size) of a raw array's header at `at`; None where the
    file ends inside it."""
    word = 8 if header64 else 4
    fmt = (">" if big else "<") + ("Q" if header64 else "I")
    if not compressed:
        if at + word > len(data):
            return None
        (size,) = struct.unpack_from(fmt, data, at)
        return at + word, size, 0, 0, ()
    if at + 3 * word > len(data):
        return None
    n, block, last = struct.unpack_from(fmt[0] + 3 * fmt[1], data, at)
    if at + (3 + n) * word > len(data):
        return None
    blocks = struct.unpack_from(fmt[0] + n * fmt[1], data, at + 3 * word)
    size = (n - 1) * block + (last or block) if n else 0
    return at + (3 + n) * word, size, block, last, tuple(blocks)


def read_rows(path: str, s: Stored, lo: int, hi: int) -> np.ndarray | str:
    """Rows `lo` to `hi` of a cuttable array, read from only their bytes:
    the values in their declared type, or the decoder's reason where the
    bytes are not what the header says."""
    item = np.dtype(s.code).itemsize * s.components
    first, stop = lo * item, hi * item
    if stop > s.size:
        return f"{s.size} bytes hold fewer than {s.tuples} tuples"
    with open(path, "rb") as f:
        if not s.blocks:
            f.seek(s.start + first)
            raw = f.read(stop - first)
            if len(raw) != stop - first:
                return "the file ends inside its data"
            skip = 0
        else:
            b0, b1 = first // s.block, -(-stop // s.block) if stop else 0
            b1 = max(b1, b0 + 1) if hi > lo else b0
            at = s.start + sum(s.blocks[:b0])
            f.seek(at)
            packed = f.read(sum(s.blocks[b0:b1]))
            lengths = list(s.blocks[b0:b1])
            last = s.last if b1 == len(s.blocks) else s.block
            word = "Q" if s.header64 else "I"
            order = ">" if s.big_endian else "<"
            header = struct.pack(
                f"{order}{3 + len(lengths)}{word}", len(lengths), s.block, last, *lengths
            )
            buffer = header + packed
            assert s.compressor is not None
            got = _native.xml.decode_binary(
                buffer,
                0,
                len(buffer),
                "B",
                -1,
                "B",
                False,
                s.header64,
                s.big_endian,
                cast(Any, s.compressor),
                1,
                None,
            )
            if got[0] is None:
                return got[2]
            raw = got[0].tobytes()
            skip = first - b0 * s.block
    dtype = np.dtype(s.code).newbyteorder(">" if s.big_endian else "<")
    values = np.frombuffer(raw, dtype, (hi - lo) * s.components, skip)
    values = values.astype(values.dtype.newbyteorder("="))
    return values.reshape(-1, s.components) if s.components > 1 else values
