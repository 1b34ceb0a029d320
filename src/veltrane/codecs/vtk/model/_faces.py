"""Face streams: a polyhedron's entry in a CellBlock is its number of faces,
then each face's point count and point indices. This walker is the one
place that tells the counts from the point indices, for every reader,
writer and check that meets polyhedra.

The streams are walked together, one face of every polyhedron a step, with
whole-array operations; a few polyhedra of many faces left at the end are
walked one by one, which costs fewer NumPy calls than a step each.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from ._cell_types import POLYHEDRON
from ._mesh import CellBlock

# Why a stream is not whole, in the order a walk meets the faults.
_EMPTY, _FACES, _CUT, _SIZE, _UNFILLED = range(5)


class FaceStreamError(ValueError):
    """A face stream that does not make its polyhedron.

    `cell` is the polyhedron's number as the caller gave it, `start` and
    `stop` the stream's range, `at` where the walk stopped in it: at the
    count that is wrong, past a face that runs beyond `stop` (one past it at
    most), or where the stream should have ended. The message says why,
    naming the cell.
    """

    def __init__(self, cell: int, start: int, stop: int, at: int, reason: str) -> None:
        super().__init__(reason)
        self.cell, self.start, self.stop, self.at = cell, start, stop, at


def heads(
    stream: npt.NDArray[np.integer],
    starts: npt.ArrayLike,
    stops: npt.ArrayLike,
    cells: npt.ArrayLike | None = None,
) -> npt.NDArray[np.int64]:
    """Where the face counts and face sizes stand in the streams
    ``stream[starts[i]:stops[i]]``, each of which must be exactly one
    polyhedron's: its face count, then that many faces, each its size and
    as many point indices. Positions are into `stream`, in walk order (a
    single stream's in order).

    Raises
    ------
    FaceStreamError
        For the first stream, in the order given, that is not whole; `cells`
        numbers the streams for it (0, 1, ... by default).
    """
    starts = np.asarray(starts, np.int64)
    stops = np.asarray(stops, np.int64)
    cells = np.arange(len(starts)) if cells is None else np.asarray(cells)
    fault = np.full(len(starts), -1, np.int64)
    where = starts.copy()
    p = starts.copy()
    found = [starts]
    fault[p >= stops] = _EMPTY
    left = np.zeros(len(starts), np.int64)
    fine = fault < 0
    left[fine] = stream[p[fine]]
    fault[fine & (left < 0)] = _FACES
    p += 1
    active = np.flatnonzero((fault < 0) & (left > 0))
    while active.size:
        if active.size <= 8 and left[active].max() > 64:
            for k in active.tolist():
                found.append(_walk_one(stream, p, left, stops, k, fault, where))
            break
        at = p[active]
        cut = at >= stops[active]
        fault[active[cut]], where[active[cut]] = _CUT, at[cut]
        active, at = active[~cut], at[~cut]
        size = stream[at].astype(np.int64)
        bad = size < 0
        fault[active[bad]], where[active[bad]] = _SIZE, at[bad]
        active, at, size = active[~bad], at[~bad], size[~bad]
        found.append(at)
        # Past the stream's end is as far as a size need take the walk.
        p[active] = at + 1 + np.minimum(size, stops[active] - at)
        left[active] -= 1
        active = active[left[active] > 0]
    unfilled = (fault < 0) & (p != stops)
    fault[unfilled], where[unfilled] = _UNFILLED, p[unfilled]
    wrong = np.flatnonzero(fault >= 0)
    if wrong.size:
        k = int(wrong[0])
        raise _error(stream, int(cells[k]), int(starts[k]), int(stops[k]), int(where[k]), fault[k])
    return np.concatenate(found)


def _walk_one(
    stream: npt.NDArray[np.integer],
    p: npt.NDArray[np.int64],
    left: npt.NDArray[np.int64],
    stops: npt.NDArray[np.int64],
    k: int,
    fault: npt.NDArray[np.int64],
    where: npt.NDArray[np.int64],
) -> npt.NDArray[np.int64]:
    """The rest of stream k's walk, face by face: the heads it passes; moves
    p[k] to where it ends, or notes its fault."""
    start, stop = int(p[k]), int(stops[k])
    values = stream[start:stop].tolist()
    at, found = 0, []
    for _ in range(int(left[k])):
        if at >= len(values) or values[at] < 0:
            fault[k] = _CUT if at >= len(values) else _SIZE
            break
        found.append(at)
        at = min(at + values[at] + 1, len(values) + 1)
    p[k] = where[k] = start + at
    return np.array(found, np.int64) + start


def _error(
    stream: npt.NDArray[np.integer], cell: int, start: int, stop: int, at: int, fault: int
) -> FaceStreamError:
    if fault == _EMPTY:
        reason = f"polyhedron cell {cell} has an empty face list"
    elif fault == _FACES:
        reason = f"polyhedron cell {cell} has {stream[start]} faces"
    elif fault == _CUT:
        reason = f"the face list of polyhedron cell {cell} ends inside a face"
    elif fault == _SIZE:
        reason = f"polyhedron cell {cell} has a face of {stream[at]} points"
    else:
        reason = f"the face list of polyhedron cell {cell} does not fill its {stop - start} numbers"
    return FaceStreamError(cell, start, stop, at, reason)


def polyhedron_heads(
    connectivity: npt.NDArray[np.integer], offsets: npt.NDArray[np.integer], cells: npt.ArrayLike
) -> npt.NDArray[np.int64]:
    """`heads` of cells `cells` of a block (its connectivity and offsets),
    which are polyhedra; a fault names the cell by its number in the block."""
    cells = np.asarray(cells, np.int64)
    return heads(connectivity, offsets[cells], offsets[cells + 1], cells)


def point_mask(block: CellBlock, types: npt.NDArray[np.integer] | None) -> np.ndarray | None:
    """Which entries of a block's connectivity are point indices: None for
    all of them, where no cell is a polyhedron (by `types`, one per cell)."""
    if types is None or not (types == POLYHEDRON).any():
        return None
    mask = np.ones(len(block.connectivity), np.bool_)
    cells = np.flatnonzero(types == POLYHEDRON)
    mask[polyhedron_heads(block.connectivity, block.offsets, cells)] = False
    return mask


def faces(stream: npt.NDArray[np.integer], cell: int = 0) -> CellBlock:
    """One polyhedron's face stream as a block of its faces (`cell` names it
    in a fault)."""
    found = heads(stream, [0], [len(stream)], [cell])
    ids = np.ones(len(stream), np.bool_)
    ids[found] = False
    offsets = np.zeros(len(found), np.int64)
    np.cumsum(stream[found[1:]], out=offsets[1:])
    return CellBlock(stream[ids].astype(np.int64, copy=False), offsets)
