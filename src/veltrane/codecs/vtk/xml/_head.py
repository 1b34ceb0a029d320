"""The XML structure of a VTK XML file: its elements, parsed once by expat.

The parser never sees the data: the text of each DataArray is skipped with a
byte search for the next '<' and only its byte range is kept, for the native
decoders (a native scan makes sure it holds nothing that could make the
document no XML, or else expat is given it after all); raw appended data is
no XML at all, so the parse stops at <AppendedData> and only where its bytes
start and end is kept. Expat is fed the file a tag at a time, each piece
ending at a '>', so that when an array's start tag has been seen its text is
still unparsed. Positions are byte offsets into the file; an element's line
is found only for an error.
"""

from __future__ import annotations

import mmap
import re
from dataclasses import dataclass, field
from xml.parsers import expat

from ..io import _native
from ..io._errors import VtkFormatError
from ..io._source import Source, show
from ..model._vocabulary import COMPRESSORS as _COMPRESSORS

# The elements whose text is data: numeric arrays and String arrays.
ARRAY_TAGS = frozenset({"DataArray", "Array"})
# The decoders' name of each VTKFile compressor.
COMPRESSORS = {c.xml: c.name for c in _COMPRESSORS}
_BLANKS = re.compile(rb"[ \t\r\n]*")


class Element:
    """One element: its tag, attributes and children; `pos` is where its '<'
    stands, `text` the byte range of an array's data text (None when blank)."""

    __slots__ = ("attrs", "children", "pos", "tag", "text")

    def __init__(self, tag: str, attrs: dict[str, str], pos: int) -> None:
        self.tag = tag
        self.attrs = attrs
        self.pos = pos
        self.children: list[Element] = []
        self.text: tuple[int, int] | None = None

    def find(self, tag: str) -> Element | None:
        """The first child of that tag."""
        return next((c for c in self.children if c.tag == tag), None)

    def findall(self, tag: str) -> list[Element]:
        return [c for c in self.children if c.tag == tag]

    def arrays(self) -> list[Element]:
        """The array children (DataArray, or Array for strings), in file order."""
        return [c for c in self.children if c.tag in ARRAY_TAGS]

    def __repr__(self) -> str:
        return f"<{self.tag} {self.attrs!r} at {self.pos}>"


@dataclass
class Appended:
    """The <AppendedData> element and its data: `start` is the byte after the
    '_' that offsets count from, `stop` where </AppendedData> begins (or the
    file ends); `start` is None when the element holds no data."""

    element: Element
    encoding: str
    start: int | None
    stop: int


@dataclass
class Head:
    root: Element  # <VTKFile>
    appended: Appended | None
    # The arrays whose text was taken to end where their headers say (see
    # _base64_end): a read that fails reads the head again without that.
    guessed: list[Element] = field(default_factory=list)


class _Builder:
    """Expat's handlers: a tree of elements, positions shifted by the bytes of
    array text that expat was never fed."""

    def __init__(self, parser: expat.XMLParserType, guess: bool) -> None:
        self.parser = parser
        self.guess = guess
        self.guessed: list[Element] = []
        self.stack: list[Element] = []
        self.root: Element | None = None
        self.skipped = 0
        self.appended: Element | None = None

    def start(self, tag: str, attrs: dict[str, str]) -> None:
        element = Element(tag, attrs, self.skipped + self.parser.CurrentByteIndex)
        if self.stack:
            self.stack[-1].children.append(element)
        elif self.root is None:
            self.root = element
        self.stack.append(element)
        if tag == "AppendedData" and len(self.stack) == 2:
            self.appended = element

    def end(self, tag: str) -> None:
        self.stack.pop()


def parse_head(source: Source, guess: bool = True) -> Head:
    """The elements of the file up to <AppendedData>, and where its data lies.

    With `guess`, the text of an inline binary array is taken to end where
    its header says when a tag follows there, and is not searched; a damaged
    header may then hide tags, so a head that fails is parsed again without
    guessing, for the message that tells what is wrong.
    """
    parser = expat.ParserCreate()
    # Each piece ends at a '>': a tag cut in two (a '>' inside a value) is
    # taken up again with the next piece, not deferred until the buffer grows.
    parser.SetReparseDeferralEnabled(False)
    b = _Builder(parser, guess)
    try:
        return _parse(source, parser, b)
    except VtkFormatError:
        if not b.guessed:
            raise
    return parse_head(source, guess=False)


def _parse(source: Source, parser: expat.XMLParserType, b: _Builder) -> Head:
    data, n = source.data, len(source.data)
    parser.StartElementHandler = b.start
    parser.EndElementHandler = b.end
    pos = 0
    while b.appended is None and pos < n:
        top = b.stack[-1] if b.stack else None
        if top is not None and top.tag in ARRAY_TAGS:
            pos = _skip_text(source, top, pos, b)
            if pos >= n:
                break
        gt = data.find(b">", pos)
        end = n if gt < 0 else gt + 1
        _feed(source, parser, data[pos:end], b.skipped)
        pos = end
    if b.appended is None:
        if b.stack and pos >= n:
            # Expat would say "no element found": say which one is cut short.
            top = b.stack[-1]
            source.fail(n, f"the file ends inside <{top.tag}> of line {source.line_of(top.pos)}")
        _feed(source, parser, b"", b.skipped, final=True)
    root = b.root
    assert root is not None  # expat refuses a document without one
    if root.tag != "VTKFile":
        source.fail(root.pos, f"the root element is <{show(root.tag)}>, not <VTKFile>")
    appended = None if b.appended is None else _appended(source, b.appended, pos)
    return Head(root, appended, b.guessed)


def _skip_text(source: Source, array: Element, pos: int, b: _Builder) -> int:
    """Moves past the text of an array up to its next tag, keeping its range.

    The text is not fed to expat but looked over for any byte that could make
    it no XML (ASCII and base64 text hold none); where one stands, expat is
    fed the text after all, and says whether and where it is broken."""
    data = source.data
    lt = _base64_end(data, array, pos, b)
    if lt is not None:
        odd = _native.xml.odd_text(data, pos, lt)
        if odd < lt:
            # No plain base64 up to where its header says: found by its end tag.
            b.guessed.remove(array)
            lt = None
    if lt is None:
        lt = data.find(b"<", pos)
        if lt < 0:
            lt = len(data)
        odd = _native.xml.odd_text(data, pos, lt)
    first = _BLANKS.match(data, pos, lt)
    start = lt if first is None else first.end()
    if start < lt:
        if array.text is not None:
            source.fail(start, f"{_name(array)}: its data is interrupted by an element")
        array.text = (start, lt)
    # What comes before the odd byte is plain text, but for the "]]" of a "]]>".
    fed = lt if odd >= lt else max(pos, odd - 2)
    b.skipped += fed - pos
    if fed < lt:
        _feed(source, b.parser, data[fed:lt], b.skipped)
    return lt


def _base64_end(data: bytes | mmap.mmap, array: Element, pos: int, b: _Builder) -> int | None:
    """Where the text of an inline binary array ends, from its header, when
    blanks and a tag follow there: the text, often most of the file, is then
    not searched for its end here as well as decoded later. None otherwise."""
    if not b.guess or array.attrs.get("format") != "binary" or b.root is None:
        return None
    attrs = b.root.attrs
    compressor = attrs.get("compressor")
    if compressor is not None and compressor not in COMPRESSORS:
        return None
    first = _BLANKS.match(data, pos)
    start = pos if first is None else first.end()
    if start >= len(data):
        return None
    end = _native.xml.base64_end(
        data,
        start,
        attrs.get("header_type") == "UInt64",
        attrs.get("byte_order") == "BigEndian",
        None if compressor is None else COMPRESSORS[compressor],  # type: ignore[arg-type]
    )
    if end is None:
        return None
    after = _BLANKS.match(data, end)
    lt = end if after is None else after.end()
    if data[lt : lt + 1] != b"<":
        return None
    b.guessed.append(array)
    return lt


def _feed(
    source: Source, parser: expat.XMLParserType, piece: bytes, skipped: int, final: bool = False
) -> None:
    try:
        parser.Parse(piece, final)
    except expat.ExpatError as e:
        where = skipped + parser.ErrorByteIndex
        source.fail(where, f"malformed XML: {expat.ErrorString(e.code)}")


def _appended(source: Source, element: Element, tag_end: int) -> Appended:
    """Where the data of <AppendedData> starts (after blanks and '_') and ends."""
    data = source.data
    encoding = element.attrs.get("encoding", "")
    if encoding not in ("raw", "base64"):
        source.fail(
            element.pos, f"AppendedData: encoding {show(encoding)}, expected 'raw' or 'base64'"
        )
    first = _BLANKS.match(data, tag_end)
    at = tag_end if first is None else first.end()
    if data[tag_end - 2 : tag_end] == b"/>" or data[at : at + 1] != b"_":
        # No data: an error only for an array that looks for some.
        return Appended(element, encoding, None, at)
    start = at + 1
    stop = data.rfind(b"</AppendedData>", start)
    return Appended(element, encoding, start, len(data) if stop < 0 else stop)


def _name(element: Element) -> str:
    return f"{element.tag} {show(element.attrs.get('Name', ''))}"
