"""Files that name other files: parallel pieces (.pvtu and siblings),
multiblock trees (.vtm) and collections of steps (.pvd)."""

from ._head import vtkfile_type
from ._pvd import Part, collection_text, read_steps

__all__ = ["Part", "collection_text", "read_steps", "vtkfile_type"]
