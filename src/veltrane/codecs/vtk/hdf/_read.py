"""Reading a VTKHDF file: a step as a Mesh (a MultiBlock for a composite
file), the times of its steps, or one array of one step alone (what a task
of ``Series.to_dask`` reads).

Each takes the file's path, or with `data` the file's bytes, fetched from
where `path` names (a URL), which then names the file in messages alone.
"""

from __future__ import annotations

from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import Any

import numpy as np
import numpy.typing as npt

from ..io._errors import VtkFormatError
from ..model._mesh import Mesh
from ..model._multiblock import MultiBlock
from ..model._select import Selection
from ._composite import leaf_roots, read_composite
from ._datasets import array_shape, read_array, read_step
from ._file import COMPOSITE_KINDS, Root, open_root
from ._steps import times


@contextmanager
def _opened(where: str | bytes, name: str) -> Iterator[Root]:
    """The file's root; an error of HDF5 met while reading it (a damaged
    chunk, an attribute of a type h5py does not take) a VtkFormatError."""
    try:
        with open_root(where, name) as root:
            yield root
    except VtkFormatError:
        raise
    except (OSError, KeyError, ValueError, TypeError, RuntimeError) as e:
        raise VtkFormatError(name, None, f"the HDF5 file cannot be read: {e}") from None


def _step(root: Root, step: int, select: Selection | None = None) -> Mesh | MultiBlock:
    if root.kind in COMPOSITE_KINDS:
        return read_composite(root, lambda leaf: _leaf_step(leaf, step, select))
    return _leaf_step(root, step, select)


def _leaf_step(root: Root, step: int, select: Selection | None = None) -> Mesh:
    # A leaf of a composite without steps is the same at every step.
    if step and not root.has("Steps") and root.group.name != "/VTKHDF":
        step = 0
    root.step = step if root.has("Steps") else None
    return read_step(root, step, select)


def read_path(
    path: str,
    threads: int | None = None,
    step: int = 0,
    select: Selection | None = None,
    *,
    data: bytes | None = None,
) -> Mesh | MultiBlock:
    """Step `step` (the first by default) of the VTKHDF file at `path` (or
    of `data`, its bytes), the arrays and geometry `select` leaves out
    unread.

    HDF5 reads on the calling thread, so `threads` changes nothing.
    """
    with _opened(path if data is None else data, path) as root:
        return _step(root, step, select)


def read_bytes(
    data: bytes | bytearray | memoryview,
    name: str,
    threads: int | None = None,
    select: Selection | None = None,
) -> Mesh | MultiBlock:
    """The first step of a VTKHDF file's bytes."""
    with _opened(bytes(data), name) as root:
        return _step(root, 0, select)


def _timed(root: Root) -> Root:
    """The group whose Steps a file's steps are: a composite's first leaf
    that has steps (every leaf has the same), else the root."""
    if root.kind in COMPOSITE_KINDS:
        for _, leaf in leaf_roots(root):
            if leaf is not None and leaf.has("Steps"):
                return leaf
    return root


def is_composite(path: str) -> bool:
    """Whether the file is a MultiBlockDataSet or PartitionedDataSetCollection."""
    with _opened(path, path) as root:
        return root.kind in COMPOSITE_KINDS


def step_times(path: str, *, data: bytes | None = None) -> npt.NDArray[np.float64] | None:
    """The times of the file's steps; None when it has no steps."""
    with _opened(path if data is None else data, path) as root:
        return times(_timed(root))


def _leaves[T](root: Root, step: int, each: Callable[[Root], T]) -> list[T]:
    """`each` of every leaf of a composite, in the order `MultiBlock.leaves`
    gives them (a leaf linked twice, twice), each group read once."""
    found: list[T] = []

    def take(leaf: Root) -> Mesh:
        leaf.step = step if leaf.has("Steps") else None
        found.append(each(leaf))
        return Mesh(title=str(len(found) - 1))

    return [found[int(m.title)] for m in read_composite(root, take).leaves()]


def array_of(
    path: str, step: int, name: str, group: str, *, data: bytes | None = None
) -> np.ndarray | None:
    """One array of one step, as `read_path` would give it in `group`
    ('point_data', 'cell_data' or 'field_data'), the rest of the step left
    unread; None when the step has no such array. A composite file's leaves
    give theirs one after another (None when a leaf lacks it)."""
    with _opened(path if data is None else data, path) as root:
        if root.kind not in COMPOSITE_KINDS:
            root.step = step if root.has("Steps") else None
            return read_array(root, step, group, name)
        arrays: list[Any] = _leaves(
            root, step, lambda leaf: read_array(leaf, step if leaf.has("Steps") else 0, group, name)
        )
        if not arrays or any(a is None for a in arrays):
            return None
        return arrays[0] if len(arrays) == 1 else np.concatenate(arrays)


def shapes_of(
    path: str, steps: list[int], name: str, group: str, *, data: bytes | None = None
) -> list[tuple[tuple[int, ...], np.dtype] | None]:
    """The shape and dtype `array_of` would give for each of `steps`, found
    without reading the array (the file opened once); None where that cannot
    be told so (every step of a composite file)."""
    with _opened(path if data is None else data, path) as root:
        if root.kind in COMPOSITE_KINDS:
            return [None] * len(steps)
        return [array_shape(root, step, group, name) for step in steps]
