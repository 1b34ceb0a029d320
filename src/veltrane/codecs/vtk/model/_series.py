"""A time series: steps in time, each read when asked for.

A step is anything that reads itself, or one array of itself, and names
itself in messages (`StepLike`); the series layer's `Step` says where its
files are, and is small and picklable, so that a series can hand its steps
to other threads and processes, which read them there.
"""

from __future__ import annotations

from collections.abc import Iterable, Iterator, Sequence
from typing import TYPE_CHECKING, Literal, Protocol, Self, overload

import numpy as np
import numpy.typing as npt

from ._mesh import Mesh
from ._multiblock import MultiBlock

if TYPE_CHECKING:
    import dask.array
    import xarray

Association = Literal["point", "cell", "field"]


class StepLike(Protocol):
    """Where a step is: it reads itself, or one array of itself, and names
    itself in messages."""

    def read(self, threads: int | None = None) -> Mesh | MultiBlock: ...

    def array(self, name: str, group: str) -> np.ndarray:
        """The array `name` of `group` ('point_data', 'cell_data' or
        'field_data') on one thread, the rest left unread where the file
        allows; a step of several parts gives its leaves' arrays one after
        another. A ValueError where the step has no such array."""
        ...

    @classmethod
    def shapes(
        cls, steps: Sequence[Self], name: str, group: str
    ) -> list[tuple[tuple[int, ...], np.dtype] | None]:
        """The shape and dtype `array` would give for each step, where its
        files tell without reading the array; None where they do not."""
        ...

    @property
    def label(self) -> str: ...


class Series:
    """Steps in time, each read when asked for: ``len(series)``, ``series[i]``
    (a negative i counts from the end; a slice gives a Series) and iteration
    give each step's Mesh, or a MultiBlock where a step has several parts.

    Made by `read_series`; it holds where its steps are, not their data.

    Attributes
    ----------
    times : numpy.ndarray of float64, shape (steps,)
        The time of each step.
    steps : list of Step
        Where each step is: its files, as (name, path), or a step of a
        VTKHDF file.
    source : str
        What the series was read from: a file's name or a pattern.
    threads : int or None
        Passed to `read` for each step.
    """

    def __init__(
        self,
        steps: Sequence[StepLike],
        times: npt.ArrayLike,
        source: str = "",
        threads: int | None = None,
    ) -> None:
        self.steps = list(steps)
        self.times: npt.NDArray[np.float64] = np.array(times, dtype=np.float64).reshape(-1)
        if len(self.times) != len(self.steps):
            raise ValueError(f"{len(self.times)} times for {len(self.steps)} steps: one each")
        self.source = source
        self.threads = threads

    def __len__(self) -> int:
        return len(self.steps)

    @overload
    def __getitem__(self, i: int) -> Mesh | MultiBlock: ...
    @overload
    def __getitem__(self, i: slice) -> Series: ...
    def __getitem__(self, i: int | slice) -> Mesh | MultiBlock | Series:
        """Step `i`, read by this call; a Series of the steps of a slice, none read."""
        if isinstance(i, slice):
            return Series(self.steps[i], self.times[i], self.source, self.threads)
        return self.steps[i].read(self.threads)

    def __iter__(self) -> Iterator[Mesh | MultiBlock]:
        for step in self.steps:
            yield step.read(self.threads)

    def __repr__(self) -> str:
        span = f", times {self.times[0]:g} .. {self.times[-1]:g}" if len(self) else ""
        return f"Series({len(self)} steps{span}, from {self.source!r})"

    def to_dask(self, name: str, association: Association = "point") -> dask.array.Array:
        """One data array of every step as a lazy dask array, one chunk per step.

        Parameters
        ----------
        name : str
            The array's name.
        association : {'point', 'cell', 'field'}
            Whether it is point, cell or field data.

        Returns
        -------
        dask.array.Array
            Of shape (steps, n) for one component or (steps, n, k) for k, in
            the array's dtype. Each chunk is read inside its task, from the
            step's files, so the array computes on any scheduler, a
            distributed cluster's included. A step of several parts gives
            their arrays one after another, in the order of `leaves`.

        Raises
        ------
        ImportError
            When dask is not installed.
        ValueError
            When the first step, read here, has no such array; for a step
            whose array differs in shape or dtype from the first step's, or
            that has none, naming the step: at once for the steps of a VTKHDF
            file, whose counts tell without reading, and for other files
            when that step is computed (the first such step on the
            synchronous scheduler).
        """
        from ._dask import series_array

        return series_array(self.steps, name, association)

    def to_xarray(
        self, arrays: Iterable[str] | None = None, *, points: bool = False
    ) -> xarray.Dataset:
        """The series' data arrays as a lazy xarray Dataset, each variable
        the `to_dask` array of its array.

        Parameters
        ----------
        arrays : iterable of str, optional
            The arrays' names; by default every point, cell and field array
            of the first step (of every part of a step of several). A name
            that point and cell data both hold gives both.
        points : bool, default False
            Also a variable ``points`` over ``('time', 'point', 'xyz')``, the
            coordinate ``xyz`` ``['x', 'y', 'z']``; each step's is read with
            the whole step, when computed.

        Returns
        -------
        xarray.Dataset
            The coordinate ``time`` (`times`); a point array over ``('time',
            'point')``, a cell array over ``('time', 'cell')``, a field array
            over ``('time', '<v>_tuple')``, each with a last dimension
            ``<v>_component`` where it has several components (``v`` the
            variable's name), whose coordinate is the component names where
            the file gives every component a name of its own. A name held by
            more than one kind of array, or one of the Dataset's own
            (``time``, ``point``, ``cell``, ``points``, ``xyz``), takes its
            kind after an underscore: ``T_point`` and ``T_cell``; names that
            would still clash are a ValueError. Each variable's attrs
            hold its ``association``, its ``name`` in the file and its
            ``role``. Only the first step is read here, for the names,
            shapes and component names; each step's array is read when
            computed, as `to_dask` reads it, so that a step differing from
            the first is a ValueError then.

        Raises
        ------
        ImportError
            When xarray or dask is not installed.
        ValueError
            For a name in `arrays` that the first step does not hold, names
            that clash, or a series of no steps.
        """
        from ._xarray import series_dataset

        return series_dataset(self, arrays, points=points)
