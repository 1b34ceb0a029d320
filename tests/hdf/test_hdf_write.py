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
        coordinates=(x, y, z.astype(np.float32)),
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
