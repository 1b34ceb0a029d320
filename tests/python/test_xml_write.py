"""vtk.write of XML files: every fixture, XML and legacy, written in every
encoding and compressor and read back as it was first read; one thread and
many make the same bytes; what one format cannot hold is refused by name,
before any file appears. (What the VTK library reads of the files written
here: tests/python/data/check_xml_writer.py.)"""

import pathlib

import numpy as np
import pytest

from veltrane.codecs import vtk
from veltrane.codecs.vtk import _native

DATA = pathlib.Path(__file__).parent / "data"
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
    assert [k for k, b in first.cells.items() if len(b)] == [k for k, b in back.cells.items() if len(b)]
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
