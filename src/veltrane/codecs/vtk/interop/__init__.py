"""This package beside others: meshio's Mesh and registry, the VTK
library's data objects, and pyvista's objects, readers and writers."""
