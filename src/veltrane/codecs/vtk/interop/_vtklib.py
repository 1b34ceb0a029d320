"""The VTK library's data objects: ``to_vtk`` and ``from_vtk``. The library is
no dependency of the package: it is imported inside these functions only.

Arrays go across without copying wherever the layouts agree: the library's
arrays are made over the NumPy buffers (and hold a reference to them), and
NumPy arrays are made over the library's buffers."""

from __future__ import annotations

from types import ModuleType
from typing import Any

import numpy as np

from ..legacy._keywords import TYPES as LEGACY_TYPES
from ..model._cell_types import POLYHEDRON
from ..model._mesh import ROLES, ArrayInfo, CellBlock, Mesh
from ..model._multiblock import MultiBlock
from ..xml._write_arrays import BY_NAME as XML_TYPES

# The attribute of vtkDataSetAttributes each role makes an array, by the
# attribute's name there; 'field' arrays are plain ones.
_ATTRIBUTES = {
    "scalars": "SCALARS",
    "color_scalars": "SCALARS",
    "vectors": "VECTORS",
    "normals": "NORMALS",
    "texture_coordinates": "TCOORDS",
    "tensors": "TENSORS",
    "tensors6": "TENSORS",
    "global_ids": "GLOBALIDS",
    "pedigree_ids": "PEDIGREEIDS",
    "edge_flags": "EDGEFLAG",
    "rational_weights": "RATIONALWEIGHTS",
    "higherorderdegrees": "HIGHERORDERDEGREES",
}
assert set(_ATTRIBUTES) | {"field"} == set(ROLES)
# The role an active attribute gives back: the first role of each attribute.
_ROLE_OF = {attr: role for role, attr in reversed(_ATTRIBUTES.items())}

# The type names that ask for an array class of their own where the dtype
# alone would not: ids, plain char, and long against long long.
_DECLARED_CLASSES = {
    "vtkidtype": "VTK_ID_TYPE",
    "idtype": "VTK_ID_TYPE",
    "char": "VTK_CHAR",
    "long": "VTK_LONG",
    "unsigned_long": "VTK_UNSIGNED_LONG",
    "long_long": "VTK_LONG_LONG",
    "unsigned_long_long": "VTK_UNSIGNED_LONG_LONG",
}
# The library's class of each dtype where nothing else is declared: the
# fixed-width ones its XML reader makes.
_CLASSES = {
    np.dtype(np.int8): "VTK_SIGNED_CHAR",
    np.dtype(np.uint8): "VTK_UNSIGNED_CHAR",
    np.dtype(np.int16): "VTK_SHORT",
    np.dtype(np.uint16): "VTK_UNSIGNED_SHORT",
    np.dtype(np.int32): "VTK_INT",
    np.dtype(np.uint32): "VTK_UNSIGNED_INT",
    np.dtype(np.int64): "VTK_TYPE_INT64",
    np.dtype(np.uint64): "VTK_TYPE_UINT64",
    np.dtype(np.float32): "VTK_FLOAT",
    np.dtype(np.float64): "VTK_DOUBLE",
}
# The type name from_vtk gives each of the library's data types (the legacy
# format's spelling, which both writers take).
_TYPE_NAMES = {
    "VTK_BIT": "bit",
    "VTK_CHAR": "char",
    "VTK_SIGNED_CHAR": "signed_char",
    "VTK_UNSIGNED_CHAR": "unsigned_char",
    "VTK_SHORT": "short",
    "VTK_UNSIGNED_SHORT": "unsigned_short",
    "VTK_INT": "int",
    "VTK_UNSIGNED_INT": "unsigned_int",
    "VTK_LONG": "long",
    "VTK_UNSIGNED_LONG": "unsigned_long",
    "VTK_LONG_LONG": "long_long",
    "VTK_UNSIGNED_LONG_LONG": "unsigned_long_long",
    "VTK_ID_TYPE": "vtkIdType",
    "VTK_FLOAT": "float",
    "VTK_DOUBLE": "double",
    "VTK_STRING": "string",
}
# The dtype of each type name either format declares points in, lower-cased.
_DECLARED_DTYPES = {name: np.dtype(t) for name, (t, _) in LEGACY_TYPES.items()} | {
    name.lower(): dtype for name, dtype in XML_TYPES.items()
}
_STRUCTURED = ("STRUCTURED_POINTS", "STRUCTURED_GRID", "RECTILINEAR_GRID")
_POLYDATA = (
    ("VERTICES", "SetVerts", "GetVerts"),
    ("LINES", "SetLines", "GetLines"),
    ("POLYGONS", "SetPolys", "GetPolys"),
    ("TRIANGLE_STRIPS", "SetStrips", "GetStrips"),
)


class _Lib:
    """The library's modules this interop uses, imported on first need."""

    def __init__(self) -> None:
        try:
            from vtkmodules import vtkCommonCore, vtkCommonDataModel
            from vtkmodules.util import numpy_support
        except ImportError as e:
            raise ImportError(
                "to_vtk, from_vtk and the pyvista interop need the VTK library "
                f"(the 'vtk' package on the package index): {e}"
            ) from e
        self.core: ModuleType = vtkCommonCore
        self.model: ModuleType = vtkCommonDataModel
        self.ns: ModuleType = numpy_support
        self.code = {name: getattr(vtkCommonCore, name) for name in _TYPE_NAMES}
        self.code.update((n, getattr(vtkCommonCore, n)) for n in _CLASSES.values())
        self.type_name = {self.code[name]: t for name, t in _TYPE_NAMES.items()}
        attrs = vtkCommonDataModel.vtkDataSetAttributes
        self.attribute = {a: getattr(attrs, a) for a in set(_ATTRIBUTES.values())}
        self.role = {self.attribute[a]: role for a, role in _ROLE_OF.items()}


_lib: _Lib | None = None


def lib() -> _Lib:
    """The VTK library's modules; ImportError naming the package when missing."""
    global _lib
    if _lib is None:
        _lib = _Lib()
    return _lib


def to_vtk(obj: Mesh | MultiBlock) -> Any:
    """The VTK library's data object of a Mesh or a MultiBlock.

    ===================  ==================================================
    Mesh dataset         the library's class
    ===================  ==================================================
    UNSTRUCTURED_GRID    vtkUnstructuredGrid (polyhedra with their faces)
    POLYDATA             vtkPolyData: verts, lines, polys and strips
    STRUCTURED_POINTS    vtkImageData: extent, origin, spacing, direction
    STRUCTURED_GRID      vtkStructuredGrid: extent and points
    RECTILINEAR_GRID     vtkRectilinearGrid: extent and coordinates
    FIELD                vtkDataObject holding the field data
    MultiBlock           vtkMultiBlockDataSet, with each block's name
    ===================  ==================================================

    The library's arrays are made over the mesh's own buffers wherever the
    layouts agree, and hold them alive: float64 points and coordinates, every
    numeric data array of a native byte order, int64 cell offsets and
    connectivity (the cell arrays' 64-bit storage), uint8 cell types.
    Writing into one changes the other. What is copied: points and
    coordinates declared ``float``/``Float32`` (``points_type``), made
    float32 as the library's reader makes them; arrays that are not
    contiguous or not of the native byte order; bool arrays (vtkBitArray);
    strings (vtkStringArray); the cells of a grid with polyhedra, whose
    faces go to the library's face arrays (``SetPolyhedralCells``) and whose
    cells hold their distinct points in increasing order, as the library
    makes them of a face stream.

    Each array keeps its name, its component names, its type where the
    type name asks for a class of its own (``vtkIdType``: vtkIdTypeArray;
    ``char``: vtkCharArray; ``long``: vtkLongArray), and its role: the first
    array of each role is the active one of its attribute (scalars and
    color_scalars share one, as tensors and tensors6 do). An array's
    lookup table (``table``) goes with it as a vtkLookupTable whose object
    name is ``lookup_table``. Extents
    start at 0 where the mesh has none.

    Parameters
    ----------
    obj : Mesh or MultiBlock

    Returns
    -------
    vtkDataObject
        Of the class in the table.

    Raises
    ------
    ValueError
        For data arrays whose length is not the number of points or cells,
        a polyhedron whose face stream does not fill its cell, a dataset
        that is none of the above.
    TypeError
        For an object that is no Mesh or MultiBlock.
    ImportError
        When the VTK library is not installed.

    Notes
    -----
    The library keeps one field data block: ``more_fields`` is left out, and
    so are ``title`` and ``version``, which it has no place for.
    """
    v = lib()
    if isinstance(obj, MultiBlock):
        out = v.model.vtkMultiBlockDataSet()
        out.SetNumberOfBlocks(len(obj))
        for k, (name, child) in enumerate(obj.items()):
            out.SetBlock(k, None if child is None else to_vtk(child))
            if name is not None:
                out.GetMetaData(k).Set(v.model.vtkCompositeDataSet.NAME(), name)
        return out
    if not isinstance(obj, Mesh):
        raise TypeError(f"to_vtk takes a Mesh or a MultiBlock, not {type(obj).__name__}")
    dataset = obj.dataset.upper() if isinstance(obj.dataset, str) else str(obj.dataset)
    if dataset == "FIELD":
        out = v.model.vtkDataObject()
    elif dataset == "UNSTRUCTURED_GRID":
        out = v.model.vtkUnstructuredGrid()
        out.SetPoints(_points(v, obj))
        _set_unstructured(v, out, obj)
    elif dataset == "POLYDATA":
        out = v.model.vtkPolyData()
        out.SetPoints(_points(v, obj))
        for section, setter, _ in _POLYDATA:
            block = obj.cells.get(section)
            if block is not None:
                getattr(out, setter)(_cell_array(v, block.offsets, block.connectivity))
    elif dataset in _STRUCTURED:
        out = _structured(v, obj, dataset)
    else:
        raise ValueError(f"to_vtk: unknown dataset {obj.dataset!r}")
    if dataset != "FIELD":
        n_points, n_cells = obj.n_points, obj.n_cells
        _fill(v, out.GetPointData(), obj.point_data, obj.point_info, "point_data", n_points)
        _fill(v, out.GetCellData(), obj.cell_data, obj.cell_info, "cell_data", n_cells)
    _fill(v, out.GetFieldData(), obj.field_data, obj.field_info, "field_data", None)
    return out


def _extent(mesh: Mesh) -> tuple[int, ...]:
    if mesh.extent is not None:
        return tuple(mesh.extent)
    dims = mesh.dimensions or (0, 0, 0)
    return (0, dims[0] - 1, 0, dims[1] - 1, 0, dims[2] - 1)


def _structured(v: _Lib, mesh: Mesh, dataset: str) -> Any:
    if dataset == "STRUCTURED_POINTS":
        out = v.model.vtkImageData()
        out.SetExtent(*_extent(mesh))
        out.SetOrigin(*(mesh.origin if mesh.origin is not None else (0.0, 0.0, 0.0)))
        out.SetSpacing(*(mesh.spacing if mesh.spacing is not None else (1.0, 1.0, 1.0)))
        if mesh.direction is not None:
            out.SetDirectionMatrix(*np.asarray(mesh.direction, np.float64).ravel().tolist())
    elif dataset == "STRUCTURED_GRID":
        out = v.model.vtkStructuredGrid()
        out.SetExtent(*_extent(mesh))
        out.SetPoints(_points(v, mesh))
    else:
        out = v.model.vtkRectilinearGrid()
        out.SetExtent(*_extent(mesh))
        coordinates = mesh.coordinates or (np.zeros(0),) * 3
        types = mesh.points_type
        declared: tuple[object, ...] = types if isinstance(types, tuple) else (types,) * 3
        for axis, values, name in zip("XYZ", coordinates, declared):
            getattr(out, f"Set{axis}Coordinates")(_numbers(v, _coordinates(values, name)))
    return out


def _coordinates(values: np.ndarray, declared: object) -> np.ndarray:
    """Points or coordinates in the type the library's reader makes of them:
    the declared one (float32 rounded; another where every value is one of
    it exactly), float64 otherwise."""
    values = np.asarray(values)
    dtype = _DECLARED_DTYPES.get(declared.lower()) if isinstance(declared, str) else None
    if dtype == np.float32:
        with np.errstate(over="ignore"):
            return values.astype(np.float32)
    if dtype is not None and dtype.kind in "iu" and values.dtype != dtype:
        with np.errstate(invalid="ignore", over="ignore"):
            cast = values.astype(dtype)
        if np.array_equal(cast, values):
            return cast
    if values.dtype in (np.float32, np.float64) and values.dtype.isnative:
        return values
    return values.astype(np.float64)


def _points(v: _Lib, mesh: Mesh) -> Any:
    points = _coordinates(mesh.points, mesh.points_type).reshape(-1, 3)
    out = v.core.vtkPoints()
    out.SetData(_numbers(v, points))
    return out


def _numbers(v: _Lib, values: np.ndarray, kind: str | None = None) -> Any:
    """A vtkDataArray over the values (a copy only where they are not
    contiguous or not native), of the class `kind` names or their dtype's."""
    a = np.asarray(values)
    if not a.dtype.isnative:
        a = a.astype(a.dtype.newbyteorder("="))
    a = np.ascontiguousarray(a)
    if a.ndim > 2:
        a = a.reshape(len(a), -1)
    if kind is None:
        kind = _CLASSES.get(a.dtype)
        if kind is None:
            raise ValueError(f"values of dtype {a.dtype} have no array class in the VTK library")
    out = v.ns.numpy_to_vtk(a, deep=False, array_type=v.code[kind])
    # numpy_to_vtk makes a zero-length array one of a single component.
    if a.ndim == 2 and out.GetNumberOfComponents() != a.shape[1]:
        out.SetNumberOfComponents(a.shape[1])
    return out


def _cell_array(v: _Lib, offsets: np.ndarray, connectivity: np.ndarray) -> Any:
    """A vtkCellArray of 64-bit storage over the offsets and connectivity."""
    out = v.model.vtkCellArray()
    out.SetData(
        _numbers(v, np.asarray(offsets, np.int64), "VTK_TYPE_INT64"),
        _numbers(v, np.asarray(connectivity, np.int64), "VTK_TYPE_INT64"),
    )
    return out


def _set_unstructured(v: _Lib, out: Any, mesh: Mesh) -> None:
    block = mesh.cells.get("CELLS", CellBlock.empty())
    types = np.asarray(
        mesh.cell_types if mesh.cell_types is not None else np.zeros(0, np.uint8), np.uint8
    )
    if len(types) != len(block):
        raise ValueError(f"to_vtk: {len(types)} cell types for {len(block)} cells")
    vtk_types = _numbers(v, types, "VTK_UNSIGNED_CHAR")
    if not (types == POLYHEDRON).any():
        out.SetCells(vtk_types, _cell_array(v, block.offsets, block.connectivity))
        return
    cells, locations, faces = _polyhedra(block, types)
    out.SetPolyhedralCells(
        vtk_types,
        _cell_array(v, *cells),
        _cell_array(v, *locations),
        _cell_array(v, *faces),
    )


type _Arrays = tuple[np.ndarray, np.ndarray]


def _polyhedra(block: CellBlock, types: np.ndarray) -> tuple[_Arrays, _Arrays, _Arrays]:
    """(offsets, connectivity) of the cells, of each cell's faces (none for
    cells that are no polyhedra) and of the faces, from the face streams
    that stand for the polyhedra in `block`."""
    conn = np.asarray(block.connectivity, np.int64)
    bounds = np.asarray(block.offsets, np.int64)
    cell_rows: list[np.ndarray] = []
    face_rows: list[np.ndarray] = []
    counts = np.zeros(len(types), np.int64)
    for j in range(len(types)):
        row = conn[bounds[j] : bounds[j + 1]]
        if types[j] != POLYHEDRON:
            cell_rows.append(row)
            continue
        faces, at = [], 1
        n_faces = int(row[0]) if len(row) else -1
        for _ in range(max(n_faces, 0)):
            size = int(row[at]) if at < len(row) else -1
            if size < 0 or at + 1 + size > len(row):
                break
            faces.append(row[at + 1 : at + 1 + size])
            at += 1 + size
        if n_faces < 1 or len(faces) != n_faces or at != len(row):
            raise ValueError(f"to_vtk: polyhedron cell {j}'s face stream does not fill its cell")
        cell_rows.append(np.unique(np.concatenate(faces)))
        face_rows.extend(faces)
        counts[j] = n_faces
    return (
        _rows(cell_rows),
        (_offsets(counts), np.arange(int(counts.sum()), dtype=np.int64)),
        _rows(face_rows),
    )


def _offsets(sizes: np.ndarray) -> np.ndarray:
    out = np.zeros(len(sizes) + 1, np.int64)
    np.cumsum(sizes, out=out[1:])
    return out


def _rows(rows: list[np.ndarray]) -> _Arrays:
    flat = np.concatenate(rows).astype(np.int64) if rows else np.zeros(0, np.int64)
    return _offsets(np.array([len(r) for r in rows], np.int64)), flat


def _fill(
    v: _Lib,
    target: Any,
    arrays: dict[str, np.ndarray],
    infos: dict[str, ArrayInfo],
    what: str,
    rows: int | None,
) -> None:
    """Adds the arrays to a vtkFieldData (or vtkDataSetAttributes), the first
    of each role active."""
    taken: set[str] = set()
    for name, values in arrays.items():
        info = infos.get(name) or ArrayInfo()
        a = np.asarray(values)
        if rows is not None and (a.ndim == 0 or len(a) != rows):
            got = 1 if a.ndim == 0 else len(a)
            raise ValueError(f"to_vtk: {what} {name!r} has {got} rows for {rows}")
        array = _array(v, a, info, f"{what} {name!r}")
        array.SetName(name)
        index = target.AddArray(array)
        attr = _ATTRIBUTES.get(info.role)
        if attr is not None and attr not in taken and hasattr(target, "SetActiveAttribute"):
            # The library refuses an attribute of the wrong shape (vectors of
            # two components): the array stays, a plain one, as in its readers.
            if target.SetActiveAttribute(index, v.attribute[attr]) >= 0:
                taken.add(attr)


def _array(v: _Lib, a: np.ndarray, info: ArrayInfo, what: str) -> Any:
    if a.dtype.kind in "USO":
        out = v.core.vtkStringArray()
        flat = a.reshape(-1)
        out.SetNumberOfValues(len(flat))
        for k, s in enumerate(flat.tolist()):
            out.SetValue(k, s.decode("utf-8", "surrogateescape") if isinstance(s, bytes) else s)
        return out
    if a.dtype == np.bool_:
        out = v.core.vtkBitArray()
        out.DeepCopy(_numbers(v, a.view(np.uint8)))
        return out
    declared = info.type_name.lower() if isinstance(info.type_name, str) else ""
    kind = _DECLARED_CLASSES.get(declared)
    if kind is not None and np.dtype(v.ns.get_numpy_array_type(v.code[kind])) != a.dtype:
        kind = None
    try:
        out = _numbers(v, a, kind)
    except ValueError as e:
        raise ValueError(f"to_vtk: {what}: {e}") from None
    for k, component in enumerate(info.component_names or ()):
        if component:
            out.SetComponentName(k, component)
    if info.table is not None:
        table = v.core.vtkLookupTable()
        table.SetTable(_numbers(v, np.asarray(info.table, np.uint8).reshape(-1, 4)))
        if info.lookup_table:
            table.SetObjectName(info.lookup_table)
        out.SetLookupTable(table)
    return out


def from_vtk(obj: Any) -> Mesh | MultiBlock:
    """A Mesh or MultiBlock of one of the VTK library's data objects.

    The inverse of ``to_vtk``: vtkUnstructuredGrid, vtkPolyData, vtkImageData,
    vtkStructuredGrid and vtkRectilinearGrid give a Mesh of their dataset, a
    vtkMultiBlockDataSet a MultiBlock (block names kept, empty blocks None),
    a plain vtkDataObject a FIELD mesh of its field data. pyvista's objects
    are the library's, and are taken too.

    NumPy arrays are made over the library's buffers wherever the layouts
    agree: float64 points and coordinates, numeric data arrays, 64-bit cell
    offsets and connectivity, cell types; the Mesh keeps them alive.
    float32 points and coordinates are widened to float64 (``points_type``
    'float' records it), cell arrays of 32-bit storage are widened to int64,
    bit arrays become bool, string arrays str. A polyhedron's entry is its
    face stream, made of the library's face arrays.

    Arrays keep their names (an unnamed one is named ``Unnamed_<i>`` by its
    place), component names, type (``type_name``: the legacy format's name
    of the array's class, such as 'float', 'vtkIdType' or 'char') and role:
    each active attribute gives its array the attribute's role ('scalars',
    'vectors', 'normals', 'texture_coordinates', 'tensors', 'global_ids',
    'pedigree_ids', 'edge_flags', 'rational_weights',
    'higherorderdegrees'); the others are 'field'. A lookup table of a
    scalars array comes back as ``table``, its object name as
    ``lookup_table``. Structured datasets give their ``extent`` and
    ``dimensions``; images their origin, spacing and (unless it is the
    identity) ``direction``.

    Parameters
    ----------
    obj : vtkDataObject
        Of the classes above (or a pyvista wrapper of one).

    Returns
    -------
    Mesh or MultiBlock

    Raises
    ------
    TypeError
        For an object of another class (a vtkTable, a vtkPartitionedDataSet,
        ...).
    ImportError
        When the VTK library is not installed.
    """
    v = lib()
    model = v.model
    if isinstance(obj, model.vtkMultiBlockDataSet):
        children: list[Mesh | MultiBlock | None] = []
        names: list[str | None] = []
        key = model.vtkCompositeDataSet.NAME()
        for k in range(obj.GetNumberOfBlocks()):
            block = obj.GetBlock(k)
            children.append(None if block is None else from_vtk(block))
            meta = obj.GetMetaData(k) if obj.HasMetaData(k) else None
            names.append(meta.Get(key) if meta is not None and meta.Has(key) else None)
        return MultiBlock(children, names)
    mesh: Mesh
    if isinstance(obj, model.vtkUnstructuredGrid):
        mesh = Mesh(dataset="UNSTRUCTURED_GRID")
        _take_points(v, obj, mesh)
        mesh.cells, mesh.cell_types = _unstructured_cells(v, obj)
    elif isinstance(obj, model.vtkPolyData):
        mesh = Mesh(dataset="POLYDATA")
        _take_points(v, obj, mesh)
        mesh.cells = {
            section: _cell_block(v, getattr(obj, getter)()) for section, _, getter in _POLYDATA
        }
    elif isinstance(obj, model.vtkImageData):
        extent = tuple(obj.GetExtent())
        direction = np.array(
            [obj.GetDirectionMatrix().GetElement(i, j) for i in range(3) for j in range(3)]
        ).reshape(3, 3)
        mesh = Mesh(
            dataset="STRUCTURED_POINTS",
            dimensions=_dimensions(extent),
            extent=extent,
            origin=obj.GetOrigin(),
            spacing=obj.GetSpacing(),
            direction=None if np.array_equal(direction, np.eye(3)) else direction,
        )
    elif isinstance(obj, model.vtkStructuredGrid):
        extent = tuple(obj.GetExtent())
        mesh = Mesh(dataset="STRUCTURED_GRID", dimensions=_dimensions(extent), extent=extent)
        _take_points(v, obj, mesh)
    elif isinstance(obj, model.vtkRectilinearGrid):
        extent = tuple(obj.GetExtent())
        axes = [obj.GetXCoordinates(), obj.GetYCoordinates(), obj.GetZCoordinates()]
        coordinates = [_float64(v, a) for a in axes]
        x, y, z = (t for _, t in coordinates)
        mesh = Mesh(
            dataset="RECTILINEAR_GRID",
            dimensions=_dimensions(extent),
            extent=extent,
            points_type=x if x == y == z else (x, y, z),
        )
        mesh.coordinates = tuple(c for c, _ in coordinates)
    elif isinstance(obj, model.vtkDataObject) and obj.GetClassName() == "vtkDataObject":
        mesh = Mesh(dataset="FIELD", points=np.zeros((0, 3)))
    else:
        what = obj.GetClassName() if isinstance(obj, model.vtkDataObject) else type(obj).__name__
        raise TypeError(
            "from_vtk takes a vtkUnstructuredGrid, vtkPolyData, vtkImageData, "
            "vtkStructuredGrid, vtkRectilinearGrid, vtkMultiBlockDataSet or vtkDataObject, "
            f"not a {what}"
        )
    if mesh.dataset != "FIELD":
        mesh.point_data, mesh.point_info = _take_arrays(v, obj.GetPointData())
        mesh.cell_data, mesh.cell_info = _take_arrays(v, obj.GetCellData())
    field = obj.GetFieldData()
    if field is not None:
        mesh.field_data, mesh.field_info = _take_arrays(v, field)
    return mesh


def _dimensions(extent: tuple[int, ...]) -> tuple[int, int, int]:
    return (
        max(extent[1] - extent[0] + 1, 0),
        max(extent[3] - extent[2] + 1, 0),
        max(extent[5] - extent[4] + 1, 0),
    )


def _float64(v: _Lib, array: Any) -> tuple[np.ndarray, str]:
    """An array's values as float64 (its own buffer where it is one) and the
    type name of what it held."""
    values = v.ns.vtk_to_numpy(array)
    name = v.type_name.get(array.GetDataType(), "double")
    return (values if values.dtype == np.float64 else values.astype(np.float64)), name


def _take_points(v: _Lib, obj: Any, mesh: Mesh) -> None:
    points = obj.GetPoints()
    if points is None:
        mesh.points = np.zeros((0, 3), np.float64)
        return
    values, mesh.points_type = _float64(v, points.GetData())
    mesh.points = values.reshape(-1, 3)


def _ints(v: _Lib, array: Any, dtype: type[np.generic] = np.int64) -> np.ndarray:
    """An integer array's values in `dtype`: over its own buffer where it is
    one of that dtype, else converted (arrays the library keeps implicit,
    such as evenly spaced offsets, have no buffer)."""
    try:
        values = v.ns.vtk_to_numpy(array)
    except AssertionError, TypeError, ValueError, AttributeError:
        copy = v.core.vtkTypeInt64Array() if dtype == np.int64 else v.core.vtkUnsignedCharArray()
        copy.DeepCopy(array)
        values = v.ns.vtk_to_numpy(copy)
    return values if values.dtype == dtype else values.astype(dtype)


def cell_types(grid: Any) -> Any:
    """A vtkUnstructuredGrid's array of cell types, by the name of the
    library's version (GetCellTypesArray before 9.6)."""
    if isinstance(getattr(grid, "GetCellTypes", None), type(grid.GetCells)):
        array = grid.GetCellTypes()
        if array is not None and hasattr(array, "GetNumberOfTuples"):
            return array
    return grid.GetCellTypesArray()


def _cell_block(v: _Lib, cells: Any) -> CellBlock:
    if cells is None:
        return CellBlock.empty()
    return CellBlock(
        _ints(v, cells.GetConnectivityArray()), _ints(v, cells.GetOffsetsArray()).reshape(-1)
    )


def _unstructured_cells(v: _Lib, obj: Any) -> tuple[dict[str, CellBlock], np.ndarray]:
    cells = obj.GetCells()
    block = _cell_block(v, cells)
    if len(block.offsets) == 0:
        block = CellBlock.empty()
    array = cell_types(obj)
    types = np.zeros(0, np.uint8) if array is None else _ints(v, array, np.uint8)
    faces = obj.GetPolyhedronFaces()
    if faces is None or not (types == POLYHEDRON).any():
        return {"CELLS": block}, types
    face_block = _cell_block(v, faces)
    where = _cell_block(v, obj.GetPolyhedronFaceLocations())
    rows = []
    for j in range(len(types)):
        if types[j] != POLYHEDRON:
            rows.append(block.cell(j))
            continue
        ids = where.cell(j)
        stream = [np.array([len(ids)], np.int64)]
        for f in ids.tolist():
            face = face_block.cell(f)
            stream += [np.array([len(face)], np.int64), face]
        rows.append(np.concatenate(stream))
    offsets, flat = _rows(rows)
    return {"CELLS": CellBlock(flat, offsets)}, types


def _take_arrays(v: _Lib, data: Any) -> tuple[dict[str, np.ndarray], dict[str, ArrayInfo]]:
    arrays: dict[str, np.ndarray] = {}
    infos: dict[str, ArrayInfo] = {}
    attributes = data if hasattr(data, "IsArrayAnAttribute") else None
    for i in range(data.GetNumberOfArrays()):
        array = data.GetAbstractArray(i)
        if array is None:
            continue
        name = array.GetName()
        if name is None:
            name = f"Unnamed_{i}"
        attr = attributes.IsArrayAnAttribute(i) if attributes is not None else -1
        info = ArrayInfo(role=v.role.get(attr, "field"))
        info.type_name = v.type_name.get(array.GetDataType())
        arrays[name] = _values(v, array)
        k = array.GetNumberOfComponents()
        if array.HasAComponentName():
            info.component_names = [array.GetComponentName(c) or "" for c in range(k)]
        table = array.GetLookupTable() if hasattr(array, "GetLookupTable") else None
        if table is not None:
            info.table = _ints(v, table.GetTable(), np.uint8).reshape(-1, 4)
            info.lookup_table = table.GetObjectName() or None
        infos[name] = info
    return arrays, infos


def _values(v: _Lib, array: Any) -> np.ndarray:
    if isinstance(array, v.core.vtkStringArray):
        return np.array([array.GetValue(k) for k in range(array.GetNumberOfValues())], dtype=str)
    if isinstance(array, v.core.vtkBitArray):
        values = _ints(v, array, np.uint8).astype(np.bool_)
    else:
        values = v.ns.vtk_to_numpy(array)
    k = array.GetNumberOfComponents()
    return values.reshape(-1, k) if k > 1 else values.reshape(-1)
