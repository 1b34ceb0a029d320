"""The command `veltrane-vtk check FILE...`: whether each file is a valid VTK
file, and what is wrong with it where it is not.

Each file is read through, every step and every file it names. A VTKHDF
file is first looked over for what its groups, attributes and shapes can
tell (several problems at once); reading then finds the first fault of its
values. Output is a line ``FILE: valid``, or ``FILE: invalid`` and a line
``FILE: problem`` for each problem; warnings of a readable file follow as
``FILE: warning: ...``.
"""

from __future__ import annotations

import argparse
import sys
import warnings
from collections.abc import Sequence

from .._read import is_hdf5, read, sniff
from .._series import read_series
from ..hdf._check import problems
from ..io._errors import VtkFormatError, VtkWarning
from ._summary import printable

OK, FAILED = 0, 1


def _parser(prog: str) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=f"{prog} check",
        description=(
            "Check VTK files of any format: each is read through (every step, every "
            "file it names) and reported valid, or invalid with one line per problem. "
            "VTKHDF files are also checked for missing or inconsistent groups, "
            "attributes and shapes."
        ),
        epilog="Exit status: 0 when every file is valid, 1 when one is not, 2 for a usage error.",
    )
    parser.add_argument("files", nargs="+", metavar="FILE", help="a VTK file of any format")
    return parser


def _read_through(path: str) -> None:
    """Reads every step of the file, every file it names."""
    kind = sniff(path)
    if kind in ("hdf", "Collection"):
        series = read_series(path)
        for k in range(len(series)):
            series[k]
    else:
        read(path)


def file_problems(path: str) -> tuple[list[str], list[str]]:
    """The problems of the file at `path`, without its name, and the
    warnings its reading gave."""
    found: list[str] = []
    try:
        if is_hdf5(path):
            found += problems(path)
    except OSError as e:
        return [str(e.strerror or e)], []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", VtkWarning)
        try:
            _read_through(path)
        except VtkFormatError as e:
            message = _bare(str(e), path)
            # The look over the structure may have found it already.
            if not any(message.endswith(p) or p.endswith(message) for p in found):
                found.append(message)
        except OSError as e:
            found.append(str(e.strerror or e))
        except ImportError as e:
            found.append(str(e))
    said = [str(w.message) for w in caught if issubclass(w.category, VtkWarning)]
    return [_bare(p, path) for p in found], [_bare(s, path) for s in said]


def _bare(message: str, path: str) -> str:
    """A message without the file's name, which each line starts with."""
    for sep in (": ", ", "):
        if message.startswith(path + sep):
            return message[len(path) + len(sep) :]
    return message


def check(argv: Sequence[str], prog: str) -> int:
    """Runs `check` on the files of `argv`; the exit status."""
    args = _parser(prog).parse_args(argv)
    status = OK
    for path in args.files:
        found, said = file_problems(path)
        shown = printable(path)
        if found:
            status = FAILED
            print(f"{shown}: invalid")
            for problem in found:
                print(f"{shown}: {printable(problem)}")
        else:
            print(f"{shown}: valid")
        for warning in said:
            print(f"{shown}: warning: {printable(warning)}")
        sys.stdout.flush()
    return status
