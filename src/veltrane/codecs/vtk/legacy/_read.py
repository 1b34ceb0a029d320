"""Reading a whole legacy file: source, preamble, sections, dataset checks, in that order."""

from __future__ import annotations

from ..io._source import Source
from ..model._mesh import Mesh
from ._datasets import finish
from ._sections import read_preamble, read_sections


def read_source(source: Source, threads: int) -> tuple[Mesh, list[tuple[str, str, str]]]:
    """The mesh of a legacy file, and which way each block was read: (block,
    'native' or 'binary', why)."""
    preamble = read_preamble(source)
    mesh, sections = read_sections(source, preamble, threads)
    finish(mesh, sections, preamble.pos)
    return mesh, sections.dec.paths
