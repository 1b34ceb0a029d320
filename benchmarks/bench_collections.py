"""Files that name other files, and series: a 4-piece .pvtu against the VTK
library's parallel reader; 200 steps of a 1 MB .vtu through
``read_series(...).to_dask(...).mean(axis=0)`` on Dask's threads and on a
2-worker local cluster against a plain loop of ``vtk.read(threads=1)``; a
VTKHDF file against the VTK library's HDF reader and against h5py reading the
same datasets. Run from bench.py, or alone:

    VELTRANE_ENV=bench tools/in-env python benchmarks/bench_collections.py [--quick]

The VTK library's readers run in this process, their rounds interleaved
with vtk.read's, as in bench_read.py.
"""

from __future__ import annotations

import argparse
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from bench_read import median, medians, tetrahedra, vtk_library

from veltrane.codecs import vtk

CORES = 2  # the series targets are stated for 2 threads and 2 workers


def mark(ok):
    return "ok" if ok else "MISSED"


def vtk_library_reader(kind):
    """A function that reads a path with the VTK library's reader of `kind`
    ("pvtu" or "hdf") and returns the reader, which holds what it read;
    None where the library is missing."""
    modules = vtk_library("vtkIOXML", "vtkIOHDF")
    if modules is None:
        return None
    xml, hdf = modules
    cls = {"pvtu": xml.vtkXMLPUnstructuredGridReader, "hdf": hdf.vtkHDFReader}[kind]

    def read(path):
        r = cls()
        r.SetFileName(str(path))
        r.Update()
        assert r.GetOutputDataObject(0).GetNumberOfPoints() > 0
        return r

    return read


# -- pieces ------------------------------------------------------------------------


def write_pieces(tmp, n, parts):
    """`parts` pieces of n / parts points and tetrahedra each, as a .pvtu of
    appended base64 zlib pieces (the VTK library's own defaults)."""
    lines = [
        '<VTKFile type="PUnstructuredGrid" version="1.0">',
        '  <PUnstructuredGrid GhostLevel="0">',
        '    <PPointData><PDataArray type="Float64" Name="t"/></PPointData>',
        '    <PCellData><PDataArray type="Int32" Name="id"/></PCellData>',
        '    <PPoints><PDataArray type="Float64" NumberOfComponents="3"/></PPoints>',
    ]
    for p in range(parts):
        vtk.write(tmp / f"pieces_{p}.vtu", tetrahedra(n // parts, seed=p))
        lines.append(f'    <Piece Source="pieces_{p}.vtu"/>')
    lines += ["  </PUnstructuredGrid>", "</VTKFile>", ""]
    path = tmp / "pieces.pvtu"
    path.write_text("\n".join(lines))
    return path


def bench_pieces(rounds, tmp, quick):
    n = 10**5 if quick else 10**6
    path = write_pieces(tmp, n, 4)
    size = sum(p.stat().st_size for p in tmp.glob("pieces_*.vtu")) / 2**20
    print(
        f"\n4-piece .pvtu, {n} points and tetrahedra, {size:.1f} MiB (seconds, medians of {rounds})"
    )
    theirs = vtk_library_reader("pvtu")
    reads = [lambda: vtk.read(path, threads=1), lambda: vtk.read(path)]
    one, many, *lib = medians(reads + ([lambda: theirs(path)] if theirs else []), rounds)
    print(f"  vtk.read, 1 thread            {one:8.3f}")
    print(f"  vtk.read, every core          {many:8.3f}   {one / many:.2f}x one thread")
    lib = lib[0] if lib else None
    if lib is not None:
        print(
            f"  VTK library's parallel reader {lib:8.3f}   vtk.read is {lib / one:.2f}x faster on "
            f"1 thread (target >= 3x) {mark(lib / one >= 3)}"
        )


# -- a series through Dask -------------------------------------------------------


def write_series(tmp, steps, n):
    """`steps` .vtu files of about 1 MB each (appended base64 zlib, the
    defaults), of one mesh whose array 'u' changes: multiples of 2^-10 below
    2^20, whose sums are exact in any order, so every way of taking the mean
    gives the same bits."""
    rng = np.random.default_rng(11)
    mesh = tetrahedra(n)
    for k in range(steps):
        mesh.point_data = {"u": rng.integers(0, 2**30, n) / 1024.0}
        vtk.write(tmp / f"run_{k:04d}.vtu", mesh)
    return str(tmp / "run_*.vtu")


def loop_mean(pattern):
    paths = sorted(Path(pattern).parent.glob(Path(pattern).name))
    total = None
    for p in paths:
        u = vtk.read(p, threads=1).point_data["u"]
        total = u.copy() if total is None else total + u
    return total / len(paths)


def bench_series(rounds, tmp, quick):
    try:
        import dask
        import distributed
    except ImportError:
        print("\nseries through Dask: dask or distributed is not installed; skipped")
        return
    steps, n = (20, 19_000) if quick else (200, 19_000)
    folder = tmp / "series"
    folder.mkdir()
    pattern = write_series(folder, steps, n)
    mib = next(folder.glob("*.vtu")).stat().st_size / 2**20
    print(
        f"\n{steps} steps of a {mib:.2f} MiB .vtu, the mean of a point array "
        f"(seconds, medians of {rounds})"
    )

    def dask_mean(**compute):
        return vtk.read_series(pattern).to_dask("u").mean(axis=0).compute(**compute)

    t0 = time.perf_counter()
    cluster = distributed.LocalCluster(
        n_workers=CORES, threads_per_worker=1, processes=True, dashboard_address=None
    )
    client = distributed.Client(cluster, set_as_default=False)
    print(f"  (a {CORES}-worker local cluster took {time.perf_counter() - t0:.1f} s to start)")
    try:
        want = loop_mean(pattern)
        got = {
            "threads": dask_mean(scheduler="threads", num_workers=CORES),
            "cluster": dask_mean(scheduler=client),
        }
        with dask.config.set(scheduler="threads", num_workers=CORES):
            loop, threaded, alone = medians(
                [
                    lambda: loop_mean(pattern),
                    lambda: dask_mean(scheduler="threads"),
                    lambda: dask_mean(scheduler="sync"),
                ],
                rounds,
            )
        clustered = median(lambda: dask_mean(scheduler=client), rounds)
    finally:
        client.close()
        cluster.close()
    print(f"  plain loop of vtk.read(threads=1)       {loop:8.3f}")
    same = got["threads"].tobytes() == want.tobytes()
    print(
        f"  Dask, threaded scheduler, {CORES} threads    {threaded:8.3f}   {loop / threaded:.2f}x "
        f"the loop (target >= 1.6x) {mark(loop / threaded >= 1.6)}; the same bits {mark(same)}"
    )
    # A task decodes only its array (a .vtu of one piece), where the loop
    # reads each whole mesh: most of the gain is there, the rest is threads.
    print(
        f"  Dask, synchronous scheduler, 1 thread  {alone:8.3f}   {loop / alone:.2f}x the loop; "
        f"threads add {alone / threaded:.2f}x"
    )
    # A cluster's scheduler costs milliseconds a task, which steps this small
    # do not repay on one machine; it is there for the same code on many.
    same = got["cluster"].tobytes() == want.tobytes()
    print(
        f"  Dask, local cluster of {CORES} workers       {clustered:8.3f}   "
        f"{loop / clustered:.2f}x the loop; the same bits {mark(same)}"
    )


# -- VTKHDF --------------------------------------------------------------------------


def write_hdf(path, mesh):
    """An unstructured grid as a VTKHDF file, one partition, by h5py."""
    import h5py

    block = mesh.cells["CELLS"]
    with h5py.File(path, "w") as f:
        g = f.create_group("VTKHDF")
        g.attrs["Version"] = np.array([2, 2])
        g.attrs.create("Type", np.bytes_("UnstructuredGrid"))
        g["NumberOfPoints"] = np.array([mesh.n_points], np.int64)
        g["NumberOfCells"] = np.array([len(block)], np.int64)
        g["NumberOfConnectivityIds"] = np.array([len(block.connectivity)], np.int64)
        g["Points"] = mesh.points
        g["Connectivity"] = block.connectivity
        g["Offsets"] = block.offsets
        g["Types"] = mesh.cell_types
        g.create_group("PointData")["t"] = mesh.point_data["t"]
        g.create_group("CellData")["id"] = mesh.cell_data["id"]


def h5py_read(path):
    """Every dataset of the file read whole: the floor of any VTKHDF reader."""
    import h5py

    with h5py.File(path, "r") as f:
        out = []
        f["VTKHDF"].visititems(
            lambda name, obj: out.append(obj[()]) if hasattr(obj, "shape") else None
        )
        return out


def bench_hdf(rounds, tmp, quick):
    try:
        import h5py  # noqa: F401
    except ImportError:
        print("\nVTKHDF: h5py is not installed; skipped")
        return
    n = 10**5 if quick else 10**6
    path = tmp / "tets.vtkhdf"
    write_hdf(path, tetrahedra(n))
    mib = path.stat().st_size / 2**20
    print(f"\nVTKHDF, {n} points and tetrahedra, {mib:.1f} MiB (seconds, medians of {rounds})")
    theirs = vtk_library_reader("hdf")
    reads = [lambda: vtk.read(path), lambda: h5py_read(path)]
    ours, floor, *lib = medians(reads + ([lambda: theirs(path)] if theirs else []), rounds)
    print(f"  vtk.read                      {ours:8.3f}")
    print(
        f"  h5py, every dataset read      {floor:8.3f}   vtk.read takes {ours / floor:.2f}x "
        f"(target within 1.2x) {mark(ours / floor <= 1.2)}"
    )
    lib = lib[0] if lib else None
    if lib is not None:
        print(
            f"  VTK library's HDF reader      {lib:8.3f}   vtk.read is {lib / ours:.2f}x faster "
            f"(target >= 1x) {mark(lib >= ours)}"
        )


def bench_collections(rounds, tmp, quick=False):
    tmp = Path(tmp) / "collections"
    tmp.mkdir()
    bench_pieces(rounds, tmp, quick)
    bench_series(rounds, tmp, quick)
    bench_hdf(rounds, tmp, quick)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--quick", action="store_true", help="small sizes, for a smoke test")
    args = p.parse_args(argv)
    with tempfile.TemporaryDirectory() as tmp:
        bench_collections(3 if args.quick else args.rounds, tmp, quick=args.quick)


if __name__ == "__main__":
    sys.exit(main())
