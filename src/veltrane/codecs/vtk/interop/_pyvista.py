"""pyvista interop: ``to_pyvista``, ``from_pyvista`` and ``register_pyvista``,
which makes this package pyvista's reader and writer of the VTK formats.
pyvista is no dependency of the package: it is imported inside these
functions only."""

from __future__ import annotations

import os
import sys
from types import FrameType
from typing import Any

from .._write import write
from ..model._mesh import Mesh
from ..model._multiblock import MultiBlock
from ._vtklib import from_vtk, to_vtk

# The formats pyvista's DataObject.save hands to this package's writer.
_WRITTEN = (".vtk", ".vtu", ".vtp", ".vti", ".vts", ".vtr", ".vtm")


def _pyvista() -> Any:
    try:
        import pyvista
    except ImportError as e:
        raise ImportError(f"to_pyvista, from_pyvista and register_pyvista need pyvista: {e}") from e
    return pyvista


def to_pyvista(obj: Mesh | MultiBlock) -> Any:
    """pyvista's object of a Mesh or a MultiBlock: ``pyvista.wrap(to_vtk(obj))``.

    An UnstructuredGrid, PolyData, ImageData, StructuredGrid,
    RectilinearGrid or MultiBlock, sharing memory with the mesh's arrays
    wherever ``to_vtk`` does, with the same names, roles (pyvista's active
    scalars, vectors, normals, texture coordinates and tensors), component
    names and field data.

    Parameters
    ----------
    obj : Mesh or MultiBlock
        Of any dataset but FIELD, which pyvista has no object for.

    Returns
    -------
    pyvista.DataSet or pyvista.MultiBlock

    Raises
    ------
    TypeError
        For a FIELD mesh, or an object that is no Mesh or MultiBlock.
    ValueError
        As ``to_vtk``.
    ImportError
        When pyvista or the VTK library is not installed.
    """
    pv = _pyvista()
    if isinstance(obj, Mesh) and obj.dataset == "FIELD":
        raise TypeError("to_pyvista: pyvista has no object for a FIELD file (see to_vtk)")
    return pv.wrap(to_vtk(obj))


def from_pyvista(obj: Any) -> Mesh | MultiBlock:
    """A Mesh or MultiBlock of a pyvista object, or of the VTK library's own:
    ``from_vtk(obj)``, sharing memory with its arrays wherever the layouts
    agree.

    Parameters
    ----------
    obj : pyvista.DataSet, pyvista.MultiBlock or vtkDataObject
        Of the classes ``from_vtk`` takes.

    Returns
    -------
    Mesh or MultiBlock

    Raises
    ------
    TypeError
        For an object of another class.
    ImportError
        When the VTK library is not installed.
    """
    return from_vtk(obj)


def register_pyvista() -> None:
    """Makes this package pyvista's reader and writer of the VTK formats.

    After it, in this process, ``pyvista.read`` and ``pyvista.get_reader``
    of '.vtk', '.vtu', '.vtp', '.vti', '.vts', '.vtr', '.pvtu', '.pvti',
    '.pvtr', '.vtm', '.vtmb' and '.pvd' files read them with ``vtk.read``,
    and so do those of '.pvtp', '.pvts' and '.vtk.gz' files, which pyvista
    alone does not read. ``get_reader`` gives a subclass of pyvista's own
    reader class of the extension (``XMLUnstructuredGridReader``, ...): its
    attributes, array selection (``disable_point_array``, ...),
    ``progress_bar=`` and, for '.pvd', ``time_values`` and
    ``set_active_time_value`` work as with pyvista's, and what ``read``
    returns is what pyvista's reader returns, array for array. A file that
    cannot be read raises ``pyvista.VTKExecutionError`` with the message of
    this package's ``VtkFormatError`` (the file and the line), where
    pyvista's readers warn and return an empty mesh.

    ``DataObject.save`` (and ``pyvista.save``) of '.vtk', '.vtu', '.vtp',
    '.vti', '.vts', '.vtr' and '.vtm' files writes them with ``vtk.write``
    of ``from_pyvista(mesh)``, with ``save``'s ``binary`` (a legacy file's
    BINARY; ``encoding='ascii'`` for XML when False) and ``compression``;
    other keywords of ``save`` go to ``vtk.write`` (``encoding``, ``level``,
    ``version``, ...).

    Installing this package is enough for the readers: its entry points in
    pyvista's ``pyvista.readers.override`` group make them pyvista's in
    every process, unless the environment variable ``VELTRANE_PYVISTA`` is
    ``0`` (or ``false``, ``no``, ``off``) when pyvista first reads a file of
    the extension. The writers are this package's only after this call.

    Raises
    ------
    ImportError
        When pyvista or the VTK library is not installed.
    """
    pv = _pyvista()
    from . import _pyvista_readers as readers

    for ext, cls in readers.READERS.items():
        pv.register_reader(ext, cls, override=True)
    for ext, cls in readers.NEW_READERS.items():
        pv.register_reader(ext, cls, override=True)
    for ext in _WRITTEN:
        pv.register_writer(ext, _save, override=True)


def _save_options() -> tuple[bool, str | None]:
    """``binary`` and ``compression`` as given to pyvista's DataObject.save,
    which keeps them from a registered writer; its defaults where it is not
    the caller."""
    frame: FrameType | None = sys._getframe(2)
    for _ in range(8):
        if frame is None:
            break
        if frame.f_code.co_name == "save" and frame.f_globals.get("__name__") == (
            "pyvista.core.dataobject"
        ):
            return bool(frame.f_locals.get("binary", True)), frame.f_locals.get(
                "compression", "zlib"
            )
        frame = frame.f_back
    return True, "zlib"


def _save(dataset: Any, path: str, **options: Any) -> None:
    """pyvista's writer of the VTK formats: vtk.write of the dataset, with
    save's binary and compression."""
    binary, compression = _save_options()
    data = from_vtk(dataset)
    if os.path.splitext(path)[1].lower() == ".vtk":
        options.setdefault("binary", binary)
    else:
        options.setdefault("encoding", "binary" if binary else "ascii")
        options.setdefault("compression", compression)
    write(path, data, **options)
