"""The grammar of a VTK XML file: <VTKFile>, its dataset element, the field
data, and each <Piece> with its points or coordinates, cells and point and
cell data, every array read as it is met."""

from __future__ import annotations

import math
import re
from dataclasses import dataclass, field

import numpy as np

from ..io._errors import VtkUnsupportedError
from ..io._source import show
from ..model._cell_types import swap_hexahedron_edges
from ..model._mesh import ArrayInfo, CellBlock, structured_cells
from ..model._select import no_points
from ..model._vocabulary import DATASET_OF_XML as DATASETS
from ..model._vocabulary import POLY_SECTIONS, ROLE_OF_ATTRIBUTE
from ..model._vocabulary import STRUCTURED as _STRUCTURED
from ._arrays import INT64_MAX, ArrayReader, whole_number
from ._cells import poly_sections, unstructured
from ._head import Element, Head

# The file's types of the structured datasets.
STRUCTURED = tuple(kind for kind, dataset in DATASETS.items() if dataset in _STRUCTURED)
_VERSION = re.compile(r"\s*([0-9]+)\.([0-9]+)\s*")

Arrays = dict[str, np.ndarray]
Infos = dict[str, ArrayInfo]


@dataclass
class Piece:
    element: Element
    n_points: int
    n_cells: int
    extent: tuple[int, ...] | None = None
    points: np.ndarray | None = None
    points_type: str | tuple[str, str, str] | None = None
    coordinates: tuple[np.ndarray, ...] | None = None
    cells: dict[str, CellBlock] = field(default_factory=dict)
    cell_types: np.ndarray | None = None
    point_data: Arrays = field(default_factory=dict)
    point_info: Infos = field(default_factory=dict)
    cell_data: Arrays = field(default_factory=dict)
    cell_info: Infos = field(default_factory=dict)


@dataclass
class Dataset:
    kind: str  # the file's type, 'UnstructuredGrid' ...
    element: Element
    version: str
    pieces: list[Piece]
    field_data: Arrays
    field_info: Infos
    # ImageData's geometry, and every structured dataset's WholeExtent.
    whole_extent: tuple[int, ...] | None = None
    origin: np.ndarray | None = None
    spacing: np.ndarray | None = None
    direction: np.ndarray | None = None


def read_dataset(reader: ArrayReader, head: Head) -> Dataset:
    """Every part of the file, each piece apart."""
    source, root = reader.source, head.root
    kind = root.attrs.get("type", "")
    if kind not in DATASETS:
        raise VtkUnsupportedError(
            source.name,
            source.line_of(root.pos),
            f"VTKFile type {show(kind)}: not a dataset this reader takes",
        )
    version = root.attrs.get("version", "0.1")
    m = _VERSION.fullmatch(version)
    if m is None:
        source.fail(root.pos, f"VTKFile: version {show(version)} is no version")
    element = root.find(kind)
    if element is None:
        source.fail(root.pos, f"VTKFile of type {kind} holds no <{kind}> element")
    field_data, field_info = _arrays_of(reader, element.find("FieldData"), None)
    ds = Dataset(kind, element, version, [], field_data, field_info)
    if kind in STRUCTURED:
        ds.whole_extent = _extent(reader, element, "WholeExtent")
    if kind == "ImageData":
        ds.origin = _floats(reader, element, "Origin", 3, (0.0, 0.0, 0.0))
        ds.spacing = _floats(reader, element, "Spacing", 3, (1.0, 1.0, 1.0))
        ds.direction = _floats(reader, element, "Direction", 9, (1, 0, 0, 0, 1, 0, 0, 0, 1))
    renumber = (int(m[1]), int(m[2])) < (2, 2)
    for piece_element in element.findall("Piece"):
        piece = _piece(reader, ds, piece_element)
        if renumber and piece.cell_types is not None:
            # Lagrange and Bezier hexahedra of files before 2.2: the old node order.
            piece.cells["CELLS"] = swap_hexahedron_edges(piece.cells["CELLS"], piece.cell_types)
        ds.pieces.append(piece)
    return ds


def one_array(reader: ArrayReader, head: Head, name: str, group: str) -> np.ndarray | None:
    """Point or cell array `name` ('point_data' or 'cell_data' in `group`) of
    an UnstructuredGrid or PolyData file of one piece, decoded alone and
    checked against the piece's counts: what read_dataset and assemble make
    of it. None for any other file, or where the array is missing or named
    twice: those are read whole, which says what is wrong."""
    element = head.root.find(head.root.attrs.get("type", ""))
    if element is None or element.tag not in ("UnstructuredGrid", "PolyData"):
        return None
    pieces = element.findall("Piece")
    if len(pieces) != 1:
        return None
    piece = pieces[0]
    if group == "point_data":
        holder, n = piece.find("PointData"), reader.int_attr(piece, "NumberOfPoints")
    elif element.tag == "UnstructuredGrid":
        holder, n = piece.find("CellData"), reader.int_attr(piece, "NumberOfCells")
    else:
        holder = piece.find("CellData")
        n = sum(reader.int_attr(piece, s.xml_count, 0) for s in POLY_SECTIONS)
    found = [] if holder is None else [a for a in holder.arrays() if a.attrs.get("Name") == name]
    if len(found) != 1:
        return None
    what = "points" if group == "point_data" else "cells"
    return reader.data_array(found[0], n, what=what)[0]


def _piece(reader: ArrayReader, ds: Dataset, element: Element) -> Piece:
    """A piece as the file holds it, its point indices its own."""
    kind = ds.kind
    if kind in STRUCTURED:
        extent = _extent(reader, element, "Extent")
        dims = tuple(max(0, extent[2 * k + 1] - extent[2 * k] + 1) for k in range(3))
        n_points = math.prod(dims)
        piece = Piece(element, n_points, structured_cells(dims), extent=extent)
        _within(reader, piece, ds)
        if reader.select is not None and not reader.select.geometry:
            if kind == "StructuredGrid":
                piece.points = no_points(n_points)
            elif kind == "RectilinearGrid":
                piece.coordinates = tuple(np.zeros(d, np.float64) for d in dims)
        elif kind == "StructuredGrid":
            _points(reader, piece)
        elif kind == "RectilinearGrid":
            _coordinates(reader, piece, dims)
    elif reader.select is not None and not reader.select.geometry:
        piece = Piece(element, 0, 0)
        _no_geometry(reader, kind, element, piece)
    else:
        piece = Piece(element, reader.int_attr(element, "NumberOfPoints"), 0)
        _points(reader, piece)
        if kind == "UnstructuredGrid":
            piece.n_cells = reader.int_attr(element, "NumberOfCells")
            cells, piece.cell_types = unstructured(reader, element, piece.n_cells, piece.n_points)
            piece.cells = {"CELLS": cells}
        else:
            piece.cells = poly_sections(reader, element, piece.n_points)
            piece.n_cells = sum(len(b) for b in piece.cells.values())
    piece.point_data, piece.point_info = _arrays_of(
        reader, element.find("PointData"), piece.n_points
    )
    piece.cell_data, piece.cell_info = _arrays_of(reader, element.find("CellData"), piece.n_cells)
    return piece


def _no_geometry(reader: ArrayReader, kind: str, element: Element, piece: Piece) -> None:
    """Stand-ins for an unstructured piece's points and cells, of the counts
    its attributes give, its geometry's bytes unread."""
    piece.n_points = reader.int_attr(element, "NumberOfPoints")
    piece.points = no_points(piece.n_points)
    if kind == "UnstructuredGrid":
        piece.n_cells = reader.int_attr(element, "NumberOfCells")
        piece.cells = {"CELLS": _no_cells(piece.n_cells)}
        piece.cell_types = np.zeros(piece.n_cells, np.uint8)
    else:
        piece.cells = {
            s.key: _no_cells(reader.int_attr(element, s.xml_count, 0)) for s in POLY_SECTIONS
        }
        piece.n_cells = sum(len(b) for b in piece.cells.values())


def _no_cells(n: int) -> CellBlock:
    return CellBlock(np.zeros(0, np.int64), np.zeros(n + 1, np.int64))


def _points(reader: ArrayReader, piece: Piece) -> None:
    """A piece's points, float64 whatever their declared type."""
    n = piece.n_points
    holder = piece.element.find("Points")
    arrays = [] if holder is None else holder.arrays()
    if not arrays:
        if n:
            reader.source.fail(piece.element.pos, f"Piece: {n} points, but no Points array")
        piece.points = np.zeros((0, 3), np.float64)
        return
    array = arrays[0]
    into = reader.into.get(("Points", ""))
    piece.points = reader.numbers(array, 3 * n, "d", into, components=3).reshape(n, 3)
    piece.points_type = array.attrs.get("type")


def _coordinates(reader: ArrayReader, piece: Piece, dims: tuple[int, ...]) -> None:
    """The x, y and z values of a RectilinearGrid piece, float64."""
    holder = piece.element.find("Coordinates")
    arrays = [] if holder is None else holder.arrays()
    if len(arrays) != 3:
        if holder is None and not piece.n_points:
            piece.coordinates = tuple(np.zeros(0, np.float64) for _ in range(3))
            return
        reader.source.fail(
            (holder or piece.element).pos, "Coordinates: expected three arrays, x, y and z"
        )
    piece.coordinates = tuple(reader.numbers(a, d, "d") for a, d in zip(arrays, dims))
    x, y, z = (a.attrs.get("type", "") for a in arrays)
    piece.points_type = x if x == y == z else (x, y, z)


def _arrays_of(reader: ArrayReader, holder: Element | None, n: int | None) -> tuple[Arrays, Infos]:
    """The arrays of a PointData, CellData or FieldData element, with their
    roles: the active ones are named in the element's attributes."""
    if holder is None:
        return {}, {}
    # An array may hold several roles: each, in the order the file names them.
    roles: dict[str, tuple[str, ...]] = {}
    for attribute, name in holder.attrs.items():
        role = ROLE_OF_ATTRIBUTE.get(attribute)
        if role is not None:
            roles[name] = (*roles.get(name, ()), role)
    arrays, infos = {}, {}
    named: set[str] = set()
    for element in holder.arrays():
        name = element.attrs.get("Name", "")
        if name in named:
            reader.fail(element, f"a second array of that name in {holder.tag}")
        named.add(name)
        if reader.select is not None and not reader.select.wants(name):
            continue
        into = reader.into.get((holder.tag, name))
        what = {"PointData": "points", "CellData": "cells"}.get(holder.tag, "tuples")
        values, info = reader.data_array(element, n, into=into, what=what)
        info.roles = roles.get(name, ("field",))
        arrays[name], infos[name] = values, info
    return arrays, infos


def _extent(reader: ArrayReader, element: Element, name: str) -> tuple[int, ...]:
    """Six integers of 64 bits, spanning no more points than a 64-bit count."""
    text = element.attrs.get(name)
    if text is None:
        reader.source.fail(element.pos, f"{element.tag}: no {name}")
    words = [whole_number(t) for t in text.split()]
    if len(words) != 6 or None in words:
        reader.source.fail(element.pos, f"{element.tag}: {name} {show(text)} is not six integers")
    extent = tuple(w for w in words if w is not None)
    if any(not -INT64_MAX - 1 <= e <= INT64_MAX for e in extent) or _points_of(extent) > INT64_MAX:
        reader.source.fail(
            element.pos, f"{element.tag}: {name} {show(text)} is more than 64-bit counts hold"
        )
    return extent


def _points_of(extent: tuple[int, ...]) -> int:
    return math.prod(max(0, extent[2 * k + 1] - extent[2 * k] + 1) for k in range(3))


def _within(reader: ArrayReader, piece: Piece, ds: Dataset) -> None:
    """A structured piece with points lies inside the dataset's WholeExtent."""
    e, whole = piece.extent, ds.whole_extent
    assert e is not None and whole is not None
    if piece.n_points and any(
        e[2 * k] < whole[2 * k] or e[2 * k + 1] > whole[2 * k + 1] for k in range(3)
    ):
        reader.source.fail(
            piece.element.pos,
            f"Piece: Extent {' '.join(map(str, e))} lies outside the WholeExtent "
            f"{' '.join(map(str, whole))} of line {reader.source.line_of(ds.element.pos)}",
        )


def _floats(
    reader: ArrayReader, element: Element, name: str, n: int, default: tuple[float, ...]
) -> np.ndarray:
    text = element.attrs.get(name)
    if text is None:
        return np.array(default, np.float64)
    try:
        values = [float(t) for t in text.split()]
    except ValueError:
        values = []
    if len(values) != n:
        reader.source.fail(element.pos, f"{element.tag}: {name} {show(text)} is not {n} numbers")
    return np.array(values, np.float64)


__all__ = ["DATASETS", "Dataset", "Piece", "one_array", "read_dataset"]
