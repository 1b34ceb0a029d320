"""vtk.write of XML files against the VTK library's vtkXMLUnstructuredGridWriter
and meshio's .vtu writer on the same mesh, in each encoding and compressor,
on one thread and on every core, with the file sizes and the peak memory of
each writer in a child process. Run from bench_write.py (so from bench.py),
or alone:

    VELTRANE_ENV=bench tools/in-env python benchmarks/bench_write_xml.py [--quick]

The mesh: 10^6 points and 10^6 tetrahedra from a seeded generator, with
three point arrays (Float32 scalars, Float32 vectors, Float64 scalars) and
one Int32 cell array, saved as .npz, from which the VTK library's grid is
built from the same arrays. The VTK library writes with UInt32 headers, as
vtk.write does by default, so that the settings are the same; both compress
at level 5, its default. Both write in this process, in interleaved rounds;
the peak memory of each writer is measured in a child process of the same
interpreter.
"""

from __future__ import annotations

import functools
import gc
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
from bench_read import vtk_library
from bench_xml import codec_loop, pack_alone

from veltrane.codecs import vtk
from veltrane.codecs.vtk import ArrayInfo, CellBlock, Mesh

HERE = Path(__file__).resolve().parent
MIB = 2**20
SLACK = 64 * MIB  # peak RSS growth allowed beyond the mesh's arrays
SIZE_SLACK = 1.05  # files no larger than the VTK library's, within 5%
# label: (encoding, raw, compression)
MODES = {
    "ascii": ("ascii", False, None),
    "inline none": ("binary", False, None),
    "inline zlib": ("binary", False, "zlib"),
    "inline lz4": ("binary", False, "lz4"),
    "appended b64 none": ("appended", False, None),
    "appended b64 zlib": ("appended", False, "zlib"),
    "appended b64 lz4": ("appended", False, "lz4"),
    "appended raw none": ("appended", True, None),
    "appended raw zlib": ("appended", True, "zlib"),
    "appended raw lz4": ("appended", True, "lz4"),
    "appended raw lzma": ("appended", True, "lzma"),
}
# The targets, as ratios of the VTK library's time to ours: (one thread, N).
TARGETS = {
    "zlib": (2.0, 3.5),
    "lz4": (1.0, 1.0),
    None: (1.0, 1.0),
    "ascii": (3.0, 3.0),
    "lzma": (0.0, 0.0),
}
SLOW = ("lzma",)  # timed once: a write takes many seconds on either side
FAST_ROUNDS, FAST_SECONDS = 25, 1.5  # rounds of quick writes: up to 25, to fill 1.5 s

# A child's RSS now ("VmRSS") or at its peak ("VmHWM"), and the peak reset.
RSS = """
def rss(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024

def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
"""

# Peak RSS growth of one vtk.write in a fresh process, from before the mesh.
OURS = RSS + textwrap.dedent("""
    import json, sys
    sys.path.insert(0, sys.argv[1])
    from bench_write_xml import load
    from veltrane.codecs import vtk
    source, out, options = sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
    base = rss("VmRSS")
    mesh, arrays = load(source)
    reset_peak()
    vtk.write(out, mesh, **options)
    print(rss("VmHWM") - base, arrays)
""")

# Peak RSS growth of the VTK library's writer in a fresh process of this
# interpreter, from before its grid was made: each mode named written once.
VTK_PEAK = RSS + textwrap.dedent("""
    import json, sys
    sys.path.insert(0, sys.argv[1])
    from bench_write_xml import VTK_MODULES, vtk_grid, vtk_library, vtk_writer
    vtk_library(*VTK_MODULES)
    source, out, labels = sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
    base = rss("VmRSS")
    grid = vtk_grid(source)
    peaks = {}
    for label in labels:
        w = vtk_writer(grid, out, label)
        reset_peak()
        assert w.Write()
        peaks[label] = rss("VmHWM") - base
    print(json.dumps(peaks))
""")
VTK_MODULES = ("util.numpy_support", "vtkCommonCore", "vtkCommonDataModel", "vtkIOXML")


def tetrahedra(n, path):
    """n points and n random tetrahedra on them with the benchmark's arrays, as .npz."""
    rng = np.random.default_rng(3)
    np.savez(
        path,
        points=rng.uniform(-1e3, 1e3, (n, 3)),
        connectivity=rng.integers(0, n, 4 * n),
        offsets=np.arange(0, 4 * n + 1, 4),
        types=np.full(n, 10, np.uint8),
        s32=rng.standard_normal(n).astype(np.float32),
        v32=rng.standard_normal((n, 3)).astype(np.float32),
        s64=rng.uniform(0, 1, n),
        region=rng.integers(0, 100, n).astype(np.int32),
    )
    return path


def load(source):
    """The mesh of a .npz of tetrahedra, and the bytes of its arrays."""
    with np.load(source) as d:
        mesh = Mesh(
            points=d["points"],
            cells={"CELLS": CellBlock(d["connectivity"], d["offsets"])},
            cell_types=d["types"],
            point_data={"s32": d["s32"], "v32": d["v32"], "s64": d["s64"]},
            cell_data={"region": d["region"]},
            point_info={"s32": ArrayInfo("scalars"), "v32": ArrayInfo("vectors")},
        )
    arrays = [mesh.points, mesh.cell_types, *mesh.point_data.values(), *mesh.cell_data.values()]
    arrays += [mesh.cells["CELLS"].connectivity, mesh.cells["CELLS"].offsets]
    return mesh, sum(a.nbytes for a in arrays)


def vtk_grid(source):
    """The VTK library's grid of a .npz of tetrahedra, from the same arrays,
    with the benchmark's point and cell arrays where the .npz has them; None
    where the library is not installed."""
    modules = vtk_library(*VTK_MODULES)
    if modules is None:
        return None
    ns, core, model, _ = modules
    with np.load(source) as d:
        points = core.vtkPoints()
        points.SetData(ns.numpy_to_vtk(d["points"], deep=True))
        cells = model.vtkCellArray()
        cells.SetData(
            ns.numpy_to_vtkIdTypeArray(d["offsets"], deep=True),
            ns.numpy_to_vtkIdTypeArray(d["connectivity"], deep=True),
        )
        grid = model.vtkUnstructuredGrid()
        grid.SetPoints(points)
        grid.SetCells(ns.numpy_to_vtk(d["types"], deep=True), cells)
        pd = grid.GetPointData()
        for name, setter in (("s32", "SetScalars"), ("v32", "SetVectors"), ("s64", "AddArray")):
            if name in d:
                a = ns.numpy_to_vtk(d[name], deep=True)
                a.SetName(name)
                getattr(pd, setter)(a)
        if "region" in d:
            a = ns.numpy_to_vtk(d["region"], deep=True)
            a.SetName("region")
            grid.GetCellData().AddArray(a)
    return grid


def vtk_writer(grid, out, label):
    """The VTK library's XML writer of `grid` to `out`, set up for the mode."""
    encoding, raw, compression = MODES[label]
    w = vtk_library("vtkIOXML").vtkXMLUnstructuredGridWriter()
    w.SetInputData(grid)
    w.SetFileName(str(out))
    w.SetHeaderType(32)
    {
        "ascii": w.SetDataModeToAscii,
        "binary": w.SetDataModeToBinary,
        "appended": w.SetDataModeToAppended,
    }[encoding]()
    w.SetEncodeAppendedData(not raw)
    {
        None: w.SetCompressorTypeToNone,
        "zlib": w.SetCompressorTypeToZLib,
        "lz4": w.SetCompressorTypeToLZ4,
        "lzma": w.SetCompressorTypeToLZMA,
    }[compression]()
    w.SetCompressionLevel(5)
    return w


def timed(func, *args, **kw):
    """(seconds, CPU seconds of every thread) of one call."""
    t0, c0 = time.perf_counter(), time.process_time()
    func(*args, **kw)
    return time.perf_counter() - t0, time.process_time() - c0


def interleaved(runs, rounds, warm=True):
    """Median (seconds, CPU seconds) of each run, timed in interleaved rounds,
    so that a burst of load falls on all of them alike. With `warm`, a first
    round, not counted, says how long they take: quick runs get more rounds,
    up to FAST_ROUNDS, as a median of three 40 ms writes moves by a quarter."""
    if warm:
        first = [run()[0] for run in runs]
        rounds = min(FAST_ROUNDS, max(rounds, int(FAST_SECONDS / max(first))))
    got = [[] for _ in runs]
    for _ in range(rounds):
        for run, out in zip(runs, got, strict=True):
            gc.collect()
            out.append(run())
    return [(statistics.median(t for t, _ in g), statistics.median(c for _, c in g)) for g in got]


def options(label, threads=None):
    encoding, raw, compression = MODES[label]
    return dict(encoding=encoding, raw=raw, compression=compression, threads=threads)


class VtkLibrary:
    """The VTK library's writer in this process, on a grid of the same arrays,
    writing one mode when asked; `grid` is None where the library is not
    installed. `peaks` holds its peak RSS growth in each mode that is not
    slow, measured in a child process."""

    def __init__(self, source, out):
        self.out, self.size, self.peaks = out, 0, {}
        self.grid = vtk_grid(source)
        if self.grid is not None:
            labels = [k for k, (_, _, c) in MODES.items() if c not in SLOW]
            args = [sys.executable, "-c", VTK_PEAK, str(HERE), str(source), str(out)]
            got = subprocess.run(
                [*args, json.dumps(labels)], capture_output=True, text=True, check=True
            )
            self.peaks = json.loads(got.stdout)

    def write(self, label):
        """Writes the mode once; returns (seconds, CPU seconds) of the write,
        and keeps the file's size."""
        w = vtk_writer(self.grid, self.out, label)
        t0, c0 = time.perf_counter(), time.process_time()
        assert w.Write()
        got = time.perf_counter() - t0, time.process_time() - c0
        self.size = os.path.getsize(self.out)
        return got


def meshio_write(mesh, out, label, rounds):
    """meshio's own .vtu writer where it has the mode (ascii; inline base64,
    uncompressed, zlib or lzma), else None."""
    try:
        import meshio.vtu
    except ImportError:
        return None
    encoding, _, compression = MODES[label]
    if encoding == "appended" or compression == "lz4":
        return None
    m = vtk.to_meshio(mesh)
    kw = dict(binary=encoding == "binary", compression=compression)
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        meshio.vtu.write(out, m, **kw)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def our_peak(source, out, label):
    opts = json.dumps(options(label))
    args = [sys.executable, "-c", OURS, str(HERE), str(source), str(out), opts]
    got = subprocess.run(args, capture_output=True, text=True, check=True).stdout.split()
    return int(got[0]), int(got[1])


def bench_write_xml(rounds, tmp, quick=False):
    threads = os.process_cpu_count() or 1
    n = 10**5 if quick else 10**6
    source = tetrahedra(n, tmp / "tetrahedra_xml.npz")
    mesh, arrays = load(source)
    print(
        f"\nvtk.write of XML files vs the VTK library's vtkXMLUnstructuredGridWriter and "
        f"meshio (seconds, median of {rounds}, of up to {FAST_ROUNDS} for quick writes, lzma of "
        f"1; {n} points and tetrahedra, arrays {arrays / MIB:.1f} MiB). Targets, VTK's time "
        f"over ours on 1 and {threads} threads: "
        "zlib >= 2x and >= 3.5x, lz4 and none >= 1x, ascii >= 3x; files <= VTK's + 5%; "
        f"peak RSS growth <= arrays + {SLACK // MIB} MiB. 'cpu 1': VTK's CPU time over ours "
        "on 1 thread, which a loaded machine changes less"
    )
    theirs = VtkLibrary(source, tmp / "theirs.vtu")
    vtk_times = {}
    print(
        f"    {'mode':<19}{'1 thread':>9}{threads:>3} thr{'VTK':>8}{'ratio 1':>9}{'ratio N':>9}"
        f"{'':7}{'cpu 1':>6}{'meshio':>8}{'size MiB':>10}{'VTK MiB':>9}  peak RSS over arrays (VTK)"
    )
    for label, (_, _, compression) in MODES.items():
        ours = tmp / "ours.vtu"
        n_rounds = 1 if compression in SLOW else rounds
        runs = [
            functools.partial(timed, vtk.write, ours, mesh, **options(label, 1)),
            functools.partial(timed, vtk.write, ours, mesh, **options(label, threads)),
        ]
        if theirs.grid is not None:
            runs.append(functools.partial(theirs.write, label))
        times = interleaved(runs, n_rounds, warm=compression not in SLOW)
        (one, one_cpu), (many, _) = times[:2]
        size = ours.stat().st_size
        line = f"    {label:<19}{one:8.3f}s{many:7.3f}s"
        if theirs.grid is None:
            line += f"{'n/a':>8}{'':>18}"
        else:
            (secs, cpu), their_peak, their_size = times[2], theirs.peaks.get(label), theirs.size
            want = TARGETS["ascii" if label == "ascii" else compression]
            ok = "ok" if secs / one >= want[0] and secs / many >= want[1] else "MISSED"
            line += (
                f"{secs:7.3f}s{secs / one:8.2f}x{secs / many:8.2f}x {ok:<6}{cpu / one_cpu:6.2f}x"
            )
        mio = meshio_write(mesh, tmp / "meshio.vtu", label, n_rounds)
        line += f"{mio:7.2f}s" if mio is not None else f"{'':8}"
        line += f"{size / MIB:10.1f}"
        if theirs.grid is not None:
            fits = "ok" if size <= their_size * SIZE_SLACK else "LARGER"
            line += f"{their_size / MIB:9.1f} {fits:<6}"
        if compression not in SLOW:
            peak, _ = our_peak(source, ours, label)
            fits = "ok" if peak <= arrays + SLACK else "MISSED"
            line += f" {(peak - arrays) / MIB:+7.1f} MiB {fits}"
            if theirs.grid is not None:
                line += f" ({(their_peak - arrays) / MIB:+.1f})"
        print(line, flush=True)
        if theirs.grid is not None:
            vtk_times[label] = times[2][0]
    alone(mesh, tmp, vtk_times, rounds)
    for name in ("ours.vtu", "theirs.vtu", "meshio.vtu"):
        (tmp / name).unlink(missing_ok=True)


def alone(mesh, tmp, vtk_times, rounds):
    """The compression library's own time for the mesh's arrays in 32 KiB
    blocks on one thread, no file: the bound of any writer on one thread,
    beside the VTK library's appended raw write at the same level."""
    loop = codec_loop(tmp)
    if loop is None:
        return
    block = mesh.cells["CELLS"]
    arrays = [mesh.points, block.connectivity, block.offsets[1:], mesh.cell_types]
    arrays += [*mesh.point_data.values(), *mesh.cell_data.values()]
    data = b"".join(np.ascontiguousarray(a).tobytes() for a in arrays)
    print(f"    the library alone, 1 thread, {len(data) / MIB:.1f} MiB in 32 KiB blocks, no file:")
    for comp, name in (("zlib", "libdeflate, level 5"), ("lz4", "liblz4, acceleration 5")):
        secs = pack_alone(loop, data, comp, 5, rounds)
        theirs = vtk_times.get(f"appended raw {comp}")
        line = f"      {name:<24}{secs:7.3f}s"
        if theirs is not None:
            line += f"   the VTK library's raw write takes {theirs / secs:.2f}x that"
        print(line)


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        quick = "--quick" in sys.argv
        bench_write_xml(3, Path(tmp), quick=quick)
