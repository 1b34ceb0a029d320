"""Where a step of a VTKHDF file is: which partitions, and the first row of
its points, cells, connectivity and each data array.

A file without a ``Steps`` group is one step of every partition, each dataset
from its first row. With one, step s takes ``NumberOfParts[s]`` partitions
from ``PartOffsets[s]`` (when NumberOfParts is missing, the partitions split
evenly over the steps, as the VTK library's reader takes them), its points
from ``PointOffsets[s]``, cells and connectivity of each cell kind from
``CellOffsets[s]`` and ``ConnectivityIdOffsets[s]``, the cell offsets from
``CellOffsets[s] + PartOffsets[s]`` (each partition has one more), and each
array from its own offset. Steps may share rows: a mesh that does not move is
written once.
"""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np
import numpy.typing as npt

from ..model._vocabulary import POLY_SECTIONS
from ._file import Root

# The cell kinds of polydata, in the order of the columns of CellOffsets.
TOPOLOGIES = tuple(s.hdf for s in POLY_SECTIONS)
# Data groups and the Steps group that holds their offsets.
OFFSETS = {
    "PointData": "PointDataOffsets",
    "CellData": "CellDataOffsets",
    "FieldData": "FieldDataOffsets",
}


@dataclass
class Layout:
    """A step's place in the file's datasets."""

    step: int
    parts: range
    points: int = 0
    cells: list[int] = field(default_factory=lambda: [0] * len(TOPOLOGIES))
    connectivity: list[int] = field(default_factory=lambda: [0] * len(TOPOLOGIES))
    temporal: bool = False

    def offsets(self, kind: int) -> int:
        """The first row of cell kind `kind`'s Offsets: one more per partition
        before this step's."""
        return self.cells[kind] + self.parts.start

    def data(self, root: Root, group: str, name: str) -> int:
        """The first row of an array of a data group in this step."""
        if not self.temporal:
            return 0
        path = f"Steps/{OFFSETS[group]}/{name}"
        if not root.has(path):
            root.fail(f"VTKHDF/{group}/{name}: a file of steps without VTKHDF/{path}")
        return _pick(root, path, self.step)

    def field_size(self, root: Root, name: str) -> tuple[int, int] | None:
        """(tuples, components) of a field array in this step; None for a file
        without steps, whose field arrays are whole."""
        if not self.temporal:
            return None
        path = f"Steps/FieldDataSizes/{name}"
        if not root.has(path):
            root.fail(f"VTKHDF/FieldData/{name}: a file of steps without VTKHDF/{path}")
        sizes = root.ints(path)
        if sizes.ndim != 2 or sizes.shape[1] != 2 or len(sizes) <= self.step:
            root.fail(f"VTKHDF/{path}: shape {sizes.shape}, not (steps, 2)")
        components, tuples = (int(v) for v in sizes[self.step])
        return tuples, components


def count(root: Root) -> int | None:
    """How many steps the file has; None when it has no Steps group."""
    if not root.has("Steps"):
        return None
    n = root.group["Steps"].attrs.get("NSteps")
    try:
        steps = int(np.asarray(n).reshape(-1)[0])
    except TypeError, ValueError, IndexError:
        root.fail(f"VTKHDF/Steps: NSteps is {n!r}, not a number of steps")
    if steps < 1:
        root.fail(f"VTKHDF/Steps: NSteps is {steps}")
    return steps


def times(root: Root) -> npt.NDArray[np.float64] | None:
    """The time of each step, or None for a file without steps."""
    steps = count(root)
    if steps is None:
        return None
    values = root.rows("Steps/Values", 0, root.dataset("Steps/Values").shape[0])
    if values.shape != (steps,):
        root.fail(f"VTKHDF/Steps/Values: shape {values.shape} for {steps} steps")
    return values.astype(np.float64)


def _pick(root: Root, path: str, step: int) -> int:
    values = root.ints(path)
    if len(values) <= step:
        root.fail(f"VTKHDF/{path}: {len(values)} rows, no step {step}")
    return int(values[step].reshape(-1)[0])


def _columns(root: Root, path: str, step: int, n: int) -> list[int]:
    """A row of an offsets dataset that is (steps,) or (steps, n): one value
    per cell kind."""
    values = root.ints(path)
    if len(values) <= step:
        root.fail(f"VTKHDF/{path}: {len(values)} rows, no step {step}")
    row = values[step].reshape(-1)
    if len(row) == 1:
        return [int(row[0])] * n
    if len(row) != n:
        root.fail(f"VTKHDF/{path}: {len(row)} columns, not {n}")
    return [int(v) for v in row]


def layout(root: Root, step: int, partitions: int) -> Layout:
    """Where step `step` is, in a file of `partitions` partitions in all
    (counted by its NumberOfPoints; images have one)."""
    steps = count(root)
    if steps is None:
        if step != 0:
            root.fail(f"a file without steps has no step {step}")
        return Layout(0, range(partitions))
    if not 0 <= step < steps:
        root.fail(f"VTKHDF/Steps: no step {step} in {steps}")
    if root.kind == "ImageData":
        return Layout(step, range(1), temporal=True)
    start = _pick(root, "Steps/PartOffsets", step)
    if root.has("Steps/NumberOfParts"):
        n = _pick(root, "Steps/NumberOfParts", step)
    else:
        n = max(partitions // steps, 1)
    if start + n > partitions:
        root.fail(
            f"VTKHDF/Steps: step {step} takes partitions {start} to {start + n}, "
            f"but there are {partitions}"
        )
    kinds = len(TOPOLOGIES) if root.kind == "PolyData" else 1
    return Layout(
        step,
        range(start, start + n),
        points=_pick(root, "Steps/PointOffsets", step),
        cells=_columns(root, "Steps/CellOffsets", step, kinds),
        connectivity=_columns(root, "Steps/ConnectivityIdOffsets", step, kinds),
        temporal=True,
    )
