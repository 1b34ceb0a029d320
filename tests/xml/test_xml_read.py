"""The XML reader beyond what the VTK library's writers make: files in other
writers' habits, damaged copies of the fixtures (cut short, broken base64,
wrong block headers, a header asking for terabytes), errors with their lines,
one thread against many, and the command line and meshio on XML files."""

import base64
import json
import re
import struct
import zlib

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st
from truth import DATA, matches, truth

from veltrane.codecs import _vtk_blocks, _vtk_xml, vtk
from veltrane.codecs.vtk.model._faces import FaceStreamError, heads


def vtu(body, head='type="UnstructuredGrid" version="0.1"', tail=""):
    return f'<?xml version="1.0"?>\n<VTKFile {head}>\n{body}\n</VTKFile>\n{tail}'.encode()


POINT = (
    '<Points><DataArray type="Float64" NumberOfComponents="3" format="ascii">'
    "0 0 0</DataArray></Points>"
)


def grid(piece_attrs, inside, kind="UnstructuredGrid"):
    return vtu(
        f"<{kind}>\n<Piece {piece_attrs}>\n{inside}\n</Piece>\n</{kind}>",
        head=f'type="{kind}" version="0.1" byte_order="LittleEndian"',
    )


def image(whole, pieces):
    body = "".join(
        f'<Piece Extent="{extent}"><PointData Scalars="a">'
        f'<DataArray type="Int32" Name="a" format="ascii">{values}</DataArray></PointData>'
        f'<CellData><DataArray type="Int32" Name="c" format="ascii">{cells}</DataArray></CellData>'
        "</Piece>\n"
        for extent, values, cells in pieces
    )
    return grid_image(whole, body)


def grid_image(whole, body):
    return vtu(
        f'<ImageData WholeExtent="{whole}" Origin="0 0 0" Spacing="1 1 1">\n{body}</ImageData>',
        head='type="ImageData" version="0.1"',
    )


class TestOtherWriters:
    def test_image_pieces_placed_by_extent(self):
        # Two pieces sharing the points of x = 2; the later one's values win.
        mesh = vtk.read(
            image(
                "0 3 0 1 0 0",
                [("0 2 0 1 0 0", "0 1 2 10 11 12", "100 101"), ("2 3 0 1 0 0", "7 3 17 13", "102")],
            )
        )
        assert mesh.extent == (0, 3, 0, 1, 0, 0) and mesh.dimensions == (4, 2, 1)
        assert mesh.point_data["a"].tolist() == [0, 1, 7, 3, 10, 11, 17, 13]
        assert mesh.cell_data["c"].tolist() == [100, 101, 102]
        assert mesh.point_info["a"].role == "scalars"

    def test_a_piece_short_of_the_whole_extent_is_its_own(self):
        # The VTK library gives the whole extent, with the points no piece
        # holds left as whatever memory held; here the piece's extent.
        mesh = vtk.read(image("0 9 0 0 0 0", [("3 4 0 0 0 0", "5 6", "7")]))
        assert mesh.extent == (3, 4, 0, 0, 0, 0)
        assert mesh.points[:, 0].tolist() == [3.0, 4.0]

    def test_pieces_with_a_gap(self):
        text = image("0 3 0 0 0 0", [("0 1 0 0 0 0", "1 2", "3"), ("2 3 0 0 0 0", "4 5", "6")])
        with pytest.raises(vtk.VtkFormatError, match="leave 1 of the 3 cells of extent"):
            vtk.read(text)

    def test_pieces_far_apart_make_no_huge_array(self):
        text = image(
            "0 1000000000000 0 0 0 0",
            [("0 1 0 0 0 0", "1 2", "3"), ("999999999999 1000000000000 0 0 0 0", "4 5", "6")],
        )
        with pytest.raises(vtk.VtkFormatError, match="too few for the 1000000000001"):
            vtk.read(text)

    def test_bom_crlf_and_data_beside_the_tags(self):
        text = grid(
            'NumberOfPoints="2" NumberOfCells="1"',
            '<Points><DataArray type="Float32" NumberOfComponents="3" format="ascii">'
            "0.1 0 0 1 2 3</DataArray></Points>\n"
            '<Cells><DataArray type="Int32" Name="connectivity" format="ascii">0 1</DataArray>'
            '<DataArray type="Int32" Name="offsets" format="ascii">2</DataArray>'
            '<DataArray type="UInt8" Name="types" format="ascii">3</DataArray></Cells>',
        )
        mesh = vtk.read(b"\xef\xbb\xbf" + text.replace(b"\n", b"\r\n"))
        # Exact to the text, not rounded to float32 as the VTK library does.
        assert mesh.points[0, 0] == 0.1 and mesh.points_type == "Float32"
        assert mesh.cells["CELLS"].connectivity.tolist() == [0, 1]
        assert mesh.cells["CELLS"].offsets.tolist() == [0, 2]

    def test_empty_sections_without_arrays(self):
        text = grid(
            'NumberOfPoints="1" NumberOfVerts="0" NumberOfLines="0"',
            POINT + "<Verts></Verts><Lines/>",
            kind="PolyData",
        )
        mesh = vtk.read(text)
        assert list(mesh.cells) == ["VERTICES", "LINES", "POLYGONS", "TRIANGLE_STRIPS"]
        assert mesh.n_cells == 0 and mesh.points.tolist() == [[0, 0, 0]]

    def test_no_pieces(self):
        mesh = vtk.read(vtu("<UnstructuredGrid/>"))
        assert mesh.n_points == 0 and mesh.cell_types.tolist() == []


def ascii_array(name, values, type_="Int64"):
    text = " ".join(map(str, values))
    return f'<DataArray type="{type_}" Name="{name}" format="ascii">{text}</DataArray>'


def encoded(values, how):
    """A DataArray's format attribute and text (or appended bytes) for `values`."""
    raw = values.tobytes()
    if how == "ascii":
        return 'format="ascii"', " ".join(map(str, values.tolist())).encode()
    if how == "zlib":
        block = zlib.compress(raw)
        head = struct.pack("<IIII", 1, len(raw), len(raw), len(block))
        return 'format="binary"', base64.b64encode(head) + base64.b64encode(block)
    payload = struct.pack("<I", len(raw)) + raw
    if how == "appended":
        return 'format="appended" offset="0"', payload
    return 'format="binary"', base64.b64encode(payload)


def six_cells(cell_array, appended=b"", compressor=""):
    """Six vertices on six points, and the cell array given."""
    inside = (
        '<Points><DataArray type="Float64" NumberOfComponents="3" format="ascii">'
        + " ".join(["0"] * 18)
        + "</DataArray></Points><Cells>"
        + ascii_array("connectivity", range(6))
        + ascii_array("offsets", range(1, 7))
        + ascii_array("types", [1] * 6, "UInt8")
        + f"</Cells><CellData>{cell_array}</CellData>"
    )
    head = f'type="UnstructuredGrid" version="0.1" byte_order="LittleEndian"{compressor}'
    body = f'<UnstructuredGrid>\n<Piece NumberOfPoints="6" NumberOfCells="6">\n{inside}\n'
    tail = b""
    if appended:
        tail = b'<AppendedData encoding="raw">_' + appended + b"</AppendedData>"
    return vtu(body + "</Piece>\n</UnstructuredGrid>", head).replace(
        b"</VTKFile>", tail + b"</VTKFile>"
    )


class TestSurplusTuples:
    @pytest.mark.parametrize("how", ["ascii", "base64", "zlib", "appended"])
    @pytest.mark.parametrize("declared", [False, True], ids=["", "NumberOfTuples"])
    def test_the_tuples_the_cells_need_with_a_warning(self, how, declared):
        values = np.arange(48, dtype=np.int32).reshape(24, 2)
        fmt, text = encoded(values.reshape(-1), how)
        tuples = ' NumberOfTuples="24"' if declared else ""
        head = f'<DataArray type="Int32" Name="x" NumberOfComponents="2"{tuples} {fmt}>'
        appended = text if how == "appended" else b""
        array = head + ("" if appended else text.decode()) + "</DataArray>"
        compressor = ' compressor="vtkZLibDataCompressor"' if how == "zlib" else ""
        data = six_cells(array, appended, compressor)
        message = (
            r"<bytes>, line 5: DataArray 'x' holds 24 tuples where the 6 cells need 6: "
            "the last 18 are left out"
        )
        with pytest.warns(vtk.VtkWarning, match=message):
            mesh = vtk.read(data)
        assert mesh.cell_data["x"].tolist() == values[:6].tolist()

    def test_a_piece_of_a_parallel_file(self, tmp_path):
        # Pieces are decoded straight into the joined arrays: the surplus too
        # is left out there.
        for k, n in enumerate((6, 24)):
            fmt, payload = encoded(np.arange(n, dtype=np.int32) + 100 * k, "appended")
            array = f'<DataArray type="Int32" Name="x" {fmt}></DataArray>'
            (tmp_path / f"{k}.vtu").write_bytes(six_cells(array, payload))
        (tmp_path / "all.pvtu").write_text(
            '<VTKFile type="PUnstructuredGrid" version="0.1"><PUnstructuredGrid>'
            '<PPoints><PDataArray type="Float64" NumberOfComponents="3"/></PPoints>'
            '<PCellData><PDataArray type="Int32" Name="x"/></PCellData>'
            '<Piece Source="0.vtu"/><Piece Source="1.vtu"/></PUnstructuredGrid></VTKFile>'
        )
        with pytest.warns(vtk.VtkWarning, match=r"1\.vtu, line 5: DataArray 'x' holds 24"):
            mesh = vtk.read(tmp_path / "all.pvtu")
        assert mesh.cell_data["x"].tolist() == [*range(6), *range(100, 106)]

    def test_strings_and_too_few(self):
        words = "".join(f"{w}\0" for w in "abcdefgh").encode()
        fmt, text = encoded(np.frombuffer(words, np.uint8), "base64")
        array = f'<DataArray type="String" Name="s" {fmt}>{text.decode()}</DataArray>'
        with pytest.warns(vtk.VtkWarning, match="holds 8 tuples where the 6 cells need 6"):
            assert vtk.read(six_cells(array)).cell_data["s"].tolist() == list("abcdef")
        for array in (
            ascii_array("x", range(5)),
            '<DataArray type="Int64" Name="x" NumberOfTuples="5" format="ascii">'
            "0 1 2 3 4 5</DataArray>",
        ):
            with pytest.raises(vtk.VtkFormatError, match="DataArray 'x'"):
                vtk.read(six_cells(array))


class TestBase64Runs:
    """Base64 text in several padded runs: a header apart, then each
    compressed block apart, as the VTK library's readers take it."""

    values = np.random.default_rng(5).random(6)
    raw = values.tobytes()
    blocks = [zlib.compress(raw[:16]), zlib.compress(raw[16:32]), zlib.compress(raw[32:])]
    head = struct.pack("<6I", 3, 16, 16, *map(len, blocks))
    b64 = staticmethod(base64.b64encode)
    zlib_file = ' compressor="vtkZLibDataCompressor"'

    def read(self, text, appended=False, compressor=zlib_file):
        fmt = 'format="appended" offset="0"' if appended else 'format="binary"'
        array = f'<DataArray type="Float64" Name="x" {fmt}>'
        array += ("" if appended else "\n  " + text.decode() + "\n") + "</DataArray>"
        data = six_cells(array, compressor=compressor)
        if appended:
            tail = b'<AppendedData encoding="base64">_' + text + b"</AppendedData></VTKFile>"
            data = data.replace(b"</VTKFile>", tail)
        self.data = data
        return vtk.read(data)

    def test_each_block_apart(self):
        assert all(len(b) % 3 for b in self.blocks)  # so each run is padded
        runs = [self.b64(self.head), *map(self.b64, self.blocks)]
        for text in (b"".join(runs), b"\n".join(runs)):
            for appended in (False, True):
                got = self.read(text, appended).cell_data["x"]
                assert got.tobytes() == self.raw

    def test_padding_inside_a_block_or_uncompressed_data(self):
        # The VTK library reads these wrong: refused, saying where.
        data = b"".join(self.blocks)
        text = self.b64(self.head) + self.b64(data[:5]) + self.b64(data[5:])
        with pytest.raises(vtk.VtkFormatError, match="padding ends a run inside block 0"):
            self.read(text)
        payload = struct.pack("<I", 48) + self.raw
        text = self.b64(payload[:4]) + self.b64(payload[4:14]) + self.b64(payload[14:])
        with pytest.raises(
            vtk.VtkFormatError, match="line 6: .*padding ends a run inside the data"
        ):
            self.read(text, compressor="")
        # A character out of the alphabet after the runs: where it stands.
        text = b"!".join(
            [self.b64(self.head) + self.b64(self.blocks[0]), *map(self.b64, self.blocks[1:])]
        )
        with pytest.raises(vtk.VtkFormatError, match=r"broken base64 at byte (\d+)") as e:
            self.read(text)
        assert e.value.reason.endswith(f"at byte {self.data.index(b'!')}")


def polyhedra(streams, version="1.0", n_points=4):
    """Cells of the given face streams (type 42) or point lists (type 10),
    faces before 2.3 as `faces` and `faceoffsets`, from 2.3 as faces named
    by each polyhedron."""
    conn, offsets, types = [], [], []
    for kind, values in streams:
        conn += list(range(4)) if kind == 42 else values
        offsets.append(len(conn))
        types.append(kind)
    arrays = [ascii_array("connectivity", conn), ascii_array("offsets", offsets)]
    arrays.append(ascii_array("types", types, "UInt8"))
    if version < "2.3":
        faces, ends = [], []
        for kind, values in streams:
            faces += values if kind == 42 else []
            ends.append(len(faces) if kind == 42 else -1)
        arrays += [ascii_array("faces", faces), ascii_array("faceoffsets", ends)]
    else:
        face_conn, face_ends, named, named_ends = [], [], [], []
        for kind, values in streams:
            if kind == 42:
                at = 1
                for _ in range(values[0]):
                    named.append(len(face_ends))
                    face_conn += values[at + 1 : at + 1 + values[at]]
                    face_ends.append(len(face_conn))
                    at += values[at] + 1
            named_ends.append(len(named))
        arrays += [
            ascii_array("face_connectivity", face_conn),
            ascii_array("face_offsets", face_ends),
            ascii_array("polyhedron_to_faces", named),
            ascii_array("polyhedron_offsets", named_ends),
        ]
    points = " ".join(["0 0 0"] * n_points)
    return vtu(
        f'<UnstructuredGrid><Piece NumberOfPoints="{n_points}" NumberOfCells="{len(types)}">'
        f'<Points><DataArray type="Float64" NumberOfComponents="3" format="ascii">{points}'
        f"</DataArray></Points><Cells>{''.join(arrays)}</Cells></Piece></UnstructuredGrid>",
        head=f'type="UnstructuredGrid" version="{version}"',
    )


TETRA = [4, 3, 0, 1, 2, 3, 0, 1, 3, 3, 0, 2, 3, 3, 1, 2, 3]


class TestPolyhedra:
    @pytest.mark.parametrize("version", ["1.0", "2.3"])
    def test_face_streams_in_either_layout(self, version):
        # One polyhedron of many faces, walked face by face, among small ones.
        many = [300] + [3, 0, 1, 2] * 300
        cells = [(42, TETRA), (10, [0, 1, 2, 3]), (42, many), (42, TETRA)]
        mesh = vtk.read(polyhedra(cells, version))
        block = mesh.cells["CELLS"]
        assert [block[j].tolist() for j in range(4)] == [TETRA, [0, 1, 2, 3], many, TETRA]
        assert mesh.cell_types.tolist() == [42, 10, 42, 42]

    @pytest.mark.parametrize(
        "stream, reason",
        [
            ([2, 3, 0, 1, 2], "the face list of polyhedron cell 0 ends inside a face"),
            ([1, 3, 0, 1, 2, 7], "the face list of polyhedron cell 0 does not fill its 6 numbers"),
            ([1, -3, 0, 1, 2], "polyhedron cell 0 has a face of -3 points"),
            ([1, 3, 0, 1, 9], "DataArray 'faces': point index 9 is outside 0 .. 3"),
        ],
    )
    def test_face_lists_that_do_not_fit(self, stream, reason):
        with pytest.raises(vtk.VtkFormatError, match=re.escape(reason)):
            vtk.read(polyhedra([(42, stream)]))

    def test_every_walker_names_the_first_faulty_polyhedron(self, tmp_path):
        # Cell 1's stream is found too long only once all its faces are
        # walked; cell 2's face count is wrong at the first look. Every
        # reader, writer and converter names cell 1, each in its own words.
        streams = [TETRA, [2, 3, 0, 1, 2, 3, 1, 2, 3, 0], [-1], TETRA]
        with pytest.raises(vtk.VtkFormatError, match="polyhedron cell 1 does not fill its 10"):
            vtk.read(polyhedra([(42, s) for s in streams]))
        conn = [i for s in streams for i in s]
        offsets = np.cumsum([0] + [len(s) for s in streams])
        mesh = vtk.Mesh(np.zeros((4, 3)), {"CELLS": vtk.CellBlock(conn, offsets)}, [42] * 4)
        with pytest.raises(ValueError, match="polyhedron cell 1 does not fill its 10 numbers"):
            vtk.write(tmp_path / "bad.vtu", mesh)
        legacy = (
            "# vtk DataFile Version 5.1\nfaces\nASCII\nDATASET UNSTRUCTURED_GRID\n"
            "POINTS 4 float\n"
            + "0 0 0\n" * 4
            + f"CELLS 5 {len(conn)}\nOFFSETS vtktypeint64\n"
            + " ".join(map(str, offsets))
            + "\nCONNECTIVITY vtktypeint64\n"
            + "\n".join(" ".join(map(str, s)) for s in streams)
            + "\nCELL_TYPES 4\n42 42 42 42\n"
        )
        # The line of cell 1's stream, where the walk stopped.
        with pytest.raises(
            vtk.VtkFormatError, match="line 15: CELLS: the face list of polyhedron cell 1"
        ):
            vtk.read(legacy.encode())
        pytest.importorskip("meshio")
        with pytest.raises(ValueError, match="polyhedron cell 1 does not fill its entry"):
            vtk.to_meshio(mesh)

    @given(
        st.lists(
            st.lists(st.integers(-2, 4), max_size=12).map(lambda s: [len(s) // 3, *s]),
            max_size=12,
        ),
        st.data(),
    )
    def test_the_walker_is_a_plain_walk(self, streams, data):
        # Streams of all kinds, whole or not, walked at once, and a polyhedron
        # of many faces walked alone: the heads a plain walk finds, or its
        # first fault and where it stopped.
        if data.draw(st.booleans()):
            streams.append([70] + [1, 0] * data.draw(st.integers(69, 71)))
        stream = np.array([i for s in streams for i in s], np.int64)
        stops = np.cumsum([len(s) for s in streams], dtype=np.int64)
        starts = stops - [len(s) for s in streams]
        want = _plain_walk(stream.tolist(), starts.tolist(), stops.tolist())
        try:
            got = sorted(heads(stream, starts, stops).tolist())
        except FaceStreamError as e:
            got = (e.cell, e.at)
        assert got == want

    def test_a_face_named_over_and_over(self):
        # 2.3 faces are named by index: naming a large one a million times
        # would make streams of a size the file does not hold.
        face = list(range(1000))
        text = polyhedra([(42, [1, len(face), *face])], "2.3", n_points=1000)
        text = text.replace(b">0</DataArray>", b">" + b"0 " * 10**5 + b"</DataArray>", 1)
        text = re.sub(rb'(Name="polyhedron_offsets" format="ascii">)1', rb"\g<1>100000", text)
        with pytest.raises(vtk.VtkFormatError, match="name their 1 faces 100000 times"):
            vtk.read(text)


def _plain_walk(stream, starts, stops):
    """The heads of each stream in turn, or (cell, where the walk stopped,
    one past the stream's end at most) for the first that is not whole."""
    found = []
    for cell, (lo, hi) in enumerate(zip(starts, stops)):
        p, ok = lo, lo < hi and stream[lo] >= 0
        if ok:
            found.append(p)
            p += 1
            for _ in range(stream[lo]):
                if p >= hi or stream[p] < 0:
                    ok = False
                    break
                found.append(p)
                p += stream[p] + 1
            ok = ok and p == hi
        if not ok:
            return (cell, min(p, hi + 1))
    return sorted(found)


def error(text, threads=1):
    with pytest.raises(vtk.VtkFormatError) as e:
        vtk.read(text, threads=threads)
    return e.value


CELLS = (
    '<Cells><DataArray type="Int64" Name="connectivity" format="ascii">{conn}</DataArray>'
    '<DataArray type="Int64" Name="offsets" format="ascii">{offsets}</DataArray>'
    '<DataArray type="UInt8" Name="types" format="ascii">1</DataArray></Cells>'
)


@pytest.mark.parametrize(
    "text, line, reason",
    [
        (
            vtu("<UnstructuredGrid>\n<Piece>\n</UnstructuredGrid>"),
            5,
            "malformed XML: mismatched tag",
        ),
        (
            b'<VTKFile type="UnstructuredGrid">\n<UnstructuredGrid>\n<Piece>\n <Points>',
            4,
            "the file ends inside <Points> of line 4",
        ),
        (
            grid(
                'NumberOfPoints="1" NumberOfCells="0"',
                '<Points><DataArray type="Float64" NumberOfComponents="3" format="ascii">\n'
                "0 0\n</DataArray></Points>",
            ),
            5,
            "DataArray '': holds 2 values, 3 expected",
        ),
        (
            grid(
                'NumberOfPoints="1" NumberOfCells="0"',
                '<Points><DataArray type="Float64" NumberOfComponents="3" format="ascii">\n'
                "0 0\n0 0\n</DataArray></Points>",
            ),
            5,
            "DataArray '': holds 4 values, 3 expected",
        ),
        (
            grid(
                'NumberOfPoints="1" NumberOfCells="0"',
                '<PointData><DataArray type="Int8" Name="t" format="ascii">\n\n 200 '
                "</DataArray></PointData>" + POINT,
            ),
            7,
            "DataArray 't': '200' does not fit the type Int8",
        ),
        (
            grid(
                'NumberOfPoints="1" NumberOfCells="0"',
                '<PointData><DataArray type="Float32" Name="t" format="ascii">\n\n x '
                "</DataArray></PointData>" + POINT,
            ),
            7,
            "DataArray 't': expected a number, found 'x'",
        ),
        (
            grid('NumberOfPoints="1" NumberOfCells="1"', POINT + CELLS.format(conn=1, offsets=1)),
            5,
            "DataArray 'connectivity': point index 1 is outside 0 .. 0",
        ),
        (
            grid(
                'NumberOfPoints="1" NumberOfCells="2"',
                POINT + CELLS.format(conn=0, offsets="1 0").replace(">1<", ">1 1<"),
            ),
            5,
            "DataArray 'offsets': offset 0 (entry 1) is less than the one before",
        ),
        (
            grid('NumberOfPoints="-1" NumberOfCells="0"', ""),
            4,
            "Piece: NumberOfPoints '-1' is no count",
        ),
        (
            grid(
                'NumberOfPoints="1" NumberOfCells="0"',
                '<Points><DataArray type="Float64" NumberOfComponents="3" format="appended" '
                'offset="0"/></Points>',
            ),
            5,
            "DataArray '': format 'appended', but the file has no appended data",
        ),
        (
            vtu("<PolyData/>", head='type="PolyData" byte_order="Middle"'),
            2,
            "VTKFile: byte_order 'Middle' is no byte order",
        ),
        (
            vtu(
                '<PolyData><FieldData><DataArray type="Int8" Name="f" format="ascii"\n'
                'NumberOfComponents="1000000000" ComponentName0="x">1 2</DataArray>'
                "</FieldData></PolyData>",
                head='type="PolyData"',
            ),
            3,
            "DataArray 'f': 2 values make no whole number of 1000000000-tuples",
        ),
        (
            vtu("<Piece/>", head='type="UnstructuredGrid"'),
            2,
            "VTKFile of type UnstructuredGrid holds no <UnstructuredGrid>",
        ),
    ],
)
def test_errors_name_the_line_and_why(text, line, reason):
    for threads in (1, 3):
        e = error(text, threads)
        assert (e.lineno, e.path) == (line, "<bytes>"), e
        assert e.reason.startswith(reason), e


def test_kinds_not_read_here():
    # Parallel files read through their pieces (test_collections.py); a
    # hyper tree grid is read by nothing here.
    with pytest.raises(vtk.VtkUnsupportedError, match="type 'HyperTreeGrid': not a dataset"):
        vtk.read(vtu("<HyperTreeGrid/>", head='type="HyperTreeGrid"'))
    text = grid(
        'NumberOfPoints="1" NumberOfCells="0"',
        POINT.replace('type="Float64"', 'type="Float16"'),
    )
    with pytest.raises(vtk.VtkUnsupportedError, match="type 'Float16' where numbers belong"):
        vtk.read(text)


# Damaged copies -------------------------------------------------------------------

DAMAGED = [
    "ugrid_raw_zlib_u32.vtu",
    "ugrid_b64_zlib_u64.vtu",
    "ugrid_binary_lz4_u32.vtu",
    "ugrid_raw_lzma_u32.vtu",
    "ugrid_raw_none_u64.vtu",
    "ugrid_binary_none_u32_be.vtu",
    "polydata_raw_lz4_u64.vtp",
    "polydata_ascii.vtp",
    "image_b64_none_u32.vti",
]


@pytest.fixture
def every_path():
    """Thresholds of the native decoders set so low that small arrays take the
    threaded paths too."""
    old_xml = _vtk_xml._tune(0, 0, 1)
    old_blocks = _vtk_blocks._tune(0, 0, 1)
    try:
        yield
    finally:
        _vtk_xml._tune(*old_xml)
        _vtk_blocks._tune(*old_blocks)


def outcome(data, threads):
    """The mesh read, or the error's message."""
    try:
        return vtk.read(data, threads=threads)
    except vtk.VtkFormatError as e:
        return str(e)


def right_or_refused(data, want):
    """The mesh of a damaged file is the right one, or no mesh: a VtkFormatError,
    the same on one thread and on several."""
    one, many = outcome(data, 1), outcome(data, 3)
    if isinstance(one, str):
        assert one == many
    else:
        matches(one, want)
        matches(many, want)
    return one


@pytest.mark.parametrize("name", DAMAGED)
def test_cut_short(name, every_path):
    data, want = (DATA / name).read_bytes(), truth(name)
    refused = 0
    for cut in sorted(
        {*range(0, len(data), max(1, len(data) // 97)), *range(len(data) - 40, len(data))}
    ):
        got = right_or_refused(data[:cut], want)
        refused += isinstance(got, str)
    assert refused > 90


def appended_arrays(data):
    """Where each appended array's payload starts: the byte after '_' plus its offset."""
    start = data.index(b"_", data.index(b"<AppendedData")) + 1
    return [start + int(m[1]) for m in re.finditer(rb'offset="\s*([0-9]+)\s*"', data)]


class TestBrokenPayloads:
    def test_broken_base64(self, every_path):
        name = "ugrid_binary_lz4_u32.vtu"
        data, want = (DATA / name).read_bytes(), truth(name)
        starts = [m.end() for m in re.finditer(rb'format="binary"[^>]*>\s*', data)]
        for at in starts[:12]:
            for k in (0, 5, 9, 30):
                broken = bytearray(data)
                broken[at + k] = ord("!")
                got = right_or_refused(bytes(broken), want)
                assert isinstance(got, str) and "base64" in got, got

    @pytest.mark.parametrize(
        "name, fmt",
        [
            ("ugrid_raw_zlib_u32.vtu", "<IIII"),
            ("ugrid_raw_lzma_u32.vtu", "<IIII"),
            ("polydata_raw_lz4_u64.vtp", "<QQQQ"),
            ("ugrid_raw_zlib_u64_be.vtu", ">QQQQ"),
        ],
    )
    def test_wrong_block_headers(self, name, fmt, every_path):
        # Block count, block size, last block's size and first compressed size,
        # each a little off, far off, and asking for terabytes. A size that
        # plays no part (the full size of an array of one partial block) may
        # leave the right mesh; anything else is refused, and nothing the size
        # of a header is made before it is checked (a MemoryError fails this).
        data, want = (DATA / name).read_bytes(), truth(name)
        huge = (1 << 42) if fmt[-1] == "Q" else (1 << 32) - 1
        refused = tried = 0
        for at in appended_arrays(data)[:8]:
            values = list(struct.unpack_from(fmt, data, at))
            for field in range(4):
                for value in (values[field] + 1, values[field] - 1, values[field] * 7, huge):
                    broken = bytearray(data)
                    struct.pack_into(fmt, broken, at, *values[:field], value, *values[field + 1 :])
                    tried += 1
                    refused += isinstance(right_or_refused(bytes(broken), want), str)
        assert refused > tried // 2

    def test_uncompressed_sizes_asking_for_terabytes(self):
        name = "ugrid_raw_none_u64.vtu"
        data, want = (DATA / name).read_bytes(), truth(name)
        for at in appended_arrays(data)[:8]:
            broken = bytearray(data)
            struct.pack_into("<Q", broken, at, 1 << 42)
            assert isinstance(right_or_refused(bytes(broken), want), str)

    def test_offsets_past_the_end(self):
        name = "ugrid_raw_none_u32.vtu"
        data = (DATA / name).read_bytes()
        broken = re.sub(rb'offset="0"', b'offset="999999999"', data, count=1)
        with pytest.raises(vtk.VtkFormatError, match="outside the [0-9]+ bytes of appended"):
            vtk.read(broken)


def same_bits(a, b):
    """Equal in dtype, shape and bits; strings as text."""
    if (a.dtype, a.shape) != (b.dtype, b.shape):
        return False
    return a.tolist() == b.tolist() if a.dtype.kind in "OU" else a.tobytes() == b.tobytes()


def test_inline_text_found_by_its_header_as_by_searching(monkeypatch, tmp_path):
    """The head parser takes an inline binary array's end from its header where
    the end tag follows there. Over every fixture with such arrays, whole and
    with bytes of their headers changed (sizes that reach past other tags
    among them), the read gives the mesh or the message that searching for
    the next tag gives."""
    found = 0
    for path in sorted(DATA.glob("*.vt?")):
        data = path.read_bytes()
        starts = [m.end() for m in re.finditer(rb'format="binary"[^>]*>\s*', data)]
        if not starts:
            continue
        found += 1
        variants = [data]
        for at in starts[:3]:
            for k in (0, 2, 6):
                broken = bytearray(data)
                broken[at + k] = ord("A") if broken[at + k] != ord("A") else ord("B")
                variants.append(bytes(broken))
        for variant in variants:
            ours = outcome(variant, 1)
            with monkeypatch.context() as m:
                m.setattr(_vtk_xml, "base64_end", lambda *args: None)
                theirs = outcome(variant, 1)
            if isinstance(theirs, str):
                assert ours == theirs, path.name
                continue
            assert (
                ours.dataset == theirs.dataset and ours.points.tobytes() == theirs.points.tobytes()
            )
            assert ours.cells.keys() == theirs.cells.keys()
            for key, block in theirs.cells.items():
                assert ours.cells[key].connectivity.tobytes() == block.connectivity.tobytes()
            for group in ("point_data", "cell_data", "field_data"):
                a, b = getattr(ours, group), getattr(theirs, group)
                assert a.keys() == b.keys() and all(same_bits(a[k], b[k]) for k in b), path.name
    assert found > 20
    # A block size that runs the text on past other arrays' tags to where
    # blanks and a tag follow: the head so guessed parses, and the read must
    # still end in the plain message.
    mesh = vtk.Mesh(points=np.zeros((3, 3)), dataset="POLYDATA")
    mesh.point_data = {"a": np.arange(3, dtype=np.int32), "b": np.arange(3, dtype=np.float32)}
    vtk.write(tmp_path / "a.vtp", mesh, encoding="binary", compression="zlib")
    data = (tmp_path / "a.vtp").read_bytes()
    start = re.search(rb'Name="a" format="binary">\s*', data).end()
    header = bytearray(base64.b64decode(data[start : start + 24]))  # 1 block: 4 UInt32
    hidden = 0
    for n in range(1, 400):
        struct.pack_into("<I", header, 12, n)
        variant = data[:start] + base64.b64encode(header) + data[start + 24 :]
        end = _vtk_xml.base64_end(variant, start, False, False, "zlib")
        if end is None or end <= variant.index(b"<", start):
            continue
        hidden += 1
        ours = outcome(variant, 1)
        with monkeypatch.context() as m:
            m.setattr(_vtk_xml, "base64_end", lambda *args: None)
            assert ours == outcome(variant, 1)
    assert hidden > 3


# Around the reader ---------------------------------------------------------------


def test_summary_of_an_image(capsys):
    path = DATA / "image_raw_zlib_u32.vti"
    assert vtk.main([str(path), "--json"]) == 0
    record = json.loads(capsys.readouterr().out)
    mesh = vtk.read(path)
    assert record["extent"] == list(mesh.extent) == [-2, 1, 3, 5, 1, 2]
    assert record["direction"] == mesh.direction.tolist()
    # The bounds of a turned image are those of its points, which are not made for them.
    lo, hi = np.array(record["bounds"]["min"]), np.array(record["bounds"]["max"])
    assert np.allclose(lo, mesh.points.min(axis=0)) and np.allclose(hi, mesh.points.max(axis=0))
    text = vtk.summary(mesh)
    assert "extent:    -2 .. 1  3 .. 5  1 .. 2" in text and "direction: [" in text


def test_meshio_reads_xml_through_the_reader(tmp_path):
    meshio = pytest.importorskip("meshio")
    vtk.register_meshio()
    vtk.register_meshio()
    assert meshio.extension_to_filetypes[".vtp"].count("vtp") == 1
    for name in ("sgrid_raw_lz4_u32.vts", "rgrid_b64_zlib_u32.vtr", "image_ascii.vti"):
        got = meshio.read(DATA / name)
        want = vtk.to_meshio(vtk.read(DATA / name))
        assert np.array_equal(got.points, want.points)
        assert [c.type for c in got.cells] == [c.type for c in want.cells]
    broken = tmp_path / "broken.vtu"
    broken.write_bytes((DATA / "ugrid_ascii.vtu").read_bytes()[:5000])
    with pytest.raises(vtk.VtkFormatError, match="the file ends inside"):
        meshio.read(broken)
