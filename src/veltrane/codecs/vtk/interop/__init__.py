"""This package beside others: meshio's Mesh and registry."""
