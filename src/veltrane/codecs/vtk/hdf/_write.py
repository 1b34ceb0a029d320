"""Writing VTKHDF files: a mesh or a MultiBlock as one file, and a series of
them one step at a time into one file of steps.

A file of one mesh is written beside its target and renamed over it when
whole. A file of steps grows: every dataset is chunked and unlimited along
its first axis, each step's rows go at the end, and the ``Steps`` group gains
a row of offsets per step. What equals the previous step's (its points; its
cells and their counts; each array) is not stored again: its offsets repeat
the previous step's, so a mesh that does not move is stored once. The file
is flushed after every step, its step count written last, so that a run
stopped between two steps leaves a file of every step written before.

A MultiBlock is a ``MultiBlockDataSet``: each mesh a group of its own under
``/VTKHDF`` (``Block_<n>``, n its place in a depth-first walk of the tree, as
the VTK library numbers them), an empty block a group without a Type, and
the tree in ``/VTKHDF/Assembly``, a group per MultiBlock and a link per
block, named after the block (``Block_<n>`` when it has no name), in order.
A mesh that stands at several places is stored once and linked from each.
In a file of steps, each mesh's group has steps of its own, all with the
same times.
"""

from __future__ import annotations

import contextlib
import hashlib
import os
from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from ..io._chunks import CHUNK, spans
from ..io._output import _temporary, replacing
from ..model._mesh import Mesh
from ..model._multiblock import MultiBlock
from ._write_chunks import Chunks, Filters, append, create, h5py_module
from ._write_layout import DATA_GROUPS, POLY_GROUPS, VERSIONS, Array, Leaf, check_name, leaf

# The offsets of each data group's arrays, in Steps.
STEP_OFFSETS = {
    "PointData": "PointDataOffsets",
    "CellData": "CellDataOffsets",
    "FieldData": "FieldDataOffsets",
}
# The offsets of the polyhedra of a step: (Steps dataset, dataset it counts rows of).
POLYHEDRON_OFFSETS = (
    ("FaceConnectivityOffsets", "FaceConnectivity"),
    ("FaceOffsetsOffsets", "FaceOffsets"),
    ("PolyhedronToFaceIdOffsets", "PolyhedronToFaces"),
)


def _attribute_text(value: str) -> Any:
    """A string attribute as the VTK library writes it: fixed-length ASCII."""
    return np.bytes_(value.encode("ascii"))


def _set_head(group: Any, kind: str, version: tuple[int, int]) -> None:
    group.attrs["Version"] = np.array(version, np.int64)
    group.attrs["Type"] = _attribute_text(kind)


def _digest(arrays: Iterable[np.ndarray], options: Filters) -> bytes:
    """What tells a step's arrays from the previous step's: their shapes,
    types and bytes, hashed a piece at a time on the pool (hashlib lets go of
    the interpreter lock on large buffers)."""
    h = hashlib.blake2b(digest_size=32)
    pieces: list[memoryview | bytes] = []
    for a in arrays:
        h.update(f"{a.dtype.str}{a.shape}".encode())
        if a.dtype.kind == "O":
            h.update(b"\0".join(a.reshape(-1).tolist()) + b"\1" + str(a.size).encode())
            continue
        flat = np.ascontiguousarray(a).reshape(-1)
        step = max(CHUNK * 8 // max(a.dtype.itemsize, 1), 1)
        pieces += [memoryview(flat[lo:hi]).cast("B") for lo, hi in spans(len(flat), step)]
    pool = options.pool() if len(pieces) > 1 else None
    done = (
        map(_hash, pieces)
        if pool is None
        else pool.map(_hash, pieces, buffersize=2 * options.threads)
    )
    for d in done:
        h.update(d)
    return h.digest()


def _hash(piece: memoryview | bytes) -> bytes:
    return hashlib.blake2b(piece, digest_size=32).digest()


class LeafWriter:
    """One mesh's group: written whole, or a step at a time."""

    def __init__(self, group: Any, options: Filters, steps: bool) -> None:
        self.group = group
        self.options = options
        self.steps = steps
        self.first: Leaf | None = None
        self.n = 0
        # The previous step's digests, and the offsets each was written at.
        self.seen: dict[str, tuple[bytes, Any]] = {}
        # Rows written so far of each dataset, and the sum of each count.
        self.rows: dict[str, int] = {}
        self.totals: dict[str, int] = {}

    def write(self, piece: Leaf, time: float, chunks: Chunks) -> None:
        """The mesh of a file without steps, or the next step's."""
        if self.first is None:
            self.first = piece
            version = max(piece.version, VERSIONS["steps"]) if self.steps else piece.version
            _set_head(self.group, piece.kind, version)
            for k, v in piece.attrs.items():
                self.group.attrs[k] = v
            if not self.steps:
                self._whole(piece, chunks)
                return
            steps = self.group.create_group("Steps")
            for where in DATA_GROUPS:
                self.group.create_group(where, track_order=True)
                steps.create_group(STEP_OFFSETS[where], track_order=True)
            steps.create_group("FieldDataSizes", track_order=True)
        else:
            self._same(piece)
        self._step(piece, time, chunks)
        self.n += 1

    def _whole(self, piece: Leaf, chunks: Chunks) -> None:
        g = self.group
        for path, n in piece.counts.items():
            g.create_dataset(path, data=np.array([n], np.int64))
        for path, values in {**piece.points, **piece.topology}.items():
            create(g, path, values, self.options, chunks)
        for where in DATA_GROUPS:
            sub = g.create_group(where, track_order=True)
            for a in piece.data[where]:
                ds = create(sub, a.name, a.values, self.options, chunks)
                if a.attribute:
                    ds.attrs["Attribute"] = _attribute_text(a.attribute)

    def _same(self, piece: Leaf) -> None:
        """A later step must fit the datasets the first made."""
        first = self.first
        assert first is not None
        if piece.kind != first.kind:
            raise ValueError(
                f"step {self.n} is a {piece.dataset}, the steps before a {first.dataset}"
            )
        for k, v in first.attrs.items():
            if not np.array_equal(v, piece.attrs[k]):
                raise ValueError(
                    f"step {self.n}: {k} {piece.attrs[k].tolist()} differs from the first "
                    f"step's {v.tolist()}; a VTKHDF file has one for all its steps"
                )
        for k, v in first.points.items():
            given = piece.points[k]
            if given.dtype == v.dtype:
                continue
            if not np.can_cast(given.dtype, v.dtype, "safe"):
                raise ValueError(
                    f"step {self.n}: {k} are {given.dtype}, where the first step's are "
                    f"{v.dtype}, which cannot hold them; declare the first step's points_type "
                    "'double' (or None for float64 points)"
                )
            piece.points[k] = given.astype(v.dtype)
        if set(piece.topology) != set(first.topology):
            raise ValueError(
                f"step {self.n} has polyhedra where the first step had none, or none where "
                "it had some: a VTKHDF file of steps keeps their datasets throughout"
            )
        for where in DATA_GROUPS:
            names = [a.name for a in first.data[where]]
            now = [a.name for a in piece.data[where]]
            if sorted(names) != sorted(now):
                raise ValueError(
                    f"step {self.n}: {where} arrays {now}, where the first step had {names}; "
                    "every step of a VTKHDF file has the same arrays"
                )
            was = {a.name: a.values for a in first.data[where]}
            for a in piece.data[where]:
                v = was[a.name]
                rest = (
                    slice(1, None) if not first.structured or where == "FieldData" else slice(None)
                )
                if v.dtype != a.values.dtype or v.shape[rest] != a.values.shape[rest]:
                    raise ValueError(
                        f"step {self.n}: {where} array {a.name!r} is {a.values.dtype} of shape "
                        f"{a.values.shape}, where the first step's was {v.dtype} of {v.shape}"
                    )

    def _step(self, piece: Leaf, time: float, chunks: Chunks) -> None:
        steps = self.group["Steps"]
        row: dict[str, Any] = {}  # Steps dataset -> this step's offsets
        stepped = piece.structured  # arrays gain a step axis; offsets count steps
        if piece.kind in ("UnstructuredGrid", "PolyData"):
            self._cells(piece, row, chunks)
        elif piece.kind == "StructuredGrid":
            row["PointOffsets"] = self._reuse(
                "points",
                [piece.points["Points"]],
                lambda: self._put("Points", piece.points["Points"][None], chunks),
            )
        elif piece.kind == "RectilinearGrid":
            for path, values in piece.points.items():
                row[f"{path}Offsets"] = self._reuse(
                    path, [values], lambda p=path, v=values: self._put(p, v, chunks)
                )
        for where in DATA_GROUPS:
            for a in piece.data[where]:
                path = f"{where}/{a.name}"
                if stepped and where != "FieldData":
                    values = a.values[None]
                else:
                    values = a.values
                offset = self._reuse(
                    path, [a.values], lambda p=path, v=values, x=a: self._put(p, v, chunks, x)
                )
                row[f"{STEP_OFFSETS[where]}/{a.name}"] = offset
                if where == "FieldData":
                    comps = 1 if a.values.ndim == 1 else a.values.shape[1]
                    row[f"FieldDataSizes/{a.name}"] = np.array([[comps, len(a.values)]], np.int64)
        chunks.run()
        for path, value in row.items():
            # One row: a number, or the columns of polydata's kinds or field sizes.
            self._grow(
                steps,
                path,
                np.asarray(value, np.int64).reshape(1, -1)
                if np.ndim(value)
                else np.array([value], np.int64),
            )
        self._grow(steps, "Values", np.array([time], np.float64))
        steps.attrs["NSteps"] = np.int64(self.n + 1)

    def _cells(self, piece: Leaf, row: dict[str, Any], chunks: Chunks) -> None:
        """The points, cells and counts of an unstructured grid or polydata step."""
        row["PointOffsets"] = self._reuse(
            "points",
            list(piece.points.values()),
            lambda: self._put("Points", piece.points["Points"], chunks),
        )
        counts = np.array(list(piece.counts.values()), np.int64)
        topology = [counts, *piece.topology.values()]
        polydata = piece.kind == "PolyData"

        def write() -> dict[str, Any]:
            before = {p: self.totals.get(p, 0) for p in piece.counts}
            at: dict[str, Any] = {
                "PartOffsets": self.rows.get("NumberOfPoints", 0),
                "NumberOfParts": 1,
            }
            for path, n in piece.counts.items():
                self._put(path, np.array([n], np.int64), chunks)
                self.totals[path] = before[path] + n
            for path, values in piece.topology.items():
                self._put(path, values, chunks)
            kinds = [g for g, _ in POLY_GROUPS] if polydata else [""]
            prefix = [f"{k}/" if k else "" for k in kinds]
            at["CellOffsets"] = [before[f"{p}NumberOfCells"] for p in prefix]
            at["ConnectivityIdOffsets"] = [before[f"{p}NumberOfConnectivityIds"] for p in prefix]
            for name, counted in POLYHEDRON_OFFSETS:
                if counted in piece.topology:
                    at[name] = before[_COUNTED_BY[counted]]
            return at

        at = self._reuse("topology", topology, write)
        for k, v in at.items():
            row[k] = v if not isinstance(v, list) or polydata else v[0]

    def _reuse(self, key: str, arrays: list[np.ndarray], write: Any) -> Any:
        """The offsets of the previous step when these arrays equal its own,
        else those of the arrays written now."""
        digest = _digest(arrays, self.options)
        seen = self.seen.get(key)
        if seen is not None and seen[0] == digest:
            return seen[1]
        at = write()
        self.seen[key] = (digest, at)
        return at

    def _put(
        self, path: str, values: np.ndarray, chunks: Chunks, array: Array | None = None
    ) -> int:
        """Rows at the end of a dataset, made by the first step; their first row."""
        g = self.group
        if path in g:
            start = append(g[path], values, chunks)
        else:
            ds = create(g, path, values, self.options, chunks, growing=True)
            if array is not None and array.attribute:
                ds.attrs["Attribute"] = _attribute_text(array.attribute)
            start = 0
        self.rows[path] = start + len(values)
        return start

    @staticmethod
    def _grow(group: Any, path: str, values: np.ndarray) -> None:
        if path in group:
            ds = group[path]
            n = ds.shape[0]
            ds.resize((n + len(values), *ds.shape[1:]))
            ds[n:] = values
        else:
            group.create_dataset(
                path,
                data=values,
                maxshape=(None,) * values.ndim,
                chunks=(256, *values.shape[1:]),
            )


# The count whose running total is the first row of each polyhedron dataset.
_COUNTED_BY = {
    "FaceConnectivity": "NumberOfFaceConnectivityIds",
    "FaceOffsets": "NumberOfFaces",
    "PolyhedronToFaces": "NumberOfPolyhedronToFaceIds",
}


@dataclass
class _Node:
    """A block of the tree as the file has it: a leaf group, an empty one, or
    a MultiBlock's Assembly group of these."""

    name: str
    group: str | None = None  # the leaf's or empty block's group under /VTKHDF
    children: list[_Node] | None = None  # a MultiBlock's


def _tree(mb: MultiBlock) -> tuple[_Node, list[tuple[str, Mesh | None]]]:
    """The tree of a MultiBlock with the name of each block and of each leaf's
    group, and the meshes to write, each once: (group, mesh)."""
    leaves: list[tuple[str, Mesh | None]] = []
    stored: dict[int, str] = {}
    flat = 0
    seen: set[int] = set()

    def walk(block: MultiBlock, depth: int) -> list[_Node]:
        nonlocal flat
        if id(block) in seen:
            raise ValueError("a MultiBlock that holds itself cannot be written")
        if depth > 100:
            raise ValueError("blocks nested over 100 deep")
        seen.add(id(block))
        out: list[_Node] = []
        names: set[str] = set()
        for name, child in block.items():
            flat += 1
            label = f"Block_{flat}" if name is None else check_name(name, "MultiBlock")
            if label in names:
                raise ValueError(
                    f"two blocks of one MultiBlock are named {label!r}: a VTKHDF file "
                    "names each block by a link, one of each name"
                )
            names.add(label)
            if isinstance(child, MultiBlock):
                out.append(_Node(label, children=walk(child, depth + 1)))
                continue
            if child is None:
                out.append(_Node(label, group=f"Block_{flat}"))
                leaves.append((f"Block_{flat}", None))
                continue
            group = stored.get(id(child))
            if group is None:
                group = stored[id(child)] = f"Block_{flat}"
                leaves.append((group, child))
            out.append(_Node(label, group=group))
        seen.discard(id(block))
        return out

    return _Node("Assembly", children=walk(mb, 0)), leaves


def _same_tree(a: _Node, b: _Node) -> bool:
    if a.name != b.name or a.group != b.group or (a.children is None) != (b.children is None):
        return False
    if a.children is None or b.children is None:
        return True
    return len(a.children) == len(b.children) and all(
        _same_tree(x, y) for x, y in zip(a.children, b.children)
    )


class FileWriter:
    """A VTKHDF file being written: a mesh or a MultiBlock, whole or a step
    at a time. `file` is an open h5py File."""

    def __init__(self, file: Any, options: Filters, steps: bool) -> None:
        self.file = file
        self.options = options
        self.steps = steps
        self.root = file.create_group("VTKHDF", track_order=True)
        self.leaf: LeafWriter | None = None
        self.tree: _Node | None = None
        self.leaves: dict[str, LeafWriter] = {}
        self.times: list[float] = []

    def write(self, data: Mesh | MultiBlock, time: float = 0.0) -> None:
        """The file's mesh, or its next step: checked whole first, so that a
        step that cannot be written leaves the file as it was."""
        if isinstance(data, MultiBlock):
            tree, meshes = _tree(data)
            pieces: dict[str, Leaf | None] = {
                g: (None if m is None else leaf(m)) for g, m in meshes
            }
            if self.tree is None and self.leaf is None:
                self._assembly(tree, pieces)
            elif self.tree is None or not _same_tree(tree, self.tree):
                raise ValueError(
                    f"step {len(self.times)}: the tree of blocks differs from the first "
                    "step's; every step of a VTKHDF file has the same blocks"
                )
            for g, piece in pieces.items():
                if piece is not None and self.leaves[g].first is not None:
                    self.leaves[g]._same(piece)
            chunks = Chunks(self.options)
            for g, piece in pieces.items():
                if piece is not None:
                    self.leaves[g].write(piece, time, chunks)
            chunks.run()
        elif isinstance(data, Mesh):
            piece = leaf(data)
            if self.tree is not None:
                raise ValueError(f"step {len(self.times)} is a Mesh, the steps before MultiBlocks")
            if self.leaf is None:
                self.leaf = LeafWriter(self.root, self.options, self.steps)
            elif self.leaf.first is not None:
                self.leaf._same(piece)
            chunks = Chunks(self.options)
            self.leaf.write(piece, time, chunks)
            chunks.run()
        else:
            raise TypeError(
                f"a VTKHDF file holds a Mesh or a MultiBlock, not {type(data).__name__}"
            )
        self.times.append(time)
        self.file.flush()

    def _assembly(self, tree: _Node, pieces: dict[str, Leaf | None]) -> None:
        version = max([VERSIONS["MultiBlockDataSet"], *(p.version for p in pieces.values() if p)])
        _set_head(self.root, "MultiBlockDataSet", version)
        for g, piece in pieces.items():
            group = self.root.create_group(g, track_order=True)
            if piece is not None:
                self.leaves[g] = LeafWriter(group, self.options, self.steps)
        h5py = h5py_module()

        def links(node: _Node, group: Any) -> None:
            for child in node.children or []:
                if child.children is not None:
                    links(child, group.create_group(child.name, track_order=True))
                else:
                    group[child.name] = h5py.SoftLink(f"/VTKHDF/{child.group}")

        links(tree, self.root.create_group("Assembly", track_order=True))
        self.tree = tree


def check_times(times: npt.ArrayLike) -> npt.NDArray[np.float64]:
    t = np.asarray(times, dtype=np.float64).reshape(-1)
    if np.isnan(t).any():
        raise ValueError("a time of the series is NaN")
    if (np.diff(t) <= 0).any():
        k = int(np.flatnonzero(np.diff(t) <= 0)[0]) + 1
        raise ValueError(
            f"time {float(t[k])!r} of step {k} does not follow {float(t[k - 1])!r}: "
            "times must increase"
        )
    return t


def _replacing(target: str) -> contextlib.AbstractContextManager[Any]:
    """An h5py File beside `target`, renamed over it when the block ends;
    removed on any failure."""
    h5py = h5py_module()
    return replacing(target, lambda tmp: h5py.File(tmp, "w", track_order=True))


def write(path: str, data: Mesh | MultiBlock, options: Filters) -> None:
    """A mesh or a MultiBlock as a VTKHDF file without steps."""
    try:
        if isinstance(data, MultiBlock):
            _tree(data)  # its names checked before a file is made
        with _replacing(path) as f:
            FileWriter(f, options, steps=False).write(data)
    finally:
        options.close()


def write_series(
    path: str, meshes: Iterable[Mesh | MultiBlock], times: npt.ArrayLike, options: Filters
) -> None:
    """A series as one VTKHDF file of steps, made beside its target and
    renamed over it when every step is in."""
    t = check_times(times)
    try:
        with _replacing(path) as f:
            writer = FileWriter(f, options, steps=True)
            count = 0
            for count, mesh in enumerate(meshes, 1):
                if count > len(t):
                    raise ValueError(f"more meshes than the {len(t)} times")
                writer.write(mesh, float(t[count - 1]))
            if count != len(t):
                raise ValueError(f"{count} meshes for {len(t)} times: one each")
    finally:
        options.close()


class Appender:
    """A VTKHDF file of steps that grows a step at a time; the file appears at
    its path with its first step, and is whole and readable after each."""

    def __init__(self, path: str, options: Filters) -> None:
        self.path = path
        self.options = options
        self.file: Any = None
        self.writer: FileWriter | None = None

    def append(self, data: Mesh | MultiBlock, time: float) -> None:
        if self.writer is not None and self.writer.times:
            check_times([self.writer.times[-1], time])
        else:
            check_times([time])
        if self.writer is None:
            h5py = h5py_module()
            tmp, fd = _temporary(self.path)
            os.close(fd)
            f = h5py.File(tmp, "w", track_order=True)
            try:
                writer = FileWriter(f, self.options, steps=True)
                writer.write(data, time)
                os.replace(tmp, self.path)
            except BaseException:
                f.close()
                with contextlib.suppress(OSError):
                    os.unlink(tmp)
                raise
            self.file, self.writer = f, writer
            return
        self.writer.write(data, time)

    @property
    def steps(self) -> int:
        return 0 if self.writer is None else len(self.writer.times)

    def close(self) -> None:
        try:
            if self.file is not None:
                self.file.close()
                self.file = None
        finally:
            self.options.close()
