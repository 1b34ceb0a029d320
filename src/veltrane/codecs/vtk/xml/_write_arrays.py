"""DataArrays as the XML writer lays them out: each array's type in the file,
its components and their names, and the attributes (Scalars, Vectors, ...)
that make the first array of each role the active one.

Every check is made here, before a byte is written: an array that cannot be
written, or whose meaning the XML format cannot hold, is a ValueError naming
it, never half a file and never a silent loss.
"""

from __future__ import annotations

import re
from collections.abc import Mapping
from dataclasses import dataclass, field

import numpy as np

from ..model._checks import roles_of, table, text_bytes
from ..model._mesh import ArrayInfo
from ..model._vocabulary import NUMBER_TYPES, ROLE_WORDS

# The file's type of each dtype, and the type code it is encoded as.
XML_TYPES: dict[np.dtype, tuple[str, str]] = {t.dtype: (t.xml, t.code) for t in NUMBER_TYPES}
BY_NAME = {t.xml: t.dtype for t in NUMBER_TYPES}

# The attribute of PointData and CellData that makes an array of each role
# active, as the VTK library names them. 'field' has none; a colour array
# is an array of active scalars like any other, as the VTK library keeps it.
ATTRIBUTES = {r.name: r.xml for r in ROLE_WORDS if r.xml is not None}
# Components the VTK library takes for an active attribute of each role.
_COMPONENTS = {
    "vectors": (3,),
    "normals": (3,),
    "texture_coordinates": (1, 2, 3),
    "tensors": (9, 6),
    "tensors6": (9, 6),
    "global_ids": (1,),
    "pedigree_ids": (1,),
    "edge_flags": (1,),
    "rational_weights": (1,),
    "higherorderdegrees": (3,),
}
# Declared type names that mark an array of ids, which VTK reads back as one.
_ID_NAMES = ("vtkidtype", "idtype")

# What XML 1.0 cannot hold at all, even as a character reference.
_NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff\ud800-\udfff]")


@dataclass
class DataArray:
    """One DataArray (an Array element for strings) and what goes in it.

    `values` is what the payload is made of: numbers as a C-contiguous 1-D
    or 2-D array, written as `code` (a cast the caller has checked is exact
    where it differs from the array's own type); for 'String' the bytes of
    the values, each ended by a NUL, as uint8; for 'Bit' the bools."""

    name: str
    values: np.ndarray
    xml_type: str
    code: str
    components: int = 1
    component_names: list[str] = field(default_factory=list)
    id_type: bool = False
    tuples: int | None = None  # NumberOfTuples, given for field data

    @property
    def element(self) -> str:
        return "Array" if self.xml_type == "String" else "DataArray"


def xml_text(text: str, what: str) -> str:
    """A name as XML can hold it: UTF-8 text without the characters XML 1.0
    forbids (names read from a file that was not UTF-8 keep their bytes as
    surrogate escapes, which no UTF-8 file can hold)."""
    bad = _NOT_XML.search(text)
    if bad is not None:
        raise ValueError(f"{what}: {bad.group()!r} cannot be written in an XML file")
    return text


def numbers(name: str, values: np.ndarray, what: str, tuples: int | None = None) -> DataArray:
    """An array of numbers, bools or strings (checked by ``table``) as it goes out."""
    k = 1 if values.ndim == 1 else int(values.shape[1])
    kind = values.dtype.kind
    if kind == "U":
        return DataArray(name, _string_bytes(values, what), "String", "B", k, tuples=tuples)
    if kind == "b":
        return DataArray(name, values, "Bit", "B", k, tuples=tuples)
    xml_type, code = XML_TYPES[values.dtype]
    return DataArray(name, np.ascontiguousarray(values), xml_type, code, k, tuples=tuples)


def _string_bytes(values: np.ndarray, what: str) -> np.ndarray:
    parts = []
    for v in values.reshape(-1).tolist():
        raw = text_bytes(v, what)
        if b"\0" in raw:
            raise ValueError(f"{what}: a string holds a NUL, which ends a string in XML files")
        parts.append(raw)
    parts.append(b"")
    return np.frombuffer(b"\0".join(parts), np.uint8)


def data_arrays(
    label: str, arrays: Mapping[str, object], infos: Mapping[str, ArrayInfo], n: int | None
) -> tuple[list[DataArray], list[tuple[str, str]]]:
    """The DataArrays of point, cell or field data, in the arrays' order, and the
    attributes that mark the first array of each role active (none for field
    data). `n` is the rows each array must have, None for field data.

    The attributes come in the VTK library's order, but those of an array of
    several roles together, in the order of its roles, so that the file
    names its roles in that order."""
    out: list[DataArray] = []
    active: dict[str, str] = {}
    held: dict[str, list[str]] = {}  # the attributes of each array, in its roles' order
    for name, values in arrays.items():
        what = f"{label} array {name!r}"
        if not isinstance(name, str) or not name:
            raise ValueError(f"{label}: names must be non-empty strings, not {name!r}")
        info = infos.get(name)
        if info is not None and not isinstance(info, ArrayInfo):
            raise ValueError(f"{what}: its info must be an ArrayInfo, not {type(info).__name__}")
        checked = table(values, n, what)
        a = numbers(xml_text(name, what), checked, what, len(checked) if n is None else None)
        if info is not None:
            _declared(a, info, what)
            if n is not None:
                held[a.name] = _role(a, info, what, active)
        out.append(a)
    attrs = []
    for attr in dict.fromkeys(ATTRIBUTES.values()):
        holder = active.get(attr)
        if holder is not None and held[holder][0] == attr:
            attrs += [(later, holder) for later in held[holder]]
    return out, attrs


def _declared(a: DataArray, info: ArrayInfo, what: str) -> None:
    """Component names and the ids mark, as the array was declared."""
    names = info.component_names
    if names is not None:
        if len(names) != a.components or not all(isinstance(c, str) for c in names):
            raise ValueError(
                f"{what}: component_names must be {a.components} str, one per component"
            )
        a.component_names = [xml_text(c, f"{what}: component_names") for c in names]
    declared = info.type_name.lower() if isinstance(info.type_name, str) else ""
    a.id_type = declared in _ID_NAMES and a.xml_type == "Int64"
    if info.table is not None:
        raise ValueError(
            f"{what}: XML files have no lookup tables; its table {info.lookup_table!r} "
            "would be lost (write a legacy file, or set the ArrayInfo's table to None)"
        )


def _role(a: DataArray, info: ArrayInfo, what: str, active: dict[str, str]) -> list[str]:
    """Marks the array active in each of its roles that no earlier array
    holds; the attributes that say so, in the order of its roles."""
    mine = []
    for role in roles_of(info, what):
        if role == "field":
            continue
        attr = ATTRIBUTES.get(role)
        if attr is None:
            raise ValueError(f"{what}: unknown role {role!r}")
        if attr in active:
            continue  # only the first of a role is active, in either format
        if a.xml_type == "String" and role != "pedigree_ids":
            raise ValueError(f"{what}: {role} must be numbers, not strings")
        allowed = _COMPONENTS.get(role)
        if allowed is not None and a.components not in allowed:
            want = " or ".join(map(str, allowed))
            raise ValueError(f"{what}: {role} have {want} components, not {a.components}")
        active[attr] = a.name
        mine.append(attr)
    return mine
