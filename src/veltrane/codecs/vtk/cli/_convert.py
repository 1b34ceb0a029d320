"""The command `veltrane-vtk convert IN OUT`: a file of any format read and
written in the format OUT's name asks for, with the writer's options.

What the target format cannot hold is refused, reported like a file that
cannot be read, unless ``--drop`` names it; options of the other format are
a usage error, found before IN is read. Warnings of the reader and the
writer are reported on stderr as ``prog: warning: message``.
"""

from __future__ import annotations

import argparse
import sys
import warnings
from collections.abc import Callable, Sequence

import numpy as np

from .._read import read
from .._write import hdf_file, write, xml_dataset
from ..io._errors import VtkFormatError, VtkWarning
from ..model._mesh import ArrayInfo, Mesh
from ..model._multiblock import MultiBlock
from ._progress import Progress
from ._summary import printable

OK, FAILED, USAGE = 0, 1, 2
STDIN = "-"


def _parser(prog: str) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=f"{prog} convert",
        description=(
            "Convert a VTK file to another format: OUT's name says which, .vtu .vtp .vti "
            ".vts .vtr for the XML file of the dataset, any other for a legacy file. "
            "Every array keeps its type, roles and name; what the new format cannot hold "
            "is an error, and left out only where --drop names it."
        ),
        epilog=(
            "Exit status: 0 when OUT was written, 1 when IN could not be read or OUT not "
            "written (OUT is then left as it was), 2 for a usage error."
        ),
    )
    parser.add_argument("source", metavar="IN", help="a legacy or XML file; '-' reads stdin")
    parser.add_argument("target", metavar="OUT", help="the file to write")
    xml = parser.add_argument_group("XML files")
    xml.add_argument(
        "--encoding",
        choices=("binary", "appended", "ascii"),
        help="base64 inside each array's element (the default), after the XML head, or text",
    )
    xml.add_argument(
        "--raw",
        action="store_true",
        help="appended data as raw bytes instead of base64 (--encoding appended by default)",
    )
    xml.add_argument(
        "--compression",
        choices=("zlib", "lz4", "lzma", "none"),
        help="of binary and appended data (default zlib)",
    )
    xml.add_argument("--level", type=int, metavar="1-9", help="compression level (default 5)")
    xml.add_argument(
        "--header-type", choices=("UInt32", "UInt64"), help="default: UInt64 only where needed"
    )
    legacy = parser.add_argument_group("legacy files")
    legacy.add_argument(
        "--legacy-version", choices=("4.2", "5.1"), help="cell layout (default 4.2)"
    )
    legacy.add_argument("--binary", action="store_true", help="BINARY instead of ASCII")
    parser.add_argument(
        "--threads", type=int, metavar="N", help="threads to read and write with (default: all)"
    )
    parser.add_argument(
        "--drop",
        type=_drop_names,
        action="append",
        default=[],
        metavar="WHAT[,WHAT...]",
        help=(
            "leave out what OUT's format cannot hold instead of refusing: "
            "lookup-tables (their colours; XML files have none), more-fields (FIELD "
            "blocks after the first; XML files hold one), extent (an extent that does "
            "not start at 0; legacy files index points from 0: the points keep their "
            "place, an image's origin moving to its first point)"
        ),
    )
    return parser


def _drop_names(text: str) -> list[str]:
    names = [t.strip() for t in text.split(",")]
    unknown = [t for t in names if t not in _DROPS]
    if unknown:
        raise argparse.ArgumentTypeError(
            f"nothing called {unknown[0]!r} to drop; choose from {', '.join(_DROPS)}"
        )
    return names


def _options(args: argparse.Namespace, parser: argparse.ArgumentParser) -> dict[str, object]:
    """The writer's keywords, those of the other format refused."""
    xml_given = [
        flag
        for flag, value in (
            ("--encoding", args.encoding),
            ("--raw", args.raw or None),
            ("--compression", args.compression),
            ("--level", args.level),
            ("--header-type", args.header_type),
        )
        if value is not None
    ]
    legacy_given = [
        flag
        for flag, value in (
            ("--legacy-version", args.legacy_version),
            ("--binary", args.binary or None),
        )
        if value is not None
    ]
    if args.threads is not None and args.threads < 1:
        parser.error(f"--threads must be at least 1, not {args.threads}")
    if args.level is not None and not 1 <= args.level <= 9:
        parser.error(f"--level must be 1 to 9, not {args.level}")
    if args.target == STDIN:
        parser.error("OUT must be a file: a file is written whole, then renamed into place")
    legacy = _is_legacy(args.target)
    for name in dict.fromkeys(n for names in args.drop for n in names):
        if _DROPS[name][0] != legacy:
            kind = "a legacy" if legacy else "an XML"
            parser.error(f"--drop {name}: OUT is {kind} file, which holds it")
    if legacy:
        if xml_given:
            parser.error(f"{', '.join(xml_given)}: options of XML files, and OUT is a legacy file")
        return {"version": args.legacy_version, "binary": args.binary, "threads": args.threads}
    if legacy_given:
        kind = "a VTKHDF" if hdf_file(args.target) else "an XML"
        parser.error(f"{', '.join(legacy_given)}: options of legacy files, and OUT is {kind} file")
    if hdf_file(args.target):
        xml_only = [f for f in xml_given if f not in ("--compression", "--level")]
        if xml_only:
            parser.error(f"{', '.join(xml_only)}: options of XML files, and OUT is a VTKHDF file")
        hdf_options: dict[str, object] = {"threads": args.threads}
        if args.compression is not None:
            hdf_options["compression"] = None if args.compression == "none" else args.compression
        if args.level is not None:
            hdf_options["level"] = args.level
        return hdf_options
    options: dict[str, object] = {"threads": args.threads, "raw": args.raw}
    if args.encoding is not None:
        options["encoding"] = args.encoding
    if args.compression is not None:
        options["compression"] = None if args.compression == "none" else args.compression
    if args.level is not None:
        options["level"] = args.level
    if args.header_type is not None:
        options["header_type"] = args.header_type
    return options


def _is_legacy(target: str) -> bool:
    return (
        xml_dataset(target) is None and not target.lower().endswith(".vtm") and not hdf_file(target)
    )


def _tables(mesh: Mesh) -> str | None:
    holders = [
        f"{label} array {name!r}"
        for label, infos in (
            ("point_data", mesh.point_info),
            ("cell_data", mesh.cell_info),
            ("field_data", mesh.field_info),
        )
        for name, info in infos.items()
        if isinstance(info, ArrayInfo) and info.table is not None
    ]
    return f"the lookup table of {', '.join(holders)}" if holders else None


def _drop_tables(mesh: Mesh) -> None:
    for infos in (mesh.point_info, mesh.cell_info, mesh.field_info):
        for info in infos.values():
            info.table = None


def _more_fields(mesh: Mesh) -> str | None:
    n = len(mesh.more_fields)
    return f"{n} FIELD {'blocks' if n > 1 else 'block'} after the first" if n else None


def _drop_more_fields(mesh: Mesh) -> None:
    mesh.more_fields = []


def _extent(mesh: Mesh) -> str | None:
    extent = mesh.extent
    structured = mesh.dataset in ("STRUCTURED_POINTS", "STRUCTURED_GRID", "RECTILINEAR_GRID")
    if not structured or extent is None or not any(extent[::2]):
        return None
    return f"the extent {tuple(extent)}, which starts at {tuple(extent[::2])}"


def _drop_extent(mesh: Mesh) -> None:
    """Indices from 0, the points where they were: an image's origin moves to
    its first point, and the other grids hold their points themselves."""
    if mesh.dataset == "STRUCTURED_POINTS" and mesh.extent is not None:
        origin = np.zeros(3) if mesh.origin is None else mesh.origin
        spacing = np.ones(3) if mesh.spacing is None else mesh.spacing
        direction = np.eye(3) if mesh.direction is None else mesh.direction
        mesh.origin = origin + direction @ (spacing * np.array(mesh.extent[::2], np.float64))
    mesh.extent = None


# What one format cannot hold, by the name --drop gives it: whether it is the
# legacy format (else XML), what of it a mesh holds (None for nothing), and
# how it is left out.
_DROPS: dict[str, tuple[bool, Callable[[Mesh], str | None], Callable[[Mesh], None]]] = {
    "lookup-tables": (False, _tables, _drop_tables),
    "more-fields": (False, _more_fields, _drop_more_fields),
    "extent": (True, _extent, _drop_extent),
}


def _fit(mesh: object, target: str, drops: set[str]) -> str | None:
    """Leaves out what `drops` names and the target's format cannot hold; the
    refusal of the first such thing it does not name, or None."""
    legacy = _is_legacy(target)
    leaves = list(mesh.leaves()) if isinstance(mesh, MultiBlock) else [mesh]
    for leaf in leaves:
        if not isinstance(leaf, Mesh):
            continue
        for name, (for_legacy, held, drop) in _DROPS.items():
            what = None if for_legacy != legacy else held(leaf)
            if what is None:
                continue
            if name not in drops:
                kind = "legacy" if legacy else "XML"
                return f"{target}: {kind} files cannot hold {what}: --drop {name} leaves it out"
            drop(leaf)
    return None


def convert(argv: Sequence[str], prog: str) -> int:
    """Runs `convert`; the exit status (argparse's SystemExit for usage errors)."""
    parser = _parser(prog)
    args = parser.parse_args(argv)
    options = _options(args, parser)
    drops = {name for names in args.drop for name in names}
    with warnings.catch_warnings():
        # Each as it comes, in the manner of the other messages.
        warnings.simplefilter("always", VtkWarning)
        warnings.showwarning = lambda message, *_: _report(prog, f"warning: {message}")
        return _convert(args, options, drops, prog)


def _convert(
    args: argparse.Namespace, options: dict[str, object], drops: set[str], prog: str
) -> int:
    try:
        source = sys.stdin.buffer if args.source == STDIN else args.source
        with Progress(2) as bar:
            bar.say(f"reading {'<stdin>' if args.source == STDIN else args.source}")
            mesh = read(source, threads=args.threads)
            bar.advance()
            refusal = _fit(mesh, args.target, drops)
            if refusal is not None:
                _report(prog, refusal)
                return FAILED
            bar.say(f"writing {args.target}")
            write(args.target, mesh, **options)  # type: ignore[arg-type]
    except VtkFormatError as e:
        _report(prog, str(e))  # it names the file
        return FAILED
    except ValueError as e:
        # What OUT cannot hold; the writer names OUT where the name is at fault.
        text = str(e)
        _report(prog, text if text.startswith(args.target) else f"{args.target}: {text}")
        return FAILED
    except OSError as e:
        name = e.filename if e.filename is not None else args.source
        _report(prog, f"{name}: {e.strerror or e}")
        return FAILED
    return OK


def _report(prog: str, message: str) -> None:
    print(f"{prog}: {printable(message)}", file=sys.stderr)
