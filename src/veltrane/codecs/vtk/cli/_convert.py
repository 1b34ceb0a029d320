"""The command `veltrane-vtk convert IN OUT`: a file of any format read and
written in the format OUT's name asks for, with the writer's options.

What the target format cannot hold is the writer's ValueError, reported like
a file that cannot be read; options of the other format are a usage error,
found before IN is read.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence

from .._read import read
from .._write import write, xml_dataset
from ..io._errors import VtkFormatError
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
            "Every array keeps its type, role and name; what the new format cannot hold "
            "is an error, never left out."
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
    return parser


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
    if xml_dataset(args.target) is None:
        if xml_given:
            parser.error(f"{', '.join(xml_given)}: options of XML files, and OUT is a legacy file")
        return {"version": args.legacy_version, "binary": args.binary, "threads": args.threads}
    if legacy_given:
        parser.error(f"{', '.join(legacy_given)}: options of legacy files, and OUT is an XML file")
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


def convert(argv: Sequence[str], prog: str) -> int:
    """Runs `convert`; the exit status (argparse's SystemExit for usage errors)."""
    parser = _parser(prog)
    args = parser.parse_args(argv)
    options = _options(args, parser)
    try:
        source = sys.stdin.buffer if args.source == STDIN else args.source
        with Progress(2) as bar:
            bar.say(f"reading {'<stdin>' if args.source == STDIN else args.source}")
            mesh = read(source, threads=args.threads)
            bar.advance()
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
