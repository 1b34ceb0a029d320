"""python -m veltrane.codecs.vtk FILE...: a summary of each file."""

import sys

from .cli import main

sys.exit(main(prog="python -m veltrane.codecs.vtk"))
