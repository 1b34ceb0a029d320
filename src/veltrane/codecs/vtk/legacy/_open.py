"""The arrays of a legacy file described without decoding them, and runs of
a BINARY array's rows read from their exact bytes."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from ..io._source import Source
from ..model._mesh import Mesh
from ..model._select import Selection
from ._binary import _ARRAY_CODES, _FILE_CODES
from ._keywords import BINARY_SIZES
from ._read import read_places
from ._sections import read_preamble

GROUPS = {"point": "point_data", "cell": "cell_data", "field": "field_data"}


@dataclass(frozen=True)
class Stored:
    """A numeric array of a BINARY file: its first byte, its type code in
    the file, its rows and components. Only plain values: tasks carry it."""

    name: str
    association: str
    start: int
    code: str
    rows: int
    components: int

    @property
    def nbytes(self) -> int:
        return BINARY_SIZES[self.code] * self.rows * self.components

    @property
    def dtype(self) -> np.dtype:
        return np.dtype(_ARRAY_CODES.get(self.code, self.code))


@dataclass
class LegacyHead:
    mesh: Mesh  # the geometry, and arrays: those of `stored` are stand-ins
    binary: bool
    stored: dict[tuple[str, str], Stored]


def read_head(path: str) -> LegacyHead:
    """The file read with every BINARY numeric block passed over, arrays and
    geometry (the mesh's counts stay); a gzipped file, whose bytes are no
    file offsets, is read whole."""
    with open(path, "rb") as f:
        packed = f.read(2) == b"\x1f\x8b"
    with Source.open(path) as source:
        binary = read_preamble(source).binary
        # A BINARY file's geometry, too, is passed over: stand-ins count it.
        select = Selection(None, True) if packed else Selection((), False)
        mesh, _, places = read_places(source, 1, select)
    stored = {}
    for (association, name), (start, count, code) in places.items() if not packed else ():
        values = getattr(mesh, GROUPS[association]).get(name)
        if values is None or values.size != count:
            continue
        k = 1 if values.ndim == 1 else values.shape[1]
        stored[(association, name)] = Stored(name, association, start, code, count // k, k)
    return LegacyHead(mesh, binary, stored)


def read_rows(path: str, s: Stored, lo: int, hi: int) -> np.ndarray | None:
    """Rows `lo` to `hi`, from their bytes alone; None where the file ends first."""
    item = BINARY_SIZES[s.code] * s.components
    with open(path, "rb") as f:
        f.seek(s.start + lo * item)
        raw = f.read((hi - lo) * item)
    if len(raw) != (hi - lo) * item:
        return None
    values = np.frombuffer(raw, ">" + _FILE_CODES.get(s.code, s.code)).astype(s.dtype)
    return values.reshape(-1, s.components) if s.components > 1 else values
