"""The XML formats (``<VTKFile>``: .vtu .vtp .vti .vts .vtr): their reader and writer."""

from ._joined import read_joined
from ._read import read_array, read_source
from ._write import write, write_options

__all__ = ["read_array", "read_joined", "read_source", "write", "write_options"]
