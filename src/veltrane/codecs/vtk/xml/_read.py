"""Reading a whole XML file: head, arrays by piece, one Mesh, in that order."""

from __future__ import annotations

import numpy as np

from .._mesh import Mesh
from .._source import Source
from ._arrays import ArrayReader
from ._datasets import assemble
from ._head import parse_head
from ._pieces import one_array, read_dataset


def read_source(source: Source, threads: int) -> tuple[Mesh, list[tuple[str, str, str]]]:
    """The mesh of a VTK XML dataset file, and how each array was read:
    (array, 'xml-ascii' or 'xml-binary', encoding)."""
    head = parse_head(source)
    reader = ArrayReader(source, head, threads)
    mesh = assemble(source, read_dataset(reader, head))
    return mesh, reader.paths


def read_array(source: Source, name: str, group: str, threads: int) -> np.ndarray | None:
    """One point or cell array of the file, decoded alone, as reading the
    whole file gives it; None where the file is not one piece of an
    unstructured grid or polydata (see one_array)."""
    head = parse_head(source)
    return one_array(ArrayReader(source, head, threads), head, name, group)
