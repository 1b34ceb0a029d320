"""The package's modules follow the data and nothing reaches back up: every
import of every module (those inside functions too; those for type checkers
alone are no dependency) goes to a module of its own layer or one below,
and no modules import each other round a circle."""

import ast
import pathlib

import veltrane.codecs.vtk

ROOT = pathlib.Path(veltrane.codecs.vtk.__file__).parent
PACKAGE = "veltrane.codecs.vtk"
# From the lowest up; the package's face is above them all.
LAYERS = [
    ["io"],
    ["model"],
    ["join"],
    ["legacy", "xml", "hdf", "collections"],
    ["_read", "_open", "_write", "_series"],
    ["interop", "cli"],
    ["__init__", "__main__"],
]
LAYER = {part: k for k, parts in enumerate(LAYERS) for part in parts}


def modules() -> dict[str, pathlib.Path]:
    """Every module of the package by its name below it ('xml._head',
    'xml' for xml/__init__.py, '__init__' for the package's own)."""
    out = {}
    for path in sorted(ROOT.rglob("*.py")):
        parts = list(path.relative_to(ROOT).with_suffix("").parts)
        if parts[-1] == "__init__" and len(parts) > 1:
            parts.pop()
        out[".".join(parts)] = path
    return out


def _type_checking(node: ast.If) -> bool:
    test = node.test
    return (isinstance(test, ast.Name) and test.id == "TYPE_CHECKING") or (
        isinstance(test, ast.Attribute) and test.attr == "TYPE_CHECKING"
    )


def imports(name: str, path: pathlib.Path, known: dict[str, pathlib.Path]) -> set[str]:
    """The package's modules that module `name` imports."""
    package = name.split(".")[:-1] if path.name != "__init__.py" else name.split(".")
    if name == "__init__" or name == "__main__":
        package = []
    found: set[str] = set()

    def target(module: str) -> None:
        # A module of the package, or the package whose attribute is meant.
        while module and module not in known:
            module = module.rpartition(".")[0]
        if module and module != name:
            found.add(module)

    def visit(node: ast.AST) -> None:
        if isinstance(node, ast.If) and _type_checking(node):
            for child in node.orelse:
                visit(child)
            return
        if isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name.startswith(PACKAGE + "."):
                    target(alias.name[len(PACKAGE) + 1 :])
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = package[: len(package) - (node.level - 1)] if node.level > 1 else package
                if node.level - 1 > len(package):
                    return  # above the package: not one of its modules
                stem = ".".join([*base, *(node.module.split(".") if node.module else [])])
            elif node.module and node.module.startswith(PACKAGE + "."):
                stem = node.module[len(PACKAGE) + 1 :]
            else:
                return
            for alias in node.names:
                whole = f"{stem}.{alias.name}" if stem else alias.name
                target(whole if whole in known else stem)
        for child in ast.iter_child_nodes(node):
            visit(child)

    visit(ast.parse(path.read_text(encoding="utf-8")))
    return found


def graph() -> dict[str, set[str]]:
    known = modules()
    return {name: imports(name, path, known) for name, path in known.items()}


def layer(name: str) -> int:
    return LAYER[name.split(".")[0]]


def test_the_graph_is_read_whole():
    # The reading itself: lazy imports and imports of packages' modules count.
    edges = graph()
    assert "model._dask" in edges["model._series"]
    assert "io._native" in edges["xml._head"]
    assert {"legacy", "xml", "hdf", "collections"} <= edges["_read"]
    assert all(name.split(".")[0] in LAYER for name in edges)


def test_no_module_imports_a_higher_layer():
    wrong = [
        f"{name} imports {other}"
        for name, others in sorted(graph().items())
        for other in sorted(others)
        if layer(other) > layer(name)
    ]
    assert not wrong, "\n".join(wrong)


def test_no_import_circle():
    edges = graph()
    circles = []
    # Tarjan's strongly connected components: a component of more than one
    # module is a circle.
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()

    def connect(v: str) -> None:
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                connect(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                circles.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            connect(v)
    assert not circles, circles
