"""XML files that contradict themselves are a VtkFormatError, never a mesh:
counts, extents and component numbers of any size, pieces outside their
whole extent, array text that makes the document no XML, declared types and
components that the data or the topology contradict; and a seeded run of
such damage over the fixtures, whose every outcome is the right mesh or a
VtkFormatError, the same on one thread and on three."""

import random
import re
import warnings
from xml.parsers import expat

import pytest
from truth import DATA, FIXTURES, matches, truth

from veltrane.codecs import _vtk_blocks, _vtk_xml, vtk

UGRID = """<?xml version="1.0"?>
<VTKFile type="UnstructuredGrid" version="1.0">
<UnstructuredGrid>
<FieldData>
<DataArray type="Int32" Name="f" NumberOfTuples="2" format="ascii">7 8</DataArray>
</FieldData>
<Piece NumberOfPoints="2" NumberOfCells="1">
<PointData>
<DataArray type="Float32" Name="t" NumberOfComponents="1" format="ascii">0.5 1.5</DataArray>
</PointData>
<Points>
<DataArray type="Float64" NumberOfComponents="3" format="ascii">0 0 0 1 0 0</DataArray>
</Points>
<Cells>
<DataArray type="Int64" Name="connectivity" format="ascii">0 1</DataArray>
<DataArray type="Int64" Name="offsets" format="ascii">2</DataArray>
<DataArray type="UInt8" Name="types" format="ascii">3</DataArray>
</Cells>
</Piece>
</UnstructuredGrid>
</VTKFile>
"""
BEYOND_64_BITS = [
    pytest.param(v, id=name)
    for v, name in (
        (str(2**63), "2^63"),
        (str(2**64), "2^64"),
        ("1" + "0" * 30, "10^30"),
        ("9" * 5000, "9s"),
    )
]


def error(data, threads=1):
    with pytest.raises(vtk.VtkFormatError) as e:
        vtk.read(data.encode() if isinstance(data, str) else data, threads=threads)
    return e.value


def line_of(text, needle):
    return text[: text.index(needle)].count("\n") + 1


def changed(text, old, new):
    assert text.count(old) == 1, old
    return text.replace(old, new)


class TestSizes:
    @pytest.mark.parametrize("value", BEYOND_64_BITS)
    @pytest.mark.parametrize(
        "old, attribute",
        [
            ('NumberOfPoints="2"', "NumberOfPoints"),
            ('NumberOfCells="1"', "NumberOfCells"),
            ('NumberOfComponents="1"', "NumberOfComponents"),
            ('NumberOfTuples="2"', "NumberOfTuples"),
        ],
    )
    def test_counts_past_64_bits(self, old, attribute, value):
        e = error(changed(UGRID, old, f'{attribute}="{value}"'))
        assert e.lineno == line_of(UGRID, old)
        assert attribute in e.reason and "more than a 64-bit count" in e.reason, e

    @pytest.mark.parametrize("value", BEYOND_64_BITS)
    def test_offsets_and_extents_past_64_bits(self, value):
        data = (DATA / "ugrid_raw_none_u32.vtu").read_bytes()
        broken = re.sub(rb'offset="[0-9]+"', f'offset="{value}"'.encode(), data, count=1)
        assert "offset" in error(broken).reason
        text = (DATA / "image_ascii.vti").read_text()
        for name in ("WholeExtent", "Extent"):
            extent = re.search(rf' {name}="([^"]*)"', text)
            words = extent[1].split()
            broken = text.replace(extent[0], f' {name}="{" ".join([*words[:5], value])}"', 1)
            e = error(broken)
            assert e.lineno == line_of(text, extent[0]), e
            assert f"{name} " in e.reason and "more than 64-bit counts hold" in e.reason

    @pytest.mark.parametrize(
        "changes, reason",
        [
            # Tuples times components, and points times three, past 64 bits.
            (
                [
                    ('Name="f" NumberOfTuples="2"', f'Name="f" NumberOfTuples="{2**62}"'),
                    ('"Int32" Name="f"', '"Int32" NumberOfComponents="4" Name="f"'),
                ],
                f"DataArray 'f': {2**64} values expected, more than a 64-bit count",
            ),
            (
                [('NumberOfPoints="2"', f'NumberOfPoints="{2**62}"')],
                f"DataArray '': {3 * 2**62} values expected, more than a 64-bit count",
            ),
            # An extent of 64-bit words spanning more points than a count holds.
            (
                [],
                "ImageData: WholeExtent '0 4294967296 0 4294967296 0 0' is more than 64-bit",
            ),
        ],
    )
    def test_products_past_64_bits(self, changes, reason):
        text = UGRID
        for old, new in changes:
            text = changed(text, old, new)
        if not changes:
            big = "0 4294967296 0 4294967296 0 0"
            text = (DATA / "image_ascii.vti").read_text()
            text = re.sub(r'WholeExtent="[^"]*"', f'WholeExtent="{big}"', text)
        assert error(text).reason.startswith(reason)


def image_fixture_extents(name):
    text = (DATA / name).read_text()
    whole = re.search(r'WholeExtent="([^"]*)"', text)[1]
    piece = re.search(r'<Piece Extent="([^"]*)"', text)[1]
    return text, whole, piece


class TestWholeExtent:
    @pytest.mark.parametrize("name", ["image_ascii.vti", "sgrid_ascii.vts", "rgrid_ascii.vtr"])
    def test_a_piece_outside_its_whole_extent(self, name):
        text, whole, piece = image_fixture_extents(name)
        assert whole == piece
        lo, hi, *rest = map(int, whole.split())
        shifted = " ".join(map(str, [lo + 1, hi + 1, *rest]))
        smaller = " ".join(map(str, [lo, hi - 1, *rest]))
        empty = " ".join(map(str, [lo, lo - 1, *rest]))
        for broken, where in (
            (text.replace(f'<Piece Extent="{piece}"', f'<Piece Extent="{shifted}"'), shifted),
            (text.replace(f'WholeExtent="{whole}"', f'WholeExtent="{smaller}"'), piece),
            (text.replace(f'WholeExtent="{whole}"', f'WholeExtent="{empty}"'), piece),
        ):
            e = error(broken)
            outer = re.search(r'WholeExtent="([^"]*)"', broken)[1]
            assert e.lineno == line_of(text, "<Piece Extent")
            assert e.reason == (
                f"Piece: Extent {where} lies outside the WholeExtent {outer} of line "
                f"{line_of(text, 'WholeExtent')}"
            )


# Well-formed array text ----------------------------------------------------------


def expat_verdict(data):
    """(line, reason) of expat's error on the XML part of a file, or None."""
    end = data.find(b"<AppendedData")
    head = data if end < 0 else data[:end] + b"</VTKFile>"
    parser = expat.ParserCreate()
    try:
        parser.Parse(head, True)
    except expat.ExpatError as e:
        return e.lineno, f"malformed XML: {expat.ErrorString(e.code)}"
    return None


def array_texts(data):
    """The [start, stop) of every array's text before any appended data."""
    end = data.find(b"<AppendedData")
    end = len(data) if end < 0 else end
    for m in re.finditer(rb"<(?:Data)?Array\b[^>]*[^/]>", data[:end]):
        yield m.end(), data.index(b"<", m.end())


class TestWellFormedText:
    @pytest.mark.parametrize(
        "name",
        ["ugrid_ascii.vtu", "polydata_binary_zlib_u32.vtp", "image_raw_none_u32.vti"],
    )
    @pytest.mark.parametrize("stray", [b"&", b"<", b"\x0b", b"\x0c", b"\x00", b"]]>", b"\xff"])
    def test_a_stray_byte_in_array_text(self, name, stray):
        # Ascii, inline base64 and the blank text of appended arrays: each
        # refused as expat refuses the document, on its line.
        data = (DATA / name).read_bytes()
        texts = list(array_texts(data))
        rng = random.Random(name)
        for start, stop in rng.sample(texts, 4):
            at = rng.randrange(start, stop)
            broken = data[:at] + stray + data[at:]
            verdict = expat_verdict(broken)
            assert verdict is not None
            for threads in (1, 3):
                e = error(broken, threads)
                assert (e.lineno, e.reason) == verdict

    def test_what_expat_takes_is_judged_by_the_decoder(self):
        e = error(changed(UGRID, ">0.5 1.5<", ">0.5 &amp;<"))
        assert e.reason == "DataArray 't': expected a number, found '&amp;'"

    def test_raw_appended_data_is_no_xml(self):
        # Its bytes may be anything, '&' and '<' among them.
        names = [n for n in FIXTURES if "_raw_" in n]
        held = 0
        for name in names:
            data = (DATA / name).read_bytes()
            payload = data[data.index(b"<AppendedData") :]
            held += b"&" in payload and b"<" in payload[1:-20]
            matches(vtk.read(data), truth(name))
        assert held > 5


# Declared types and components ------------------------------------------------------


class TestDeclared:
    @pytest.mark.parametrize("value", ["0", "2", "1000000000"])
    @pytest.mark.parametrize("name", ["connectivity", "offsets", "types"])
    def test_topology_of_one_component(self, name, value):
        old = f'Name="{name}"'
        e = error(changed(UGRID, old, f'{old} NumberOfComponents="{value}"'))
        assert e.lineno == line_of(UGRID, old)
        assert e.reason == f"DataArray '{name}': NumberOfComponents {value}, where 1 belong"
        e = error(changed(UGRID, old, f'{old} NumberOfComponents=""'))
        assert e.reason == f"DataArray '{name}': NumberOfComponents '' is no count"

    def test_points_coordinates_and_tuples(self):
        e = error(changed(UGRID, 'NumberOfComponents="3"', 'NumberOfComponents="2"'))
        assert e.reason == "DataArray '': NumberOfComponents 2, where 3 belong"
        e = error(changed(UGRID, 'Name="connectivity"', 'Name="connectivity" NumberOfTuples="1"'))
        assert e.reason == "DataArray 'connectivity': NumberOfTuples 1, where 2 belong"
        text = (DATA / "rgrid_ascii.vtr").read_text()
        e = error(changed(text, 'Name="y"', 'Name="y" NumberOfComponents="3"'))
        assert e.reason == "DataArray 'y': NumberOfComponents 3, where 1 belong"

    @pytest.mark.parametrize(
        "old, new, reason",
        [
            (
                '"Float64" NumberOfComponents="3" format="ascii">0 0 0 1 0 0',
                '"UInt8" NumberOfComponents="3" format="ascii">0 0 0 1 -0.0168 0',
                "DataArray '': expected an integer, found '-0.0168'",
            ),
            (
                '"Float64" NumberOfComponents="3" format="ascii">0 0 0 1 0 0',
                '"Int8" NumberOfComponents="3" format="ascii">0 0 0 1 200 0',
                "DataArray '': '200' does not fit the type Int8",
            ),
            (
                '"Int64" Name="offsets" format="ascii">2',
                '"Int32" Name="offsets" format="ascii">3000000000',
                "DataArray 'offsets': '3000000000' does not fit the type Int32",
            ),
            (
                '"Int64" Name="connectivity" format="ascii">0 1',
                '"Float32" Name="connectivity" format="ascii">0 1',
                "DataArray 'connectivity': Float32 values where indices belong",
            ),
        ],
    )
    def test_ascii_values_of_another_type(self, old, new, reason):
        assert error(changed(UGRID, old, new)).reason == reason


# Seeded damage over the fixtures ------------------------------------------------------

SEED = 20250611
CASES = 1000  # a few seconds
SIZES = ["0", "-1", str(2**31), str(2**63), str(2**64), "1" + "0" * 30, "", "x"]
COUNTS = rb'\b(NumberOf\w+|offset)="([^"]*)"'
EXTENTS = rb'\b(WholeExtent|Extent)="([^"]*)"'
TYPES = rb'<(?:Data)?Array[^>]*\btype="([^"]*)"'
JUNK_TYPES = ["", "x", "Float16", "Int128", "int32"]
STRAYS = [b"&", b"<", b"\x0b", b"]]>"]


def damaged(data, rng):
    """One damaged copy of a fixture and what was done."""
    kind = rng.choice(["count", "extent", "type", "stray"])
    if kind == "count":
        # An attribute first, then one of its places: the rarer counts of
        # pieces as often as the components and offsets of every array.
        found: dict[bytes, list[re.Match]] = {}
        for m in re.finditer(COUNTS, data):
            found.setdefault(m[1], []).append(m)
        m = rng.choice(found[rng.choice(sorted(found))])
        value = rng.choice([v for v in SIZES if m[1] != b"offset" or v != "0"])
        return data[: m.start(2)] + value.encode() + data[m.end(2) :], f"{m[1]}={value!r}"
    if kind == "extent" and re.search(EXTENTS, data):
        m = rng.choice(list(re.finditer(EXTENTS, data)))
        words = m[2].split()
        words[rng.randrange(len(words))] = rng.choice(SIZES[1:]).encode()
        return data[: m.start(2)] + b" ".join(words) + data[m.end(2) :], f"{m[1]}={words}"
    if kind == "type":
        m = rng.choice(list(re.finditer(TYPES, data)))
        value = rng.choice(JUNK_TYPES)
        return data[: m.start(1)] + value.encode() + data[m.end(1) :], f"type={value!r}"
    start, stop = rng.choice(list(array_texts(data)))
    at, stray = rng.randrange(start, stop + 1), rng.choice(STRAYS)
    return data[:at] + stray + data[at:], f"{stray!r} at {at}"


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
    """The mesh read and whether the read warned, or the error's message."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            mesh = vtk.read(data, threads=threads)
        except vtk.VtkFormatError as e:
            return str(e)
    return mesh, any(issubclass(w.category, vtk.VtkWarning) for w in caught)


def test_seeded_damage(every_path):
    rng = random.Random(SEED)
    names = [n for n in FIXTURES if "empty" not in n]
    refused = 0
    for _ in range(CASES):
        name = rng.choice(names)
        broken, what = damaged((DATA / name).read_bytes(), rng)
        one, many = outcome(broken, 1), outcome(broken, 3)
        if isinstance(one, str):
            assert one == many, (name, what)
            refused += 1
            continue
        assert not isinstance(many, str), (name, what, many)
        (mesh, warned), (mesh3, warned3) = one, many
        assert warned == warned3, (name, what)
        if warned:
            continue  # tuples beyond what the dataset needs, left out: a mesh of its own
        for got in (mesh, mesh3):
            try:
                matches(got, truth(name))
            except AssertionError as e:
                raise AssertionError(f"{name}, {what}: {e}") from None
    assert refused > CASES // 2
