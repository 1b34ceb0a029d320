"""vtk.read: a file of any VTK format, told by its content, not its name."""

from __future__ import annotations

import gzip
import os
import re
from typing import Any

import numpy as np

from . import hdf
from .collections import PARALLEL, read_multiblock, read_pieces, read_steps, vtkfile_type
from .io._errors import VtkFormatError
from .io._source import Input, Source, show
from .legacy import read_source as read_legacy
from .model._mesh import Mesh
from .model._multiblock import MultiBlock
from .xml import read_array as read_xml_array
from .xml import read_joined as read_xml_joined
from .xml import read_source as read_xml

# What an XML file starts with, after any byte-order mark and blanks.
_XML_START = re.compile(rb"[ \t\r\n]*<(?:\?xml|VTKFile)\b")
HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"
# An HDF5 file's signature is at its start, or after a user block of 512,
# 1024, 2048, ... bytes; writers of VTKHDF files put none, or a small one.
_HDF5_PLACES = (0, 512, 1024, 2048)

Paths = list[tuple[str, str, str]]


def read(path: Input, threads: int | None = None) -> Mesh | Any:
    """Read a VTK file of any format, told by its content: legacy (ASCII or
    BINARY), XML (.vtu .vtp .vti .vts .vtr, in any encoding and compression),
    VTKHDF, or the XML files that name others (.pvtu and siblings, .vtm, .pvd).

    Parameters
    ----------
    path : str, os.PathLike, binary file object, or bytes-like
        The file: a path (mapped into memory), anything with a ``read``
        method that gives bytes (seekable or not, such as ``sys.stdin.buffer``)
        or the file's bytes. The format is told by the content: gzip data is
        unpacked first, and the HDF5 signature marks a VTKHDF file. The files
        an XML collection names are found beside it (beside the current
        directory for bytes and unnamed streams).
    threads : int, optional
        How many threads may read one large ASCII block, or the blocks of one
        compressed XML array, at once; by default every core this process
        may use. ``threads=1`` reads on the calling
        thread alone. The interpreter lock is released while blocks are
        scanned, so several files also read in parallel from a thread pool.
        The result does not depend on it, errors included.

    Returns
    -------
    Mesh or MultiBlock
        A Mesh: points as float64 (n, 3); cells as int64 CellBlocks and
        uint8 cell_types; data arrays in the types the file declares; for the
        structured datasets of XML and VTKHDF files also `extent`, and for
        images `direction`. A .vtm file, and a VTKHDF MultiBlockDataSet or
        PartitionedDataSetCollection, gives a MultiBlock; a .pvd file its
        first step (see `read_series` for the rest). Typed as ``Mesh | Any``
        so that code written for meshes type-checks without a cast;
        ``isinstance`` tells a MultiBlock.

    Raises
    ------
    VtkFormatError
        A ValueError naming the file, the line (1-based) and what is wrong,
        for anything that cannot be read; in XML files the line of the array's
        element, and for appended data the byte within it.
    VtkUnsupportedError
        A VtkFormatError for a dataset of the format this reader does not take
        (TABLE, GRAPH, ...) or strings where numbers belong.
    OSError
        When the file cannot be opened.
    ImportError
        For a VTKHDF file, when h5py is not installed.
    """
    return read_with_paths(path, threads)[0]


def _threads(threads: int | None) -> int:
    if threads is None:
        return os.process_cpu_count() or 1
    if not isinstance(threads, int) or isinstance(threads, bool) or threads < 1:
        raise ValueError(f"threads must be a whole number of at least 1, not {threads!r}")
    return threads


def is_hdf5(path: str) -> bool:
    """Whether the file at `path` has the HDF5 signature, looked for in its
    first bytes only (a VTKHDF file is read by h5py, never mapped whole)."""
    try:
        with open(path, "rb") as f:
            head = f.read(_HDF5_PLACES[-1] + len(HDF5_SIGNATURE))
    except IsADirectoryError:
        return False
    return any(head[k : k + 8] == HDF5_SIGNATURE for k in _HDF5_PLACES)


def sniff(path: str) -> str:
    """What the file at `path` is, from its first bytes: 'hdf', 'legacy', or
    the ``type`` of an XML file's VTKFile element ('' when it has none)."""
    if is_hdf5(path):
        return "hdf"
    with open(path, "rb") as f:
        head = f.read(1 << 16)
    if head[:2] == b"\x1f\x8b":
        with gzip.open(path) as packed:
            head = packed.read(1 << 16)
    with Source.open(head) as source:
        if not _XML_START.match(source.data, source.start):
            return "legacy"
        source.name = path
        try:
            return vtkfile_type(source) or ""
        except VtkFormatError:
            return ""


def read_with_paths(
    path: Input, threads: int | None = None, *, within: tuple[str, ...] = ()
) -> tuple[Mesh | Any, Paths]:
    """The mesh, and which way each block was read: (block, 'native' or 'binary', why).

    `within` holds the files that name this one (their real paths), so that a
    file that names itself, through others or not, is an error, not endless.
    """
    threads = _threads(threads)
    if isinstance(path, (str, os.PathLike)) and is_hdf5(os.fspath(path)):
        return hdf.read_path(os.fspath(path), threads), []
    with Source.open(path) as source:
        if any(source.data[k : k + 8] == HDF5_SIGNATURE for k in _HDF5_PLACES):
            return hdf.read_bytes(bytes(source.data), source.name, threads), []
        if _XML_START.match(source.data, source.start):
            return _read_xml(source, threads, within)
        return read_legacy(source, threads)


def read_one_array(path: str, name: str, group: str, threads: int) -> np.ndarray | None:
    """Point or cell array `name` of the file at `path` ('point_data' or
    'cell_data' in `group`) as read() gives it, decoded alone where the file
    is one piece of an XML unstructured grid or polydata; None for any other
    file, which the caller reads whole."""
    if is_hdf5(path):
        return None
    with Source.open(path) as source:
        if not _XML_START.match(source.data, source.start):
            return None
        if vtkfile_type(source) not in ("UnstructuredGrid", "PolyData"):
            return None
        return read_xml_array(source, name, group, threads)


def _read_xml(
    source: Source, threads: int, within: tuple[str, ...]
) -> tuple[Mesh | MultiBlock, Paths]:
    kind = vtkfile_type(source)
    if kind not in (*PARALLEL, "vtkMultiBlockDataSet", "Collection"):
        return read_xml(source, threads)
    here = os.path.realpath(source.name) if os.path.exists(source.name) else source.name
    if here in within:
        raise VtkFormatError(source.name, 1, "the file names itself, through the files it names")
    within = (*within, here)

    def read_named(name: str, threads: int) -> Mesh | MultiBlock:
        return read_with_paths(name, threads, within=within)[0]

    if kind in PARALLEL:
        return read_pieces(source, threads, read_named, read_xml_joined), []
    if kind == "vtkMultiBlockDataSet":
        return read_multiblock(source, threads, read_named), []
    # A .pvd file reads as its first step, as viewers open one.
    _, steps = read_steps(source)
    for part in steps[0]:
        if not os.path.isfile(part.path):
            raise VtkFormatError(
                source.name, part.line, f"step file {show(part.path, 200)} is missing"
            )
    parts = [read_named(part.path, threads) for part in steps[0]]
    if len(parts) == 1:
        return parts[0], []
    return MultiBlock(parts, [part.name for part in steps[0]]), []
