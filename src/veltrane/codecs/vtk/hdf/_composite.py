"""Composite VTKHDF files: a MultiBlockDataSet, whose ``Assembly`` group is
its tree (subgroups nested blocks, soft links the leaves, named by the link),
and a PartitionedDataSetCollection, its leaves in the order of their
``Index``, named by their groups. Each leaf is a group under ``/VTKHDF``
read as a file of its own kind; a group without ``Type`` is an empty block.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import numpy as np

from ..model._mesh import Mesh
from ..model._multiblock import MultiBlock
from ._file import COMPOSITE_KINDS, Root

# How deep an Assembly may nest: a file's tree, not a loop of links.
MAX_DEPTH = 64

Leaf = Callable[[Root], Mesh]


def leaf_roots(root: Root) -> list[tuple[str, Root | None]]:
    """The leaf groups under /VTKHDF, by name, in the file's order, as Roots
    (None for a group without Type: an empty block)."""
    found = []
    for name, obj in root.group.items():
        if name == "Assembly" or hasattr(obj, "shape") or not hasattr(obj, "items"):
            continue
        found.append((name, _leaf(root, obj)))
    return found


def _leaf(root: Root, group: Any) -> Root | None:
    if "Type" not in group.attrs:
        return None
    leaf = Root(group, root.name)
    if leaf.kind in COMPOSITE_KINDS:
        leaf.fail(f"{leaf.where}: a composite ({leaf.kind}) as a leaf of a composite")
    leaf.step = root.step
    return leaf


def read_composite(root: Root, read_leaf: Leaf) -> MultiBlock:
    """The blocks of a composite file, each leaf read by `read_leaf`."""
    if root.kind == "PartitionedDataSetCollection":
        indexed = []
        for name, leaf in leaf_roots(root):
            index = None if leaf is None else leaf.group.attrs.get("Index")
            try:
                at = int(np.asarray(index).reshape(-1)[0])
            except TypeError, ValueError, IndexError:
                root.fail(f"{root.where}/{name}: Index is {index!r}, not a place in the collection")
            indexed.append((at, name, leaf))
        places = [at for at, _, _ in indexed]
        if len(set(places)) != len(places):
            root.fail(f"{root.where}: two leaves of one Index ({sorted(places)})")
        indexed.sort(key=lambda t: t[0])
        return MultiBlock(
            [None if leaf is None else read_leaf(leaf) for _, _, leaf in indexed],
            [name for _, name, _ in indexed],
        )
    assembly = root.group.get("Assembly")
    if assembly is None or hasattr(assembly, "shape"):
        root.fail(f"{root.where}/Assembly: no such group")
    read: dict[str, Mesh | None] = {}
    return _node(root, assembly, read_leaf, read, 0)


def _node(
    root: Root, node: Any, read_leaf: Leaf, read: dict[str, Mesh | None], depth: int
) -> MultiBlock:
    if depth > MAX_DEPTH:
        root.fail(f"{node.name.strip('/')}: an Assembly nested over {MAX_DEPTH} deep")
    h5py = _h5py()
    block = MultiBlock()
    for name in node:
        link = node.get(name, getlink=True)
        if isinstance(link, h5py.SoftLink):
            target = link.path if link.path.startswith("/") else f"{node.name}/{link.path}"
            if target not in read:
                group = root.group.file.get(target)
                if group is None or hasattr(group, "shape"):
                    root.fail(f"{node.name.strip('/')}/{name}: a link to {target}, no such group")
                leaf = _leaf(root, group)
                # A leaf linked from several places is stored, and read, once.
                read[target] = None if leaf is None else read_leaf(leaf)
            block.append(read[target], name)
            continue
        child = node.get(name)
        if child is None or hasattr(child, "shape"):
            root.fail(f"{node.name.strip('/')}/{name}: neither a group nor a link to one")
        block.append(_node(root, child, read_leaf, read, depth + 1), name)
    return block


def _h5py() -> Any:
    import h5py

    return h5py
