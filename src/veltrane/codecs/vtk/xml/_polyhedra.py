"""Polyhedra: their faces, from either layout of an XML file, made the face
streams the legacy reader gives (the number of faces, then each face's size
and point ids) in place of each polyhedron's point list.

Files before version 2.3 hold the streams themselves (`faces`, and
`faceoffsets` that end each cell's, -1 for other cells); 2.3 files hold the
faces once (`face_connectivity`, `face_offsets`) and each polyhedron's list
of them (`polyhedron_to_faces`, `polyhedron_offsets`). Both are put together
without a loop over cells: whole-array gathers, and a walk over the streams
one face of every polyhedron at a time (the face-stream walker's).
"""

from __future__ import annotations

import numpy as np

from ..model._cell_types import POLYHEDRON
from ..model._faces import heads
from ..model._mesh import CellBlock


class LayoutError(ValueError):
    """Faces that do not make the polyhedra they belong to."""


def gather(source: np.ndarray, starts: np.ndarray, lengths: np.ndarray) -> np.ndarray:
    """source[starts[0]:][:lengths[0]], source[starts[1]:][:lengths[1]], ...
    back to back."""
    total = int(lengths.sum())
    placed = np.cumsum(lengths) - lengths
    return source[np.repeat(starts - placed, lengths) + np.arange(total)]


def _replace(
    cells: CellBlock, which: np.ndarray, streams: np.ndarray, sizes: np.ndarray
) -> CellBlock:
    """The block with the entries of the cells in `which` replaced by the
    streams, which lie back to back with the given sizes."""
    offsets = cells.offsets
    lengths = np.diff(offsets)
    lengths[which] = sizes
    starts = offsets[:-1].copy()
    starts[which] = len(cells.connectivity) + (np.cumsum(sizes) - sizes)
    source = np.concatenate([cells.connectivity, streams])
    out = np.zeros(len(offsets), np.int64)
    np.cumsum(lengths, out=out[1:])
    return CellBlock(gather(source, starts, lengths), out)


def old_layout(
    cells: CellBlock, types: np.ndarray, faces: np.ndarray, ends: np.ndarray
) -> tuple[CellBlock, np.ndarray]:
    """Polyhedra from `faces` and `faceoffsets` (files before 2.3); also their
    point ids (the streams without their counts), to be checked against the
    points."""
    has = ends >= 0
    poly = types == POLYHEDRON
    missing = poly & ~has
    if missing.any():
        raise LayoutError(f"cell {int(np.flatnonzero(missing)[0])} is a polyhedron without faces")
    kept = ends[has]
    if kept.size and ((np.diff(kept) < 0).any() or kept[-1] > len(faces)):
        raise LayoutError(f"face offsets that do not run through the {len(faces)} face numbers")
    # Each cell's faces start where the last cell with faces before it ended.
    reached = np.maximum.accumulate(np.where(has, ends, 0))
    starts = np.concatenate([np.zeros(1, np.int64), reached[:-1]])[poly]
    lengths = ends[poly] - starts
    streams = gather(faces, starts, lengths)
    at = np.cumsum(lengths) - lengths
    is_id = np.ones(len(streams), np.bool_)
    is_id[heads(streams, at, at + lengths, np.flatnonzero(poly))] = False
    ids = streams[is_id]
    return _replace(cells, poly, streams, lengths), ids


def new_layout(
    cells: CellBlock, types: np.ndarray, faces: CellBlock, polyhedra: CellBlock
) -> CellBlock:
    """Polyhedra from faces (`face_connectivity`, `face_offsets`) and each
    cell's list of them (`polyhedron_to_faces`, `polyhedron_offsets`)."""
    poly = types == POLYHEDRON
    n_faces = np.diff(polyhedra.offsets)
    empty = poly & (n_faces == 0)
    if empty.any():
        raise LayoutError(f"cell {int(np.flatnonzero(empty)[0])} is a polyhedron without faces")
    sizes = np.diff(faces.offsets)
    # Each face once as "size, ids...", then each polyhedron's faces gathered.
    first = faces.offsets[:-1] + np.arange(len(sizes))
    records = np.empty(len(faces.connectivity) + len(sizes), np.int64)
    is_size = np.zeros(len(records), np.bool_)
    is_size[first] = True
    records[first] = sizes
    records[~is_size] = faces.connectivity
    counts = n_faces[poly]
    chosen = gather(polyhedra.connectivity, polyhedra.offsets[:-1][poly], counts)
    total = int((sizes[chosen] + 1).sum())
    if total > 8 * (len(records) + len(chosen)):
        # Faces are shared by two polyhedra at most in any mesh; a file whose
        # few faces are named over and over would make streams of its choosing.
        raise LayoutError(
            f"the polyhedra name their {len(sizes)} faces {len(chosen)} times, "
            f"making {total} numbers of {len(records)}"
        )
    body = gather(records, first[chosen], sizes[chosen] + 1)
    # Per polyhedron: its face count, then its faces' records.
    per_face = sizes[chosen] + 1
    bounds = np.concatenate([[0], np.cumsum(counts)])
    body_sizes = np.add.reduceat(per_face, bounds[:-1]) if len(counts) else counts
    stream_sizes = body_sizes + 1
    streams = np.empty(int(stream_sizes.sum()), np.int64)
    at = np.cumsum(stream_sizes) - stream_sizes
    is_count = np.zeros(len(streams), np.bool_)
    is_count[at] = True
    streams[at] = counts
    streams[~is_count] = body
    return _replace(cells, poly, streams, stream_sizes)
