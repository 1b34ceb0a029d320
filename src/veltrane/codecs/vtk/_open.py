"""vtk.open: a file's head read, its arrays read one at a time, whole, as a
memory map, or as a lazy Dask array whose every task reads only the bytes of
its own rows."""

from __future__ import annotations

import os
from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

import numpy as np

from ._read import read, sniff
from .hdf import _open as hdf_open
from .io._errors import VtkFormatError, VtkUnsupportedError
from .legacy import _open as legacy_open
from .model._mesh import Mesh
from .model._vocabulary import DATASET_OF_XML
from .xml import _open as xml_open

_NATIVE = "<" if np.little_endian else ">"
_GROUPS = {"point": "point_data", "cell": "cell_data", "field": "field_data"}


@dataclass(frozen=True)
class ArraySpec:
    """An array of a file as its head describes it.

    Attributes
    ----------
    name : str
    association : str
        'point', 'cell' or 'field'.
    dtype : numpy.dtype
        The type ``read`` gives it in.
    shape : tuple of int
        (n,) or (n, components); -1 for a count the head does not tell.
    encoding : str or None
        'ascii', 'base64' or 'raw' as the file stores it (a legacy BINARY
        file's is 'raw'); None for VTKHDF.
    compressor : str or None
        None, 'zlib', 'lz4' or 'lzma'; for VTKHDF the HDF5 filter's name
        ('gzip', ...).
    nbytes : int
        The bytes the file stores it in.
    """

    name: str
    association: str
    dtype: np.dtype
    shape: tuple[int, ...]
    encoding: str | None
    compressor: str | None
    nbytes: int


def open(path: str | os.PathLike[str]) -> File:
    """Open a VTK file for reading only what is asked for; see `File`."""
    return File(path)


class File:
    """A VTK file of any format, its head read: what arrays it holds, where,
    and how many points and cells; a context manager.

    For a one-piece XML file, a VTKHDF file and a BINARY legacy file
    nothing but the head is decoded when it is opened (a legacy file's
    blocks are passed over by their sizes): each array is decoded when
    asked for, and `to_dask` tasks read only the bytes of their rows. ASCII
    legacy files, gzipped ones and collections are read once, without their
    geometry, to describe them.

    Parameters
    ----------
    path : str or os.PathLike
        The file.

    Attributes
    ----------
    path : str
    dataset : str
        UNSTRUCTURED_GRID, POLYDATA, ... as ``Mesh.dataset`` says it.
    n_points, n_cells : int
    arrays : list of ArraySpec
        The point, cell and field arrays, in the file's order.
    """

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self.path = os.fspath(path)
        self._xml: dict[tuple[str, str], xml_open.Stored] = {}
        self._hdf: dict[tuple[str, str], hdf_open.Stored] = {}
        self._legacy: dict[tuple[str, str], legacy_open.Stored] = {}
        kind = sniff(self.path)
        self.arrays: list[ArraySpec] = []
        if kind == "hdf":
            head = hdf_open.read_head(self.path)
            self.dataset, self.n_points, self.n_cells = head.dataset, head.n_points, head.n_cells
            for h in head.arrays:
                self._hdf[(h.association, h.name)] = h
                spec = ArraySpec(
                    h.name, h.association, h.dtype, h.shape, None, h.compressor, h.nbytes
                )
                self.arrays.append(spec)
            return
        # The counts, from the head alone for XML files (a legacy file's
        # from its geometry, which its head is read with).
        legacy = legacy_open.read_head(self.path) if kind == "legacy" else None
        counts = legacy.mesh if legacy else read(self.path, arrays=(), geometry=False)
        if not isinstance(counts, Mesh):
            raise VtkUnsupportedError(
                self.path, None, "a tree of blocks: open its files one by one"
            )
        self.dataset, self.n_points, self.n_cells = counts.dataset, counts.n_points, counts.n_cells
        xml = xml_open.read_head(self.path) if kind in DATASET_OF_XML else None
        if xml is not None and xml.pieces == 1:
            for s in xml.arrays:
                self._xml[(s.association, s.name)] = s
                spec = ArraySpec(
                    s.name, s.association, s.dtype, s.shape, s.encoding, s.compressor, s.nbytes
                )
                self.arrays.append(spec)
            return
        if legacy is not None:
            whole, encoding = legacy.mesh, "raw" if legacy.binary else "ascii"
            self._legacy = legacy.stored
        else:
            whole, encoding = read(self.path, geometry=False), None
        for association, group in _GROUPS.items():
            for name, values in getattr(whole, group).items():
                stored = self._legacy.get((association, name))
                nbytes = values.nbytes if stored is None else stored.nbytes
                spec = ArraySpec(
                    name, association, values.dtype, values.shape, encoding, None, nbytes
                )
                self.arrays.append(spec)

    def __enter__(self) -> File:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Nothing stays open between reads; the arrays given stay valid."""

    def __repr__(self) -> str:
        return f"<vtk.File {self.path!r}: {self.dataset}, {len(self.arrays)} arrays>"

    def read(self, arrays: Iterable[str] | None = None, geometry: bool = True) -> Mesh | Any:
        """The mesh, as ``vtk.read(path, arrays=arrays, geometry=geometry)`` gives it."""
        return read(self.path, arrays=arrays, geometry=geometry)

    def points(self) -> np.ndarray:
        """The points, (n, 3) float64, no data array decoded."""
        return read(self.path, arrays=()).points

    def spec(self, name: str, association: str | None = None) -> ArraySpec:
        """The ArraySpec of array `name` (of `association`, where point and
        cell data both hold one of that name)."""
        if association is not None and association not in _GROUPS:
            raise ValueError(f"association must be 'point', 'cell' or 'field', not {association!r}")
        found = [s for s in self.arrays if s.name == name and association in (None, s.association)]
        if not found:
            held = ", ".join(repr(s.name) for s in self.arrays) or "none"
            raise KeyError(f"{self.path} holds no array {name!r} (its arrays: {held})")
        if len(found) > 1:
            raise ValueError(
                f"{self.path}: {name!r} is a {' and a '.join(s.association for s in found)} "
                "array: give its association"
            )
        return found[0]

    def array(self, name: str, association: str | None = None) -> np.ndarray:
        """Array `name`, as ``read`` gives it, the others left unread. An
        uncompressed raw appended array of the machine's byte order is a
        read-only view of a memory map of the file, not a copy, valid after
        the file is closed."""
        spec = self.spec(name, association)
        stored = self._xml.get((spec.association, name))
        if stored is not None and stored.cuttable and not stored.blocks:
            mapped = _mapped(self.path, stored)
            if mapped is not None:
                return mapped
        binary = self._legacy.get((spec.association, name))
        if binary is not None:
            return _legacy_rows(self.path, binary, 0, binary.rows)
        return _whole(self.path, name, spec.association)

    def to_dask(
        self, name: str, association: str | None = None, chunk_bytes: int = 64 * 2**20
    ) -> Any:
        """Array `name` as a lazy Dask array, chunked along its first axis,
        each chunk decoded in its task from only the bytes that hold it:
        the exact bytes of uncompressed raw arrays, the compressed blocks
        that cover the chunk's rows, a slice of a VTKHDF dataset. An array
        stored as text, or otherwise not cut, is one chunk read whole. The
        graph holds the path and byte ranges, no arrays."""
        from .model._dask import _dask

        da, tokenize = _dask()
        spec = self.spec(name, association)
        # The file's size and time in the name: a file written again is another array.
        stat = os.stat(self.path)
        token = tokenize(self.path, stat.st_size, stat.st_mtime_ns, name, spec.association)
        key = "vtk-open-" + tokenize(token, chunk_bytes)
        rows = _rows_per_chunk(spec, chunk_bytes)
        numbers = spec.dtype.kind in "biuf"
        tasks: list[tuple[Any, ...]]
        stored_x = self._xml.get((spec.association, name))
        stored_h = self._hdf.get((spec.association, name))
        if stored_x is not None and stored_x.cuttable and rows:
            tasks = [(_xml_rows, self.path, stored_x, lo, hi) for lo, hi in _runs(spec, rows)]
        elif (stored_l := self._legacy.get((spec.association, name))) is not None and rows:
            tasks = [(_legacy_rows, self.path, stored_l, lo, hi) for lo, hi in _runs(spec, rows)]
        elif stored_h is not None and stored_h.start is not None and rows and numbers:
            if stored_h.chunk_rows:
                # Whole chunks of the dataset per task, none read twice.
                rows = max(stored_h.chunk_rows, rows // stored_h.chunk_rows * stored_h.chunk_rows)
            tasks = [
                (hdf_open.read_rows, self.path, stored_h.path, stored_h.start, lo, hi)
                for lo, hi in _runs(spec, rows)
            ]
        else:
            tasks = [(_whole, self.path, name, spec.association)]
            if spec.shape[0] < 0:
                values = _whole(self.path, name, spec.association)
                spec = ArraySpec(
                    spec.name, spec.association, values.dtype, values.shape, None, None, 0
                )
        tail = (0,) * (len(spec.shape) - 1)
        graph = {(key, i, *tail): task for i, task in enumerate(tasks)}
        if len(tasks) == 1:
            sizes: tuple[int, ...] = (spec.shape[0],)
        else:
            sizes = tuple(t[-1] - t[-2] for t in tasks)
        chunks = (sizes, *((n,) for n in spec.shape[1:]))
        meta = np.empty((0,) * len(spec.shape), spec.dtype)
        return da.Array(graph, key, chunks, dtype=spec.dtype, meta=meta)


def _rows_per_chunk(spec: ArraySpec, chunk_bytes: int) -> int:
    """Rows of about `chunk_bytes` each; 0 where the count is not known."""
    if not isinstance(chunk_bytes, int) or chunk_bytes < 1:
        raise ValueError(f"chunk_bytes must be a whole number of at least 1, not {chunk_bytes!r}")
    if spec.shape[0] < 0:
        return 0
    row = spec.dtype.itemsize * int(np.prod(spec.shape[1:]))
    return max(1, chunk_bytes // max(row, 1))


def _runs(spec: ArraySpec, rows: int) -> list[tuple[int, int]]:
    n = spec.shape[0]
    return [(lo, min(lo + rows, n)) for lo in range(0, n, rows)] or [(0, 0)]


def _whole(path: str, name: str, association: str) -> np.ndarray:
    """A task: the array decoded whole, the rest of the file unread."""
    mesh = read(path, arrays=[name], geometry=False)
    return getattr(mesh, _GROUPS[association])[name]


def _xml_rows(path: str, stored: xml_open.Stored, lo: int, hi: int) -> np.ndarray:
    """A task: rows `lo` to `hi` of an XML array. Where their bytes are
    damaged, the array is read whole, whose error says what is wrong as
    reading the file says it."""
    got = xml_open.read_rows(path, stored, lo, hi)
    if isinstance(got, str):
        _whole(path, stored.name, stored.association)
        raise VtkFormatError(path, stored.line, f"{stored.what}: {got}")
    return got


def _legacy_rows(path: str, stored: legacy_open.Stored, lo: int, hi: int) -> np.ndarray:
    """A task: rows `lo` to `hi` of a legacy BINARY array; where the file
    ends before them, the error of reading the file."""
    got = legacy_open.read_rows(path, stored, lo, hi)
    if got is None:
        read(path)
        raise VtkFormatError(path, None, f"array {stored.name!r}: the file ends inside it")
    return got


def _mapped(path: str, stored: xml_open.Stored) -> np.ndarray | None:
    """A raw array of the machine's byte order as a read-only memory map;
    None where its bytes do not hold its tuples."""
    assert stored.code is not None and stored.tuples is not None
    if (">" if stored.big_endian else "<") != _NATIVE and np.dtype(stored.code).itemsize > 1:
        return None
    shape = (stored.tuples,) if stored.components == 1 else (stored.tuples, stored.components)
    nbytes = np.dtype(stored.code).itemsize * int(np.prod(shape))
    if nbytes > stored.size or stored.start + nbytes > os.path.getsize(path):
        return None
    if nbytes == 0:
        values = np.zeros(shape, stored.code)
        values.flags.writeable = False
        return values
    return np.memmap(path, np.dtype(stored.code), "r", stored.start, shape).view(np.ndarray)


__all__ = ["ArraySpec", "File", "open"]
