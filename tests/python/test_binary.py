"""BINARY blocks, read in one native pass: read_binary and its kin against
NumPy models (frombuffer, astype, split_cells), on one thread and on several
with the module's sizes lowered so that blocks of a few values are cut into
pieces; then vtk.read of every BINARY fixture against the same reader with
a decoder of NumPy views and astype, as it read them before, with each value
of the blocks that are checked (cells, offsets, connectivity, cell types)
damaged in turn: the same mesh, or the same error on the same line."""

import pathlib
import random
import tracemalloc
from contextlib import contextmanager

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from veltrane.codecs import _vtk_blocks as blocks
from veltrane.codecs import vtk
from veltrane.codecs.vtk.legacy import _binary, _sections
from veltrane.codecs.vtk.legacy._cells import split_stream
from veltrane.codecs.vtk.legacy._keywords import BINARY_SIZES

FIXTURES = pathlib.Path(__file__).parent / "data" / "fixtures"
BINARY = sorted(p.name for p in FIXTURES.glob("*binary*.vtk*"))
INTEGERS = "bBhHiIqQ"
# The array types each file type may be read as: any integer type for an
# integer (checked), 'd' for anything, and the type itself.
AS_TYPES = {t: INTEGERS + "d" if t in INTEGERS else t + "d" for t in INTEGERS + "fd"}


@contextmanager
def lowered():
    """The module's sizes lowered: blocks of a few values go on threads."""
    old = blocks._tune(0, 0, 1)
    try:
        yield
    finally:
        blocks._tune(*old)


def answer(got):
    return tuple(a.tobytes() if isinstance(a, np.ndarray) else a for a in got)


def on_threads(call, *args):
    """call(*args) on one thread, which must equal the model's answer, and on
    1, 2 and 5 threads with small pieces, which must equal that."""
    want = answer(call(*args, 1))
    with lowered():
        for threads in (1, 2, 5):
            assert answer(call(*args, threads)) == want, threads
    return want


# -- models ---------------------------------------------------------------------


def big(type):
    return np.dtype(type).newbyteorder(">")


def read_model(data, pos, count, type, as_type):
    """read_binary's answer: NumPy's view and astype; integers into an
    integer type declined at the first that does not fit."""
    width = BINARY_SIZES[type]
    if count > (len(data) - pos) // width:
        return None, len(data)
    values = np.frombuffer(data, big(type), count, pos)
    if type in INTEGERS and as_type in INTEGERS:
        info = np.iinfo(as_type)
        for k, v in enumerate(values.tolist()):
            if not info.min <= v <= info.max:
                return None, pos + k * width
    with np.errstate(invalid="ignore"):  # a signalling NaN is quieted
        return values.astype(as_type).tobytes(), pos + count * width


def offsets_model(data, pos, count, type, size):
    width = BINARY_SIZES[type]
    if count > (len(data) - pos) // width:
        return None, len(data)
    if count == 0:
        return None, pos
    v = np.frombuffer(data, big(type), count, pos).astype(np.int64).tolist()
    down = [k for k in range(1, count) if v[k] < v[k - 1]]
    bad = 0 if v[0] != 0 else down[0] if down else count - 1 if v[-1] != size else None
    if bad is not None:
        return None, pos + bad * width
    return np.array(v, np.int64).tobytes(), pos + count * width


def indices_model(data, pos, count, type, bound):
    width = BINARY_SIZES[type]
    if count > (len(data) - pos) // width:
        return None, len(data)
    v = np.frombuffer(data, big(type), count, pos).astype(np.int64)
    if bound is not None:
        for k, x in enumerate(v.tolist()):
            if not 0 <= x < bound:
                return None, pos + k * width
    return v.tobytes(), pos + count * width


def cells_model(data, pos, n, size, bound):
    """read_binary_cells' answer: split_cells over a view, and the first index
    outside the bound among the cells that fit the connectivity's room."""
    if size > (len(data) - pos) // 4:
        return None, len(data)
    stream = np.frombuffer(data, ">i4", size, pos)
    values, room, total, p = stream.tolist(), size - n, 0, 0
    for _ in range(n):
        if p == size or not 0 <= values[p] <= size - p - 1:
            break
        count = values[p]
        total += count
        if bound is not None and total <= room:
            for i in range(count):
                if not 0 <= values[p + 1 + i] < bound:
                    return None, pos + 4 * (p + 1 + i)
        p += count + 1
    got = blocks.split_cells(stream, n)
    if got[0] is None:
        return None, pos + 4 * got[2]
    return got[0].tobytes(), got[1].tobytes(), pos + 4 * size


# -- the functions --------------------------------------------------------------


def pack(values, type):
    """Python ints as big-endian values of an integer type, wrapped into it."""
    return np.array(values, np.int64).astype(big(type)).tobytes()


# Integers near every type's edges, and small ones.
EDGES = [0, 1, 2, 3, 5, 9, -1, -2, 127, 128, 255, 256, 32767, 32768, 65535, 65536]
EDGES += [2**31 - 1, -(2**31), 2**32 - 1, 2**32, 2**62, -(2**63), 2**63 - 1]
ints = st.sampled_from(EDGES) | st.integers(-300, 300)


@st.composite
def binary_runs(draw):
    type = draw(st.sampled_from(INTEGERS + "fd"))
    if type in INTEGERS:
        body = pack(draw(st.lists(ints, max_size=30)), type)
    else:
        body = draw(st.binary(max_size=120))  # NaN payloads, infinities, subnormals
    data = draw(st.binary(max_size=3)) + body + draw(st.binary(max_size=3))
    pos = draw(st.integers(0, len(data)))
    count = draw(st.integers(0, (len(data) - pos) // BINARY_SIZES[type] + 2))
    return data, pos, count, type, draw(st.sampled_from(AS_TYPES[type]))


@settings(max_examples=700, deadline=None)
@given(binary_runs())
def test_read_binary_agrees_with_numpy(run):
    assert on_threads(blocks.read_binary, *run) == read_model(*run)


@st.composite
def offset_runs(draw):
    type = draw(st.sampled_from(INTEGERS))
    steps = draw(st.lists(st.integers(0, 4), max_size=30))
    values = [0, *np.cumsum(steps, dtype=np.int64).tolist()] if draw(st.booleans()) else []
    if values and draw(st.booleans()):
        values[draw(st.integers(0, len(values) - 1))] = draw(ints)
    data = b"\n" + pack(values, type)
    count = max(0, len(values) + draw(st.sampled_from([0, 0, 0, -1, 1])))
    size = (values[-1] if values else 0) + draw(st.sampled_from([0, 0, 0, -1, 1, 2**40]))
    return data, 1, count, type, max(size, 0)


@settings(max_examples=700, deadline=None)
@given(offset_runs(), st.sampled_from([None, 0, 3, 10, 2**40]))
def test_offsets_and_indices_agree_with_the_models(run, bound):
    assert on_threads(blocks.read_binary_offsets, *run) == offsets_model(*run)
    data, pos, count, type, _ = run
    assert on_threads(blocks.read_binary_indices, data, pos, count, type, bound) == (
        indices_model(data, pos, count, type, bound)
    )


@st.composite
def cell_runs(draw):
    cells = draw(st.lists(st.lists(st.integers(0, 9), max_size=5), max_size=12))
    values = [v for c in cells for v in [len(c), *c]]
    for _ in range(draw(st.integers(0, 2))):
        if values:
            values[draw(st.integers(0, len(values) - 1))] = draw(ints)
    data = pack(values, "i") + draw(st.binary(max_size=5))
    n = max(0, len(cells) + draw(st.sampled_from([0, 0, 0, -1, 1, 5])))
    size = max(0, len(values) + draw(st.sampled_from([0, 0, 0, -1, 1, 2])))
    return data, 0, n, size, draw(st.sampled_from([None, None, 0, 5, 9, 10, 2**40]))


@settings(max_examples=900, deadline=None)
@given(cell_runs())
def test_read_binary_cells_agrees_with_split_cells(run):
    assert on_threads(blocks.read_binary_cells, *run) == cells_model(*run)


def test_every_value_damaged_on_threads_as_on_one():
    # 40 cells of 0 to 5 indices, their 5.1 offsets and connectivity: each
    # value replaced in turn, read in pieces of a value or two on threads.
    rng = random.Random(7)
    cells = [[rng.randrange(50) for _ in range(k % 6)] for k in range(40)]
    stream = [v for c in cells for v in [len(c), *c]]
    offsets = np.cumsum([0] + [len(c) for c in cells]).tolist()
    conn = [v for c in cells for v in c]
    for k in range(len(stream)):
        for bad in (-1, 50, 7, 2**31 - 1):
            damaged = stream[:k] + [bad] + stream[k + 1 :]
            run = (pack(damaged, "i"), 0, 40, len(stream), 50)
            assert on_threads(blocks.read_binary_cells, *run) == cells_model(*run)
    for values, call, model, last in [
        (offsets, blocks.read_binary_offsets, offsets_model, len(conn)),
        (conn, blocks.read_binary_indices, indices_model, 50),
    ]:
        for k in range(len(values)):
            for bad in (-1, 50, values[k] + 1, 2**62):
                for type in "iq":
                    data = pack(values[:k] + [bad] + values[k + 1 :], type)
                    run = (data, 0, len(values), type, last)
                    assert on_threads(call, *run) == model(*run)


def test_types_that_cannot_be_read_as_asked_raise():
    with pytest.raises(ValueError, match="cannot be read as type 'i'"):
        blocks.read_binary(b"\0" * 8, 0, 1, "d", "i")
    with pytest.raises(ValueError, match="cannot be read as type 'f'"):
        blocks.read_binary(b"\0" * 8, 0, 1, "d", "f")
    with pytest.raises(ValueError):
        blocks.read_binary_indices(b"\0" * 8, 0, 1, "f", None)
    with pytest.raises(ValueError):
        blocks.read_binary_cells(b"\0" * 8, 0, 1, 2, -1)


@pytest.mark.parametrize(
    "call",
    [
        lambda d, c: blocks.read_binary(d, 0, c, "d", "d"),
        lambda d, c: blocks.read_binary_offsets(d, 0, c, "q", 0),
        lambda d, c: blocks.read_binary_indices(d, 0, c, "q", None),
        lambda d, c: blocks.read_binary_cells(d, 0, 1, c, None),
        lambda d, c: blocks.read_binary_cells(d, 0, c, 1, None),
    ],
)
def test_counts_the_data_cannot_hold_size_nothing(call):
    data = b"\0" * 64
    tracemalloc.start()
    try:
        for count in (9, 2**40, 2**63 - 1):
            got = call(data, count)
            assert got[0] is None and got[1] in (0, 64, 4)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 2**16


# -- whole files ------------------------------------------------------------------


class NumpyDecoder(_binary.BinaryDecoder):
    """The BINARY decoder as it read blocks before the native pass: views of
    the bytes made arrays by astype, the checks left to the reader."""

    def numbers(self, count, code, what, type_name=None):
        if count == 0 or code == "?":
            return super().numbers(count, code, what, type_name)
        file_type, array_type = _binary._DTYPES[code]
        pos = self._take(count * BINARY_SIZES[code], what)
        return np.frombuffer(self.data, file_type, count, pos).astype(array_type)

    def points(self, n, code):
        self.paths.append(("POINTS", "binary", ""))
        with np.errstate(invalid="ignore"):
            return self.numbers(3 * n, code, "POINTS").astype(np.float64).reshape(n, 3)

    def cells(self, kw, n, size, at):
        pos = self._take(size * 4, kw)
        self.paths.append((kw, "binary", ""))
        where = self.locator(pos)
        stream = np.frombuffer(self.data, ">i4", size, pos)
        return split_stream(stream, n, kw, where, at, self.source), where

    def offsets(self, count, code, what, size):
        return self.numbers(count, code, what), False

    def connectivity(self, count, code, what, kw):
        return self.numbers(count, code, what).astype(np.int64)

    def cell_types(self, n):
        return self.numbers(n, "i", "CELL_TYPES"), self.locator(self.cursor.pos)


def outcome(path, threads, decoder=None):
    """The mesh's arrays as bytes, or the error's type, line and reason."""
    old = _sections.BinaryDecoder
    if decoder is not None:
        _sections.BinaryDecoder = decoder
    try:
        mesh = vtk.read(path, threads=threads)
    except vtk.VtkFormatError as e:
        return type(e), e.lineno, e.reason
    finally:
        _sections.BinaryDecoder = old
    arrays = [mesh.points, mesh.cell_types]
    arrays += [a for b in mesh.cells.values() for a in (b.connectivity, b.offsets)]
    arrays += [a for d in (mesh.point_data, mesh.cell_data, mesh.field_data) for a in d.values()]
    return [(a.dtype.str, a.shape, a.tobytes()) for a in arrays if a is not None]


class Recorder:
    """Stands in for the native module and notes the checked blocks each read
    takes: (position, count, file type)."""

    def __init__(self):
        self.seen = []

    def __getattr__(self, name):
        func = getattr(blocks, name)

        def note(data, pos, count, *rest):
            if name == "read_binary_cells":
                self.seen.append((pos, rest[0], "i"))
            elif name in ("read_binary_offsets", "read_binary_indices"):
                self.seen.append((pos, count, rest[0]))
            elif name == "read_binary" and rest[1] in INTEGERS and rest[0] != rest[1]:
                self.seen.append((pos, count, rest[0]))  # CELL_TYPES
            return func(data, pos, count, *rest)

        return note if name.startswith("read_binary") else func


def checked_blocks(path):
    from veltrane.codecs.vtk import _native

    _native.blocks = recorder = Recorder()
    try:
        vtk.read(path)
    finally:
        _native.blocks = blocks
    return recorder.seen


@pytest.mark.parametrize("name", [n for n in BINARY if not n.endswith(".gz")])
def test_every_checked_value_damaged_reads_as_numpy_read_it(name, tmp_path):
    data = (FIXTURES / name).read_bytes()
    path = tmp_path / name
    path.write_bytes(data)
    assert outcome(path, 1) == outcome(path, 1, NumpyDecoder)
    rng = random.Random(name)
    for pos, count, type in checked_blocks(path):
        width = BINARY_SIZES[type]
        # Every value of a small block, a sample of a large one.
        for k in sorted(rng.sample(range(count), min(count, 60))):
            at = pos + k * width
            old = int.from_bytes(data[at : at + width], "big", signed=True)
            top = 2 ** (8 * width - 1)
            for new in {v for v in (-1, old + 1, old - 1, top - 1, 300) if -top <= v < top}:
                raw = new.to_bytes(width, "big", signed=True)
                path.write_bytes(data[:at] + raw + data[at + width :])
                want = outcome(path, 1, NumpyDecoder)
                assert outcome(path, 1) == want, (pos, k, new)
                with lowered():
                    assert outcome(path, 3) == want, (pos, k, new)
