"""Multiblock files (.vtm): a tree of ``<Block>`` and ``<Piece>`` groups and
``<DataSet>`` leaves naming one file each, read into a MultiBlock; and the
writing of a MultiBlock as a .vtm file with its leaves in files beside it.

A child goes where its ``index`` says (the next place when it gives none),
as the VTK library places it; places no child takes are empty blocks. A
``<DataSet>`` that names no file is an empty block; a group of no children an
empty MultiBlock. The leaves' files are read side by side on threads.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Iterator
from concurrent.futures import ThreadPoolExecutor
from typing import Any
from xml.sax.saxutils import quoteattr

from ..io._errors import VtkFormatError, VtkUnsupportedError
from ..io._source import Source
from ..model._mesh import Mesh
from ..model._multiblock import MultiBlock
from ..model._vocabulary import EXTENSIONS
from ._head import Element, child_path, integer, parse, read_child, write_text

GROUPS = ("Block", "Piece")
# Groups nested deeper than this are refused: the tree is walked by recursion.
DEPTH = 100
ReadFile = Callable[[str, int], Any]


def _tree(
    source: Source, element: Element, leaves: list[tuple[str, Element]], depth: int = 0
) -> MultiBlock:
    """The MultiBlock of a group element, each leaf a placeholder: the
    position of its file in `leaves`, read later."""
    if depth > DEPTH:
        raise VtkFormatError(source.name, element.line, f"blocks nested over {DEPTH} deep")
    children: list[Any] = []
    names: list[str | None] = []
    taken: set[int] = set()
    for child in element.children:
        if child.tag not in (*GROUPS, "DataSet"):
            continue
        index = integer(source, child, "index")
        at = len(children) if index is None else index
        # A place far past the children would make a list of empty blocks
        # as long as the file says: no more than a million of them.
        if at < 0 or at > len(element.children) + 1_000_000:
            raise VtkFormatError(source.name, child.line, f"<{child.tag}> index {at}: no place")
        if at in taken:
            raise VtkFormatError(
                source.name, child.line, f"<{child.tag}> index {at}: a second block at that place"
            )
        taken.add(at)
        while len(children) <= at:
            children.append(None)
            names.append(None)
        names[at] = child.attrs.get("name")
        if child.tag in GROUPS:
            children[at] = _tree(source, child, leaves, depth + 1)
        elif child.attrs.get("file", "").strip():
            leaves.append((child_path(source, child, "file"), child))
            children[at] = len(leaves) - 1
    tree = MultiBlock()
    tree.children, tree.names = children, names
    return tree


def _fill(tree: MultiBlock, meshes: list[Mesh | MultiBlock]) -> None:
    for i, child in enumerate(tree.children):
        if isinstance(child, MultiBlock):
            _fill(child, meshes)
        elif isinstance(child, int):
            tree.children[i] = meshes[child]


def read_multiblock(source: Source, threads: int, read_file: ReadFile) -> MultiBlock:
    """A .vtm file's tree, every leaf's file read."""
    root = parse(source)
    element = root.find("vtkMultiBlockDataSet")
    if root.tag != "VTKFile" or element is None:
        raise VtkFormatError(source.name, root.line, "no <vtkMultiBlockDataSet> element")
    if any(c.tag == "DataSet" and "group" in c.attrs for c in element.children):
        raise VtkUnsupportedError(
            source.name, root.line, "multiblock files of version 0 (group and dataset) are not read"
        )
    leaves: list[tuple[str, Element]] = []
    tree = _tree(source, element, leaves)

    def one(i: int) -> Mesh | MultiBlock:
        path, child = leaves[i]
        return read_child(source, child.line, "block", path, lambda: read_file(path, per_read))

    workers = max(1, min(len(leaves), threads))
    per_read = max(1, threads // workers)
    with ThreadPoolExecutor(workers) as pool:
        meshes = list(pool.map(one, range(len(leaves))))
    _fill(tree, meshes)
    return tree


def leaf_files(source: Source) -> Iterator[tuple[tuple[str | None, ...], str | None]]:
    """Each DataSet of a .vtm file as (names from the root, its file), in
    file order, for the command line's summary."""
    root = parse(source)
    element = root.find("vtkMultiBlockDataSet")
    if element is None:
        return

    def walk(e: Element, path: tuple[str | None, ...]) -> Iterator[Any]:
        for child in e.children:
            here = (*path, child.attrs.get("name"))
            if child.tag in GROUPS:
                yield from walk(child, here)
            elif child.tag == "DataSet":
                name = child.attrs.get("file", "").strip()
                yield here, (child_path(source, child, "file") if name else None)

    yield from walk(element, ())


def write_multiblock(path: str, tree: MultiBlock, write_file: Callable[[str, Mesh], None]) -> None:
    """Writes `tree` as the .vtm file `path`, its leaves in a folder beside it
    named after it (``blocks.vtm``: ``blocks/blocks_0_1.vtu``, the numbers
    the leaf's place in each level), each written by `write_file`.

    Every leaf is checked to have an XML file before any is written, and the
    .vtm file is written last, so that none names a file that is not there.
    """
    stem = os.path.splitext(os.path.basename(path))[0]
    folder = os.path.join(os.path.dirname(path), stem)
    lines = [
        '<?xml version="1.0"?>',
        '<VTKFile type="vtkMultiBlockDataSet" version="1.0" byte_order="LittleEndian">',
        "  <vtkMultiBlockDataSet>",
    ]
    files: list[tuple[str, Mesh]] = []

    def walk(block: MultiBlock, place: tuple[int, ...], depth: int) -> None:
        pad = "  " * depth
        for i, (name, child) in enumerate(block.items()):
            named = "" if name is None else f" name={quoteattr(name)}"
            if isinstance(child, MultiBlock):
                lines.append(f'{pad}<Block index="{i}"{named}>')
                walk(child, (*place, i), depth + 1)
                lines.append(f"{pad}</Block>")
            elif child is None:
                lines.append(f'{pad}<DataSet index="{i}"{named}/>')
            else:
                ext = EXTENSIONS.get(child.dataset)
                if ext is None:
                    raise ValueError(
                        f"{path}, block {'/'.join(map(str, (*place, i)))}: a {child.dataset} "
                        "mesh has no XML file to go in a .vtm file"
                    )
                file = f"{stem}_{'_'.join(map(str, (*place, i)))}{ext}"
                files.append((os.path.join(folder, file), child))
                named += f" file={quoteattr(f'{stem}/{file}')}"
                lines.append(f'{pad}<DataSet index="{i}"{named}/>')

    walk(tree, (), 2)
    lines += ["  </vtkMultiBlockDataSet>", "</VTKFile>", ""]
    if files:
        os.makedirs(folder, exist_ok=True)
    for file, mesh in files:
        write_file(file, mesh)
    write_text(path, "\n".join(lines))
