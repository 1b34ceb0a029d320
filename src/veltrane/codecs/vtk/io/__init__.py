"""Plumbing shared by every format: the bytes of a file (`Source`), the
errors, the files a writer makes, how much the writers take at a time, and
the native modules."""

from ._errors import VtkFormatError, VtkUnsupportedError, VtkWarning
from ._source import Input, Source, show

__all__ = ["Input", "Source", "VtkFormatError", "VtkUnsupportedError", "VtkWarning", "show"]
