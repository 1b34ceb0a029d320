"""vtk.write of XML files: every fixture, XML and legacy, written in every
encoding and compressor and read back as it was first read; one thread and
many make the same bytes; what one format cannot hold is refused by name,
before any file appears. (What the VTK library reads of the files written
here: tests/tools/check_xml_writer.py.)"""

import pathlib
import re

import numpy as np
import pytest

from veltrane.codecs import vtk

DATA = pathlib.Path(__file__).parents[1] / "data"
XML = sorted(p for p in (DATA / "fixtures" / "xml").iterdir() if p.suffix.startswith(".vt"))
LEGACY = sorted([*(DATA / "fixtures").glob("*.vtk"), *(DATA / "real").glob("*.vtk")])
EXTENSIONS = {
    "UNSTRUCTURED_GRID": ".vtu",
    "POLYDATA": ".vtp",
    "STRUCTURED_POINTS": ".vti",
    "STRUCTURED_GRID": ".vts",
    "RECTILINEAR_GRID": ".vtr",
}
# (encoding, raw, compression): text, inline base64 and appended base64 and
# raw, each uncompressed and with every compressor.
MODES = [("ascii", False, None)] + [
    (encoding, raw, compression)
    for encoding, raw in (("binary", False), ("appended", False), ("appended", True))
    for compression in (None, "zlib", "lz4", "lzma")
]
# Roles as XML keeps them: one attribute for both kinds of scalars and
# both kinds of tensors.
SAME_ROLE = {"color_scalars": "scalars", "tensors6": "tensors"}
XML_TYPE = {"float": "Float32", "double": "Float64"}


def xml_ready(mesh):
    """A legacy mesh without what XML refuses (tested below): lookup tables
    and FIELD blocks after the first."""
    for infos in (mesh.point_info, mesh.cell_info, mesh.field_info):
        for info in infos.values():
            info.table = None
    mesh.more_fields = []
    return mesh


def same_values(a, b, what, text):
    assert (a.dtype, a.shape) == (b.dtype, b.shape), what
    if a.dtype.kind == "U":
        assert a.tolist() == b.tolist(), what
    elif text and a.dtype.kind == "f":
        # Text keeps a NaN's sign, not its payload.
        nan = np.isnan(a)
        assert np.array_equal(nan, np.isnan(b)) and np.array_equal(np.signbit(a), np.signbit(b))
        assert a[~nan].tobytes() == b[~nan].tobytes(), what
    else:
        assert a.tobytes() == b.tobytes(), what


def active(infos):
    """The first array of each role, as XML's attributes name them."""
    out = {}
    for name, info in infos.items():
        role = SAME_ROLE.get(info.role, info.role)
        if role != "field":
            out.setdefault(role, name)
    return out


def same_mesh(first, back, text, xml=True):
    """`back`, read from the file written of `first`, holds what `first` held."""
    assert back.dataset == first.dataset
    same_values(first.points, back.points, "points", False)
    declared = first.points_type
    if isinstance(declared, str) and xml:
        assert back.points_type == XML_TYPE.get(declared.lower(), declared) or (
            back.points_type == "Float64"  # text of doubles no float holds
        )
    assert [k for k, b in first.cells.items() if len(b)] == [
        k for k, b in back.cells.items() if len(b)
    ]
    for kw, block in first.cells.items():
        if len(block):
            same_values(block.connectivity, back.cells[kw].connectivity, kw, False)
            same_values(block.offsets, back.cells[kw].offsets, kw, False)
    if first.cell_types is not None:
        same_values(first.cell_types, back.cell_types, "cell types", False)
    if first.dataset in ("STRUCTURED_POINTS", "STRUCTURED_GRID", "RECTILINEAR_GRID"):
        assert back.dimensions == first.dimensions
        if xml:
            extent = first.extent or tuple(x for d in first.dimensions for x in (0, d - 1))
            assert back.extent == extent
    for key in ("origin", "spacing"):
        if getattr(first, key) is not None:
            same_values(getattr(first, key), getattr(back, key), key, False)
    if first.dataset == "STRUCTURED_POINTS" and xml:
        want = np.eye(3) if first.direction is None else first.direction
        same_values(want, back.direction, "direction", False)
    if first.coordinates is not None:
        for a, b in zip(first.coordinates, back.coordinates):
            same_values(a, b, "coordinates", False)
    for group in ("point_data", "cell_data", "field_data"):
        ours, theirs = getattr(first, group), getattr(back, group)
        assert list(ours) == list(theirs), group
        for name in ours:
            same_values(ours[name], theirs[name], f"{group} {name!r}", text)
        infos = getattr(first, group.replace("data", "info"))
        back_infos = getattr(back, group.replace("data", "info"))
        for name in ours:
            names = infos[name].component_names if name in infos else None
            if names is not None and not any(names):
                names = None
            assert back_infos[name].component_names == names, name
        if group != "field_data":
            assert active(back_infos) == active(infos), group


@pytest.mark.parametrize("path", [pytest.param(p, id=p.name) for p in XML + LEGACY])
def test_round_trip(path, tmp_path):
    first = vtk.read(path)
    if first.dataset == "FIELD":
        with pytest.raises(ValueError, match="FIELD, which has no XML file"):
            vtk.write(tmp_path / "x.vtu", first)
        return
    xml_ready(first)
    target = tmp_path / f"out{EXTENSIONS[first.dataset]}"
    for encoding, raw, compression in MODES:
        vtk.write(target, first, encoding=encoding, raw=raw, compression=compression, threads=2)
        same_mesh(first, vtk.read(target), encoding == "ascii")
    # And back to legacy, wherever the legacy format holds it all.
    back = vtk.read(target)
    if back.extent is not None and any(back.extent[::2]):
        return
    if back.direction is not None and not np.array_equal(back.direction, np.eye(3)):
        return
    back.extent = back.direction = None
    vtk.write(tmp_path / "again.vtk", back, version="5.1", binary=True)
    same_mesh(first, vtk.read(tmp_path / "again.vtk"), False, xml=False)


def big_mesh(n):
    """Points of two groups of blocks for n = 180_001 (a group is 4 MiB, a
    block 32 KiB), whose last block is partial; a bit and a string array."""
    rng = np.random.default_rng(5)
    points = rng.normal(size=(n, 3))
    points[::7] = np.round(points[::7], 1)  # something for the compressors to find
    conn = rng.integers(0, n, 4 * (n // 4))
    offsets = np.arange(0, len(conn) + 1, 4)
    mesh = vtk.Mesh(
        points,
        {"CELLS": vtk.CellBlock(conn, offsets)},
        np.full(n // 4, 10, np.uint8),
        point_data={
            "f": rng.random(n).astype(np.float32),
            "bits": rng.random(n) < 0.5,
        },
        field_data={"words": np.array([f"w{k}" for k in range(5000)])},
    )
    return mesh


@pytest.mark.parametrize("encoding, raw, compression", MODES)
def test_threads_make_the_same_bytes(encoding, raw, compression, tmp_path):
    # LZMA takes its time: its blocks on threads, in one group.
    mesh = big_mesh(20_001 if compression == "lzma" else 180_001)
    files = []
    for threads in (1, 3, 8):
        target = tmp_path / f"t{threads}.vtu"
        kw = dict(encoding=encoding, raw=raw, compression=compression, threads=threads)
        vtk.write(target, mesh, **kw)
        files.append(target.read_bytes())
    assert files[0] == files[1] == files[2]
    same_mesh(mesh, vtk.read(tmp_path / "t1.vtu"), encoding == "ascii")


def image(**kw):
    return vtk.Mesh(
        dataset="STRUCTURED_POINTS",
        dimensions=(2, 3, 1),
        origin=(0.5, 0, 0),
        spacing=(1, 1, 1),
        point_data={"v": np.arange(6, dtype=np.float32)},
        **kw,
    )


class TestRefused:
    """What a format cannot hold, and names and options that do not fit: a
    ValueError that says so, and no file."""

    @pytest.mark.parametrize(
        "name, mesh, message",
        [
            ("x.vti", vtk.read(LEGACY[0]), r"a \.vti file holds a STRUCTURED_POINTS, not the mesh"),
            ("x.vtu", image(), r"not the mesh's STRUCTURED_POINTS; its XML file is \.vti"),
            ("x.vti.gz", image(), r"XML files are not gzipped"),
            (
                "x.vti",
                image(
                    point_info={
                        "v": vtk.ArrayInfo("scalars", "float", "t", np.zeros((2, 4), np.uint8))
                    }
                ),
                "point_data array 'v': XML files have no lookup tables; its table 't'",
            ),
            ("x.vti", image(more_fields=[("step1", {})]), "more_fields holds 1 more \\('step1'\\)"),
            ("x.vtk", image(direction=np.diag([1.0, -1, 1])), "direction of another frame"),
            ("x.vtk", image(extent=(1, 2, 0, 2, 0, 0)), r"starts at \(1, 0, 0\)"),
            ("x.vti", image(extent=(1, 3, 0, 2, 0, 0)), "does not fit dimensions"),
            (
                "x.vti",
                image(field_data={"s": np.array(["a\0b"])}),
                "field_data array 's': a string holds a NUL",
            ),
            (
                "x.vti",
                image(field_data={"a\x01b": np.zeros(1)}),
                "cannot be written in an XML file",
            ),
            (
                "x.vti",
                image(point_info={"v": vtk.ArrayInfo("vectors")}),
                "vectors have 3 components, not 1",
            ),
            (
                "x.vti",
                image(point_info={"v": vtk.ArrayInfo(roles=("scalars", "vectors"))}),
                "vectors have 3 components, not 1",
            ),
        ],
    )
    def test_meshes(self, name, mesh, message, tmp_path):
        with pytest.raises(ValueError, match=message):
            vtk.write(tmp_path / name, mesh)
        assert list(tmp_path.iterdir()) == []

    @pytest.mark.parametrize(
        "name, options, message",
        [
            ("x.vti", dict(version="5.1"), "version and binary are options of legacy files"),
            ("x.vtk", dict(compression="lz4"), "are options of XML files"),
            ("x.vti", dict(encoding="base64"), "encoding must be 'appended', 'binary' or 'ascii'"),
            ("x.vti", dict(encoding="binary", raw=True), "raw applies to appended data"),
            (
                "x.vti",
                dict(compression="gzip"),
                "compression must be 'zlib', 'lz4', 'lzma' or None",
            ),
            ("x.vti", dict(level=10), "level must be a whole number from 1 to 9"),
            ("x.vti", dict(header_type="Int32"), "header_type must be 'UInt32', 'UInt64' or None"),
            ("x.vti", dict(threads=0), "threads must be a whole number of at least 1"),
        ],
    )
    def test_options(self, name, options, message, tmp_path):
        with pytest.raises(ValueError, match=message):
            vtk.write(tmp_path / name, image(), **options)
        assert list(tmp_path.iterdir()) == []

    def test_header_type_counts_the_largest_array(self):
        from veltrane.codecs.vtk.xml import _write, _write_arrays

        big = _write_arrays.DataArray(
            "big", np.broadcast_to(np.float32(0), (2**30,)), "Float32", "f"
        )
        enc = _write.write_options("appended", False, "zlib", 5, 1)
        assert not _write._with_header(enc, None, []).header64
        assert _write._with_header(enc, None, [big]).header64
        with pytest.raises(ValueError, match="'big' holds 4294967296 bytes, more than UInt32"):
            _write._with_header(enc, "UInt32", [big])


def rgrid(*axes, **kw):
    dims = tuple(len(a) for a in axes)
    return vtk.Mesh(dataset="RECTILINEAR_GRID", dimensions=dims, coordinates=axes, **kw)


def ugrid(points, **kw):
    return vtk.Mesh(points=points, cells={}, cell_types=[], **kw)


# Geometry in the type the file declares: (mesh, the name of its first
# geometry array, its type, the text of its values).
GEOMETRY = [
    # As read from an Int32 file, or a legacy one of int: doubles, the type named.
    pytest.param(
        rgrid([10.0, 20.0], [0.0, 5.0], [7.0], points_type="Int32"),
        "x_coordinates",
        "Int32",
        "10 20",
        id="declared",
    ),
    pytest.param(
        ugrid([[1.0, 2, 3], [4, 5, 6]], points_type="int"),
        "Points",
        "Int32",
        "1 2 3\n4 5 6",
        id="declared-points",
    ),
    # Given as integers, without a type named: their own.
    pytest.param(
        rgrid(*(np.array(a, np.int16) for a in ([10, 20], [0, 5], [7]))),
        "x_coordinates",
        "Int16",
        "10 20",
        id="coordinates",
    ),
    pytest.param(
        ugrid(np.array([[1, 2, 3], [4, 5, 255]], np.uint8)),
        "Points",
        "UInt8",
        "1 2 3\n4 5 255",
        id="points",
    ),
    # Floats declared as doubles: the text of the doubles they are.
    pytest.param(
        ugrid(np.array([[0.1, 0, 0]], np.float32), points_type="Float64"),
        "Points",
        "Float64",
        "0.10000000149011612 0.0 0.0",
        id="float-as-double",
    ),
]


def geometry(mesh):
    axes = mesh.coordinates if mesh.coordinates is not None else [mesh.points]
    return [np.asarray(a, np.float64).tobytes() for a in axes]


@pytest.mark.parametrize("mesh, name, xml_type, text", GEOMETRY)
def test_geometry_as_text_of_its_declared_type(tmp_path, mesh, name, xml_type, text):
    target = tmp_path / f"g{EXTENSIONS[mesh.dataset]}"
    vtk.write(target, mesh, encoding="ascii")
    element = rf'<DataArray type="{xml_type}" Name="{name}"[^>]* format="ascii">\n'
    assert re.search(element + re.escape(text) + "\n", target.read_text())
    for encoding in ("ascii", "binary"):
        vtk.write(target, mesh, encoding=encoding)
        back = vtk.read(target)
        assert geometry(back) == geometry(mesh) and back.points_type == xml_type


@pytest.mark.parametrize("encoding", ["ascii", "binary"])
@pytest.mark.parametrize("mesh, name, xml_type, text", GEOMETRY)
def test_the_vtk_library_reads_the_geometry(
    tmp_path, vtk_library, encoding, mesh, name, xml_type, text
):
    target = tmp_path / f"g{EXTENSIONS[mesh.dataset]}"
    vtk.write(target, mesh, encoding=encoding)
    out = vtk_library.read(target)
    if mesh.coordinates is None:
        got = [out.GetPoints().GetData()]
    else:
        got = [out.GetXCoordinates(), out.GetYCoordinates(), out.GetZCoordinates()]
    arrays = [vtk_library.array(a) for a in got]
    assert {a.dtype for a in arrays} == {np.dtype(xml_type.lower())}
    assert [a.astype(np.float64).tobytes() for a in arrays] == geometry(mesh)


class TestRoles:
    """An array of several roles: every role's attribute in the file, in the
    order of its roles, and read back as it was written."""

    def mesh(self):
        return vtk.Mesh(
            dataset="STRUCTURED_POINTS",
            dimensions=(2, 3, 1),
            point_data={"v": np.ones((6, 3)), "w": np.zeros((6, 3)), "s": np.arange(6)},
            point_info={
                "v": vtk.ArrayInfo(roles=("vectors", "scalars")),
                "w": vtk.ArrayInfo(roles=("normals", "vectors")),  # vectors taken by v
                "s": vtk.ArrayInfo("scalars"),  # scalars taken by v
            },
        )

    def test_written_and_read_back(self, tmp_path):
        vtk.write(tmp_path / "x.vti", self.mesh())
        assert '<PointData Vectors="v" Scalars="v" Normals="w">' in (tmp_path / "x.vti").read_text()
        infos = vtk.read(tmp_path / "x.vti").point_info
        assert [infos[k].roles for k in "vws"] == [("vectors", "scalars"), ("normals",), ("field",)]
        assert infos["v"].role == "vectors"

    def test_the_vtk_library_reads_every_role(self, tmp_path, vtk_library):
        vtk.write(tmp_path / "x.vti", self.mesh())
        data = vtk_library.read(tmp_path / "x.vti").GetPointData()
        names = [a.GetName() for a in (data.GetVectors(), data.GetScalars(), data.GetNormals())]
        assert names == ["v", "v", "w"]

    def test_array_info(self):
        assert vtk.ArrayInfo().roles == ("field",)
        assert vtk.ArrayInfo(role="tensors", type_name="float").roles == ("tensors",)
        info = vtk.ArrayInfo(roles=["normals", "scalars"])
        assert (info.role, info.roles) == ("normals", ("normals", "scalars"))
        info.role = "vectors"
        assert info.roles == ("vectors",)
        assert "roles=('vectors',)" in repr(info)
        with pytest.raises(ValueError, match="role 'scalars' is not the first of roles"):
            vtk.ArrayInfo("scalars", roles=("vectors", "scalars"))
        with pytest.raises(ValueError, match="at least one role"):
            vtk.ArrayInfo(roles=())


class TestMeshio:
    """meshio's own .vtu reader takes the files this writer makes by default,
    and ascii ones, with the compressors it knows (not appended data, whose
    base64 streams it decodes as one: the VTK library's files fail too);
    register_meshio makes meshio write all five datasets through vtk.write."""

    @pytest.mark.parametrize(
        "options",
        [
            {},
            {"compression": "lzma"},
            {"compression": None},
            {"encoding": "ascii"},
            {"header_type": "UInt64"},
        ],
    )
    @pytest.mark.parametrize("name", ["meshio_ugrid_binary_51.vtk", "hw_v51_cells_inline.vtk"])
    def test_meshio_reads(self, name, options, tmp_path):
        meshio = pytest.importorskip("meshio")
        mesh = xml_ready(vtk.read(DATA / "fixtures" / name))
        for arrays, infos in ((mesh.point_data, mesh.point_info), (mesh.cell_data, mesh.cell_info)):
            for key in [k for k, v in arrays.items() if v.dtype.kind in "Ub"]:
                del arrays[key]  # meshio reads no String and no Bit arrays
                infos.pop(key, None)
        mesh.field_data = {}
        vtk.write(tmp_path / "x.vtu", mesh, **options)
        got = meshio.vtu.read(tmp_path / "x.vtu")  # meshio's own, registered or not
        want = vtk.to_meshio(mesh)
        # meshio gives the points in the file's type: Float32 as declared.
        assert got.points.astype(np.float64).tobytes() == want.points.tobytes()
        assert [c.type for c in got.cells] == [c.type for c in want.cells]
        for a, b in zip(got.cells, want.cells):
            if a.type.startswith("polyhedron"):
                assert [[f.tolist() for f in c] for c in a.data] == [
                    [f.tolist() for f in c] for c in b.data
                ]
            else:
                assert np.array_equal(a.data, b.data)
        for k, v in want.point_data.items():
            assert got.point_data[k].reshape(v.shape).tobytes() == v.tobytes(), k

    def test_register_meshio_writes_xml(self, tmp_path):
        from conftest import run_python

        run_python(f"""
            import pathlib, numpy as np, meshio
            from veltrane.codecs import vtk
            data = pathlib.Path({str(DATA)!r}) / "fixtures"
            tmp = pathlib.Path({str(tmp_path)!r})
            vtk.register_meshio()
            for name, ext in (
                ("meshio_ugrid_binary_51.vtk", ".vtu"),
                ("vtk_image2d_binary_51.vtk", ".vti"),
                ("xml/image_ascii.vti", ".vti"),
                ("vtk_sgrid_binary_51.vtk", ".vts"),
                ("hw_lowercase_crlf_rgrid.vtk", ".vtr"),
                ("vtk_rgrid_double_binary_51.vtk", ".vtr"),
            ):
                first = vtk.read(data / name)
                first.extent = first.direction = None
                target = tmp / ("out" + ext)
                meshio.write(target, vtk.to_meshio(first), compression="lzma")
                assert b'compressor="vtkLZMADataCompressor"' in target.read_bytes()
                back = vtk.read(target)
                assert back.dataset == first.dataset, name
                assert np.array_equal(back.points, first.points), name
                assert back.dimensions == first.dimensions, name
                for k, v in first.point_data.items():
                    if v.dtype.kind == "U":
                        assert back.point_data[k].tolist() == v.tolist(), k
                    else:
                        assert back.point_data[k].tobytes() == v.tobytes(), k
            # Polydata: cells in its order, verts, lines, polys, cell data with them.
            cells = [("triangle", [[0, 1, 2]]), ("vertex", [[3]]), ("quad", [[0, 1, 2, 3]]),
                     ("line", [[1, 3]])]
            m = meshio.Mesh(np.eye(4, 3), cells, cell_data={{"c": [[1.0], [2.0], [3.0], [4.0]]}})
            meshio.write(tmp / "p.vtp", m, binary=False)
            back = vtk.read(tmp / "p.vtp")
            assert back.cells["VERTICES"].connectivity.tolist() == [3]
            assert back.cells["LINES"].connectivity.tolist() == [1, 3]
            assert back.cells["POLYGONS"].connectivity.tolist() == [0, 1, 2, 0, 1, 2, 3]
            assert back.cell_data["c"].tolist() == [2.0, 4.0, 1.0, 3.0]
            # What is no grid, or no polydata, is refused by name.
            for target, message in (("t.vti", "not a structured grid's"), ("t.vtp", "TETRA")):
                m = meshio.Mesh(np.eye(4, 3), [("tetra", [[0, 1, 2, 3]])])
                try:
                    meshio.write(tmp / target, m)
                except ValueError as e:
                    assert message in str(e), e
                else:
                    raise AssertionError(target)
        """)
