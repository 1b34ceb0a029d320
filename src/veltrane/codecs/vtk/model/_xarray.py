"""Series.to_xarray, and the Dataset of one mesh: the data arrays of a mesh
as xarray variables over named dimensions.

A series' variables are the lazy arrays of `Series.to_dask`, one chunk per
step, so the graph holds where the steps are and each task reads one array
of one step; only the first step is read here, for the names, shapes and
component names. xarray is imported only here, when a Dataset is asked for.
"""

from __future__ import annotations

from collections import Counter
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Self

import numpy as np

from ._dask import GROUPS, series_array
from ._mesh import ArrayInfo, Mesh
from ._multiblock import MultiBlock

if TYPE_CHECKING:
    import xarray

    from ._series import Series, StepLike

POINTS = "points"
# Dimensions every variable of their association shares, and the coordinate
# of the points' three axes.
SHARED = ("time", "point", "cell")
XYZ = "xyz"


def _xarray() -> Any:
    try:
        import xarray
    except ImportError as e:
        raise ImportError(
            "Series.to_xarray needs xarray, which is not installed "
            "(pip install xarray, or Debian's python3-xarray)"
        ) from e
    return xarray


@dataclass(frozen=True)
class Variable:
    """One array as a variable: `var` its name in the Dataset, `name` and
    `association` where it is in a mesh ('points' for the points), `dims`
    its dimensions but time, `components` the coordinate of its component
    dimension where the file names each component apart."""

    var: str
    name: str
    association: str
    dims: tuple[str, ...]
    components: tuple[str, ...] | None
    attrs: dict[str, str]


def _leaves(mesh: Mesh | MultiBlock) -> list[Mesh]:
    return list(mesh.leaves()) if isinstance(mesh, MultiBlock) else [mesh]


def _values(leaves: list[Mesh], group: str, name: str) -> np.ndarray | None:
    """The array as a step's `array` gives it: its leaves' one after another;
    None where a leaf lacks it."""
    if group == POINTS:
        arrays = [leaf.points for leaf in leaves]
    else:
        found = [getattr(leaf, group).get(name) for leaf in leaves]
        if any(a is None for a in found):
            return None
        arrays = [a for a in found if a is not None]
    return arrays[0] if len(arrays) == 1 else np.concatenate(arrays)


def _component_names(info: ArrayInfo | None, k: int) -> tuple[str, ...] | None:
    """The file's names of the components, where every one has a name of its own."""
    names = None if info is None else info.component_names
    if names is None or len(names) != k or "" in names or len(set(names)) != k:
        return None
    return tuple(names)


def layout(
    mesh: Mesh | MultiBlock,
    arrays: Iterable[str] | None = None,
    drop: Iterable[str] = (),
    points: bool = False,
    label: str = "",
) -> list[tuple[Variable, np.ndarray]]:
    """Each variable of `mesh` with its values: the points first when asked
    for, then point, cell and field arrays in the order of the first leaf,
    those every leaf has. `arrays` picks arrays by name (a name that point
    and cell data both hold gives both); `drop` leaves out variables by
    their names in the Dataset. An array whose name another array of the
    mesh also holds, or that is one of the Dataset's own (time, point, cell,
    points, xyz), takes its association after an underscore: 'T_point' and
    'T_cell'. Names that would still clash are a ValueError."""
    leaves = _leaves(mesh)
    found: list[tuple[str, str, np.ndarray, ArrayInfo | None]] = []
    if points and leaves and not all(leaf.dataset == "FIELD" for leaf in leaves):
        values = _values(leaves, POINTS, POINTS)
        assert values is not None
        found.append((POINTS, POINTS, values, None))
    wanted = None if arrays is None else ([arrays] if isinstance(arrays, str) else list(arrays))
    for association, group in GROUPS.items():
        for name in getattr(leaves[0], group) if leaves else ():
            if wanted is not None and name not in wanted:
                continue
            values = _values(leaves, group, name)
            if values is not None:
                info = getattr(leaves[0], association + "_info").get(name)
                found.append((association, name, values, info))
    if wanted is not None:
        held_here = {name for association, name, _, _ in found if association != POINTS}
        missing = [n for n in wanted if n not in held_here]
        if missing:
            raise ValueError(
                f"{label or 'the mesh'} has no point, cell or field array {missing[0]!r}"
            )
    held = Counter(name for _, name, _, _ in found)
    # Reserved whether the points are asked for or not, so that an array has
    # one name in every Dataset made of the file.
    reserved = {*SHARED, POINTS, XYZ}
    out: list[tuple[Variable, np.ndarray]] = []
    owners: dict[str, str] = {}
    for association, name, values, info in found:
        var = name
        if association != POINTS and (held[name] > 1 or name in reserved):
            var = f"{name}_{association}"
        if association == POINTS:
            dims: tuple[str, ...] = ("point", XYZ)
        else:
            dims = ("point",) if association == "point" else ("cell",)
            if association == "field":
                dims = (f"{var}_tuple",)
            if values.ndim == 2:
                dims += (f"{var}_component",)
        for taken in (var, *(d for d in dims if d not in SHARED)):
            if taken in owners and owners[taken] != var:
                raise ValueError(
                    f"{label or 'the mesh'}: {owners[taken]!r} and {var!r} would both name "
                    f"{taken!r} in the Dataset"
                )
            owners[taken] = var
        if var in drop:
            continue
        components = _component_names(info, values.shape[1]) if values.ndim == 2 else None
        attrs = {"association": association, "name": name}
        if info is not None:
            attrs["role"] = info.role
        out.append((Variable(var, name, association, dims, components, attrs), values))
    return out


def _coords(plan: Sequence[Variable]) -> dict[str, Any]:
    coords: dict[str, Any] = {}
    for v in plan:
        if v.association == POINTS:
            coords[XYZ] = np.array(["x", "y", "z"])
        elif v.components is not None:
            coords[v.dims[-1]] = np.array(v.components)
    return coords


def mesh_dataset(mesh: Mesh | MultiBlock, drop: Iterable[str] = (), source: str = "") -> Any:
    """A mesh as a Dataset of its points ('point', 'xyz') and every data
    array, in memory; the leaves of a MultiBlock one after another."""
    xr = _xarray()
    plan = layout(mesh, drop=set(drop), points=True, label=source)
    variables = {v.var: xr.Variable(v.dims, values, v.attrs) for v, values in plan}
    attrs = {"source": source} if source else {}
    if isinstance(mesh, Mesh):
        attrs["dataset"] = mesh.dataset
    return xr.Dataset(variables, coords=_coords([v for v, _ in plan]), attrs=attrs)


@dataclass(frozen=True)
class PointsOf:
    """A step seen as its points: the step protocol's `array` gives the
    points of the step's leaves, one after another, read with the step."""

    step: StepLike

    def read(self, threads: int | None = None) -> Mesh | MultiBlock:
        return self.step.read(threads)

    def array(self, name: str, group: str) -> np.ndarray:
        values = _values(_leaves(self.step.read(threads=1)), POINTS, POINTS)
        assert values is not None
        return values

    @classmethod
    def shapes(
        cls, steps: Sequence[Self], name: str, group: str
    ) -> list[tuple[tuple[int, ...], np.dtype] | None]:
        return [None] * len(steps)

    @property
    def label(self) -> str:
        return self.step.label


def series_dataset(
    series: Series,
    arrays: Iterable[str] | None = None,
    drop: Iterable[str] = (),
    points: bool = False,
) -> xarray.Dataset:
    """The Dataset of `Series.to_xarray`; `drop` leaves out variables by
    their names in the Dataset, `points` adds the points of every step."""
    xr = _xarray()
    if not len(series):
        raise ValueError("a series of no steps has no arrays")
    steps = series.steps
    first = steps[0].read(series.threads)
    plan = layout(first, arrays, set(drop), points, steps[0].label)
    variables = {}
    for v, values in plan:
        known = (values.shape, values.dtype)
        if v.association == POINTS:
            data = series_array([PointsOf(s) for s in steps], POINTS, "point", known)
        else:
            data = series_array(steps, v.name, v.association, known)
        variables[v.var] = xr.Variable(("time", *v.dims), data, v.attrs)
    coords = {"time": ("time", series.times), **_coords([v for v, _ in plan])}
    return xr.Dataset(variables, coords=coords, attrs={"source": series.source})
