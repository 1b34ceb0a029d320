"""vtk.read(arrays=..., geometry=...): the arrays asked for, equal to a
full read's, the rest absent; the counts without the geometry; in every
format family."""

import pathlib
import re

import numpy as np
import pytest

from veltrane.codecs import vtk

FIXTURES = pathlib.Path(__file__).parent.parent / "data" / "fixtures"
FILES = sorted(
    p
    for p in FIXTURES.rglob("*")
    if p.suffix in {".vtk", ".gz", ".vtu", ".vtp", ".vti", ".vts", ".vtr", ".vtkhdf"}
    or p.suffix in {".pvtu", ".pvtp", ".pvti", ".pvts", ".pvtr", ".vtm", ".pvd"}
)
# A file in each family, of every dataset, for the slower checks.
FAMILIES = [
    FIXTURES / name
    for name in (
        "vtk_ugrid_ascii_42.vtk",
        "vtk_ugrid_binary_51.vtk",
        "vtk_polydata_binary_42.vtk",
        "vtk_rgrid_float_binary_42.vtk",
        "collections/pieces_ugrid.pvtu",
        "collections/pieces_polydata.pvtp",
        "collections/pieces_sgrid.pvts",
        "collections/pieces_rgrid.pvtr",
        "collections/pieces_image.pvti",
        "collections/blocks.vtm",
        "collections/series.pvd",
        "hdf/ugrid.vtkhdf",
        "hdf/polydata.vtkhdf",
        "hdf/image.vtkhdf",
        "hdf/partitioned.vtkhdf",
    )
]


def meshes(x):
    return list(x.leaves()) if isinstance(x, vtk.MultiBlock) else [x]


def names(x):
    return {n for m in meshes(x) for d in (m.point_data, m.cell_data, m.field_data) for n in d}


def readable(path):
    try:
        return vtk.read(path)
    except vtk.VtkFormatError, ImportError:
        return None


def assert_same_arrays(got, want, chosen):
    for g, w in zip(meshes(got), meshes(want), strict=True):
        for group, info in (
            ("point_data", "point_info"),
            ("cell_data", "cell_info"),
            ("field_data", "field_info"),
        ):
            held = {n for n in getattr(w, group) if n in chosen}
            assert set(getattr(g, group)) == held, (group, set(getattr(g, group)), held)
            assert set(getattr(g, info)) <= held
            for n in held:
                a, b = getattr(g, group)[n], getattr(w, group)[n]
                assert a.dtype == b.dtype and a.shape == b.shape
                assert a.tobytes() == b.tobytes()


@pytest.mark.filterwarnings("ignore::veltrane.codecs.vtk.VtkWarning")
@pytest.mark.parametrize("path", FILES, ids=lambda p: str(p.relative_to(FIXTURES)))
def test_one_array_equals_the_full_read(path):
    full = readable(path)
    if full is None or not names(full):
        pytest.skip("no arrays, or not readable whole")
    # The last name: the one most often after others in the file.
    chosen = {sorted(names(full))[-1]}
    got = vtk.read(path, arrays=chosen)
    assert_same_arrays(got, full, chosen)
    for g, w in zip(meshes(got), meshes(full)):
        assert g.n_points == w.n_points and g.n_cells == w.n_cells
        assert np.array_equal(g.points, w.points)


@pytest.mark.filterwarnings("ignore::veltrane.codecs.vtk.VtkWarning")
@pytest.mark.parametrize("path", FAMILIES, ids=lambda p: p.name)
def test_without_geometry_the_counts_stay(path):
    full = vtk.read(path)
    chosen = set(sorted(names(full))[:1])
    got = vtk.read(path, arrays=chosen, geometry=False)
    assert_same_arrays(got, full, chosen)
    for g, w in zip(meshes(got), meshes(full), strict=True):
        assert g.points is None and g.cells == {} and g.cell_types is None
        assert g.coordinates is None
        assert (g.n_points, g.n_cells) == (w.n_points, w.n_cells)
        assert g.dataset == w.dataset and g.dimensions == w.dimensions
    none = vtk.read(path, arrays=[], geometry=False)
    assert names(none) == set()


def test_a_name_in_point_and_cell_data_selects_both(tmp_path):
    mesh = vtk.Mesh(
        points=np.eye(4, 3),
        cells={"CELLS": vtk.CellBlock.from_cells([[0, 1, 2], [1, 2, 3]])},
        cell_types=np.full(2, vtk.CELL_TYPES["TRIANGLE"], np.uint8),
        point_data={"other": np.ones(4)},
    )
    mesh.cell_data["twice"] = np.arange(mesh.n_cells, dtype=np.int32)
    mesh.point_data["twice"] = np.arange(mesh.n_points, dtype=np.float64)
    for name in ("m.vtu", "m.vtk"):
        vtk.write(tmp_path / name, mesh)
        got = vtk.read(tmp_path / name, arrays=["twice"])
        assert list(got.point_data) == list(got.cell_data) == ["twice"]
        assert got.cell_data["twice"].tobytes() == mesh.cell_data["twice"].tobytes()


@pytest.mark.parametrize("path", FAMILIES[::3], ids=lambda p: p.name)
def test_a_name_the_file_lacks_is_a_key_error_naming_what_it_holds(path):
    held = sorted(names(vtk.read(path)))
    with pytest.raises(KeyError, match=re.escape("no array 'no such'")) as e:
        vtk.read(path, arrays=["no such", *held[:1]])
    for name in held:
        assert repr(name) in str(e.value)


def test_binary_legacy_geometry_and_arrays_left_out_are_not_decoded(tmp_path):
    mesh = vtk.read(FIXTURES / "vtk_ugrid_binary_42.vtk")
    path = tmp_path / "m.vtk"
    vtk.write(path, mesh, binary=True)
    data = bytearray(path.read_bytes())
    # The first cell's point count, spoilt: only a decode of CELLS sees it.
    at = data.index(b"\n", data.index(b"\nCELLS ") + 1) + 1
    data[at : at + 4] = (10**6).to_bytes(4, "big")
    path.write_bytes(bytes(data))
    with pytest.raises(vtk.VtkFormatError, match="CELLS"):
        vtk.read(path)
    got = vtk.read(path, arrays=["velocity"], geometry=False)
    assert (got.n_points, got.n_cells) == (mesh.n_points, mesh.n_cells)
    assert list(got.point_data) == ["velocity"] and got.cell_data == {}
    assert got.point_data["velocity"].tobytes() == mesh.point_data["velocity"].tobytes()
