"""Speed of the XML reader's binary arrays: _vtk_xml.decode_binary on one
large array in each layout the VTK library's writer makes (32 KiB blocks,
UInt32 headers, zlib at level 5), raw and base64, on 1 and 2 threads,
against the floor of Python doing the same with its own codecs: blocks
inflated into an array made beforehand, uncompressed values into a new
array (LZ4 has no codec in Python's standard library: no floor).

    tools/in-env python benchmarks/bench_xml_codec.py            # a 100 MB array
    tools/in-env python benchmarks/bench_xml_codec.py --mb 20    # a smaller one

Throughput is of the array's bytes (MB/s, 10^6 bytes); the medians of
interleaved rounds. LZMA, slow to make, is timed on a tenth of the size.
Machines here are shared and noisy: compare ratios from one run.
"""

from __future__ import annotations

import argparse
import base64
import binascii
import ctypes
import ctypes.util
import lzma
import struct
import zlib

import numpy as np
from bench_read import medians

from veltrane.codecs import _vtk_xml

BLOCK = 32768


def load_lz4():
    name = ctypes.util.find_library("lz4")
    if name is None:
        return None
    lib = ctypes.CDLL(name)
    lib.LZ4_compress_default.argtypes = [
        ctypes.c_char_p,
        ctypes.c_char_p,
        ctypes.c_int,
        ctypes.c_int,
    ]
    lib.LZ4_compressBound.argtypes = [ctypes.c_int]

    def compress(block):
        room = lib.LZ4_compressBound(len(block))
        out = ctypes.create_string_buffer(room)
        n = lib.LZ4_compress_default(block, out, len(block), room)
        return out.raw[:n]

    return compress


PACK = {
    "zlib": lambda b: zlib.compress(b, 5),
    "lzma": lambda b: lzma.compress(b, format=lzma.FORMAT_XZ),
    "lz4": load_lz4(),
}


def field(nbytes, seed=5):
    """Float64 values of a smooth field with noise in its last digits, as a
    simulation writes them: zlib takes off a fifth or so."""
    n = nbytes // 8
    rng = np.random.default_rng(seed)
    x = np.arange(n) * 1e-5
    return np.round(np.sin(x) * 100 + rng.normal(0, 1, n), 4)


def layout(values, compressor):
    """(payload, block offsets and sizes) as the VTK library writes it."""
    data = values.tobytes()
    if compressor is None:
        return struct.pack("<I", len(data)) + data, None
    pieces = [data[i : i + BLOCK] for i in range(0, len(data), BLOCK)]
    packed = [PACK[compressor](p) for p in pieces]
    head = struct.pack(
        f"<{3 + len(packed)}I", len(packed), BLOCK, len(pieces[-1]) % BLOCK, *map(len, packed)
    )
    return head + b"".join(packed), (len(head), [len(p) for p in packed])


def python_floor(values, payload, blocks, compressor, b64):
    """Python's own codecs: blocks inflated into an array made beforehand;
    uncompressed values a new array as NumPy makes it from the bytes (a
    copy of raw ones, a view of what base64 decodes to)."""
    out = np.empty_like(values)
    mv = memoryview(out).cast("B")
    inflate = {"zlib": zlib.decompress, "lzma": lzma.decompress}.get(compressor)
    if compressor is not None and inflate is None:
        return None

    def run():
        raw = payload
        if b64 and blocks:
            chars = 4 * -(-blocks[0] // 3)  # the header's own stream
            raw = binascii.a2b_base64(payload[:chars])[: blocks[0]] + binascii.a2b_base64(
                payload[chars:]
            )
        elif b64:
            raw = binascii.a2b_base64(payload)
        if compressor is None:
            array = np.frombuffer(raw, values.dtype, values.size, 4)
            return array if b64 else array.copy()
        pos, off = blocks[0], 0
        view = memoryview(raw)
        for c in blocks[1]:
            block = inflate(view[pos : pos + c])
            mv[off : off + len(block)] = block
            pos += c
            off += len(block)

    return run


def decoder(data, count, b64, compressor, threads):
    def run():
        return _vtk_xml.decode_binary(
            data, 0, len(data), "d", count, "d", b64, False, False, compressor, threads
        )

    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mb", type=float, default=100, help="array size in MB (default 100)")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    print(
        f"{'layout':<18} {'packed':>7} {'1 thread':>10} {'2 threads':>10} {'floor':>10}"
        f" {'1t/floor':>9} {'2t/floor':>9}   (MB/s of array bytes)"
    )
    for compressor in (None, "zlib", "lz4", "lzma"):
        if compressor is not None and PACK[compressor] is None:
            print(f"{compressor:<18} (no encoder here)")
            continue
        size = args.mb / (10 if compressor == "lzma" else 1)
        values = field(int(size * 1e6))
        payload, blocks = layout(values, compressor)
        for b64 in (False, True):
            name = f"{'base64' if b64 else 'raw'} {compressor or 'none'}"
            data = payload
            if b64:
                data = (
                    base64.b64encode(payload[: blocks[0]]) + base64.b64encode(payload[blocks[0] :])
                    if blocks
                    else base64.b64encode(payload)
                )
            decode = [decoder(data, values.size, b64, compressor, t) for t in (1, 2)]
            got = decode[1]()
            assert got[0] is not None and got[0].tobytes() == values.tobytes(), got[1:]
            floor = python_floor(values, data, blocks, compressor, b64)
            if floor is not None:
                floor()
            times = medians(decode + ([floor] if floor else []), args.rounds)
            mbs = [values.nbytes / 1e6 / t for t in times]
            line = f"{name:<18} {len(payload) / values.nbytes:7.2f} {mbs[0]:10.0f} {mbs[1]:10.0f}"
            if floor:
                line += f" {mbs[2]:10.0f} {mbs[0] / mbs[2]:8.2f}x {mbs[1] / mbs[2]:8.2f}x"
            print(line + (f"   ({size:g} MB)" if size != args.mb else ""), flush=True)


if __name__ == "__main__":
    main()
