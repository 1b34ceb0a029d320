"""pyvista through this package: pv.read equal to pyvista's own readers on every
fixture (but where the VTK library misreads), its reader classes, time steps
and array selection kept, errors with the file and line, DataObject.save
through vtk.write, and the entry points that need no registration."""

import pathlib
import warnings

import numpy as np
import pytest
from conftest import run_python

from veltrane.codecs import vtk

pv = pytest.importorskip("pyvista", reason="pyvista (and the VTK library) is not installed")
from pyvista.core.utilities import reader_registry, writer_registry  # noqa: E402
from pyvista.core.utilities.fileio import get_ext  # noqa: E402
from pyvista.core.utilities.reader import CLASS_READERS  # noqa: E402

DATA = pathlib.Path(__file__).parent.parent / "data" / "fixtures"
FILES = sorted(p for p in DATA.rglob("*") if p.is_file() and p.suffix not in (".npz", ".md"))
# What pyvista reads with this package: its own readers of the extension
# are the reference. VTKHDF stays pyvista's.
OURS = {".vtk", ".vtu", ".vtp", ".vti", ".vts", ".vtr", ".pvtu", ".pvti", ".pvtr", ".vtm", ".pvd"}
BOTH = [p for p in FILES if get_ext(p) in OURS]
# Where the VTK library misreads a fixture (tests/data/fixtures/xml/README.md
# for the XML ones), the keys pyvista's own reading gets wrong.
MISREAD = {
    # A second GLOBAL_IDS section is dropped.
    "hw_duplicates.vtk": {"names"},
    # Strings of a file of CRLF lines keep the CR.
    "hw_lowercase_crlf_rgrid.vtk": {"cell_data/label"},
    # Cells of several pieces: later pieces' ids not moved past the earlier
    # points, cell data in another order than the cells.
    "polydata pieces": {"cells", "cell_data"},
    # The polyhedra of a piece after the first have no faces.
    "ugrid pieces": {"faces"},
}
# Where this package gives what the VTK library holds otherwise: cells
# declared vtktypeint32 in a 5.1 file are kept 32-bit by the library; a
# Mesh's cells are int64.
WIDER = {"hw_v51_cells_inline.vtk": {"cells"}}


def misread(path):
    name = path.name
    if "polydata_pieces" in name:
        return MISREAD["polydata pieces"]
    if "ugrid_pieces" in name or "pieces_ugrid" in name:
        return MISREAD["ugrid pieces"]
    return MISREAD.get(name, set()) | WIDER.get(name, set())


@pytest.fixture(autouse=True)
def registered():
    """This package registered for the test, pyvista's registries as they
    were after it."""
    readers, writers = (
        reader_registry._save_registry_state(),
        writer_registry._save_registry_state(),
    )
    vtk.register_pyvista()
    yield
    reader_registry._restore_registry_state(readers)
    writer_registry._restore_registry_state(writers)


def bits(a):
    a = np.asarray(a)
    if a.dtype.kind in "UO":
        return a.dtype.kind, a.shape, [str(s) for s in a.ravel()]
    return a.dtype.str, a.shape, a.tobytes()


def arrays(mesh):
    return {
        f"{group}/{name}": getattr(mesh, group)[name]
        for group in ("point_data", "cell_data", "field_data")
        for name in getattr(mesh, group).keys()
    }


def same(theirs, ours, skip, ascii_file):
    """Array for array and bit for bit, but the keys of `skip`."""
    if theirs is None:
        assert ours is None
        return
    assert type(ours).__mro__[0].__name__ == type(theirs).__name__
    if isinstance(theirs, pv.MultiBlock):
        assert ours.keys() == theirs.keys()
        for a, b in zip(theirs, ours):
            same(a, b, skip, ascii_file)
        return
    a, b = arrays(theirs), arrays(ours)
    if "names" not in skip:
        assert list(b) == list(a)
    for key in a.keys() & b.keys():
        if key in skip or key.split("/")[0] in skip:
            continue
        x, y = np.asarray(a[key]), np.asarray(b[key])
        if ascii_file and x.dtype.kind == "f":
            # ascii -inf comes back +inf from the VTK library.
            x = np.where(np.isposinf(x) & np.isneginf(y), y, x)
        assert bits(x) == bits(y), key
    for group in ("point_data", "cell_data"):
        for role in ("scalars", "vectors", "normals", "texture_coordinates"):
            attr = f"active_{role}_name"
            assert getattr(getattr(ours, group), attr) == getattr(getattr(theirs, group), attr)
    geometry = ["points", "dimensions", "origin", "spacing", "extent", "x", "y", "z"]
    if "cells" not in skip:
        geometry += ["celltypes", "cell_offsets", "cell_connectivity"]
        geometry += ["verts", "lines", "strips"] + (["faces"] if "faces" not in skip else [])
    if "faces" not in skip:
        geometry += ["polyhedron_faces", "polyhedron_face_locations"]
    for attr in geometry:
        if hasattr(theirs, attr) and not (
            attr == "faces" and isinstance(theirs, pv.UnstructuredGrid)
        ):
            assert bits(getattr(ours, attr)) == bits(getattr(theirs, attr)), attr
    if isinstance(theirs, pv.ImageData):
        assert np.array_equal(ours.direction_matrix, theirs.direction_matrix)


def read_quietly(read, path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return read(path)
        except (RuntimeError, ValueError) as e:
            return e


@pytest.mark.parametrize("path", BOTH, ids=[str(p.relative_to(DATA)) for p in BOTH])
def test_read_equals_pyvista_alone(path):
    theirs = read_quietly(lambda p: CLASS_READERS[get_ext(p)](p).read(), path)
    ours = read_quietly(pv.read, path)
    if path.name.startswith("image_empty"):
        # The VTK library gives the cell arrays of an empty image -1 tuples,
        # which pyvista cannot wrap; this package gives 0.
        assert isinstance(theirs, ValueError) and ours.n_cells == 0
        return
    if isinstance(theirs, Exception):
        # FIELD files: pyvista has no object for field data alone.
        assert isinstance(theirs, RuntimeError) and isinstance(ours, pv.VTKExecutionError)
        assert str(path) in str(ours)
        return
    assert isinstance(ours, type(theirs).__mro__[0])
    ascii_file = b'format="ascii"' in path.read_bytes()[:4000]
    same(theirs, ours, misread(path), ascii_file)


@pytest.mark.parametrize("name", ["pieces_polydata.pvtp", "pieces_sgrid.pvts"])
def test_reads_what_pyvista_alone_cannot(name, tmp_path):
    path = DATA / "collections" / name
    ours = pv.read(path)
    same(vtk.to_pyvista(vtk.read(path)), ours, set(), False)
    packed = tmp_path / "grid.vtk.gz"
    packed.write_bytes((DATA / "vtk_ugrid_binary_51_gz.vtk.gz").read_bytes())
    assert pv.read(packed).n_cells == vtk.read(packed).n_cells


def test_reader_classes_keep_pyvista_ways():
    """get_reader gives a subclass of pyvista's own class, whose array
    selection, attributes and time steps work as pyvista's do."""
    path = DATA / "xml" / "ugrid_binary_zlib_u32.vtu"
    reader = pv.get_reader(path)
    assert isinstance(reader, pv.XMLUnstructuredGridReader)
    assert type(reader).__module__.startswith("veltrane.")
    names = reader.point_array_names
    assert names == list(vtk.read(path).point_data)
    reader.disable_all_point_arrays()
    reader.enable_point_array(names[1])
    reader.disable_cell_array(reader.cell_array_names[0])
    assert reader.all_point_arrays_status == {n: n == names[1] for n in names}
    mesh = reader.read()
    assert mesh.point_data.keys() == [names[1]]
    assert len(mesh.cell_data.keys()) == reader.number_cell_arrays - 1
    assert isinstance(pv.get_reader(DATA / "vtk_ugrid_ascii_42.vtk"), pv.VTKDataSetReader)

    series = pv.get_reader(DATA / "collections" / "series.pvd")
    assert isinstance(series, pv.PVDReader) and series.time_values == [0.0, 0.5, 1.25]
    series.set_active_time_value(0.5)
    step = series.read()
    assert step.keys() == ["Block-00"] and series.active_time_value == 0.5
    truth = vtk.read_series(DATA / "collections" / "series.pvd")
    assert np.array_equal(step[0].points, truth[1].points)
    series.set_active_time_point(2)
    assert series.active_time_value == 1.25


def test_progress_bar_reaches_the_end(capsys):
    pytest.importorskip("tqdm", reason="tqdm, which pyvista's progress bar needs, is not installed")
    mesh = pv.read(DATA / "xml" / "polydata_ascii.vtp", progress_bar=True)
    assert mesh.n_points and "100%" in capsys.readouterr().err


def test_points_alone_get_vertex_cells(tmp_path):
    """What pyvista does to its readers' output is done to this package's:
    a PolyData of points alone gets one vertex per point."""
    path = tmp_path / "points.vtp"
    vtk.write(path, vtk.Mesh(np.eye(3), dataset="POLYDATA"))
    mesh = pv.read(path)
    assert mesh.n_verts == 3 and mesh.verts.tolist() == [1, 0, 1, 1, 1, 2]


def test_errors_name_the_file_and_line(tmp_path):
    text = (DATA / "xml" / "ugrid_ascii.vtu").read_bytes()
    cut = tmp_path / "cut.vtu"
    cut.write_bytes(text[: len(text) // 2])
    with pytest.raises(pv.VTKExecutionError, match=r"cut\.vtu, line \d+: the file ends"):
        pv.read(cut)
    short = tmp_path / "short.vtk"
    short.write_bytes(
        b"# vtk DataFile Version 4.2\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0\n"
    )
    with pytest.raises(pv.VTKExecutionError, match=r"short\.vtk, line 6: POINTS"):
        pv.read(short)


def test_save_goes_through_vtk_write(tmp_path):
    """save's binary and compression are honoured though pyvista keeps them
    from a registered writer; pyvista's metadata of bool and complex arrays
    comes back through this package's reader; other keywords reach
    vtk.write."""
    grid = pv.ImageData(dimensions=(3, 3, 2)).cast_to_unstructured_grid()
    grid.point_data["flag"] = np.arange(grid.n_points) % 3 == 0
    grid.point_data["wave"] = np.arange(grid.n_points) * (1 + 2j)
    grid.cell_data["v"] = np.arange(grid.n_cells, dtype=np.float32)
    cases = [("a.vtu", {}, b"binary"), ("b.vtu", {"binary": False}, b'format="ascii"')]
    cases += [("c.vtk", {}, b"BINARY"), ("d.vtk", {"binary": False}, b"ASCII")]
    cases += [("e.vtu", {"compression": "lzma"}, b"vtkLZMADataCompressor")]
    cases += [("f.vtk", {"version": "5.1"}, b"Version 5.1")]
    for name, options, mark in cases:
        grid.save(tmp_path / name, **options)
        assert mark in (tmp_path / name).read_bytes()[:400], name
        back = pv.read(tmp_path / name)
        assert back.point_data["flag"].dtype == bool, name
        assert np.array_equal(back.point_data["flag"], grid.point_data["flag"]), name
        assert np.array_equal(back.point_data["wave"], grid.point_data["wave"]), name
        assert back.field_data.keys() == [], name
    tree = pv.MultiBlock({"grid": grid, "ball": pv.Sphere()})
    tree.save(tmp_path / "tree.vtm")
    assert isinstance(vtk.read(tmp_path / "tree.vtm"), vtk.MultiBlock)
    assert pv.read(tmp_path / "tree.vtm").keys() == ["grid", "ball"]


def test_entry_points_need_no_registration():
    """Installed, the package is pyvista's reader; VELTRANE_PYVISTA=0 gives
    pyvista's own back."""
    code = """
        import os
        os.environ.pop("VELTRANE_PYVISTA", None)
        os.environ.update({env!r})
        import pyvista as pv
        reader = pv.get_reader({path!r})
        print(type(reader).__module__, isinstance(reader, pv.XMLPolyDataReader))
        """
    path = str(DATA / "xml" / "polydata_ascii.vtp")
    ours = run_python(code.format(env={}, path=path)).stdout.split()
    assert ours == ["veltrane.codecs.vtk.interop._pyvista_readers", "True"]
    off = {"VELTRANE_PYVISTA": "0"}
    theirs = run_python(code.format(env=off, path=path)).stdout.split()
    assert theirs == ["pyvista.core.utilities.reader", "True"]
