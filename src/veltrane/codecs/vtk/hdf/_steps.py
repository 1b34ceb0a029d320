"""Where a step of a VTKHDF file is: which partitions, and the first row of
its points, cells, connectivity and each data array.

A file without a ``Steps`` group is one step of every partition, each dataset
from its first row. With one, step s takes ``NumberOfParts[s]`` partitions
from ``PartOffsets[s]`` (when NumberOfParts is missing, the partitions split
evenly over the steps, as the VTK library's reader takes them; fewer rows of
counts than steps are shared: a step takes them up to the next step's first),
its points from ``PointOffsets[s]``, cells and connectivity of each cell kind
from ``CellOffsets[s]`` and ``ConnectivityIdOffsets[s]``, and each array from
its own offset, or from its points' or cells' where it has none. Steps may
share rows: a mesh that does not move is written once, its counts once or
once a step.

The cell offsets of a kind hold one row more per partition than its cells,
so a step's start past the rows of the partitions stored before its
geometry. That geometry was written at the first step whose CellOffsets are
the step's own, and the partitions before it are that step's PartOffsets:
with every step written out, the step's own; with the geometry written once
and the counts once a step, none.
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
    # The partitions whose cell offsets stand before the step's geometry.
    stored_before: int = 0

    def offsets(self, kind: int) -> int:
        """The first row of cell kind `kind`'s Offsets: one more per partition
        stored before."""
        return self.cells[kind] + self.stored_before

    def data(self, root: Root, group: str, name: str) -> int:
        """The first row of an array of a data group in this step: its own
        offset, or else its points' or cells' (an image's: the step)."""
        if not self.temporal:
            return 0
        path = f"Steps/{OFFSETS[group]}/{name}"
        if root.has(path):
            return _pick(root, path, self.step)
        if root.kind in ("ImageData", "StructuredGrid", "RectilinearGrid") and group != "FieldData":
            return self.step
        if group == "PointData":
            return self.points
        if group == "CellData":
            # Cell data runs over every kind of cell: all those skipped.
            return sum(self.cells)
        root.fail(f"{root.where}/{group}/{name}: a file of steps without {root.where}/{path}")

    def field_size(self, root: Root, name: str) -> tuple[int, int] | None:
        """(tuples, components) of a field array in this step; None for a file
        without steps, whose field arrays are whole."""
        if not self.temporal:
            return None
        path = f"Steps/FieldDataSizes/{name}"
        if not root.has(path):
            root.fail(f"{root.where}/FieldData/{name}: a file of steps without {root.where}/{path}")
        sizes = root.ints(path)
        if sizes.ndim != 2 or sizes.shape[1] != 2 or len(sizes) <= self.step:
            root.fail(f"{root.where}/{path}: shape {sizes.shape}, not (steps, 2)")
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
        root.fail(f"{root.where}/Steps: NSteps is {n!r}, not a number of steps")
    if steps < 1:
        root.fail(f"{root.where}/Steps: NSteps is {steps}")
    return steps


def times(root: Root) -> npt.NDArray[np.float64] | None:
    """The time of each step, or None for a file without steps."""
    steps = count(root)
    if steps is None:
        return None
    values = root.rows("Steps/Values", 0, root.dataset("Steps/Values").shape[0])
    if values.shape != (steps,):
        root.fail(f"{root.where}/Steps/Values: shape {values.shape} for {steps} steps")
    return values.astype(np.float64)


def _pick(root: Root, path: str, step: int) -> int:
    values = root.ints(path)
    if len(values) <= step:
        root.fail(f"{root.where}/{path}: {len(values)} rows, no step {step}")
    return int(values[step].reshape(-1)[0])


def _columns(root: Root, path: str, step: int, n: int) -> list[int]:
    """A row of an offsets dataset that is (steps,) or (steps, n): one value
    per cell kind."""
    values = root.ints(path)
    if len(values) <= step:
        root.fail(f"{root.where}/{path}: {len(values)} rows, no step {step}")
    row = values[step].reshape(-1)
    if len(row) == 1:
        return [int(row[0])] * n
    if len(row) != n:
        root.fail(f"{root.where}/{path}: {len(row)} columns, not {n}")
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
        root.fail(f"{root.where}/Steps: no step {step} in {steps}")
    if root.kind in ("ImageData", "StructuredGrid", "RectilinearGrid"):
        points = 0
        if root.kind == "StructuredGrid" and root.has("Steps/PointOffsets"):
            points = _pick(root, "Steps/PointOffsets", step)
        return Layout(step, range(1), points=points, temporal=True)
    start = _pick(root, "Steps/PartOffsets", step)
    if root.has("Steps/NumberOfParts"):
        n = _pick(root, "Steps/NumberOfParts", step)
    elif partitions >= steps:
        n = partitions // steps
    else:
        # Counts written fewer times than there are steps: shared by steps
        # whose PartOffsets repeat, up to the next one that differs.
        firsts = root.ints("Steps/PartOffsets").reshape(-1)
        later = firsts[firsts > start]
        n = (int(later.min()) if later.size else partitions) - start
    if start + n > partitions:
        root.fail(
            f"{root.where}/Steps: step {step} takes partitions {start} to {start + n}, "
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
        stored_before=_pick(root, "Steps/PartOffsets", _written_at(root, step)),
    )


def _written_at(root: Root, step: int) -> int:
    """The first step whose CellOffsets are those of `step`: where the cells
    `step` reads were written."""
    rows = root.ints("Steps/CellOffsets")
    rows = rows.reshape(len(rows), -1)[: step + 1]
    return int(np.argmax((rows == rows[step]).all(axis=1)))
