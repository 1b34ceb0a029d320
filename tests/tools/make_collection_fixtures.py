"""Makes tests/data/fixtures/collections/ and .../hdf/: parallel XML
files (.pvtu .pvtp .pvts .pvtr .pvti, 2 to 4 pieces, by the VTK library's
vtkXMLP*Writer), a .vtm of mixed datasets with nested blocks and an empty
block (vtkXMLMultiBlockDataWriter), a .pvd of 3 steps (by hand: the VTK
library has no writer for it) and VTKHDF files by the VTK library's
vtkHDFWriter (unstructured grid, polydata, image, partitioned, temporal;
structured and rectilinear grids, an image one point thick, polyhedra, a
multiblock and a partitioned dataset collection, with ``--types`` alone).
Beside each top file NAME.npz holds what the VTK library's reader returns
(keys in the folders' README.md). The pieces of parallel files are checked
against our own decoder (xml_decode.py) joined as the pieces say.

Needs the VTK library's bindings (the test environment's wheel; the
fixtures were made with 9.6.2), NumPy and h5py. From the checkout's top:

    tools/in-env python tests/tools/make_collection_fixtures.py

Seeded: a rerun with the same libraries writes the same bytes, but for the
VTK library's HDF5 files, which carry the HDF5 library's time stamps (their
npz do not change).
"""

import pathlib
import shutil
import sys
import xml.etree.ElementTree as ET

import numpy as np
import vtk

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import make_xml_fixtures as mx  # noqa: E402
import xml_decode  # noqa: E402
import xml_truth  # noqa: E402
from make_vtk_fixtures import save_npz  # noqa: E402
from vtk_truth import Captured  # noqa: E402

COLLECTIONS = HERE.parent / "data" / "fixtures" / "collections"
HDF = HERE.parent / "data" / "fixtures" / "hdf"
made = []


def clean(folder):
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        if old.is_dir():
            shutil.rmtree(old)
        elif old.suffix != ".md":
            old.unlink()


def write(writer, path):
    writer.SetFileName(str(path))
    with Captured() as log:
        ok = writer.Write()
    if not ok or log.text.strip():
        raise RuntimeError(f"VTK could not write {path.name}: {log.text}")


def checked(path, theirs, ours, raw=b""):
    """VTK's reading where it agrees with ours; a difference only where a
    known fault explains it (make_xml_fixtures.FAULTS)."""
    truth, faults = {}, set()
    kind = str(ours["meta/dataset"])
    for key in sorted(set(theirs) | set(ours)):
        t, o = theirs.get(key), ours.get(key)
        if t is not None and o is not None and mx.same(t, o):
            truth[key] = t
            continue
        if key == "points" and kind == "STRUCTURED_POINTS" and mx.image_points_close(t, o):
            truth[key] = t
            continue
        why = mx.explain(key, theirs, ours, raw, kind)
        if why is None:
            raise ValueError(f"{path.name}: {key}: VTK reads {t!r}, the files say {o!r}")
        faults.add(why)
        if o is not None:
            truth[key] = o
    return truth, sorted(faults)


# -- parallel files -----------------------------------------------------------------


def join(kind, parts, whole):
    """The dataset of several decoded pieces, as one file of those pieces
    would be read: point sets one after another, grids placed by extent."""
    out = {"meta/dataset": np.array(kind)}
    if kind in ("UNSTRUCTURED_GRID", "POLYDATA"):
        out["points"] = np.concatenate([p["points"] for p in parts])
        shifts = np.cumsum([0] + [len(p["points"]) for p in parts])
        if kind == "UNSTRUCTURED_GRID":
            conn, offsets, types = [], [0], []
            for p, shift in zip(parts, shifts):
                c, o, t = p["cells/CELLS/connectivity"], p["cells/CELLS/offsets"], p["cell_types"]
                for j in range(len(t)):
                    ids = c[o[j] : o[j + 1]].tolist()
                    if t[j] == xml_decode.POLYHEDRON:
                        conn += xml_decode.shifted_stream(ids, shift)
                    else:
                        conn += [x + shift for x in ids]
                    offsets.append(len(conn))
                types.append(t)
            out["cells/CELLS/connectivity"] = np.array(conn, np.int64)
            out["cells/CELLS/offsets"] = np.array(offsets, np.int64)
            out["cell_types"] = np.concatenate(types)
            cell_arrays = concat(parts, "cell_data")
        else:
            order = []
            for _, section in xml_decode.POLY:
                conns, offs, total = [], [np.zeros(1, np.int64)], 0
                for p, shift in zip(parts, shifts):
                    conns.append(p[f"cells/{section}/connectivity"] + shift)
                    offs.append(p[f"cells/{section}/offsets"][1:] + total)
                    total += p[f"cells/{section}/offsets"][-1]
                out[f"cells/{section}/connectivity"] = np.concatenate(conns)
                out[f"cells/{section}/offsets"] = np.concatenate(offs)
            for p in parts:
                order.append([len(p[f"cells/{s}/offsets"]) - 1 for _, s in xml_decode.POLY])
            cell_arrays = xml_decode.regroup(
                {k: np.concatenate(v) for k, v in lists(parts, "cell_data").items()}, order
            )
        point_arrays = concat(parts, "point_data")
    else:
        dims = [whole[2 * i + 1] - whole[2 * i] + 1 for i in range(3)]
        cdims = [max(d - 1, 1) for d in dims]
        out["extent"] = np.array(whole, np.int64)
        out["dimensions"] = np.array(dims, np.int64)
        point_arrays, cell_arrays = {}, {}
        for p in parts:
            ext = p["extent"].tolist()
            place(point_arrays, p, "point_data", ext, whole, dims, cell=False)
            place(cell_arrays, p, "cell_data", ext, whole, cdims, cell=True)
        if kind == "STRUCTURED_GRID":
            pts = {}
            for p in parts:
                place(pts, {"x/points": p["points"]}, "x", p["extent"].tolist(), whole, dims, False)
            out["points"] = pts["points"]
        if kind == "RECTILINEAR_GRID":
            for i, axis in enumerate("xyz"):
                values = None
                for p in parts:
                    v = p[f"coordinates/{axis}"]
                    if values is None:
                        values = np.zeros(dims[i], v.dtype)
                    lo = int(p["extent"][2 * i]) - whole[2 * i]
                    values[lo : lo + len(v)] = v
                out[f"coordinates/{axis}"] = values
            x, y, z = (out[f"coordinates/{a}"].astype(np.float64) for a in "xyz")
            g = np.empty((len(z), len(y), len(x), 3))
            g[..., 0], g[..., 1], g[..., 2] = x, y[:, None], z[:, None, None]
            out["points"] = g.reshape(-1, 3)
        if kind == "STRUCTURED_POINTS":
            for key in ("origin", "spacing", "direction"):
                out[key] = parts[0][key]
            out["points"] = xml_decode.image_points(
                whole, out["origin"], out["spacing"], out["direction"]
            )
    for name, v in point_arrays.items():
        out[f"point_data/{name}"] = v
    for name, v in cell_arrays.items():
        out[f"cell_data/{name}"] = v
    for key, v in parts[0].items():
        if key.startswith(("active/", "components/", "field_data/")):
            out[key] = v
    return out


def lists(parts, group):
    found = {}
    for p in parts:
        for key, v in p.items():
            if key.startswith(group + "/"):
                found.setdefault(key.split("/", 1)[1], []).append(v)
    return found


def concat(parts, group):
    return {k: np.concatenate(v) for k, v in lists(parts, group).items()}


def place(dest, part, group, ext, whole, full, cell):
    sub = [ext[2 * i + 1] - ext[2 * i] + (0 if cell else 1) for i in range(3)]
    sub = [max(s, 1) for s in sub] if cell else sub
    lo = [ext[2 * i] - whole[2 * i] for i in range(3)]
    for key, v in part.items():
        if not key.startswith(group + "/"):
            continue
        name = key.split("/", 1)[1]
        tail = v.shape[1:]
        if name not in dest:
            dest[name] = np.zeros((int(np.prod(full)), *tail), v.dtype)
        view = dest[name].reshape(full[2], full[1], full[0], *tail)
        view[lo[2] : lo[2] + sub[2], lo[1] : lo[1] + sub[1], lo[0] : lo[0] + sub[0]] = v.reshape(
            sub[2], sub[1], sub[0], *tail
        )


def decode_parallel(path):
    root = ET.parse(path).getroot()
    top = root.find(root.get("type"))
    kind = xml_decode.KINDS[root.get("type").removeprefix("P")]
    parts = [
        xml_decode.decode((path.parent / p.get("Source")).read_bytes())
        for p in top.findall("Piece")
    ]
    whole = [int(x) for x in top.get("WholeExtent", "0 0 0 0 0 0").split()]
    out = join(kind, parts, whole)
    out["meta/version"] = np.array(root.get("version", ""))
    return out


PARALLEL = {
    ".pvtu": (vtk.vtkXMLPUnstructuredGridWriter, vtk.vtkExtractUnstructuredGridPiece),
    ".pvtp": (vtk.vtkXMLPPolyDataWriter, vtk.vtkExtractPolyDataPiece),
    ".pvti": (vtk.vtkXMLPImageDataWriter, None),
    ".pvts": (vtk.vtkXMLPStructuredGridWriter, None),
    ".pvtr": (vtk.vtkXMLPRectilinearGridWriter, None),
}


def parallel(name, suffix, obj, pieces, mode):
    cls, piece_filter = PARALLEL[suffix]
    w = cls()
    if piece_filter is not None:
        f = piece_filter()
        f.SetInputData(obj)
        w.SetInputConnection(f.GetOutputPort())
    else:
        w.SetInputData(obj)
    w.SetNumberOfPieces(pieces)
    w.SetStartPiece(0)
    w.SetEndPiece(pieces - 1)
    if mode == "binary":
        w.SetDataModeToBinary()
    elif mode == "raw":
        w.SetDataModeToAppended()
        w.SetEncodeAppendedData(0)
    path = COLLECTIONS / (name + suffix)
    write(w, path)
    theirs = xml_truth.xml_file(path)
    truth, faults = checked(path, theirs, decode_parallel(path), path.read_bytes())
    save_npz(COLLECTIONS / f"{name}.npz", truth)
    files = sorted(p.name for p in COLLECTIONS.iterdir() if p.name.startswith(name + "_"))
    made.append((path.name, cls().GetClassName(), f"{pieces} pieces, {mode}", "; ".join(faults)))
    return files


# -- multiblock and series ----------------------------------------------------------


def multiblock(rng):
    """ugrid; a nested block (polydata, image); an empty block; a rectilinear
    grid. Returns the .vtm's truth: its leaves in the VTK library's order."""
    mb = vtk.vtkMultiBlockDataSet()
    mb.SetNumberOfBlocks(4)
    mb.SetBlock(0, mx.unstructured_grid(rng, n_points=28, shapes=mx.CELL_SHAPES[:-1]))
    mb.GetMetaData(0).Set(vtk.vtkCompositeDataSet.NAME(), "grid")
    inner = vtk.vtkMultiBlockDataSet()
    inner.SetNumberOfBlocks(2)
    inner.SetBlock(0, mx.polydata(rng, 12))
    inner.GetMetaData(0).Set(vtk.vtkCompositeDataSet.NAME(), "surface")
    inner.SetBlock(1, mx.image(rng))
    inner.GetMetaData(1).Set(vtk.vtkCompositeDataSet.NAME(), "volume")
    mb.SetBlock(1, inner)
    mb.GetMetaData(1).Set(vtk.vtkCompositeDataSet.NAME(), "nested")
    mb.SetBlock(2, None)
    mb.GetMetaData(2).Set(vtk.vtkCompositeDataSet.NAME(), "nothing")
    mb.SetBlock(3, mx.rectilinear_grid(rng))
    mb.GetMetaData(3).Set(vtk.vtkCompositeDataSet.NAME(), "axes")
    w = vtk.vtkXMLMultiBlockDataWriter()
    w.SetInputData(mb)
    w.SetDataModeToAppended()
    w.SetEncodeAppendedData(0)
    w.SetCompressorTypeToZLib()
    path = COLLECTIONS / "blocks.vtm"
    write(w, path)
    d, messages = xml_truth.read(path)
    if messages.strip():
        raise ValueError(f"blocks.vtm: {messages}")
    it = d.NewTreeIterator()
    it.SkipEmptyNodesOff()
    it.VisitOnlyLeavesOn()
    it.InitTraversal()
    truth = {}
    n = 0
    while not it.IsDoneWithTraversal():
        leaf = it.GetCurrentDataObject()
        name = it.GetCurrentMetaData().Get(vtk.vtkCompositeDataSet.NAME())
        prefix = f"leaf/{n}/"
        truth[prefix + "meta/name"] = np.array(name or "")
        truth[prefix + "meta/flat_index"] = np.array(it.GetCurrentFlatIndex(), np.int64)
        if leaf is None:
            truth[prefix + "meta/dataset"] = np.array("")
        else:
            theirs = xml_truth.dataset(leaf)
            file = leaf_file(path, n)
            ours = xml_decode.decode(file.read_bytes())
            ours.pop("meta/version")
            leaf_truth, faults = checked(file, theirs, ours)
            if faults:
                raise ValueError(f"{file.name}: {faults}")
            for key, v in leaf_truth.items():
                truth[prefix + key] = v
            truth[prefix + "meta/file"] = np.array(str(file.relative_to(COLLECTIONS)))
        n += 1
        it.GoToNextItem()
    truth["meta/leaves"] = np.array(n, np.int64)
    save_npz(COLLECTIONS / "blocks.npz", truth)
    made.append((path.name, "vtkXMLMultiBlockDataWriter", f"{n} leaves, nested, one empty", ""))


def leaf_file(vtm, n):
    """The file of the n-th leaf, walking the .vtm's DataSet elements in order
    (an empty block has a DataSet without a file, or none)."""
    root = ET.parse(vtm).getroot()
    leaves = []

    def walk(e):
        for c in e:
            if c.tag == "DataSet":
                leaves.append(c.get("file"))
            elif c.tag in ("Block", "Piece"):
                if len(c) == 0 and c.tag == "Block":
                    leaves.append(None)
                walk(c)

    walk(root.find("vtkMultiBlockDataSet"))
    return vtm.parent / leaves[n]


def series(rng):
    """A .pvd of 3 time steps, each a .vtu the serial writer makes; the truth
    is each step's reading by the VTK library's .vtu reader."""
    base = mx.unstructured_grid(
        rng, n_points=10, shapes=mx.CELL_SHAPES[9:12], polyhedra=0, data=False
    )
    folder = COLLECTIONS / "steps"
    folder.mkdir()
    truth = {}
    lines = ['<?xml version="1.0"?>', '<VTKFile type="Collection" version="0.1">', "  <Collection>"]
    for k, t in enumerate((0.0, 0.5, 1.25)):
        g = vtk.vtkUnstructuredGrid()
        g.DeepCopy(base)
        g.GetPointData().SetScalars(mx.named(np.arange(10, dtype=np.float32) * (k + 1), "u"))
        g.GetFieldData().AddArray(mx.named(np.array([t]), "TimeValue"))
        w = vtk.vtkXMLUnstructuredGridWriter()
        w.SetInputData(g)
        file = folder / f"step_{k}.vtu"
        write(w, file)
        lines.append(f'    <DataSet timestep="{t!r}" group="" part="0" file="steps/{file.name}"/>')
        step = xml_truth.xml_file(file)
        ours = xml_decode.decode(file.read_bytes())
        step, faults = checked(file, step, ours)
        if faults:
            raise ValueError(f"{file.name}: {faults}")
        for key, v in step.items():
            truth[f"step/{k}/{key}"] = v
        truth[f"step/{k}/meta/timestep"] = np.array(t)
        truth[f"step/{k}/meta/file"] = np.array(f"steps/{file.name}")
    lines += ["  </Collection>", "</VTKFile>", ""]
    (COLLECTIONS / "series.pvd").write_text("\n".join(lines))
    truth["meta/steps"] = np.array(3, np.int64)
    save_npz(COLLECTIONS / "series.npz", truth)
    made.append(("series.pvd", "by hand, steps by vtkXMLUnstructuredGridWriter", "3 steps", ""))


# -- VTKHDF -------------------------------------------------------------------------


def hdf_read(path, **options):
    r = vtk.vtkHDFReader()
    r.SetFileName(str(path))
    for key, value in options.items():
        getattr(r, f"Set{key}")(value)
    with Captured() as log:
        r.Update()
    if "ERROR" in log.text:
        raise ValueError(f"{path.name}: {log.text}")
    return r


def hdf_write(obj_or_algorithm, path, all_steps=False):
    w = vtk.vtkHDFWriter()
    if isinstance(obj_or_algorithm, vtk.vtkAlgorithm):
        w.SetInputConnection(obj_or_algorithm.GetOutputPort())
    else:
        w.SetInputData(obj_or_algorithm)
    w.SetWriteAllTimeSteps(all_steps)
    # Its default chunks of 25000 values make a file of a few cells megabytes.
    w.SetChunkSize(64)
    write(w, path)


def without_bits_and_strings(obj):
    """The object less its bit and string arrays, which the HDF writer refuses."""
    for data in (obj.GetPointData(), obj.GetCellData(), obj.GetFieldData()):
        for i in reversed(range(data.GetNumberOfArrays())):
            a = data.GetAbstractArray(i)
            if isinstance(a, (vtk.vtkBitArray, vtk.vtkStringArray)):
                data.RemoveArray(a.GetName())
    return obj


def image_by_hand(im, path):
    """An image as a VTKHDF 2.x file, written with h5py: arrays [z, y, x, c]."""
    import h5py
    from vtk.util.numpy_support import vtk_to_numpy

    ext = im.GetExtent()
    dims = [ext[2 * i + 1] - ext[2 * i] + 1 for i in range(3)]
    m = im.GetDirectionMatrix()
    with h5py.File(path, "w", track_order=True) as f:
        g = f.create_group("VTKHDF", track_order=True)
        g.attrs["Version"] = np.array([2, 1], np.int64)
        g.attrs.create("Type", np.bytes_("ImageData"), dtype=h5py.string_dtype("ascii", 9))
        g.attrs["WholeExtent"] = np.array(ext, np.int64)
        g.attrs["Origin"] = np.array(im.GetOrigin())
        g.attrs["Spacing"] = np.array(im.GetSpacing())
        g.attrs["Direction"] = np.array([m.GetElement(i, j) for i in range(3) for j in range(3)])
        for group, data, shape in (
            ("PointData", im.GetPointData(), dims[::-1]),
            ("CellData", im.GetCellData(), [max(d - 1, 1) for d in dims][::-1]),
        ):
            h = g.create_group(group, track_order=True)
            for i in range(data.GetNumberOfArrays()):
                a = data.GetArray(i)
                v = vtk_to_numpy(a)
                k = a.GetNumberOfComponents()
                h.create_dataset(
                    a.GetName(), data=v.reshape(*shape, k) if k > 1 else v.reshape(shape)
                )
            for attr, getter in (("Scalars", "GetScalars"), ("Vectors", "GetVectors")):
                a = getattr(data, getter)()
                if a is not None:
                    h.attrs[attr] = np.bytes_(a.GetName())


def hdf_fixtures(rng):
    ug = mx.unstructured_grid(rng, n_points=20, shapes=mx.CELL_SHAPES[:-1], polyhedra=0)
    pd = mx.polydata(rng, 16)
    # The HDF reader takes an image's extent as the place in its arrays: an
    # extent from 0 is the one it reads back.
    im = mx.image(rng)
    im.SetExtent(0, 3, 0, 2, 0, 1)
    for obj in (ug, pd, im):
        without_bits_and_strings(obj)
    for name, obj in (("ugrid", ug), ("polydata", pd), ("image", im)):
        path = HDF / f"{name}.vtkhdf"
        if name == "image":
            image_by_hand(obj, path)  # the HDF writer takes no images
        else:
            hdf_write(obj, path)
        r = hdf_read(path)
        truth = xml_truth.dataset(r.GetOutputDataObject(0))
        save_npz(HDF / f"{name}.npz", truth)
        made.append((path.name, "vtkHDFWriter", str(truth["meta/dataset"]), ""))
    parts = vtk.vtkPartitionedDataSet()
    for k in range(3):
        part = mx.unstructured_grid(rng, n_points=12, shapes=mx.CELL_SHAPES[8:14], polyhedra=0)
        parts.SetPartition(k, without_bits_and_strings(part))
    path = HDF / "partitioned.vtkhdf"
    hdf_write(parts, path)
    r = hdf_read(path)
    out = r.GetOutputDataObject(0)
    truth = {}
    if out.IsA("vtkPartitionedDataSet"):
        for k in range(out.GetNumberOfPartitions()):
            for key, v in xml_truth.dataset(out.GetPartition(k)).items():
                truth[f"partition/{k}/{key}"] = v
        truth["meta/partitions"] = np.array(out.GetNumberOfPartitions(), np.int64)
    else:
        truth = xml_truth.dataset(out)
    save_npz(HDF / "partitioned.npz", truth)
    made.append((path.name, "vtkHDFWriter", "3 partitions of an unstructured grid", ""))

    source = vtk.vtkTimeSourceExample()
    source.SetXAmplitude(1.0)
    source.SetYAmplitude(0.5)
    source.SetGrowing(1)
    path = HDF / "temporal.vtkhdf"
    hdf_write(source, path, all_steps=True)
    r = hdf_read(path)
    info = r.GetOutputInformation(0)
    times = info.Get(vtk.vtkStreamingDemandDrivenPipeline.TIME_STEPS())
    truth = {"meta/steps": np.array(len(times), np.int64), "meta/times": np.array(times)}
    for k in range(len(times)):
        r = hdf_read(path, Step=k)
        for key, v in xml_truth.dataset(r.GetOutputDataObject(0)).items():
            truth[f"step/{k}/{key}"] = v
    save_npz(HDF / "temporal.npz", truth)
    made.append((path.name, "vtkHDFWriter", f"{len(times)} steps of vtkTimeSourceExample", ""))


def leaves_truth(out, prefix=""):
    """The truth of each leaf of a composite under ``block/K/``, K counting
    the leaves depth first; ``meta/leaves`` their number."""
    truth, leaves = {}, []

    def walk(obj):
        if obj is None:
            leaves.append(None)
        elif obj.IsA("vtkDataSet"):
            leaves.append(obj)
        elif obj.IsA("vtkPartitionedDataSetCollection"):
            for k in range(obj.GetNumberOfPartitionedDataSets()):
                pds = obj.GetPartitionedDataSet(k)
                walk(pds.GetPartition(0) if pds.GetNumberOfPartitions() else None)
        else:
            for k in range(obj.GetNumberOfBlocks()):
                walk(obj.GetBlock(k))

    walk(out)
    for k, leaf in enumerate(leaves):
        if leaf is not None:
            for key, v in xml_truth.dataset(leaf).items():
                truth[f"block/{k}/{key}"] = v
    truth["meta/leaves"] = np.array(len(leaves), np.int64)
    return truth


def hdf_one(obj, name, what):
    path = HDF / f"{name}.vtkhdf"
    hdf_write(obj, path)
    out = hdf_read(path).GetOutputDataObject(0)
    truth = xml_truth.dataset(out) if out.IsA("vtkDataSet") else leaves_truth(out)
    save_npz(HDF / f"{name}.npz", truth)
    made.append((path.name, "vtkHDFWriter", what, ""))


def hdf_steps(obj, name, what, times=(0.0, 0.5, 1.0)):
    """`obj` at each of `times` (vtkGenerateTimeSteps), every step written,
    with the reader's truth of each step under ``step/K/``."""
    steps = vtk.vtkGenerateTimeSteps()
    steps.SetInputData(obj)
    for t in times:
        steps.AddTimeStepValue(t)
    path = HDF / f"{name}.vtkhdf"
    hdf_write(steps, path, all_steps=True)
    truth = {"meta/steps": np.array(len(times), np.int64), "meta/times": np.array(times)}
    for k in range(len(times)):
        out = hdf_read(path, Step=k).GetOutputDataObject(0)
        found = xml_truth.dataset(out) if out.IsA("vtkDataSet") else leaves_truth(out)
        for key, v in found.items():
            truth[f"step/{k}/{key}"] = v
    save_npz(HDF / f"{name}.npz", truth)
    made.append((path.name, "vtkHDFWriter, WriteAllTimeSteps", what, ""))


def hdf_type_fixtures(rng):
    """The kinds the VTK library 9.7 writes besides those of `hdf_fixtures`."""
    sg = without_bits_and_strings(mx.structured_grid(rng))
    # Its reader takes no extent: the grid's indices start at 0.
    sg.SetExtent(0, 2, 0, 1, 0, 1)
    hdf_one(sg, "sgrid", "STRUCTURED_GRID 3x2x2, typed point and cell data")
    rg = without_bits_and_strings(mx.rectilinear_grid(rng))
    rg.SetExtent(0, 3, 0, 2, 0, 1)
    hdf_one(rg, "rgrid", "RECTILINEAR_GRID 4x3x2, float32 x, float64 y and z")
    thin = vtk.vtkImageData()
    thin.SetExtent(0, 3, 0, 2, 0, 0)
    thin.SetOrigin(0.5, -1.0, 2.0)
    thin.SetSpacing(0.5, 0.25, 1.0)
    mx.structured_data(thin, rng, typed_cells=True)
    without_bits_and_strings(thin)
    hdf_one(thin, "thin_image", "image one point thick in z: arrays (ny, nx[, k])")
    poly = mx.unstructured_grid(
        rng, n_points=20, shapes=mx.CELL_SHAPES[:12], polyhedra=2, data=False
    )
    hdf_one(without_bits_and_strings(poly), "polyhedra", "unstructured grid with 2 polyhedra")
    mb = vtk.vtkMultiBlockDataSet()
    mb.SetBlock(0, without_bits_and_strings(mx.polydata(rng, 12)))
    mb.GetMetaData(0).Set(vtk.vtkCompositeDataSet.NAME(), "surface")
    inner = vtk.vtkMultiBlockDataSet()
    inner.SetBlock(0, sg)
    inner.SetBlock(1, rg)
    mb.SetBlock(1, inner)
    mb.GetMetaData(1).Set(vtk.vtkCompositeDataSet.NAME(), "grids")
    cells = mx.unstructured_grid(rng, mx.CELL_SHAPES[8:12], n_points=12, polyhedra=0, data=False)
    mb.SetBlock(2, cells)
    hdf_one(mb, "multiblock", "multiblock: polydata, a nested block of two grids, a grid")
    pdc = vtk.vtkPartitionedDataSetCollection()
    for k, leaf in enumerate((thin, poly)):
        pdc.SetPartition(k, 0, leaf)
        pdc.GetMetaData(k).Set(vtk.vtkCompositeDataSet.NAME(), ["image", "cells"][k])
    hdf_one(pdc, "collection", "partitioned dataset collection: an image, a grid")
    hdf_steps(poly, "temporal_polyhedra", "3 steps of the polyhedra's grid")
    hdf_steps(thin, "temporal_image", "3 steps of the thin image")
    hdf_steps(pdc, "temporal_collection", "3 steps of the collection")


def make():
    clean(COLLECTIONS)
    clean(HDF)
    rng = np.random.default_rng(2026_2000)
    small_ug = mx.unstructured_grid(rng, n_points=24, shapes=mx.CELL_SHAPES[:-1])
    parallel("pieces_ugrid", ".pvtu", small_ug, 3, "b64")
    parallel("pieces_polydata", ".pvtp", mx.polydata(rng, 20), 3, "raw")
    # The parallel image writer leaves the Direction out of the .pvti (its
    # pieces keep it): an image that has none is the one file both agree on.
    image = mx.image(rng)
    image.SetDirectionMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1)
    parallel("pieces_image", ".pvti", image, 4, "binary")
    parallel("pieces_sgrid", ".pvts", mx.structured_grid(rng), 2, "binary")
    parallel("pieces_rgrid", ".pvtr", mx.rectilinear_grid(rng), 2, "raw")
    multiblock(np.random.default_rng(2026_2100))
    series(np.random.default_rng(2026_2200))
    hdf_fixtures(np.random.default_rng(2026_2300))
    hdf_type_fixtures(np.random.default_rng(2026_2400))
    return made


if __name__ == "__main__":
    if "--types" in sys.argv:
        # The files of hdf_type_fixtures alone, the rest left as they are.
        hdf_type_fixtures(np.random.default_rng(2026_2400))
    else:
        make()
    for row in made:
        print("| " + " | ".join(str(x) for x in row) + " |")
