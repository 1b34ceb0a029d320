"""vtk.write against the VTK library's legacy writer (vtkUnstructuredGridWriter)
on the same meshes, in both encodings and both layouts, and the peak memory
of each writer in a child process; then XML files against its XML writer and
meshio's (bench_write_xml.py). Run from bench.py, or alone:

    VELTRANE_ENV=bench tools/in-env python benchmarks/bench_write.py

The meshes: 10^6 points and 10^6 tetrahedra from a seeded generator (saved
as .npz, from which the VTK library's grid is built from the same arrays),
and examples/grid.vtk.gz, which each side reads with its own reader. Both
write in this process, in interleaved rounds after a first round that is not
counted; the times are medians, each write over the file of the round
before, to the same directory. The peak memory of each writer is measured in
a child process of the same interpreter, one write of each mode.
"""

from __future__ import annotations

import gzip
import json
import subprocess
import sys
import tempfile
import textwrap
from functools import partial
from pathlib import Path

import numpy as np
from bench_read import medians, vtk_library, vtk_library_read
from bench_write_xml import RSS, bench_write_xml
from bench_write_xml import VTK_MODULES as XML_VTK_MODULES
from bench_write_xml import vtk_grid as xml_vtk_grid

from veltrane.codecs import vtk
from veltrane.codecs.vtk import CellBlock, Mesh

HERE = Path(__file__).resolve().parent
EXAMPLE = HERE.parent / "examples" / "grid.vtk.gz"
MIB = 2**20
SPEED_TARGET = 2  # times faster than the VTK library's writer
SLACK = 64 * MIB  # peak RSS growth allowed beyond the mesh's arrays
RUNS = [("4.2", False), ("4.2", True), ("5.1", False), ("5.1", True)]

# Peak RSS is VmHWM, reset once the mesh is made so that making it does not
# count (RSS, shared with the XML writes); growth is measured from before the
# mesh was made.

OURS = RSS + textwrap.dedent("""
    import sys, time, numpy as np
    sys.path.insert(0, sys.argv[1])
    from bench_write import load
    from veltrane.codecs import vtk
    source, out, version, binary = sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == "1"
    base = rss("VmRSS")
    mesh, arrays = load(source)
    reset_peak()
    vtk.write(out, mesh, version=version, binary=binary)
    print(rss("VmHWM") - base, arrays)
""")

# Peak RSS growth of the VTK library's writer in a fresh process of this
# interpreter, one write of each mode, from before its grid was made.
VTK_PEAK = RSS + textwrap.dedent("""
    import json, sys
    sys.path.insert(0, sys.argv[1])
    from bench_write import RUNS, VTK_MODULES, vtk_grid, vtk_library, vtk_library_write
    vtk_library(*VTK_MODULES)
    source, out = sys.argv[2], sys.argv[3]
    base = rss("VmRSS")
    grid = vtk_grid(source)
    peaks = {}
    for version, binary in RUNS:
        reset_peak()
        vtk_library_write(grid, out, version, binary)
        peaks[f"{version} {binary}"] = rss("VmHWM") - base
    print(json.dumps(peaks))
""")
VTK_MODULES = (*XML_VTK_MODULES, "vtkIOLegacy")


def tetrahedra(n, path):
    """n points and n random tetrahedra on them, saved as .npz."""
    rng = np.random.default_rng(3)
    np.savez(
        path,
        points=rng.uniform(-1e3, 1e3, (n, 3)),
        connectivity=rng.integers(0, n, 4 * n),
        offsets=np.arange(0, 4 * n + 1, 4),
        types=np.full(n, 10, np.uint8),
    )
    return path


def load(source):
    """The mesh of a .npz of tetrahedra or of a file, and the bytes of its arrays."""
    if source.endswith(".npz"):
        with np.load(source) as d:
            cells = {"CELLS": CellBlock(d["connectivity"], d["offsets"])}
            mesh = Mesh(points=d["points"], cells=cells, cell_types=d["types"])
    else:
        mesh = vtk.read(source)
    arrays = [mesh.points, mesh.cell_types]
    arrays += [a for b in mesh.cells.values() for a in (b.connectivity, b.offsets)]
    arrays += [*mesh.point_data.values(), *mesh.cell_data.values(), *mesh.field_data.values()]
    return mesh, sum(np.asarray(a).nbytes for a in arrays if a is not None)


def vtk_grid(source):
    """The VTK library's grid of a .npz of tetrahedra (from the same arrays)
    or of a file (by its reader); None where the library is not installed."""
    if vtk_library(*VTK_MODULES) is None:
        return None
    if str(source).endswith(".npz"):
        return xml_vtk_grid(source)
    return vtk_library_read(source).GetOutput()


def vtk_library_write(grid, out, version, binary):
    """One write of `grid` by the VTK library's legacy writer."""
    w = vtk_library("vtkIOLegacy").vtkUnstructuredGridWriter()
    w.SetInputData(grid)
    w.SetFileName(str(out))
    w.SetFileVersion(42 if version == "4.2" else 51)
    w.SetFileTypeToBinary() if binary else w.SetFileTypeToASCII()
    assert w.Write()


def vtk_library_peaks(source, out):
    """{(version, binary): peak RSS growth} of the VTK library's writer, each
    mode written once in a child process from before the grid was made."""
    args = [sys.executable, "-c", VTK_PEAK, str(HERE), str(source), str(out)]
    got = json.loads(subprocess.run(args, capture_output=True, text=True, check=True).stdout)
    return {(v, b): got[f"{v} {b}"] for v, b in RUNS}


def our_peak(source, out, version, binary):
    """vtk.write's peak RSS growth in a child process, and the mesh's arrays."""
    args = [sys.executable, "-c", OURS, str(HERE), str(source), str(out), version, str(int(binary))]
    got = subprocess.run(args, capture_output=True, text=True, check=True).stdout.split()
    return int(got[0]), int(got[1])


def compare(label, source, tmp, rounds):
    mesh, arrays = load(str(source))
    print(f"  {label} (arrays {arrays / MIB:.1f} MiB)")
    print(
        f"    {'layout':<8}{'encoding':<10}{'vtk.write':>10}{'VTK writer':>12}{'ratio':>9}"
        f"       peak RSS growth: ours (over the arrays)      VTK"
    )
    grid = vtk_grid(source)
    their_peaks = None if grid is None else vtk_library_peaks(source, tmp / "theirs.vtk")
    for version, binary in RUNS:
        runs = [partial(vtk.write, tmp / "ours.vtk", mesh, version=version, binary=binary)]
        if grid is not None:
            runs.append(partial(vtk_library_write, grid, tmp / "theirs.vtk", version, binary))
        for run in runs:
            run()  # the first write of a mode, not counted
        ours, *theirs = medians(runs, rounds)
        peak, _ = our_peak(source, tmp / "ours.vtk", version, binary)
        ok_peak = "ok" if peak < arrays + SLACK else "MISSED"
        line = f"    {version:<8}{'BINARY' if binary else 'ASCII':<10}{ours:9.3f}s"
        if not theirs:
            line += f"{'n/a':>12}{'':>9}"
        else:
            secs, their_peak = theirs[0], their_peaks[version, binary]
            ok = "ok" if secs / ours >= SPEED_TARGET else "MISSED"
            line += f"{secs:11.3f}s{secs / ours:8.2f}x {ok:<6}"
        line += f"{peak / MIB:11.1f} MiB ({(peak - arrays) / MIB:+6.1f} MiB) {ok_peak:<6}"
        if theirs:
            line += f"{their_peak / MIB:7.1f} MiB"
        print(line, flush=True)
    (tmp / "ours.vtk").unlink(missing_ok=True)
    (tmp / "theirs.vtk").unlink(missing_ok=True)


def bench_write(rounds, tmp, quick=False):
    print(
        f"\nvtk.write vs the VTK library's legacy writer (seconds, median of {rounds} after a "
        f"first round not counted; targets: >= {SPEED_TARGET}x faster, peak RSS growth below "
        f"the arrays + {SLACK // MIB} MiB)"
    )
    n = 10**5 if quick else 10**6
    source = tetrahedra(n, tmp / "tetrahedra.npz")
    compare(f"{n} points, {n} tetrahedra", source, tmp, rounds)
    # Decompressed: the VTK library's reader takes no gzip.
    grid = tmp / "grid.vtk"
    grid.write_bytes(gzip.decompress(EXAMPLE.read_bytes()))
    compare(EXAMPLE.name, grid, tmp, rounds)
    bench_write_xml(rounds, tmp, quick=quick)


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        bench_write(int(sys.argv[1]) if len(sys.argv) > 1 else 5, Path(tmp))
