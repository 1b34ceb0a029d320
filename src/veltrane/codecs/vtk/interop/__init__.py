"""This package beside others: meshio's Mesh and registry, series as lazy
Dask arrays, the VTK library's data objects, and pyvista's objects, readers
and writers."""
