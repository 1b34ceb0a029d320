"""vtk.write, write_series and SeriesWriter of VTKHDF files: every dataset and
a MultiBlock read back bit for bit by this package (where it reads the kind)
and by the VTK library's vtkHDFReader; compressed chunks read by HDF5 itself;
a series whose unchanged parts are stored once; a writer killed between two
steps; and what the format cannot hold, refused before a file is made."""

import copy
import os
import pathlib
import sys

import numpy as np
import pytest
from conftest import run_python
from truth import data_matches, geometry_matches, same

from veltrane.codecs import vtk

h5py = pytest.importorskip("h5py")
sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "tools"))

RNG = np.random.default_rng(7)


def unstructured(polyhedra=False):
    cells = [[0, 1, 2, 3], [3, 4, 5], [5], [0, 1, 2, 4, 5, 3]]
    types = [10, 5, 1, 13]
    if polyhedra:
        # A pyramid as a face stream, beside the other cells.
        cells.append([5, 4, 0, 1, 2, 3, 3, 0, 1, 4, 3, 1, 2, 4, 3, 2, 3, 4, 3, 3, 0, 4])
        types.append(42)
    return vtk.Mesh(
        points=RNG.random((6, 3)),
        cells={"CELLS": vtk.CellBlock.from_cells(cells)},
        cell_types=np.array(types, np.uint8),
        point_data={"T": np.arange(6, dtype=np.float32), "v": RNG.random((6, 3))},
        cell_data={"id": np.arange(len(types), dtype=np.int16), "u": RNG.random(len(types))},
        field_data={"f": np.array([1.5, -0.0, np.nan]), "pair": np.arange(6).reshape(3, 2)},
        point_info={"v": vtk.ArrayInfo("vectors"), "T": vtk.ArrayInfo("scalars")},
        cell_info={"u": vtk.ArrayInfo("scalars")},
    )


def polydata():
    sections = {
        "VERTICES": [[0], [1]],
        "LINES": [[0, 1, 2]],
        "POLYGONS": [[0, 1, 2], [1, 2, 3, 4]],
        "TRIANGLE_STRIPS": [[0, 1, 2, 3]],
    }
    return vtk.Mesh(
        points=RNG.random((5, 3)).astype(np.float32).astype(np.float64),
        cells={k: vtk.CellBlock.from_cells(v) for k, v in sections.items()},
        dataset="POLYDATA",
        points_type="float",
        point_data={"n": RNG.random((5, 3)), "g": np.arange(5, dtype=np.int64)},
        cell_data={"c": np.arange(6, dtype=np.uint32)},
        point_info={"n": vtk.ArrayInfo("normals"), "g": vtk.ArrayInfo("global_ids")},
    )


def image(dims=(4, 3, 2), extent=None):
    n = int(np.prod(dims))
    cells = int(np.prod([d - 1 if d > 1 else 1 for d in dims]))
    first = (0, 0, 0) if extent is None else extent
    return vtk.Mesh(
        dataset="STRUCTURED_POINTS",
        dimensions=dims,
        origin=(1.0, -2.0, 0.5),
        spacing=(0.5, 1.0, 2.0),
        extent=tuple(v for k in range(3) for v in (first[k], first[k] + dims[k] - 1)),
        direction=np.array([[0.0, -1, 0], [1, 0, 0], [0, 0, 1]]),
        point_data={"p": RNG.random(n), "w": RNG.random((n, 3)).astype(np.float32)},
        cell_data={"c": np.arange(cells, dtype=np.int32)},
        field_data={"note": np.array(["hello", "wörld"])},
        point_info={"w": vtk.ArrayInfo("vectors")},
    )


def structured(dims=(3, 2, 2)):
    n = int(np.prod(dims))
    return vtk.Mesh(
        points=RNG.random((n, 3)),
        dataset="STRUCTURED_GRID",
        dimensions=dims,
        extent=(0, dims[0] - 1, 0, dims[1] - 1, 0, dims[2] - 1),
        point_data={"p": RNG.random((n, 2))},
        cell_data={"c": np.arange(vtk.Mesh(dataset="STRUCTURED_GRID", dimensions=dims).n_cells)},
    )


def rectilinear(dims=(3, 4, 1)):
    x, y, z = (np.cumsum(RNG.random(d)) for d in dims)
    mesh = vtk.Mesh(
        dataset="RECTILINEAR_GRID",
        dimensions=dims,
        # z declared float, as the VTK library reads it: its file's type
        coordinates=(x, y, z.astype(np.float32).astype(np.float64)),
        points_type=("double", "double", "float"),
        extent=(0, dims[0] - 1, 0, dims[1] - 1, 0, dims[2] - 1),
    )
    mesh.point_data = {"p": RNG.random(mesh.n_points).astype(np.float32)}
    mesh.cell_data = {"c": RNG.integers(0, 9, (mesh.n_cells, 3)).astype(np.int8)}
    mesh.cell_info = {"c": vtk.ArrayInfo("scalars")}
    return mesh


MESHES = {
    "unstructured": unstructured,
    "polyhedra": lambda: unstructured(polyhedra=True),
    "polydata": polydata,
    "image": image,
    "image shifted and thin in z": lambda: image((4, 3, 1), (2, -1, 5)),
    "image thin in y": lambda: image((4, 1, 3)),
    "image of one point": lambda: image((1, 1, 1)),
    "structured": structured,
    "structured thin in x": lambda: structured((1, 3, 2)),
    "rectilinear": rectilinear,
}
# What this package's reader reads.
READ_HERE = ("UNSTRUCTURED_GRID", "POLYDATA", "STRUCTURED_POINTS")


def vtk_library():
    lib = pytest.importorskip("vtk")
    import xml_truth  # needs the VTK library

    lib.vtkLogger.SetStderrVerbosity(lib.vtkLogger.VERBOSITY_OFF)
    return lib, xml_truth


def vtk_read(path, step=None):
    """What vtkHDFReader gives (a step of a file of steps), as the keys of
    the fixtures' truth."""
    lib, xml_truth = vtk_library()
    r = lib.vtkHDFReader()
    r.SetFileName(str(path))
    if step is not None:
        r.UpdateInformation()
        r.SetStep(step)
    r.Update()
    out = r.GetOutputDataObject(0)
    if out.IsA("vtkCompositeDataSet"):
        return r, out
    return r, xml_truth.dataset(out)


def matches(mesh, want, roles=True):
    """The mesh written equals what a reader gave, bit for bit."""
    assert mesh.dataset == str(want["meta/dataset"])
    geometry_matches(mesh, want)
    for group in ("point", "cell", "field"):
        infos = getattr(mesh, f"{group}_info")
        infos.update({n: vtk.ArrayInfo() for n in getattr(mesh, f"{group}_data") if n not in infos})
    if not roles:
        want = {k: v for k, v in want.items() if not k.startswith("active/")}
        mesh.point_info = mesh.cell_info = {}
    data_matches(mesh, want)


def ours(back):
    """What this package's reader gives, as truth keys, for `matches`."""
    want = {"meta/dataset": np.array(back.dataset)}
    if back.dataset == "STRUCTURED_POINTS":
        want["points"] = back.points
        for key in ("dimensions", "extent"):
            want[key] = np.array(getattr(back, key), np.int64)
        for key in ("origin", "spacing", "direction"):
            want[key] = getattr(back, key)
    else:
        want["points"] = back.points
    for section, block in back.cells.items():
        want[f"cells/{section}/connectivity"] = block.connectivity
        want[f"cells/{section}/offsets"] = block.offsets
    if back.cell_types is not None:
        want["cell_types"] = back.cell_types
    for group in ("point_data", "cell_data", "field_data"):
        for name, values in getattr(back, group).items():
            want[f"{group}/{name}"] = values
        if group == "field_data":
            continue
        infos = getattr(back, group.replace("data", "info"))
        for role, key in (("scalars", "scalars"), ("vectors", "vectors"), ("normals", "normals")):
            holders = [n for n, i in infos.items() if i.role == role]
            if holders:
                want[f"active/{group}/{key}"] = np.array(holders[0])
        for role, key in (("global_ids", "global_ids"),):
            holders = [n for n, i in infos.items() if i.role == role]
            if holders:
                want[f"active/{group}/{key}"] = np.array(holders[0])
    return want


class TestRoundTrip:
    @pytest.mark.parametrize("name", MESHES)
    @pytest.mark.parametrize("compression", ["gzip", None])
    def test_read_back_as_written(self, name, compression, tmp_path):
        mesh = MESHES[name]()
        path = tmp_path / "x.vtkhdf"
        vtk.write(path, mesh, compression=compression, threads=2)
        if mesh.dataset in READ_HERE and (mesh.cell_types is None or 42 not in mesh.cell_types):
            # This package reads no string arrays (yet): a copy without them.
            plain = copy.copy(mesh)
            plain.field_data = {k: v for k, v in mesh.field_data.items() if v.dtype.kind != "U"}
            vtk.write(tmp_path / "plain.vtkhdf", plain, compression=compression, threads=2)
            matches(plain, ours(vtk.read(tmp_path / "plain.vtkhdf")))
        _, want = vtk_read(path)
        matches(mesh, want)


def plain(mesh):
    """A copy without string arrays, which this package's reader does not read."""
    out = copy.copy(mesh)
    out.field_data = {k: v for k, v in mesh.field_data.items() if v.dtype.kind != "U"}
    return out


def stepped(name):
    """Three steps of a kind: the first; its points moved (coordinates
    changed) and point data changed over the same cells; another mesh."""
    first = MESHES[name]()
    moved = copy.copy(first)
    moved.point_data = {k: v + 1 for k, v in first.point_data.items()}
    if first.dataset == "RECTILINEAR_GRID":
        moved.coordinates = (first.coordinates[0] * 2, *first.coordinates[1:])
    elif first.dataset != "STRUCTURED_POINTS":
        moved.points = (first.points + 1).astype(np.float32).astype(np.float64)
    other = MESHES[name]()
    if name == "polyhedra":
        # Other cells: a tetrahedron as faces between two polyhedra.
        cells = [
            other.cells["CELLS"][-1],
            [0, 1, 2],
            [4, 3, 0, 1, 2, 3, 0, 1, 3, 3, 1, 2, 3, 3, 2, 0, 3],
        ]
        other.cells = {"CELLS": vtk.CellBlock.from_cells(cells)}
        other.cell_types = np.array([42, 5, 42], np.uint8)
        other.cell_data = {"id": np.arange(3, dtype=np.int16), "u": RNG.random(3)}
    return [first, moved, other]


class TestSeries:
    @pytest.mark.parametrize(
        "name", ["unstructured", "polyhedra", "polydata", "image", "structured", "rectilinear"]
    )
    def test_every_step_read_back(self, name, tmp_path):
        steps, times = stepped(name), [0.0, 0.1, 2.5]
        path = tmp_path / "s.vtkhdf"
        vtk.write_series(path, steps, times, level=1)
        first = steps[0]
        if first.dataset in READ_HERE and name != "polyhedra":
            vtk.write_series(tmp_path / "plain.vtkhdf", [plain(m) for m in steps], times)
            series = vtk.read_series(tmp_path / "plain.vtkhdf")
            assert series.times.tolist() == times
            for k, mesh in enumerate(steps):
                matches(plain(mesh), ours(series[k]))
        for k, mesh in enumerate(steps):
            reader, want = vtk_read(path, k)
            assert reader.GetNumberOfSteps() == 3
            # The VTK library adds the time of the step it read.
            same(want.pop("field_data/Time"), np.array([times[k]]), "Time")
            matches(copy.copy(mesh), want)

    def test_what_does_not_change_is_stored_once(self, tmp_path):
        mesh = unstructured()
        steps = [mesh, copy.copy(mesh), copy.copy(mesh)]
        steps[1].point_data = {**mesh.point_data, "T": mesh.point_data["T"] + 1}
        steps[2].points = mesh.points + 1
        steps[2].point_data = steps[1].point_data
        path = tmp_path / "s.vtkhdf"
        vtk.write_series(path, steps, [0, 1, 2])
        with h5py.File(path) as f:
            g = f["VTKHDF"]
            # Cells once; points and T twice; v once.
            assert (g["Connectivity"].shape, g["Types"].shape) == ((14,), (4,))
            assert (g["Points"].shape, g["PointData/T"].shape) == ((12, 3), (12,))
            assert g["PointData/v"].shape == (6, 3) and g["NumberOfCells"][()].tolist() == [4]
            s = g["Steps"]
            assert s.attrs["NSteps"] == 3 and s["Values"].dtype == np.float64
            offsets = {k: s[k][()].tolist() for k in ("PointOffsets", "CellOffsets", "PartOffsets")}
            assert offsets == {
                "PointOffsets": [0, 0, 6],
                "CellOffsets": [0] * 3,
                "PartOffsets": [0] * 3,
            }
            assert s["PointDataOffsets/T"][()].tolist() == [0, 6, 6]
            assert s["PointDataOffsets/v"][()].tolist() == [0, 0, 0]
            assert s["FieldDataSizes/pair"][()].tolist() == [[2, 3]] * 3

    def test_steps_that_do_not_fit(self, tmp_path):
        path = tmp_path / "s.vtkhdf"
        other = unstructured()
        other.point_data = {"T": other.point_data["T"]}
        narrower = polydata()
        narrower.points = narrower.points + 0.1  # no longer float32 values
        for steps, times, message in (
            ([unstructured(), polydata()], [0, 1], "step 1 is a POLYDATA"),
            ([unstructured(), other], [0, 1], r"step 1: PointData arrays \['T'\]"),
            ([image(), image((4, 3, 3))], [0, 1], "step 1: WholeExtent"),
            ([polydata(), narrower], [0, 1], "step 1: Points are float64"),
            ([unstructured()] * 2, [1, 1], "time 1.0 of step 1 does not follow 1.0"),
            ([unstructured()] * 2, [0, 1, 2], "2 meshes for 3 times"),
        ):
            with pytest.raises(ValueError, match=message):
                vtk.write_series(path, steps, times)
            assert os.listdir(tmp_path) == []


class TestSeriesWriter:
    @pytest.mark.parametrize("name", ["s.vtkhdf", "s.pvd"])
    def test_killed_between_appends(self, name, tmp_path):
        path = tmp_path / name
        proc = run_python(
            f"""
            import os, signal, numpy as np
            from veltrane.codecs import vtk
            t = np.zeros(3)
            mesh = vtk.Mesh(
                points=np.eye(3), cells={{"CELLS": vtk.CellBlock.from_cells([[0, 1, 2]])}},
                cell_types=[5], point_data={{"T": t}},
            )
            out = vtk.SeriesWriter({str(path)!r}, compression="zlib", level=1)
            for k in range(3):
                t[:] = k  # the same array, changed in place
                out.append(mesh, k / 2)
                if k == 1:
                    os.kill(os.getpid(), signal.SIGKILL)
            """,
            check=False,
        )
        assert proc.returncode == -9, proc.stderr
        series = vtk.read_series(path)
        assert series.times.tolist() == [0.0, 0.5]
        assert [step.point_data["T"].tolist() for step in series] == [[0, 0, 0], [1, 1, 1]]
        if name.endswith(".vtkhdf"):
            reader, want = vtk_read(path, 1)
            assert reader.GetNumberOfSteps() == 2
            same(want["point_data/T"], np.ones(3), "T")

    def test_a_step_refused_leaves_those_before(self, tmp_path):
        path = tmp_path / "s.vtkhdf"
        with vtk.SeriesWriter(path, threads=1) as out:
            out.append(image(), 0.0)
            assert not path.exists() or vtk.read_series(path).times.tolist() == [0.0]
            with pytest.raises(ValueError, match="Origin"):
                bad = image()
                bad.origin = (0.0, 0.0, 0.0)
                out.append(bad, 1.0)
            with pytest.raises(ValueError, match="does not follow"):
                out.append(image(), 0.0)
            out.append(image(), 1.0)
            assert out.times == [0.0, 1.0]
        assert len(vtk.read_series(path)) == 2
        assert sorted(os.listdir(tmp_path)) == ["s.vtkhdf"]
        with pytest.raises(ValueError, match=r"a \.vtkhdf \(or \.hdf\) file or a \.pvd"):
            vtk.SeriesWriter(tmp_path / "s.vtu")


class TestMultiBlock:
    def test_tree_read_by_the_vtk_library(self, tmp_path):
        grid, poly, img = unstructured(), polydata(), image()
        inner = vtk.MultiBlock([poly, None], ["poly", None])
        tree = vtk.MultiBlock([grid, inner, img, grid], ["grid", "inner", None, "again"])
        path = tmp_path / "mb.vtkhdf"
        vtk.write(path, tree)
        with h5py.File(path) as f:
            root = f["VTKHDF"]
            assert root.attrs["Type"] == b"MultiBlockDataSet"
            # A leaf's group by its place in the tree; the mesh linked twice is stored once.
            assert [k for k in root if "Type" in root[k].attrs] == ["Block_1", "Block_3", "Block_5"]
            assert "Type" not in root["Block_4"].attrs
            assert list(root["Assembly"]) == ["grid", "inner", "Block_5", "again"]
            assert root["Assembly"].get("again", getlink=True).path == "/VTKHDF/Block_1"
        lib, xml_truth = vtk_library()
        _, out = vtk_read(path)

        def names(mb):
            meta = lib.vtkCompositeDataSet.NAME()
            return [mb.GetMetaData(i).Get(meta) for i in range(mb.GetNumberOfBlocks())]

        assert names(out) == ["grid", "inner", "Block_5", "again"]
        assert names(out.GetBlock(1)) == ["poly", "Block_4"] and out.GetBlock(1).GetBlock(1) is None
        leaves = [out.GetBlock(0), out.GetBlock(1).GetBlock(0), out.GetBlock(2), out.GetBlock(3)]
        for mesh, block in zip((grid, poly, img, grid), leaves):
            bare = copy.copy(mesh)
            bare.field_data = {}  # the VTK library drops the field data of leaves
            matches(bare, xml_truth.dataset(block))

    def test_series_of_trees(self, tmp_path):
        steps = [vtk.MultiBlock([unstructured(), image()], ["u", "i"]) for _ in range(2)]
        path = tmp_path / "mb.vtkhdf"
        vtk.write_series(path, steps, [0.0, 1.0])
        _, out = vtk_read(path, 1)
        for k, block in enumerate((out.GetBlock(0), out.GetBlock(1))):
            want = vtk_library()[1].dataset(block)
            want.pop("field_data/Time", None)
            bare = copy.copy(steps[1][k])
            bare.field_data = {}
            matches(bare, want)
        with pytest.raises(ValueError, match="tree of blocks differs"):
            other = vtk.MultiBlock([unstructured()], ["u"])
            vtk.write_series(tmp_path / "x.vtkhdf", [steps[0], other], [0, 1])


def big_mesh(n=150_000):
    return vtk.Mesh(
        points=np.cumsum(RNG.random((n, 3)), axis=0),
        cells={"CELLS": vtk.CellBlock(np.arange(n), np.arange(n + 1))},
        cell_types=np.ones(n, np.uint8),
        point_data={"a": RNG.integers(0, 100, n).astype(np.int32)},
        cell_data={"b": np.sin(np.arange(n, dtype=np.float32))},
    )


class TestCompression:
    def test_chunks_made_on_every_core_read_by_hdf5(self, tmp_path):
        mesh = big_mesh()
        for threads in (1, 2):
            vtk.write(tmp_path / f"t{threads}.vtkhdf", mesh, level=3, threads=threads)
        one, two = (tmp_path / f"t{k}.vtkhdf" for k in (1, 2))
        assert one.read_bytes() == two.read_bytes()
        raw = mesh.points.nbytes + 16 * mesh.n_cells + 9 * mesh.n_points
        assert os.path.getsize(two) < raw
        with h5py.File(two) as f:
            g = f["VTKHDF"]
            for path, want in (("Points", mesh.points), ("PointData/a", mesh.point_data["a"])):
                ds = g[path]
                assert (ds.compression, ds.compression_opts) == ("gzip", 3)
                same(ds[()], want, path)
            # Several chunks, compressed side by side; the last one padded.
            rows = g["Points"].chunks[0]
            assert rows < len(mesh.points) and len(mesh.points) % rows
        back = vtk.read(two)
        same(back.points, mesh.points, "points")
        same(back.cell_data["b"], mesh.cell_data["b"], "b")

    def test_image_chunked_across_its_axes(self, tmp_path):
        # A slab of 300 x 500 x 3 doubles is more than a chunk: chunks split
        # it along y too, the last ones padded.
        mesh = image((300, 500, 3))
        vtk.write(tmp_path / "x.vtkhdf", plain(mesh), threads=2)
        with h5py.File(tmp_path / "x.vtkhdf") as f:
            ds = f["VTKHDF/PointData/w"]
            assert ds.shape == (3, 500, 300, 3) and ds.chunks[:2] == (1, 291)
            same(ds[()].reshape(-1, 3), mesh.point_data["w"], "w")
        matches(plain(mesh), ours(vtk.read(tmp_path / "x.vtkhdf")))

    def test_a_series_grows_chunks_already_written(self, tmp_path):
        # Steps of 1000 rows into chunks of 4096 rows: each step completes the
        # chunk the one before began.
        steps = []
        for k in range(6):
            mesh = big_mesh(1000)
            mesh.point_data["a"] += k
            steps.append(mesh)
        vtk.write_series(tmp_path / "s.vtkhdf", steps, range(6), threads=2)
        for k, step in enumerate(vtk.read_series(tmp_path / "s.vtkhdf")):
            same(step.point_data["a"], steps[k].point_data["a"], k)
            same(step.points, steps[k].points, k)

    def test_uncompressed_is_contiguous(self, tmp_path):
        vtk.write(tmp_path / "x.hdf", unstructured(), compression=None)
        with h5py.File(tmp_path / "x.hdf") as f:
            chunked = []
            f.visititems(lambda k, v: chunked.append(k) if getattr(v, "chunks", None) else None)
        assert chunked == []

    @pytest.mark.parametrize("compression", ["lz4", "zstd", "blosc"])
    def test_hdf5plugin_filters(self, compression, tmp_path):
        plugin = pytest.importorskip("hdf5plugin")
        mesh = big_mesh(20_000)
        if not h5py.h5z.filter_avail(getattr(plugin, f"{compression.upper()}_ID")):
            with pytest.raises(ImportError, match=f"needs HDF5's {compression} filter"):
                vtk.write(tmp_path / "x.vtkhdf", mesh, compression=compression)
            assert os.listdir(tmp_path) == []
            return
        vtk.write(tmp_path / "x.vtkhdf", mesh, compression=compression)
        with h5py.File(tmp_path / "x.vtkhdf") as f:
            plist = f["VTKHDF/Points"].id.get_create_plist()
            assert (
                plist.get_nfilters() == 1
                and plist.get_filter(0)[0]
                == {"lz4": 32004, "zstd": 32015, "blosc": 32001}[compression]
            )
        same(vtk.read(tmp_path / "x.vtkhdf").points, mesh.points, "points")


def unholdable():
    field = vtk.Mesh(dataset="FIELD", field_data={"a": np.arange(3)})
    strings = unstructured()
    strings.point_data["s"] = np.array(list("abcdef"))
    names = unstructured()
    names.point_info["v"] = vtk.ArrayInfo("vectors", component_names=["x", "y", "z"])
    table = unstructured()
    table.point_info["T"] = vtk.ArrayInfo("scalars", "float", "t", np.zeros((2, 4), np.uint8))
    slash = unstructured()
    slash.cell_data["a/b"] = slash.cell_data.pop("u")
    bits = unstructured()
    bits.cell_data["b"] = np.ones(4, bool)
    more = unstructured()
    more.more_fields = [("second", {"x": np.arange(2)})]
    shifted = rectilinear()
    shifted.extent = (1, 3, 0, 3, 0, 0)
    outside = unstructured()
    outside.cells["CELLS"].connectivity[0] = 6
    twins = vtk.MultiBlock([polydata(), polydata()], ["a", "a"])
    return {
        "field data alone": (field, "not field data alone"),
        "string point data": (strings, "point and cell data are numbers, not strings"),
        "component names": (names, "no component names; its names"),
        "a lookup table": (table, "no lookup tables; its table 't'"),
        "a name with /": (slash, "'/' separates"),
        "bits": (bits, "no bit arrays"),
        "two field blocks": (more, "one block of field data"),
        "a grid's extent": (shifted, r"grids have no extent.*\(1, 3, 0, 3, 0, 0\)"),
        "a point index outside": (outside, "cell 0 has point index 6"),
        "two blocks of a name": (twins, "two blocks of one MultiBlock are named 'a'"),
    }


class TestRefused:
    @pytest.mark.parametrize("what", unholdable())
    def test_before_a_file_is_made(self, what, tmp_path):
        mesh, message = unholdable()[what]
        with pytest.raises(ValueError, match=message):
            vtk.write(tmp_path / "x.vtkhdf", mesh)
        assert os.listdir(tmp_path) == []

    @pytest.mark.parametrize(
        "options, message",
        [
            (dict(encoding="ascii"), "options of legacy and XML files"),
            (dict(version="5.1"), "options of legacy and XML files"),
            (dict(compression="lzma"), "compression of a VTKHDF file must be"),
            (dict(level=0), "level must be a whole number from 1 to 9"),
            (dict(threads=0), "threads must be a whole number"),
        ],
    )
    def test_options(self, options, message, tmp_path):
        with pytest.raises(ValueError, match=message):
            vtk.write(tmp_path / "x.vtkhdf", unstructured(), **options)
        with pytest.raises(ValueError, match="takes compression, level and threads, not raw"):
            vtk.write_series(tmp_path / "x.vtkhdf", [unstructured()], [0], raw=True)

    def test_without_h5py(self, monkeypatch, tmp_path):
        monkeypatch.setitem(sys.modules, "h5py", None)
        with pytest.raises(ImportError, match="writing a VTKHDF file needs h5py"):
            vtk.write(tmp_path / "x.vtkhdf", unstructured())
