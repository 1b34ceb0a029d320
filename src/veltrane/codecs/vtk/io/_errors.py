"""The reader's errors: a file that cannot be read, and one of a kind it does not take."""

from __future__ import annotations

import warnings


class VtkFormatError(ValueError):
    """A file that cannot be read.

    Its message is ``"PATH, line LINENO: REASON"``, or ``"PATH: REASON"`` for
    a file that has no lines (VTKHDF), where the reason says where.

    Attributes
    ----------
    path : str
        The file: its path as given, ``'<bytes>'``, ``'<stdin>'`` or a file
        object's name.
    lineno : int or None
        The line (1-based) where the problem stands; None in a file of no
        lines.
    reason : str
        What is wrong, quoting at most a short, printable excerpt of the file.
    """

    def __init__(self, path: str, lineno: int | None, reason: str) -> None:
        self.path = path
        self.lineno = lineno
        self.reason = reason
        where = path if lineno is None else f"{path}, line {lineno}"
        super().__init__(f"{where}: {reason}")

    def __reduce__(self) -> tuple[type[VtkFormatError], tuple[str, int | None, str]]:
        return type(self), (self.path, self.lineno, self.reason)


class VtkUnsupportedError(VtkFormatError):
    """A file of a kind this reader does not take: TABLE, GRAPH and other
    legacy datasets, strings where numbers belong, XML and VTKHDF kinds
    other than the five datasets and the files that name others."""


class VtkWarning(UserWarning):
    """A file read or written as asked, with something the user should know:
    tuples beyond what the dataset needs, left out; values that another
    reader of the file cannot read."""


def warn(path: str, lineno: int | None, reason: str) -> None:
    """A VtkWarning whose message is ``"PATH, line LINENO: REASON"``, or
    ``"PATH: REASON"`` for a file of no lines, as errors have it."""
    where = path if lineno is None else f"{path}, line {lineno}"
    warnings.warn(f"{where}: {reason}", VtkWarning, stacklevel=3)


def surplus(held: int, need: int, what: str) -> str:
    """The words for tuples beyond those the dataset needs."""
    return f"{held} tuples where the {need} {what} need {need}: the last {held - need} are left out"
