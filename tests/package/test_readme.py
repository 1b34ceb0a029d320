"""The README's examples, and those of the pages under docs/, run as they
stand, in a directory that holds the checkout's examples/, as a user who
copies them from a fresh clone runs them: a document's Python blocks one
after the other in one interpreter, and its command lines of the reader's own
commands through a shell.

Only fences opened as ```python and ```sh run. A Python example that is not
meant to run here (one that needs a cluster, say) is written as a MyST
``{code-block} python`` directive with ``:class: no-run``: Sphinx shows it as
Python, and these tests skip it."""

import importlib.util
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).parents[2]
DOCS = sorted((ROOT / "docs").glob("*.md"))
FENCE = re.compile(r"```(python|sh|\{code-block\} python)\n(.*?)```", re.S)
# Command lines that set up or check the project itself, not the reader's use.
NOT_USE = ("tools/", "pip ", "venv", "VELTRANE_ENV", "python3.15 -m pip", "apt-get")


def blocks(path):
    """(kind, body) of each fenced block that runs: 'python' or 'sh'. A
    {code-block} python must say it does not run, so that no example goes
    untested by mistake."""
    found = []
    for kind, body in FENCE.findall(path.read_text()):
        if kind.startswith("{"):
            assert ":class: no-run" in body.split("\n\n")[0], (path.name, body)
        else:
            found.append((kind, body))
    return found


def run(args, tmp_path, **kw):
    if not (tmp_path / "examples").exists():
        (tmp_path / "examples").symlink_to(ROOT / "examples")
    env = dict(os.environ, PATH=f"{pathlib.Path(sys.executable).parent}:{os.environ['PATH']}")
    return subprocess.run(args, cwd=tmp_path, env=env, capture_output=True, text=True, **kw)


def run_python(path, tmp_path):
    code = "\n".join(body for kind, body in blocks(path) if kind == "python")
    done = run([sys.executable, "-c", code], tmp_path)
    assert done.returncode == 0, (path.name, done.stderr)
    return code, done


def command_lines(path):
    lines = [
        line.split("#")[0].strip()
        for kind, body in blocks(path)
        if kind == "sh"
        for line in body.splitlines()
        if not any(word in line for word in NOT_USE)
    ]
    return [line for line in lines if line]


def check_command_lines(lines, tmp_path):
    for line in lines:
        done = run(["sh", "-c", line], tmp_path)
        assert done.returncode == 0, (line, done.stderr)
        assert done.stdout and not done.stderr, line


def test_python_examples(tmp_path):
    code, done = run_python(ROOT / "README.md", tmp_path)
    assert "vtk.read(" in code and "vtk.write(" in code
    assert "examples/broken.vtk 7 POINTS: expected a number, found 'x'" in done.stdout


def test_command_lines(tmp_path):
    lines = command_lines(ROOT / "README.md")
    assert any(line.startswith("veltrane-vtk") for line in lines)
    check_command_lines(lines, tmp_path)


def test_readme_keeps_the_two_commands():
    """The two commands that do everything on a bare machine, as CI and the
    developers' guide name them."""
    text = (ROOT / "README.md").read_text()
    assert "tools/in-env python -m veltrane.codecs.vtk examples/grid.vtk.gz" in text
    assert "tools/in-env tools/test" in text
    assert len(text.splitlines()) <= 250


@pytest.mark.parametrize("page", DOCS, ids=[p.name for p in DOCS])
def test_docs_examples(page, tmp_path):
    # A page about another library (pyvista, say) runs where it is installed.
    code = "\n".join(body for kind, body in blocks(page) if kind == "python")
    for name in re.findall(r"^(?:import|from) (\w+)", code, re.M):
        if importlib.util.find_spec(name) is None:
            pytest.skip(f"{page.name} imports {name}, which is not installed")
    run_python(page, tmp_path)
    check_command_lines(command_lines(page), tmp_path)


def test_docs_pages_have_examples():
    """The pages that teach use show it; a fence typo would leave them
    silently untested."""
    with_python = {p.name for p in DOCS if any(k == "python" for k, _ in blocks(p))}
    assert {"formats.md", "collections.md", "meshio.md", "architecture.md"} <= with_python
    assert any(command_lines(ROOT / "docs" / "cli.md"))
