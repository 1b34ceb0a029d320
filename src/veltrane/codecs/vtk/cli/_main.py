"""The command line, `veltrane-vtk FILE...`: a summary of each file, as text or JSON.

It keeps the manners of a Unix tool: '-' reads standard input; a file that
cannot be read is reported on stderr and the rest are still read; a closed
pipe or Ctrl-C ends it quietly, without a traceback; the exit status says how
it went (see `main`).
"""

from __future__ import annotations

import argparse
import errno
import io
import json
import os
import sys
import time
from collections.abc import Sequence
from typing import Any

from .... import __version__
from .._read import read_with_paths
from ..io._errors import VtkFormatError
from ..model._mesh import Mesh
from ._check import check
from ._collections import describe
from ._convert import convert
from ._progress import Progress
from ._summary import printable, record, summary

OK, FAILED, USAGE, INTERRUPTED, PIPE_CLOSED = 0, 1, 2, 130, 141
STDIN = "-"


def _parser(prog: str) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=prog,
        description=(
            "Print a summary of each VTK file, legacy or XML: its dataset, points and "
            "bounds, cells by type, and data arrays with their shapes, types and ranges."
        ),
        epilog=(
            f"'{prog} convert IN OUT' writes IN in the format OUT's name asks for "
            f"(see '{prog} convert --help'); '{prog} check FILE...' tells whether "
            f"each file is valid and what is wrong (see '{prog} check --help'). "
            "Exit status: 0 when every file was read, 1 when a file could not be "
            "(the others are still read), 2 for a usage error, 130 on Ctrl-C, "
            "141 when standard output closes early."
        ),
    )
    parser.add_argument(
        "files",
        nargs="+",
        metavar="FILE",
        help=(
            "a legacy .vtk file, gzip-compressed or not, an XML .vtu .vtp .vti .vts "
            ".vtr file, a VTKHDF file, or a file naming others: parallel pieces "
            "(.pvtu ...), blocks (.vtm), steps (.pvd); '-' reads standard input"
        ),
    )
    parser.add_argument(
        "--json",
        action="store_true",
        help="print one JSON object per file, one to a line, for scripts",
    )
    parser.add_argument(
        "-v",
        "--verbose",
        action="store_true",
        help="also say how long each read took and how each block was read",
    )
    parser.add_argument("--version", action="version", version=f"veltrane {__version__}")
    return parser


def _read(name: str) -> tuple[Mesh, list[tuple[str, str, str]]]:
    if name != STDIN:
        return read_with_paths(name)
    if sys.stdin is None:
        raise OSError(errno.EBADF, "standard input is closed")
    # The buffer's name is '<stdin>', which messages then give.
    return read_with_paths(sys.stdin.buffer)


def _report(prog: str, message: str) -> None:
    sys.stdout.flush()  # what came before stays before, in a shared log
    print(f"{prog}: {printable(message)}", file=sys.stderr)


def _run(argv: Sequence[str] | None, prog: str) -> int:
    args = _parser(prog).parse_args(argv)
    if isinstance(sys.stdout, io.TextIOWrapper):
        # Titles and names may hold characters that a narrow locale cannot print.
        sys.stdout.reconfigure(errors="backslashreplace")
    status = OK
    shown = 0
    for index, name in enumerate(args.files):
        label = "<stdin>" if name == STDIN else name
        t0 = time.perf_counter()
        try:
            # A bar of its own for each file, gone before its summary prints.
            with Progress(len(args.files)) as bar:
                bar.advance(index)
                bar.say(f"reading {label}")
                described = None if name == STDIN else describe(name)
                if described is None:
                    mesh, paths = _read(name)
        except VtkFormatError as e:
            _report(prog, str(e))
            status = FAILED
            continue
        except OSError as e:
            _report(prog, f"{label}: {e.strerror or e}")
            status = FAILED
            continue
        seconds = time.perf_counter() - t0
        if described is not None:
            # A collection: its pieces, blocks or steps, and one mesh's summary.
            facts, text = described
            if args.verbose:
                facts["seconds"] = round(seconds, 6)
                text += f"\nread in {seconds:.3f} s"
            print(
                json.dumps(facts, allow_nan=False) if args.json else ("\n" if shown else "") + text
            )
            sys.stdout.flush()
            shown += 1
            continue
        extra: dict[str, Any] = {"paths": paths, "seconds": seconds} if args.verbose else {}
        if args.json:
            text = json.dumps(record(mesh, path=label, **extra), allow_nan=False)
        else:
            text = ("\n" if shown else "") + summary(mesh, path=label, **extra)
        print(text)
        # A closed pipe shows here, before the next file is read for nobody.
        sys.stdout.flush()
        shown += 1
    return status


def main(argv: Sequence[str] | None = None, prog: str = "veltrane-vtk") -> int:
    """Prints a summary of each file named, or converts one, as the command line does.

    Parameters
    ----------
    argv : sequence of str, optional
        The arguments, without the program's name; ``sys.argv[1:]`` when None.
        ``FILE...`` (``-`` for standard input), ``--json``, ``-v``/``--verbose``,
        ``--version``, ``-h``/``--help``; or ``convert IN OUT`` and the
        writer's options (``convert --help`` lists them), which reads IN and
        writes it in the format OUT's name asks for; or ``check FILE...``,
        which reads each file through and says whether it is valid and what is
        wrong (exit status 0 when all are valid, 1 otherwise). (A file named
        'convert' or 'check' is summarised as ``./convert``, ``./check``.)
    prog : str, optional
        The name that usage, help and messages give the program.

    Returns
    -------
    int
        The exit status: 0 when every file was read (and OUT written); 1 when
        one could not be (each such file is reported on stderr as ``prog:
        message``, and the others are still read), or OUT not written; 2 for
        a usage error, reported by argparse;
        130 on Ctrl-C; 141 when standard output closes early (``| head``),
        after which nothing more is written and nothing is reported.

    Notes
    -----
    Text output is one summary per file (see `summary`), a blank line between
    them. With ``--json`` each file is one JSON object on a line of its own
    (see `record` in ``_summary``); numbers are JSON numbers.
    """
    args = sys.argv[1:] if argv is None else list(argv)
    try:
        try:
            if args[:1] == ["convert"]:
                return convert(args[1:], prog)
            if args[:1] == ["check"]:
                return check(args[1:], prog)
            return _run(args, prog)
        except SystemExit as e:  # argparse: --help, --version or a usage error
            sys.stdout.flush()
            return e.code if isinstance(e.code, int) else USAGE
    except KeyboardInterrupt:
        return INTERRUPTED
    except BrokenPipeError:
        # Python's advice for a closed pipe: point stdout at devnull, so that
        # the flush at exit writes nowhere instead of failing again.
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
        except OSError, ValueError:
            pass
        return PIPE_CLOSED
