"""What the VTK library's own readers return for an XML dataset file, a
collection or a VTKHDF file, as dicts of NumPy arrays ready for np.savez: the
ground truth stored beside each fixture under tests/data/fixtures/xml/,
collections/ and hdf/ (their README lists the keys). Imported by
make_xml_fixtures.py and make_collection_fixtures.py; needs the VTK library's
Python bindings (the test environment's wheel).
"""

import re

import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy
from vtk_truth import POLY_SECTIONS, ROLES, Captured, array_values

DATASETS = (
    ("vtkUnstructuredGrid", "UNSTRUCTURED_GRID"),
    ("vtkPolyData", "POLYDATA"),
    ("vtkImageData", "STRUCTURED_POINTS"),
    ("vtkStructuredGrid", "STRUCTURED_GRID"),
    ("vtkRectilinearGrid", "RECTILINEAR_GRID"),
)
READERS = {
    ".vtu": "vtkXMLUnstructuredGridReader",
    ".vtp": "vtkXMLPolyDataReader",
    ".vti": "vtkXMLImageDataReader",
    ".vts": "vtkXMLStructuredGridReader",
    ".vtr": "vtkXMLRectilinearGridReader",
    ".pvtu": "vtkXMLPUnstructuredGridReader",
    ".pvtp": "vtkXMLPPolyDataReader",
    ".pvti": "vtkXMLPImageDataReader",
    ".pvts": "vtkXMLPStructuredGridReader",
    ".pvtr": "vtkXMLPRectilinearGridReader",
    ".vtm": "vtkXMLMultiBlockDataReader",
}


def head_attribute(raw, name):
    """An attribute of the VTKFile element, as the file spells it ('' if absent)."""
    m = re.search(rb"<VTKFile\b[^>]*?\b" + name.encode() + rb'\s*=\s*"([^"]*)"', raw)
    return m.group(1).decode() if m else ""


def read(path, suffix=None):
    """Runs the VTK reader for the file's suffix; returns (data object, messages)."""
    cls = getattr(vtk, READERS[suffix or path.suffix])
    r = cls()
    r.SetFileName(str(path))
    with Captured() as log:
        r.Update()
    return r.GetOutputDataObject(0), log.text


def attributes(out, prefix, data, field=False):
    names = []
    for i in range(data.GetNumberOfArrays()):
        a = data.GetAbstractArray(i)
        name = a.GetName()
        names.append(name)
        if a.GetNumberOfTuples() < 0:
            # Marks a fault of the reading for make_xml_fixtures.py to correct.
            out[f"fault/negative_tuples/{prefix}/{name}"] = np.array(a.GetNumberOfTuples())
            continue
        out[f"{prefix}/{name}"] = array_values(a)
        k = a.GetNumberOfComponents()
        if a.HasAComponentName():
            comp = [a.GetComponentName(j) for j in range(k)]
            out[f"components/{prefix}/{name}"] = np.array(
                [c if c is not None else "" for c in comp], dtype=np.str_
            )
    if len(set(names)) != len(names):
        raise ValueError(f"{prefix}: two arrays share a name in {names}")
    if field:
        return
    for role, getter in ROLES:
        a = getattr(data, getter)()
        if a is not None:
            out[f"active/{prefix}/{role}"] = np.array(a.GetName())


def grid_points(d):
    n = d.GetNumberOfPoints()
    return np.array([d.GetPoint(i) for i in range(n)], dtype=np.float64).reshape(n, 3)


def dataset(d):
    """The dict of arrays for one vtkDataSet; the keys of fixtures/xml/README.md
    but for meta/version."""
    kind = next((name for cls, name in DATASETS if d.IsA(cls)), None)
    if kind is None:
        raise ValueError(f"not a dataset this package reads: {d.GetClassName()}")
    out = {"meta/dataset": np.array(kind)}
    if kind in ("UNSTRUCTURED_GRID", "POLYDATA", "STRUCTURED_GRID"):
        pts = d.GetPoints()
        if pts is None:
            out["points"] = np.zeros((0, 3), np.float64)
        else:
            out["points"] = vtk_to_numpy(pts.GetData()).astype(np.float64).reshape(-1, 3)
    else:
        out["points"] = grid_points(d)
    if kind in ("STRUCTURED_POINTS", "STRUCTURED_GRID", "RECTILINEAR_GRID"):
        dims = [0, 0, 0]
        d.GetDimensions(dims)
        out["dimensions"] = np.array(dims, dtype=np.int64)
        out["extent"] = np.array(d.GetExtent(), dtype=np.int64)
    if kind == "STRUCTURED_POINTS":
        out["origin"] = np.array(d.GetOrigin(), dtype=np.float64)
        out["spacing"] = np.array(d.GetSpacing(), dtype=np.float64)
        m = d.GetDirectionMatrix()
        out["direction"] = np.array(
            [[m.GetElement(i, j) for j in range(3)] for i in range(3)], dtype=np.float64
        )
    if kind == "RECTILINEAR_GRID":
        for axis in "xyz":
            c = getattr(d, f"Get{axis.upper()}Coordinates")()
            out[f"coordinates/{axis}"] = array_values(c)
    if kind == "UNSTRUCTURED_GRID":
        conn, offsets, types = [], [0], []
        ids = vtk.vtkIdList()
        for c in range(d.GetNumberOfCells()):
            t = d.GetCellType(c)
            if t == vtk.VTK_POLYHEDRON:
                d.GetFaceStream(c, ids)
            else:
                d.GetCellPoints(c, ids)
            conn.extend(ids.GetId(i) for i in range(ids.GetNumberOfIds()))
            offsets.append(len(conn))
            types.append(t)
        out["cells/CELLS/connectivity"] = np.array(conn, dtype=np.int64)
        out["cells/CELLS/offsets"] = np.array(offsets, dtype=np.int64)
        out["cell_types"] = np.array(types, dtype=np.uint8)
    if kind == "POLYDATA":
        for section, getter in POLY_SECTIONS:
            ca = getattr(d, getter)()
            conn = vtk_to_numpy(ca.GetConnectivityArray()).astype(np.int64)
            offsets = vtk_to_numpy(ca.GetOffsetsArray()).astype(np.int64)
            out[f"cells/{section}/connectivity"] = conn
            out[f"cells/{section}/offsets"] = offsets if offsets.size else np.zeros(1, np.int64)
    attributes(out, "point_data", d.GetPointData())
    attributes(out, "cell_data", d.GetCellData())
    attributes(out, "field_data", d.GetFieldData(), field=True)
    return out


def xml_file(path):
    """VTK's reading of one serial or parallel XML dataset file; raises when
    the reader reports an error or a warning."""
    d, messages = read(path)
    if messages.strip() or d is None:
        raise ValueError(f"{path.name}: VTK's reader said: {messages.strip()}")
    out = dataset(d)
    out["meta/version"] = np.array(head_attribute(path.read_bytes(), "version"))
    return out
