"""Files that name other files: parallel pieces, multiblock trees and
collections of steps, against the VTK library's reading of its own writers'
files and against the meshes they were split from; the MultiBlock and Series
models, pickling, and one array of a series through Dask."""

import json
import math
import os
import pathlib
import pickle
import re
import sys

import numpy as np
import pytest
from truth import data_matches, geometry_matches, matches, same

from veltrane.codecs import vtk
from veltrane.codecs.vtk import CellBlock, Mesh, MultiBlock
from veltrane.codecs.vtk.xml import read_joined as READ_JOINED

HERE = pathlib.Path(__file__).parents[1]
DATA = HERE / "data" / "fixtures" / "collections"
XML = HERE / "data" / "fixtures" / "xml"
PARALLEL = sorted(p.name for p in DATA.glob("pieces_*.pvt?"))


def truth(name, prefix=""):
    with np.load(DATA / f"{name}.npz") as npz:
        return {k[len(prefix) :]: v for k, v in npz.items() if k.startswith(prefix)}


def leaf_matches(mesh, want):
    assert mesh.dataset == str(want["meta/dataset"])
    geometry_matches(mesh, want)
    data_matches(mesh, want)


class TestVtkWritten:
    @pytest.mark.parametrize("name", PARALLEL)
    def test_pieces(self, name):
        want = truth(pathlib.Path(name).stem)
        matches(vtk.read(DATA / name), want)
        matches(vtk.read(DATA / name, threads=1), want)

    def test_blocks(self):
        want = truth("blocks")
        tree = vtk.read(DATA / "blocks.vtm")
        assert isinstance(tree, MultiBlock)
        assert tree.keys() == ["grid", "nested", "nothing", "axes"]
        assert tree["nested"].keys() == ["surface", "volume"] and tree["nothing"] is None
        kept = [k for k in range(int(want["meta/leaves"])) if str(want[f"leaf/{k}/meta/dataset"])]
        leaves = list(tree.leaves())
        assert len(leaves) == len(kept)
        for mesh, k in zip(leaves, kept):
            leaf_matches(mesh, truth("blocks", f"leaf/{k}/"))
        assert leaves[1] is tree["nested"]["surface"]

    def test_series(self):
        want = truth("series")
        series = vtk.read_series(DATA / "series.pvd")
        assert len(series) == int(want["meta/steps"])
        steps = [truth("series", f"step/{k}/") for k in range(len(series))]
        same(series.times, np.array([float(s["meta/timestep"]) for s in steps]), "times")
        for mesh, step in zip(series, steps):
            leaf_matches(mesh, step)
        leaf_matches(vtk.read(DATA / "series.pvd"), steps[0])


# -- pieces split from one mesh -------------------------------------------------


def pfile(path, kind, pieces, mesh, whole=None):
    """A parallel file naming `pieces` (file, extent or None), declaring the
    mesh's arrays."""

    def declared(tag, arrays):
        rows = [f'      <PDataArray Name="{n}"/>' for n in arrays]
        return [f"    <{tag}>", *rows, f"    </{tag}>"]

    attrs = "" if whole is None else f' WholeExtent="{" ".join(map(str, whole))}"'
    if kind == "PImageData":
        attrs += f' Origin="{" ".join(map(repr, mesh.origin.tolist()))}"'
        attrs += f' Spacing="{" ".join(map(repr, mesh.spacing.tolist()))}"'
        attrs += f' Direction="{" ".join(map(repr, mesh.direction.ravel().tolist()))}"'
    lines = [f'<VTKFile type="{kind}" version="1.0">', f"  <{kind}{attrs}>"]
    lines += declared("PPointData", mesh.point_data) + declared("PCellData", mesh.cell_data)
    for file, extent in pieces:
        at = "" if extent is None else f' Extent="{" ".join(map(str, extent))}"'
        lines.append(f'    <Piece{at} Source="{file}"/>')
    lines += [f"  </{kind}>", "</VTKFile>", ""]
    path.write_text("\n".join(lines))


def subset(mesh, picks):
    """A piece of a point set: the cells `picks` names by section (section:
    cell numbers), with the points they use, numbered from 0, and the data of
    both."""
    chosen = {k: [mesh.cells[k][j] for j in picks.get(k, ())] for k in mesh.cells}
    used = np.unique(
        np.concatenate([np.zeros(0, np.int64)] + [c for cs in chosen.values() for c in cs])
    )
    renumber = np.full(mesh.n_points, -1, np.int64)
    renumber[used] = np.arange(len(used))
    starts = np.cumsum([0] + [len(b) for b in mesh.cells.values()])
    rows = np.concatenate(
        [np.asarray(picks.get(k, []), np.int64) + at for k, at in zip(mesh.cells, starts)]
    )
    return Mesh(
        points=mesh.points[used],
        cells={k: CellBlock.from_cells(renumber[c] for c in cs) for k, cs in chosen.items()},
        cell_types=None if mesh.cell_types is None else mesh.cell_types[rows],
        point_data={n: a[used] for n, a in mesh.point_data.items()},
        cell_data={n: a[rows] for n, a in mesh.cell_data.items()},
        field_data=mesh.field_data,
        dataset=mesh.dataset,
        point_info=mesh.point_info,
        cell_info=mesh.cell_info,
        field_info=mesh.field_info,
    )


def same_cells_by_place(ours, whole):
    """Cell by cell, the same points and point values, the same cell values:
    the joined mesh repeats the points pieces share, and numbers them anew."""
    assert list(ours.cells) == list(whole.cells)
    for k in whole.cells:
        a, b = ours.cells[k], whole.cells[k]
        same(a.offsets, b.offsets, k)
        same(ours.points[a.connectivity], whole.points[b.connectivity], k)
        for n, values in whole.point_data.items():
            same(ours.point_data[n][a.connectivity], values[b.connectivity], n)
    for n, values in whole.cell_data.items():
        same(ours.cell_data[n], values, n)
    if whole.cell_types is not None:
        same(ours.cell_types, whole.cell_types, "types")
    assert list(ours.field_data) == list(whole.field_data)


def split_point_set(tmp_path, whole, ext, kind, parts):
    """Cells of each section cut into `parts` runs, one piece each."""
    names = []
    for p in range(parts):
        runs = {}
        for k, block in whole.cells.items():
            n = len(block)
            runs[k] = range(n * p // parts, n * (p + 1) // parts)
        name = f"piece_{p}{ext}"
        vtk.write(tmp_path / name, subset(whole, runs))
        names.append((name, None))
    pfile(tmp_path / f"whole.p{ext[1:]}", kind, names, whole)
    return tmp_path / f"whole.p{ext[1:]}"


def split_grid(tmp_path, whole, ext, kind, cuts):
    """A structured mesh cut along x at `cuts`, the pieces sharing the points
    of each cut, as the VTK library's parallel writers cut them."""
    x0, x1, y0, y1, z0, z1 = whole.extent
    bounds = [x0, *cuts, x1]
    dims = whole.dimensions
    names = []
    for p, (lo, hi) in enumerate(zip(bounds, bounds[1:])):
        extent = (lo, hi, y0, y1, z0, z1)
        xs = slice(lo - x0, hi - x0 + 1)
        cs = slice(lo - x0, hi - x0)

        def cut(values, grid, xs):
            shaped = values.reshape(*grid[::-1], *values.shape[1:])
            piece = shaped[:, :, xs]
            return piece.reshape(-1, *values.shape[1:])

        cell_grid = tuple(d - 1 if d > 1 else 1 for d in dims)
        piece = Mesh(
            dataset=whole.dataset,
            extent=extent,
            dimensions=(hi - lo + 1, dims[1], dims[2]),
            point_data={n: cut(a, dims, xs) for n, a in whole.point_data.items()},
            cell_data={n: cut(a, cell_grid, cs) for n, a in whole.cell_data.items()},
            field_data=whole.field_data,
            point_info=whole.point_info,
            cell_info=whole.cell_info,
            field_info=whole.field_info,
            origin=whole.origin,
            spacing=whole.spacing,
            direction=whole.direction,
        )
        if whole.dataset == "STRUCTURED_GRID":
            piece.points = cut(whole.points, dims, xs)
        if whole.dataset == "RECTILINEAR_GRID":
            x, y, z = whole.coordinates
            piece.coordinates = (x[xs], y, z)
        name = f"piece_{p}{ext}"
        vtk.write(tmp_path / name, piece)
        names.append((name, extent))
    pfile(tmp_path / f"whole.p{ext[1:]}", kind, names, whole, whole.extent)
    return tmp_path / f"whole.p{ext[1:]}"


class TestSplitPieces:
    @pytest.mark.parametrize(
        "fixture,kind,parts",
        [
            ("ugrid_raw_zlib_u32.vtu", "PUnstructuredGrid", 3),
            ("polydata_ascii.vtp", "PPolyData", 4),
        ],
    )
    def test_point_sets(self, tmp_path, fixture, kind, parts):
        whole = vtk.read(XML / fixture)
        if whole.cell_types is not None:
            # Polyhedra are left out: their face streams hold counts among the
            # point indices, which the cut here does not tell apart.
            whole = subset(whole, {"CELLS": np.flatnonzero(whole.cell_types != 42)})
        path = split_point_set(tmp_path, whole, pathlib.Path(fixture).suffix, kind, parts)
        same_cells_by_place(vtk.read(path, threads=3), whole)

    @pytest.mark.parametrize(
        "fixture,kind",
        [
            ("image_raw_zlib_u32.vti", "PImageData"),
            ("sgrid_raw_zlib_u32.vts", "PStructuredGrid"),
            ("rgrid_raw_zlib_u32.vtr", "PRectilinearGrid"),
        ],
    )
    def test_grids(self, tmp_path, fixture, kind):
        whole = vtk.read(XML / fixture)
        x0, x1 = whole.extent[:2]
        cuts = [x0 + 1, x0 + 2] if x1 - x0 > 2 else [x0 + 1]
        ours = vtk.read(split_grid(tmp_path, whole, pathlib.Path(fixture).suffix, kind, cuts))
        assert (ours.extent, ours.dimensions) == (whole.extent, whole.dimensions)
        same(ours.points, whole.points, "points")
        for group in ("point_data", "cell_data", "field_data"):
            assert list(getattr(ours, group)) == list(getattr(whole, group))
            for n, values in getattr(whole, group).items():
                same(getattr(ours, group)[n], values, n)


class TestParallelErrors:
    def pieces(self, tmp_path):
        whole = vtk.read(XML / "polydata_ascii.vtp")
        return split_point_set(tmp_path, whole, ".vtp", "PPolyData", 2)

    def test_a_missing_piece_is_named(self, tmp_path):
        path = self.pieces(tmp_path)
        os.unlink(tmp_path / "piece_1.vtp")
        line = 1 + path.read_text().splitlines().index('    <Piece Source="piece_1.vtp"/>')
        with pytest.raises(
            vtk.VtkFormatError, match=f"line {line}: piece file .*piece_1.vtp' is missing"
        ):
            vtk.read(path)

    def test_a_piece_without_a_declared_array(self, tmp_path):
        path = self.pieces(tmp_path)
        text = path.read_text().replace(
            "</PPointData>", '  <PDataArray Name="extra"/>\n    </PPointData>'
        )
        path.write_text(text)
        with pytest.raises(vtk.VtkFormatError, match="piece 0 .*: no point array 'extra'"):
            vtk.read(path)

    def test_a_piece_of_another_dataset(self, tmp_path):
        path = self.pieces(tmp_path)
        path.write_text(path.read_text().replace("PPolyData", "PUnstructuredGrid"))
        with pytest.raises(vtk.VtkFormatError, match="holds POLYDATA, not the UNSTRUCTURED_GRID"):
            vtk.read(path)

    def test_a_whole_extent_the_pieces_leave_open(self, tmp_path):
        whole = vtk.read(XML / "image_raw_zlib_u32.vti")
        path = split_grid(tmp_path, whole, ".vti", "PImageData", [whole.extent[0] + 1])
        text = path.read_text()
        x1 = whole.extent[1]
        path.write_text(
            text.replace(
                f'WholeExtent="{whole.extent[0]} {x1}', f'WholeExtent="{whole.extent[0]} {x1 + 1}'
            )
        )
        with pytest.raises(vtk.VtkFormatError, match=r"the pieces leave \d+ of the \d+ points"):
            vtk.read(path)

    def test_a_whole_extent_past_the_pieces_makes_no_huge_array(self, tmp_path):
        whole = vtk.read(XML / "image_raw_zlib_u32.vti")
        path = split_grid(tmp_path, whole, ".vti", "PImageData", [whole.extent[0] + 1])
        x0, x1 = whole.extent[:2]
        path.write_text(
            path.read_text().replace(f'WholeExtent="{x0} {x1}', f'WholeExtent="{x0} 999999999999')
        )
        with pytest.raises(
            vtk.VtkFormatError, match=r"pieces: the pieces hold \d+ points, too few"
        ):
            vtk.read(path)

    def test_pieces_of_other_widths_are_refused_in_either_file(self, tmp_path):
        # Narrowed to the first piece's int32, 2**40 would come back as 0:
        # the one joiner refuses, whether a parallel file or one file holds
        # the pieces.
        values = [np.array([1, 2], np.int32), np.array([3, 2**40], np.int64)]
        for p, a in enumerate(values):
            piece = Mesh(
                dataset="STRUCTURED_POINTS", dimensions=(2, 1, 1), extent=(p, p + 1, 0, 0, 0, 0)
            )
            piece.point_data = {"a": a}
            piece.origin, piece.spacing, piece.direction = np.zeros(3), np.ones(3), np.eye(3)
            vtk.write(tmp_path / f"piece_{p}.vti", piece)
        pfile(
            tmp_path / "p.pvti",
            "PImageData",
            [(f"piece_{p}.vti", None) for p in (0, 1)],
            piece,
            (0, 2, 0, 0, 0, 0),
        )
        reason = r"point array 'a' is int64\[\], the first piece's int32\[\]"
        with pytest.raises(vtk.VtkFormatError, match=f"piece 1 .*: {reason}"):
            vtk.read(tmp_path / "p.pvti")
        # The same two pieces in one file.
        texts = [(tmp_path / f"piece_{p}.vti").read_text() for p in (0, 1)]
        second = texts[1][texts[1].index("<Piece") : texts[1].index("</Piece>") + 8]
        one = (
            texts[0]
            .replace("</Piece>", "</Piece>" + second)
            .replace('WholeExtent="0 1', 'WholeExtent="0 2')
        )
        (tmp_path / "one.vti").write_text(one)
        with pytest.raises(vtk.VtkFormatError, match=f"Piece 2 of the ImageData: {reason}"):
            vtk.read(tmp_path / "one.vti")

    def test_a_whole_extent_far_past_the_pieces(self, tmp_path):
        # Refused for the points the pieces hold before anything of its size
        # is made; a word past 64 bits, as it is read.
        whole = vtk.read(XML / "image_raw_zlib_u32.vti")
        path = split_grid(tmp_path, whole, ".vti", "PImageData", [whole.extent[0] + 1])
        text = path.read_text()
        old = f'WholeExtent="{" ".join(map(str, whole.extent))}"'
        for x1, reason in (
            (10**15, r"pieces: the pieces hold 30 points, too few for the 6000000000000018 of"),
            (2**63, "WholeExtent '.*': beyond 64 bits"),
        ):
            new = f'WholeExtent="{" ".join(map(str, [whole.extent[0], x1, *whole.extent[2:]]))}"'
            path.write_text(text.replace(old, new))
            with pytest.raises(vtk.VtkFormatError, match=reason):
                vtk.read(path)

    @pytest.mark.parametrize(
        "text,message",
        [
            (
                '<VTKFile type="PPolyData"><PPolyData><Piece/></PPolyData></VTKFile>',
                "line 1: <Piece> names no file",
            ),
            (
                '<VTKFile type="PPolyData">\n<PPolyData>\n</VTKFile>',
                "line 3: broken XML: mismatched tag",
            ),
            (
                '<VTKFile type="PImageData"><PImageData WholeExtent="0 1"/></VTKFile>',
                "WholeExtent '0 1': not six",
            ),
        ],
    )
    def test_broken_parallel_files(self, tmp_path, text, message):
        (tmp_path / "p.pvtp").write_text(text)
        with pytest.raises(vtk.VtkFormatError, match=message):
            vtk.read(tmp_path / "p.pvtp")


class TestJoinedPieces:
    """Pieces read straight into the arrays that join them give what reading
    them one by one and joining gives, values and messages alike, also where
    the plan does not fit a piece (an array of another type, another
    encoding, a count no file holds)."""

    def both(self, monkeypatch, path, threads):
        from veltrane.codecs.vtk import _read

        def outcome():
            try:
                return vtk.read(path, threads=threads)
            except vtk.VtkFormatError as e:
                return str(e)

        taken = []
        real = READ_JOINED
        monkeypatch.setattr(
            _read, "read_xml_joined", lambda *a: taken.append(real(*a)) or taken[-1]
        )
        joined = outcome()
        monkeypatch.setattr(_read, "read_xml_joined", lambda *a: None)
        return joined, outcome(), taken

    def check(self, joined, alone):
        if isinstance(alone, str):
            assert joined == alone
            return
        same(joined.points, alone.points, "points")
        assert list(joined.cells) == list(alone.cells)
        for k in alone.cells:
            same(joined.cells[k].connectivity, alone.cells[k].connectivity, k)
            same(joined.cells[k].offsets, alone.cells[k].offsets, k)
        if alone.cell_types is not None:
            same(joined.cell_types, alone.cell_types, "types")
        for group in ("point_data", "cell_data"):
            assert list(getattr(joined, group)) == list(getattr(alone, group))
            for n, values in getattr(alone, group).items():
                same(getattr(joined, group)[n], values, n)

    @pytest.mark.parametrize("name", [n for n in PARALLEL if n.endswith(("vtu", "vtp"))])
    def test_written_by_the_vtk_library(self, monkeypatch, name):
        from veltrane.codecs.vtk.xml import _joined

        plans = []
        plan = _joined._plan
        monkeypatch.setattr(_joined, "_plan", lambda *a: plans.append(plan(*a)) or plans[-1])
        for threads in (1, 3):
            joined, alone, taken = self.both(monkeypatch, DATA / name, threads)
            assert taken and taken[0] is not None
            self.check(joined, alone)
        # Points, ids and every declared numeric array went into joined arrays.
        keys = set(plans[0][0])
        assert ("Points", "") in keys and ("PointData", "Float64") in keys
        assert (("Cells", "connectivity") in keys) == name.endswith("vtu")

    @pytest.mark.parametrize("change", ["retyped", "ascii", "huge count", "short"])
    def test_pieces_the_plan_does_not_fit(self, monkeypatch, tmp_path, change):
        whole = vtk.read(XML / "ugrid_raw_zlib_u32.vtu")
        whole = subset(whole, {"CELLS": np.flatnonzero(whole.cell_types != 42)})
        path = split_point_set(tmp_path, whole, ".vtu", "PUnstructuredGrid", 3)
        piece = tmp_path / "piece_1.vtu"
        mesh = vtk.read(piece)
        if change == "retyped":
            name = next(n for n, a in mesh.point_data.items() if a.dtype == np.float64)
            mesh.point_data[name] = mesh.point_data[name].astype(np.float32)
            vtk.write(piece, mesh)
        elif change == "ascii":
            vtk.write(piece, mesh, encoding="ascii")
        else:
            n = mesh.n_points
            text = piece.read_bytes()
            more = "99999999999" if change == "huge count" else str(n + 1)
            piece.write_bytes(
                text.replace(
                    f'NumberOfPoints="{n}"'.encode(), f'NumberOfPoints="{more}"'.encode(), 1
                )
            )
        for threads in (1, 2):
            joined, alone, _ = self.both(monkeypatch, path, threads)
            self.check(joined, alone)


# -- the MultiBlock ---------------------------------------------------------------


def small_meshes():
    grid = vtk.read(XML / "ugrid_raw_zlib_u32.vtu")
    surface = vtk.read(XML / "polydata_ascii.vtp")
    image = vtk.read(XML / "image_raw_zlib_u32.vti")
    return grid, surface, image


class TestMultiBlock:
    def test_tree(self):
        grid, surface, image = small_meshes()
        inner = MultiBlock([surface, None], ["surface", None])
        tree = MultiBlock([grid, inner, image, grid], ["grid", "inner", "image", "grid"])
        assert len(tree) == 4 and tree[1] is inner and tree[-2] is image
        assert tree["inner"]["surface"] is surface and tree["image"] is image
        with pytest.raises(KeyError, match="2 blocks are named 'grid', at \\[0, 3\\]"):
            tree["grid"]
        with pytest.raises(KeyError, match="no block named 'nothing'"):
            tree["nothing"]
        assert [m is x for m, x in zip(tree.leaves(), [grid, surface, image, grid])] == [True] * 4
        with pytest.raises(ValueError, match="2 names for 1 children"):
            MultiBlock([grid], ["a", "b"])
        with pytest.raises(TypeError, match="not ndarray"):
            MultiBlock([np.zeros(3)])

    def test_written_and_read_back(self, tmp_path):
        grid, surface, image = small_meshes()
        tree = MultiBlock(
            [grid, MultiBlock([surface, None, MultiBlock()], ["surface", "gap", "none"]), image],
            ["grid", None, "image & <more>"],
        )
        vtk.write(tmp_path / "tree.vtm", tree)
        back = vtk.read(tmp_path / "tree.vtm")
        assert back.keys() == tree.keys() and back[1].keys() == tree[1].keys()
        assert back[1][1] is None and isinstance(back[1][2], MultiBlock) and len(back[1][2]) == 0
        for ours, theirs in zip(back.leaves(), tree.leaves(), strict=True):
            assert ours.dataset == theirs.dataset
            same(ours.points, theirs.points, "points")
            for group in ("point_data", "cell_data", "field_data"):
                for n, values in getattr(theirs, group).items():
                    same(getattr(ours, group)[n], values, n)
        assert sorted(os.listdir(tmp_path / "tree")) == ["tree_0.vtu", "tree_1_0.vtp", "tree_2.vti"]
        with pytest.raises(ValueError, match="a MultiBlock goes in a .vtm file"):
            vtk.write(tmp_path / "tree.vtu", tree)
        with pytest.raises(ValueError, match="a FIELD mesh has no XML file"):
            vtk.write(tmp_path / "field.vtm", MultiBlock([Mesh(dataset="FIELD")]))

    @pytest.mark.parametrize(
        "body,message",
        [
            (
                '<DataSet index="0" file="a.vtu"/><DataSet index="0" file="b.vtu"/>',
                "index 0: a second block",
            ),
            ('<DataSet index="0" file="gone.vtu"/>', "block file .*gone.vtu' is missing"),
            ('<DataSet index="x" file="a.vtu"/>', "index: not a whole number: 'x'"),
            ('<DataSet index="99999999999" file="a.vtu"/>', "index 99999999999: no place"),
            ('<DataSet file="t.vtm"/>', "line 1: the file names itself"),
            ("<Block>" * 150 + "</Block>" * 150, "blocks nested over 100 deep"),
        ],
    )
    def test_broken_multiblock_files(self, tmp_path, body, message):
        tree = "vtkMultiBlockDataSet"
        text = f'<VTKFile type="{tree}"><{tree}>{body}</{tree}></VTKFile>'
        (tmp_path / "t.vtm").write_text(text)
        with pytest.raises(vtk.VtkFormatError, match=message):
            vtk.read(tmp_path / "t.vtm")

    def test_pickles(self):
        grid, surface, image = small_meshes()
        tree = MultiBlock([grid, MultiBlock([surface, None], ["s", None]), image], ["g", None, "i"])
        back = pickle.loads(pickle.dumps(tree))
        assert back.keys() == tree.keys() and back[1].keys() == ["s", None]
        for ours, theirs in zip(back.leaves(), tree.leaves(), strict=True):
            same(ours.points, theirs.points, "points")
            assert ours.point_info.keys() == theirs.point_info.keys()
            for n, values in theirs.point_data.items():
                same(ours.point_data[n], values, n)
        for error in (
            vtk.VtkFormatError("f.vtu", 3, "why"),
            vtk.VtkFormatError("f.vtkhdf", None, "where and why"),
            vtk.VtkUnsupportedError("f.vtk", 1, "TABLE"),
        ):
            again = pickle.loads(pickle.dumps(error))
            assert type(again) is type(error) and again.args == error.args
            assert (again.path, again.lineno, again.reason) == (
                error.path,
                error.lineno,
                error.reason,
            )


# -- series -------------------------------------------------------------------------


def step_meshes(n, size=5):
    """Small unstructured grids, one per step, whose point value says the step."""
    out = []
    for k in range(n):
        points = np.arange(3 * size, dtype=np.float64).reshape(size, 3) + k
        out.append(
            Mesh(
                points=points,
                cells={"CELLS": CellBlock.from_cells([[0, 1, 2], [1, 2, 3, 4]])},
                cell_types=np.array([5, 9], np.uint8),
                point_data={"t": np.full(size, k, np.float32), "v": points.copy()},
                cell_data={"c": np.array([k, -k], np.int64)},
            )
        )
    return out


class TestSeries:
    def test_files_and_patterns(self, tmp_path):
        for k, mesh in enumerate(step_meshes(11)):
            vtk.write(tmp_path / f"run_{k}.vtk", mesh)
        series = vtk.read_series(str(tmp_path / "run_*.vtk"))
        assert [os.path.basename(s.files[0][1]) for s in series.steps][:3] == [
            "run_0.vtk",
            "run_1.vtk",
            "run_2.vtk",
        ]
        assert series.steps[-1].files[0][1].endswith("run_10.vtk")
        assert series.times.dtype == np.float64 and series.times.tolist() == list(range(11))
        assert [int(m.point_data["t"][0]) for m in series] == list(range(11))
        assert series[-1].point_data["t"][0] == 10
        tail = series[8:]
        assert isinstance(tail, vtk.Series) and tail.times.tolist() == [8, 9, 10]
        listed = vtk.read_series(
            [tmp_path / "run_3.vtk", tmp_path / "run_1.vtk"], times=[0.5, 0.25]
        )
        assert listed.times.tolist() == [0.5, 0.25] and listed[0].point_data["t"][0] == 3
        with pytest.raises(ValueError, match="1 times for 2 files"):
            vtk.read_series([tmp_path / "run_3.vtk", tmp_path / "run_1.vtk"], times=[1])
        with pytest.raises(FileNotFoundError, match="no file matches"):
            vtk.read_series(str(tmp_path / "walk_*.vtk"))

    def test_steps_are_read_when_asked_for(self, tmp_path):
        for k, mesh in enumerate(step_meshes(3)):
            vtk.write(tmp_path / f"run_{k}.vtk", mesh)
        series = vtk.read_series(str(tmp_path / "run_*.vtk"))
        os.unlink(tmp_path / "run_2.vtk")
        (tmp_path / "run_1.vtk").write_text("# vtk DataFile Version 4.2\nbroken\n")
        assert series[0].point_data["t"][0] == 0
        with pytest.raises(vtk.VtkFormatError, match="run_1.vtk"):
            series[1]
        with pytest.raises(FileNotFoundError):
            series[2]

    def test_written_and_read_back(self, tmp_path):
        meshes = step_meshes(3)
        steps = [meshes[0], MultiBlock([meshes[1], meshes[2]], ["left", "right"]), meshes[2]]
        times = [2.5e-300, 0.1, 1 / 3]
        vtk.write_series(tmp_path / "run.pvd", iter(steps), times)
        listed = sorted(os.listdir(tmp_path / "run"))
        assert listed == ["run_0000.vtu", "run_0001", "run_0001.vtm", "run_0002.vtu"]
        series = vtk.read_series(tmp_path / "run.pvd")
        assert series.times.tolist() == times
        first, second, third = series
        same(first.points, meshes[0].points, "points")
        assert isinstance(second, MultiBlock) and second.keys() == ["left", "right"]
        same(second["right"].point_data["v"], meshes[2].point_data["v"], "v")
        same(third.cell_data["c"], meshes[2].cell_data["c"], "c")
        with pytest.raises(ValueError, match="2 meshes for 3 times"):
            vtk.write_series(tmp_path / "short.pvd", meshes[:2], times)
        with pytest.raises(ValueError, match="more meshes than the 2 times"):
            vtk.write_series(tmp_path / "long.pvd", meshes, times[:2])
        assert not (tmp_path / "short.pvd").exists() and not (tmp_path / "long.pvd").exists()
        with pytest.raises(ValueError, match="NaN"):
            vtk.write_series(tmp_path / "nan.pvd", meshes, [0, math.nan, 1])

    def test_collection_parts_and_times(self, tmp_path):
        for k, mesh in enumerate(step_meshes(3)):
            vtk.write(tmp_path / f"s{k}.vtu", mesh)
        (tmp_path / "c.pvd").write_text(
            '<VTKFile type="Collection"><Collection>'
            '<DataSet timestep="2" part="1" name="b" file="s2.vtu"/>'
            '<DataSet timestep="2" part="0" group="a" file="s1.vtu"/>'
            '<DataSet timestep="0.5" file="s0.vtu"/>'
            "</Collection></VTKFile>"
        )
        series = vtk.read_series(tmp_path / "c.pvd")
        assert series.times.tolist() == [0.5, 2.0]
        assert isinstance(series[0], Mesh)
        later = series[1]
        assert later.keys() == ["a", "b"] and later["b"].point_data["t"][0] == 2
        with pytest.raises(ValueError, match="gives the times of its steps"):
            vtk.read_series(tmp_path / "c.pvd", times=[1, 2])
        (tmp_path / "bad.pvd").write_text(
            '<VTKFile type="Collection"><Collection>\n<DataSet timestep="soon" file="s0.vtu"/>'
            "</Collection></VTKFile>"
        )
        with pytest.raises(vtk.VtkFormatError, match="line 2: <DataSet> timestep: not a number"):
            vtk.read_series(tmp_path / "bad.pvd")
        # A collection that names itself through another is no endless read.
        (tmp_path / "a.pvd").write_text(
            '<VTKFile type="Collection"><Collection><DataSet file="b.vtm"/></Collection></VTKFile>'
        )
        (tmp_path / "b.vtm").write_text(
            '<VTKFile type="vtkMultiBlockDataSet"><vtkMultiBlockDataSet>'
            '<DataSet file="a.pvd"/></vtkMultiBlockDataSet></VTKFile>'
        )
        with pytest.raises(vtk.VtkFormatError, match="a.pvd, line 1: the file names itself"):
            vtk.read(tmp_path / "a.pvd")


def test_dask_on_every_scheduler(tmp_path):
    distributed = pytest.importorskip("distributed")
    meshes = step_meshes(4)
    vtk.write_series(tmp_path / "run.pvd", meshes, [0, 1, 2, 3])
    series = vtk.read_series(tmp_path / "run.pvd")
    want = np.stack([m.point_data["v"] for m in meshes])
    array = series.to_dask("v")
    assert (
        array.shape == (4, 5, 3) and array.chunks[0] == (1, 1, 1, 1) and array.dtype == np.float64
    )
    same(array.compute(scheduler="sync"), want, "sync")
    same(array.compute(scheduler="threads"), want, "threads")
    same(
        series.to_dask("c", "cell").compute(scheduler="threads"),
        np.stack([m.cell_data["c"] for m in meshes]),
        "c",
    )
    with (
        distributed.LocalCluster(
            n_workers=1, threads_per_worker=2, processes=True, dashboard_address=":0"
        ) as cluster,
        distributed.Client(cluster),
    ):
        same(array.mean(axis=0).compute(), want.mean(axis=0), "cluster")
    # A step that disagrees is named when it is computed.
    vtk.write(tmp_path / "run" / "run_0002.vtu", step_meshes(1, size=6)[0])
    with pytest.raises(
        ValueError,
        match=r"step 2 \(.*run_0002.vtu\): 'v' is float64 of shape \(6, 3\), but step 0's",
    ):
        series.to_dask("v").compute(scheduler="sync")
    with pytest.raises(ValueError, match="no point_data array 'nothing'"):
        series.to_dask("nothing")


def test_one_array_alone_is_the_whole_reads(tmp_path):
    """A Dask task decodes only its array where the file is one piece of a
    .vtu or .vtp: over every such fixture, each point and cell array so read
    is the whole read's, to the bit; a damaged one is still an error."""
    from veltrane.codecs.vtk._read import read_one_array

    taken = 0
    for path in sorted(XML.glob("*.vt[up]")):
        try:
            mesh = vtk.read(path)
        except vtk.VtkFormatError:
            continue
        for group in ("point_data", "cell_data"):
            for name, want in getattr(mesh, group).items():
                got = read_one_array(str(path), name, group, 1)
                if got is not None:
                    same(got, want, f"{path.name} {group} {name}")
                    taken += 1
    assert taken > 100
    step = step_meshes(1)[0]
    vtk.write(tmp_path / "a.vtu", step, encoding="appended", compression=None)
    data = (tmp_path / "a.vtu").read_bytes()
    offset = int(re.search(rb'Name="v"[^>]*offset="(\d+)"', data)[1])
    (tmp_path / "a.vtu").write_bytes(
        data[: data.index(b"_", data.index(b"<AppendedData")) + offset + 9]
    )
    with pytest.raises(vtk.VtkFormatError):
        read_one_array(str(tmp_path / "a.vtu"), "v", "point_data", 1)


def test_dask_is_optional(tmp_path, monkeypatch):
    vtk.write(tmp_path / "a.vtu", step_meshes(1)[0])
    series = vtk.read_series([tmp_path / "a.vtu"])
    monkeypatch.setitem(sys.modules, "dask.array", None)
    with pytest.raises(ImportError, match="Series.to_dask needs dask"):
        series.to_dask("t")


class TestCommandLine:
    def test_collections_summarised(self, tmp_path, capsys):
        vtk.write_series(tmp_path / "run.pvd", step_meshes(3), [0, 0.25, 0.5])
        # Only the first step is read: a broken later one changes nothing.
        (tmp_path / "run" / "run_0002.vtu").write_text("<VTKFile")
        files = [tmp_path / "run.pvd", DATA / "blocks.vtm", DATA / "pieces_rgrid.pvtr"]
        assert vtk.main(["--json", *map(str, files)]) == 0
        steps, blocks, pieces = map(json.loads, capsys.readouterr().out.splitlines())
        assert steps["kind"] == "pvd steps"
        assert steps["steps"][2] == {"time": 0.5, "files": ["run/run_0002.vtu"]}
        assert steps["first"]["points"] == 5 and steps["first"]["point_data"][0]["name"] == "t"
        assert blocks["leaves"] == 5 and blocks["blocks"][4] == {"block": ["nothing"], "file": None}
        assert blocks["blocks"][2]["block"] == ["nested", "surface"]
        assert [p["file"] for p in pieces["pieces"]] == ["pieces_rgrid_0.vtr", "pieces_rgrid_1.vtr"]
        assert pieces["mesh"]["dataset"] == "RECTILINEAR_GRID"
        assert vtk.main([str(tmp_path / "run.pvd"), str(DATA / "blocks.vtm")]) == 0
        text = capsys.readouterr().out
        assert "steps:     3\n  time 0              'run/run_0000.vtu'\n" in text
        assert "first step:\n  title:     \n" in text
        assert "  nested / volume              STRUCTURED_POINTS, 24 points, 6 cells" in text
        os.unlink(tmp_path / "run" / "run_0000.vtu")
        assert vtk.main([str(tmp_path / "run.pvd")]) == 1
        err = capsys.readouterr().err
        assert err.startswith(f"veltrane-vtk: {tmp_path / 'run.pvd'}: step file '")
        assert err.endswith("run_0000.vtu' is missing\n")
        with pytest.raises(vtk.VtkFormatError, match="run.pvd, line 4: step file .* is missing"):
            vtk.read(tmp_path / "run.pvd")
