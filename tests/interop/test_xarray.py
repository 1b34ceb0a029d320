"""xarray: Series.to_xarray and the engine 'veltrane' — dimensions,
coordinates and names, the values of `vtk.read` to the bit, steps read only
when computed, and a clear error without xarray."""

import os
import pathlib
import pickle
import sys

import numpy as np
import pytest
from truth import same

from veltrane.codecs import vtk
from veltrane.codecs.vtk import ArrayInfo, CellBlock, Mesh

xr = pytest.importorskip("xarray")
pytest.importorskip("dask")

ROOT = pathlib.Path(__file__).parents[2]
GRID = ROOT / "examples" / "grid.vtk.gz"


def step_mesh(k, size=6):
    """A small grid whose values say the step: 't' in both point and cell
    data, a vector whose components have names, one whose have none, and
    field data."""
    points = np.arange(3 * size, dtype=np.float64).reshape(size, 3) + k
    return Mesh(
        points=points,
        cells={"CELLS": CellBlock.from_cells([[0, 1, 2], [2, 3, 4, 5]])},
        cell_types=np.array([5, 9], np.uint8),
        point_data={"t": np.full(size, k, np.float32), "v": points * -1},
        cell_data={
            "t": np.array([k, 2 * k], np.int64),
            "c": np.arange(k, k + 4, dtype=np.int16).reshape(2, 2),
        },
        field_data={"f": np.array([k, 0.5], np.float64)},
        point_info={"v": ArrayInfo("vectors", component_names=["vx", "vy", "vz"])},
    )


@pytest.fixture
def run(tmp_path):
    vtk.write_series(tmp_path / "run.pvd", [step_mesh(k) for k in range(3)], [0.0, 0.25, 1.5])
    return tmp_path / "run.pvd"


def step_files(pvd):
    return [step.files[0][1] for step in vtk.read_series(pvd).steps]


def test_series_dataset(run):
    series = vtk.read_series(run)
    ds = series.to_xarray(points=True)
    assert dict(ds.sizes) == {
        "time": 3,
        "point": 6,
        "xyz": 3,
        "v_component": 3,
        "cell": 2,
        "c_component": 2,
        "f_tuple": 2,
    }
    assert {name: v.dims for name, v in ds.data_vars.items()} == {
        "points": ("time", "point", "xyz"),
        "t_point": ("time", "point"),
        "v": ("time", "point", "v_component"),
        "t_cell": ("time", "cell"),
        "c": ("time", "cell", "c_component"),
        "f": ("time", "f_tuple"),
    }
    # Component names where the file has them; none made up where it has not.
    assert set(ds.coords) == {"time", "xyz", "v_component"}
    assert ds.v_component.values.tolist() == ["vx", "vy", "vz"]
    assert ds.time.values.tolist() == [0.0, 0.25, 1.5]
    assert ds.t_cell.attrs == {"association": "cell", "name": "t", "role": "field"}
    assert ds.v.attrs["role"] == "vectors"
    # Every value is the whole read's, to the bit, on two schedulers.
    for scheduler in ("sync", "threads"):
        got = ds.compute(scheduler=scheduler)
        for k, path in enumerate(step_files(run)):
            mesh = vtk.read(path)
            same(got.points.values[k], mesh.points, "points")
            for var, group, name in [
                ("t_point", "point_data", "t"),
                ("v", "point_data", "v"),
                ("t_cell", "cell_data", "t"),
                ("c", "cell_data", "c"),
                ("f", "field_data", "f"),
            ]:
                same(got[var].values[k], getattr(mesh, group)[name], (k, var))
    # Picked by name: a name of point and cell data gives both.
    picked = series.to_xarray(["t", "f"])
    assert sorted(picked.data_vars) == ["f", "t_cell", "t_point"]
    assert list(series.to_xarray("v").data_vars) == ["v"]
    with pytest.raises(ValueError, match="no point, cell or field array 'nothing'"):
        series.to_xarray(["t", "nothing"])


def test_steps_read_when_computed(run):
    """Only the first step is read to make the Dataset; the graph holds
    where the steps are, not their values; a step whose file has gone is
    missed only by what computes it."""
    files = step_files(run)
    kept = {f: pathlib.Path(f).read_bytes() for f in files}
    for f in files[1:]:
        os.unlink(f)
    series = vtk.read_series(run)
    ds = series.to_xarray(points=True)
    for f in files[1:]:
        pathlib.Path(f).write_bytes(kept[f])
    graph = dict(ds.v.data.__dask_graph__())
    assert len(pickle.dumps(graph)) < 2000 * len(files)
    assert not any(isinstance(part, np.ndarray) for task in graph.values() for part in task)
    os.unlink(files[2])
    same(ds.v.isel(time=1).values, vtk.read(files[1]).point_data["v"], "step 1")
    same(ds.points.isel(time=0).values, vtk.read(files[0]).points, "points")
    with pytest.raises(FileNotFoundError):
        ds.t_point.load()
    # A step that differs from the first is named when computed.
    vtk.write(files[2], step_mesh(2, size=7))
    with pytest.raises(ValueError, match=r"step 2 \(.*run_0002.vtu\): 'points' is float64"):
        ds.points.load()


def test_engine_on_a_file_and_a_series(run, tmp_path):
    ds = xr.open_dataset(GRID, engine="veltrane")
    mesh = vtk.read(GRID)
    assert "time" not in ds.dims and ds.attrs["dataset"] == "UNSTRUCTURED_GRID"
    assert ds.points.dims == ("point", "xyz") and ds.xyz.values.tolist() == ["x", "y", "z"]
    same(ds.points.values, mesh.points, "points")
    for group, dim in (("point_data", "point"), ("cell_data", "cell")):
        for name, values in getattr(mesh, group).items():
            assert ds[name].dims[0] == dim
            same(ds[name].values, values, name)
    dropped = xr.open_dataset(GRID, engine="veltrane", drop_variables=["points", "velocity"])
    assert sorted(dropped.data_vars) == sorted({*mesh.point_data, *mesh.cell_data} - {"velocity"})
    # A series is found by its name alone, and read as to_xarray reads it.
    with xr.open_dataset(run, drop_variables="t_cell") as ds:
        want = vtk.read_series(run).to_xarray(points=True).drop_vars("t_cell")
        assert ds.time.values.tolist() == [0.0, 0.25, 1.5]
        xr.testing.assert_identical(ds.load(), want.compute())
        assert ds.v.dtype == np.float64 and ds.c.dtype == np.int16
    backend = xr.backends.list_engines()["veltrane"]
    assert [backend.guess_can_open(n) for n in ("a.vtu", "A.PVD", "a.vtk.gz", "a.nc")] == [
        True,
        True,
        True,
        False,
    ]


def test_without_xarray(run, monkeypatch):
    series = vtk.read_series(run)
    monkeypatch.setitem(sys.modules, "xarray", None)
    with pytest.raises(ImportError, match=r"Series.to_xarray needs xarray.*pip install xarray"):
        series.to_xarray()


def test_steps_of_several_parts(tmp_path):
    """A step of several parts gives its leaves' values one after another,
    points included, with the arrays every leaf holds."""
    steps = []
    for k in range(2):
        a, b = step_mesh(k), step_mesh(k + 10)
        del b.cell_data["c"]
        steps.append(vtk.MultiBlock([a, vtk.MultiBlock([b])], ["a", "b"]))
    vtk.write_series(tmp_path / "parts.pvd", steps, [1.0, 2.0])
    ds = xr.open_dataset(tmp_path / "parts.pvd", engine="veltrane")
    assert dict(ds.sizes)["point"] == 12 and "c" not in ds
    for k, mb in enumerate(steps):
        leaves = list(mb.leaves())
        same(ds.points.values[k], np.concatenate([m.points for m in leaves]), "points")
        same(ds.v.values[k], np.concatenate([m.point_data["v"] for m in leaves]), "v")
        same(ds.t_cell.values[k], np.concatenate([m.cell_data["t"] for m in leaves]), "t")
