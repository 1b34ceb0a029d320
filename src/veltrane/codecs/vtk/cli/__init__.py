"""The command line: ``veltrane-vtk FILE...`` summarises files,
``veltrane-vtk convert IN OUT`` converts one."""

from ._main import main

__all__ = ["main"]
