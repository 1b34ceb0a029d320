"""Files at URLs, read through fsspec: fsspec's memory file system for every
format family, read back equal to the local read, and a loopback HTTP server
that counts what it sends, so that each file is seen fetched once."""

import errno
import functools
import gzip
import hashlib
import http.server
import pathlib
import pickle
import re
import threading
import uuid
from urllib.parse import unquote, urlsplit

import numpy as np
import pytest
from truth import same

from veltrane.codecs import vtk
from veltrane.codecs.vtk import Mesh
from veltrane.codecs.vtk.io import _remote

fsspec = pytest.importorskip("fsspec")

FIXTURES = pathlib.Path(__file__).parents[1] / "data" / "fixtures"
# A file of each family but XML, and files that name others, of every kind.
SINGLE = ["hw_binary_v30_crlf.vtk", "hdf/ugrid.vtkhdf", "hdf/partitioned.vtkhdf"]
NAMING = [f"collections/{n}" for n in ["pieces_ugrid.pvtu", "pieces_image.pvti", "blocks.vtm"]]
NAMING += ["collections/pieces_sgrid.pvts", "collections/series.pvd"]


def alike(ours, theirs, where="mesh"):
    """Every attribute of two meshes or trees equal, arrays to the bit."""
    if isinstance(theirs, Mesh):
        assert isinstance(ours, Mesh), where
        # A grid's points are made when first asked for.
        alike(ours.points, theirs.points, f"{where}.points")
    if isinstance(theirs, np.ndarray):
        same(ours, theirs, where)
    elif isinstance(theirs, dict):
        assert list(ours) == list(theirs), where
        for k in theirs:
            alike(ours[k], theirs[k], f"{where}.{k}")
    elif isinstance(theirs, (list, tuple)):
        assert type(ours) is type(theirs) and len(ours) == len(theirs), where
        for i, (a, b) in enumerate(zip(ours, theirs)):
            alike(a, b, f"{where}[{i}]")
    elif hasattr(theirs, "__dict__"):
        assert type(ours) is type(theirs), where
        alike(vars(ours), vars(theirs), where)
    else:
        assert ours == theirs, where


def outcome(read, local, url):
    """What read() gives, or its error with the URL said as the local path:
    a remote read must fail where the local one does, with its message."""
    try:
        return read()
    except (vtk.VtkFormatError, OSError) as e:
        return type(e), str(e).replace(url, local)


@pytest.fixture
def memory():
    """A folder of fsspec's memory file system, holding the fixtures; its URL."""
    fs = fsspec.filesystem("memory")
    root = f"/veltrane-{uuid.uuid4().hex}"
    for path in FIXTURES.rglob("*"):
        if path.is_file() and path.suffix != ".npz":
            fs.pipe(f"{root}/{path.relative_to(FIXTURES).as_posix()}", path.read_bytes())
    yield f"memory://{root}"
    fs.rm(root, recursive=True)


class TestMemory:
    def test_every_family_reads_as_the_local_file(self, memory):
        """Legacy (gzipped too), XML, VTKHDF, parallel pieces, a .vtm tree and
        a .pvd, read from their URLs, are the local reads; the files named
        are found beside the URL."""
        plain = FIXTURES / SINGLE[0]
        fsspec.filesystem("memory").pipe(
            f"{memory[9:]}/packed.vtk.gz", gzip.compress(plain.read_bytes())
        )
        alike(vtk.read(f"{memory}/packed.vtk.gz"), vtk.read(plain))
        xml = [p for ext in "upisr" for p in sorted((FIXTURES / "xml").glob(f"*.vt{ext}"))[:3]]
        for name in [*SINGLE, *NAMING, *(p.relative_to(FIXTURES).as_posix() for p in xml)]:
            local, url = str(FIXTURES / name), f"{memory}/{name}"
            ours = outcome(functools.partial(vtk.read, url, storage_options={}), local, url)
            theirs = outcome(functools.partial(vtk.read, local), local, url)
            alike(ours, theirs, name)

    def test_series_steps_carry_the_url_and_options(self, memory):
        """A .pvd's, a VTKHDF file's and a pattern's steps are URLs with the
        options; they pickle, read as the local steps, and make the same
        Dask arrays."""
        options = {"skip_instance_cache": True}
        for name, array in [
            ("collections/series.pvd", "u"),
            ("hdf/temporal.vtkhdf", "Point Value"),
            ("collections/steps/step_*.vtu", "u"),
        ]:
            local, url = str(FIXTURES / name), f"{memory}/{name}"
            theirs = vtk.read_series(local)
            ours = vtk.read_series(url, storage_options=options)
            alike(ours.times, theirs.times, name)
            assert all(s.storage_options == options for s in ours.steps)
            assert all(f.startswith("memory://") for s in ours.steps for _, f in s.files)
            for k, step in enumerate(pickle.loads(pickle.dumps(ours.steps))):
                at = theirs.steps[k].files[0][1]
                got = outcome(step.read, at, step.files[0][1])
                alike(got, outcome(theirs.steps[k].read, at, at), f"{name} step {k}")
            if not isinstance(outcome(theirs.steps[0].read, local, local), tuple):
                first = theirs[0:1].to_dask(array).compute(scheduler="sync")
                alike(ours[0:1].to_dask(array).compute(scheduler="sync"), first, name)
        with pytest.raises(TypeError, match="storage_options must pickle"):
            vtk.read_series(f"{memory}/collections/series.pvd", storage_options={"f": lambda: 0})
        with pytest.raises(TypeError, match="storage_options must be a dict"):
            vtk.read(f"{memory}/collections/series.pvd", storage_options=["anon"])

    def test_errors_name_the_url(self, memory):
        fs, root = fsspec.filesystem("memory"), memory[len("memory://") :]
        with pytest.raises(FileNotFoundError) as missing:
            vtk.read(f"{memory}/nothing.vtu")
        assert missing.value.filename == f"{memory}/nothing.vtu"
        # A file from a store names no file elsewhere: the options (credentials)
        # are for its own store.
        pvtu = fs.cat(f"{root}/collections/pieces_ugrid.pvtu")
        fs.pipe(f"{root}/away.pvtu", pvtu.replace(b"pieces_ugrid_0.vtu", b"s3://bucket/x.vtu"))
        with pytest.raises(vtk.VtkFormatError, match="away.pvtu, line 65: .*another store"):
            vtk.read(f"{memory}/away.pvtu")


def test_urls_join_within_their_store():
    join = _remote.join
    assert join("memory://b.pvtu", "d.vtu") == "memory://d.vtu"  # 'b.pvtu' is no host
    assert join("http://h:8/a/b.pvtu?x=1", "../c.vtu") == "http://h:8/c.vtu"
    assert join("simplecache::s3://b/k/a.pvtu", "p.vtu") == "simplecache::s3://b/k/p.vtu"
    assert join("zip://a/x.pvtu::s3://b/f.zip", "y.vtu") == "zip://a/y.vtu::s3://b/f.zip"
    for away in ["//other/x.vtu", "https://h:8/x.vtu", "http://other/x.vtu"]:
        with pytest.raises(ValueError, match="another host"):
            join("http://h:8/a/b.pvtu", away)


def test_fsspec_only_for_urls(tmp_path):
    """A local read imports no fsspec; without it a URL is an ImportError that says so."""
    from conftest import run_python

    done = run_python(
        f"""
        import sys
        from veltrane.codecs import vtk
        vtk.read({str(FIXTURES / NAMING[0])!r})
        vtk.read_series({str(FIXTURES / NAMING[-1])!r})[0]
        assert "fsspec" not in sys.modules
        sys.modules["fsspec"] = None
        try:
            vtk.read("memory://x.vtu")
        except ImportError as e:
            print(e)
        """
    )
    assert "reading a URL needs fsspec" in done.stdout


# -- over HTTP -------------------------------------------------------------------------


DEEPER = (
    b'<VTKFile type="vtkMultiBlockDataSet"><vtkMultiBlockDataSet>'
    b'<DataSet file="d/a.vtm"/></vtkMultiBlockDataSet></VTKFile>'
)


class Server(http.server.ThreadingHTTPServer):
    """Serves a folder on 127.0.0.1 with byte ranges and an ETag of the
    content; keeps (method, path, body bytes) of each request, and answers
    401 to a request without the token header where one is set. Under
    deep/, every name is a .vtm file that names one a folder further down."""

    def __init__(self, folder, token=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.folder, self.token, self.log = folder, token, []
        self.url = f"http://127.0.0.1:{self.server_address[1]}"


class Handler(http.server.BaseHTTPRequestHandler):
    server: Server

    def do_HEAD(self):
        self.answer(body=False)

    def do_GET(self):
        self.answer(body=True)

    def answer(self, body):
        name = unquote(urlsplit(self.path).path).lstrip("/")
        path = (self.server.folder / name).resolve()
        found = path.is_file() and self.server.folder in path.parents
        sent = b""
        if self.server.token and self.headers.get("X-Token") != self.server.token:
            self.send_response(401)
        elif not found and not name.startswith("deep/"):
            self.send_response(404)
        else:
            data = path.read_bytes() if found else DEEPER
            asked = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
            start, end = 0, len(data)
            if asked:
                start = int(asked[1])
                end = min(end, int(asked[2]) + 1) if asked[2] else end
            sent = data[start:end]
            self.send_response(206 if asked else 200)
            if asked:
                self.send_header("Content-Range", f"bytes {start}-{end - 1}/{len(data)}")
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("ETag", f'"{hashlib.sha256(data).hexdigest()[:16]}"')
        self.send_header("Content-Length", str(len(sent)))
        # Kept before the client can have its answer, which it may act on at once.
        self.server.log.append((self.command, name, len(sent) if body else 0))
        self.end_headers()
        if body:
            self.wfile.write(sent)

    def log_message(self, *args):
        pass


@pytest.fixture
def server(tmp_path):
    """The server of a folder of the piece fixtures; stopped after the test."""
    pytest.importorskip("aiohttp")
    folder = tmp_path / "served"
    folder.mkdir()
    for path in (FIXTURES / "collections").glob("pieces_ugrid*.*vtu"):
        (folder / path.name).write_bytes(path.read_bytes())
    with Server(folder.resolve(), token=uuid.uuid4().hex) as httpd:
        thread = threading.Thread(target=httpd.serve_forever, args=(0.05,), daemon=True)
        thread.start()
        try:
            yield httpd
        finally:
            httpd.shutdown()
            thread.join(10)


def options(server):
    import aiohttp

    # Every request must carry the token: the options reach each piece's fetch.
    timeout = aiohttp.ClientTimeout(total=30)
    return {"headers": {"X-Token": server.token}, "client_kwargs": {"timeout": timeout}}


class TestHttp:
    def test_each_file_is_fetched_once(self, server):
        folder = server.folder
        sizes = {p.name: p.stat().st_size for p in folder.iterdir()}
        piece = "pieces_ugrid_1.vtu"
        alike(
            vtk.read(f"{server.url}/{piece}", storage_options=options(server)),
            vtk.read(folder / piece),
        )
        assert server.log == [("GET", piece, sizes[piece])]
        server.log.clear()
        got = vtk.read(f"{server.url}/pieces_ugrid.pvtu", storage_options=options(server))
        alike(got, vtk.read(folder / "pieces_ugrid.pvtu"))
        assert sorted(server.log) == sorted(("GET", name, size) for name, size in sizes.items())
        with pytest.raises(OSError) as refused:
            vtk.read(f"{server.url}/pieces_ugrid.pvtu")  # no token: 401
        assert refused.value.filename == f"{server.url}/pieces_ugrid.pvtu"
        (folder / "pieces_ugrid_2.vtu").unlink()
        with pytest.raises(vtk.VtkFormatError, match=r"line \d+: piece file .*_2.vtu' is missing"):
            vtk.read(f"{server.url}/pieces_ugrid.pvtu", storage_options=options(server))

    def test_names_that_go_on_forever_end(self, server):
        """A server that answers every name with a file naming another is
        read to a bounded depth, then refused."""
        with pytest.raises(vtk.VtkFormatError, match="files that name files, over 100 deep"):
            vtk.read(f"{server.url}/deep/a.vtm", storage_options=options(server))
        assert len(server.log) == 101

    def test_a_range_is_checked_against_the_version_first_seen(self, server):
        url, path = f"{server.url}/pieces_ugrid_0.vtu", server.folder / "pieces_ugrid_0.vtu"
        data = path.read_bytes()
        seen = _remote.version(url, options(server))
        assert seen.size == len(data) and seen.tag
        assert _remote.fetch_range(url, 100, 164, seen, options(server)) == data[100:164]
        assert ("GET", "pieces_ugrid_0.vtu", 64) in server.log
        path.write_bytes(data[:-1] + b"!")  # the same size, another ETag
        with pytest.raises(OSError, match="changed while it was read") as changed:
            _remote.fetch_range(url, 100, 164, seen, options(server))
        assert changed.value.errno == errno.ESTALE and changed.value.filename == url
