"""Series.to_dask: one data array of every step as a lazy dask array, one
chunk per step, each chunk read inside its task.

A task holds where its step is (a step of the series, a few paths) and has
the step read its array there, so the graph is small, pickles, and runs on
any scheduler: threads, processes, or a distributed cluster whose workers
see the same files. It knows the steps by what they do (`StepLike`), not
by the formats they are in. dask is imported only here, when an array is
asked for.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np

if TYPE_CHECKING:
    import dask.array

    from ._series import StepLike

GROUPS = {"point": "point_data", "cell": "cell_data", "field": "field_data"}


def _dask() -> Any:
    try:
        import dask.array
        from dask.base import tokenize
    except ImportError as e:
        raise ImportError(
            "Series.to_dask needs dask, which is not installed "
            "(pip install 'dask[array]', or Debian's python3-dask)"
        ) from e
    return dask.array, tokenize


@dataclass(frozen=True)
class Chunk:
    """What a task reads: step `index` of a series, its array `name`, which
    must have the first step's shape and dtype."""

    step: StepLike
    index: int
    name: str
    group: str
    shape: tuple[int, ...]
    dtype: str


def _mismatch(index: int, step: StepLike, name: str, got: str, want: str) -> ValueError:
    return ValueError(
        f"step {index} ({step.label}): {name!r} is {got}, but step 0's is {want}: "
        "the steps of an array must agree"
    )


def read_chunk(chunk: Chunk) -> np.ndarray:
    """A task: the step's array, with a leading axis of one step."""
    values = chunk.step.array(chunk.name, chunk.group)
    want = np.dtype(chunk.dtype)
    if values.shape != chunk.shape or values.dtype != want:
        raise _mismatch(
            chunk.index,
            chunk.step,
            chunk.name,
            f"{values.dtype} of shape {values.shape}",
            f"{want} of shape {chunk.shape}",
        )
    return values[np.newaxis]


def _check_known(
    steps: list[StepLike], name: str, group: str, shape: tuple[int, ...], dtype: Any
) -> None:
    """Where the steps' files tell their shapes without reading them (the
    steps of a VTKHDF file, from its counts), a step that disagrees is named
    at once, not when computed."""
    found = type(steps[0]).shapes(steps, name, group)
    for i, got in enumerate(found):
        if got is not None and (got[0] != shape or got[1] != dtype):
            raise _mismatch(
                i, steps[i], name, f"{got[1]} of shape {got[0]}", f"{dtype} of shape {shape}"
            )


def series_array(
    steps: list[StepLike],
    name: str,
    association: str,
    first: tuple[tuple[int, ...], np.dtype] | None = None,
) -> dask.array.Array:
    """The lazy array of `Series.to_dask`. `first` is the shape and dtype of
    the first step's array where the caller has read that step already."""
    da, tokenize = _dask()
    group = GROUPS.get(association)
    if group is None:
        raise ValueError(f"association must be 'point', 'cell' or 'field', not {association!r}")
    if not steps:
        raise ValueError("a series of no steps has no array")
    # The first step, read here, gives the shape and dtype every step must have.
    if first is None:
        values = steps[0].array(name, group)
        first = values.shape, values.dtype
    shape, dtype = first
    _check_known(steps, name, group, shape, dtype)
    key = "vtk-series-" + tokenize(steps, name, group)
    tail = (0,) * len(shape)
    graph = {
        (key, i, *tail): (read_chunk, Chunk(step, i, name, group, shape, dtype.str))
        for i, step in enumerate(steps)
    }
    chunks = ((1,) * len(steps), *((n,) for n in shape))
    return da.Array(graph, key, chunks, dtype=dtype, meta=np.empty((0,) * (1 + len(shape)), dtype))
