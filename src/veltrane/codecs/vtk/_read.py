"""vtk.read: a file of any VTK format, told by its content, not its name."""

from __future__ import annotations

import gzip
import os
import re
from collections.abc import Iterable, Mapping
from functools import partial
from typing import Any

import numpy as np

from . import hdf
from .collections import PARALLEL, read_multiblock, read_pieces, read_steps, vtkfile_type
from .collections._head import read_child
from .io._errors import VtkFormatError
from .io._options import thread_count
from .io._remote import check_options, is_url
from .io._source import Input, Source, show
from .legacy import read_source as read_legacy
from .model._mesh import Mesh
from .model._multiblock import MultiBlock
from .model._select import Selection, keep, strip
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
# Files that name files are read by recursion, each level on threads of its
# own; a server that answers every name with a file naming another would
# have no end.
_NAMED_DEPTH = 100


def read(
    path: Input,
    threads: int | None = None,
    arrays: Iterable[str] | None = None,
    geometry: bool = True,
    *,
    storage_options: Mapping[str, Any] | None = None,
) -> Mesh | Any:
    """Read a VTK file of any format, told by its content: legacy (ASCII or
    BINARY), XML (.vtu .vtp .vti .vts .vtr, in any encoding and compression),
    VTKHDF, or the XML files that name others (.pvtu and siblings, .vtm, .pvd).

    Parameters
    ----------
    path : str, os.PathLike, binary file object, or bytes-like
        The file: a path (mapped into memory), a URL that fsspec opens
        (``https://``, ``s3://``, ``memory://``, ``file://``, ...; fetched
        whole, in one request), anything with a ``read`` method that gives
        bytes (seekable or not, such as ``sys.stdin.buffer``) or the file's
        bytes. The format is told by the content: gzip data is unpacked
        first, and the HDF5 signature marks a VTKHDF file. The files an XML
        collection names are found beside it (beside the current directory
        for bytes and unnamed streams; for a URL, at URLs beside it on the
        same host or store, each fetched once).
    threads : int, optional
        How many threads may read one large ASCII block, or the blocks of one
        compressed XML array, at once; by default every core this process
        may use. ``threads=1`` reads on the calling
        thread alone. The interpreter lock is released while blocks are
        scanned, so several files also read in parallel from a thread pool.
        The result does not depend on it, errors included.
    arrays : iterable of str, optional
        The names of the point, cell and field arrays to read (a name that
        point and cell data both hold selects both); the others are left out
        of the result, their bytes not decoded, in every piece, block or
        part of a collection. None (the default) reads them all.
    geometry : bool, default True
        With False, the points, cells, cell types and coordinates the file
        stores are not decoded: ``mesh.points`` and ``mesh.cell_types`` are
        None, ``mesh.cells`` is empty, and ``mesh.n_points`` and
        ``mesh.n_cells`` still give the counts.
    storage_options : dict, optional
        Passed to fsspec for a URL and the files it names (credentials, a
        client's settings); unused for other paths.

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
        for anything that cannot be read (a URL's file named by its URL); in
        XML files the line of the array's element, and for appended data the
        byte within it.
    KeyError
        When `arrays` names an array the file does not hold; the message
        names the arrays it holds.
    VtkUnsupportedError
        A VtkFormatError for a dataset of the format this reader does not take
        (TABLE, GRAPH, ...) or strings where numbers belong.
    OSError
        When the file cannot be opened or fetched, naming its path or URL.
    ImportError
        For a VTKHDF file, when h5py is not installed; for a URL, when
        fsspec (or the client of its store) is not.
    """
    select = Selection(arrays, geometry)
    if select.everything:
        return read_with_paths(path, threads, storage_options=storage_options)[0]
    mesh = read_with_paths(path, threads, select=select, storage_options=storage_options)[0]
    select.check(os.fspath(path) if isinstance(path, (str, os.PathLike)) else "the file")
    return strip(mesh) if not geometry else mesh


def _threads(threads: int | None) -> int:
    return thread_count(threads)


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
        source.name = path
        return kind_of(source)


def kind_of(source: Source) -> str:
    """What `source` is, as `sniff` tells it."""
    if _is_hdf5_data(source):
        return "hdf"
    if not _XML_START.match(source.data, source.start):
        return "legacy"
    try:
        return vtkfile_type(source) or ""
    except VtkFormatError:
        return ""


def _is_hdf5_data(source: Source) -> bool:
    return any(source.data[k : k + 8] == HDF5_SIGNATURE for k in _HDF5_PLACES)


def read_with_paths(
    path: Input,
    threads: int | None = None,
    *,
    within: tuple[str, ...] = (),
    storage_options: Mapping[str, Any] | None = None,
    select: Selection | None = None,
) -> tuple[Mesh | Any, Paths]:
    """The mesh, and which way each block was read: (block, 'native' or 'binary', why).

    `within` holds the files that name this one (their real paths), so that a
    file that names itself, through others or not, is an error, not endless.
    `select` names the arrays read, and whether the geometry is: where it is
    not, the meshes hold stand-ins of its counts, which `strip` drops.
    """
    threads = _threads(threads)
    options = check_options(storage_options)
    if isinstance(path, (str, os.PathLike)) and not is_url(path) and is_hdf5(os.fspath(path)):
        return hdf.read_path(os.fspath(path), threads, select=select), []
    with Source.open(path, options) as source:
        return read_source(source, threads, within, options, select)


def read_source(
    source: Source,
    threads: int,
    within: tuple[str, ...] = (),
    storage_options: Mapping[str, Any] | None = None,
    select: Selection | None = None,
) -> tuple[Mesh | Any, Paths]:
    """read_with_paths() of a file already open; the files it names are read
    with `storage_options`."""
    if _is_hdf5_data(source):
        return hdf.read_bytes(bytes(source.data), source.name, threads, select), []
    if _XML_START.match(source.data, source.start):
        return _read_xml(source, threads, within, storage_options, select)
    mesh, paths = read_legacy(source, threads, select)
    return (mesh if select is None else keep(mesh, select)), paths


def read_one_array(path: str, name: str, group: str, threads: int) -> np.ndarray | None:
    """Point or cell array `name` of the file at `path` ('point_data' or
    'cell_data' in `group`) as read() gives it, decoded alone where the file
    is one piece of an XML unstructured grid or polydata; None for any other
    file, which the caller reads whole."""
    if is_hdf5(path):
        return None
    with Source.open(path) as source:
        return _one_array(source, name, group, threads)


def array_or_mesh(
    path: str,
    name: str,
    group: str,
    threads: int,
    storage_options: Mapping[str, Any] | None = None,
) -> np.ndarray | Mesh | Any:
    """`read_one_array` where the file allows, else the whole file's mesh,
    the file read once (a URL fetched once) for either."""
    if not is_url(path) and is_hdf5(path):
        return read_with_paths(path, threads)[0]
    options = check_options(storage_options)
    with Source.open(path, options) as source:
        values = _one_array(source, name, group, threads)
        if values is not None:
            return values
        return read_source(source, threads, (), options)[0]


def _one_array(source: Source, name: str, group: str, threads: int) -> np.ndarray | None:
    if _is_hdf5_data(source) or not _XML_START.match(source.data, source.start):
        return None
    if vtkfile_type(source) not in ("UnstructuredGrid", "PolyData"):
        return None
    return read_xml_array(source, name, group, threads)


def _read_xml(
    source: Source,
    threads: int,
    within: tuple[str, ...],
    storage_options: Mapping[str, Any] | None,
    select: Selection | None = None,
) -> tuple[Mesh | MultiBlock, Paths]:
    kind = vtkfile_type(source)
    if kind not in (*PARALLEL, "vtkMultiBlockDataSet", "Collection"):
        return read_xml(source, threads, select=select)
    here = os.path.realpath(source.name) if os.path.exists(source.name) else source.name
    if here in within:
        raise VtkFormatError(source.name, 1, "the file names itself, through the files it names")
    if len(within) >= _NAMED_DEPTH:
        raise VtkFormatError(source.name, 1, f"files that name files, over {_NAMED_DEPTH} deep")
    within = (*within, here)

    def read_named(name: str, threads: int) -> Mesh | MultiBlock:
        return read_with_paths(
            name, threads, within=within, storage_options=storage_options, select=select
        )[0]

    if kind in PARALLEL:
        joined = read_xml_joined if select is None else partial(read_xml_joined, select=select)
        return read_pieces(source, threads, read_named, joined, select), []
    if kind == "vtkMultiBlockDataSet":
        return read_multiblock(source, threads, read_named), []
    # A .pvd file reads as its first step, as viewers open one.
    _, steps = read_steps(source)
    for part in steps[0]:
        if not is_url(part.path) and not os.path.isfile(part.path):
            raise VtkFormatError(
                source.name, part.line, f"step file {show(part.path, 200)} is missing"
            )
    parts = [
        read_child(source, p.line, "step", p.path, partial(read_named, p.path, threads))
        for p in steps[0]
    ]
    if len(parts) == 1:
        return parts[0], []
    return MultiBlock(parts, [part.name for part in steps[0]]), []
