"""Benchmark of XML reads: a .vtu of 10^6 points and 10^6 tetrahedra (three
point arrays: Float32 scalars, Float32 vectors, Float64 scalars; one Int32
cell array) written by the VTK library's vtkXMLUnstructuredGridWriter in each
mode, and a 256^3 Float32 image, read by vtk.read on 1 and N threads, by the
VTK library's reader (in this process, in the same interleaved rounds), by
meshio where it can, and by the floor: the file's bytes read and every block
inflated with Python's zlib into one preallocated array on one thread (for
uncompressed raw data: read, np.frombuffer and a copy). For appended raw
zlib and LZ4, the library alone: every block unpacked by libdeflate or liblz4
in a C loop (built here with the system's compiler) into an array touched
beforehand, on 1 and N threads, which bounds what any reader of the file can
reach. Prints medians and the ratios the project aims at, and the peak RSS
growth of each read in a child process. Then pyvista.read of the same files,
with and without vtk.read registered as its reader (bench_pyvista.py).

    VELTRANE_ENV=bench tools/in-env python benchmarks/bench_xml.py [--quick]

--quick: 10^5 points and tetrahedra, a 64^3 image.
"""

import argparse
import base64
import ctypes
import ctypes.util
import math
import re
import shutil
import subprocess
import tempfile
import zlib
from pathlib import Path

import numpy as np
from bench_pyvista import bench_pyvista
from bench_read import CORES, medians, peak_memory, vtk_library

from veltrane.codecs import vtk

MIB = 2**20
# (label, data mode, appended encoding, compressor), the writer's names.
MODES = [
    ("ascii", "Ascii", None, "None"),
    ("inline base64 zlib", "Binary", None, "ZLib"),
    ("appended base64 zlib (default)", "Appended", 1, "ZLib"),
    ("appended raw zlib", "Appended", 0, "ZLib"),
    ("appended raw lz4", "Appended", 0, "LZ4"),
    ("appended raw lzma", "Appended", 0, "LZMA"),
    ("appended raw none", "Appended", 0, "None"),
    ("inline base64 none", "Binary", None, "None"),
]
IMAGE_MODES = [MODES[3], MODES[6]]
# Target ratios against the VTK library's reader: (1 thread, 2 threads).
TARGETS = {
    "ZLib": (3.0, 5.0),
    "LZ4": (3.0, 5.0),
    "LZMA": (1.0, 1.8),
    "ascii": (8.0, None),
    "inline none": (3.0, None),
    "raw none": (1.0, None),
}
MESHIO_TARGET = 10.0
THREAD_SLACK = 16 * MIB
FILE_SLACK = 1.1

VTK_MODULES = ("util.numpy_support", "vtkCommonCore", "vtkCommonDataModel", "vtkIOXML")


def vtk_datasets(n, side):
    """The VTK library's grid of n points and tetrahedra with the arrays
    above, and its side^3 image of Float32 values."""
    ns, core, model, _ = vtk_library(*VTK_MODULES)
    rng = np.random.default_rng(7)

    def named(v, name):
        a = ns.numpy_to_vtk(np.ascontiguousarray(v), deep=True)
        a.SetName(name)
        return a

    g = model.vtkUnstructuredGrid()
    pts = core.vtkPoints()
    pts.SetData(named(rng.uniform(-1e3, 1e3, (n, 3)), "Points"))
    g.SetPoints(pts)
    conn = rng.integers(0, n, (n, 4)).astype(np.int64).ravel()
    cells = model.vtkCellArray()
    cells.SetData(
        ns.numpy_to_vtk(np.arange(0, 4 * n + 1, 4, dtype=np.int64), deep=True),
        ns.numpy_to_vtk(conn, deep=True),
    )
    g.SetCells(model.VTK_TETRA, cells)
    pd = g.GetPointData()
    pd.SetScalars(named(rng.standard_normal(n).astype(np.float32), "temperature"))
    pd.SetVectors(named(rng.standard_normal((n, 3)).astype(np.float32), "velocity"))
    pd.AddArray(named(rng.standard_normal(n), "pressure"))
    g.GetCellData().AddArray(named(np.arange(n, dtype=np.int32), "id"))
    image = model.vtkImageData()
    image.SetDimensions(side, side, side)
    rng = np.random.default_rng(7)
    image.GetPointData().SetScalars(named(rng.standard_normal(side**3).astype(np.float32), "f"))
    return g, image


def stem(label):
    return re.sub(r"\W+", "_", label.split(" (")[0])


def write_files(tmp, n, side):
    """Writes the .vtu of every mode and the two .vti by the VTK library's
    writers; returns (label, path, mode), none where the library is not
    installed."""
    modules = vtk_library(*VTK_MODULES)
    if modules is None:
        return []
    xml = modules[-1]
    grid, image = vtk_datasets(n, side)
    out = [(m[0], tmp / f"{stem(m[0])}.vtu", m) for m in MODES]
    out += [(f"{side}^3 image, {m[0]}", tmp / f"{stem(m[0])}.vti", m) for m in IMAGE_MODES]
    for _, path, (_, data, encode, comp) in out:
        vtu = path.suffix == ".vtu"
        w = xml.vtkXMLUnstructuredGridWriter() if vtu else xml.vtkXMLImageDataWriter()
        w.SetInputData(grid if vtu else image)
        w.SetFileName(str(path))
        getattr(w, f"SetDataModeTo{data}")()
        if encode is not None:
            w.SetEncodeAppendedData(encode)
        getattr(w, f"SetCompressorTypeTo{comp}")()
        w.SetHeaderTypeToUInt64()
        assert w.Write()
    return out


# -- the floor ----------------------------------------------------------------------


def floor_read(path):
    """Every array of the file into one preallocated array each, on one thread
    with Python's zlib (or a copy out of np.frombuffer when uncompressed)."""
    raw = path.read_bytes()
    cut = raw.find(b"<AppendedData")
    head = raw if cut < 0 else raw[:cut]
    compressed = b"compressor=" in head[: head.index(b">", head.index(b"<VTKFile"))]
    data = b""
    if cut >= 0:
        data = memoryview(raw)[raw.index(b"_", cut) + 1 :]
    base64_data = b'encoding="base64"' in raw[cut : cut + 100] if cut >= 0 else False
    out = []
    for m in re.finditer(rb"<(?:Data)?Array([^>]*)>([^<]*)", head):
        offset = re.search(rb'offset="\s*(\d+)\s*"', m.group(1))
        if offset is not None:
            payload = data[int(offset.group(1)) :]
            if base64_data:
                payload = b64_payload(bytes(payload[: 64 * MIB * 4]), compressed)
        else:
            text = m.group(2).strip()
            if not text:
                continue
            payload = b64_payload(text, compressed)
        out.append(unpack(payload, compressed))
    return out


def b64_payload(text, compressed):
    if not compressed:
        return base64.b64decode(text)
    (n,) = np.frombuffer(base64.b64decode(text[:12]), "<u8", count=1)
    head_chars = math.ceil((3 + int(n)) * 8 / 3) * 4
    head = base64.b64decode(text[:head_chars])
    sizes = np.frombuffer(head, "<u8", count=3 + int(n))[3:]
    body = base64.b64decode(text[head_chars : head_chars + math.ceil(int(sizes.sum()) / 3) * 4])
    return head + body


def unpack(payload, compressed):
    if not compressed:
        (size,) = np.frombuffer(payload, "<u8", count=1)
        return np.frombuffer(payload, np.uint8, count=int(size), offset=8).copy()
    n, block, last = (int(x) for x in np.frombuffer(payload, "<u8", count=3))
    sizes = np.frombuffer(payload, "<u8", count=n, offset=24)
    total = block * (n - 1) + (last or block) if n else 0
    out = np.empty(total, np.uint8)
    view = memoryview(out)
    pos, at = 24 + 8 * n, 0
    for c in sizes.tolist():
        piece = zlib.decompress(payload[pos : pos + c])
        view[at : at + len(piece)] = piece
        at += len(piece)
        pos += c
    return out


# -- the codec alone ----------------------------------------------------------------


# Blocks unpacked by the library in a C loop on a few threads: the codec's own
# time, without the reader's layout, checks or allocation.
CODEC_LOOP = r"""
#include <libdeflate.h>
#include <lz4.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
typedef struct { const uint64_t* jobs; size_t n; const unsigned char* in; unsigned char* out;
                 int lz4; int failed; } Share;
static void* work(void* arg) {
  Share* s = arg;
  struct libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (size_t i = 0; i < s->n; i++) {
    const uint64_t* j = s->jobs + 4 * i;  /* at, packed, out at, size */
    if (s->lz4) {
      if (LZ4_decompress_safe((const char*)s->in + j[0], (char*)s->out + j[2], (int)j[1],
                              (int)j[3]) != (int)j[3]) s->failed = 1;
    } else if (libdeflate_zlib_decompress(d, s->in + j[0], j[1], s->out + j[2], j[3], NULL)) {
      s->failed = 1;
    }
  }
  libdeflate_free_decompressor(d);
  return NULL;
}
/* Blocks packed one after another on one thread, each into a slot of `room`
   bytes: LZ4 at acceleration `level`, or a zlib stream at `level`. */
size_t pack_all(const unsigned char* in, size_t size, size_t block, unsigned char* out,
                size_t room, int lz4, int level) {
  struct libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  size_t total = 0;
  for (size_t at = 0; at < size; at += block) {
    size_t n = size - at < block ? size - at : block;
    total += lz4 ? (size_t)LZ4_compress_fast((const char*)in + at, (char*)out, (int)n,
                                             (int)room, level)
                 : libdeflate_zlib_compress(c, in + at, n, out, room);
  }
  libdeflate_free_compressor(c);
  return total;
}
int unpack_all(const uint64_t* jobs, size_t n, const unsigned char* in, unsigned char* out,
               int lz4, int threads) {
  pthread_t t[64];
  Share s[64];
  size_t step = (n + threads - 1) / threads;
  for (int k = 0; k < threads; k++) {
    size_t a = k * step < n ? k * step : n, b = a + step < n ? a + step : n;
    s[k] = (Share){jobs + 4 * a, b - a, in, out, lz4, 0};
    if (k) pthread_create(&t[k], NULL, work, &s[k]);
  }
  work(&s[0]);
  int failed = s[0].failed;
  for (int k = 1; k < threads; k++) { pthread_join(t[k], NULL); failed |= s[k].failed; }
  return failed;
}
"""


def codec_loop(tmp):
    """The C loop above, built into a library; None where no compiler or
    codec library is at hand."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        return None
    (tmp / "codec_loop.c").write_text(CODEC_LOOP)
    lib = tmp / "codec_loop.so"
    made = subprocess.run(
        [
            cc,
            "-O2",
            "-shared",
            "-fPIC",
            "-o",
            lib,
            tmp / "codec_loop.c",
            "-ldeflate",
            "-llz4",
            "-pthread",
        ],
        capture_output=True,
    )
    if made.returncode != 0:
        return None
    loop = ctypes.CDLL(str(lib))
    loop.pack_all.restype = ctypes.c_size_t
    loop.pack_all.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_void_p]
    loop.pack_all.argtypes += [ctypes.c_size_t, ctypes.c_int, ctypes.c_int]
    loop.unpack_all.argtypes = [
        ctypes.c_void_p,
        ctypes.c_size_t,
        ctypes.c_void_p,
        ctypes.c_void_p,
        ctypes.c_int,
        ctypes.c_int,
    ]
    return loop


def codec_alone(loop, path, comp, rounds, threads):
    """The library's own time for the file's blocks (appended raw data, UInt64
    headers), each unpacked in the C loop into one array made and touched
    beforehand, the blocks split between `threads` threads: no reader of the
    file can be faster."""
    raw = path.read_bytes()
    cut = raw.find(b"<AppendedData")
    start = raw.index(b"_", cut) + 1
    jobs, total = [], 0
    for m in re.finditer(rb'offset="\s*(\d+)\s*"', raw[:cut]):
        at = start + int(m.group(1))
        n, block, last = (int(x) for x in np.frombuffer(raw, "<u8", 3, at))
        pos = at + 24 + 8 * n
        for k, c in enumerate(np.frombuffer(raw, "<u8", n, at + 24).tolist()):
            size = last if k == n - 1 and last else block
            jobs.append((pos, c, total, size))
            pos += c
            total += size
    table = np.array(jobs, np.uint64)
    src = np.frombuffer(raw, np.uint8)
    out = np.ones(total, np.uint8)

    def once():
        args = (table.ctypes.data, len(jobs), src.ctypes.data, out.ctypes.data)
        if loop.unpack_all(*args, comp == "LZ4", threads):
            raise RuntimeError(f"{path.name}: a block the library does not take")

    return medians([once], rounds)[0]


def pack_alone(loop, data, comp, level, rounds):
    """The library's own time to compress `data` (bytes) in the writers'
    32 KiB blocks on one thread, into a buffer made beforehand, no file:
    no writer of those blocks on one thread can be faster. LZ4 at the
    acceleration the writers give level `level` (10 - level)."""
    src = np.frombuffer(data, np.uint8)
    room = 2 * 32768
    out = np.ones(room, np.uint8)
    lz4 = comp == "lz4"

    def once():
        args = (src.ctypes.data, len(src), 32768, out.ctypes.data, room, lz4)
        if loop.pack_all(*args, 10 - level if lz4 else level) == 0:
            raise RuntimeError("the library compressed nothing")

    return medians([once], rounds)[0]


# -- timing -------------------------------------------------------------------------


def vtk_library_read(path):
    """One read of `path` by the VTK library's XML reader of its kind;
    returns the reader, which holds what it read."""
    xml = vtk_library("vtkIOXML")
    cls = xml.vtkXMLImageDataReader if path.suffix == ".vti" else xml.vtkXMLUnstructuredGridReader
    r = cls()
    r.SetFileName(str(path))
    r.Update()
    assert r.GetOutput().GetNumberOfPoints() > 0
    return r


def mark(ok):
    return "ok" if ok else "MISSED"


def target_of(mode):
    label, data, _, comp = mode
    if data == "Ascii":
        return TARGETS["ascii"], False
    if comp == "None":
        return (TARGETS["inline none"] if data == "Binary" else TARGETS["raw none"]), True
    return TARGETS[comp], comp in ("ZLib", "LZ4")


def bench_xml(rounds, tmp, meshio=None, quick=False):
    n, side = (10**5, 64) if quick else (10**6, 256)
    print(f"\nXML reads (seconds, medians of {rounds}; {CORES} cores; {n} tetrahedra)")
    found = write_files(tmp, n, side)
    if not found:
        print("  the VTK library is not installed: no files to read")
        return
    loop = codec_loop(tmp)
    for label, path, mode in found:
        mib = path.stat().st_size / MIB
        print(f"  {label} ({mib:.1f} MiB)")
        try:
            vtk.read(path, threads=1)
        except vtk.VtkFormatError as e:
            declined = e
        else:
            declined = None
        # The VTK library's reader, the floor and vtk.read take turns in
        # each round, so that a burst of load falls on all of them alike.
        runs = [lambda path=path: vtk_library_read(path)]
        has_floor = mode[3] in ("ZLib", "None") and mode[1] != "Ascii"
        if has_floor:
            runs.append(lambda path=path: floor_read(path))
        if declined is None:
            runs += [lambda path=path, k=k: vtk.read(path, threads=k) for k in (1, max(CORES, 2))]
        lib, *rest = medians(runs, rounds)
        print(f"    VTK library reader       {lib:8.3f} s")
        floor = rest.pop(0) if has_floor else None
        if floor is not None:
            print(f"    floor (Python, 1 thread) {floor:8.3f} s")
        if declined is not None:
            e = declined
            print(f"    vtk.read: cannot read it yet ({e.reason if hasattr(e, 'reason') else e})")
            continue
        one, two = rest
        (t1, t2), floor_bound = target_of(mode)
        print(
            f"    vtk.read, 1 thread       {one:8.3f} s   {lib / one:.2f}x the VTK reader "
            f"(target >= {t1}x) {mark(lib / one >= t1)}"
        )
        line = f"    vtk.read, {max(CORES, 2)} threads      {two:8.3f} s   {lib / two:.2f}x"
        if t2 is not None:
            line += f" (target >= {t2}x) {mark(lib / two >= t2)}"
        print(line)
        if mode[2] == 0 and mode[3] in ("ZLib", "LZ4"):
            k = max(CORES, 2)
            if loop is not None:
                alone = [codec_alone(loop, path, mode[3], rounds, t) for t in (1, k)]
                print(
                    f"    the library alone        {alone[0]:8.3f} s on 1 thread, "
                    f"{alone[1]:.3f} s on {k}: at most {lib / alone[0]:.2f}x and "
                    f"{lib / alone[1]:.2f}x the VTK reader"
                )
        if floor is not None:
            if mode[3] == "None" and mode[2] == 0:
                print(
                    f"    against the floor        {one / floor:.2f}x its time "
                    f"(target <= 1.2x) {mark(one <= 1.2 * floor)}"
                )
            elif floor_bound:
                print(
                    f"    against the floor        {one / floor:.2f}x its time "
                    f"(target <= 1x) {mark(one <= floor)}"
                )
        if meshio is not None and path.suffix == ".vtu":
            try:
                other = medians([lambda path=path: meshio.read(path)], rounds)[0]
            except Exception as e:
                print(f"    meshio                   declines: {type(e).__name__}")
            else:
                print(
                    f"    meshio                   {other:8.3f} s   vtk.read is {other / one:.2f}x "
                    f"faster on 1 thread, {other / two:.2f}x on {max(CORES, 2)} (its default: "
                    f"every core) (target >= {MESHIO_TARGET}x) "
                    f"{mark(other / one >= MESHIO_TARGET)}, {mark(other / two >= MESHIO_TARGET)}"
                )
        growth, result = peak_memory(path, max(CORES, 2))
        limit = result + FILE_SLACK * path.stat().st_size + THREAD_SLACK * max(CORES, 2)
        print(
            f"    peak RSS growth {growth / MIB:7.1f} MiB (result {result / MIB:.1f} MiB; "
            f"target <= {limit / MIB:.1f} MiB) {mark(growth <= limit)}"
        )
    bench_pyvista(rounds, [(label, path) for label, path, _ in found])


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--quick", action="store_true", help="10^5 tetrahedra and a 64^3 image")
    args = p.parse_args(argv)
    try:
        import meshio
    except ImportError:
        meshio = None
    with tempfile.TemporaryDirectory() as tmp:
        bench_xml(args.rounds, Path(tmp), meshio, quick=args.quick)


if __name__ == "__main__":
    main()
