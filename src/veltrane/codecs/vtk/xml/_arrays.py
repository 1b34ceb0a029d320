"""The arrays of an XML file: each DataArray decoded, by native code, from its
text (ascii, or inline base64) or from the appended data, straight into an
array of its final type.

Values are read in the type the file declares; points become float64 and
cell ids int64 on the way, by an exact widening where there is one. What the
decoders decline comes back as a byte offset and a reason, which become a
VtkFormatError naming the array, its element's line or the byte of the
appended data, and why.
"""

from __future__ import annotations

import re
from typing import Any, NoReturn, cast

import numpy as np

from ..io import _native
from ..io._errors import VtkFormatError, VtkUnsupportedError, surplus, warn
from ..io._source import Source, show
from ..model._mesh import ArrayInfo
from ..model._select import Selection
from ..model._vocabulary import NUMBER_TYPES
from ._head import COMPRESSORS, Element, Head
from ._runs import RunError, joined_runs

TYPE_CODES = {t.xml: t.code for t in NUMBER_TYPES}
# The widenings the decoders make exactly, straight into the final array.
_WIDENS = {"d": frozenset("fbBhHiI"), "q": frozenset("bBhHiI")}
_BLANKS = re.compile(rb"[ \t\n\v\f\r]*")
_TOKEN = re.compile(rb"[^ \t\n\v\f\r<]*")
# Counts, offsets and extents are 64-bit integers to every reader of these
# files, and the sizes made of them must be too: a larger one is damage.
INT64_MAX = 2**63 - 1
# A whole number as attributes hold it: blanks around it, no underscores.
_WHOLE = re.compile(r"\s*([+-]?)0*([0-9]+)\s*")


def whole_number(text: str) -> int | None:
    """The whole number an attribute's text (or a word of it) holds, blanks
    around it allowed, or None. Past 64 bits only its size counts: a number
    of more digits than that is taken as 10**19, too large all the same."""
    m = _WHOLE.fullmatch(text)
    if m is None:
        return None
    # int() of thousands of digits is refused, and slow before that.
    value = int(m[2]) if len(m[2]) <= 19 else 10**19
    return -value if m[1] == "-" else value


def count_of(text: str | None) -> int | None:
    """A whole number of 0 to INT64_MAX as an attribute holds it (blanks
    around it allowed), or None."""
    value = None if text is None else whole_number(text)
    return value if value is not None and 0 <= value <= INT64_MAX else None


def describe(element: Element) -> str:
    """An array as messages name it: "DataArray 'temperature'"."""
    return f"{element.tag} {show(element.attrs.get('Name', ''))}"


class ArrayReader:
    """Decodes the arrays of one file, on up to `threads` threads each."""

    def __init__(
        self,
        source: Source,
        head: Head,
        threads: int,
        into: dict[tuple[str, str], np.ndarray] | None = None,
    ) -> None:
        self.source = source
        self.data = source.data
        self.appended = head.appended
        self.threads = threads
        attrs = head.root.attrs
        order = attrs.get("byte_order", "LittleEndian")
        if order not in ("LittleEndian", "BigEndian"):
            source.fail(head.root.pos, f"VTKFile: byte_order {show(order)} is no byte order")
        self.big_endian = order == "BigEndian"
        header = attrs.get("header_type", "UInt32")
        if header not in ("UInt32", "UInt64"):
            source.fail(head.root.pos, f"VTKFile: header_type {show(header)}, not UInt32 or UInt64")
        self.header64 = header == "UInt64"
        self.compressor_name = attrs.get("compressor")
        self.root_pos = head.root.pos
        # (array, how, details), for the command line's --verbose.
        self.paths: list[tuple[str, str, str]] = []
        # The binary arrays decoded whole: every byte of their text was read.
        self.decoded: set[int] = set()
        # Where arrays go instead of new memory, by (holder tag, name): a
        # piece's share of the arrays that join a parallel file's pieces.
        self.into = into or {}
        # Tuples left out, by line: told once the whole file has been read.
        self.notes: list[tuple[int, str]] = []
        # The arrays and geometry to decode; None for all of them.
        self.select: Selection | None = None

    def tell(self) -> None:
        """A VtkWarning for each note, once the file has been read."""
        for line, note in self.notes:
            warn(self.source.name, line, note)

    def fail(self, element: Element, reason: str) -> NoReturn:
        self.source.fail(element.pos, f"{describe(element)}: {reason}")

    # numbers -------------------------------------------------------------------

    def numbers(
        self,
        element: Element,
        count: int | None,
        out: str | None = None,
        into: np.ndarray | None = None,
        components: int | None = 1,
    ) -> np.ndarray:
        """The array's values, 1-D: `count` of them (None: as many as it holds),
        in NumPy type `out` ('d' for points, 'q' for cell ids; None for the
        declared type). `into`, of that type and size, is where they go
        (decoded there where they can be) and what is returned; otherwise
        ignored. The array must declare `components` (absent: 1) and, where
        it declares NumberOfTuples, no fewer than `count` / `components`;
        None leaves both to the caller."""
        if count is not None and count > INT64_MAX:
            # A product of counts that each fit: tuples and components, points.
            self.fail(element, f"{count} values expected, more than a 64-bit count")
        if components is not None:
            k = self.int_attr(element, "NumberOfComponents", 1)
            if k != components:
                self.fail(element, f"NumberOfComponents {k}, where {components} belong")
            if "NumberOfTuples" in element.attrs:
                # Fewer than needed contradicts the piece; more is tuples
                # beyond what it needs, which the data must then hold.
                tuples = self.int_attr(element, "NumberOfTuples")
                if count is not None and tuples * k < count:
                    self.fail(element, f"NumberOfTuples {tuples}, where {count // k} belong")
        code = self.code(element)
        want = code if out is None else out
        if into is not None and (into.dtype != np.dtype(want) or into.size != count):
            into = None
        direct = want if want == code or code in _WIDENS.get(want, ()) else code
        fmt = element.attrs.get("format")
        if fmt == "ascii":
            # Points of floats are read straight into float64, exact to the
            # text; anything else in the declared type, which judges every
            # value (-0.5 is no UInt8), and widened after.
            values = self._ascii(element, count, "d" if want == "d" and code in "fd" else code)
        elif fmt in ("binary", "appended"):
            target = into if direct == want else None
            values = self._binary(element, count, code, direct, fmt == "appended", target)
        else:
            self.fail(element, f"format {show(fmt or '')}, expected ascii, binary or appended")
        if values.dtype != np.dtype(want):
            values = self._convert(element, values, want)
        if into is not None and values is not into:
            into[...] = values
            return into
        return values

    def code(self, element: Element) -> str:
        type_name = element.attrs.get("type")
        if type_name is None:
            self.fail(element, "no type")
        code = TYPE_CODES.get(type_name)
        if code is None:
            raise VtkUnsupportedError(
                self.source.name,
                self.source.line_of(element.pos),
                f"{describe(element)}: type {show(type_name)} where numbers belong",
            )
        return code

    def _convert(self, element: Element, values: np.ndarray, want: str) -> np.ndarray:
        """The widenings the decoders leave: integer points (64-bit ones rounded,
        as the VTK library rounds them), cell ids of ascii text, and UInt64
        cell ids that fit int64."""
        if want == "d":
            return values.astype(np.float64)
        if values.dtype.kind == "f":
            self.fail(element, f"{element.attrs['type']} values where indices belong")
        if values.size and values.max() > INT64_MAX:
            self.fail(element, f"index {values.max()} is too large")
        return values.astype(np.int64)

    def _ascii(self, element: Element, count: int | None, code: str) -> np.ndarray:
        self.paths.append((element.attrs.get("Name", ""), "xml-ascii", ""))
        blocks = _native.blocks
        if element.text is None:
            if count:
                self.fail(element, f"holds no values, {count} expected")
            return np.zeros(0, np.bool_ if code == "?" else code)
        start, stop = element.text
        data = self.data
        if count is None:
            count = blocks.count_tokens(data, start, stop)
        # Cut at the element's end: a number short is found there, not in the
        # next element's text.
        with memoryview(data)[:stop] as view:
            got = blocks.read_ascii(view, start, count, code, self.threads)
        if got[0] is not None:
            values, end = got
            if _BLANKS.match(data, end, stop).end() < stop:  # type: ignore[union-attr]
                self._too_many(element, count, end, stop)
            return values
        where = got[1]
        if where >= stop:
            k = blocks.count_tokens(data, start, stop)
            self.fail(element, f"holds {k} values, {count} expected")
        if blocks.count_tokens(data, start, where) >= count:
            self._too_many(element, count, where, stop)
        token = data[where : _TOKEN.match(data, where, stop).end()]  # type: ignore[union-attr]
        text = token.decode("utf-8", "surrogateescape")
        try:
            float(text) if code in "fd" else int(text)
        except ValueError:
            noun = "a number" if code in "fd" else "an integer"
            self.source.fail(where, f"{describe(element)}: expected {noun}, found {show(text)}")
        self.source.fail(
            where,
            f"{describe(element)}: {show(text)} does not fit the type {element.attrs['type']}",
        )

    def _too_many(self, element: Element, count: int, where: int, stop: int) -> NoReturn:
        more = _native.blocks.count_tokens(self.data, where, stop)
        self.fail(element, f"holds {count + more} values, {count} expected")

    def _binary(
        self,
        element: Element,
        count: int | None,
        code: str,
        out: str,
        appended: bool,
        into: np.ndarray | None = None,
    ) -> np.ndarray:
        compressor = None
        if self.compressor_name is not None:
            compressor = COMPRESSORS.get(self.compressor_name)
            if compressor is None:
                raise VtkUnsupportedError(
                    self.source.name,
                    self.source.line_of(self.root_pos),
                    f"VTKFile: compressor {show(self.compressor_name)} is not one this reader has",
                )
        if appended:
            start, stop, base64, origin = self._appended_range(element)
        elif element.text is None:
            if count:
                self.fail(element, f"holds no data, {count} values expected")
            return np.zeros(0, out)
        else:
            (start, stop), base64, origin = element.text, True, None
        how = ("appended " if appended else "") + ("base64" if base64 else "raw")
        name = element.attrs.get("Name", "")
        self.paths.append((name, "xml-binary", f"{how}, {compressor or 'uncompressed'}"))
        # The codes and the compressor's name are the decoder's own (checked above).
        got = _native.xml.decode_binary(
            self.data,
            start,
            stop,
            cast(Any, code),
            -1 if count is None else count,
            cast(Any, out),
            base64,
            self.header64,
            self.big_endian,
            cast(Any, compressor),
            self.threads,
            into,
        )
        if got[0] is None:
            _, where, reason = got
            if (
                base64
                and reason.startswith("broken base64")
                and b"=" in self.data[start : where + 1]
            ):
                # Padding met before the end: runs encoded one by one.
                return self._runs(element, start, stop, code, count, out, compressor, into, origin)
            self._fail_at(element, where, reason, origin)
        values, end = got
        if origin is None and _BLANKS.match(self.data, end, stop).end() < stop:  # type: ignore[union-attr]
            self.source.fail(end, f"{describe(element)}: more text after its data")
        self.decoded.add(id(element))
        return values

    def _fail_at(self, element: Element, where: int, reason: str, origin: int | None) -> NoReturn:
        """A fault at byte `where` of the file: its line in inline text, its
        byte within the appended data (which starts at `origin`) otherwise."""
        if origin is None:
            self.source.fail(where, f"{describe(element)}: {reason}")
        self.fail(element, f"{reason} (at byte {where - origin} of the appended data)")

    def _runs(
        self,
        element: Element,
        start: int,
        stop: int,
        code: str,
        count: int | None,
        out: str,
        compressor: str | None,
        into: np.ndarray | None,
        origin: int | None,
    ) -> np.ndarray:
        """A binary array whose base64 text is several padded runs: decoded
        run by run into its raw payload, which is then read as raw."""
        try:
            raw, whole = joined_runs(
                bytes(self.data[start:stop]),
                start,
                self.header64,
                self.big_endian,
                compressor is not None,
            )
        except RunError as e:
            self._fail_at(element, e.where, e.reason, origin)
        if origin is None and not whole:
            self.fail(element, "more text after its data")
        got = _native.xml.decode_binary(
            raw,
            0,
            len(raw),
            cast(Any, code),
            -1 if count is None else count,
            cast(Any, out),
            False,
            self.header64,
            self.big_endian,
            cast(Any, compressor),
            self.threads,
            into,
        )
        if got[0] is None:
            self.fail(element, f"{got[2]} (in its base64 runs, decoded)")
        self.decoded.add(id(element))
        return got[0]

    def declared_count(self, element: Element) -> int | None:
        """How many values a binary array's header says it holds, the payload
        unread; None where that takes more than a look at the header, or the
        array is not such (the read says what is wrong)."""
        fmt = element.attrs.get("format")
        code = TYPE_CODES.get(element.attrs.get("type", ""))
        compressor = COMPRESSORS.get(self.compressor_name or "")
        if code is None or (self.compressor_name is not None and compressor is None):
            return None
        if fmt == "binary" and element.text is not None:
            (start, stop), base64 = element.text, True
        elif fmt == "appended":
            try:
                start, stop, base64, _ = self._appended_range(element)
            except VtkFormatError:
                return None
        else:
            return None
        return _native.xml.payload_values(
            self.data,
            start,
            stop,
            cast(Any, code),
            base64,
            self.header64,
            self.big_endian,
            cast(Any, compressor),
        )

    def _appended_range(self, element: Element) -> tuple[int, int, bool, int]:
        """Where an appended array starts and must end, whether it is base64,
        and where the appended data starts."""
        app = self.appended
        if app is None or app.start is None:
            self.fail(element, "format 'appended', but the file has no appended data")
        offset = self.int_attr(element, "offset")
        size = app.stop - app.start
        if not 0 <= offset <= size:
            self.fail(element, f"offset {offset} is outside the {size} bytes of appended data")
        return app.start + offset, app.stop, app.encoding == "base64", app.start

    # data arrays ---------------------------------------------------------------

    def data_array(
        self,
        element: Element,
        n_tuples: int | None,
        role: str = "field",
        into: np.ndarray | None = None,
        what: str = "tuples",
    ) -> tuple[np.ndarray, ArrayInfo]:
        """A point, cell or field array: 1-D for one component, (n, k) for k; in
        its declared type (str for String, bool for Bit). `n_tuples` None takes
        the array's NumberOfTuples, or as many as it holds. Numbers go `into`
        an array of their type and size where one is given.

        An array of more tuples than `n_tuples` (the dataset's `what`, points
        or cells) gives its first `n_tuples`, with a VtkWarning; one of fewer
        is a VtkFormatError."""
        attrs = element.attrs
        k = self.int_attr(element, "NumberOfComponents", 1)
        if k < 1:
            self.fail(element, "NumberOfComponents 0")
        declared = attrs.get("NumberOfTuples")
        held = None
        if declared is not None:
            tuples = self.int_attr(element, "NumberOfTuples", 0)
            if n_tuples is not None and tuples < n_tuples:
                self.fail(element, f"NumberOfTuples {tuples}, where {n_tuples} belong")
            if n_tuples is not None and tuples > n_tuples:
                held = tuples * k
            else:
                n_tuples = tuples
        count = None if n_tuples is None else n_tuples * k
        type_name = attrs.get("type", "")
        if held is None:
            try:
                values = self._values(element, type_name, count, into)
            except VtkFormatError:
                # More values than the dataset needs: taken below, or else
                # the error stands.
                if count is None:
                    raise
                held = self._held(element, type_name)
                if held is None or held <= count or held % k:
                    raise
        if held is not None and count is not None:
            values = self._values(element, type_name, held, None)[:count]
            note = f"{describe(element)} holds " + surplus(held // k, count // k, what)
            self.notes.append((self.source.line_of(element.pos), note))
            if into is not None and into.dtype == values.dtype and into.size == count:
                into[...] = values
                values = into
        if len(values) % k or k > max(len(values), 4096):
            self.fail(element, f"{len(values)} values make no whole number of {k}-tuples")
        if k > 1:
            values = values.reshape(-1, k)
        names = None
        if any(key.startswith("ComponentName") for key in attrs):
            names = [attrs.get(f"ComponentName{j}", "") for j in range(k)]
        return values, ArrayInfo(role=role, type_name=type_name, component_names=names)

    def _values(
        self, element: Element, type_name: str, count: int | None, into: np.ndarray | None
    ) -> np.ndarray:
        if type_name == "String":
            return self._strings(element, count)
        if type_name == "Bit":
            return self._bits(element, count)
        return self.numbers(element, count, into=into, components=None)

    def _held(self, element: Element, type_name: str) -> int | None:
        """How many values an array holds, read from its text or header; None
        where that cannot be told so."""
        fmt = element.attrs.get("format")
        if type_name == "String":
            try:
                return self._bytes(element, None).tobytes().count(b"\0")
            except VtkFormatError:
                return None
        if type_name == "Bit" or type_name not in TYPE_CODES:
            return None
        if fmt == "ascii":
            if element.text is None:
                return 0
            return _native.blocks.count_tokens(self.data, *element.text)
        return self.declared_count(element)

    def _strings(self, element: Element, count: int | None) -> np.ndarray:
        """String values, stored NUL-terminated back to back (in ascii as the
        numbers of their bytes)."""
        raw = self._bytes(element, None).tobytes()
        if raw[-1:] not in (b"", b"\0"):
            self.fail(element, "the last string has no terminating NUL")
        # Counted before a string is made: NULs can be many for their bytes.
        n = raw.count(b"\0")
        if count is not None and n != count:
            self.fail(element, f"holds {n} strings, {count} expected")
        parts = raw.split(b"\0")
        parts.pop()
        return np.array([p.decode("utf-8", "surrogateescape") for p in parts], dtype=np.str_)

    def _bits(self, element: Element, count: int | None) -> np.ndarray:
        """Bit values, packed eight to a byte, the first in the highest bit; in
        ascii one 0 or 1 a value."""
        if element.attrs.get("format") == "ascii":
            return self._ascii(element, count, "?")
        packed = self._bytes(element, None)
        if count is None:
            count = 8 * len(packed)
        elif len(packed) != (count + 7) // 8:
            self.fail(element, f"holds {len(packed)} bytes for {count} bits")
        return np.unpackbits(packed, count=count).astype(np.bool_)

    def _bytes(self, element: Element, count: int | None) -> np.ndarray:
        if element.attrs.get("format") == "ascii":
            return self._ascii(element, count, "B")
        fmt = element.attrs.get("format")
        if fmt not in ("binary", "appended"):
            self.fail(element, f"format {show(fmt or '')}, expected ascii, binary or appended")
        return self._binary(element, count, "B", "B", fmt == "appended")

    def int_attr(self, element: Element, name: str, default: int | None = None) -> int:
        """A whole-number attribute, 0 to INT64_MAX (blanks around it allowed)."""
        text = element.attrs.get(name)
        what = describe(element) if element.tag in ("DataArray", "Array") else element.tag
        if text is None:
            if default is not None:
                return default
            self.source.fail(element.pos, f"{what}: no {name}")
        value = whole_number(text)
        if value is None or value < 0:
            self.source.fail(element.pos, f"{what}: {name} {show(text)} is no count")
        if value > INT64_MAX:
            self.source.fail(
                element.pos, f"{what}: {name} {show(text)} is more than a 64-bit count"
            )
        return value
