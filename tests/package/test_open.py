"""vtk.open: the head's description of every format, single arrays, memory
maps, and Dask arrays whose tasks read their own rows, damaged ones too."""

import pathlib
import re
import shutil

import numpy as np
import pytest

from veltrane.codecs import vtk

FIXTURES = pathlib.Path(__file__).parent.parent / "data" / "fixtures"
N = 5000


def mesh():
    rng = np.random.default_rng(5)
    return vtk.Mesh(
        points=rng.random((N, 3)),
        cells={"CELLS": vtk.CellBlock.from_cells([[0, 1, 2]] * 100)},
        cell_types=np.full(100, vtk.CELL_TYPES["TRIANGLE"], np.uint8),
        point_data={"t": rng.random(N).astype(np.float32), "v": rng.random((N, 3))},
        cell_data={"c": np.arange(100)},
        field_data={"f": np.arange(7.0)},
    )


XML = {
    "raw": dict(encoding="appended", raw=True, compression=None),
    "raw-zlib": dict(encoding="appended", raw=True, compression="zlib"),
    "raw-lz4": dict(encoding="appended", raw=True, compression="lz4"),
    "raw-lzma-u64": dict(encoding="appended", raw=True, compression="lzma", header_type="UInt64"),
    "inline": dict(encoding="binary"),
    "appended-base64": dict(encoding="appended", compression=None),
    "ascii": dict(encoding="ascii"),
}


@pytest.mark.parametrize("how", XML)
def test_xml_head_arrays_and_dask_chunks(tmp_path, how):
    m, path = mesh(), tmp_path / "m.vtu"
    vtk.write(path, m, **XML[how])
    with vtk.open(path) as f:
        assert (f.dataset, f.n_points, f.n_cells) == ("UNSTRUCTURED_GRID", N, 100)
        specs = {s.name: s for s in f.arrays}
        assert [(s.name, s.association) for s in f.arrays] == [
            ("f", "field"),
            ("t", "point"),
            ("v", "point"),
            ("c", "cell"),
        ]
        v = specs["v"]
        assert (v.dtype, v.shape) == (np.dtype(np.float64), (N, 3))
        encoding = how.split("-")[0] if how != "appended-base64" else "base64"
        assert v.encoding == {"inline": "base64"}.get(encoding, encoding)
        assert v.compressor == {
            "raw": None,
            "ascii": None,
            "appended-base64": None,
            "inline": "zlib",
        }.get(how, how.split("-")[-2 if how.endswith("u64") else -1])
        if how == "raw":
            assert v.nbytes == N * 3 * 8
        for s in f.arrays:
            want = getattr(m, s.association + "_data")[s.name]
            got = f.array(s.name)
            assert got.dtype == want.dtype and got.tobytes() == want.tobytes()
        points = f.points()
    assert np.array_equal(points, m.points)
    lazy = f.to_dask("v", chunk_bytes=10_000)
    cut = how.startswith("raw")
    assert len(lazy.chunks[0]) == (N * 24 // 10_000 + 1 if cut else 1)
    for scheduler in ("synchronous", "threads"):
        got = lazy.compute(scheduler=scheduler)
        assert got.dtype == np.float64 and got.tobytes() == m.point_data["v"].tobytes()
    # Chunks that start and end inside compressed blocks, of several blocks.
    small = f.to_dask("t", chunk_bytes=3_000).compute(scheduler="threads")
    assert small.tobytes() == m.point_data["t"].tobytes()
    assert np.array_equal(f.to_dask("c", "cell").compute(), m.cell_data["c"])


def test_an_uncompressed_raw_array_is_a_read_only_memory_map(tmp_path):
    m, path = mesh(), tmp_path / "m.vtu"
    vtk.write(path, m, encoding="appended", raw=True, compression=None)
    with vtk.open(path) as f:
        v = f.array("v")
    base = v
    while base.base is not None and not isinstance(base, np.memmap):
        base = base.base
    assert isinstance(base, np.memmap)
    assert not v.flags.writeable and not v.flags.owndata
    with pytest.raises(ValueError):
        v[0, 0] = 1.0
    # Valid after the File is closed.
    assert v.tobytes() == m.point_data["v"].tobytes()


def test_a_damaged_chunk_is_the_error_the_whole_read_gives(tmp_path):
    m, path = mesh(), tmp_path / "m.vtu"
    vtk.write(path, m, encoding="appended", raw=True, compression="zlib", level=1)
    f = vtk.open(path)
    lazy = f.to_dask("v", chunk_bytes=10_000)
    # Spoil bytes in the middle of the compressed blocks of 'v'.
    data = bytearray(path.read_bytes())
    offset = int(re.search(rb'Name="v"[^>]*offset="([0-9]+)"', data)[1])
    at = data.index(b"<AppendedData") + data[data.index(b"<AppendedData") :].index(b"_") + 1
    middle = at + offset + f.spec("v").nbytes // 2
    data[middle : middle + 64] = bytes(64)
    path.write_bytes(bytes(data))
    with pytest.raises(vtk.VtkFormatError) as whole:
        vtk.read(path)
    with pytest.raises(vtk.VtkFormatError) as chunk:
        lazy.compute(scheduler="synchronous")
    assert chunk.value.args == whole.value.args
    assert "'v'" in str(chunk.value)


@pytest.mark.parametrize(
    "name",
    ["hdf/ugrid.vtkhdf", "hdf/polydata.vtkhdf", "hdf/image.vtkhdf", "hdf/partitioned.vtkhdf"],
)
def test_vtkhdf_head_arrays_and_dask(name):
    path = FIXTURES / name
    full = vtk.read(path)
    with vtk.open(path) as f:
        assert (f.dataset, f.n_points, f.n_cells) == (full.dataset, full.n_points, full.n_cells)
        held = {(s.association, s.name) for s in f.arrays}
        want = {(g, n) for g in ("point", "cell", "field") for n in getattr(full, g + "_data")}
        assert held == want
        for s in f.arrays:
            assert s.encoding is None
            values = getattr(full, s.association + "_data")[s.name]
            assert f.array(s.name, s.association).tobytes() == values.tobytes()
            if values.dtype.kind != "U":
                assert (s.dtype, s.shape) == (values.dtype, values.shape)
                lazy = f.to_dask(s.name, s.association, chunk_bytes=16)
                assert lazy.compute(scheduler="threads").tobytes() == values.tobytes()


def test_vtkhdf_chunks_read_slices(tmp_path):
    h5py = pytest.importorskip("h5py")
    path = tmp_path / "u.vtkhdf"
    shutil.copy(FIXTURES / "hdf/ugrid.vtkhdf", path)
    with h5py.File(path, "r+") as h:
        values = h["VTKHDF/PointData/Float32"][()]
        del h["VTKHDF/PointData/Float32"]
        h.create_dataset("VTKHDF/PointData/Float32", data=values, chunks=(3,), compression="gzip")
    with vtk.open(path) as f:
        spec = f.spec("Float32")
        assert spec.compressor == "gzip"
        lazy = f.to_dask("Float32", chunk_bytes=12)
    assert lazy.chunks[0] == (3,) * (len(values) // 3) + (
        (len(values) % 3,) if len(values) % 3 else ()
    )
    assert (
        lazy.compute(scheduler="synchronous").tobytes()
        == vtk.read(path).point_data["Float32"].tobytes()
    )


@pytest.mark.parametrize(
    ("name", "encoding"),
    [
        ("vtk_ugrid_binary_42.vtk", "raw"),
        ("vtk_polydata_ascii_51.vtk", "ascii"),
        ("collections/pieces_ugrid.pvtu", None),
    ],
)
def test_legacy_and_collections_open(name, encoding):
    path = FIXTURES / name
    full = vtk.read(path)
    with vtk.open(path) as f:
        assert (f.dataset, f.n_points, f.n_cells) == (full.dataset, full.n_points, full.n_cells)
        assert f.arrays and {s.encoding for s in f.arrays} == {encoding}
        for s in f.arrays:
            values = getattr(full, s.association + "_data")[s.name]
            assert f.array(s.name, s.association).tobytes() == values.tobytes()
            assert f.to_dask(s.name, s.association).compute().tobytes() == values.tobytes()
        with pytest.raises(KeyError, match="no array 'absent'"):
            f.array("absent")
        mesh = f.read(arrays=[f.arrays[0].name], geometry=False)
        assert mesh.points is None and mesh.n_points == full.n_points


def test_legacy_binary_chunks_are_exact_byte_ranges(tmp_path):
    m, path = mesh(), tmp_path / "m.vtk"
    vtk.write(path, m, binary=True)
    with vtk.open(path) as f:
        assert f.spec("v").encoding == "raw" and f.spec("v").nbytes == N * 3 * 8
        lazy = f.to_dask("v", chunk_bytes=10_000)
        assert f.array("t").tobytes() == m.point_data["t"].tobytes()
    assert len(lazy.chunks[0]) == N * 24 // 10_000 + 1
    for scheduler in ("synchronous", "threads"):
        assert lazy.compute(scheduler=scheduler).tobytes() == m.point_data["v"].tobytes()
    # Cut short inside 'c', the last array: its last chunk's bytes are gone.
    lazy = vtk.open(path).to_dask("c", chunk_bytes=80)
    path.write_bytes(path.read_bytes()[:-100])
    with pytest.raises(vtk.VtkFormatError) as whole:
        vtk.read(path)
    with pytest.raises(vtk.VtkFormatError) as chunk:
        lazy.compute(scheduler="synchronous")
    assert chunk.value.args == whole.value.args
