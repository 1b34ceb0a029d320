"""A cursor that walks a legacy file's bytes, word by word or line by line."""

from __future__ import annotations

import re
from typing import NamedTuple

from ..io._source import Source

# The next word after any blanks: one match a word, the reader's busiest step.
_NEXT_WORD = re.compile(rb"[ \t\n\v\f\r]*([^ \t\n\v\f\r]+)")


class Word(NamedTuple):
    """A whitespace-separated word of the file and where it stands."""

    text: str
    pos: int
    end: int


class Cursor:
    """A position in a source, moved on by what is read.

    Outside the preamble a file is a stream of words, as the VTK library reads
    it: a section header may run over lines, and its data may start on the
    header's own line (old writers put both on one). Only string values,
    METADATA and BINARY blocks go by lines.
    """

    def __init__(self, source: Source, pos: int = 0) -> None:
        self.source = source
        self.data = source.data
        self.pos = pos

    def word(self) -> Word | None:
        """The next word, moving past it; None at the end of the file."""
        m = _NEXT_WORD.match(self.data, self.pos)
        if m is None:
            self.pos = len(self.data)
            return None
        end = self.pos = m.end()
        return Word(m.group(1).decode("utf-8", "surrogateescape"), m.start(1), end)

    def peek_word(self) -> Word | None:
        pos = self.pos
        try:
            return self.word()
        finally:
            self.pos = pos

    def word_at(self, pos: int) -> str:
        """The word that starts at byte `pos`, for messages."""
        m = _NEXT_WORD.match(self.data, pos)
        return "" if m is None else m.group(1).decode("utf-8", "surrogateescape")

    def line(self) -> bytes | None:
        """The rest of the current line, moving past its end; None at the end."""
        data = self.data
        if self.pos >= len(data):
            return None
        end = data.find(self.source.eol, self.pos)
        if end < 0:
            end = len(data)
        text = data[self.pos : end]
        self.pos = end + 1
        return text

    def line_text(self, pos: int) -> str:
        """The line that holds byte `pos`, for messages."""
        data, eol = self.data, self.source.eol
        start = data.rfind(eol, 0, pos) + 1
        end = data.find(eol, pos)
        text = data[start : len(data) if end < 0 else end]
        return text.decode("utf-8", "surrogateescape").strip()

    def rest_is_blank(self) -> bool:
        """Whether the current line holds nothing more but blanks."""
        end = self.data.find(self.source.eol, self.pos)
        return not self.data[self.pos : len(self.data) if end < 0 else end].strip()

    def next_line_start(self) -> int:
        """Where the line after the current one starts."""
        end = self.data.find(self.source.eol, self.pos)
        return len(self.data) if end < 0 else end + 1
