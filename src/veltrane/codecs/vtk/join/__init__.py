"""Pieces joined into one mesh: the pieces of a parallel file, of a
multi-piece XML file and the partitions of a VTKHDF file are the same
operation on `Mesh`."""
