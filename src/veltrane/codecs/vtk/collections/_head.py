"""The XML of the files that name other files (.pvtu and siblings, .vtm, .pvd):
small trees of elements with their lines, parsed by expat.

These files hold no data of their own, so the whole file is parsed; only the
look at a file's ``VTKFile type`` stops at the first element.
"""

from __future__ import annotations

import os
from collections.abc import Callable
from dataclasses import dataclass, field
from xml.parsers import expat

from ..io import _remote
from ..io._errors import VtkFormatError
from ..io._source import Source, show

# A head is found within the first few KiB; this bounds the look at a large
# file whose first element never comes.
_PEEK_LIMIT = 1 << 20


@dataclass
class Element:
    """An element: its tag, attributes, children and the line it starts on."""

    tag: str
    attrs: dict[str, str]
    line: int
    children: list[Element] = field(default_factory=list)

    def find(self, tag: str) -> Element | None:
        """The first child of a tag, or None."""
        return next((c for c in self.children if c.tag == tag), None)


class _Found(Exception):
    """Stops the parse at the first element."""


def _parser() -> expat.XMLParserType:
    parser = expat.ParserCreate()
    parser.buffer_text = False
    return parser


def vtkfile_type(source: Source) -> str | None:
    """The ``type`` of an XML file's ``VTKFile`` element, None when the first
    element is another, or there is none within the first MiB.

    Raises VtkFormatError when the XML before that element is broken.
    """
    found: list[dict[str, str]] = []

    def start(tag: str, attrs: dict[str, str]) -> None:
        found.append({"tag": tag, **attrs})
        raise _Found

    parser = _parser()
    parser.StartElementHandler = start
    data, pos, end = source.data, source.start, min(len(source.data), _PEEK_LIMIT)
    try:
        while pos < end and not found:
            chunk = bytes(data[pos : min(pos + 4096, end)])
            pos += len(chunk)
            parser.Parse(chunk, False)
    except _Found:
        pass
    except expat.ExpatError as e:
        raise VtkFormatError(
            source.name, e.lineno, f"broken XML: {expat.errors.messages[e.code]}"
        ) from None
    if not found or found[0]["tag"] != "VTKFile":
        return None
    return found[0].get("type")


def parse(source: Source) -> Element:
    """The whole file as a tree of elements; its root.

    Raises
    ------
    VtkFormatError
        Naming the line where the XML is broken, or where raw appended data
        starts (these files name others and hold none).
    """
    stack: list[Element] = []
    root: list[Element] = []
    parser = _parser()

    def start(tag: str, attrs: dict[str, str]) -> None:
        element = Element(tag, attrs, parser.CurrentLineNumber)
        if stack:
            stack[-1].children.append(element)
        else:
            root.append(element)
        stack.append(element)

    def end(tag: str) -> None:
        stack.pop()

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    try:
        parser.Parse(bytes(source.data[source.start :]), True)
    except expat.ExpatError as e:
        raise VtkFormatError(
            source.name, e.lineno, f"broken XML: {expat.errors.messages[e.code]}"
        ) from None
    return root[0]


def base_dir(source: Source) -> str:
    """Where the files a source names are found: beside it, or for bytes and
    unnamed streams, the current directory."""
    name = source.name
    if name.startswith("<") and name.endswith(">"):
        return os.getcwd()
    return os.path.dirname(os.path.abspath(name))


def child_path(source: Source, element: Element, attr: str) -> str:
    """The path an element's attribute names, relative to the source's folder
    (a URL for a source read from one).

    Raises VtkFormatError when the attribute is missing or empty, or names a
    file on another host or store than a URL's.
    """
    name = element.attrs.get(attr, "").strip()
    if not name:
        raise VtkFormatError(
            source.name, element.line, f"<{element.tag}> names no file (no {attr} attribute)"
        )
    if _remote.is_url(source.name):
        try:
            return _remote.join(source.name, name)
        except ValueError as e:
            raise VtkFormatError(
                source.name, element.line, f"<{element.tag}> {attr} {show(name, 200)}: {e}"
            ) from None
    return os.path.join(base_dir(source), name)


def read_child[T](source: Source, line: int, what: str, path: str, read: Callable[[], T]) -> T:
    """read() of the file at `path`, which `source` names on `line` as its
    `what` ('piece', 'block', 'step'). A missing file is a VtkFormatError
    naming `source` and that line: a local one before read() is called, one
    at a URL when fetching it finds none (asking first would be a request
    more)."""
    missing = VtkFormatError(source.name, line, f"{what} file {show(path, 200)} is missing")
    if not _remote.is_url(path):
        if not os.path.isfile(path):
            raise missing
        return read()
    try:
        return read()
    except FileNotFoundError as e:
        if e.filename != path:
            raise
        raise missing from None


def number(source: Source, element: Element, attr: str, default: float | None = None) -> float:
    """A float attribute, or `default` when it is absent."""
    text = element.attrs.get(attr)
    if text is None:
        if default is None:
            raise VtkFormatError(source.name, element.line, f"<{element.tag}> has no {attr}")
        return default
    try:
        return float(text)
    except ValueError:
        raise VtkFormatError(
            source.name, element.line, f"<{element.tag}> {attr}: not a number: {show(text)}"
        ) from None


def integer(source: Source, element: Element, attr: str) -> int | None:
    """An integer attribute, or None when it is absent."""
    text = element.attrs.get(attr)
    if text is None:
        return None
    try:
        return int(text)
    except ValueError:
        raise VtkFormatError(
            source.name, element.line, f"<{element.tag}> {attr}: not a whole number: {show(text)}"
        ) from None


def write_text(path: str, text: str) -> None:
    """Writes a small file under a temporary name beside it, then renames it
    over `path`, so that no half-written file is ever found there."""
    tmp = f"{path}.{os.getpid()}.tmp"
    try:
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
