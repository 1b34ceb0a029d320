"""VTKHDF files (HDF5, through h5py): unstructured grids, polydata, images,
structured and rectilinear grids read, their partitions appended into one
mesh, composites of them as a MultiBlock, and their steps; every dataset and
MultiBlocks written, whole or a step at a time."""

from ._read import array_of, is_composite, read_bytes, read_path, shapes_of, step_times
from ._write import Appender, write_series
from ._write import write as write_file
from ._write_chunks import Filters, filters

# The names of VTKHDF files.
EXTENSIONS = (".vtkhdf", ".hdf")

__all__ = [
    "EXTENSIONS",
    "Appender",
    "Filters",
    "array_of",
    "filters",
    "is_composite",
    "read_bytes",
    "read_path",
    "shapes_of",
    "step_times",
    "write_file",
    "write_series",
]
