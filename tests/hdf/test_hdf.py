"""VTKHDF files: those of the VTK library's HDF writer read as its reader reads
them (where it reads them right), partitions appended, steps one by one, and
damaged copies that give only the right mesh or a VtkFormatError."""

import io
import pathlib
import shutil
import sys

import numpy as np
import pytest
from truth import data_matches, geometry_matches, same

from veltrane.codecs import vtk

h5py = pytest.importorskip("h5py")
sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "tools"))
from xml_decode import image_points  # noqa: E402

DATA = pathlib.Path(__file__).parents[1] / "data" / "fixtures" / "hdf"


def truth(name, prefix=""):
    with np.load(DATA / f"{name}.npz") as npz:
        return {k[len(prefix) :]: v for k, v in npz.items() if k.startswith(prefix)}


def matches(mesh, want):
    """As test_xml_truth.matches, less the version (the VTKHDF truth has none)."""
    assert mesh.dataset == str(want["meta/dataset"])
    geometry_matches(mesh, want)
    data_matches(mesh, want)


class TestVtkWritten:
    @pytest.mark.parametrize("name", ["ugrid", "polydata"])
    def test_reads_what_vtk_reads(self, name):
        mesh = vtk.read(DATA / f"{name}.vtkhdf")
        matches(mesh, truth(name))
        assert mesh.version == "2.5"

    def test_image_points_follow_its_direction(self):
        # The VTK library's HDF reader gives a rotated image's points as if it
        # had no direction; they are origin + direction . (spacing * index).
        want = truth("image")
        mesh = vtk.read(DATA / "image.vtkhdf")
        want["points"] = image_points(
            want["extent"], want["origin"], want["spacing"], want["direction"]
        )
        matches(mesh, want)

    def test_partitions_appended(self):
        want = truth("partitioned")
        parts = [
            truth("partitioned", f"partition/{k}/") for k in range(int(want["meta/partitions"]))
        ]
        mesh = vtk.read(DATA / "partitioned.vtkhdf")
        bases = np.cumsum([0] + [len(p["points"]) for p in parts[:-1]])
        same(mesh.points, np.concatenate([p["points"] for p in parts]), "points")
        block = mesh.cells["CELLS"]
        conn = [p["cells/CELLS/connectivity"] + b for p, b in zip(parts, bases)]
        same(block.connectivity, np.concatenate(conn), "connectivity")
        sizes = np.concatenate([np.diff(p["cells/CELLS/offsets"]) for p in parts])
        same(block.offsets, np.concatenate([[0], np.cumsum(sizes)]), "offsets")
        same(mesh.cell_types, np.concatenate([p["cell_types"] for p in parts]), "types")
        for group in ("point_data", "cell_data"):
            names = [k.split("/", 1)[1] for k in parts[0] if k.startswith(group + "/")]
            assert sorted(getattr(mesh, group)) == sorted(names)
            for n in names:
                joined = np.concatenate([p[f"{group}/{n}"] for p in parts])
                same(getattr(mesh, group)[n], joined, n)
        # Field data has no per-partition sizes outside steps: all of it.
        with h5py.File(DATA / "partitioned.vtkhdf") as f:
            for n, ds in f["VTKHDF/FieldData"].items():
                same(mesh.field_data[n], ds[()], n)

    def test_steps_where_the_writer_wrote_them_right(self):
        # The VTK library's writer gives a grid that changes size between
        # steps wrong offsets (PartOffsets and CellOffsets all 0, PointOffsets
        # one step ahead), so the cells of steps 1 to 8 name points their step
        # lacks: the VTK library reads them so; here they are an error.
        want = truth("temporal")
        series = vtk.read_series(DATA / "temporal.vtkhdf")
        assert len(series) == int(want["meta/steps"])
        same(series.times, want["meta/times"], "times")
        for k in range(len(series)):
            if k in (0, len(series) - 1):
                step = truth("temporal", f"step/{k}/")
                del step["field_data/Time"]  # the reader's own, not the file's
                matches(series[k], step)
            else:
                with pytest.raises(vtk.VtkFormatError, match="Connectivity: point index"):
                    series[k]
        first = truth("temporal", "step/0/")
        del first["field_data/Time"]
        matches(vtk.read(DATA / "temporal.vtkhdf"), first)

    def test_bytes_and_file_objects(self):
        path = DATA / "ugrid.vtkhdf"
        want = truth("ugrid")
        matches(vtk.read(path.read_bytes()), want)
        with open(path, "rb") as f:
            matches(vtk.read(f), want)


def write_steps(path, steps):
    """A file of steps by hand, as the format has it: each step a list of
    partitions (points, cells, point values); offsets counted right."""
    with h5py.File(path, "w") as f:
        g = f.create_group("VTKHDF")
        g.attrs["Version"] = np.array([2, 2])
        g.attrs.create("Type", np.bytes_("UnstructuredGrid"))
        cols = {k: [] for k in ("NumberOfPoints", "NumberOfCells", "NumberOfConnectivityIds")}
        pts, conn, offs, types, pd, cd = [], [], [], [], [], []
        at = {k: [] for k in ("PartOffsets", "NumberOfParts", "PointOffsets", "CellOffsets")}
        at["ConnectivityIdOffsets"] = []
        for parts in steps:
            at["PartOffsets"].append(len(cols["NumberOfPoints"]))
            at["NumberOfParts"].append(len(parts))
            at["PointOffsets"].append(len(pts))
            at["CellOffsets"].append(len(types))
            at["ConnectivityIdOffsets"].append(len(conn))
            for points, cells, values in parts:
                cols["NumberOfPoints"].append(len(points))
                cols["NumberOfCells"].append(len(cells))
                cols["NumberOfConnectivityIds"].append(sum(map(len, cells)))
                pts += points
                pd += values
                offs.append(0)
                for c in cells:
                    conn += c
                    offs.append(offs[-1] + len(c))
                    types.append(5 if len(c) == 3 else 9)
                    cd.append(len(cd))
        for k, v in cols.items():
            g[k] = np.array(v, np.int64)
        g["Points"] = np.array(pts, np.float64)
        g["Connectivity"] = np.array(conn, np.int64)
        g["Offsets"] = np.array(offs, np.int64)
        g["Types"] = np.array(types, np.uint8)
        g.create_group("PointData")["p"] = np.array(pd, np.float32)
        g.create_group("CellData")["c"] = np.array(cd, np.int32)
        s = g.create_group("Steps")
        s.attrs["NSteps"] = len(steps)
        s["Values"] = np.arange(len(steps)) * 0.5
        for k, v in at.items():
            s[k] = np.array(v, np.int64)
        s.create_group("PointDataOffsets")["p"] = np.array(at["PointOffsets"], np.int64)
        s.create_group("CellDataOffsets")["c"] = np.array(at["CellOffsets"], np.int64)


TRIANGLE = [[0, 0, 0], [1, 0, 0], [0, 1, 0]]
QUAD = [[0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]]
STEPS = [
    [(TRIANGLE, [[0, 1, 2]], [1.0, 2.0, 3.0])],
    [(QUAD, [[0, 1, 2, 3], [3, 2, 1]], [4.0, 5.0, 6.0, 7.0]), (TRIANGLE, [[2, 1, 0]], [8, 9, 10])],
]


class TestSteps:
    def test_partitions_that_change_from_step_to_step(self, tmp_path):
        path = tmp_path / "steps.vtkhdf"
        write_steps(path, STEPS)
        series = vtk.read_series(path)
        assert series.times.tolist() == [0.0, 0.5]
        first, second = series
        assert first.cells["CELLS"].connectivity.tolist() == [0, 1, 2]
        assert second.points.tolist() == QUAD + TRIANGLE
        assert second.cells["CELLS"].connectivity.tolist() == [0, 1, 2, 3, 3, 2, 1, 6, 5, 4]
        assert second.cells["CELLS"].offsets.tolist() == [0, 4, 7, 10]
        assert second.cell_types.tolist() == [9, 5, 5]
        assert second.point_data["p"].tolist() == [4, 5, 6, 7, 8, 9, 10]
        assert second.cell_data["c"].tolist() == [1, 2, 3]
        assert vtk.read(path).point_data["p"].tolist() == [1, 2, 3]
        # One array of a step alone, as the Dask tasks read it.
        assert series[1:].to_dask("c", "cell").compute(scheduler="sync").tolist() == [[1, 2, 3]]
        with pytest.raises(ValueError, match=r"step 1 \(.*steps.vtkhdf, step 1\): 'p' is float32"):
            series.to_dask("p")


def write_static(path, kind, counts_per_step, part_offsets, with_parts, data_offsets):
    """Two partitions (a quad and a triangle of points 2, 3) over three steps,
    their geometry written once, point data a step apart (or once, without
    data offsets)."""
    pts = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]
    with h5py.File(path, "w") as f:
        g = f.create_group("VTKHDF")
        g.attrs["Version"] = np.array([2, 2])
        g.attrs.create("Type", np.bytes_(kind))
        rows = 3 if counts_per_step else 1
        g["NumberOfPoints"] = np.array([4, 3] * rows)
        g["Points"] = np.array(pts + pts[1:], np.float64)
        prefix = "" if kind == "UnstructuredGrid" else "Polygons/"
        if kind == "PolyData":
            for t in ("Vertices", "Lines", "Strips"):
                g[f"{t}/NumberOfCells"] = g[f"{t}/NumberOfConnectivityIds"] = [0, 0] * rows
                g[f"{t}/Offsets"] = np.zeros(2, np.int64)
                g[f"{t}/Connectivity"] = np.zeros(0, np.int64)
        else:
            g["Types"] = np.array([9, 5], np.uint8)
        g[prefix + "NumberOfCells"] = np.array([1, 1] * rows)
        g[prefix + "NumberOfConnectivityIds"] = np.array([4, 3] * rows)
        g[prefix + "Offsets"] = np.array([0, 4, 0, 3])
        g[prefix + "Connectivity"] = np.array([0, 1, 2, 3, 0, 1, 2])
        g["PointData/p"] = np.arange(7 * (3 if data_offsets else 1), dtype=np.float32)
        g["CellData/c"] = np.arange(2 * (3 if data_offsets else 1), dtype=np.int32)
        s = g.create_group("Steps")
        s.attrs["NSteps"] = 3
        s["Values"] = [0.0, 1.0, 2.0]
        s["PartOffsets"] = part_offsets
        if with_parts:
            s["NumberOfParts"] = [2, 2, 2]
        zeros = np.zeros((3, 4) if kind == "PolyData" else 3, np.int64)
        s["PointOffsets"] = zeros[:, 0] if zeros.ndim == 2 else zeros
        s["CellOffsets"] = s["ConnectivityIdOffsets"] = zeros
        if data_offsets:
            s["PointDataOffsets/p"] = [0, 7, 14]
            s["CellDataOffsets/c"] = [0, 2, 4]


STATIC = {
    # The VTK library reads polydata so; the grid alike is read here too.
    "counts once a step": dict(counts_per_step=True, part_offsets=[0, 2, 4], with_parts=True),
    "counts once": dict(counts_per_step=False, part_offsets=[0, 0, 0], with_parts=True),
    # Fewer rows of counts than steps, without NumberOfParts: shared.
    "counts once, no NumberOfParts": dict(
        counts_per_step=False, part_offsets=[0, 0, 0], with_parts=False
    ),
}


class TestStepsSharingGeometry:
    @pytest.mark.parametrize("kind", ["UnstructuredGrid", "PolyData"])
    @pytest.mark.parametrize("layout", STATIC)
    @pytest.mark.parametrize("data_offsets", [True, False], ids=["data offsets", "none"])
    def test_each_step_from_its_own_rows(self, tmp_path, kind, layout, data_offsets):
        path = tmp_path / "static.vtkhdf"
        write_static(path, kind, data_offsets=data_offsets, **STATIC[layout])
        series = vtk.read_series(path)
        key = "CELLS" if kind == "UnstructuredGrid" else "POLYGONS"
        for k, mesh in enumerate(series):
            assert len(mesh.points) == 7
            assert mesh.cells[key].connectivity.tolist() == [0, 1, 2, 3, 4, 5, 6]
            assert mesh.cells[key].offsets.tolist() == [0, 4, 7]
            # Without offsets of their own, arrays follow the geometry: step 0's rows.
            first = k if data_offsets else 0
            assert mesh.point_data["p"].tolist() == list(range(7 * first, 7 * first + 7))
            assert mesh.cell_data["c"].tolist() == [2 * first, 2 * first + 1]

    def test_trailing_partitions_of_no_cells_of_a_kind(self, tmp_path):
        # Each step written out: step 1's lines start past step 0's three
        # partitions, the last of no lines still holding its row of offsets.
        path = tmp_path / "lines.vtkhdf"
        with h5py.File(path, "w") as f:
            g = f.create_group("VTKHDF")
            g.attrs["Version"] = np.array([2, 2])
            g.attrs.create("Type", np.bytes_("PolyData"))
            g["NumberOfPoints"] = [2] * 6
            g["Points"] = np.arange(36, dtype=np.float64).reshape(12, 3)
            for t in ("Vertices", "Polygons", "Strips"):
                g[f"{t}/NumberOfCells"] = g[f"{t}/NumberOfConnectivityIds"] = [0] * 6
                g[f"{t}/Offsets"] = np.zeros(6, np.int64)
                g[f"{t}/Connectivity"] = np.zeros(0, np.int64)
            g["Lines/NumberOfCells"] = [1, 2, 0] * 2
            g["Lines/NumberOfConnectivityIds"] = [2, 4, 0] * 2
            g["Lines/Offsets"] = [0, 2, 0, 2, 4, 0] * 2
            g["Lines/Connectivity"] = [0, 1, 0, 1, 1, 0] + [1, 0, 1, 1, 0, 0]
            s = g.create_group("Steps")
            s.attrs["NSteps"] = 2
            s["Values"] = [0.0, 1.0]
            s["PartOffsets"], s["NumberOfParts"], s["PointOffsets"] = [0, 3], [3, 3], [0, 6]
            s["CellOffsets"] = [[0, 0, 0, 0], [0, 3, 0, 0]]
            s["ConnectivityIdOffsets"] = [[0, 0, 0, 0], [0, 6, 0, 0]]
        second = vtk.read_series(path)[1]
        assert second.cells["LINES"].connectivity.tolist() == [1, 0, 3, 3, 2, 2]
        assert second.cells["LINES"].offsets.tolist() == [0, 2, 4, 6]


class TestWhatFilesHold:
    @pytest.mark.parametrize("name", ["ugrid", "polydata", "image"])
    def test_kind_told_by_the_contents_without_type(self, tmp_path, name):
        path = tmp_path / f"{name}.vtkhdf"
        shutil.copy(DATA / f"{name}.vtkhdf", path)
        with h5py.File(path, "a") as f:
            del f["VTKHDF"].attrs["Type"]
        got, want = vtk.read(path), vtk.read(DATA / f"{name}.vtkhdf")
        assert got.dataset == want.dataset
        same(got.points, want.points, "points")
        for key, block in want.cells.items():
            same(got.cells[key].connectivity, block.connectivity, key)
        for n, values in want.point_data.items():
            same(got.point_data[n], values, n)

    def test_no_type_and_no_one_kind(self, tmp_path):
        def both(g):
            del g.attrs["Type"]
            g.create_group("Lines")

        def neither(g):
            del g.attrs["Type"]
            del g["NumberOfConnectivityIds"]

        for edit, held in ((both, "UnstructuredGrid and PolyData"), (neither, "none of them")):
            with pytest.raises(vtk.VtkFormatError, match=f"no Type attribute.*holds {held}"):
                vtk.read(damaged(tmp_path, edit))

    def test_string_field_data(self, tmp_path):
        def strings(g):
            # The VTK library's own (ASCII-tagged, UTF-8 bytes), h5py's
            # UTF-8, fixed length, and two components.
            ascii_tagged = h5py.string_dtype("ascii")
            g["FieldData/vtk"] = np.array([b"alpha", b"", "g\u00e4mma".encode()], ascii_tagged)
            g["FieldData/utf8"] = np.array(["x", "y\u00e9"], h5py.string_dtype())
            g["FieldData/fixed"] = np.array([b"ab", b"c"], "S3")
            g["FieldData/two"] = np.array([["a", "b"], ["c", "d"]], h5py.string_dtype())

        mesh = vtk.read(damaged(tmp_path, strings))
        want = {
            "vtk": ["alpha", "", "g\u00e4mma"],
            "utf8": ["x", "y\u00e9"],
            "fixed": ["ab", "c"],
            "two": [["a", "b"], ["c", "d"]],
        }
        for name, values in want.items():
            assert mesh.field_data[name].dtype.kind == "U"
            assert mesh.field_data[name].tolist() == values
            assert mesh.field_info[name].type_name == "String"
        # As the XML reader gives them, so written there they come back.
        out = tmp_path / "back.vtu"
        vtk.write(out, mesh)
        assert vtk.read(out).field_data["vtk"].tolist() == want["vtk"]
        # Point and cell data cannot be strings.
        path = damaged(
            tmp_path,
            lambda g: g["PointData"].create_dataset(
                "s", data=np.array(["a"] * len(g["Points"]), h5py.string_dtype())
            ),
        )
        with pytest.raises(vtk.VtkUnsupportedError, match="PointData/s: values of type"):
            vtk.read(path)

    def test_surplus_rows_left_out_with_a_warning(self, tmp_path):
        want = vtk.read(DATA / "ugrid.vtkhdf")
        n = len(want.points)

        def longer(g):
            replace(g, "PointData/Float32", np.concatenate([g["PointData/Float32"][()]] * 3))

        path = damaged(tmp_path, longer)
        message = (
            f"PointData/Float32 holds {3 * n} tuples where the {n} points need {n}: "
            f"the last {2 * n} are left out"
        )
        with pytest.warns(vtk.VtkWarning, match=message):
            mesh = vtk.read(path)
        same(mesh.point_data["Float32"], want.point_data["Float32"], "Float32")


def damaged(tmp_path, edit):
    path = tmp_path / "damaged.vtkhdf"
    shutil.copy(DATA / "ugrid.vtkhdf", path)
    with h5py.File(path, "a") as f:
        edit(f["VTKHDF"])
    return path


def replace(group, name, values):
    del group[name]
    group[name] = values


DAMAGES = {
    "a header asking for a trillion points": (
        lambda g: replace(g, "NumberOfPoints", np.array([10**12], np.int64)),
        "VTKHDF/Points: rows 0 to 1000000000000 asked for",
    ),
    "a point index past the points": (
        lambda g: replace(g, "Connectivity", g["Connectivity"][()] + 1000),
        "VTKHDF/Connectivity: point index",
    ),
    "offsets that run backwards": (
        lambda g: replace(g, "Offsets", g["Offsets"][()][::-1].copy()),
        "VTKHDF/Offsets: partition 0 does not run from 0",
    ),
    "a negative count": (
        lambda g: replace(g, "NumberOfCells", np.array([-1], np.int64)),
        "VTKHDF/NumberOfCells: -1 is negative",
    ),
    "no points": (lambda g: g.__delitem__("Points"), "VTKHDF/Points: no such dataset"),
    "points of two coordinates": (
        lambda g: replace(g, "Points", g["Points"][:, :2]),
        r"VTKHDF/Points: shape \(\d+, 2\)",
    ),
    "a data array too short": (
        lambda g: replace(g, "PointData/Float32", g["PointData/Float32"][:-1]),
        "VTKHDF/PointData/Float32: rows 0 to",
    ),
    "no version": (lambda g: g.attrs.__delitem__("Version"), "Version is None"),
}


class TestDamaged:
    @pytest.mark.parametrize("damage", DAMAGES)
    def test_a_clear_error(self, tmp_path, damage):
        edit, message = DAMAGES[damage]
        with pytest.raises(vtk.VtkFormatError, match=message) as e:
            vtk.read(damaged(tmp_path, edit))
        assert e.value.lineno is None and str(e.value).startswith(str(tmp_path))

    def test_kinds_not_read(self, tmp_path):
        path = damaged(tmp_path, lambda g: g.attrs.__setitem__("Type", np.bytes_("HyperTreeGrid")))
        with pytest.raises(vtk.VtkUnsupportedError, match="Type 'HyperTreeGrid' are not read"):
            vtk.read(path)

    def test_hdf5_files_that_are_not_vtkhdf(self, tmp_path):
        path = tmp_path / "other.h5"
        with h5py.File(path, "w") as f:
            f["x"] = np.arange(3)
        with pytest.raises(vtk.VtkFormatError, match="an HDF5 file without a VTKHDF group"):
            vtk.read(path)
        cut = tmp_path / "cut.vtkhdf"
        cut.write_bytes((DATA / "ugrid.vtkhdf").read_bytes()[:5000])
        with pytest.raises(vtk.VtkFormatError, match="not a readable HDF5 file"):
            vtk.read(cut)

    def test_without_h5py(self, monkeypatch):
        monkeypatch.setitem(sys.modules, "h5py", None)
        with pytest.raises(ImportError, match="needs h5py"):
            vtk.read(DATA / "ugrid.vtkhdf")
        with pytest.raises(ImportError, match="needs h5py"):
            vtk.read(io.BytesIO((DATA / "ugrid.vtkhdf").read_bytes()))
