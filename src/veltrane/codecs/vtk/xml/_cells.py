"""Cells of a piece: the connectivity and end offsets of an XML file made the
int64 compressed rows of a CellBlock (with the leading 0), checked before
use; an unstructured piece's types, and its polyhedra given their faces."""

from __future__ import annotations

import numpy as np

from ..model._cell_types import POLYHEDRON, all_below
from ..model._faces import FaceStreamError
from ..model._mesh import CellBlock
from ..model._vocabulary import POLY_SECTIONS
from ._arrays import ArrayReader
from ._head import Element
from ._polyhedra import LayoutError, new_layout, old_layout


def named(parent: Element | None, name: str) -> Element | None:
    """The array of that Name under `parent`."""
    if parent is None:
        return None
    return next((a for a in parent.arrays() if a.attrs.get("Name") == name), None)


def _required(reader: ArrayReader, parent: Element, name: str) -> Element:
    found = named(parent, name)
    if found is None:
        reader.source.fail(parent.pos, f"{parent.tag}: no DataArray {name!r}")
    return found


def _offsets(reader: ArrayReader, element: Element, count: int | None) -> np.ndarray:
    """End offsets (the XML layout) as offsets with a leading 0, checked: from 0
    on, never decreasing."""
    ends = reader.numbers(element, count, "q")
    offsets = np.empty(len(ends) + 1, np.int64)
    offsets[0] = 0
    offsets[1:] = ends
    # One comparison of neighbours, no array of differences.
    falls = np.less(offsets[1:], offsets[:-1])
    if falls.any():
        k = int(np.flatnonzero(falls)[0])
        reader.fail(element, f"offset {ends[k]} (entry {k}) is less than the one before")
    return offsets


def check_indices(reader: ArrayReader, element: Element, ids: np.ndarray, n_points: int) -> None:
    if not ids.size or all_below(ids, n_points):
        return
    bad = ids[(ids < 0) | (ids >= n_points)][0]
    expected = f"0 .. {n_points - 1}" if n_points else "the empty range: no points"
    reader.fail(element, f"point index {bad} is outside {expected}")


def _block(reader: ArrayReader, parent: Element, n_cells: int, n_points: int) -> CellBlock:
    """The n cells of the `connectivity` and `offsets` arrays under `parent`,
    their point ids checked against the piece's n points."""
    if n_cells == 0 and named(parent, "offsets") is None:
        return CellBlock.empty()
    offsets = _offsets(reader, _required(reader, parent, "offsets"), n_cells)
    conn_el = _required(reader, parent, "connectivity")
    into = reader.into.get((parent.tag, "connectivity"))
    conn = reader.numbers(conn_el, int(offsets[-1]), "q", into)
    check_indices(reader, conn_el, conn, n_points)
    return CellBlock(conn, offsets)


def unstructured(
    reader: ArrayReader, piece: Element, n_cells: int, n_points: int
) -> tuple[CellBlock, np.ndarray]:
    """The cells and cell types of an UnstructuredGrid piece; a polyhedron's
    entry is its face stream (faces, then each face's size and point ids)."""
    cells_el = piece.find("Cells")
    if cells_el is None:
        if n_cells:
            reader.source.fail(piece.pos, f"Piece: {n_cells} cells, but no Cells element")
        return CellBlock.empty(), np.zeros(0, np.uint8)
    cells = _block(reader, cells_el, n_cells, n_points)
    if n_cells == 0 and named(cells_el, "types") is None:
        return cells, np.zeros(0, np.uint8)
    types_el = _required(reader, cells_el, "types")
    types = reader.numbers(types_el, n_cells)
    if types.dtype != np.uint8:
        if types.size and (types.min() < 0 or types.max() > 255):
            reader.fail(types_el, "a cell type outside 0 .. 255")
        types = types.astype(np.uint8)
    if (types == POLYHEDRON).any():
        cells = _polyhedra(reader, cells_el, cells, types, n_points)
    return cells, types


def _polyhedra(
    reader: ArrayReader,
    cells_el: Element,
    cells: CellBlock,
    types: np.ndarray,
    n_points: int,
) -> CellBlock:
    """The block with each polyhedron's points replaced by its face stream,
    from either layout."""
    faces_el = named(cells_el, "face_connectivity")
    try:
        if faces_el is not None:
            face_offsets = _offsets(reader, _required(reader, cells_el, "face_offsets"), None)
            faces = reader.numbers(faces_el, int(face_offsets[-1]), "q")
            check_indices(reader, faces_el, faces, n_points)
            where = _required(reader, cells_el, "polyhedron_offsets")
            poly_offsets = _offsets(reader, where, len(types))
            lists_el = _required(reader, cells_el, "polyhedron_to_faces")
            lists = reader.numbers(lists_el, int(poly_offsets[-1]), "q")
            n_faces = len(face_offsets) - 1
            if lists.size and not all_below(lists, n_faces):
                bad = lists[(lists < 0) | (lists >= n_faces)][0]
                reader.fail(lists_el, f"face {bad} is not one of the {n_faces} faces")
            return new_layout(
                cells, types, CellBlock(faces, face_offsets), CellBlock(lists, poly_offsets)
            )
        faces_el = _required(reader, cells_el, "faces")
        where = _required(reader, cells_el, "faceoffsets")
        ends = reader.numbers(where, len(types), "q")
        faces = reader.numbers(faces_el, None, "q")
        cells, ids = old_layout(cells, types, faces, ends)
        check_indices(reader, faces_el, ids, n_points)
        return cells
    except (LayoutError, FaceStreamError) as e:
        reader.fail(where, str(e))


def poly_sections(reader: ArrayReader, piece: Element, n_points: int) -> dict[str, CellBlock]:
    """The four cell sections of a PolyData piece, by the Mesh's keys."""
    out = {}
    for s in POLY_SECTIONS:
        n = reader.int_attr(piece, s.xml_count, 0)
        section = piece.find(s.xml)
        if section is None:
            if n:
                reader.source.fail(piece.pos, f"Piece: {s.xml_count} {n}, but no {s.xml} element")
            out[s.key] = CellBlock.empty()
        else:
            out[s.key] = _block(reader, section, n, n_points)
    return out
