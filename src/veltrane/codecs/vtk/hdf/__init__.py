"""VTKHDF files (HDF5, read through h5py): unstructured grids, polydata,
images, structured and rectilinear grids, their partitions appended into one
mesh, composites of them as a MultiBlock, and their steps."""

from ._read import array_of, is_composite, read_bytes, read_path, shapes_of, step_times

__all__ = ["array_of", "is_composite", "read_bytes", "read_path", "shapes_of", "step_times"]
