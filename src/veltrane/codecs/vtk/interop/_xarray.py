"""xarray's engine ``veltrane``: ``xarray.open_dataset(path, engine="veltrane")``
opens a VTK file, or a series of them, as a Dataset.

xarray finds the engine through the package's entry point and imports this
module itself; nothing else imports it, so xarray stays optional.
"""

from __future__ import annotations

import os
from collections.abc import Iterable
from typing import Any

from xarray.backends import BackendEntrypoint

from .. import hdf
from .._read import read, sniff
from .._series import read_series
from ..model._vocabulary import DATASETS
from ..model._xarray import mesh_dataset, series_dataset

# What the engine takes a file for by its name alone: the dataset files, the
# parallel files of each, the legacy file, the trees, the series and VTKHDF.
NAMES = (
    ".vtk",
    *(d.extension for d in DATASETS),
    *(".p" + d.extension[1:] for d in DATASETS),
    ".vtm",
    ".vtmb",
    ".pvd",
    ".vtkhdf",
    ".hdf",
)


def open_path(path: str, drop_variables: Iterable[str] = ()) -> Any:
    """The Dataset of a file: a series (.pvd, a VTKHDF file of steps) over
    time, lazily; any other file read whole, with no time."""
    drop = set(drop_variables)
    kind = sniff(path)
    if kind == "Collection" or (kind == "hdf" and hdf.step_times(path) is not None):
        return series_dataset(read_series(path), drop=drop, points=True)
    return mesh_dataset(read(path), drop, path)


class VeltraneBackendEntrypoint(BackendEntrypoint):
    """VTK files as xarray Datasets: ``xarray.open_dataset(path, engine="veltrane")``.

    A single file (legacy ``.vtk``, gzipped or not, XML ``.vtu .vtp .vti
    .vts .vtr``, parallel pieces, a ``.vtm`` tree, a VTKHDF file without
    steps) is read when opened, as `vtk.read` reads it, and has no time:
    ``points`` over ``('point', 'xyz')`` (the coordinate ``xyz`` holding
    ``'x', 'y', 'z'``; points are data, as the coordinates of an
    unstructured mesh are, the points of a structured grid in the order
    `vtk.read` gives, x index fastest), point arrays over ``('point',)``,
    cell arrays over ``('cell',)`` and field arrays over
    ``('<v>_tuple',)``, with a dimension ``<v>_component`` for arrays of
    several components, ``v`` the variable's name. The leaves of a tree
    are one after another, with the arrays every leaf holds. The cells are
    no variables: `vtk.read` gives them.

    A series (a ``.pvd`` file, a VTKHDF file of steps) is
    ``Series.to_xarray(points=True)``: the same variables over a first
    dimension ``time``, the coordinate of the steps' times, read when
    computed, a task per array and step. A name held by both point and cell
    data (or ``time``, ``point``, ``cell``, ``points``, ``xyz``) takes its
    kind after an underscore: ``T_point``, ``T_cell``. `drop_variables`
    leaves out variables by those names, unread.
    """

    description = "VTK files (legacy, XML, VTKHDF) and their series (.pvd, VTKHDF steps)"
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def open_dataset(
        self,
        filename_or_obj: Any,
        *,
        drop_variables: str | Iterable[str] | None = None,
    ) -> Any:
        if not isinstance(filename_or_obj, (str, os.PathLike)):
            what = type(filename_or_obj).__name__
            raise TypeError(f"the veltrane engine opens files by their path, not a {what}")
        if isinstance(drop_variables, str):
            drop_variables = [drop_variables]
        return open_path(os.fspath(filename_or_obj), drop_variables or ())

    def guess_can_open(self, filename_or_obj: Any) -> bool:
        if not isinstance(filename_or_obj, (str, os.PathLike)):
            return False
        name = os.fspath(filename_or_obj).lower()
        name = name.removesuffix(".gz")
        return name.endswith(NAMES)
