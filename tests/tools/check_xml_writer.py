"""Checks vtk.write's XML files against the VTK library's own XML readers, in two
steps (the written files can be kept and compared again). From the
checkout's top:

    tools/in-env python tests/tools/check_xml_writer.py write build/xml-written
    tools/in-env python tests/tools/check_xml_writer.py compare build/xml-written

`write` reads every fixture, XML and legacy (but the files of FIELD data
alone, which have no XML file), and writes it as the XML file of its dataset
in each encoding and compressor (STEM__MODE.EXT); lookup tables and later
FIELD blocks, which XML files refuse, are left out first. `compare` reads
each with the VTK library, as xml_truth.py reads the XML fixtures, and
compares with the fixture's truth (the VTK library's reading of the
original, corrected where it is wrong: see the fixtures' READMEs): the same
points, cells and arrays bit for bit, active attributes and component names.
Differences made knowingly are shown with their reason; anything else makes
the exit status 1.
"""

import pathlib
import sys

import numpy as np

DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = [
    *sorted(p for p in (DATA / "fixtures" / "xml").iterdir() if p.suffix.startswith(".vt")),
    *sorted((DATA / "fixtures").glob("*.vtk")),
    *sorted((DATA / "real").glob("*.vtk")),
]
MODES = {
    "ascii": ("ascii", False, None),
    **{
        f"{name}_{compression or 'none'}": (encoding, raw, compression)
        for name, encoding, raw in (
            ("inline", "binary", False),
            ("b64", "appended", False),
            ("raw", "appended", True),
        )
        for compression in (None, "zlib", "lz4", "lzma")
    },
}
EXTENSIONS = {
    "UNSTRUCTURED_GRID": ".vtu",
    "POLYDATA": ".vtp",
    "STRUCTURED_POINTS": ".vti",
    "STRUCTURED_GRID": ".vts",
    "RECTILINEAR_GRID": ".vtr",
}


def write_all(out):
    from veltrane.codecs import vtk

    out.mkdir(parents=True, exist_ok=True)
    count = 0
    for path in FIXTURES:
        mesh = vtk.read(path)
        if mesh.dataset == "FIELD":
            continue
        for infos in (mesh.point_info, mesh.cell_info, mesh.field_info):
            for info in infos.values():
                info.table = None
        mesh.more_fields = []
        origin = "xml" if path.parent.name == "xml" else path.parent.name
        for mode, (encoding, raw, compression) in MODES.items():
            target = out / f"{origin}.{path.stem}__{mode}{EXTENSIONS[mesh.dataset]}"
            vtk.write(target, mesh, encoding=encoding, raw=raw, compression=compression)
            count += 1
    print(f"wrote {count} files into {out}")


def bits(a):
    a = np.asarray(a)
    if a.dtype.kind == "U":
        return ("U", a.shape, [s.rstrip("\r") for s in a.ravel().tolist()])
    return (a.dtype.str, a.shape, np.ascontiguousarray(a).tobytes())


def why(key, got, want, mode, origin):
    """The reason for a difference made on purpose or by the VTK library, or None."""
    if want is None:
        if origin != "xml" and key.startswith(("point_data/", "cell_data/")):
            return "an array the VTK library's legacy reader drops and this package keeps"
        return None
    if got is None:
        return None
    g, w = np.asarray(got), np.asarray(want)
    if g.shape != w.shape:
        return None
    if mode == "ascii" and w.dtype.kind == "f" and g.dtype == w.dtype:
        flipped = np.where(np.isneginf(w), np.inf, w)
        if bits(g) == bits(flipped):
            return "the VTK library reads the text -inf as +inf"
    if key == "points" and g.dtype == np.float64 and w.dtype.kind == "f":
        if np.array_equal(g.astype(np.float32), w.astype(np.float32)):
            # Text that is not exactly a float: VTK rounded it to one, this
            # package keeps the double, and raw data holds it as a double.
            return "points read from text as doubles that no float holds, written as such"
    if key.startswith("coordinates/") and g.dtype == np.float64 and w.dtype != g.dtype:
        if np.array_equal(g.astype(w.dtype), w):
            return "coordinates read from text as doubles that no float holds, written as such"
    return None


# What the VTK library says of a string array of active pedigree ids (which
# its own writer cannot write), before it reads it as such.
_PEDIGREE_WARNING = "was tagged as an IdType array with an invalid type"


def vtk_reading(xml_truth, path):
    """The VTK library's reading of a written file, or why there is none."""
    d, messages = xml_truth.read(path)
    said = [m for m in messages.split("\n\n\n") if m.strip() and _PEDIGREE_WARNING not in m]
    if said or d is None:
        return None, " ".join(said).strip().replace("\n", " ")[:200]
    return xml_truth.dataset(d), ""


def compare_all(out):
    sys.path.insert(0, str(HERE))
    import xml_truth

    counts = {"equal": 0, "explained": 0, "differ": 0}
    for path in sorted(out.glob("*__*.vt?")):
        stem, mode = path.stem.split("__")
        origin, name = stem.split(".", 1)
        folder = DATA / "fixtures" / "xml" if origin == "xml" else DATA / origin
        with np.load(folder / f"{name}.npz") as npz:
            want = {k: v for k, v in npz.items() if not k.startswith(("meta/", "lookup/"))}
        notes = []
        got, said = vtk_reading(xml_truth, path)
        if got is None:
            counts["differ"] += 1
            print(f"{stem} {mode}: the VTK library said: {said}")
            continue
        got = {k: v for k, v in got.items() if not k.startswith("meta/")}
        for key in [k for k in got if k.startswith("fault/negative_tuples/")]:
            # The VTK library's count for the cell arrays of an empty image.
            del got[key]
            name = key.removeprefix("fault/negative_tuples/")
            if name in want and not want[name].size:
                got[name] = want[name]
                notes.append(
                    f"    {name}: the VTK library gives -1 tuples to the cell arrays "
                    "of an empty image"
                )
        if origin != "xml":
            # What a legacy file has no words for is the XML file's default.
            got = {k: v for k, v in got.items() if k not in ("extent", "direction")}
        if origin == "real":
            # These truths record neither active attributes nor component names.
            got = {k: v for k, v in got.items() if not k.startswith(("active/", "components/"))}
        lines, unexplained = notes, False
        for key in sorted(set(got) | set(want)):
            g, w = got.get(key), want.get(key)
            if g is None or w is None:
                reason = why(key, g, w, mode, origin)
                unexplained |= reason is None
                lines.append(f"    {key}: {reason or ('missing' if g is None else 'extra')}")
            elif bits(g) != bits(w):
                reason = why(key, g, w, mode, origin)
                unexplained |= reason is None
                shown = f"ours {g.dtype}{g.shape}, the fixture's {w.dtype}{w.shape}"
                lines.append(f"    {key}: {reason or shown}")
        counts["equal" if not lines else "differ" if unexplained else "explained"] += 1
        if lines:
            print(f"{stem} {mode}:", *lines, sep="\n")
    print(
        f"{sum(counts.values())} files: {counts['equal']} read by VTK as the fixture, "
        f"{counts['explained']} with the differences explained above, "
        f"{counts['differ']} differ otherwise"
    )
    return counts["differ"]


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("write", "compare"):
        sys.exit(__doc__)
    where = pathlib.Path(sys.argv[2])
    if sys.argv[1] == "write":
        write_all(where)
    elif compare_all(where):
        sys.exit(1)
