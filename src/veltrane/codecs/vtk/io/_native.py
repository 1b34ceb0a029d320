"""The native extensions, imported here and nowhere else in the readers and
writers: ``_vtk_blocks`` reads runs of numbers and cell streams straight from
a legacy file's bytes, finds tokens, lines and line numbers in them, and makes
the text of the writer's ASCII blocks; ``_vtk_xml`` decodes the binary
DataArrays of XML files (raw or base64, uncompressed or in zlib, LZ4 or LZMA
blocks).
"""

from veltrane.codecs import _vtk_blocks as blocks
from veltrane.codecs import _vtk_xml as xml

__all__ = ["blocks", "xml"]
