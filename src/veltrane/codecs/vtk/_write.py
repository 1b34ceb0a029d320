"""vtk.write: the format as asked, or from the file's name. The XML file of
each dataset has its own extension, a VTKHDF file '.vtkhdf' or '.hdf'; any
other name is a legacy file."""

from __future__ import annotations

import os
from typing import Literal

from . import hdf
from .collections import write_multiblock
from .legacy import write as write_legacy
from .model._mesh import Mesh
from .model._multiblock import MultiBlock
from .model._vocabulary import DATASET_OF_EXTENSION, EXTENSIONS
from .xml import write as write_xml
from .xml import write_options

# The XML options' defaults: a legacy file takes none of them but these.
_XML_DEFAULTS = (None, False, "zlib", 5, None)
# The formats `format` names: each XML dataset's by its extension, the
# legacy format under either name, the multiblock file.
FORMATS = (*(ext[1:] for ext in DATASET_OF_EXTENSION), "vtk", "legacy", "vtm", "vtkhdf")


def hdf_file(path: str) -> bool:
    """Whether a name asks for a VTKHDF file."""
    return os.path.splitext(path)[1].lower() in hdf.EXTENSIONS


def xml_dataset(path: str) -> str | None:
    """The dataset of the XML file a name asks for, or None for a legacy file."""
    return DATASET_OF_EXTENSION.get(os.path.splitext(path)[1].lower())


def write(
    path: str | os.PathLike[str],
    mesh: Mesh | MultiBlock,
    version: Literal["4.2", "5.1"] | None = None,
    binary: bool | None = None,
    *,
    encoding: Literal["binary", "appended", "ascii"] | None = None,
    raw: bool = False,
    compression: Literal["zlib", "gzip", "lz4", "lzma", "zstd", "blosc"] | None = "zlib",
    level: int = 5,
    header_type: Literal["UInt32", "UInt64"] | None = None,
    threads: int | None = None,
    format: Literal["vtu", "vtp", "vti", "vts", "vtr", "vtk", "legacy", "vtm", "vtkhdf"]
    | None = None,
) -> None:
    """Write a Mesh as a VTK file, legacy, XML or VTKHDF by the file's name
    (or `format`); a MultiBlock as a .vtm or VTKHDF file.

    A name ending in '.vtu', '.vtp', '.vti', '.vts' or '.vtr' is the XML
    file of an unstructured grid, polydata, an image (STRUCTURED_POINTS), a
    structured grid or a rectilinear grid; any other name is a legacy file
    ('.vtk', gzip-compressed for '.gz'). Either way the file is written
    beside its target under a temporary name and renamed over it when
    complete, so no partial file is ever left behind. A MultiBlock goes in a
    '.vtm' file, each of its meshes in the XML file of its dataset in a folder
    beside it named after it (``blocks.vtm``: ``blocks/blocks_0.vtu``,
    ``blocks/blocks_1_0.vtp``, ... by each mesh's place in the tree), written
    with the XML options given; the .vtm file is written last.

    A name ending in '.vtkhdf' or '.hdf' is a VTKHDF file (HDF5, through
    h5py) of any of the five datasets, or of a MultiBlock as a
    MultiBlockDataSet, every block in the one file; see ``write_series`` for
    a file of time steps. It takes `compression`, `level` and `threads`
    alone. Its datasets are chunked and compressed, the chunks of 'gzip' on
    `threads` threads; it holds no component names, lookup tables, string or
    bit point and cell data, names with '/', or a file of field data alone,
    and says the lowest version of the format that holds what it has.

    Every array keeps its meaning: its type, its components and their
    names, its roles (the first array of each role is the active one: the
    section of its role in a legacy file, PointData's and CellData's
    ``Scalars``, ``Vectors``, ... in XML, where one array may hold several;
    a legacy file holds an array in the section of its first role only),
    and field data. Points and coordinates keep the type `points_type`
    names, else their own, and text holds integers as integer text. What
    one format cannot hold is a ValueError naming it, never dropped: a
    lookup table or more than one FIELD block in XML; an image direction or
    an extent that does not start at 0 in legacy. Reading the file back,
    with this package or with the VTK library, gives the same arrays.

    Parameters
    ----------
    path : str or os.PathLike
        Where to write; its extension picks the format.
    mesh : Mesh or MultiBlock
        What to write.
    version : {'4.2', '5.1'}, optional
        Legacy files only: the layout of cell sections, counts and indices
        (4.2, the default) or OFFSETS and CONNECTIVITY (5.1).
    binary : bool, optional
        Legacy files only: BINARY (big-endian raw values) instead of ASCII.
    encoding : {'binary', 'appended', 'ascii'}, optional
        XML files only: each array's data in base64 inside its element (the
        default, which the VTK library, ParaView and meshio all read), all
        of it after the XML head (the VTK library's default, which meshio
        5.3.5 fails to read under Python 3.14 and later, the VTK library's
        own files too; the default with ``raw=True``), or as text. Text
        floats are the shortest that read back to the same value.
    raw : bool
        Appended data as raw bytes instead of base64: a quarter smaller and
        faster to write and read, but not well-formed XML (the VTK library
        and ParaView read it; strict XML parsers do not).
    compression : {'zlib', 'lz4', 'lzma'} or None
        XML files: how the data of binary and appended arrays is
        compressed, in blocks of 32 KiB compressed on `threads` threads.
        meshio reads zlib, lzma and None, not lz4. Text is never compressed.
        VTKHDF files: 'gzip' (or its alias 'zlib'), HDF5's deflate filter,
        which every reader of HDF5 reads, its chunks compressed on `threads`
        threads; or 'lz4', 'zstd' or 'blosc' (Blosc's LZ4 with byte
        shuffling), the filters of hdf5plugin, which HDF5 runs on one
        thread and which only readers that load hdf5plugin read (not the
        VTK library, nor h5py without it).
    level : int
        The compression level, 1 to 9 (for lz4, the acceleration 10 - level),
        5 by default as in the VTK library.
    header_type : {'UInt32', 'UInt64'}, optional
        The integers of each binary array's header. By default UInt32, and
        UInt64 when an array holds more than 4 GiB; UInt32 with such an array
        is a ValueError.
    threads : int, optional
        How many threads compress blocks and make text at once; by default
        every core this process may use. The file is the same whatever the
        number.
    format : {'vtu', 'vtp', 'vti', 'vts', 'vtr', 'vtk', 'legacy', 'vtm'}, optional
        The format whatever the file's name: the XML file of that extension,
        a legacy file ('vtk' or 'legacy'; gzip-compressed for a name ending
        in '.gz'), a .vtm file (whose
        meshes go in a folder named after the file, without its extension).
        By default the name's extension tells, as above.

    Raises
    ------
    ValueError
        Naming what is wrong, before anything is written: a mesh that cannot
        be written (cell indices outside the points, cells too small for
        their types, arrays of the wrong length, names that cannot be
        written, what the format cannot hold), a name whose XML file is not
        of the mesh's dataset ('.vti' for an unstructured grid), options of
        the other format, an unknown `format`.
    OSError
        When the file cannot be written.

    Warns
    -----
    VtkWarning
        For a legacy file holding NaN or infinities as text (in the arrays
        of an ASCII file; in an image's spacing or origin, which are text in
        BINARY files too), naming the arrays: the file is written whole and
        exact, and this package reads it back, but the VTK library's legacy
        reader before 9.7 cannot read it. BINARY legacy files and XML files
        of binary or appended data hold such values for every release.
    """
    target = os.fsdecode(os.fspath(path))
    if format is not None and format not in FORMATS:
        raise ValueError(f"{target}: format {format!r} is none of {', '.join(FORMATS)}")
    if hdf_file(target) if format is None else format == "vtkhdf":
        others = (version, binary, encoding, raw, header_type)
        if others != (None, None, None, False, None):
            raise ValueError(
                f"{target}: version, binary, encoding, raw and header_type are options of "
                "legacy and XML files; a VTKHDF file takes compression, level and threads"
            )
        hdf.write_file(target, mesh, hdf.filters(compression, level, threads))
        return
    named_vtm = target.lower().endswith(".vtm") if format is None else format == "vtm"
    if isinstance(mesh, MultiBlock) or named_vtm:
        if not isinstance(mesh, MultiBlock):
            raise ValueError(
                f"{target}: a .vtm file holds a MultiBlock, not a {type(mesh).__name__}"
            )
        if not named_vtm:
            raise ValueError(f"{target}: a MultiBlock goes in a .vtm file")
        if version is not None or binary is not None:
            raise ValueError(f"{target}: version and binary are options of legacy files")

        def leaf(file: str, leaf: Mesh) -> None:
            write(
                file,
                leaf,
                encoding=encoding,
                raw=raw,
                compression=compression,
                level=level,
                header_type=header_type,
                threads=threads,
            )

        write_multiblock(target, mesh, leaf)
        return
    if format is None:
        dataset = xml_dataset(target)
    else:
        dataset = None if format in ("vtk", "legacy") else DATASET_OF_EXTENSION["." + format]
    stem, ext = os.path.splitext(target)
    if format is None and ext.lower() == ".gz" and xml_dataset(stem) is not None:
        raise ValueError(
            f"{target}: XML files are not gzipped, their data is compressed inside "
            "(see compression); a legacy file would be .vtk.gz"
        )
    if dataset is None:
        if (encoding, raw, compression, level, header_type) != _XML_DEFAULTS:
            raise ValueError(
                f"{target}: encoding, raw, compression, level and header_type are options of "
                "XML files (.vtu .vtp .vti .vts .vtr); "
                + ("this name makes" if format is None else f"format {format!r} is")
                + " a legacy file"
            )
        write_legacy(target, mesh, "4.2" if version is None else version, bool(binary))
        return
    if version is not None or binary is not None:
        raise ValueError(
            f"{target}: version and binary are options of legacy files; "
            + ("this name makes" if format is None else f"format {format!r} is")
            + " an XML file (see encoding)"
        )
    if encoding is None:
        encoding = "appended" if raw else "binary"
    options = write_options(encoding, raw, compression, level, threads)
    given = mesh.dataset.upper() if isinstance(mesh.dataset, str) else mesh.dataset
    if given != dataset:
        fits = EXTENSIONS.get(given)
        hint = f"; its XML file is {fits}" if fits else ", which has no XML file; write .vtk"
        kind = os.path.splitext(target)[1] if format is None else "." + format
        raise ValueError(f"{target}: a {kind} file holds a {dataset}, not the mesh's {given}{hint}")
    write_xml(target, mesh, dataset, options, header_type)


__all__ = ["hdf_file", "write", "xml_dataset"]
