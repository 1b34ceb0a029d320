"""decode_binary of _vtk_xml: binary DataArrays into arrays.

Differential against the VTK library's own reading of the files its writers
made (tests/data/fixtures/xml), and against payloads laid out here
with Python's zlib, lzma and base64 and an LZ4 block writer of this file's
own; values compared as bytes. Damaged payloads (cut anywhere, bytes
changed, headers that lie) are declined, where and why, and never allocate
what a header asks for before it is checked. One thread and many give the
same answer, values and declines alike.
"""

import base64
import ctypes
import ctypes.util
import lzma
import mmap
import re
import struct
import tracemalloc
import zlib
from contextlib import contextmanager
from pathlib import Path

import numpy as np
import pytest

from veltrane.codecs import _vtk_xml as xml

FIXTURES = Path(__file__).parents[1] / "data" / "fixtures" / "xml"
CODES = "bBhHiIqQfd"
# Each type with the types that hold its every value.
WIDENINGS = {
    "b": "bqd",
    "B": "Bqd",
    "h": "hqd",
    "H": "Hqd",
    "i": "iqd",
    "I": "Iqd",
    "q": "q",
    "Q": "Q",
    "f": "fd",
    "d": "d",
}
COMPRESSORS = [None, "zlib", "lz4", "lzma"]


@contextmanager
def lowered(task_bytes=64):
    """The module's sizes lowered, so that small arrays are decoded without
    the GIL, on threads, a few values a task."""
    old = xml._tune(0, 0, task_bytes)
    try:
        yield
    finally:
        xml._tune(*old)


# -- a writer of payloads -------------------------------------------------------


def lz4_block(data):
    """A raw LZ4 block of `data`: greedy matches of 4 bytes or more at the
    last place each 4-byte string was seen, within the block format's rules
    (no match starts in the last 12 bytes, the last 5 are literals)."""

    def length(out, v):
        while v >= 255:
            out.append(255)
            v -= 255
        out.append(v)

    def sequence(out, literals, offset=0, match=0):
        lit, extra = len(literals), max(match - 4, 0)
        out.append(min(lit, 15) << 4 | min(extra, 15))
        if lit >= 15:
            length(out, lit - 15)
        out += literals
        if match:
            out += offset.to_bytes(2, "little")
            if extra >= 15:
                length(out, extra - 15)

    out, seen, n = bytearray(), {}, len(data)
    anchor = i = 0
    while i + 12 <= n:
        key = data[i : i + 4]
        j, seen[key] = seen.get(key), i
        if j is None or i - j > 65535:
            i += 1
            continue
        m = 4
        while i + m < n - 5 and data[j + m] == data[i + m]:
            m += 1
        sequence(out, data[anchor:i], i - j, m)
        i = anchor = i + m
    sequence(out, data[anchor:])
    return bytes(out)


def liblz4():
    """liblz4's own block compressors, fast and HC, where the library is."""
    name = ctypes.util.find_library("lz4")
    if name is None:
        return None
    lib = ctypes.CDLL(name)
    lib.LZ4_compressBound.argtypes = [ctypes.c_int]
    for f in (lib.LZ4_compress_fast, lib.LZ4_compress_HC):
        f.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int]

    def compressor(f, level):
        def compress(block):
            room = lib.LZ4_compressBound(len(block))
            out = ctypes.create_string_buffer(room)
            n = f(block, out, len(block), room, level)
            return out.raw[:n]

        return compress

    return {"fast": compressor(lib.LZ4_compress_fast, 1), "hc": compressor(lib.LZ4_compress_HC, 12)}


PACK = {
    "zlib": zlib.compress,
    "lz4": lz4_block,
    "lzma": lambda b: lzma.compress(b, format=lzma.FORMAT_XZ),
}


def encode(
    values, *, compressor=None, b64=False, header64=False, big=False, block=32768, apart=False
):
    """The payload of `values` as writers lay it out: [N][data], or
    [blocks][block size][last block's size, 0 when full][sizes][blocks]; in
    base64 the compressed header is a stream of its own, the uncompressed one
    is one stream with the data or (`apart`) two."""
    order = ">" if big else "<"
    data = values.astype(values.dtype.newbyteorder(order)).tobytes()
    word = "Q" if header64 else "I"
    if compressor is None:
        head = struct.pack(order + word, len(data))
        if not b64:
            return head + data
        if apart:
            return base64.b64encode(head) + base64.b64encode(data)
        return base64.b64encode(head + data)
    pieces = [data[i : i + block] for i in range(0, len(data), block)]
    packed = [PACK[compressor](p) for p in pieces]
    last = len(pieces[-1]) % block if pieces else 0
    head = struct.pack(
        f"{order}{3 + len(packed)}{word}", len(packed), block, last, *map(len, packed)
    )
    body = b"".join(packed)
    if not b64:
        return head + body
    return base64.b64encode(head) + base64.b64encode(body)


def decode(
    payload,
    type,
    count=-1,
    out_type=None,
    *,
    compressor=None,
    b64=False,
    header64=False,
    big=False,
    threads=1,
    pos=0,
    stop=None,
):
    stop = len(payload) if stop is None else stop
    return xml.decode_binary(
        payload, pos, stop, type, count, out_type or type, b64, header64, big, compressor, threads
    )


def sample(code, n, seed=0):
    """n values of a type: random bits for floats (NaN payloads, -0.0,
    subnormals, infinities), the extremes first for integers."""
    rng = np.random.default_rng(seed)
    dt = np.dtype(code)
    if dt.kind == "f":
        bits = rng.integers(0, 2 ** (8 * dt.itemsize), n, dtype=f"u{dt.itemsize}", endpoint=False)
        return bits.view(dt)
    info = np.iinfo(dt)
    values = rng.integers(info.min, info.max, n, dtype=dt, endpoint=True)
    values[:2] = [info.min, info.max][: min(n, 2)]
    return values


def repetitive(code, n):
    """Values with runs and repeats, for the codecs' matches."""
    return (np.arange(n) // 7 % 5).astype(code)


def widened(values, out):
    """NumPy's own widening, the oracle; signalling NaNs come out quiet, as
    from any cast."""
    with np.errstate(invalid="ignore"):
        return values.astype(out)


def same(got, want):
    assert isinstance(got, np.ndarray), got
    assert got.dtype == want.dtype and got.shape == want.shape
    assert got.tobytes() == want.tobytes()


# -- the VTK library's files ----------------------------------------------------

TYPE_CODES = {
    "Int8": "b",
    "UInt8": "B",
    "Int16": "h",
    "UInt16": "H",
    "Int32": "i",
    "UInt32": "I",
    "Int64": "q",
    "UInt64": "Q",
    "Float32": "f",
    "Float64": "d",
    "String": "B",
    "Bit": "B",
}
FILE_COMPRESSORS = {
    "vtkZLibDataCompressor": "zlib",
    "vtkLZ4DataCompressor": "lz4",
    "vtkLZMADataCompressor": "lzma",
}
SECTIONS = {"PointData": "point_data", "CellData": "cell_data", "FieldData": "field_data"}


def attributes(text):
    return {k.decode(): v.decode() for k, v in re.findall(rb'(\w+)\s*=\s*"([^"]*)"', text)}


def binary_arrays(raw):
    """(enclosing element, attributes, pos, stop, base64) of each binary or
    appended DataArray of a file, by byte offset, as a reader finds them."""
    cut = raw.find(b"<AppendedData")
    head = raw if cut < 0 else raw[:cut]
    if cut >= 0:
        m = re.compile(rb"<AppendedData\b([^>]*)>").match(raw, cut)
        encoding = attributes(m.group(1))["encoding"]
        start = raw.index(b"_", m.end()) + 1
        end = len(raw) if encoding == "raw" else raw.index(b"</AppendedData>", start)
    stack = []
    for m in re.finditer(rb"<(/?)([A-Za-z]\w*)([^>]*?)(/?)>", head):
        closing, tag, rest, empty = m.groups()
        if closing:
            stack.pop()
            continue
        if tag in (b"DataArray", b"Array"):
            a = attributes(rest)
            if a.get("format") == "binary":
                pos = m.end() + len(head[m.end() :]) - len(head[m.end() :].lstrip())
                yield stack[-1], a, pos, head.index(b"<", m.end()), True
            elif a.get("format") == "appended":
                yield stack[-1], a, start + int(a["offset"].strip()), end, encoding == "base64"
        if not empty:
            stack.append(tag.decode())


def fixture_names():
    return sorted(
        p.stem
        for p in FIXTURES.glob("*.vt?")
        if "pieces" not in p.stem and re.search(rb'format="(binary|appended)"', p.read_bytes())
    )


class TestFixtures:
    """Every binary array of the VTK library's single-piece files against its
    own reading (the fixture's NAME.npz): points widened to float64, every
    type of point, cell and field data, strings and bits as bytes, in every
    encoding, compressor, header size and byte order its writers make; on
    one thread and on several."""

    @pytest.mark.parametrize("name", fixture_names())
    def test_arrays_as_the_library_reads_them(self, name):
        path = next(FIXTURES.glob(name + ".vt?"))
        raw = path.read_bytes()
        truth = np.load(FIXTURES / (name + ".npz"))
        top = attributes(re.search(rb"<VTKFile\b([^>]*)>", raw).group(1))
        flags = dict(
            header64=top.get("header_type") == "UInt64",
            big=top.get("byte_order") == "BigEndian",
            compressor=FILE_COMPRESSORS.get(top.get("compressor")),
        )
        ends = []
        checked = 0
        for section, a, pos, stop, b64 in binary_arrays(raw):
            code = TYPE_CODES[a["type"]]
            key = "points" if section == "Points" else f"{SECTIONS.get(section)}/{a.get('Name')}"
            out_type = "d" if section == "Points" else code
            got = decode(raw, code, -1, out_type, b64=b64, pos=pos, stop=stop, **flags)
            assert got[0] is not None, (a, got)
            with lowered():
                again = decode(
                    raw, code, -1, out_type, b64=b64, pos=pos, stop=stop, threads=4, **flags
                )
            same(again[0], got[0])
            assert again[1] == got[1]
            values, end = got
            ends.append((pos, end, stop, a.get("format")))
            if key not in truth:
                continue
            want = truth[key]
            if a["type"] == "String":
                strings = [s.decode() for s in values.tobytes().split(b"\0")[:-1]]
                assert strings == list(want)
            elif a["type"] == "Bit":
                bits = np.unpackbits(values)[: want.size].astype(bool)
                assert bits.tobytes() == want.reshape(-1).tobytes()
            else:
                same(values.reshape(want.shape), want)
            checked += 1
        assert checked
        # Appended arrays lie back to back: each ends where the next begins.
        appended = sorted(e for e in ends if e[3] == "appended")
        for (_, end, _, _), (pos, _, _, _) in zip(appended, appended[1:]):
            assert end == pos
        for _, end, stop, _ in appended[-1:] + [e for e in ends if e[3] == "binary"]:
            assert raw[end:stop].strip() in (b"", b"</AppendedData>\n</VTKFile>")


# -- round trips ----------------------------------------------------------------


class TestRoundTrip:
    """Payloads laid out here, every type into the types that hold it."""

    @pytest.mark.parametrize("compressor", COMPRESSORS)
    @pytest.mark.parametrize("b64", [False, True], ids=["raw", "base64"])
    @pytest.mark.parametrize("header64", [False, True], ids=["u32", "u64"])
    @pytest.mark.parametrize("big", [False, True], ids=["le", "be"])
    def test_every_layout(self, compressor, b64, header64, big):
        for k, code in enumerate(CODES):
            values = sample(code, 300, k) if k % 2 else repetitive(code, 300)
            payload = encode(
                values, compressor=compressor, b64=b64, header64=header64, big=big, block=256
            )
            # The header alone tells the count (LZMA's only by reading every
            # block); a cut header tells nothing.
            layout = (b64, header64, big, compressor)
            counted = xml.payload_values(payload, 0, len(payload), code, *layout)
            assert counted == (None if compressor == "lzma" else 300)
            assert xml.payload_values(payload, 0, 3, code, *layout) is None
            into = np.empty(300, WIDENINGS[code][-1])
            got = xml.decode_binary(
                payload, 0, len(payload), code, -1, WIDENINGS[code][-1], *layout, 1, into
            )
            assert got[0] is into
            same(into, widened(values, WIDENINGS[code][-1]))
            for out in WIDENINGS[code]:
                for count in (-1, 300):
                    got = decode(
                        payload,
                        code,
                        count,
                        out,
                        compressor=compressor,
                        b64=b64,
                        header64=header64,
                        big=big,
                    )
                    same(got[0], widened(values, out))
                    assert got[1] == len(payload)

    @pytest.mark.parametrize("compressor", COMPRESSORS[1:])
    @pytest.mark.parametrize("block", [7, 13, 256, 1200, 2400, 10**6])
    def test_block_sizes(self, compressor, block):
        # Blocks that split values (7, 13) are unpacked whole and converted
        # after; a last block that is full is written with size 0.
        values = sample("f", 600, 1)
        for big in (False, True):
            payload = encode(values, compressor=compressor, big=big, block=block)
            for out in "fd":
                same(
                    decode(payload, "f", 600, out, compressor=compressor, big=big)[0],
                    widened(values, out),
                )

    @pytest.mark.parametrize("kind", ["fast", "hc"])
    def test_liblz4_blocks(self, kind, monkeypatch):
        # The library's own compressor, long matches and all, on arrays of
        # many blocks.
        lib = liblz4()
        if lib is None:
            pytest.skip("no liblz4 to compress with")
        monkeypatch.setitem(PACK, "lz4", lib[kind])
        for values in (repetitive("i", 100_000), sample("d", 20_000, 4), np.zeros(50_000, "h")):
            code = values.dtype.char
            for b64 in (False, True):
                payload = encode(values, compressor="lz4", b64=b64, block=32768)
                with lowered(task_bytes=4096):
                    for threads in (1, 3):
                        got = decode(
                            payload, code, values.size, compressor="lz4", b64=b64, threads=threads
                        )
                        same(got[0], values)
                        assert got[1] == len(payload)

    def test_xz_streams_one_after_another(self):
        # A block may hold several .xz streams, stream padding between and
        # after them: the indexes' sizes add up.
        values = sample("I", 400, 2)
        data = values.tobytes()
        xz = lambda b: lzma.compress(b, format=lzma.FORMAT_XZ)
        block = xz(data[:600]) + bytes(4) + xz(b"") + xz(data[600:]) + bytes(8)
        payload = head32(1, len(data), 0, len(block)) + block
        for b64 in (False, True):
            text = base64.b64encode(payload[:16]) + base64.b64encode(payload[16:])
            got = decode(text if b64 else payload, "I", 400, compressor="lzma", b64=b64)
            same(got[0], values)

    @pytest.mark.parametrize("compressor", COMPRESSORS)
    @pytest.mark.parametrize("b64", [False, True], ids=["raw", "base64"])
    def test_empty(self, compressor, b64):
        payload = encode(np.zeros(0, "f"), compressor=compressor, b64=b64)
        assert payload and decode(payload, "f", 0, "d", compressor=compressor, b64=b64)[1] == (
            len(payload)
        )
        same(decode(payload, "f", -1, compressor=compressor, b64=b64)[0], np.zeros(0, "f"))

    @pytest.mark.parametrize("compressor", COMPRESSORS)
    def test_base64_with_blanks(self, compressor):
        values = sample("d", 500, 3)
        payload = encode(values, compressor=compressor, b64=True, block=512)
        blocks = -(-values.nbytes // 512)
        split = 4 * -(-4 * (3 + blocks) // 3) if compressor else 8
        forms = [
            payload[:split] + b"\n    " + payload[split:],  # header and data apart
            b"\n".join(payload[i : i + 76] for i in range(0, len(payload), 76)),
            b"\r\n  ".join(payload[i : i + 7] for i in range(0, len(payload), 7)),
            b"\t" + b" ".join(payload[i : i + 1] for i in range(len(payload))),
            payload[:-1] + b" " + payload[-1:],  # inside the last quantum
            payload[:-2] + b"\n" + payload[-2:],
        ]
        for text in forms:
            for threads in (1, 3):
                with lowered():
                    got = decode(
                        text + b" \n</DataArray>",
                        "d",
                        500,
                        compressor=compressor,
                        b64=True,
                        threads=threads,
                    )
                same(got[0], values)
                assert got[1] == len(text)

    def test_blank_in_the_padded_last_quantum(self):
        for n in range(1, 12):
            values = np.arange(n, dtype="B")
            for compressor in (None, "zlib"):
                text = encode(values, compressor=compressor, b64=True)
                for cut in (1, 2, 3):
                    blank = text[:-cut] + b" " + text[-cut:]
                    got = decode(blank + b"<", "B", n, compressor=compressor, b64=True)
                    same(got[0], values)
                    assert got[1] == len(blank)

    @pytest.mark.parametrize("header64", [False, True], ids=["u32", "u64"])
    def test_uncompressed_header_apart_or_joined(self, header64):
        for n in range(7):
            values = np.arange(n, dtype="B")
            for apart in (False, True):
                payload = encode(values, b64=True, header64=header64, apart=apart)
                got = decode(payload + b"AAAA", "B", n, b64=True, header64=header64)
                same(got[0], values)
                assert got[1] == len(payload)

    def test_compressed_header_joined_with_its_data(self):
        # Writers pad the compressed header's stream; one stream for header
        # and blocks is taken too.
        values = sample("i", 100)
        raw = encode(values, compressor="zlib")
        same(decode(base64.b64encode(raw), "i", 100, compressor="zlib", b64=True)[0], values)

    def test_offsets_inside_a_larger_buffer(self):
        values = sample("h", 50)
        for b64 in (False, True):
            payload = encode(values, compressor="lz4", b64=b64)
            data = b"_" * 13 + payload + encode(values[:3], b64=b64)
            got = decode(data, "h", 50, compressor="lz4", b64=b64, pos=13)
            same(got[0], values)
            assert got[1] == 13 + len(payload)

    def test_buffers(self, tmp_path):
        # Writable buffers are decoded with the GIL held; a read-only map, as
        # the reader makes of a file, without it.
        values = sample("q", 4000)
        payload = encode(values, compressor="zlib", block=1024)
        path = tmp_path / "payload"
        path.write_bytes(payload)
        with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            for data in (
                bytearray(payload),
                memoryview(payload),
                np.frombuffer(payload, "u1"),
                mapped,
            ):
                with lowered():
                    got = xml.decode_binary(
                        data, 0, len(payload), "q", 4000, "q", False, False, False, "zlib", 3
                    )
                same(got[0], values)


# -- damage ---------------------------------------------------------------------


def head32(*words, big=False):
    return struct.pack(f"{'>' if big else '<'}{len(words)}I", *words)


ZBLOCK = zlib.compress(bytes(1000))
XBLOCK = lzma.compress(bytes(1000), format=lzma.FORMAT_XZ)

MESSAGES = [
    # (id, payload, type, count, compressor, base64, where, reason[, header64])
    ("header-cut", b"\x01\x02", "B", -1, None, False, 0, "the data ends inside the header"),
    ("header-cut-b64", b"AAAA", "B", -1, None, True, 0, "the data ends inside the header"),
    (
        "values",
        head32(40) + bytes(40),
        "i",
        5,
        None,
        False,
        0,
        "the header declares 10 values where 5 belong",
    ),
    (
        "whole",
        head32(10) + bytes(10),
        "f",
        -1,
        None,
        False,
        0,
        "the header declares 10 bytes, not a whole number of 4-byte values",
    ),
    (
        "short",
        head32(400) + bytes(40),
        "f",
        -1,
        None,
        False,
        0,
        "the header declares 400 bytes, 40 are left",
    ),
    (
        "short-b64",
        base64.b64encode(head32(400) + bytes(40)),
        "f",
        -1,
        None,
        True,
        0,
        "the header declares 400 bytes, the base64 text left holds at most 41",
    ),
    (
        "terabytes",
        head32(1, 2**31, 0, 1000) + bytes(1000),
        "B",
        -1,
        "zlib",
        False,
        0,
        "the header asks for 2147483648 bytes, more than 1000 bytes of zlib data can hold",
    ),
    (
        "terabytes-64",
        struct.pack("<4Q", 1, 2**41, 0, 1000) + bytes(1000),
        "B",
        -1,
        "lz4",
        False,
        0,
        "the header asks for 2199023255552 bytes, more than 1000 bytes of LZ4 data can hold",
        True,
    ),
    (
        "sizes",
        head32(2, 1000, 0, 3000, 2000) + bytes(4000),
        "B",
        -1,
        "zlib",
        False,
        0,
        "block sizes add up to 5000 bytes, 4000 are left",
    ),
    (
        "block-count",
        head32(2**32 - 1, 1000, 0) + bytes(100),
        "B",
        -1,
        "zlib",
        False,
        0,
        "the header lists 4294967295 blocks, more than the bytes left can hold",
    ),
    (
        "zero-blocks",
        head32(1, 0, 0, 10) + bytes(10),
        "B",
        -1,
        "zlib",
        False,
        0,
        "the header declares blocks of 0 bytes",
    ),
    (
        "last",
        head32(1, 100, 200, 10) + bytes(10),
        "B",
        -1,
        "zlib",
        False,
        0,
        "the header's last block holds 200 bytes, more than its block size 100",
    ),
    (
        "block-values",
        head32(1, 1000, 0, len(ZBLOCK)) + ZBLOCK,
        "i",
        100,
        "zlib",
        False,
        0,
        "the header declares 250 values where 100 belong",
    ),
    (
        "inflates-short",
        head32(1, 2000, 0, len(ZBLOCK)) + ZBLOCK,
        "B",
        -1,
        "zlib",
        False,
        16,
        "block 0 inflates to 1000 bytes, not 2000",
    ),
    (
        "inflates-long",
        head32(2, 999, 1, len(ZBLOCK), len(ZBLOCK)) + ZBLOCK * 2,
        "B",
        -1,
        "zlib",
        False,
        20,
        "block 0 inflates to more than 999 bytes",
    ),
    (
        "not-zlib",
        head32(1, 10, 0, 10) + bytes(range(10)),
        "B",
        -1,
        "zlib",
        False,
        16,
        "block 0 is not a zlib stream, or is damaged",
    ),
    (
        "lz4-short",
        head32(1, 1000, 0, 11) + bytes([0xA0]) + bytes(10),
        "B",
        -1,
        "lz4",
        False,
        16,
        "block 0 unpacks to 10 bytes, not 1000",
    ),
    (
        "lz4-damaged",
        head32(1, 1000, 0, 10) + bytes([0x1F]) + bytes(9),
        "B",
        -1,
        "lz4",
        False,
        16,
        "block 0 is damaged LZ4 data, or unpacks to more than 1000 bytes",
    ),
    (
        "xz-index",
        head32(1, 2000, 0, len(XBLOCK)) + XBLOCK,
        "B",
        -1,
        "lzma",
        False,
        16,
        "block 0's .xz index gives 1000 bytes, not 2000",
    ),
    (
        "not-xz",
        head32(1, 1000, 0, len(ZBLOCK)) + ZBLOCK,
        "B",
        -1,
        "lzma",
        False,
        16,
        "block 0 is not .xz data with an index",
    ),
    (
        "xz-damaged",
        head32(1, 1000, 0, len(XBLOCK)) + XBLOCK[:30] + b"\xff" + XBLOCK[31:],
        "B",
        -1,
        "lzma",
        False,
        16,
        "block 0 is damaged .xz data",
    ),
    ("base64-header", b"AA!AAAAA", "B", -1, None, True, 2, "broken base64 at byte 2"),
    (
        "base64-data",
        base64.b64encode(head32(9)) + b"AAAA?AAAAAAA",
        "B",
        -1,
        None,
        True,
        12,
        "broken base64 at byte 12",
    ),
    (
        "base64-padding",
        base64.b64encode(head32(6)) + b"AA==AAAA",
        "B",
        -1,
        None,
        True,
        10,
        "broken base64 at byte 10",
    ),
    ("base64-header-padding", b"AA==AAAA", "B", -1, None, True, 2, "broken base64 at byte 2"),
    (
        "base64-blanks-end",
        base64.b64encode(head32(6)) + b"AA AA A  ",
        "B",
        -1,
        None,
        True,
        8,
        "the base64 text ends before the 6 bytes it should hold",
    ),
]


class TestDamaged:
    @pytest.mark.parametrize("case", MESSAGES, ids=[c[0] for c in MESSAGES])
    def test_messages(self, case):
        _, payload, code, count, compressor, b64, where, reason, *wide = case
        for threads in (1, 4):
            with lowered():
                got = decode(
                    payload,
                    code,
                    count,
                    compressor=compressor,
                    b64=b64,
                    header64=bool(wide),
                    threads=threads,
                )
            assert got == (None, where, reason)

    @pytest.mark.parametrize("compressor", COMPRESSORS)
    @pytest.mark.parametrize("b64", [False, True], ids=["raw", "base64"])
    def test_cut_anywhere(self, compressor, b64):
        values = repetitive("f", 60)
        payload = encode(values, compressor=compressor, b64=b64, block=64)
        for cut in range(len(payload)):
            for count in (-1, 60):
                got = decode(payload[:cut], "f", count, compressor=compressor, b64=b64)
                assert got[0] is None and 0 <= got[1] <= cut, (cut, got)
                # The same bytes with more after `stop` give the same answer.
                assert decode(payload, "f", count, compressor=compressor, b64=b64, stop=cut) == got

    @pytest.mark.parametrize("compressor", COMPRESSORS)
    @pytest.mark.parametrize("b64", [False, True], ids=["raw", "base64"])
    def test_bytes_changed_anywhere(self, compressor, b64):
        # LZ4 has no checksum: a change may give other values, never more
        # or fewer of them.
        values = repetitive("h", 40)
        payload = bytearray(encode(values, compressor=compressor, b64=b64, block=32))
        for i in range(len(payload)):
            for byte in (0, 0x41, 0xFF):
                changed = bytes(payload[:i]) + bytes([byte]) + bytes(payload[i + 1 :])
                got = decode(changed, "h", -1, "q", compressor=compressor, b64=b64)
                if got[0] is None:
                    assert 0 <= got[1] <= len(changed) and isinstance(got[2], str)
                else:
                    assert got[0].dtype == np.int64 and got[1] <= len(changed)

    @pytest.mark.parametrize("compressor", COMPRESSORS)
    def test_no_allocation_by_a_header(self, compressor):
        # 2 GiB declared over a few hundred bytes: declined before the
        # array is made.
        if compressor is None:
            payload = head32(2**31) + bytes(300)
        else:
            payload = head32(1, 2**31, 0, 300) + bytes(300)
        tracemalloc.start()
        try:
            for b64 in (False, True):
                data = base64.b64encode(payload) if b64 else payload
                assert decode(data, "B", -1, compressor=compressor, b64=b64)[0] is None
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert peak < 1 << 20

    def test_first_failure_in_file_order(self):
        values = repetitive("i", 4000)
        for compressor in COMPRESSORS[1:]:
            payload = bytearray(encode(values, compressor=compressor, block=512))
            n = len(payload)
            sizes = struct.unpack("<32I", payload[12 : 12 + 4 * 32])
            starts = np.cumsum((12 + 4 * 32, *sizes))
            for k in (29, 5, 17):  # later blocks broken too: block 5 is reported
                payload[starts[k] : starts[k + 1]] = b"\xff" * sizes[k]
            answers = set()
            for threads in (1, 2, 8):
                with lowered():
                    got = decode(bytes(payload), "i", 4000, compressor=compressor, threads=threads)
                answers.add(got)
            assert len(answers) == 1 and got[0] is None and got[1] == starts[5], answers
            assert got[2].startswith("block 5 "), got
            assert n == len(payload)


# -- threads --------------------------------------------------------------------


class TestThreads:
    @pytest.mark.parametrize("compressor", COMPRESSORS)
    @pytest.mark.parametrize("b64", [False, True], ids=["raw", "base64"])
    def test_one_thread_and_many(self, compressor, b64):
        with lowered(task_bytes=100):
            for code, out, block, big in [
                ("f", "d", 400, False),
                ("i", "i", 1000, True),
                ("H", "q", 7, True),
                ("d", "d", 4096, False),
            ]:
                values = sample(code, 3000, 7)
                payload = encode(values, compressor=compressor, b64=b64, big=big, block=block)
                want = widened(values, out)
                for threads in (1, 2, 5, 200):
                    got = decode(
                        payload,
                        code,
                        3000,
                        out,
                        compressor=compressor,
                        b64=b64,
                        big=big,
                        threads=threads,
                    )
                    same(got[0], want)
                    assert got[1] == len(payload)

    def test_base64_damage_after_blanks(self):
        # A text with blanks is first taken for one without; the answer is
        # the one its quanta give, on any number of threads.
        values = repetitive("d", 2000)
        text = encode(values, compressor="zlib", b64=True, block=1024)
        text = b"\n".join(text[i : i + 60] for i in range(0, len(text), 60))
        bad = text[:900] + b"*" + text[901:]
        with lowered():
            answers = {
                decode(bad, "d", 2000, compressor="zlib", b64=True, threads=t) for t in (1, 3)
            }
        assert answers == {(None, 900, "broken base64 at byte 900")}


# -- arguments ------------------------------------------------------------------


class TestArguments:
    @pytest.mark.parametrize(
        "args,exc,message",
        [
            (
                (b"", 0, 0, "B", -1, "B", False, False, False),
                TypeError,
                "decode_binary expected 10 to 12 arguments, got 9",
            ),
            (("", 0, 0, "B", -1, "B", False, False, False, None), TypeError, "not 'str'"),
            ((None, 0, 0, "B", -1, "B", False, False, False, None), TypeError, "NoneType"),
            (
                (b"", 1, 0, "B", -1, "B", False, False, False, None),
                ValueError,
                "pos must lie in 0..0, not 1",
            ),
            (
                (b"ab", 2, 1, "B", -1, "B", False, False, False, None),
                ValueError,
                "stop must lie in 2..2, not 1",
            ),
            (
                (b"", 0, 0, "x", -1, "B", False, False, False, None),
                ValueError,
                "type must be one of 'bBhHiIqQfd', not 'x'",
            ),
            (
                (b"", 0, 0, b"B", -1, "B", False, False, False, None),
                TypeError,
                "type must be one of 'bBhHiIqQfd', not b'B'",
            ),
            (
                (b"", 0, 0, "d", -1, "f", False, False, False, None),
                ValueError,
                "out_type 'f' does not hold every value of type 'd'",
            ),
            (
                (b"", 0, 0, "Q", -1, "q", False, False, False, None),
                ValueError,
                "out_type 'q' does not hold every value of type 'Q'",
            ),
            (
                (b"", 0, 0, "B", -2, "B", False, False, False, None),
                ValueError,
                "count must be -1 or more and fit 64 bits, not -2",
            ),
            (
                (b"", 0, 0, "B", -1, "B", False, False, False, "gzip"),
                ValueError,
                "compressor must be None, 'zlib', 'lz4' or 'lzma', not 'gzip'",
            ),
            (
                (b"", 0, 0, "B", -1, "B", False, False, False, None, 0),
                ValueError,
                "threads must be 1 or more, not 0",
            ),
            (
                (
                    b"\x02\x00\x00\x00\x07\x08",
                    0,
                    6,
                    "B",
                    -1,
                    "B",
                    False,
                    False,
                    False,
                    None,
                    1,
                    np.zeros(3, np.uint8),
                ),
                ValueError,
                "out must be a writable C-contiguous 1-D array of 2 values of type 'B'",
            ),
        ],
    )
    def test_errors(self, args, exc, message):
        with pytest.raises(exc, match=re.escape(message)):
            xml.decode_binary(*args)

    def test_noncontiguous(self):
        with pytest.raises(ValueError, match="data must be C-contiguous"):
            xml.decode_binary(
                memoryview(bytes(8))[::2], 0, 4, "B", -1, "B", False, False, False, None
            )

    def test_decoders(self):
        assert set(xml.decoders) <= {"base64", "zlib", "lz4", "lzma"}

    @pytest.mark.parametrize("compressor", ["zlib", "lz4", "lzma"])
    def test_missing_decoder_is_a_decline(self, compressor):
        if compressor in xml.decoders:
            pytest.skip(f"this build has a {compressor} decoder")
        payload = encode(np.zeros(3, "B"), compressor=compressor)
        got = decode(payload, "B", 3, compressor=compressor)
        assert got[0] is None and got[2].startswith("this build has no ")
