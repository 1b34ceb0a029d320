"""pyvista's reader classes for the VTK formats, reading with this package.

Each class is a subclass of pyvista's own reader of its extension (so that
``isinstance`` checks, ``get_reader``, reader attributes, array selection
and ``progress_bar=`` keep working) whose VTK-reader half is `_Source`:
``vtk.read`` of the file, given to pyvista as the VTK library's object
(``to_vtk``), which pyvista then wraps and finishes as it finishes its own
readers' output (vertex cells for points alone, its metadata restored,
unnamed arrays named). This module imports pyvista: it is loaded by
``register_pyvista`` and by pyvista's entry points only.

The entry points name an extension (``...:vtu``); this module's
``__getattr__`` answers with this package's class, or with pyvista's own
where the environment variable ``VELTRANE_PYVISTA`` is ``0`` (or ``false``,
``no``, ``off``), read when pyvista first loads the entry point.
"""

from __future__ import annotations

import copy
import os
from typing import Any

import pyvista as pv
from pyvista.core.utilities import reader as pv_reader
from vtkmodules.vtkCommonCore import vtkCommand

from .._read import read
from ..collections import read_steps
from ..io._errors import VtkFormatError
from ..io._source import Source
from ..model._mesh import Mesh
from ..model._multiblock import MultiBlock
from ._vtklib import to_vtk

_OFF = ("0", "false", "no", "off")


def _failed(e: VtkFormatError) -> pv.VTKExecutionError:
    """pyvista's error of a reader that failed, with this package's message."""
    error = pv.VTKExecutionError(str(e))
    error.__cause__ = e
    return error


class _Source(pv.BaseVTKReader):
    """What pyvista's reader classes ask of the VTK library's reader, done
    with ``vtk.read``: the file's name, its point and cell arrays and which
    of them to read, the output, observers."""

    def __init__(self) -> None:
        super().__init__()
        self._filename: str | None = None
        self._cached: tuple[tuple[int, int], Mesh | MultiBlock] | None = None
        self._off: dict[str, set[str]] = {"point_data": set(), "cell_data": set()}

    def SetFileName(self, filename: str | os.PathLike[str]) -> None:
        self._filename = os.fspath(filename)
        self._cached = None

    def GetFileName(self) -> str | None:
        return self._filename

    def GetClassName(self) -> str:
        return type(self).__name__

    def UpdateInformation(self) -> None:
        # The arrays are found when first asked for: a read of the whole file.
        pass

    def _read(self) -> Mesh | MultiBlock:
        """The file as read, kept while the file is unchanged so that asking
        for its arrays and then reading it reads it once."""
        assert self._filename is not None
        st = os.stat(self._filename)
        stamp = (st.st_mtime_ns, st.st_size)
        if self._cached is None or self._cached[0] != stamp:
            try:
                self._cached = (stamp, read(self._filename))
            except VtkFormatError as e:
                raise _failed(e) from e
        return self._cached[1]

    def _names(self, group: str) -> list[str]:
        data = self._read()
        meshes = data.leaves() if isinstance(data, MultiBlock) else [data]
        names: dict[str, None] = {}
        for mesh in meshes:
            names.update(dict.fromkeys(getattr(mesh, group)))
        return list(names)

    def GetNumberOfPointArrays(self) -> int:
        return len(self._names("point_data"))

    def GetPointArrayName(self, index: int) -> str:
        return self._names("point_data")[index]

    def GetPointArrayStatus(self, name: str) -> int:
        return int(name in self._names("point_data") and name not in self._off["point_data"])

    def SetPointArrayStatus(self, name: str, status: int) -> None:
        (self._off["point_data"].discard if status else self._off["point_data"].add)(name)

    def GetNumberOfCellArrays(self) -> int:
        return len(self._names("cell_data"))

    def GetCellArrayName(self, index: int) -> str:
        return self._names("cell_data")[index]

    def GetCellArrayStatus(self, name: str) -> int:
        return int(name in self._names("cell_data") and name not in self._off["cell_data"])

    def SetCellArrayStatus(self, name: str, status: int) -> None:
        (self._off["cell_data"].discard if status else self._off["cell_data"].add)(name)

    def Update(self) -> None:
        data = self._read()
        # Each read is a read of the file, as the VTK library's readers make
        # one after a change: nothing read is kept past it.
        self._cached = None
        selected = self._selected(data)
        if isinstance(selected, Mesh) and selected.dataset == "FIELD":
            # pyvista has no object for field data alone, and its reader of a
            # FIELD file fails too.
            raise pv.VTKExecutionError(
                f"{self._filename}: a FIELD file holds field data alone, "
                "which pyvista has no object for (vtk.read reads it)"
            )
        else:
            self._data_object = to_vtk(selected)
        # pyvista's progress bar observes the library's progress event.
        self.UpdateObservers(vtkCommand.ProgressEvent)

    def _selected(self, data: Mesh | MultiBlock | None) -> Any:
        """The data without the arrays switched off."""
        if isinstance(data, MultiBlock):
            return MultiBlock([self._selected(c) for c in data.children], data.names)
        if data is None or not any(self._off.values()):
            return data
        out = copy.copy(data)
        for group, off in self._off.items():
            setattr(out, group, {k: v for k, v in getattr(data, group).items() if k not in off})
        return out


class _Steps(pv_reader._PVDReader):
    """pyvista's reader of .pvd files with the file read by this package:
    its steps by time, each part by ``get_reader`` (this package's readers
    where registered), the parts of a step as one MultiBlock, ``Block-00``,
    ``Block-01``, ... as pyvista names them."""

    def UpdateInformation(self) -> None:
        if self._filename is None:
            raise ValueError("Filename must be set")
        try:
            with Source.open(self._filename) as source:
                times, steps = read_steps(source)
        except VtkFormatError as e:
            raise _failed(e) from e
        datasets = [
            pv_reader.PVDDataSet(float(t), k, part.path, part.name or "")
            for t, parts in zip(times.tolist(), steps)
            for k, part in enumerate(parts)
        ]
        self._datasets = datasets
        self._time_values = [float(t) for t in times.tolist()]
        self._time_mapping = {t: [d for d in datasets if d.time == t] for t in self._time_values}
        self._SetActiveTime(self._time_values[0])


def _reader(base: type, source: type = _Source, **members: Any) -> type:
    """A subclass of pyvista's reader class `base` reading with `source`."""
    body = {
        "__module__": __name__,
        "__doc__": f"{base.__name__} of pyvista, the file read by this package.",
        "_vtk_class_name": "",
        "_class_reader": source,
        **members,
    }
    return type(base.__name__, (base,), body)


def _no_defaults(self: Any) -> None:
    """The VTK library's legacy reader is told to read every attribute; this
    package's reader always does."""


class _XMLPPolyDataReader(pv_reader.BaseReader[pv.PolyData], pv_reader.PointCellDataSelection):
    """Parallel XML PolyData reader for .pvtp files, which pyvista lacks."""

    _vtk_class_name = ""
    _class_reader = _Source


class _XMLPStructuredGridReader(
    pv_reader.BaseReader[pv.StructuredGrid], pv_reader.PointCellDataSelection
):
    """Parallel XML StructuredGrid reader for .pvts files, which pyvista lacks."""

    _vtk_class_name = ""
    _class_reader = _Source


_XMLPPolyDataReader.__name__ = _XMLPPolyDataReader.__qualname__ = "XMLPPolyDataReader"
_XMLPStructuredGridReader.__name__ = "XMLPStructuredGridReader"
_XMLPStructuredGridReader.__qualname__ = "XMLPStructuredGridReader"

_legacy = _reader(pv_reader.VTKDataSetReader, _set_defaults_post=_no_defaults)

# This package's reader class of each extension pyvista reads, by pyvista's
# own class of it (the entry points take these over).
READERS: dict[str, type] = {
    ".vtk": _legacy,
    ".vtu": _reader(pv_reader.XMLUnstructuredGridReader),
    ".vtp": _reader(pv_reader.XMLPolyDataReader),
    ".vti": _reader(pv_reader.XMLImageDataReader),
    ".vts": _reader(pv_reader.XMLStructuredGridReader),
    ".vtr": _reader(pv_reader.XMLRectilinearGridReader),
    ".pvtu": _reader(pv_reader.XMLPUnstructuredGridReader),
    ".pvti": _reader(pv_reader.XMLPImageDataReader),
    ".pvtr": _reader(pv_reader.XMLPRectilinearGridReader),
    ".vtm": _reader(pv_reader.XMLMultiBlockDataReader),
    ".vtmb": _reader(pv_reader.XMLMultiBlockDataReader),
    ".pvd": _reader(pv_reader.PVDReader, _Steps),
}
# Extensions pyvista has no reader of, which ``register_pyvista`` adds.
NEW_READERS: dict[str, type] = {
    ".pvtp": _XMLPPolyDataReader,
    ".pvts": _XMLPStructuredGridReader,
    ".vtk.gz": _legacy,
}


def switched_off() -> bool:
    """Whether VELTRANE_PYVISTA asks for pyvista's own readers."""
    return os.environ.get("VELTRANE_PYVISTA", "1").strip().lower() in _OFF


def __getattr__(name: str) -> type:
    """The reader class of the extension `name` (without its dot) for
    pyvista's entry points: this package's, or pyvista's own when
    VELTRANE_PYVISTA switches it off."""
    ext = "." + name
    if ext not in READERS:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    if switched_off():
        return pv_reader.CLASS_READERS[ext]
    return READERS[ext]
