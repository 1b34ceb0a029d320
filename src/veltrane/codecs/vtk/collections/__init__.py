"""Files that name other files: parallel pieces (.pvtu and siblings),
multiblock trees (.vtm) and collections of steps (.pvd)."""

from ._head import vtkfile_type, write_text
from ._pieces import PARALLEL, read_pieces
from ._pieces import layout as parallel_layout
from ._pvd import Part, collection_text, read_steps
from ._vtm import leaf_files, read_multiblock, write_multiblock

__all__ = [
    "PARALLEL",
    "Part",
    "collection_text",
    "leaf_files",
    "parallel_layout",
    "read_multiblock",
    "read_pieces",
    "read_steps",
    "vtkfile_type",
    "write_multiblock",
    "write_text",
]
