"""Writing a Mesh as a VTK XML file: the options, the head with an element for
each DataArray, the appended data, and the places filled in once the sizes
of compressed payloads are known (their headers, and the offsets of appended
arrays, which the head holds before the data they count).

The whole document is planned and checked first (``_write_layout``), so that
a mesh that cannot be written is a ValueError before any file appears; the
file is then written beside its target and renamed over it when whole.
"""

from __future__ import annotations

import sys
from concurrent.futures import Executor, ThreadPoolExecutor
from typing import BinaryIO

from ..io._options import compression_level, thread_count
from ..io._output import replacing
from ..model._mesh import Mesh
from ._write_arrays import DataArray
from ._write_layout import Document, layout
from ._write_payload import COMPRESSORS, Encoding, ascii_text, binary, payload_bytes

ENCODINGS = ("appended", "binary", "ascii")
HEADER_TYPES = ("UInt32", "UInt64")
_UINT32_MAX = 2**32 - 1
# Room for an offset: the value, its closing quote and blanks, so that the
# largest offset fits where the head reserved "0".
_OFFSET_ROOM = 21


def write_options(
    encoding: object,
    raw: object,
    compression: object,
    level: object,
    threads: object,
) -> Encoding:
    """The options checked, with the header type still to be chosen."""
    if encoding not in ENCODINGS:
        raise ValueError(f"encoding must be 'appended', 'binary' or 'ascii', not {encoding!r}")
    if not isinstance(raw, bool):
        raise ValueError(f"raw must be True or False, not {raw!r}")
    if raw and encoding != "appended":
        raise ValueError("raw applies to appended data: encoding='appended'")
    if compression is not None and compression not in COMPRESSORS:
        raise ValueError(f"compression must be 'zlib', 'lz4', 'lzma' or None, not {compression!r}")
    level = compression_level(level)
    threads = thread_count(threads)
    return Encoding(
        str(encoding),
        raw,
        None if encoding == "ascii" else compression,
        level,
        False,
        threads,
    )


def write(path: str, mesh: Mesh, dataset: str, enc: Encoding, header_type: object) -> None:
    """Writes `mesh` as the XML file of `dataset` (checked to be the mesh's)."""
    doc = layout(mesh, dataset, enc.mode == "ascii")
    enc = _with_header(enc, header_type, _arrays(doc))
    pool = ThreadPoolExecutor(enc.threads) if enc.mode == "ascii" and enc.threads > 1 else None
    try:
        with replacing(path) as f:
            _Writer(f, enc, pool).document(doc)
    finally:
        if pool is not None:
            pool.shutdown()


def _arrays(doc: Document) -> list[DataArray]:
    return doc.field + [a for section in doc.sections for a in section.arrays]


def _with_header(enc: Encoding, header_type: object, arrays: list[DataArray]) -> Encoding:
    """UInt32 headers, or UInt64 where an array's bytes pass what UInt32 counts."""
    if header_type is not None and header_type not in HEADER_TYPES:
        raise ValueError(f"header_type must be 'UInt32', 'UInt64' or None, not {header_type!r}")
    big = next((a for a in arrays if payload_bytes(a) > _UINT32_MAX), None)
    if header_type == "UInt32" and big is not None and enc.mode != "ascii":
        raise ValueError(
            f"DataArray {big.name!r} holds {payload_bytes(big)} bytes, more than UInt32 "
            "headers count: header_type='UInt64' (or None, which picks it)"
        )
    wide = header_type == "UInt64" or (header_type is None and big is not None)
    return Encoding(enc.mode, enc.raw, enc.compression, enc.level, wide, enc.threads)


def _attr(value: str) -> str:
    """An attribute value: what XML would take for markup, or normalise to a
    blank, as character references."""
    return (
        value.replace("&", "&amp;")
        .replace("<", "&lt;")
        .replace(">", "&gt;")
        .replace('"', "&quot;")
        .replace("\t", "&#9;")
        .replace("\n", "&#10;")
        .replace("\r", "&#13;")
    )


def _attrs(items: list[tuple[str, str]]) -> str:
    return "".join(f' {k}="{_attr(v)}"' for k, v in items)


class _Writer:
    def __init__(self, f: BinaryIO, enc: Encoding, pool: Executor | None) -> None:
        self.f = f
        self.enc = enc
        self.pool = pool
        self.appended: list[tuple[int, DataArray]] = []  # (where its offset goes, array)
        self.patches: list[tuple[int, bytes]] = []

    def text(self, s: str) -> None:
        self.f.write(s.encode("utf-8"))

    def document(self, doc: Document) -> None:
        enc = self.enc
        order = "LittleEndian" if sys.byteorder == "little" else "BigEndian"
        head = [
            ("type", doc.kind),
            ("version", "1.0" if enc.header64 else "0.1"),
            ("byte_order", order),
            ("header_type", "UInt64" if enc.header64 else "UInt32"),
        ]
        if enc.compression is not None:
            head.append(("compressor", COMPRESSORS[enc.compression]))
        self.text(f'<?xml version="1.0"?>\n<VTKFile{_attrs(head)}>\n')
        self.text(f"  <{doc.kind}{_attrs(doc.attrs)}>\n")
        if doc.field:
            self.text("    <FieldData>\n")
            for a in doc.field:
                self.array(a, "      ")
            self.text("    </FieldData>\n")
        self.text(f"    <Piece{_attrs(doc.piece)}>\n")
        for section in doc.sections:
            self.text(f"      <{section.tag}{_attrs(section.attrs)}>\n")
            for a in section.arrays:
                self.array(a, "        ")
            self.text(f"      </{section.tag}>\n")
        self.text(f"    </Piece>\n  </{doc.kind}>\n")
        if self.appended:
            self.appended_data()
        self.text("</VTKFile>\n")
        for where, data in self.patches:
            self.f.seek(where)
            self.f.write(data)

    def array(self, a: DataArray, indent: str) -> None:
        items = [("type", a.xml_type)]
        if a.id_type:
            items.append(("IdType", "1"))
        items.append(("Name", a.name))
        if a.components != 1:
            items.append(("NumberOfComponents", str(a.components)))
        items += [(f"ComponentName{k}", c) for k, c in enumerate(a.component_names) if c]
        if a.tuples is not None:
            items.append(("NumberOfTuples", str(a.tuples)))
        items.append(("format", self.enc.mode))
        opening = f"{indent}<{a.element}{_attrs(items)}"
        if self.enc.mode == "appended":
            self.text(f'{opening} offset="')
            self.appended.append((self.f.tell(), a))
            self.text('0"'.ljust(_OFFSET_ROOM) + "/>\n")
            return
        self.text(f"{opening}>\n")
        if self.enc.mode == "ascii":
            for piece in ascii_text(a, self.pool, self.enc.threads):
                self.f.write(piece)
        else:
            self.payload(a)
            self.text("\n")
        self.text(f"{indent}</{a.element}>\n")

    def payload(self, a: DataArray) -> None:
        start = self.f.tell()
        header = binary(a, self.f.write, self.enc)
        if header is not None:
            self.patches.append((start, header))

    def appended_data(self) -> None:
        encoding = "raw" if self.enc.raw else "base64"
        self.text(f'  <AppendedData encoding="{encoding}">\n   _')
        first = self.f.tell()
        for where, a in self.appended:
            field = f'{self.f.tell() - first}"'.ljust(_OFFSET_ROOM)
            self.patches.append((where, field.encode("ascii")))
            self.payload(a)
        self.text("\n  </AppendedData>\n")
