"""vtk.read on whole files: four shapes of file, ASCII and BINARY, on one
thread and on every core, against the VTK library's own reader and meshio's,
with the peak memory of a read measured in a child process. Run from
bench.py, or alone:

    VELTRANE_ENV=bench tools/in-env python benchmarks/bench_read.py [--large]

The shapes: the bundled grid as the VTK library wrote it (several points to a
POINTS line), the same written one record to a line, 10^6 points and 10^6
tetrahedra one record to a line, and (with --large) 5 * 10^6 of each. Each is
also written BINARY. Then BINARY files as the VTK library's writer writes
them, 160,000 and 10^6 points and tetrahedra (11 MB and 68 MB) in its
default 5.1 layout and in the 4.2 one, read against its reader and against
reading the bytes and byte-swapping each block with NumPy. Then two files
that must cost no more than their neighbours: the first with one non-ASCII
byte in its title, and a file of 20,000 small FIELD arrays.
"""

from __future__ import annotations

import argparse
import gc
import gzip
import importlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

import numpy as np

from veltrane.codecs import vtk
from veltrane.codecs.vtk import CellBlock, Mesh

HERE = Path(__file__).resolve().parent
EXAMPLE = HERE.parent / "examples" / "grid.vtk.gz"
MIB = 2**20
CORES = os.process_cpu_count() or 1
# What a whole-file read must reach against the VTK library's reader: on
# one thread and on every core, for files of about 10 MB and for larger ones.
TARGETS = {"small": (6.0, 7.5), "large": (4.5, 6.0)}
MEMORY_SLACK = 1.15  # peak RSS growth: the result arrays plus this much file


def median(func, rounds):
    return medians([func], rounds)[0]


def medians(funcs, rounds):
    """Medians of several functions timed in interleaved rounds, so that a
    burst of load on a shared machine falls on all of them alike. What a
    function returns is freed once its time is taken, outside it."""
    times = [[] for _ in funcs]
    for _ in range(rounds):
        for func, out in zip(funcs, times, strict=True):
            gc.collect()
            t0 = time.perf_counter()
            got = func()
            out.append(time.perf_counter() - t0)
            del got
    return [statistics.median(t) for t in times]


def vtk_library(*modules):
    """The VTK library's modules (vtkmodules.NAME for each name), imported
    into this process; None where the library is not installed."""
    try:
        got = [importlib.import_module(f"vtkmodules.{m}") for m in modules]
    except ImportError:
        return None
    return got[0] if len(got) == 1 else got


def tetrahedra(n, seed=3):
    """n random points and n tetrahedra over them, float64 and int64."""
    rng = np.random.default_rng(seed)
    points = rng.uniform(-1e3, 1e3, (n, 3))
    conn = rng.integers(0, n, (n, 4))
    offsets = np.arange(0, 4 * n + 1, 4, dtype=np.int64)
    return Mesh(
        points=points,
        cells={"CELLS": CellBlock(conn.ravel(), offsets)},
        cell_types=np.full(n, 10, np.uint8),
        point_data={"t": rng.standard_normal(n)},
        cell_data={"id": np.arange(n, dtype=np.int32)},
    )


def files(tmp, large=False, quick=False):
    """(label, size class, path) of each file to read."""
    vtk_written = tmp / "grid_vtk.vtk"
    vtk_written.write_bytes(gzip.decompress(EXAMPLE.read_bytes()))
    out = [("VTK-written grid", "small", vtk_written)]
    one_a_line = tmp / "grid_lines.vtk"
    vtk.write(one_a_line, vtk.read(vtk_written))
    out.append(("the same, one record a line", "small", one_a_line))
    sizes = [] if quick else [(10**6, "1M")] + ([(5 * 10**6, "5M")] if large else [])
    for n, name in sizes:
        path = tmp / f"tets_{name}.vtk"
        vtk.write(path, tetrahedra(n))
        out.append((f"{name} points and {name} tetrahedra", "large", path))
    binary = []
    for label, size, path in out:
        bpath = path.with_name(path.stem + "_binary.vtk")
        vtk.write(bpath, vtk.read(path), binary=True)
        binary.append((f"{label}, BINARY", size, bpath))
    return out + binary


def vtk_library_read(path):
    """One read of `path` by the VTK library's legacy reader, every array;
    returns the reader, which holds what it read."""
    r = vtk_library("vtkIOLegacy").vtkUnstructuredGridReader()
    r.SetFileName(str(path))
    r.ReadAllScalarsOn()
    r.ReadAllVectorsOn()
    r.ReadAllFieldsOn()
    r.Update()
    assert r.GetOutput().GetNumberOfPoints() > 0
    return r


MEMORY = textwrap.dedent("""
    import json, resource, sys
    from veltrane.codecs import vtk
    def status(key):
        for line in open("/proc/self/status"):
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    before, code = status("VmHWM"), status("RssFile")
    mesh = vtk.read(sys.argv[1], threads=int(sys.argv[2]))
    # The file is unmapped by now: what file-backed memory stays is code that
    # the process paged in on first use, once, which the caller may leave out.
    code = status("RssFile") - code if sys.argv[3] == "1" else 0
    arrays = [mesh.points] + [a for d in (mesh.point_data, mesh.cell_data) for a in d.values()]
    arrays += [a for b in mesh.cells.values() for a in (b.connectivity, b.offsets)]
    if mesh.cell_types is not None:
        arrays.append(mesh.cell_types)
    growth = status("VmHWM") - before - code
    print(json.dumps({"growth": growth, "result": sum(a.nbytes for a in arrays)}))
""")


def peak_memory(path, threads, without_code=False):
    """(peak RSS growth of a read in a fresh interpreter, bytes of its result);
    without the code it pages in on first use, if asked."""
    out = subprocess.run(
        [sys.executable, "-c", MEMORY, str(path), str(threads), str(int(without_code))],
        capture_output=True,
        text=True,
        check=True,
    )
    got = json.loads(out.stdout)
    return got["growth"], got["result"]


def mark(ok):
    return "ok" if ok else "MISSED"


def bench_shapes(rounds, tmp, meshio, large=False, quick=False):
    print(f"\nvtk.read, whole files (seconds, medians of {rounds}; {CORES} cores)")
    per_byte = {}
    has_lib = vtk_library("vtkIOLegacy") is not None
    for label, size, path in files(tmp, large, quick):
        mib = path.stat().st_size / MIB
        reads = [lambda path=path, k=k: vtk.read(path, threads=k) for k in (1, CORES)]
        if has_lib:
            reads.append(lambda path=path: vtk_library_read(path))
        one, many, *lib = medians(reads, rounds)
        lib = lib[0] if lib else None
        print(f"  {label} ({mib:.1f} MiB)")
        print(f"    vtk.read, 1 thread       {one:8.3f} s   {one / mib * 1e3:6.2f} ms/MiB")
        print(f"    vtk.read, {CORES} threads      {many:8.3f} s   {one / many:.2f}x one thread")
        binary = "BINARY" in label
        if not binary:
            per_byte[label] = one / mib
        if lib is not None:
            if binary:
                print(
                    f"    VTK library reader       {lib:8.3f} s   vtk.read is {lib / one:.2f}x "
                    f"faster (target >= 1x) {mark(lib >= one)}"
                )
            else:
                t1, tn = TARGETS[size]
                print(
                    f"    VTK library reader       {lib:8.3f} s   vtk.read is {lib / one:.2f}x "
                    f"faster on 1 thread (target >= {t1}x) {mark(lib / one >= t1)}, "
                    f"{lib / many:.2f}x on {CORES} (target >= {tn}x) {mark(lib / many >= tn)}"
                )
        if meshio is not None and not binary:
            # meshio takes seconds on the large files: one round there.
            other = median(lambda path=path: meshio.read(path), rounds if size == "small" else 1)
            ratio = other / one
            print(f"    meshio                   {other:8.3f} s   vtk.read is {ratio:.2f}x faster")
        growth, result = peak_memory(path, CORES)
        limit = result + MEMORY_SLACK * path.stat().st_size
        print(
            f"    peak RSS growth {growth / MIB:7.1f} MiB: result {result / MIB:.1f} MiB + "
            f"{(growth - result) / path.stat().st_size:.2f}x the file (target <= "
            f"{MEMORY_SLACK}x) {mark(growth <= limit)}"
        )
    if per_byte:
        spread = max(per_byte.values()) / min(per_byte.values())
        print(
            f"  cost per byte, ASCII, 1 thread: {spread:.2f}x from cheapest to dearest file "
            f"(target within 1.3x) {mark(spread <= 1.3)}"
        )
    # The same shape of file at two sizes: what the file's size alone costs.
    tets = [v for k, v in per_byte.items() if "tetrahedra" in k]
    if len(tets) == 2:
        print(f"  cost per byte, 5M tetrahedra against 1M: {tets[1] / tets[0]:.2f}x")


def bench_odd_files(rounds, tmp):
    print("\nfiles that must cost no more than their neighbours (seconds, medians)")
    plain = tmp / "grid_vtk.vtk"
    if not plain.exists():
        plain.write_bytes(gzip.decompress(EXAMPLE.read_bytes()))
    data = plain.read_bytes()
    end = data.index(b"\n", data.index(b"\n") + 1)
    accented = tmp / "grid_accented.vtk"
    accented.write_bytes(data[:end] + " café".encode() + data[end:])
    a, b = medians([lambda: vtk.read(plain), lambda: vtk.read(accented)], rounds)
    print(
        f"  one non-ASCII byte in the title: {b:.3f} s against {a:.3f} s, {b / a:.2f}x "
        f"(target within 1.1x) {mark(b / a <= 1.1)}"
    )
    n = 20_000
    parts = [
        "# vtk DataFile Version 4.2\nmany arrays\nASCII\nDATASET UNSTRUCTURED_GRID\n"
        f"POINTS 3 float\n0 0 0 1 0 0 0 1 0\nPOINT_DATA 3\nFIELD FieldData {n}\n"
    ]
    parts += [f"a{i} 1 3 float\n{i} {i + 0.5} {i + 0.25}\n" for i in range(n)]
    many = tmp / "many_fields.vtk"
    many.write_text("".join(parts))
    t = median(lambda: vtk.read(many), rounds)
    # The reader's Python path that this replaced took 0.154 s on this file on a
    # 2-core machine of this kind (2026-12-09, median of 7).
    print(f"  {n} FIELD arrays: {t:.3f} s (the Python path this replaces took 0.154 s)")


def bench_pool(rounds, tmp):
    """Several files read at once from a thread pool, each on one thread: the
    scans let go of the interpreter lock, so this scales with cores."""
    from concurrent.futures import ThreadPoolExecutor

    paths = sorted(tmp.glob("*.vtk"))[: 2 * CORES]
    alone = median(lambda: [vtk.read(p, threads=1) for p in paths], rounds)
    with ThreadPoolExecutor(CORES) as pool:
        together = median(lambda: list(pool.map(lambda p: vtk.read(p, threads=1), paths)), rounds)
    print(
        f"\n{len(paths)} files one after another {alone:.3f} s, from a pool of {CORES} "
        f"threads {together:.3f} s: {alone / together:.2f}x"
    )


# -- BINARY files the VTK library writes -------------------------------------

# What a BINARY read must reach against the VTK library's reader, by the
# file's layout, and against reading the bytes and byte-swapping each block
# with NumPy; its peak RSS growth beyond the result, in files.
BINARY_TARGETS = {"5.1": 1.5, "4.2": 3.0}
BINARY_FLOOR_TARGET = 1.0
BINARY_MEMORY_SLACK = 1.05


def vtk_written(tmp, n, name):
    """(5.1 path, 4.2 path) of n points and n tetrahedra with float point
    data, as the VTK library's writer writes them BINARY: in its default
    layout (double points, 64-bit offsets and connectivity) and in the 4.2
    one. None where the VTK library is missing."""
    legacy = vtk_library("vtkIOLegacy")
    if legacy is None:
        return None
    mesh = tetrahedra(n)
    mesh.point_data = {"t": mesh.point_data["t"].astype(np.float32)}
    mesh.cell_data = {}
    source = tmp / f"{name}_source.vtk"
    vtk.write(source, mesh, version="5.1", binary=True)
    out = (tmp / f"{name}_51.vtk", tmp / f"{name}_42.vtk")
    grid = vtk_library_read(source).GetOutput()
    for path in out:
        w = legacy.vtkUnstructuredGridWriter()
        w.SetInputData(grid)
        w.SetFileName(str(path))
        w.SetFileTypeToBinary()
        if path.name.endswith("_42.vtk"):
            w.SetFileVersion(42)
        assert w.Write()
    source.unlink()
    return out


class _Recorder:
    """Stands in for the native module during one read and notes each raw
    block that the BINARY decoder hands it: (file dtype, count, offset)."""

    def __init__(self, real):
        self.real, self.blocks = real, []

    def __getattr__(self, name):
        func = getattr(self.real, name)
        if not name.startswith("read_binary"):
            return func

        def note(data, pos, count, *rest):
            code = "i" if name == "read_binary_cells" else rest[0]
            size = rest[0] if name == "read_binary_cells" else count
            self.blocks.append((np.dtype(">" + code), size, pos))
            return func(data, pos, count, *rest)

        return note


def binary_blocks(path):
    """(file dtype, count, offset) of each raw block vtk.read takes from a
    BINARY file, noted during one read."""
    from veltrane.codecs.vtk.io import _native

    real = _native.blocks
    _native.blocks = recorder = _Recorder(real)
    try:
        vtk.read(path)
    finally:
        _native.blocks = real
    return recorder.blocks


def frombuffer_swapped(path, blocks):
    """What reading a BINARY file must cost at least: its bytes read, and each
    block made a native-order array by NumPy."""
    data = path.read_bytes()
    return [np.frombuffer(data, d, n, at).astype(d.newbyteorder("=")) for d, n, at in blocks]


def binary_files(tmp, quick=False):
    """(label, layout, path) of the BINARY files the VTK library writes."""
    out = []
    for n, name in [(160_000, "11 MB"), (10**6, "68 MB")]:
        paths = vtk_written(tmp, n, f"vtk_binary_{n}")
        if paths is None:
            return []
        out += [(f"{name} grid, VTK-written {v}", v, p) for v, p in zip(("5.1", "4.2"), paths)]
    return out


def bench_binary(rounds, tmp, quick=False):
    """BINARY files as the VTK library writes them, read by vtk.read on one
    thread and on every core, by the VTK library's reader and by reading the
    bytes and byte-swapping each block with NumPy, in interleaved rounds."""
    print(f"\nvtk.read, BINARY files the VTK library writes (seconds, medians of {rounds})")
    found = binary_files(tmp, quick)
    if not found:
        print("  (the VTK library is not installed here)")
        return
    for label, layout, path in found:
        blocks = binary_blocks(path)
        one, many, floor, theirs = medians(
            [
                lambda p=path: vtk.read(p, threads=1),
                lambda p=path: vtk.read(p, threads=CORES),
                lambda p=path, b=blocks: frombuffer_swapped(p, b),
                lambda p=path: vtk_library_read(p),
            ],
            rounds,
        )
        target = BINARY_TARGETS[layout]
        mib = path.stat().st_size / MIB
        print(f"  {label} ({mib:.1f} MiB, {len(blocks)} blocks)")
        print(f"    vtk.read, 1 thread       {one:8.4f} s")
        print(f"    vtk.read, {CORES} threads      {many:8.4f} s   {one / many:.2f}x one thread")
        print(
            f"    VTK library reader       {theirs:8.4f} s   vtk.read is {theirs / one:.2f}x "
            f"faster on 1 thread, {theirs / many:.2f}x on {CORES} (target >= {target}x) "
            f"{mark(theirs / many >= target)}"
        )
        print(
            f"    read + np.frombuffer + byte swap {floor:8.4f} s   vtk.read is "
            f"{floor / one:.2f}x as fast on 1 thread, {floor / many:.2f}x on {CORES} "
            f"(target >= {BINARY_FLOOR_TARGET}x) {mark(floor / many >= BINARY_FLOOR_TARGET)}"
        )
        # Code paged in once, on first use (0.3 to 0.6 MiB), is left out:
        # beside an 8 MiB file it would be most of what the target allows.
        growth, result = peak_memory(path, CORES, without_code=True)
        size = path.stat().st_size
        print(
            f"    peak RSS growth {growth / MIB:7.1f} MiB: result {result / MIB:.1f} MiB + "
            f"{(growth - result) / size:.3f}x the file, code paged in left out (target <= "
            f"{BINARY_MEMORY_SLACK}x) {mark(growth <= result + BINARY_MEMORY_SLACK * size)}"
        )


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--large", action="store_true", help="add the 5M-point file (372 MB)")
    args = p.parse_args(argv)
    try:
        import meshio
    except ImportError:
        meshio = None
    with tempfile.TemporaryDirectory() as tmp:
        bench_shapes(args.rounds, Path(tmp), meshio, large=args.large)
        bench_binary(args.rounds, Path(tmp))
        bench_odd_files(args.rounds, Path(tmp))
        bench_pool(args.rounds, Path(tmp))


if __name__ == "__main__":
    main()
