"""A tree of datasets, as a .vtm file holds it: children in order, each a Mesh,
another tree or nothing (an empty block), each with a name or none."""

from __future__ import annotations

from collections.abc import Iterable, Iterator
from typing import overload

from ._mesh import Mesh

# A block: a mesh, a tree of its own, or nothing (an empty block).
type Child = Mesh | MultiBlock | None


class MultiBlock:
    """Blocks in order, each a Mesh, a MultiBlock or None (an empty block).

    A sequence of its children: ``len(mb)``, ``mb[i]`` (a negative i counts
    from the end) and iteration; ``mb["name"]`` finds the one child of that
    name. `leaves` walks the meshes of the whole tree.

    Parameters
    ----------
    children : iterable of Mesh, MultiBlock or None, optional
        The blocks, in order.
    names : iterable of str or None, optional
        One name per child (None for a child without one); all None when left
        out.

    Attributes
    ----------
    children : list of Mesh, MultiBlock or None
    names : list of str or None
        As long as `children`.
    """

    def __init__(
        self, children: Iterable[Child] = (), names: Iterable[str | None] | None = None
    ) -> None:
        self.children: list[Child] = list(children)
        self.names: list[str | None] = [None] * len(self.children) if names is None else list(names)
        if len(self.names) != len(self.children):
            raise ValueError(
                f"{len(self.names)} names for {len(self.children)} children: one each, please"
            )
        for child in self.children:
            if child is not None and not isinstance(child, (Mesh, MultiBlock)):
                raise TypeError(
                    f"a block is a Mesh, a MultiBlock or None, not {type(child).__name__}"
                )

    def append(self, child: Child, name: str | None = None) -> None:
        """Adds a block at the end."""
        if child is not None and not isinstance(child, (Mesh, MultiBlock)):
            raise TypeError(f"a block is a Mesh, a MultiBlock or None, not {type(child).__name__}")
        self.children.append(child)
        self.names.append(name)

    def __len__(self) -> int:
        return len(self.children)

    def __iter__(self) -> Iterator[Child]:
        return iter(self.children)

    @overload
    def __getitem__(self, key: int | str) -> Child: ...
    @overload
    def __getitem__(self, key: slice) -> list[Child]: ...
    def __getitem__(self, key: int | str | slice) -> Child | list[Child]:
        """The child at a position, or the one child of a name.

        Raises
        ------
        IndexError
            For a position out of range.
        KeyError
            For a name no child has, or one that several children share.
        """
        if isinstance(key, str):
            found = [i for i, name in enumerate(self.names) if name == key]
            if not found:
                raise KeyError(f"no block named {key!r}")
            if len(found) > 1:
                raise KeyError(f"{len(found)} blocks are named {key!r}, at {found}: index them")
            return self.children[found[0]]
        return self.children[key]

    def keys(self) -> list[str | None]:
        """The children's names, in order (None for an unnamed one)."""
        return list(self.names)

    def items(self) -> Iterator[tuple[str | None, Child]]:
        """(name, child) of each child, in order."""
        return zip(self.names, self.children)

    def leaves(self) -> Iterator[Mesh]:
        """Every mesh of the tree, depth first in the order of the children, as
        the VTK library's tree iterator visits them; empty blocks are left out."""
        for child in self.children:
            if isinstance(child, MultiBlock):
                yield from child.leaves()
            elif child is not None:
                yield child

    def __repr__(self) -> str:
        shown = []
        for name, child in self.items():
            what = "empty" if child is None else repr(child)
            shown.append(what if name is None else f"{name!r}: {what}")
        return f"MultiBlock({len(self)} blocks: {', '.join(shown)})" if shown else "MultiBlock()"
