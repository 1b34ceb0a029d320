"""Cell types, format-neutral: their numbers and names, and the node-order
rule of higher-order hexahedra that changed between file versions."""

from __future__ import annotations

import numpy as np

from ._mesh import CellBlock

CELL_TYPE_NAMES: dict[int, str] = {
    0: "EMPTY_CELL",
    1: "VERTEX",
    2: "POLY_VERTEX",
    3: "LINE",
    4: "POLY_LINE",
    5: "TRIANGLE",
    6: "TRIANGLE_STRIP",
    7: "POLYGON",
    8: "PIXEL",
    9: "QUAD",
    10: "TETRA",
    11: "VOXEL",
    12: "HEXAHEDRON",
    13: "WEDGE",
    14: "PYRAMID",
    15: "PENTAGONAL_PRISM",
    16: "HEXAGONAL_PRISM",
    21: "QUADRATIC_EDGE",
    22: "QUADRATIC_TRIANGLE",
    23: "QUADRATIC_QUAD",
    24: "QUADRATIC_TETRA",
    25: "QUADRATIC_HEXAHEDRON",
    26: "QUADRATIC_WEDGE",
    27: "QUADRATIC_PYRAMID",
    28: "BIQUADRATIC_QUAD",
    29: "TRIQUADRATIC_HEXAHEDRON",
    30: "QUADRATIC_LINEAR_QUAD",
    31: "QUADRATIC_LINEAR_WEDGE",
    32: "BIQUADRATIC_QUADRATIC_WEDGE",
    33: "BIQUADRATIC_QUADRATIC_HEXAHEDRON",
    34: "BIQUADRATIC_TRIANGLE",
    35: "CUBIC_LINE",
    36: "QUADRATIC_POLYGON",
    37: "TRIQUADRATIC_PYRAMID",
    41: "CONVEX_POINT_SET",
    42: "POLYHEDRON",
    51: "PARAMETRIC_CURVE",
    52: "PARAMETRIC_SURFACE",
    53: "PARAMETRIC_TRI_SURFACE",
    54: "PARAMETRIC_QUAD_SURFACE",
    55: "PARAMETRIC_TETRA_REGION",
    56: "PARAMETRIC_HEX_REGION",
    60: "HIGHER_ORDER_EDGE",
    61: "HIGHER_ORDER_TRIANGLE",
    62: "HIGHER_ORDER_QUAD",
    63: "HIGHER_ORDER_POLYGON",
    64: "HIGHER_ORDER_TETRAHEDRON",
    65: "HIGHER_ORDER_WEDGE",
    66: "HIGHER_ORDER_PYRAMID",
    67: "HIGHER_ORDER_HEXAHEDRON",
    68: "LAGRANGE_CURVE",
    69: "LAGRANGE_TRIANGLE",
    70: "LAGRANGE_QUADRILATERAL",
    71: "LAGRANGE_TETRAHEDRON",
    72: "LAGRANGE_HEXAHEDRON",
    73: "LAGRANGE_WEDGE",
    74: "LAGRANGE_PYRAMID",
    75: "BEZIER_CURVE",
    76: "BEZIER_TRIANGLE",
    77: "BEZIER_QUADRILATERAL",
    78: "BEZIER_TETRAHEDRON",
    79: "BEZIER_HEXAHEDRON",
    80: "BEZIER_WEDGE",
    81: "BEZIER_PYRAMID",
}
CELL_TYPES: dict[str, int] = {name: number for number, name in CELL_TYPE_NAMES.items()}
POLYHEDRON = CELL_TYPES["POLYHEDRON"]


def all_below(indices: np.ndarray, n: int) -> bool:
    """Whether every index is in 0 .. n - 1, in one pass: seen as unsigned, a
    negative index is larger than any count."""
    if indices.dtype.kind == "i":
        return bool(indices.view(indices.dtype.str.replace("i", "u")).max() < n)
    return bool(indices.min() >= 0 and indices.max() < n)


# Lagrange and Bezier hexahedra. Files of the 4.2 layout hold their nodes in
# an order that puts the nodes of edges 10 and 11 the other way round; the
# VTK library swaps them when it reads such a file and when it writes one.
_RENUMBERED = (72, 79)


def swap_hexahedron_edges(block: CellBlock, cell_types: np.ndarray) -> CellBlock:
    """The block with the nodes of edges 10 and 11 swapped in every complete
    Lagrange or Bezier hexahedron; the swap is its own inverse."""
    # Most meshes have none: the largest type says so without an array the
    # size of the cells.
    if not cell_types.size or cell_types.max() < min(_RENUMBERED):
        return block
    cells = np.flatnonzero(np.isin(cell_types, _RENUMBERED))
    if not cells.size:
        return block
    conn = block.connectivity.copy()
    offsets = block.offsets
    for j in cells.tolist():
        lo, hi = int(offsets[j]), int(offsets[j + 1])
        order = round((hi - lo) ** (1 / 3)) - 1
        if order < 2 or (order + 1) ** 3 != hi - lo:
            continue
        per_edge = order - 1
        a = lo + 8 + 10 * per_edge
        b = a + per_edge
        conn[a:b], conn[b : b + per_edge] = conn[b : b + per_edge].copy(), conn[a:b].copy()
    return CellBlock(conn, offsets)
