"""vtk.write: the format from the file's name."""

from .legacy import write

__all__ = ["write"]
