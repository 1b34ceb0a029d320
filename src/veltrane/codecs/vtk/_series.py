"""Time series: steps that are read when asked for, from a .pvd file, the steps
of a VTKHDF file, or a list or glob pattern of files of any VTK format; and
the writing of a series as a .pvd file and one file per step, or as one
VTKHDF file of steps, whole or a step at a time (`SeriesWriter`).

A step is a small, picklable description of where it is (`Step`), so that a
series can hand its steps to other threads and processes, which read them
there (see ``to_dask``).
"""

from __future__ import annotations

import glob
import math
import os
import pickle
import re
from collections.abc import Iterable, Mapping, Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from types import TracebackType
from typing import Any, Self

import numpy as np
import numpy.typing as npt

from . import hdf
from ._read import array_or_mesh, kind_of, read, sniff
from ._write import hdf_file, write
from .collections import collection_text, read_steps, write_text
from .io._remote import check_options, expand, fetch, is_url
from .io._source import Source
from .model._mesh import Mesh
from .model._multiblock import MultiBlock
from .model._series import Series
from .model._vocabulary import EXTENSIONS


@dataclass(frozen=True)
class Step:
    """Where a step is: its files, as (name, path or URL), or a step of a
    VTKHDF file; and fsspec's options for the URLs."""

    files: tuple[tuple[str | None, str], ...] = ()
    hdf_step: int = -1
    storage_options: dict[str, Any] | None = field(default=None, hash=False)

    def _hdf_data(self, path: str) -> bytes | None:
        """The bytes of a VTKHDF file at a URL, fetched whole; None for a
        local file, which HDF5 reads where it is."""
        return fetch(path, self.storage_options) if is_url(path) else None

    def read(self, threads: int | None = None) -> Mesh | MultiBlock:
        """The step's mesh; a MultiBlock of its parts when it has several."""
        options = self.storage_options
        if self.hdf_step >= 0:
            path = self.files[0][1]
            return hdf.read_path(path, threads, step=self.hdf_step, data=self._hdf_data(path))
        if len(self.files) == 1:
            return read(self.files[0][1], threads, storage_options=options)
        # Parts are read side by side: a read lets go of the interpreter lock
        # while it decodes.
        with ThreadPoolExecutor(min(len(self.files), os.process_cpu_count() or 1)) as pool:
            parts = list(
                pool.map(lambda f: read(f[1], threads, storage_options=options), self.files)
            )
        return MultiBlock(parts, [name for name, _ in self.files])

    def array(self, name: str, group: str) -> np.ndarray:
        """The array `name` of `group` ('point_data', ...) on one thread, as
        a task of ``Series.to_dask`` reads it: alone where the file allows;
        a step of several parts gives its leaves' arrays one after another."""
        if self.hdf_step >= 0:
            path = self.files[0][1]
            values = hdf.array_of(path, self.hdf_step, name, group, data=self._hdf_data(path))
            if values is None:
                raise ValueError(f"{self.label}: no {group} array {name!r}")
            return values
        if len(self.files) == 1 and group != "field_data":
            # A task needs one array: the rest of the file is not decoded
            # where it allows, and the file is read once either way.
            got = array_or_mesh(self.files[0][1], name, group, 1, self.storage_options)
            if isinstance(got, np.ndarray):
                return got
            mesh = got
        else:
            mesh = self.read(threads=1)
        leaves = list(mesh.leaves()) if isinstance(mesh, MultiBlock) else [mesh]
        arrays = [getattr(leaf, group).get(name) for leaf in leaves]
        if not arrays or any(a is None for a in arrays):
            raise ValueError(f"{self.label}: no {group} array {name!r}")
        return arrays[0] if len(arrays) == 1 else np.concatenate(arrays)

    @classmethod
    def shapes(
        cls, steps: Sequence[Step], name: str, group: str
    ) -> list[tuple[tuple[int, ...], np.dtype] | None]:
        """The shape and dtype `array` would give for each step of a VTKHDF
        file, from its counts, each file opened once; None for other steps."""
        out: list[tuple[tuple[int, ...], np.dtype] | None] = [None] * len(steps)
        by_file: dict[str, list[int]] = {}
        for i, step in enumerate(steps):
            if step.hdf_step >= 0:
                by_file.setdefault(step.files[0][1], []).append(i)
        for path, indices in by_file.items():
            data = steps[indices[0]]._hdf_data(path)
            wanted = [steps[i].hdf_step for i in indices]
            found = hdf.shapes_of(path, wanted, name, group, data=data)
            for i, got in zip(indices, found):
                out[i] = got
        return out

    @property
    def label(self) -> str:
        """The step's file, or its first and how many more, for messages."""
        first = self.files[0][1]
        if self.hdf_step >= 0:
            return f"{first}, step {self.hdf_step}"
        more = len(self.files) - 1
        return first + (f" and {more} more" if more else "")


_GLOB = re.compile(r"[*?[]")
# A '?' in a URL may start an HTTP query: a URL is a pattern by '*' and '['.
_URL_GLOB = re.compile(r"[*[]")


def _natural(path: str) -> list[str | int]:
    """Sorts run_2 before run_10: runs of digits compare as numbers."""
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", path)]


def read_series(
    source: str | os.PathLike[str] | Iterable[str | os.PathLike[str]],
    times: npt.ArrayLike | None = None,
    *,
    threads: int | None = None,
    storage_options: Mapping[str, Any] | None = None,
) -> Series:
    """A time series, its steps read when asked for.

    Parameters
    ----------
    source : str, os.PathLike, or iterable of them
        A .pvd file (steps by their ``timestep``, the parts of a step as one
        MultiBlock), a VTKHDF file with steps, a glob pattern (``"run_*.vtu"``,
        its files in natural order: run_2 before run_10), or a list of files
        of any VTK format, one per step. A single file of another kind is a
        series of one step. Each may be a URL that fsspec opens, as for
        `read` (a pattern of one with '*' or '[' is matched by its store; a
        '?' starts an HTTP query): the .pvd or VTKHDF file is fetched once
        here, and a step's files when it is read.
    times : array_like of float, optional
        The times of the steps of a list or pattern; 0, 1, 2, ... when left
        out. A .pvd or VTKHDF file gives its own.
    threads : int, optional
        Passed to `read` for each step.
    storage_options : dict, optional
        Passed to fsspec for URLs, here and by each step, in this process or
        another one (a Dask worker's): so it must pickle.

    Returns
    -------
    Series

    Raises
    ------
    FileNotFoundError
        For a pattern that matches no file.
    VtkFormatError
        For a .pvd or VTKHDF file whose list of steps cannot be read.
    ValueError
        For `times` of another length than the steps, or given with a .pvd
        or VTKHDF file.
    TypeError
        For storage options that do not pickle.
    """
    options = check_options(storage_options)
    try:
        pickle.dumps(options)
    except Exception as e:
        raise TypeError(
            "storage_options must pickle: the steps of a series carry them to the "
            f"processes that read them ({type(e).__name__}: {e})"
        ) from None
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        remote = is_url(path)
        if _URL_GLOB.search(path) if remote else _GLOB.search(path) and not os.path.exists(path):
            paths = sorted(expand(path, options) if remote else glob.glob(path), key=_natural)
            if not paths:
                raise FileNotFoundError(f"no file matches {path!r}")
            return _files(paths, times, path, threads, options)
        if not remote:
            return _one_file(path, sniff(path), times, threads, None, None)
        # Fetched once: what it is, and the steps a .pvd or VTKHDF file lists.
        with Source.open(path, options) as meta:
            return _one_file(path, kind_of(meta), times, threads, options, meta)
    paths = [os.fspath(p) for p in source]
    return _files(paths, times, f"{len(paths)} files", threads, options)


def _one_file(
    path: str,
    kind: str,
    times: npt.ArrayLike | None,
    threads: int | None,
    options: dict[str, Any] | None,
    meta: Source | None,
) -> Series:
    """The series of one file, a .pvd or VTKHDF file's steps; `meta` the
    file's bytes where they are fetched already."""
    if kind not in ("hdf", "Collection"):
        return _files([path], times, path, threads, options)
    if times is not None:
        raise ValueError(f"{path} gives the times of its steps: leave out times")
    if kind == "hdf":
        found = hdf.step_times(path, data=None if meta is None else bytes(meta.data))
        if found is None:
            return Series([Step(((None, path),), 0, options)], [0.0], path, threads)
        steps = [Step(((None, path),), k, options) for k in range(len(found))]
        return Series(steps, found, path, threads)
    if meta is None:
        with Source.open(path) as local:
            found, parts = read_steps(local)
    else:
        found, parts = read_steps(meta)
    steps = [Step(tuple((p.name, p.path) for p in step), -1, options) for step in parts]
    return Series(steps, found, path, threads)


def _files(
    paths: list[str],
    times: npt.ArrayLike | None,
    source: str,
    threads: int | None,
    options: dict[str, Any] | None,
) -> Series:
    steps = [Step(((None, p if is_url(p) else os.path.abspath(p)),), -1, options) for p in paths]
    if times is None:
        times = np.arange(len(steps), dtype=np.float64)
    times = np.asarray(times, dtype=np.float64).reshape(-1)
    if len(times) != len(steps):
        raise ValueError(f"{len(times)} times for {len(steps)} files: one each")
    return Series(steps, times, source, threads)


def write_series(
    path: str | os.PathLike[str],
    meshes: Iterable[Mesh | MultiBlock],
    times: npt.ArrayLike,
    **options: Any,
) -> None:
    """Write a series as a .pvd file and one file per step, or as one VTKHDF
    file of steps.

    Parameters
    ----------
    path : str or os.PathLike
        The .pvd file, or a '.vtkhdf' or '.hdf' file. The steps of a .pvd
        go into a folder beside it named after it (``run.pvd``:
        ``run/run_0000.vtu``, ...), each a file of its dataset's XML format
        (.vtu, .vtp, .vti, .vts, .vtr; .vtm for a MultiBlock), which the
        .pvd names relative to itself. A VTKHDF file holds every step, in a
        ``Steps`` group: what equals the previous step's (its points; its
        cells; each array) is stored once and its offsets repeated, so a mesh
        that does not move is stored once; times are stored as float64.
        Every step has the same dataset, arrays (names, types, components)
        and, for images and grids, dimensions (and an image's origin,
        spacing and direction); a MultiBlock's steps the same tree. The VTK
        library 9.7 reads a file of one step of an image, a structured or a
        rectilinear grid without its arrays: write two steps or more, or a
        file without steps (``write``).
    meshes : iterable of Mesh or MultiBlock
        The steps, written one at a time as they come.
    times : array_like of float
        One time per step, none of them NaN; in a VTKHDF file, increasing.
    **options
        Passed to `write` for each step's file (compression, level, ...); a
        VTKHDF file takes compression, level and threads.

    Raises
    ------
    ValueError
        When there are more or fewer meshes than times, or a time is NaN;
        for a step that does not fit the first (VTKHDF). The .pvd file is
        written last, so that a failure leaves none naming steps that are
        not there; a VTKHDF file is made beside its target and renamed over
        it when every step is in.
    """
    pvd = os.fsdecode(os.fspath(path))
    if hdf_file(pvd):
        hdf.write_series(pvd, meshes, times, _hdf_options(options))
        return
    times = np.asarray(times, dtype=np.float64).reshape(-1)
    if np.isnan(times).any():
        raise ValueError("a time of the series is NaN")
    stem = os.path.splitext(os.path.basename(pvd))[0]
    folder = os.path.join(os.path.dirname(pvd), stem)
    digits = max(4, len(str(len(times) - 1)))
    entries = []
    count = 0
    for count, mesh in enumerate(meshes, 1):
        if count > len(times):
            raise ValueError(f"more meshes than the {len(times)} times")
        name = _step_file(folder, stem, count - 1, digits, mesh, options)
        entries.append((float(times[count - 1]), 0, f"{stem}/{name}"))
    if count != len(times):
        raise ValueError(f"{count} meshes for {len(times)} times: one each")
    write_text(pvd, collection_text(entries))


def _step_file(
    folder: str, stem: str, k: int, digits: int, mesh: Mesh | MultiBlock, options: dict[str, Any]
) -> str:
    """Writes step k of a .pvd series in its folder; its file's name."""
    # A file of FIELD data alone has no XML file, and goes out as a legacy file.
    ext = ".vtm" if isinstance(mesh, MultiBlock) else EXTENSIONS.get(mesh.dataset, ".vtk")
    name = f"{stem}_{k:0{digits}d}{ext}"
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, name), mesh, **options)
    return name


def _hdf_options(options: dict[str, Any]) -> hdf.Filters:
    unknown = sorted(set(options) - {"compression", "level", "threads"})
    if unknown:
        raise ValueError(
            f"a VTKHDF file takes compression, level and threads, not {', '.join(unknown)}"
        )
    return hdf.filters(
        options.get("compression", "zlib"), options.get("level", 5), options.get("threads")
    )


class SeriesWriter:
    """A series written a step at a time, as the steps are made: a context
    manager whose `append` adds a step.

    ``path`` ending in '.vtkhdf' or '.hdf' makes one VTKHDF file of steps
    (as ``write_series`` makes it); '.pvd' a .pvd file and a file per step in
    a folder beside it (``run.pvd``: ``run/run_0000.vtu``, ...). After each
    `append` the file is whole and flushed, readable by this package and by
    the VTK library, so that a run stopped between two appends leaves every
    step appended before: the VTKHDF file appears at `path` with its first
    step; the .pvd is written again after each step's file, under a
    temporary name renamed over it. A run stopped during an append may
    leave a VTKHDF file that HDF5 cannot open (HDF5 writes its own records
    of the file's layout as it goes); the .pvd and the earlier step files
    stay whole. (The VTK library 9.7 reads the arrays of an image, a
    structured or a rectilinear grid from the second step on.)

        with vtk.SeriesWriter("run.vtkhdf", compression="gzip", level=4) as out:
            for t, mesh in simulation():
                out.append(mesh, t)

    Parameters
    ----------
    path : str or os.PathLike
        The file.
    **options
        As for ``write_series``.

    Attributes
    ----------
    times : list of float
        The times of the steps appended.
    """

    def __init__(self, path: str | os.PathLike[str], **options: Any) -> None:
        self.path = os.fsdecode(os.fspath(path))
        self.times: list[float] = []
        self._options = options
        self._hdf: hdf.Appender | None = None
        self._entries: list[tuple[float, int, str]] = []
        if hdf_file(self.path):
            self._hdf = hdf.Appender(self.path, _hdf_options(options))
        elif not self.path.lower().endswith(".pvd"):
            raise ValueError(
                f"{self.path}: a SeriesWriter writes a .vtkhdf (or .hdf) file or a .pvd file"
            )

    def append(self, mesh: Mesh | MultiBlock, time: float) -> None:
        """Writes the next step, at `time` (after the previous step's).

        Raises
        ------
        ValueError
            For a time that is NaN or does not follow the previous one, and
            for a mesh that cannot be written or does not fit the first step
            (VTKHDF); the steps written before stay as they were.
        """
        t = float(time)
        if math.isnan(t):
            raise ValueError("a time of the series is NaN")
        if self.times and not t > self.times[-1]:
            raise ValueError(
                f"time {t!r} of step {len(self.times)} does not follow {self.times[-1]!r}: "
                "times must increase"
            )
        if self._hdf is not None:
            self._hdf.append(mesh, t)
        else:
            stem = os.path.splitext(os.path.basename(self.path))[0]
            folder = os.path.join(os.path.dirname(self.path), stem)
            name = _step_file(folder, stem, len(self.times), 4, mesh, self._options)
            self._entries.append((t, 0, f"{stem}/{name}"))
            write_text(self.path, collection_text(self._entries))
        self.times.append(t)

    def close(self) -> None:
        """Closes the file; what was appended stays."""
        if self._hdf is not None:
            self._hdf.close()

    def __enter__(self) -> Self:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        trace: TracebackType | None,
    ) -> None:
        self.close()
