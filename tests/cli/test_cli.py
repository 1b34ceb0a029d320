"""The command line as a shell user meets it: a real process, its exit status,
stdout and stderr, for good, broken, noisy, missing and piped input."""

import fcntl
import io
import json
import os
import pty
import random
import re
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import veltrane
from veltrane.codecs import vtk

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "grid.vtk.gz"
IMAGE = ROOT / "tests" / "data" / "fixtures" / "vtk_image2d_binary_42.vtk"
MODULE = [sys.executable, "-m", "veltrane.codecs.vtk"]
SCRIPT = Path(sys.executable).parent / "veltrane-vtk"

BROKEN = b"# vtk DataFile Version 4.2\nt\nASCII\nDATASET POLYDATA\nPOINTS 2 float\n0 0 0\n"
NOISE = random.Random(7).randbytes(4096)
# What a terminal acts on: C0 controls but the line end, DEL, C1 controls.
CONTROL = re.compile(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]")
ESCAPES = (
    b"# vtk DataFile Version 4.2\n\x1b]0;title\x07\x9b\xff\nASCII\nDATASET POLYDATA\n"
    b"POINTS 1 float\n0 0 0\nPOINT_DATA 1\nSCALARS \x1b[2J float 1\nLOOKUP_TABLE default\n1\n"
)


def run(args, stdin=b"", cmd=MODULE):
    return subprocess.run([*cmd, *map(str, args)], input=stdin, capture_output=True, timeout=120)


@pytest.fixture
def files(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for name, data in (("broken.vtk", BROKEN), ("noise.vtk", NOISE), ("escapes.vtk", ESCAPES)):
        Path(name).write_bytes(data)


@pytest.mark.usefixtures("files")
@pytest.mark.parametrize(
    "args, stdin, status, out, err",
    [
        (
            [EXAMPLE, IMAGE],
            b"",
            0,
            r"(?s)HEXAHEDRON\s+270529.*\n\nfile: .*STRUCTURED_POINTS",
            r"^$",
        ),
        (["broken.vtk", IMAGE], b"", 1, r"^file: .*vtk_image2d", r"broken.vtk, line 6: POINTS: "),
        (
            ["noise.vtk"],
            b"",
            1,
            r"^$",
            r"^python -m veltrane\.codecs\.vtk: noise\.vtk, line 1: not a VTK legacy file",
        ),
        (["missing.vtk", IMAGE], b"", 1, r"STRUCTURED_POINTS", r"missing.vtk: No such file"),
        (["-"], IMAGE.read_bytes(), 0, r"^file:      <stdin>\n", r"^$"),
        (["-"], BROKEN, 1, r"^$", r"<stdin>, line 6: POINTS: the file ends"),
        (["escapes.vtk"], b"", 0, r"title:     \\x1b\]0;title\\x07\\x9b\\xff\n", r"^$"),
        (["-"], ESCAPES.replace(b"float 1", b"1"), 1, r"^$", r"SCALARS '\\x1b\[2J': unknown"),
        (["--version"], b"", 0, rf"^veltrane {re.escape(veltrane.__version__)}\n$", r"^$"),
        (["--help"], b"", 0, r"^usage: python -m veltrane.codecs.vtk \[-h\]", r"^$"),
        ([], b"", 2, r"^$", r"(?s)^usage: .*error: the following arguments are required: FILE"),
        (["--bogus", IMAGE], b"", 2, r"^$", r"error: unrecognized arguments: --bogus"),
    ],
    ids="good broken noise missing stdin stdin-broken escapes escapes-error version help "
    "no-file bad-option".split(),
)
def test_status_and_output(args, stdin, status, out, err):
    proc = run(args, stdin)
    # A byte that is no UTF-8 fails the decoding: raw bytes of the file got through.
    stdout, stderr = proc.stdout.decode(), proc.stderr.decode()
    assert proc.returncode == status, (stdout, stderr)
    assert re.search(out, stdout) and re.search(err, stderr), (stdout, stderr)
    assert not CONTROL.search(stdout + stderr) and "Traceback" not in stderr
    assert all(len(line) < 300 for line in stderr.splitlines())


def test_script_names_itself():
    if not SCRIPT.exists():
        pytest.skip("the package is not installed with its script")
    proc = run(["--help"], cmd=[SCRIPT])
    assert proc.returncode == 0 and proc.stdout.startswith(b"usage: veltrane-vtk [-h]")


def test_json_holds_the_counts():
    proc = run(["--json", "--verbose", EXAMPLE, IMAGE])
    assert proc.returncode == 0 and proc.stderr == b""
    got = [json.loads(line) for line in proc.stdout.decode().splitlines()]
    assert [g["file"] for g in got] == [str(EXAMPLE), str(IMAGE)]
    for g, path in zip(got, (EXAMPLE, IMAGE)):
        mesh = vtk.read(path)
        assert (g["points"], g["cells"], g["dataset"]) == (
            mesh.n_points,
            mesh.n_cells,
            mesh.dataset,
        )
        arrays = {**mesh.point_data, **mesh.cell_data}
        assert {a["name"]: a["shape"] for a in g["point_data"] + g["cell_data"]} == {
            name: list(a.shape) for name, a in arrays.items()
        }
        for a in g["point_data"] + g["cell_data"]:
            values = arrays[a["name"]]
            # Floats are written as briefly as their own type allows.
            assert values.dtype.type(a["min"]) == values.min()
            assert values.dtype.type(a["max"]) == values.max()
    assert got[0]["cell_counts"] == {"TETRA": 20480, "HEXAHEDRON": 270529}
    assert got[1]["dimensions"] == list(vtk.read(IMAGE).dimensions)
    assert {b["block"] for b in got[0]["blocks"]} == {"POINTS", "CELLS"}


def test_closed_pipe_ends_quietly():
    # The reader has gone before the first line: every write meets a closed pipe.
    r, w = os.pipe()
    os.close(r)
    proc = subprocess.run(
        [*MODULE, IMAGE, IMAGE], stdout=w, stderr=subprocess.PIPE, timeout=120, check=False
    )
    os.close(w)
    assert (proc.returncode, proc.stderr) == (141, b"")
    # And as the shell does it, with the pipe closed while the summaries flow.
    proc = subprocess.run(
        ["sh", "-c", '"$@" | head -1', "sh", *MODULE, *[IMAGE] * 200],
        capture_output=True,
        timeout=120,
    )
    assert proc.stdout == f"file:      {IMAGE}\n".encode() and proc.stderr == b""


def test_ctrl_c_gives_130():
    # A shell starts a background job with SIGINT ignored, and an interpreter
    # started so keeps ignoring it. A signal this process catches is reset to
    # the default in the child, which then takes Ctrl-C as a user's would.
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        proc = subprocess.Popen([*MODULE, "-"], stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    finally:
        signal.signal(signal.SIGINT, old)
    # Once the first bytes have been taken from the pipe, the read of stdin is under way.
    proc.stdin.write(b"# vtk")
    proc.stdin.flush()
    deadline = time.monotonic() + 60
    while _pending(proc.stdin.fileno()) and time.monotonic() < deadline:
        time.sleep(0.01)
    proc.send_signal(signal.SIGINT)
    _, err = proc.communicate(timeout=60)
    assert (proc.returncode, err) == (130, b"")


def _pending(fd):
    """Bytes written to a pipe and not yet read from it."""
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), sys.byteorder)


@pytest.mark.usefixtures("files")
class TestConvert:
    """`convert IN OUT`: the format from OUT's name, the writer's options, and
    the summary's exit statuses; OUT untouched when anything fails."""

    def test_there_and_back(self):
        first = vtk.read(EXAMPLE)
        done = run(
            ["convert", EXAMPLE, "grid.vtu", "--raw", "--compression", "lz4", "--threads", 2]
        )
        assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
        assert b'encoding="raw"' in Path("grid.vtu").read_bytes()
        done = run(["convert", "-", "grid.vtk", "--binary"], stdin=Path("grid.vtu").read_bytes())
        assert done.returncode == 0
        back = vtk.read("grid.vtk")
        assert back.points.tobytes() == first.points.tobytes()
        for name, values in first.point_data.items():
            assert back.point_data[name].tobytes() == values.tobytes()
            assert back.point_info[name].role == first.point_info[name].role

    @pytest.mark.parametrize(
        "args, status, err",
        [
            (["broken.vtk", "x.vtu"], 1, r"broken.vtk, line 6: POINTS: "),
            (["missing.vtk", "x.vtu"], 1, r"missing.vtk: No such file or directory"),
            (
                [EXAMPLE, "x.vti"],
                1,
                r"x.vti: a .vti file holds a STRUCTURED_POINTS, not the mesh's",
            ),
            ([IMAGE, "x.vtk", "--compression", "lz4"], 2, r"--compression: options of XML files"),
            ([IMAGE, "x.vti", "--binary"], 2, r"--binary: options of legacy files"),
            ([IMAGE, "x.vti", "--level", "0"], 2, r"--level must be 1 to 9"),
            ([IMAGE, "-"], 2, r"OUT must be a file"),
            ([IMAGE], 2, r"required: OUT"),
            ([IMAGE, "x.vti", "--drop", "extent"], 2, r"--drop extent: OUT is an XML file"),
            ([IMAGE, "x.vtk", "--drop", "extent,colours"], 2, r"nothing called 'colours' to"),
        ],
    )
    def test_failures(self, args, status, err):
        Path("x.vti").write_bytes(b"kept")
        done = run(["convert", *args])
        assert done.returncode == status
        assert re.search(err, done.stderr.decode()), done.stderr
        assert Path("x.vti").read_bytes() == b"kept"
        assert sorted(p.name for p in Path().iterdir()) == [
            "broken.vtk",
            "escapes.vtk",
            "noise.vtk",
            "x.vti",
        ]


@pytest.mark.parametrize("args", [["-"], ["convert", "-", "x.vtk"]], ids=["summary", "convert"])
def test_progress_only_on_a_terminal_and_after_a_second(args, tmp_path):
    """A bar on stderr while work takes more than a second, when stderr is a
    terminal; nothing for quicker work or without tqdm; stdout the same."""
    data = IMAGE.read_bytes()
    plain = subprocess.run([*MODULE, *args], input=data, capture_output=True, cwd=tmp_path)
    assert plain.returncode == 0 and plain.stderr == b""
    for pause in (0, 1.5):
        err, done = _on_a_terminal(args, data, pause, tmp_path)
        assert done.returncode == 0 and done.stdout == plain.stdout
        if pause:
            assert b"reading <stdin>:   0%|" in err and b"| 0/" in err and b"[00:01]" in err, err
            assert err.endswith(b"\r"), err  # and gone when the work ends
        else:
            assert err == b""


def test_a_bar_needs_a_terminal_and_tqdm(monkeypatch):
    from veltrane.codecs.vtk.cli._progress import shows

    master, slave = pty.openpty()
    with os.fdopen(master, "w") as terminal, os.fdopen(slave, "w"):
        assert shows(terminal) and not shows(io.StringIO())
        monkeypatch.setitem(sys.modules, "tqdm", None)
        assert not shows(terminal)


def _on_a_terminal(args, data, pause, cwd):
    """The command with stderr a pseudo-terminal, its input held back for
    `pause` seconds; what the terminal showed, and the finished process."""
    master, slave = pty.openpty()
    # A new terminal is 0 columns wide until told otherwise, as a window tells it.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    proc = subprocess.Popen(
        [*MODULE, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=slave, cwd=cwd
    )
    os.close(slave)
    shown = []

    def take():
        # Read as it comes: the terminal's buffer may go with its last writer.
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the other end closed
                return
            if not chunk:
                return
            shown.append(chunk)

    reader = threading.Thread(target=take)
    reader.start()
    proc.stdin.write(data[:50])
    proc.stdin.flush()
    if pause:
        # Once the first bytes have been taken, the read is under way.
        deadline = time.monotonic() + 60
        while _pending(proc.stdin.fileno()) and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(pause)
    out, _ = proc.communicate(data[50:], timeout=60)
    reader.join(timeout=60)
    os.close(master)
    return b"".join(shown), subprocess.CompletedProcess(proc.args, proc.returncode, out, b"")

    def test_drop_what_the_target_cannot_hold(self):
        table = vtk.ArrayInfo("scalars", lookup_table="t", table=np.full((1, 4), 9, np.uint8))
        arrays = {"point_data": {"a": np.array([1.5, 2.5])}}
        vtk.write("lut.vtk", vtk.Mesh(np.zeros((2, 3)), {}, point_info={"a": table}, **arrays))
        far = vtk.Mesh(
            dataset="STRUCTURED_POINTS",
            dimensions=(2, 1, 1),
            origin=(1, 0, 0),
            spacing=(0.5, 1, 1),
            extent=(4, 5, 0, 0, 0, 0),
            **arrays,
        )
        vtk.write("far.vti", far)
        for source, target, name in (
            ("lut.vtk", "x.vtu", "lookup-tables"),
            ("far.vti", "x.vtk", "extent"),
        ):
            refused = run(["convert", source, target])
            assert refused.returncode == 1 and not Path(target).exists()
            assert f"{target}: " in refused.stderr.decode()
            assert f"--drop {name} leaves it out" in refused.stderr.decode()
            done = run(["convert", source, target, "--drop", f"{name},{name}"])
            assert (done.returncode, done.stderr) == (0, b"")
            back = vtk.read(target)
            assert back.point_data["a"].tolist() == [1.5, 2.5]
        # The image's points stay where they were, its indices from 0.
        assert back.extent is None and back.points.tolist() == far.points.tolist()
        assert vtk.read("x.vtu").point_info["a"].role == "scalars"

    def test_warnings_on_stderr(self):
        mesh = vtk.Mesh(np.zeros((2, 3)), {}, point_data={"a": np.array([np.nan, 1])})
        vtk.write("nan.vtu", mesh)
        done = run(["convert", "nan.vtu", "nan.vtk"])
        assert done.returncode == 0 and Path("nan.vtk").exists()
        assert re.fullmatch(
            r"python -m veltrane\.codecs\.vtk: warning: nan\.vtk: NaN or infinite values in "
            r"point_data array 'a', .*\n",
            done.stderr.decode(),
        )


def test_convert_to_and_from_vtkhdf(tmp_path):
    """VTKHDF both ways, its compression options taken and the other formats'
    refused as usage errors."""
    h5py = pytest.importorskip("h5py")
    whole = tmp_path / "grid.vtkhdf"
    assert run(["convert", EXAMPLE, whole]).returncode == 0
    plain = tmp_path / "plain.vtkhdf"
    assert run(["convert", EXAMPLE, plain, "--compression", "none"]).returncode == 0
    with h5py.File(plain) as f:
        assert f["VTKHDF/Points"].compression is None
    back = tmp_path / "back.vtu"
    assert run(["convert", whole, back]).returncode == 0
    want = vtk.read(EXAMPLE)
    for path in (whole, plain, back):
        got = vtk.read(path)
        assert np.array_equal(got.points, want.points)
        assert np.array_equal(got.cells["CELLS"].connectivity, want.cells["CELLS"].connectivity)
    for flag in ("--raw", "--binary"):
        done = run(["convert", EXAMPLE, tmp_path / "x.vtkhdf", flag])
        assert done.returncode == 2 and b"VTKHDF file" in done.stderr, done.stderr
