"""Makes tests/data/fixtures/xml/: every serial XML dataset (.vtu .vtp
.vti .vts .vtr) written by the VTK library's own XML writers in every mode
(ascii; inline base64 and appended base64 or raw, each uncompressed or with
zlib, LZ4 or LZMA; UInt32 and UInt64 headers; both byte orders), files of
several pieces, empty ones, and hand-made ones for what the writers do not
make. Beside each file it puts NAME.npz, what the VTK library's XML reader
returns for it (xml_truth.py), checked against a decoder of our own
(xml_decode.py): where the two disagree the file must show one of the VTK
library's known faults, and the decoder's answer is kept (fixtures/xml/README.md
lists the keys and the corrections).

Needs the VTK library's bindings (the test environment's wheel; the
fixtures were made with 9.6.2) and NumPy. From the checkout's top:

    tools/in-env python tests/tools/make_xml_fixtures.py

Seeded: a rerun with the same libraries writes the same bytes.
"""

import base64
import math
import pathlib
import re
import sys

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import xml_decode  # noqa: E402
import xml_truth  # noqa: E402
from make_vtk_fixtures import save_npz  # noqa: E402
from vtk_truth import Captured  # noqa: E402

OUT = HERE.parent / "data" / "fixtures" / "xml"

# -- arrays ---------------------------------------------------------------------------


def named(values, name, vtk_type=None):
    a = numpy_to_vtk(np.ascontiguousarray(values), deep=True, array_type=vtk_type)
    a.SetName(name)
    return a


INTS = [
    ("Int8", np.int8, vtk.VTK_SIGNED_CHAR),
    ("UInt8", np.uint8, vtk.VTK_UNSIGNED_CHAR),
    ("Int16", np.int16, vtk.VTK_SHORT),
    ("UInt16", np.uint16, vtk.VTK_UNSIGNED_SHORT),
    ("Int32", np.int32, vtk.VTK_INT),
    ("UInt32", np.uint32, vtk.VTK_UNSIGNED_INT),
    ("Int64", np.int64, vtk.VTK_LONG_LONG),
    ("UInt64", np.uint64, vtk.VTK_UNSIGNED_LONG_LONG),
]
STRINGS = ["a b", "", "100%", "µ-é", "tab\there", "x" * 70, "trailing ", "<&>\"'"]


def floats(n, rng, dtype, special=True):
    """Random values over many magnitudes, the awkward ones first. Arrays of
    several components get none of those: the writer stores their L2 norm
    range as an InformationKey, which its reader refuses when it is inf or nan."""
    top = 38 if dtype == np.float32 else 300
    if not special:
        top = 15
    v = (rng.standard_normal(n) * 10.0 ** rng.integers(-top, top, size=n)).astype(dtype)
    if not special:
        return v
    f = np.finfo(dtype)
    special = [-np.inf, np.nan, -0.0, f.smallest_subnormal, f.max, np.inf, 0.1, f.tiny]
    v[: min(n, len(special))] = np.array(special, dtype)[: min(n, len(special))]
    return v


def typed_arrays(data, n, rng, suffix=""):
    """One array of each type the XML writer spells (the idtype one as Int64
    marked IdType), extremes first; some of several components, two with
    component names."""
    for name, dt, vt in INTS:
        info = np.iinfo(dt)
        k = 3 if name in ("Int16", "UInt8") else 1
        v = rng.integers(info.min, info.max, size=n * k, dtype=dt, endpoint=True)
        v[: min(2, n * k)] = [info.min, info.max][: min(2, n * k)]
        a = data.AddArray(named(v.reshape(n, k) if k > 1 else v, name + suffix, vt))
        if name == "Int16":
            data.GetArray(a).SetComponentName(0, "first part")
            data.GetArray(a).SetComponentName(2, "z")
    data.AddArray(named(floats(n, rng, np.float32), "Float32" + suffix))
    a = named(
        np.stack([floats(n, rng, np.float64, False), floats(n, rng, np.float64, False)], 1), ""
    )
    a.SetName("Float64" + suffix)
    a.SetComponentName(0, "re")
    a.SetComponentName(1, "im")
    data.AddArray(a)
    ids = rng.integers(-(2**62), 2**62, size=n, dtype=np.int64)
    data.AddArray(named(ids, "IdType" + suffix, vtk.VTK_ID_TYPE))
    bits = vtk.vtkBitArray()
    bits.SetName("Bit" + suffix)
    for v in rng.integers(0, 2, size=n):
        bits.InsertNextValue(int(v))
    data.AddArray(bits)
    strings = vtk.vtkStringArray()
    strings.SetName("String" + suffix)
    for i in range(n):
        strings.InsertNextValue(STRINGS[i % len(STRINGS)])
    data.AddArray(strings)


def field_arrays(obj):
    fd = obj.GetFieldData()
    fd.AddArray(named(np.array([1.25]), "TimeValue"))
    fd.AddArray(named(np.array([7, 8, 9], dtype=np.int32), "cycle"))
    pairs = named(np.array([[1, 2], [3, 4], [5, 6]], dtype=np.uint16), "pairs")
    pairs.SetComponentName(0, "lo")
    pairs.SetComponentName(1, "hi")
    fd.AddArray(pairs)
    s = vtk.vtkStringArray()
    s.SetName("notes")
    for t in ("first", "", "µ"):
        s.InsertNextValue(t)
    fd.AddArray(s)


def set_points(obj, values, dtype):
    pts = vtk.vtkPoints()
    pts.SetData(named(values.astype(dtype), "Points"))
    obj.SetPoints(pts)


def random_points(n, rng):
    return rng.standard_normal((n, 3)) * 10.0 ** rng.integers(-3, 4, size=(n, 1))


# -- datasets -------------------------------------------------------------------------

CELL_SHAPES = [
    (vtk.VTK_VERTEX, 1),
    (vtk.VTK_POLY_VERTEX, 3),
    (vtk.VTK_LINE, 2),
    (vtk.VTK_POLY_LINE, 4),
    (vtk.VTK_TRIANGLE, 3),
    (vtk.VTK_TRIANGLE_STRIP, 5),
    (vtk.VTK_POLYGON, 6),
    (vtk.VTK_PIXEL, 4),
    (vtk.VTK_QUAD, 4),
    (vtk.VTK_TETRA, 4),
    (vtk.VTK_VOXEL, 8),
    (vtk.VTK_HEXAHEDRON, 8),
    (vtk.VTK_WEDGE, 6),
    (vtk.VTK_PYRAMID, 5),
    (vtk.VTK_PENTAGONAL_PRISM, 10),
    (vtk.VTK_HEXAGONAL_PRISM, 12),
    (vtk.VTK_QUADRATIC_EDGE, 3),
    (vtk.VTK_QUADRATIC_TRIANGLE, 6),
    (vtk.VTK_QUADRATIC_TETRA, 10),
    (vtk.VTK_QUADRATIC_HEXAHEDRON, 20),
    (vtk.VTK_LAGRANGE_CURVE, 4),
    (vtk.VTK_LAGRANGE_QUADRILATERAL, 9),
    (vtk.VTK_LAGRANGE_HEXAHEDRON, 27),
]


def polyhedron(g, p):
    """A hexahedron-like polyhedron of 7 faces (one side split in two) over
    the points p[0:8]."""
    faces = [
        [p[0], p[1], p[2], p[3]],
        [p[4], p[5], p[6]],
        [p[4], p[6], p[7]],
        [p[0], p[1], p[5], p[4]],
        [p[1], p[2], p[6], p[5]],
        [p[2], p[3], p[7], p[6]],
        [p[3], p[0], p[4], p[7]],
    ]
    ids = vtk.vtkIdList()
    for x in [len(faces)] + [x for f in faces for x in [len(f)] + f]:
        ids.InsertNextId(x)
    g.InsertNextCell(vtk.VTK_POLYHEDRON, ids)


def unstructured_grid(rng, shapes=CELL_SHAPES, n_points=30, polyhedra=2, data=True):
    g = vtk.vtkUnstructuredGrid()
    set_points(g, random_points(n_points, rng), np.float64)
    for t, k in shapes:
        g.InsertNextCell(t, k, rng.choice(n_points, size=k, replace=False).tolist())
        if t == vtk.VTK_TETRA and polyhedra:
            for _ in range(polyhedra):
                polyhedron(g, rng.choice(n_points, size=8, replace=False).tolist())
    if not data:
        return g
    n_cells = g.GetNumberOfCells()
    pd, cd = g.GetPointData(), g.GetCellData()
    pd.SetScalars(named(floats(n_points, rng, np.float32), "temperature"))
    pd.SetVectors(named(rng.standard_normal((n_points, 3)), "velocity"))
    pd.SetNormals(named(rng.standard_normal((n_points, 3)).astype(np.float32), "normals"))
    pd.SetTCoords(named(rng.random((n_points, 2)).astype(np.float32), "uv"))
    pd.SetTensors(named(rng.standard_normal((n_points, 9)), "stress"))
    pd.SetGlobalIds(named(np.arange(n_points, dtype=np.int64) * 7, "global ids", vtk.VTK_ID_TYPE))
    typed_arrays(pd, n_points, rng)
    cd.SetScalars(named(rng.integers(-5, 5, size=(n_cells, 2), dtype=np.int32), "material"))
    typed_arrays(cd, n_cells, rng, " (cells)")
    field_arrays(g)
    return g


def polydata(rng, n_points=30):
    p = vtk.vtkPolyData()
    set_points(p, random_points(n_points, rng), np.float32)

    def cells(sizes):
        ca = vtk.vtkCellArray()
        for k in sizes:
            ca.InsertNextCell(k, rng.choice(n_points, size=k, replace=False).tolist())
        return ca

    p.SetVerts(cells([1, 1, 3]))
    p.SetLines(cells([2, 5, 4]))
    p.SetPolys(cells([3, 4, 5, 3, 7]))
    p.SetStrips(cells([4, 6]))
    n_cells = p.GetNumberOfCells()
    pd, cd = p.GetPointData(), p.GetCellData()
    pd.SetScalars(named(rng.integers(0, 256, size=(n_points, 4), dtype=np.uint8), "rgba"))
    pd.SetNormals(named(rng.standard_normal((n_points, 3)), "normals"))
    pd.SetTCoords(named(rng.random((n_points, 3)).astype(np.float32), "uvw"))
    typed_arrays(pd, n_points, rng)
    cd.SetScalars(named(rng.standard_normal((n_cells, 2)), "cell pair"))
    cd.SetVectors(named(rng.standard_normal((n_cells, 3)).astype(np.float32), "flux"))
    cd.AddArray(named(np.arange(n_cells, dtype=np.int32), "cell number"))
    field_arrays(p)
    return p


ROTATION = (
    math.cos(math.pi / 6),
    -math.sin(math.pi / 6),
    0.0,
    math.sin(math.pi / 6),
    math.cos(math.pi / 6),
    0.0,
    0.0,
    0.0,
    -1.0,
)


def structured_data(obj, rng, typed_cells=False):
    n_points, n_cells = obj.GetNumberOfPoints(), obj.GetNumberOfCells()
    pd, cd = obj.GetPointData(), obj.GetCellData()
    pd.SetScalars(named(rng.integers(-999, 999, size=n_points, dtype=np.int16), "level"))
    pd.SetVectors(named(rng.standard_normal((n_points, 3)).astype(np.float32), "gradient"))
    typed_arrays(pd, n_points, rng)
    cd.SetScalars(named(floats(n_cells, rng, np.float32), "cell value"))
    cd.SetTensors(named(rng.standard_normal((n_cells, 9)), "strain"))
    if typed_cells:
        typed_arrays(cd, n_cells, rng, " (cells)")
    field_arrays(obj)


def image(rng):
    im = vtk.vtkImageData()
    im.SetExtent(-2, 1, 3, 5, 1, 2)
    im.SetOrigin(0.5, -1.25, 1e-3)
    im.SetSpacing(0.1, 0.25, 2.0)
    im.SetDirectionMatrix(*ROTATION)
    structured_data(im, rng, typed_cells=True)
    return im


def structured_grid(rng):
    g = vtk.vtkStructuredGrid()
    g.SetExtent(1, 3, 0, 1, -1, 0)
    set_points(g, random_points(12, rng), np.float64)
    structured_data(g, rng)
    return g


def rectilinear_grid(rng):
    g = vtk.vtkRectilinearGrid()
    g.SetExtent(0, 3, -1, 1, 2, 3)
    g.SetXCoordinates(named(np.array([-1.5, -0.1, 0.3, 2.75], np.float32), "x"))
    g.SetYCoordinates(named(np.array([1e-3, 1 / 3, 12.0]), "y"))
    g.SetZCoordinates(named(np.array([-7.25, 0.1]), "z"))
    structured_data(g, rng)
    return g


DATASETS = [
    ("ugrid", ".vtu", unstructured_grid),
    ("polydata", ".vtp", polydata),
    ("image", ".vti", image),
    ("sgrid", ".vts", structured_grid),
    ("rgrid", ".vtr", rectilinear_grid),
]
WRITERS = {
    ".vtu": vtk.vtkXMLUnstructuredGridWriter,
    ".vtp": vtk.vtkXMLPolyDataWriter,
    ".vti": vtk.vtkXMLImageDataWriter,
    ".vts": vtk.vtkXMLStructuredGridWriter,
    ".vtr": vtk.vtkXMLRectilinearGridWriter,
}
COMPRESSORS = ("none", "zlib", "lz4", "lzma")
# UInt64 headers change how long a header is, not how blocks inflate: each
# encoding gets them uncompressed and with one compressor.
WITH_U64 = {
    ("binary", "none"),
    ("binary", "lzma"),
    ("b64", "none"),
    ("b64", "zlib"),
    ("raw", "none"),
    ("raw", "lz4"),
}


# -- writing --------------------------------------------------------------------------


def vtk_write(suffix, source, mode, compressor="none", header="u32", big=False, pieces=1):
    """The bytes of the VTK library's XML writer for `source` (a data object,
    or an algorithm whose output port it writes). `mode` is 'ascii', 'binary'
    (inline base64), 'b64' or 'raw' (appended). UInt64 files are written in
    256-byte blocks, so that compressed arrays span several, the last one
    partial or full; UInt32 ones in the writer's 32 KiB."""
    w = WRITERS[suffix]()
    if isinstance(source, vtk.vtkAlgorithm):
        w.SetInputConnection(source.GetOutputPort())
    else:
        w.SetInputData(source)
    tmp = OUT / f"tmp{suffix}"
    w.SetFileName(str(tmp))
    w.SetNumberOfPieces(pieces)
    if mode == "ascii":
        w.SetDataModeToAscii()
    elif mode == "binary":
        w.SetDataModeToBinary()
    else:
        w.SetDataModeToAppended()
        w.SetEncodeAppendedData(mode == "b64")
    getattr(
        w,
        f"SetCompressorTypeTo{dict(none='None', zlib='ZLib', lz4='LZ4', lzma='LZMA')[compressor]}",
    )()
    if header == "u64":
        w.SetHeaderTypeToUInt64()
        w.SetBlockSize(256)
    else:
        w.SetHeaderTypeToUInt32()
    w.SetByteOrderToBigEndian() if big else w.SetByteOrderToLittleEndian()
    with Captured() as log:
        ok = w.Write()
    if not ok or log.text.strip():
        raise RuntimeError(f"VTK could not write: {log.text}")
    raw = tmp.read_bytes()
    tmp.unlink()
    return raw


def describe(raw):
    """How a file is encoded, from what it says of itself."""
    head = raw.split(b"<AppendedData")[0]
    formats = sorted(set(re.findall(rb'format="(\w+)"', head)))
    parts = [f.decode() for f in formats]
    m = re.search(rb'<AppendedData\s+encoding="(\w+)"', raw)
    if m:
        parts = [p if p != "appended" else f"appended {m.group(1).decode()}" for p in parts]
    comp = xml_truth.head_attribute(raw, "compressor")
    if formats != [b"ascii"]:
        parts.append(comp.removeprefix("vtk").removesuffix("DataCompressor") or "none")
        parts.append(xml_truth.head_attribute(raw, "header_type") or "UInt32")
        parts.append(xml_truth.head_attribute(raw, "byte_order"))
    return ", ".join(parts)


# -- the truth, checked ---------------------------------------------------------------

# The VTK library's faults this package corrects (see fixtures/xml/README.md
# and docs/formats.md); each has a test over the keys where the readings part.
FAULTS = {
    "ascii -inf": "an ascii -inf read as +inf",
    "polydata pieces": "polydata of several pieces: ids of a later piece not shifted, "
    "or cell data in another order than the cells",
    "empty image": "an empty image's cell arrays of -1 tuples",
    "ugrid pieces polyhedra": "unstructured grid of several pieces: the polyhedra of a "
    "piece after the first come back with no faces",
}


def lost_polyhedra(theirs, ours):
    """VTK's cells are ours but for polyhedra of no faces at all."""
    t_off, o_off = theirs["cells/CELLS/offsets"], ours["cells/CELLS/offsets"]
    t_conn, o_conn = theirs["cells/CELLS/connectivity"], ours["cells/CELLS/connectivity"]
    if len(t_off) != len(o_off) or not same(theirs["cell_types"], ours["cell_types"]):
        return False
    lost = False
    for j, cell_type in enumerate(ours["cell_types"].tolist()):
        a = t_conn[t_off[j] : t_off[j + 1]]
        b = o_conn[o_off[j] : o_off[j + 1]]
        if cell_type == 42 and a.size == 0 and b.size:
            lost = True
        elif not same(a, b):
            return False
    return lost


def same(a, b):
    a, b = np.asarray(a), np.asarray(b)
    if a.dtype.kind == "U" or b.dtype.kind == "U":
        return a.dtype.kind == b.dtype.kind and a.tolist() == b.tolist()
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def explain(key, theirs_all, ours_all, raw, kind):
    """Which known fault makes VTK's reading of `key` differ from ours, or None."""
    theirs, ours = theirs_all.get(key), ours_all.get(key)
    if key.startswith("cells/CELLS/") and lost_polyhedra(theirs_all, ours_all):
        return "ugrid pieces polyhedra"
    if key.startswith("fault/negative_tuples/") or f"fault/negative_tuples/{key}" in theirs_all:
        return "empty image"
    if kind == "POLYDATA" and raw.count(b"<Piece") > 1 and key.startswith(("cells/", "cell_data/")):
        return "polydata pieces"
    if theirs is not None and ours is not None and np.asarray(ours).dtype.kind == "f":
        t, o = np.asarray(theirs), np.asarray(ours)
        if t.shape == o.shape:
            fixed = t.copy()
            fixed[np.isneginf(o) & np.isposinf(t)] = -np.inf
            if same(fixed, o) and b'format="ascii"' in raw:
                return "ascii -inf"
    return None


def image_points_close(theirs, ours):
    """Points of an image with a direction matrix, which the VTK library
    rounds in its own way: within a few units in the last place."""
    if theirs.shape != ours.shape:
        return False
    scale = np.spacing(np.abs(theirs).max(initial=0.0))
    return bool((np.abs(theirs - ours) <= 4 * scale).all())


def checked_truth(path):
    """VTK's reading of the file, where it differs from our decoder's
    corrected to the decoder's when a known fault explains it; returns
    (truth, names of the faults corrected)."""
    raw = path.read_bytes()
    theirs = xml_truth.xml_file(path)
    ours = xml_decode.decode(raw)
    kind = str(ours["meta/dataset"])
    faults = set()
    truth = {}
    for key in sorted(set(theirs) | set(ours)):
        t, o = theirs.get(key), ours.get(key)
        if t is not None and o is not None and same(t, o):
            truth[key] = t
            continue
        if key == "points" and kind == "STRUCTURED_POINTS" and image_points_close(t, o):
            truth[key] = t  # VTK's own rounding of a rotated image's points
            continue
        why = explain(key, theirs, ours, raw, kind)
        if why is None:
            raise ValueError(f"{path.name}: {key}: VTK reads {t!r}, the file says {o!r}")
        faults.add(why)
        if o is not None:
            truth[key] = o
    return truth, sorted(faults)


made = []


def record(name, raw, writer, suffix, what=""):
    path = OUT / (name + suffix)
    path.write_bytes(raw)
    truth, faults = checked_truth(path)
    save_npz(OUT / f"{name}.npz", truth)
    made.append(
        (
            path.name,
            str(truth["meta/dataset"]),
            str(truth["meta/version"]),
            describe(raw),
            writer,
            what,
            "; ".join(faults),
            path.stat().st_size,
        )
    )


# -- hand-made files ------------------------------------------------------------------


def blanks_in_offsets(raw):
    """Blanks inside the quotes of every offset, as one writer puts them."""
    return re.sub(rb'offset="(\d+)"', rb'offset="  \1 "', raw)


def header_apart(raw):
    """Inline base64 of an uncompressed file with each array's header in a
    base64 stream of its own, as some writers encode it."""

    def split(m):
        b = base64.b64decode(m.group(2))
        return m.group(1) + base64.b64encode(b[:4]) + base64.b64encode(b[4:]) + m.group(3)

    return re.sub(rb'(format="binary"[^>]*>\s*)([A-Za-z0-9+/=]+)(\s*<)', split, raw)


def to_appended_raw(raw):
    """Every inline base64 payload moved, decoded, to raw appended data."""
    f = xml_decode.File(raw)
    appended = bytearray()
    out, pos = [], 0
    for m in re.finditer(rb'format="binary"([^>]*>)\s*([A-Za-z0-9+/=]+)\s*(?=<)', raw):
        out.append(raw[pos : m.start()])
        offset = len(appended)
        appended.extend(f.from_base64(m.group(2)))
        out.append(b'format="appended" offset="%d"' % offset + m.group(1) + b"\n        ")
        pos = m.end()
    out.append(raw[pos:])
    text = b"".join(out)
    end = text.rindex(b"</VTKFile>")
    return (
        text[:end]
        + b'  <AppendedData encoding="raw">\n   _'
        + bytes(appended)
        + b"\n  </AppendedData>\n"
        + text[end:]
    )


def with_version(raw, version):
    return re.sub(
        rb'(<VTKFile[^>]*version=")[^"]*"', rb"\g<1>" + version.encode() + b'"', raw, count=1
    )


def ascii_block(values):
    return " ".join(str(int(v)) for v in values)


def old_polyhedra(raw):
    """An ascii 2.3 file's polyhedra in the layout before 2.3: `faces` holds
    per polyhedron its face count and each face's size and ids, `faceoffsets`
    the end of each cell's entry, -1 for cells that are not polyhedra."""
    f = xml_decode.File(raw)
    cells = f.root.find("UnstructuredGrid/Piece/Cells")
    n = len(f.array(cells.find("DataArray[@Name='types']"))[0])
    streams = xml_decode.polyhedra(f, cells, n)
    faces, ends = [], []
    for j in range(n):
        if j in streams:
            faces += streams[j]
            ends.append(len(faces))
        else:
            ends.append(-1)
    text = raw.decode()
    start = text.index('<DataArray type="Int64" Name="face_connectivity"')
    end = text.index("</Cells>")
    new = (
        f'<DataArray type="Int64" Name="faces" format="ascii">\n          {ascii_block(faces)}\n'
        "        </DataArray>\n"
        f'        <DataArray type="Int64" Name="faceoffsets" format="ascii">\n'
        f"          {ascii_block(ends)}\n        </DataArray>\n      "
    )
    return with_version((text[:start] + new + text[end:]).encode(), "1.0")


def information_key(raw):
    """An InformationKey child on a data array of the point data too."""
    return raw.replace(
        b"</DataArray>\n      </PointData>",
        b'  <InformationKey name="COMPONENT_RANGE" location="vtkDataArray" length="2">\n'
        b'            <Value index="0">\n              -1\n            </Value>\n'
        b'            <Value index="1">\n              1\n            </Value>\n'
        b"          </InformationKey>\n        </DataArray>\n      </PointData>",
        1,
    )


def spliced_pieces(parts):
    """One polydata file of the pieces of several files (inline or ascii
    data), as a writer of several pieces lays them out."""
    pieces = [re.search(rb"<Piece\b.*</Piece>", p, re.S).group(0) for p in parts]
    first = parts[0]
    start = first.index(b"<Piece")
    end = first.index(b"</Piece>") + len(b"</Piece>")
    return first[:start] + b"\n    ".join(pieces) + first[end:]


def polydata_piece(rng, kinds, n_points):
    """A small polydata with only the cell kinds named (of v, l, p, s)."""
    p = vtk.vtkPolyData()
    set_points(p, random_points(n_points, rng), np.float32)
    sizes = {"v": [1, 2], "l": [2, 3], "p": [3, 4, 5], "s": [4, 5]}
    for k, setter in (("v", "SetVerts"), ("l", "SetLines"), ("p", "SetPolys"), ("s", "SetStrips")):
        ca = vtk.vtkCellArray()
        for size in sizes[k] if k in kinds else []:
            ca.InsertNextCell(size, rng.choice(n_points, size=size, replace=False).tolist())
        getattr(p, setter)(ca)
    n_cells = p.GetNumberOfCells()
    p.GetCellData().SetScalars(named(np.arange(n_cells, dtype=np.int32) + 100 * len(kinds), "id"))
    p.GetCellData().AddArray(named(rng.standard_normal((n_cells, 2)), "pair"))
    p.GetPointData().SetScalars(named(rng.random(n_points).astype(np.float32), "weight"))
    return p


def lagrange_grid(rng):
    g = vtk.vtkUnstructuredGrid()
    set_points(g, random_points(30, rng), np.float64)
    g.InsertNextCell(vtk.VTK_LAGRANGE_HEXAHEDRON, 27, rng.permutation(30)[:27].tolist())
    g.InsertNextCell(vtk.VTK_BEZIER_HEXAHEDRON, 27, rng.permutation(30)[:27].tolist())
    g.InsertNextCell(vtk.VTK_TETRA, 4, [0, 1, 2, 3])
    return g


# -- the set --------------------------------------------------------------------------


def make():
    OUT.mkdir(parents=True, exist_ok=True)
    for old in OUT.glob("*"):
        if old.suffix != ".md":
            old.unlink()
    objects = {}
    for seed, (name, suffix, build) in enumerate(DATASETS):
        obj = build(np.random.default_rng(2026_1500 + seed))
        objects[name] = obj
        writer = WRITERS[suffix]().GetClassName()
        record(f"{name}_ascii", vtk_write(suffix, obj, "ascii"), writer, suffix)
        for mode in ("binary", "b64", "raw"):
            for comp in COMPRESSORS:
                for header in ("u32", "u64") if (mode, comp) in WITH_U64 else ("u32",):
                    raw = vtk_write(suffix, obj, mode, comp, header)
                    record(f"{name}_{mode}_{comp}_{header}", raw, writer, suffix)
        for mode, comp, header in (("binary", "none", "u32"), ("raw", "zlib", "u64")):
            raw = vtk_write(suffix, obj, mode, comp, header, big=True)
            record(f"{name}_{mode}_{comp}_{header}_be", raw, writer, suffix, "big-endian")

    # Several pieces through the writer: a piece filter upstream gives each.
    rng = np.random.default_rng(2026_1600)
    for name, suffix, cls, obj in (
        (
            "ugrid",
            ".vtu",
            vtk.vtkExtractUnstructuredGridPiece,
            unstructured_grid(rng, n_points=24, shapes=CELL_SHAPES[:-1]),
        ),
        ("polydata", ".vtp", vtk.vtkExtractPolyDataPiece, polydata(rng, 20)),
    ):
        piece = cls()
        piece.SetInputData(obj)
        writer = WRITERS[suffix]().GetClassName()
        # Appended data of several pieces comes out broken (the writer puts
        # an offset over the file's first bytes): the raw one is made by hand
        # from the inline one.
        for mode, comp in (("ascii", "none"), ("binary", "lz4")):
            raw = vtk_write(suffix, piece, mode, comp, pieces=3)
            record(f"{name}_pieces3_{mode}", raw, writer, suffix, "3 pieces, NumberOfPieces=3")
        record(
            f"hw_{name}_pieces3_raw",
            to_appended_raw(raw),
            writer + ", to appended",
            suffix,
            "3 pieces, inline data moved to appended raw",
        )

    # Empty datasets.
    rng = np.random.default_rng(2026_1700)
    empty = vtk.vtkUnstructuredGrid()
    empty.SetPoints(vtk.vtkPoints())
    empty.GetPointData().AddArray(named(np.zeros(0, np.float32), "nothing"))
    field_arrays(empty)
    empty_poly = vtk.vtkPolyData()
    empty_poly.SetPoints(vtk.vtkPoints())
    empty_image = vtk.vtkImageData()
    empty_image.SetExtent(0, -1, 0, -1, 0, -1)
    empty_image.GetPointData().AddArray(named(np.zeros(0, np.float64), "point value"))
    empty_image.GetCellData().AddArray(named(np.zeros(0, np.int32), "cell value"))
    for name, suffix, obj in (
        ("ugrid_empty", ".vtu", empty),
        ("polydata_empty", ".vtp", empty_poly),
        ("image_empty", ".vti", empty_image),
    ):
        writer = WRITERS[suffix]().GetClassName()
        record(f"{name}_ascii", vtk_write(suffix, obj, "ascii"), writer, suffix, "no points")
        raw = vtk_write(suffix, obj, "raw", "zlib")
        record(f"{name}_raw_zlib", raw, writer, suffix, "no points")

    # By hand, from writers' files.
    writer = "vtkXMLUnstructuredGridWriter, edited"
    ugrid = objects["ugrid"]
    raw = vtk_write(".vtu", ugrid, "raw", "zlib")
    record("hw_offset_blanks", blanks_in_offsets(raw), writer, ".vtu", 'offset="  N "')
    raw = vtk_write(".vtu", ugrid, "binary", "none")
    record("hw_header_apart", header_apart(raw), writer, ".vtu", "header in its own base64")
    raw = vtk_write(".vtu", ugrid, "ascii")
    record("hw_old_polyhedra", old_polyhedra(raw), writer, ".vtu", "faces/faceoffsets, -1")
    record("hw_information_key", information_key(raw), writer, ".vtu", "InformationKey")
    lagrange = lagrange_grid(np.random.default_rng(2026_1800))
    raw = vtk_write(".vtu", lagrange, "ascii")
    record("lagrange_ascii", raw, "vtkXMLUnstructuredGridWriter", ".vtu", "new node order")
    record(
        "hw_lagrange_v01_binary",
        with_version(vtk_write(".vtu", lagrange, "binary", "zlib"), "0.1"),
        writer,
        ".vtu",
        "version 0.1: old node order",
    )
    record(
        "hw_lagrange_v10_raw",
        with_version(vtk_write(".vtu", lagrange, "raw", "lz4", "u64"), "1.0"),
        writer,
        ".vtu",
        "version 1.0: old node order",
    )
    rng = np.random.default_rng(2026_1900)
    parts = [
        polydata_piece(rng, "lp", 6),
        polydata_piece(rng, "vsp", 7),
        polydata_piece(rng, "s", 5),
        polydata_piece(rng, "vlps", 8),
    ]
    writer = "vtkXMLPolyDataWriter, pieces joined"
    for mode, comp in (("ascii", "none"), ("binary", "zlib")):
        raw = spliced_pieces([vtk_write(".vtp", p, mode, comp) for p in parts])
        record(f"hw_polydata_pieces4_{mode}", raw, writer, ".vtp", "4 pieces, kinds missing")
    return made


if __name__ == "__main__":
    for row in make():
        print("| " + " | ".join(str(x) for x in row) + " |")
