"""A VTKHDF file opened through h5py: its ``/VTKHDF`` group, its kind and
version, and reads of its datasets that are checked before they are made.

h5py is imported here and nowhere else, when a file is opened; without it a
VTKHDF file is an ImportError that says so. Every read names its rows and is
checked against the dataset's shape first, so that no count the file gives
sizes an array before the rows are known to be there.
"""

from __future__ import annotations

import io
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any, NoReturn

import numpy as np
import numpy.typing as npt

from ..io._errors import VtkFormatError, VtkUnsupportedError

# The kinds read here, by the name the Type attribute gives them: the
# datasets, and the composites whose leaves are groups of those.
DATASET_KINDS = (
    "UnstructuredGrid",
    "PolyData",
    "ImageData",
    "StructuredGrid",
    "RectilinearGrid",
)
COMPOSITE_KINDS = ("MultiBlockDataSet", "PartitionedDataSetCollection")
KINDS = DATASET_KINDS + COMPOSITE_KINDS


def _h5py() -> Any:
    try:
        import h5py
    except ImportError as e:
        raise ImportError(
            "reading a VTKHDF file needs h5py, which is not installed "
            "(pip install h5py, or Debian's python3-h5py)"
        ) from e
    return h5py


class Root:
    """The ``/VTKHDF`` group of an open file (or a leaf group of a composite
    file), and the file's name for messages. `where` is the group's path in
    the file, which each message starts from; `step` the step being read,
    which messages name in a file of steps."""

    def __init__(self, group: Any, name: str) -> None:
        self.group = group
        self.name = name
        self.where = group.name.strip("/") or "VTKHDF"
        self.step: int | None = None
        self._ints: dict[str, npt.NDArray[np.int64]] = {}
        kind = group.attrs.get("Type")
        self.kind = self._infer_kind() if kind is None else _text(kind)
        version = group.attrs.get("Version")
        try:
            major, minor = (int(v) for v in np.asarray(version).reshape(-1)[:2])
        except TypeError, ValueError:
            self.fail(f"{self.where}: Version is {version!r}, not [major, minor]")
        self.version = f"{major}.{minor}"
        if self.kind not in KINDS:
            raise VtkUnsupportedError(
                name, None, f"VTKHDF files of Type {self.kind!r} are not read (only {KINDS})"
            )
        if major > 2:
            raise VtkUnsupportedError(name, None, f"VTKHDF version {self.version} is not read")

    def _infer_kind(self) -> str:
        """The kind of a file without a Type attribute (early files have none),
        told by what its group holds."""
        group = self.group
        found = []
        if "NumberOfConnectivityIds" in group:
            found.append("UnstructuredGrid")
        if any(t in group for t in ("Vertices", "Lines", "Polygons", "Strips")):
            found.append("PolyData")
        if "WholeExtent" in group.attrs:
            found.append("ImageData")
        if "Dimensions" in group.attrs:
            found.append("StructuredGrid" if "Points" in group else "RectilinearGrid")
        if len(found) != 1:
            held = " and ".join(found) if found else "none of them"
            self.fail(
                f"{self.where}: no Type attribute, and what the group holds tells no one kind "
                f"(NumberOfConnectivityIds: UnstructuredGrid; Vertices, Lines, Polygons "
                f"or Strips: PolyData; a WholeExtent: ImageData; Dimensions: a structured or "
                f"rectilinear grid): it holds {held}"
            )
        return found[0]

    def fail(self, reason: str) -> NoReturn:
        if self.step is not None:
            reason = f"step {self.step}: {reason}"
        raise VtkFormatError(self.name, None, reason)

    def has(self, path: str) -> bool:
        return path in self.group

    def dataset(self, path: str) -> Any:
        """The dataset at `path` under /VTKHDF."""
        obj = self.group.get(path)
        if obj is None or not hasattr(obj, "shape"):
            self.fail(f"{self.where}/{path}: no such dataset")
        return obj

    def names(self, path: str) -> list[str]:
        """The datasets of a group (PointData, ...), in the file's order; none
        when the group is missing."""
        group = self.group.get(path)
        if group is None:
            return []
        return [k for k, v in group.items() if hasattr(v, "shape")]

    def rows(self, path: str, start: int, count: int, strings: bool = False) -> npt.NDArray[Any]:
        """Rows ``start`` to ``start + count`` of a dataset, along its first
        axis, in the machine's byte order; with `strings`, a dataset of
        strings (variable or fixed length) gives them as ``str``."""
        ds = self.dataset(path)
        if not ds.shape:
            self.fail(f"{self.where}/{path}: a single value where rows belong")
        if start < 0 or count < 0 or start + count > ds.shape[0]:
            self.fail(
                f"{self.where}/{path}: rows {start} to {start + count} asked for, "
                f"but it has {ds.shape[0]}"
            )
        text = _h5py().check_string_dtype(ds.dtype) is not None
        if ds.dtype.kind not in "biuf" and not (text and strings):
            raise VtkUnsupportedError(
                self.name, None, f"{self.where}/{path}: values of type {ds.dtype} are not read"
            )
        try:
            if text:
                # Bytes not UTF-8 kept as surrogates, as the XML reader keeps them.
                chosen = ds.asstr("utf-8", "surrogateescape")[start : start + count]
                return np.asarray(chosen, dtype=object).astype(np.str_)
            values = np.asarray(ds[start : start + count])
        except OSError as e:
            self.fail(f"{self.where}/{path}: rows {start} to {start + count} cannot be read: {e}")
        return values.astype(values.dtype.newbyteorder("="), copy=False)

    def ints(self, path: str) -> npt.NDArray[np.int64]:
        """A small dataset of counts or offsets, as int64, one per row; a
        two-dimensional one keeps its columns. Read once per open file: the
        steps of a series look at the same ones again and again."""
        if path not in self._ints:
            values = self._read_ints(path)
            values.flags.writeable = False  # shared by every look
            self._ints[path] = values
        return self._ints[path]

    def _read_ints(self, path: str) -> npt.NDArray[np.int64]:
        ds = self.dataset(path)
        if ds.dtype.kind not in "iu" or ds.ndim not in (1, 2):
            self.fail(f"{self.where}/{path}: {ds.dtype} of shape {ds.shape}, not whole numbers")
        values = np.asarray(ds[()])
        if values.dtype.kind == "u" and values.size and values.max() > np.iinfo(np.int64).max:
            self.fail(f"{self.where}/{path}: {values.max()} is too large")
        values = values.astype(np.int64)
        if values.size and values.min() < 0:
            self.fail(f"{self.where}/{path}: {values.min()} is negative")
        return values

    def floats(self, attr: str, count: int) -> npt.NDArray[np.float64]:
        """An attribute of `count` numbers, as float64."""
        value = self.group.attrs.get(attr)
        if value is None:
            self.fail(f"{self.where}: no {attr} attribute")
        values = np.asarray(value).reshape(-1)
        if values.size != count or values.dtype.kind not in "biuf":
            self.fail(f"{self.where}: {attr} is {value!r}, not {count} numbers")
        return values.astype(np.float64)


def _text(value: Any) -> str:
    if isinstance(value, bytes | np.bytes_):
        return value.decode("utf-8", "replace")
    if isinstance(value, np.ndarray) and value.size == 1:
        return _text(value.reshape(-1)[0])
    return "" if value is None else str(value)


@contextmanager
def open_root(where: str | bytes | bytearray | memoryview, name: str) -> Iterator[Root]:
    """The /VTKHDF group of a file at a path, or of a file's bytes."""
    h5py = _h5py()
    target: Any = where if isinstance(where, str) else io.BytesIO(where)
    try:
        f = h5py.File(target, "r")
    except OSError as e:
        raise VtkFormatError(name, None, f"not a readable HDF5 file: {e}") from None
    with f:
        group = f.get("VTKHDF")
        if group is None or hasattr(group, "shape"):
            raise VtkFormatError(name, None, "an HDF5 file without a VTKHDF group")
        yield Root(group, name)
