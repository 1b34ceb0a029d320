"""How a read is compared with the VTK library's own reading of a fixture,
stored beside it as NAME.npz: every point, cell and array, every component
name and active attribute, bit for bit."""

import pathlib

import numpy as np

DATA = pathlib.Path(__file__).parent / "data" / "fixtures" / "xml"
SUFFIXES = (".vtu", ".vtp", ".vti", ".vts", ".vtr")
FIXTURES = sorted(p.name for p in DATA.iterdir() if p.suffix in SUFFIXES)
GROUPS = ("point_data", "cell_data", "field_data")
# The attribute the file names (Scalars="..."), as the truth's key and as
# ArrayInfo.role.
ROLES = {
    "scalars": "scalars",
    "vectors": "vectors",
    "normals": "normals",
    "tcoords": "texture_coordinates",
    "tensors": "tensors",
    "global_ids": "global_ids",
    "pedigree_ids": "pedigree_ids",
}


def truth(name):
    with np.load(DATA / (pathlib.Path(name).stem + ".npz")) as npz:
        return dict(npz)


def same(ours, theirs, what):
    """Equal in dtype, shape and bits (so -0.0 and NaN signs count); strings as text."""
    ours, theirs = np.asarray(ours), np.asarray(theirs)
    if theirs.dtype.kind == "U":
        assert ours.dtype.kind == "U" and ours.tolist() == theirs.tolist(), what
        return
    assert (ours.dtype, ours.shape) == (theirs.dtype, theirs.shape), what
    assert ours.tobytes() == theirs.tobytes(), what


def image_points_match(points, theirs):
    """An image's points: the VTK library rounds origin + direction . (spacing
    * index) in an order of its own, so a rotated image's may differ in the
    last bits (fixtures/xml/README.md)."""
    assert points.dtype == np.float64 and points.shape == theirs.shape
    scale = np.spacing(np.abs(theirs).max(initial=0.0))
    assert (np.abs(points - theirs) <= 4 * scale).all(), "points"


def float64_matches(ours, theirs, declared, what):
    """Points and coordinates are float64 exact to the text of an ascii file,
    where the VTK library rounds Float32 ones: rounded to float32 they are its;
    from binary data they are its values widened exactly."""
    assert ours.dtype == np.float64, what
    if declared == "Float32":
        same(ours.astype(np.float32), theirs.astype(np.float32), what)
        if np.array_equal(ours, ours.astype(np.float32), equal_nan=True):
            same(ours, theirs.astype(np.float64), what)
    else:
        same(ours, theirs.astype(np.float64), what)


def geometry_matches(mesh, want):
    kind = str(want["meta/dataset"])
    if kind == "STRUCTURED_POINTS":
        image_points_match(mesh.points, want["points"])
    elif kind != "RECTILINEAR_GRID":
        float64_matches(mesh.points, want["points"], mesh.points_type, "points")
    for key, dtype in (("dimensions", np.int64), ("extent", np.int64)):
        if key in want:
            same(np.asarray(getattr(mesh, key), dtype=dtype), want[key], key)
    for key in ("origin", "spacing", "direction"):
        if key in want:
            same(getattr(mesh, key), want[key], key)
    if "coordinates/x" in want:
        assert len(mesh.coordinates) == 3
        declared = mesh.points_type
        if isinstance(declared, str):
            declared = (declared,) * 3
        for k, axis in enumerate("xyz"):
            theirs = want[f"coordinates/{axis}"]
            float64_matches(mesh.coordinates[k], theirs, declared[k], f"coordinates {axis}")
            float64_matches(mesh.points[:, k], want["points"][:, k], declared[k], f"points {axis}")
    else:
        assert mesh.coordinates is None
    sections = [k.split("/")[1] for k in want if k.startswith("cells/") and k.endswith("/offsets")]
    assert sorted(mesh.cells) == sorted(sections)
    if kind == "POLYDATA":
        assert list(mesh.cells) == ["VERTICES", "LINES", "POLYGONS", "TRIANGLE_STRIPS"]
    for section in sections:
        block = mesh.cells[section]
        same(block.connectivity, want[f"cells/{section}/connectivity"], section)
        same(block.offsets, want[f"cells/{section}/offsets"], section)
    if "cell_types" in want:
        same(mesh.cell_types, want["cell_types"], "cell types")
    else:
        assert mesh.cell_types is None


def data_matches(mesh, want):
    for group in GROUPS:
        ours = getattr(mesh, group)
        theirs = {k.split("/", 1)[1]: v for k, v in want.items() if k.startswith(group + "/")}
        assert sorted(ours) == sorted(theirs), group
        for name, values in theirs.items():
            same(ours[name], values, f"{group} {name!r}")
        infos = getattr(mesh, group.replace("data", "info"))
        for name in theirs:
            names = want.get(f"components/{group}/{name}")
            assert infos[name].component_names == (None if names is None else names.tolist()), name
        if group == "field_data":
            continue
        for key, role in ROLES.items():
            active = want.get(f"active/{group}/{key}")
            holders = [n for n, info in infos.items() if info.role == role]
            assert holders == ([] if active is None else [str(active)]), (group, role)


def matches(mesh, want):
    assert mesh.dataset == str(want["meta/dataset"])
    assert mesh.version == str(want["meta/version"])
    geometry_matches(mesh, want)
    data_matches(mesh, want)
