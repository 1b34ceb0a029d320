"""Reading a whole legacy file: source, preamble, sections, dataset checks, in that order."""

from __future__ import annotations

from ..io._source import Source
from ..model._mesh import Mesh
from ..model._select import Selection
from ._datasets import finish
from ._sections import read_preamble, read_sections


def read_source(
    source: Source, threads: int, select: Selection | None = None
) -> tuple[Mesh, list[tuple[str, str, str]]]:
    """The mesh of a legacy file, and which way each block was read: (block,
    'native' or 'binary', why). The BINARY blocks of arrays `select` leaves
    out are passed over, zeros in their place (see `keep`)."""
    return read_places(source, threads, select)[:2]


def read_places(
    source: Source, threads: int, select: Selection | None = None
) -> tuple[Mesh, list[tuple[str, str, str]], dict[tuple[str, str], tuple[int, int, str]]]:
    """read_source, and where each numeric array of a BINARY file lies, by
    (association, name): (first byte, values, the format's type code)."""
    preamble = read_preamble(source)
    mesh, sections = read_sections(source, preamble, threads, select)
    finish(mesh, sections, preamble.pos)
    return mesh, sections.dec.paths, sections.data.places
