"""Reading a VTKHDF file: a step as a Mesh, the times of its steps, or one
array of one step alone (what a task of ``Series.to_dask`` reads).

Each takes the file's path, or with `data` the file's bytes, fetched from
where `path` names (a URL), which then names the file in messages alone.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from ..model._mesh import Mesh
from ..model._select import Selection
from ._datasets import array_shape, read_array, read_step
from ._file import open_root
from ._steps import times


def read_path(
    path: str,
    threads: int | None = None,
    step: int = 0,
    select: Selection | None = None,
    *,
    data: bytes | None = None,
) -> Mesh:
    """Step `step` (the first by default) of the VTKHDF file at `path` (or
    of `data`, its bytes), the arrays and geometry `select` leaves out
    unread.

    HDF5 reads on the calling thread, so `threads` changes nothing.
    """
    with open_root(path if data is None else data, path) as root:
        return read_step(root, step, select)


def read_bytes(
    data: bytes | bytearray | memoryview,
    name: str,
    threads: int | None = None,
    select: Selection | None = None,
) -> Mesh:
    """The first step of a VTKHDF file's bytes."""
    with open_root(bytes(data), name) as root:
        return read_step(root, 0, select)


def step_times(path: str, *, data: bytes | None = None) -> npt.NDArray[np.float64] | None:
    """The times of the file's steps; None when it has no steps."""
    with open_root(path if data is None else data, path) as root:
        return times(root)


def array_of(
    path: str, step: int, name: str, group: str, *, data: bytes | None = None
) -> np.ndarray | None:
    """One array of one step, as `read_path` would give it in `group`
    ('point_data', 'cell_data' or 'field_data'), the rest of the step left
    unread; None when the step has no such array."""
    with open_root(path if data is None else data, path) as root:
        return read_array(root, step, group, name)


def shapes_of(
    path: str, steps: list[int], name: str, group: str, *, data: bytes | None = None
) -> list[tuple[tuple[int, ...], np.dtype] | None]:
    """The shape and dtype `array_of` would give for each of `steps`, found
    without reading the array (the file opened once); None where that cannot
    be told so."""
    with open_root(path if data is None else data, path) as root:
        return [array_shape(root, step, group, name) for step in steps]
