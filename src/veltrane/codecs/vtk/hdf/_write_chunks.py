"""How the VTKHDF writer lays its datasets down: the compression options, the
chunk shape of each dataset, and rows written as chunks compressed on every
core.

HDF5 runs its filters on one thread. Deflate chunks are independent zlib
streams, so the writer makes them itself, side by side on a pool (zlib lets go
of the interpreter lock while it works), and hands each to HDF5 whole with a
direct chunk write; any reader inflates them as the chunks of HDF5's own gzip
filter. The one chunk a dataset that grows has partly filled goes through
HDF5's ordinary write, which inflates it, adds the new rows and deflates it
again. The filters of hdf5plugin run inside HDF5, as it runs them.

h5py and hdf5plugin are imported when a file is written, not before.
"""

from __future__ import annotations

import math
import zlib
from collections.abc import Iterator
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from ..io._options import compression_level, thread_count

# A chunk holds about this many bytes: what HDF5's chunk cache holds of a
# dataset by default, and enough chunks of a large array for every core.
CHUNK_BYTES = 1 << 20
# Datasets that grow get chunks of at least this many bytes, so that a first
# step of a few rows does not make a file of tiny chunks.
LEAST_CHUNK_BYTES = 1 << 12
# The compressions, by the name a writer takes; 'zlib' is the name the XML
# writer gives the same deflate streams.
COMPRESSIONS = ("gzip", "zlib", "lz4", "zstd", "blosc")
_PLUGINS = ("lz4", "zstd", "blosc")


def h5py_module() -> Any:
    """h5py, or an ImportError that says how to have it."""
    try:
        import h5py
    except ImportError as e:
        raise ImportError(
            "writing a VTKHDF file needs h5py, which is not installed "
            "(pip install h5py, or Debian's python3-h5py)"
        ) from e
    return h5py


@dataclass
class Filters:
    """The compression of a file's datasets, and the threads that make its chunks."""

    compression: str | None  # 'gzip', 'lz4', 'zstd', 'blosc' or None
    level: int
    threads: int
    _pool: ThreadPoolExecutor | None = field(default=None, repr=False)

    @property
    def direct(self) -> bool:
        """Whether chunks are compressed here and written whole."""
        return self.compression == "gzip"

    def options(self) -> dict[str, Any]:
        """The keywords of h5py's create_dataset that set the filter."""
        if self.compression is None:
            return {}
        if self.compression == "gzip":
            return {"compression": "gzip", "compression_opts": self.level}
        plugin = _hdf5plugin()
        if self.compression == "lz4":
            return dict(plugin.LZ4())
        if self.compression == "zstd":
            # Zstd's levels run to 22; 1 to 9 is its fast half, as for zlib.
            return dict(plugin.Zstd(clevel=self.level))
        return dict(plugin.Blosc(cname="lz4", clevel=self.level, shuffle=plugin.Blosc.SHUFFLE))

    def pool(self) -> ThreadPoolExecutor | None:
        if self.threads > 1 and self._pool is None:
            self._pool = ThreadPoolExecutor(self.threads)
        return self._pool

    def close(self) -> None:
        if self._pool is not None:
            self._pool.shutdown()
            self._pool = None


def _hdf5plugin() -> Any:
    try:
        import hdf5plugin
    except ImportError as e:
        raise ImportError(
            "the LZ4, Zstd and Blosc filters of VTKHDF files need hdf5plugin, which is "
            "not installed (pip install hdf5plugin, or Debian's python3-hdf5plugin)"
        ) from e
    return hdf5plugin


def filters(compression: object, level: object, threads: object) -> Filters:
    """The options checked: ValueError naming the one that is wrong."""
    if compression is not None and compression not in COMPRESSIONS:
        raise ValueError(
            "compression of a VTKHDF file must be 'gzip' (or 'zlib'), 'lz4', 'zstd', "
            f"'blosc' or None, not {compression!r}"
        )
    level = compression_level(level)
    threads = thread_count(threads)
    name = "gzip" if compression == "zlib" else compression
    out = Filters(None if name is None else str(name), level, threads)
    if out.compression in _PLUGINS:
        # Missing: an ImportError before any file is made.
        number = getattr(_hdf5plugin(), f"{out.compression.upper()}_ID")
        if not h5py_module().h5z.filter_avail(number):
            raise ImportError(
                f"compression={compression!r} needs HDF5's {out.compression} filter, which "
                "hdf5plugin does not provide here (Debian ships the filters apart: "
                f"hdf5-filter-plugin-{out.compression}-serial)"
            )
    return out


def chunk_shape(row: tuple[int, ...], itemsize: int, rows: int) -> tuple[int, ...]:
    """Chunks of about CHUNK_BYTES of a dataset whose rows are `row`-shaped:
    the last axes whole while they fit, the first that does not in part, and
    at most `rows` rows (at least one) along the first axis."""
    inner = []
    size = max(itemsize, 1)
    whole = True
    for d in reversed(row):
        d = max(d, 1)
        if whole and size * d <= CHUNK_BYTES:
            inner.append(d)
            size *= d
        elif whole:
            take = max(CHUNK_BYTES // size, 1)
            inner.append(take)
            size *= take
            whole = False
        else:
            inner.append(1)
    first = max(min(rows, CHUNK_BYTES // size), 1) if whole else 1
    return (first, *reversed(inner))


def growing_rows(first: int, row_bytes: int) -> int:
    """Rows per chunk of a dataset that grows: a first step's rows, within
    LEAST_CHUNK_BYTES and CHUNK_BYTES."""
    row_bytes = max(row_bytes, 1)
    least = max(LEAST_CHUNK_BYTES // row_bytes, 1)
    return max(first, least)


@dataclass
class _Job:
    ds: Any
    offset: tuple[int, ...]
    block: np.ndarray


class Chunks:
    """The chunks of one write, gathered over every dataset, then compressed
    on the pool and written in order."""

    def __init__(self, options: Filters) -> None:
        self.options = options
        self.jobs: list[_Job] = []

    def rows(self, ds: Any, start: int, values: np.ndarray) -> None:
        """Rows start .. start + len(values) of `ds`, which already reaches them."""
        n = len(values)
        if not n:
            return
        if ds.chunks is None or not self.options.direct or values.dtype.kind == "O":
            ds[start : start + n] = values
            return
        c0 = ds.chunks[0]
        head = min(start + n, -(-start // c0) * c0)
        if head > start:
            # A chunk the rows before partly fill: HDF5 merges them.
            ds[start:head] = values[: head - start]
        for r in range(head, start + n, c0):
            block = values[r - start : r - start + c0]
            for offset, piece in _pieces(block, ds.chunks[1:]):
                self.jobs.append(_Job(ds, (r, *offset), piece))

    def run(self) -> None:
        jobs, self.jobs = self.jobs, []
        if not jobs:
            return
        level = self.options.level

        def deflate(job: _Job) -> bytes:
            return zlib.compress(_full(job.block, job.ds.chunks), level)

        pool = self.options.pool() if len(jobs) > 1 else None
        made = (
            map(deflate, jobs)
            if pool is None
            else pool.map(deflate, jobs, buffersize=2 * self.options.threads)
        )
        for job, data in zip(jobs, made):
            job.ds.id.write_direct_chunk(job.offset, data, 0)


def _pieces(
    block: np.ndarray, inner: tuple[int, ...]
) -> Iterator[tuple[tuple[int, ...], np.ndarray]]:
    """The chunks of a block of rows along the other axes: (offset, view)."""
    if all(c >= d for c, d in zip(inner, block.shape[1:])):
        yield (0,) * len(inner), block
        return
    starts = [range(0, max(d, 1), c) for c, d in zip(inner, block.shape[1:])]
    for offset in np.ndindex(*(len(s) for s in starts)):
        at = tuple(s[i] for s, i in zip(starts, offset))
        view = block[(slice(None), *(slice(a, a + c) for a, c in zip(at, inner)))]
        yield at, view


def _full(block: np.ndarray, chunks: tuple[int, ...]) -> memoryview | bytes:
    """A chunk's bytes: the block, padded with zeros where it ends before the chunk."""
    if block.shape == chunks and block.flags.c_contiguous:
        return memoryview(block).cast("B")
    full = np.zeros(chunks, block.dtype)
    full[tuple(slice(0, d) for d in block.shape)] = block
    return memoryview(full).cast("B")


def create(
    group: Any,
    path: str,
    values: np.ndarray,
    options: Filters,
    chunks: Chunks,
    *,
    growing: bool = False,
    rows: int | None = None,
) -> Any:
    """A dataset holding `values` (rows along the first axis).

    A dataset that grows is chunked with no limit along any axis, `rows` rows
    to a chunk at least (a first step's); one that does not is chunked only
    when compressed (values too big for one chunk) and contiguous otherwise,
    so that a reader can take it straight from the file."""
    if values.dtype.kind == "O":
        return _strings(group, path, values, growing)
    compress = options.compression is not None and values.size > 0
    if not growing and not compress:
        return group.create_dataset(path, data=values)
    row = values.shape[1:]
    row_bytes = math.prod(row) * values.dtype.itemsize
    want = len(values) if rows is None else rows
    if growing:
        want = growing_rows(want, row_bytes)
    shape = chunk_shape(row, values.dtype.itemsize, max(want, 1))
    ds = group.create_dataset(
        path,
        shape=values.shape,
        maxshape=(None,) * values.ndim if growing else None,
        dtype=values.dtype,
        chunks=shape,
        **(options.options() if compress or growing else {}),
    )
    chunks.rows(ds, 0, values)
    return ds


def _strings(group: Any, path: str, values: np.ndarray, growing: bool) -> Any:
    """Variable-length strings of the ASCII character set holding UTF-8 bytes,
    the one kind of strings the VTK library reads (`values`: bytes objects)."""
    h5py = h5py_module()
    kind = h5py.string_dtype("ascii")
    if growing:
        return group.create_dataset(
            path,
            data=values,
            dtype=kind,
            maxshape=(None,) * values.ndim,
            chunks=(64, *values.shape[1:]),
        )
    return group.create_dataset(path, data=values, dtype=kind)


def append(ds: Any, values: np.ndarray, chunks: Chunks) -> int:
    """Rows added at the end of a dataset that grows; their first row."""
    start = ds.shape[0]
    ds.resize((start + len(values), *ds.shape[1:]))
    chunks.rows(ds, start, values)
    return start
