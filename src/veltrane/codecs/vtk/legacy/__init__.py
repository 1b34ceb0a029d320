"""The legacy format (``# vtk DataFile``): its reader and its writer."""

from ._read import read_source
from ._write import write

__all__ = ["read_source", "write"]
