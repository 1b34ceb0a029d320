"""The problems of a VTKHDF file that can be told from its groups,
attributes and shapes alone, several at once: what ``veltrane-vtk check``
reports before it reads the file through. Reading finds the rest (indices,
offsets, every step), one problem at a time."""

from __future__ import annotations

from typing import Any

import numpy as np

from ..io._errors import VtkFormatError
from ._file import COMPOSITE_KINDS, Root, open_root
from ._steps import TOPOLOGIES

# What each kind needs: datasets under its group, and attributes of it.
NEEDS: dict[str, tuple[tuple[str, ...], tuple[str, ...]]] = {
    "UnstructuredGrid": (
        (
            "NumberOfPoints",
            "NumberOfCells",
            "NumberOfConnectivityIds",
            "Points",
            "Types",
            "Connectivity",
            "Offsets",
        ),
        (),
    ),
    "PolyData": (("NumberOfPoints", "Points"), ()),
    "ImageData": ((), ("WholeExtent", "Origin", "Spacing")),
    "StructuredGrid": (("Points",), ("Dimensions",)),
    "RectilinearGrid": (("XCoordinates", "YCoordinates", "ZCoordinates"), ("Dimensions",)),
}
CELL_GROUP = ("NumberOfCells", "NumberOfConnectivityIds", "Offsets", "Connectivity")


def problems(path: str) -> list[str]:
    """Each problem found, one line each; none for a file whose structure is
    sound. A file that cannot be opened as VTKHDF is one problem."""
    try:
        with open_root(path, path) as root:
            return _root(root)
    except VtkFormatError as e:
        return [_bare(str(e), path)]
    except (KeyError, ValueError, TypeError, RuntimeError) as e:
        # What h5py makes of a damaged file, as reading reports it.
        return [f"the HDF5 file cannot be read: {e}"]


def _bare(message: str, path: str) -> str:
    """A message without the file's name, which the caller gives."""
    return message[len(path) + 2 :] if message.startswith(path + ": ") else message


def _root(root: Root) -> list[str]:
    if root.kind not in COMPOSITE_KINDS:
        return _dataset(root)
    found: list[str] = []
    if root.kind == "MultiBlockDataSet":
        assembly = root.group.get("Assembly")
        if assembly is None or hasattr(assembly, "shape"):
            found.append(f"{root.where}/Assembly: no such group")
        else:
            found += _links(root, assembly)
    indices = []
    for name, obj in root.group.items():
        if name == "Assembly" or not hasattr(obj, "items"):
            continue
        if "Type" not in obj.attrs:
            continue
        try:
            leaf = Root(obj, root.name)
        except VtkFormatError as e:
            found.append(_bare(str(e), root.name))
            continue
        if root.kind == "PartitionedDataSetCollection":
            index = obj.attrs.get("Index")
            if index is None:
                found.append(f"{leaf.where}: no Index attribute")
            else:
                indices.append(int(np.asarray(index).reshape(-1)[0]))
        found += (
            _dataset(leaf)
            if leaf.kind not in COMPOSITE_KINDS
            else [f"{leaf.where}: a composite ({leaf.kind}) as a leaf of a composite"]
        )
    if len(set(indices)) != len(indices):
        found.append(f"{root.where}: two leaves of one Index ({sorted(indices)})")
    return found


def _links(root: Root, node: Any) -> list[str]:
    import h5py

    found = []
    for name in node:
        link = node.get(name, getlink=True)
        where = f"{node.name.strip('/')}/{name}"
        if isinstance(link, h5py.SoftLink):
            target = root.group.file.get(link.path)
            if target is None or hasattr(target, "shape"):
                found.append(f"{where}: a link to {link.path}, no such group")
        elif isinstance(link, h5py.HardLink) and hasattr(node[name], "items"):
            found += _links(root, node[name])
        else:
            found.append(f"{where}: neither a group nor a link to one")
    return found


def _dataset(root: Root) -> list[str]:
    found: list[str] = []
    datasets, attributes = NEEDS[root.kind]
    for name in datasets:
        obj = root.group.get(name)
        if obj is None or not hasattr(obj, "shape"):
            found.append(f"{root.where}/{name}: no such dataset")
    for name in attributes:
        if name not in root.group.attrs:
            found.append(f"{root.where}: no {name} attribute")
    if root.kind == "PolyData":
        for kind in TOPOLOGIES:
            if not root.has(kind):
                # Read as no cells of the kind; the VTK library expects all four.
                found.append(f"{root.where}/{kind}: no such group")
                continue
            for name in CELL_GROUP:
                if not _has_dataset(root, f"{kind}/{name}"):
                    found.append(f"{root.where}/{kind}/{name}: no such dataset")
    if root.has("Steps"):
        found += _steps(root)
    elif root.kind in ("UnstructuredGrid", "PolyData"):
        found += _sizes(root)
    return found


def _has_dataset(root: Root, path: str) -> bool:
    obj = root.group.get(path)
    return obj is not None and hasattr(obj, "shape")


def _steps(root: Root) -> list[str]:
    steps = root.group["Steps"]
    n = steps.attrs.get("NSteps")
    if n is None:
        return [f"{root.where}/Steps: no NSteps attribute"]
    values = steps.get("Values")
    if values is None or not hasattr(values, "shape"):
        return [f"{root.where}/Steps/Values: no such dataset"]
    if values.shape != (int(np.asarray(n).reshape(-1)[0]),):
        return [f"{root.where}/Steps/Values: shape {values.shape} for {n} steps"]
    return []


def _sizes(root: Root) -> list[str]:
    """The shapes of a file without steps against the counts it declares."""
    found: list[str] = []

    parts = 0

    def count(path: str) -> int | None:
        """The sum of a count's rows of the partitions (NumberOfPoints has
        one row per partition)."""
        if not _has_dataset(root, path):
            return None  # reported missing already
        try:
            values = root.ints(path)
            return int(values[: parts or len(values)].sum())
        except VtkFormatError as e:
            found.append(_bare(str(e), root.name))
            return None

    def rows(path: str, want: int | None, what: str) -> None:
        if want is None or not _has_dataset(root, path):
            return
        held = root.group[path].shape
        if not held or held[0] < want:
            found.append(f"{root.where}/{path}: shape {held}, where {what} need {want} rows")

    points = count("NumberOfPoints")
    if points is None:
        return found
    parts = len(root.ints("NumberOfPoints"))
    if not parts:
        return found
    rows("Points", points, "the points")
    if _has_dataset(root, "Points") and root.group["Points"].shape[1:] != (3,):
        found.append(f"{root.where}/Points: shape {root.group['Points'].shape}, not (points, 3)")
    prefixes = [""] if root.kind == "UnstructuredGrid" else [f"{t}/" for t in TOPOLOGIES]
    cells_all = 0
    for prefix in prefixes:
        cells = count(prefix + "NumberOfCells")
        ids = count(prefix + "NumberOfConnectivityIds")
        for name in ("NumberOfCells", "NumberOfConnectivityIds"):
            if _has_dataset(root, prefix + name) and len(root.group[prefix + name]) != parts:
                found.append(
                    f"{root.where}/{prefix}{name}: {len(root.group[prefix + name])} rows "
                    f"for {parts} partitions"
                )
        rows(prefix + "Offsets", None if cells is None else cells + parts, "the cells")
        rows(prefix + "Connectivity", ids, "the connectivity ids")
        cells_all += cells or 0
    if root.kind == "UnstructuredGrid":
        rows("Types", cells_all, "the cells")
    for group, want, what in (
        ("PointData", points, "the points"),
        ("CellData", cells_all, "the cells"),
    ):
        for name in root.names(group):
            rows(f"{group}/{name}", want, what)
    return found
