"""`veltrane-vtk check`: valid files of each format, files with several
problems each on a line of its own, and the exit status."""

import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from veltrane.codecs.vtk.cli._main import main

h5py = pytest.importorskip("h5py")
ROOT = Path(__file__).resolve().parents[2]
HDF = ROOT / "tests" / "data" / "fixtures" / "hdf"
COLLECTIONS = ROOT / "tests" / "data" / "fixtures" / "collections"
LEGACY = ROOT / "tests" / "data" / "fixtures" / "vtk_image2d_binary_42.vtk"


def check(capsys, *paths):
    status = main(["check", *map(str, paths)])
    return status, capsys.readouterr().out.splitlines()


def test_valid_files_of_each_format(capsys):
    paths = [HDF / "ugrid.vtkhdf", HDF / "multiblock.vtkhdf", COLLECTIONS / "blocks.vtm", LEGACY]
    status, lines = check(capsys, *paths)
    assert status == 0
    assert lines == [f"{p}: valid" for p in paths]


def test_every_problem_a_line(tmp_path, capsys):
    path = tmp_path / "bad.vtkhdf"
    shutil.copy(HDF / "ugrid.vtkhdf", path)
    with h5py.File(path, "a") as f:
        g = f["VTKHDF"]
        del g["Types"]
        points = g["Points"][:-2]
        del g["Points"]
        g["Points"] = points
        g["NumberOfCells"].attrs["x"] = 1
        del g["Connectivity"]
        g["Connectivity"] = np.zeros(3, np.int64)
    status, lines = check(capsys, path, HDF / "polydata.vtkhdf")
    assert status == 1
    assert lines[0] == f"{path}: invalid"
    said = [line.removeprefix(f"{path}: ") for line in lines[1:-1]]
    assert said[0] == "VTKHDF/Types: no such dataset"
    assert any(s.startswith("VTKHDF/Points: shape (") for s in said)
    assert any(s.startswith("VTKHDF/Connectivity: shape (3,)") for s in said)
    assert lines[-1] == f"{HDF / 'polydata.vtkhdf'}: valid"


def test_what_reading_finds(tmp_path, capsys):
    # The VTK library's writer gave this file's later steps wrong offsets.
    broken = tmp_path / "broken.vtk"
    broken.write_bytes(
        b"# vtk DataFile Version 4.2\nt\nASCII\nDATASET POLYDATA\nPOINTS 2 float\n0 0 0\n"
    )
    blocks = tmp_path / "blocks.vtkhdf"
    shutil.copy(HDF / "multiblock.vtkhdf", blocks)
    with h5py.File(blocks, "a") as f:
        del f["VTKHDF/Block_5"]
    status, lines = check(capsys, HDF / "temporal.vtkhdf", broken, blocks)
    assert status == 1
    temporal = f"{HDF / 'temporal.vtkhdf'}: step 1: VTKHDF/Connectivity: point index"
    assert lines[1].startswith(temporal)
    assert lines[3].startswith(f"{broken}: line ")
    assert f"{blocks}: VTKHDF/Assembly/Block_5: a link to /VTKHDF/Block_5, no such group" in lines


def test_the_command_line():
    run = subprocess.run(
        [
            sys.executable,
            "-m",
            "veltrane.codecs.vtk",
            "check",
            str(HDF / "sgrid.vtkhdf"),
            "nowhere",
        ],
        capture_output=True,
        timeout=120,
    )
    assert run.returncode == 1
    assert run.stdout.decode().splitlines()[-2:] == [
        "nowhere: invalid",
        "nowhere: No such file or directory",
    ]


def test_a_composite_vtkhdf_summarised_as_its_blocks(capsys):
    assert main([str(HDF / "multiblock.vtkhdf")]) == 0
    out = capsys.readouterr().out
    assert "blocks:    4 datasets" in out
    assert "grids / Block_3              STRUCTURED_GRID, 12 points, 2 cells" in out
