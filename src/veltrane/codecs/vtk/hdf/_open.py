"""The arrays of a VTKHDF file's first step as its datasets describe them,
and runs of their rows read alone, by h5py slices."""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from ..model._vocabulary import DATASET_OF_XML
from ._datasets import GROUPS, _grids, _plan, array_shape
from ._file import open_root

ASSOCIATION = {"point_data": "point", "cell_data": "cell", "field_data": "field"}


@dataclass(frozen=True)
class Stored:
    """An array of the first step: where its rows start in its dataset
    (`start` None where they are not one run of it: an image's, or the cell
    data of polydata of several partitions), and the dataset's chunk rows."""

    name: str
    association: str
    dtype: np.dtype
    shape: tuple[int, ...]
    compressor: str | None
    nbytes: int
    path: str  # the dataset, below /VTKHDF
    start: int | None
    chunk_rows: int | None


@dataclass
class HdfHead:
    dataset: str
    n_points: int
    n_cells: int
    arrays: list[Stored]


def read_head(path: str) -> HdfHead:
    with open_root(path, path) as root:
        if root.kind == "ImageData":
            dims = _grids(root)["PointData"]
            cells = _grids(root)["CellData"]
            n_points, n_cells = math.prod(dims), math.prod(cells) if 0 not in dims else 0
            plan = None
        else:
            plan = _plan(root, 0)
            n_points, n_cells = plan.n_points, plan.n_cells
        out = HdfHead(DATASET_OF_XML[root.kind], n_points, n_cells, [])
        for group, where in GROUPS.items():
            for name in root.names(where):
                path_in = f"{where}/{name}"
                ds = root.dataset(path_in)
                known = array_shape(root, 0, group, name)
                shape, dtype = known if known else (ds.shape, ds.dtype.newbyteorder("="))
                start = None
                if plan is not None and where != "FieldData" and known is not None:
                    several = root.kind == "PolyData" and len(plan.lay.parts) > 1
                    if where == "PointData" or not several:
                        start = plan.lay.data(root, where, name)
                compressor = ds.compression
                stored = ds.id.get_storage_size()
                out.arrays.append(
                    Stored(
                        name,
                        ASSOCIATION[group],
                        np.dtype(dtype),
                        tuple(shape),
                        compressor,
                        int(stored),
                        path_in,
                        start,
                        None if ds.chunks is None else ds.chunks[0],
                    )
                )
        return out


def read_rows(path: str, dataset: str, start: int, lo: int, hi: int) -> np.ndarray:
    """Rows `lo` to `hi` of an array whose rows start at `start` of `dataset`."""
    with open_root(path, path) as root:
        return root.rows(dataset, start + lo, hi - lo)


__all__ = ["HdfHead", "Stored", "read_head", "read_rows"]
