"""VTKHDF structured and rectilinear grids, thin images, polyhedra, array
roles and composite files: those the VTK library 9.7's vtkHDFWriter writes
read as its reader reads them, and files made by hand for what it does not
write (grids of several steps, composites of steps, roles it would not
tag)."""

import pathlib
import warnings

import numpy as np
import pytest
from truth import data_matches, geometry_matches, same

from veltrane.codecs import vtk
from veltrane.codecs.vtk.cli._check import file_problems

h5py = pytest.importorskip("h5py")
DATA = pathlib.Path(__file__).parents[1] / "data" / "fixtures" / "hdf"


def truth(name, prefix=""):
    with np.load(DATA / f"{name}.npz") as npz:
        return {k[len(prefix) :]: v for k, v in npz.items() if k.startswith(prefix)}


def matches(mesh, want, field=True):
    assert mesh.dataset == str(want["meta/dataset"])
    geometry_matches(mesh, want)
    if not field:
        # The VTK library's reader drops the field data of composite leaves.
        mesh.field_data = {}
    data_matches(mesh, want)


class TestVtkWritten:
    @pytest.mark.parametrize("name", ["sgrid", "rgrid", "thin_image", "polyhedra"])
    def test_reads_what_vtk_reads(self, name):
        mesh = vtk.read(DATA / f"{name}.vtkhdf")
        matches(mesh, truth(name))

    def test_what_the_grids_declare(self):
        rgrid = vtk.read(DATA / "rgrid.vtkhdf")
        assert rgrid.points_type == ("Float32", "Float64", "Float64")
        assert rgrid.extent == (0, 3, 0, 2, 0, 1)
        thin = vtk.read(DATA / "thin_image.vtkhdf")
        assert thin.dimensions == (4, 3, 1) and thin.cell_data["strain"].shape == (6, 9)
        # An active array of each role the writer tags.
        roles = {i.role for i in thin.point_info.values()} | {
            i.role for i in thin.cell_info.values()
        }
        assert roles > {"field", "scalars"}

    def test_polyhedra_are_face_streams(self):
        mesh = vtk.read(DATA / "polyhedra.vtkhdf")
        block = mesh.cells["CELLS"]
        polyhedra = np.flatnonzero(mesh.cell_types == 42)
        assert len(polyhedra) == 2
        for j in polyhedra:
            stream = block[j]
            n, at = int(stream[0]), 1
            for _ in range(n):
                at += int(stream[at]) + 1
            assert at == len(stream) and (stream[1:] < mesh.n_points).all()

    @pytest.mark.parametrize("name", ["multiblock", "collection"])
    def test_composites(self, name):
        want = truth(name)
        block = vtk.read(DATA / f"{name}.vtkhdf")
        assert isinstance(block, vtk.MultiBlock)
        leaves = list(block.leaves())
        assert len(leaves) == int(want["meta/leaves"])
        for k, leaf in enumerate(leaves):
            matches(leaf, truth(name, f"block/{k}/"), field=False)
        if name == "multiblock":
            assert block.names[:2] == ["surface", "grids"]
            assert len(block.children[1].children) == 2
        else:
            assert block.names == ["image", "cells"]


@pytest.mark.parametrize("name", ["temporal_polyhedra", "temporal_image", "temporal_collection"])
def test_steps_of_each_kind_as_vtk_reads_them(name):
    want = truth(name)
    series = vtk.read_series(DATA / f"{name}.vtkhdf")
    same(series.times, want["meta/times"], "times")
    for k in range(int(want["meta/steps"])):
        step = truth(name, f"step/{k}/")
        # The VTK library's reader adds each step's time as field data.
        step = {key: v for key, v in step.items() if key != "field_data/Time"}
        got = series[k]
        if isinstance(got, vtk.MultiBlock):
            for j, leaf in enumerate(got.leaves()):
                leaf_want = {
                    key[len(f"block/{j}/") :]: v
                    for key, v in step.items()
                    if key.startswith(f"block/{j}/") and key != f"block/{j}/field_data/Time"
                }
                matches(leaf, leaf_want, field=False)
        else:
            matches(got, step)


def vtkhdf(path, kind, version=(2, 8)):
    f = h5py.File(path, "w", track_order=True)
    g = f.create_group("VTKHDF", track_order=True)
    g.attrs["Version"] = np.array(version, np.int64)
    g.attrs.create("Type", np.bytes_(kind), dtype=h5py.string_dtype("ascii", len(kind)))
    return f, g


def steps(g, times, **offsets):
    s = g.create_group("Steps")
    s.attrs["NSteps"] = len(times)
    s["Values"] = np.asarray(times, np.float64)
    for name, values in offsets.items():
        s[name] = np.asarray(values, np.int64)
    return s


POINTS = np.arange(2 * 3 * 4 * 3, dtype=np.float64).reshape(2, 3, 4, 3)


class TestByHand:
    def test_structured_grid_of_steps(self, tmp_path):
        path = tmp_path / "sgrid.vtkhdf"
        f, g = vtkhdf(path, "StructuredGrid")
        with f:
            g.attrs["Dimensions"] = np.array([4, 3, 2], np.int64)
            g["Points"] = np.stack([POINTS, POINTS + 10])
            g.create_group("PointData")["p"] = np.arange(48.0).reshape(2, 2, 3, 4)
            g.create_group("CellData")["c"] = np.arange(12).reshape(2, 1, 2, 3)
            steps(g, [0.5, 1.5], PointOffsets=[0, 1])
        series = vtk.read_series(path)
        assert list(series.times) == [0.5, 1.5]
        for k in range(2):
            mesh = series[k]
            assert mesh.dataset == "STRUCTURED_GRID" and mesh.dimensions == (4, 3, 2)
            same(mesh.points, POINTS.reshape(-1, 3) + 10 * k, "points")
            same(mesh.point_data["p"], np.arange(24.0) + 24 * k, "p")
            same(mesh.cell_data["c"], np.arange(6) + 6 * k, "c")
        got = series.to_dask("p", "point").compute()
        same(got, np.arange(48.0).reshape(2, 24), "to_dask")

    def test_rectilinear_grid_of_steps(self, tmp_path):
        path = tmp_path / "rgrid.vtkhdf"
        f, g = vtkhdf(path, "RectilinearGrid")
        with f:
            g.attrs["Dimensions"] = np.array([3, 2, 1], np.int64)
            g["XCoordinates"] = np.array([0, 1, 2, 10, 11, 12], np.float32)
            g["YCoordinates"] = np.array([0.0, 0.5])
            g["ZCoordinates"] = np.array([7], np.int32)
            # Thin in z, stored (y, x) as the VTK library writes thin grids.
            g.create_group("PointData")["p"] = np.arange(12).reshape(2, 2, 3)
            steps(g, [0, 1], XCoordinatesOffsets=[0, 3])
        first, second = (vtk.read_series(path)[k] for k in range(2))
        same(first.coordinates[0], [0.0, 1.0, 2.0], "x")
        same(second.coordinates[0], [10.0, 11.0, 12.0], "x")
        same(second.coordinates[2], [7.0], "z")
        assert first.points_type == ("Float32", "Float64", "Int32")
        same(second.point_data["p"], np.arange(6, 12), "p")

    def test_images_keep_their_axes_or_drop_those_of_one_point(self, tmp_path):
        # Thin in z, kept and dropped; thin in y, dropped (stored z, x).
        for k, (extent, shape) in enumerate(
            (
                ([0, 2, 0, 1, 0, 0], (1, 2, 3)),
                ([0, 2, 0, 1, 0, 0], (2, 3)),
                ([0, 2, 0, 0, 0, 1], (2, 3)),
            )
        ):
            path = tmp_path / f"image{k}.vtkhdf"
            f, g = vtkhdf(path, "ImageData")
            with f:
                g.attrs["WholeExtent"] = np.array(extent)
                g.attrs["Origin"] = np.zeros(3)
                g.attrs["Spacing"] = np.ones(3)
                g.create_group("PointData")["v"] = np.arange(18.0).reshape(*shape, 3)
                g.create_group("CellData")["c"] = np.arange(2).reshape(1, 2)
            mesh = vtk.read(path)
            same(mesh.point_data["v"], np.arange(18.0).reshape(6, 3), str(shape))
            same(mesh.cell_data["c"], np.arange(2), str(shape))

    def test_roles_match_without_regard_to_case_and_the_last_claim_wins(self, tmp_path):
        path = tmp_path / "roles.vtkhdf"
        f, g = vtkhdf(path, "UnstructuredGrid")
        with f:
            for name, values in (
                ("NumberOfPoints", [2]),
                ("NumberOfCells", [1]),
                ("NumberOfConnectivityIds", [2]),
                ("Offsets", [0, 2]),
                ("Connectivity", [0, 1]),
            ):
                g[name] = np.array(values, np.int64)
            g["Points"] = np.zeros((2, 3))
            g["Types"] = np.array([3], np.uint8)
            data = g.create_group("PointData", track_order=True)
            for name, word in (("a", "scalars"), ("b", "SCALARS"), ("n", "Normals"), ("x", "Odd")):
                data[name] = np.zeros((2, 3) if name == "n" else 2)
                data[name].attrs["Attribute"] = word
        info = vtk.read(path).point_info
        assert {k: v.role for k, v in info.items()} == {
            "a": "field",
            "b": "scalars",
            "n": "normals",
            "x": "field",
        }

    def test_a_multiblock_of_steps(self, tmp_path):
        path = tmp_path / "blocks.vtkhdf"
        f, g = vtkhdf(path, "MultiBlockDataSet")
        with f:
            leaf = g.create_group("grid", track_order=True)
            leaf.attrs["Version"] = np.array([2, 8])
            leaf.attrs["Type"] = np.bytes_("StructuredGrid")
            leaf.attrs["Dimensions"] = np.array([4, 3, 2])
            leaf["Points"] = POINTS
            leaf.create_group("PointData")["p"] = np.arange(48.0).reshape(2, 2, 3, 4)
            steps(leaf, [0.0, 2.0])
            g.create_group("empty")
            a = g.create_group("Assembly", track_order=True)
            a["one"] = h5py.SoftLink("/VTKHDF/grid")
            a.create_group("inner", track_order=True)["again"] = h5py.SoftLink("/VTKHDF/grid")
            a["none"] = h5py.SoftLink("/VTKHDF/empty")
        series = vtk.read_series(path)
        assert list(series.times) == [0.0, 2.0]
        block = series[1]
        assert block.names == ["one", "inner", "none"] and block.children[2] is None
        assert block.children[1].names == ["again"]
        same(block.children[0].point_data["p"], np.arange(24.0, 48.0), "p")
        got = series.to_dask("p", "point").compute()
        same(got[1], np.concatenate([np.arange(24.0, 48.0)] * 2), "to_dask")


TRIALS = 16
FIXTURES = sorted(p.name for p in DATA.glob("*.vtkhdf"))


def _datasets(group):
    found = []
    group.visititems(lambda name, obj: found.append(name) if hasattr(obj, "shape") else None)
    return found


def _damage(f, rng):
    """One seeded change to a copy: a dataset cut, stretched, reshaped, its
    values moved or its type changed; an attribute removed or given another
    value; a group removed."""
    names = _datasets(f)
    if not names:
        return
    name = names[rng.integers(len(names))]
    ds = f[name]
    values = ds[()]
    how = rng.integers(7)
    if how == 0 and values.ndim and len(values):
        new = values[: rng.integers(len(values))]
    elif how == 1 and values.ndim:
        new = np.concatenate([values, values[:1]]) if len(values) else np.zeros(3)
    elif how == 2 and values.dtype.kind in "iuf":
        new = values + rng.integers(-3, 4)
    elif how == 3 and values.dtype.kind in "iuf":
        new = values.reshape(-1)
    elif how == 4 and values.dtype.kind in "iuf":
        if values.dtype.kind == "f":
            new = np.nan_to_num(values).clip(-100, 100).astype(np.int8)
        else:
            new = values.astype(np.float32)
    elif how == 5:
        holders = [f[n] for n in ["VTKHDF", *names] if len(f[n].attrs)]
        holder = holders[rng.integers(len(holders))]
        attr = list(holder.attrs)[rng.integers(len(holder.attrs))]
        choice = rng.integers(4)
        if choice == 0:
            del holder.attrs[attr]
        else:
            holder.attrs[attr] = [np.int64(-1), np.bytes_("Nonsense"), np.zeros(7)][choice - 1]
        return
    else:
        parent = name.rsplit("/", 1)[0]
        del f[parent if parent != name and rng.integers(2) else name]
        return
    del f[name]
    f[name] = new


@pytest.mark.parametrize("name", FIXTURES)
def test_damaged_copies_give_a_mesh_or_a_format_error(tmp_path, name):
    rng = np.random.default_rng(sum(map(ord, name)))
    path = tmp_path / name
    for trial in range(TRIALS):
        path.write_bytes((DATA / name).read_bytes())
        with h5py.File(path, "a") as f:
            for _ in range(1 + trial % 3):
                _damage(f, rng)
        try:
            with warnings.catch_warnings():
                # Rows beyond what the counts take are read with a warning.
                warnings.simplefilter("ignore", vtk.VtkWarning)
                got = vtk.read(path)
                series = vtk.read_series(path)
                for k in range(len(series)):
                    series[k]
        except vtk.VtkFormatError as e:
            assert str(e).startswith(str(path)) and "VTKHDF" in str(e) or "HDF5" in str(e), e
            assert file_problems(str(path))[0]
        else:
            assert isinstance(got, vtk.Mesh | vtk.MultiBlock)
            # Rows of counts past the partitions, and groups of polydata
            # cells left out, are read past and reported.
            found = file_problems(str(path))[0]
            assert all(p.endswith(("partitions", "no such group")) for p in found), found
