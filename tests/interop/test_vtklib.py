"""The VTK library's objects: Mesh -> VTK -> Mesh and Mesh -> pyvista -> Mesh over
every fixture, memory shared with the NumPy arrays (checked by the buffers'
addresses), polyhedra through the library's face arrays, what each array keeps."""

import pathlib
import warnings

import numpy as np
import pytest
from conftest import run_python

from veltrane.codecs import vtk
from veltrane.codecs.vtk.interop._vtklib import cell_types

core = pytest.importorskip("vtkmodules.vtkCommonCore", reason="the VTK library is not installed")
model = pytest.importorskip(
    "vtkmodules.vtkCommonDataModel", reason="the VTK library is not installed"
)
from vtkmodules.util.numpy_support import vtk_to_numpy  # noqa: E402

DATA = pathlib.Path(__file__).parent.parent / "data" / "fixtures"
FILES = sorted(p for p in DATA.rglob("*") if p.is_file() and p.suffix not in (".npz", ".md"))
IDS = [str(p.relative_to(DATA)) for p in FILES]
# The attribute each role makes an array, written out here: the library has
# one of each, so scalars and color scalars share one, as tensors of 9 and 6.
ATTRIBUTE = {"scalars": "s", "color_scalars": "s", "vectors": "v", "normals": "n"}
ATTRIBUTE |= {"texture_coordinates": "t", "tensors": "T", "tensors6": "T", "global_ids": "g"}
ATTRIBUTE |= {"pedigree_ids": "p", "edge_flags": "e", "rational_weights": "r"}
ATTRIBUTE |= {"higherorderdegrees": "h"}
CANONICAL = {"s": "scalars", "T": "tensors"}


def read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vtk.VtkWarning)
        return vtk.read(path)


def address(a):
    return np.asarray(a).__array_interface__["data"][0]


def expected_roles(infos, arrays):
    """Each array's role after the trip: the first of each attribute keeps
    it (named by the attribute's first role), the others are plain."""
    taken, out = set(), {}
    for name in arrays:
        role = infos[name].role if name in infos else "field"
        attr = ATTRIBUTE.get(role)
        if attr is None or attr in taken:
            out[name] = "field"
        else:
            taken.add(attr)
            out[name] = CANONICAL.get(attr, role)
    return out


FLOAT32 = ("float", "float32")


def as_held(values, declared):
    """Points or coordinates as the library holds them, widened back: rounded
    to float32 where they were declared so."""
    if str(declared).lower() in FLOAT32:
        return values.astype(np.float32).astype(np.float64)
    return values


def same_mesh(a, b, shared):
    """b is a as the VTK library holds it: the same points (float32 where
    declared so), cells and arrays bit for bit, names, roles, components."""
    if isinstance(a, vtk.MultiBlock):
        assert isinstance(b, vtk.MultiBlock) and a.names == b.names
        for x, y in zip(a.children, b.children):
            same_mesh(x, y, shared)
        return
    if a is None:
        assert b is None
        return
    assert b.dataset == a.dataset
    if a.dataset in ("STRUCTURED_POINTS", "STRUCTURED_GRID", "RECTILINEAR_GRID"):
        first = a.extent if a.extent is not None else (0, 0, 0, 0, 0, 0)
        assert b.extent[::2] == tuple(first[::2]) and b.dimensions == a.dimensions
    if a.dataset == "STRUCTURED_POINTS":
        assert np.array_equal(b.origin, a.origin) and np.array_equal(b.spacing, a.spacing)
        assert (b.direction is None) == (a.direction is None or np.allclose(a.direction, np.eye(3)))
    elif a.dataset == "RECTILINEAR_GRID":
        types = a.points_type if isinstance(a.points_type, tuple) else (a.points_type,) * 3
        for x, y, declared in zip(a.coordinates, b.coordinates, types):
            assert y.dtype == np.float64 and np.array_equal(as_held(x, declared), y)
    elif a.dataset != "FIELD":
        declared = str(a.points_type).lower() in FLOAT32
        want = as_held(a.points, a.points_type)
        assert b.points.dtype == np.float64 and np.array_equal(b.points, want, equal_nan=True)
        if shared and not declared:
            assert np.shares_memory(a.points, b.points)
    for section, block in a.cells.items():
        back = b.cells[section]
        assert np.array_equal(back.offsets, block.offsets), section
        assert np.array_equal(back.connectivity, block.connectivity), section
        poly = a.cell_types is not None and (a.cell_types == 42).any()
        if shared and len(block.connectivity) and not poly:
            assert address(back.connectivity) == address(block.connectivity)
            assert address(back.offsets) == address(block.offsets)
    if a.cell_types is not None:
        assert b.cell_types.dtype == np.uint8 and np.array_equal(b.cell_types, a.cell_types)
    for group in ("point_data", "cell_data", "field_data"):
        ours, theirs = getattr(a, group), getattr(b, group)
        infos, back = getattr(a, group[:-5] + "_info"), getattr(b, group[:-5] + "_info")
        assert list(theirs) == list(ours), group
        roles = expected_roles(infos, ours) if group != "field_data" else {}
        for name, values in ours.items():
            x, y = np.asarray(values), np.asarray(theirs[name])
            if x.dtype.kind == "U":
                assert y.dtype.kind == "U" and x.tolist() == y.tolist(), name
                continue
            assert (x.dtype.newbyteorder("="), x.shape) == (y.dtype, y.shape), name
            assert x.astype(y.dtype).tobytes() == y.tobytes(), name
            if shared and x.dtype.isnative and x.dtype != bool and x.size:
                assert np.shares_memory(x, y), name
            info = infos.get(name)
            names = info.component_names if info else None
            if names and any(names):
                assert back[name].component_names == names, name
            if info is not None and info.table is not None:
                assert np.array_equal(back[name].table, info.table)
                assert back[name].lookup_table == info.lookup_table
            if name in roles:
                # The library takes an attribute of the shape it allows
                # only (vectors of three components ...): else it is plain.
                assert back[name].role in (roles[name], "field"), name
                if roles[name] in ("scalars", "field"):
                    assert back[name].role == roles[name], name


@pytest.mark.parametrize("path", FILES, ids=IDS)
def test_round_trips(path):
    mesh = read(path)
    same_mesh(mesh, vtk.from_vtk(vtk.to_vtk(mesh)), shared=True)
    pyvista = pytest.importorskip("pyvista", reason="pyvista is not installed")
    if isinstance(mesh, vtk.Mesh) and mesh.dataset == "FIELD":
        with pytest.raises(TypeError, match="FIELD"):
            vtk.to_pyvista(mesh)
        return
    wrapped = vtk.to_pyvista(mesh)
    assert isinstance(wrapped, (pyvista.DataSet, pyvista.MultiBlock))
    same_mesh(mesh, vtk.from_pyvista(wrapped), shared=True)


def test_shared_buffers_both_ways():
    """The library's arrays are the mesh's memory, and a mesh made of the
    library's object is the library's memory: a write through one shows in
    the other."""
    mesh = vtk.Mesh(
        np.arange(12, dtype=np.float64).reshape(4, 3),
        {"CELLS": vtk.CellBlock(np.array([0, 1, 2, 3]), np.array([0, 4]))},
        np.array([10], np.uint8),
        point_data={"t": np.arange(4, dtype=np.float32), "uv": np.zeros((4, 2))},
        cell_data={"id": np.array([7], np.int64)},
    )
    grid = vtk.to_vtk(mesh)
    assert address(vtk_to_numpy(grid.GetPoints().GetData())) == address(mesh.points)
    cells = grid.GetCells()
    assert cells.IsStorage64Bit()
    block = mesh.cells["CELLS"]
    assert address(vtk_to_numpy(cells.GetConnectivityArray())) == address(block.connectivity)
    assert address(vtk_to_numpy(cells.GetOffsetsArray())) == address(block.offsets)
    assert address(vtk_to_numpy(cell_types(grid))) == address(mesh.cell_types)
    mesh.point_data["t"][2] = 99.0
    assert grid.GetPointData().GetArray("t").GetValue(2) == 99.0
    assert grid.GetPointData().GetArray("uv").GetNumberOfComponents() == 2

    back = vtk.from_vtk(grid)
    del grid  # the arrays keep the library's buffers alive
    assert np.shares_memory(back.point_data["t"], mesh.point_data["t"])
    assert back.point_data["t"][2] == 99.0


def test_polyhedra_through_the_library_faces():
    """A face stream becomes the library's faces and face locations, the
    cell its distinct points in increasing order; and comes back whole."""
    cube = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]
    stream = [6] + [v for f in cube for v in (4, *f)]
    points = np.array([[x, y, z] for z in (0, 1) for y in (0, 1) for x in (0, 1)], float)
    points = points[[0, 1, 3, 2, 4, 5, 7, 6]]
    block = vtk.CellBlock.from_cells([[0, 1, 2, 4], stream])
    mesh = vtk.Mesh(points, {"CELLS": block}, np.array([10, 42], np.uint8))
    grid = vtk.to_vtk(mesh)
    assert grid.GetCell(1).GetNumberOfFaces() == 6
    assert [grid.GetCell(1).GetPointId(k) for k in range(8)] == list(range(8))
    faces = vtk_to_numpy(grid.GetPolyhedronFaces().GetConnectivityArray())
    assert faces.tolist() == [v for f in cube for v in f]
    locations = grid.GetPolyhedronFaceLocations()
    assert vtk_to_numpy(locations.GetOffsetsArray()).tolist() == [0, 0, 6]
    back = vtk.from_vtk(grid)
    assert back.cells["CELLS"][1].tolist() == stream and back.cells["CELLS"][0].tolist() == [
        0,
        1,
        2,
        4,
    ]

    broken = vtk.CellBlock.from_cells([[2, 3, 0, 1, 2]])
    with pytest.raises(ValueError, match="polyhedron cell 0's face stream"):
        vtk.to_vtk(vtk.Mesh(points, {"CELLS": broken}, np.array([42], np.uint8)))


def test_what_each_array_keeps():
    """Names, types of their own (ids, char, bits, strings), component names,
    roles, lookup tables and field data; images keep extent and direction."""
    turn = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
    info = vtk.ArrayInfo
    mesh = vtk.Mesh(
        dataset="STRUCTURED_POINTS",
        dimensions=(2, 2, 1),
        extent=(3, 4, -1, 0, 2, 2),
        origin=(1.0, 2.0, 3.0),
        spacing=(0.5, 0.25, 1.0),
        direction=turn,
        point_data={
            "ids": np.arange(4, dtype=np.int64),
            "c": np.array([-1, 0, 1, 2], np.int8),
            "flags": np.array([True, False, True, True]),
            "rgb": np.arange(12, dtype=np.uint8).reshape(4, 3),
            "v": np.ones((4, 3), np.float32),
        },
        point_info={
            "ids": info("global_ids", "vtkIdType"),
            "c": info("field", "char"),
            "rgb": info("scalars", component_names=["r", "", "b"], lookup_table="heat"),
            "v": info("vectors"),
        },
        cell_data={"names": np.array(["one"])},
        field_data={"when": np.array([0.5]), "who": np.array(["a b", "ü"])},
    )
    mesh.point_info["rgb"].table = np.arange(8, dtype=np.uint8).reshape(2, 4)
    image = vtk.to_vtk(mesh)
    assert image.GetExtent() == (3, 4, -1, 0, 2, 2)
    data = image.GetPointData()
    assert data.GetArray("ids").GetClassName() == "vtkIdTypeArray"
    assert data.GetArray("c").GetClassName() == "vtkCharArray"
    assert data.GetAbstractArray("flags").GetClassName() == "vtkBitArray"
    assert data.GetScalars().GetName() == "rgb" and data.GetVectors().GetName() == "v"
    assert data.GetGlobalIds().GetName() == "ids"
    assert image.GetFieldData().GetAbstractArray("who").GetClassName() == "vtkStringArray"
    back = vtk.from_vtk(image)
    assert back.direction.tolist() == turn.tolist() and back.extent == mesh.extent
    assert back.point_info["ids"].type_name == "vtkIdType"
    assert back.point_info["c"].type_name == "char"
    assert back.point_info["rgb"].component_names == ["r", "", "b"]
    assert back.point_info["rgb"].lookup_table == "heat"
    assert back.point_data["flags"].tolist() == [True, False, True, True]
    assert back.cell_data["names"].tolist() == ["one"]
    assert back.field_data["who"].tolist() == ["a b", "ü"]
    assert {k: i.role for k, i in back.point_info.items()} == {
        "ids": "global_ids",
        "c": "field",
        "flags": "field",
        "rgb": "scalars",
        "v": "vectors",
    }
    field = vtk.to_vtk(vtk.Mesh(dataset="FIELD", field_data={"x": np.arange(3)}))
    assert field.GetClassName() == "vtkDataObject"
    assert vtk.from_vtk(field).field_data["x"].tolist() == [0, 1, 2]


def test_refusals():
    with pytest.raises(ValueError, match="point_data 't' has 2 rows for 3"):
        vtk.to_vtk(vtk.Mesh(np.zeros((3, 3)), point_data={"t": np.zeros(2)}))
    with pytest.raises(TypeError, match="Mesh or a MultiBlock"):
        vtk.to_vtk(np.zeros(3))
    with pytest.raises(TypeError, match="not a vtkTable"):
        from vtkmodules.vtkCommonDataModel import vtkTable

        vtk.from_vtk(vtkTable())


def test_without_the_library_an_import_error_names_it():
    proc = run_python(
        """
        import sys
        sys.modules["vtkmodules"] = None
        from veltrane.codecs import vtk
        try:
            vtk.to_vtk(vtk.Mesh())
        except ImportError as e:
            print(e)
        """
    )
    assert "need the VTK library" in proc.stdout
