"""Series.to_dask: one data array of every step as a lazy dask array, one
chunk per step, each chunk read inside its task.

A task holds where its step is (a `Step`, a few paths) and reads it there
with `read` on one thread, so the graph is small, pickles, and runs on any
scheduler: threads, processes, or a distributed cluster whose workers see
the same files. dask is imported only here, when an array is asked for.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np

from .. import hdf
from .._read import read_one_array
from .._series import Step
from ..model._multiblock import MultiBlock

if TYPE_CHECKING:
    import dask.array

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


def step_array(step: Step, name: str, group: str) -> np.ndarray:
    """The array `name` of one step, in `group` ('point_data', ...); a step
    of several parts gives its leaves' arrays one after another."""
    if step.hdf_step >= 0:
        values = hdf.array_of(step.files[0][1], step.hdf_step, name, group)
        if values is None:
            raise ValueError(f"{step.label}: no {group} array {name!r}")
        return values
    if len(step.files) == 1 and group != "field_data":
        # A task needs one array: the rest of the file is not decoded.
        values = read_one_array(step.files[0][1], name, group, 1)
        if values is not None:
            return values
    mesh = step.read(threads=1)
    leaves = list(mesh.leaves()) if isinstance(mesh, MultiBlock) else [mesh]
    arrays = [getattr(leaf, group).get(name) for leaf in leaves]
    if not arrays or any(a is None for a in arrays):
        raise ValueError(f"{step.label}: no {group} array {name!r}")
    return arrays[0] if len(arrays) == 1 else np.concatenate(arrays)


@dataclass(frozen=True)
class Chunk:
    """What a task reads: step `index` of a series, its array `name`, which
    must have the first step's shape and dtype."""

    step: Step
    index: int
    name: str
    group: str
    shape: tuple[int, ...]
    dtype: str


def _mismatch(index: int, step: Step, name: str, got: str, want: str) -> ValueError:
    return ValueError(
        f"step {index} ({step.label}): {name!r} is {got}, but step 0's is {want}: "
        "the steps of an array must agree"
    )


def read_chunk(chunk: Chunk) -> np.ndarray:
    """A task: the step's array, with a leading axis of one step."""
    values = step_array(chunk.step, chunk.name, chunk.group)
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


def _check_hdf(
    steps: list[Step], name: str, group: str, shape: tuple[int, ...], dtype: Any
) -> None:
    """Where the steps are in VTKHDF files, their shapes are known from the
    counts: a step that disagrees is named at once, not when computed."""
    by_file: dict[str, list[int]] = {}
    for i, step in enumerate(steps):
        if step.hdf_step >= 0:
            by_file.setdefault(step.files[0][1], []).append(i)
    for path, indices in by_file.items():
        found = hdf.shapes_of(path, [steps[i].hdf_step for i in indices], name, group)
        for i, got in zip(indices, found):
            if got is not None and (got[0] != shape or got[1] != dtype):
                raise _mismatch(
                    i,
                    steps[i],
                    name,
                    f"{got[1]} of shape {got[0]}",
                    f"{dtype} of shape {shape}",
                )


def series_array(steps: list[Step], name: str, association: str) -> dask.array.Array:
    """The lazy array of `Series.to_dask`."""
    da, tokenize = _dask()
    group = GROUPS.get(association)
    if group is None:
        raise ValueError(f"association must be 'point', 'cell' or 'field', not {association!r}")
    if not steps:
        raise ValueError("a series of no steps has no array")
    # The first step, read here, gives the shape and dtype every step must have.
    first = step_array(steps[0], name, group)
    shape, dtype = first.shape, first.dtype
    _check_hdf(steps, name, group, shape, dtype)
    key = "vtk-series-" + tokenize(steps, name, group)
    tail = (0,) * len(shape)
    graph = {
        (key, i, *tail): (read_chunk, Chunk(step, i, name, group, shape, dtype.str))
        for i, step in enumerate(steps)
    }
    chunks = ((1,) * len(steps), *((n,) for n in shape))
    return da.Array(graph, key, chunks, dtype=dtype, meta=np.empty((0,) * (1 + len(shape)), dtype))
