"""VTKHDF files (HDF5, read through h5py): unstructured grids, polydata and
images, their partitions appended into one mesh, and their steps."""

from ._read import array_of, read_bytes, read_path, shapes_of, step_times

__all__ = ["array_of", "read_bytes", "read_path", "shapes_of", "step_times"]
