"""This package beside others: meshio's Mesh and registry, and series as lazy
Dask arrays."""
