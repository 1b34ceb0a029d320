"""Files named by URL (``s3://``, ``https://``, ``memory://``, ``file://``,
chained ones such as ``simplecache::s3://``), read through fsspec.

fsspec is imported here and nowhere else, and only when a URL is read; a
plain path never needs it. A file is fetched whole in one request, so that
what is read of it is one version of it; a byte range is checked against the
size and version (ETag, or the time it changed) the file had when it was
first looked at, so that ranges of two versions never make one mesh. Errors
name the URL, whatever the store's client raised.
"""

from __future__ import annotations

import errno
import os
import posixpath
import re
from collections.abc import Iterator, Mapping
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Any, TypeGuard
from urllib.parse import urljoin, urlsplit

# A protocol and '://', or a chain of them ('simplecache::s3://...'); one
# letter before ':' is a drive, not a protocol.
_URL = re.compile(r"[A-Za-z][A-Za-z0-9+.-]+(?:://|::)")
# Where stores keep a file's version in what they tell of it, best first.
_TAGS = ("ETag", "etag", "Last-Modified", "LastModified", "mtime", "created")

Options = Mapping[str, Any] | None


def is_url(path: object) -> TypeGuard[str]:
    """Whether `path` is a URL for fsspec rather than a local path."""
    return isinstance(path, str) and "://" in path and _URL.match(path) is not None


def check_options(storage_options: object) -> dict[str, Any] | None:
    """The storage options as a dict (None for none); a TypeError for
    anything that is no mapping."""
    if storage_options is None:
        return None
    if not isinstance(storage_options, Mapping):
        raise TypeError(f"storage_options must be a dict, not {type(storage_options).__name__}")
    return dict(storage_options)


def _fsspec() -> Any:
    try:
        import fsspec
    except ImportError as e:
        raise ImportError(
            "reading a URL needs fsspec, which is not installed "
            "(pip install fsspec, or Debian's python3-fsspec)"
        ) from e
    return fsspec


def filesystem(url: str, storage_options: Options = None) -> tuple[Any, str]:
    """The fsspec file system of `url` and the path within it."""
    return _fsspec().core.url_to_fs(url, **(storage_options or {}))


@contextmanager
def naming(url: str) -> Iterator[None]:
    """Raises what the store's client raises as an OSError naming `url`
    (a FileNotFoundError for a missing file); ImportError passes, as it
    tells what to install."""
    try:
        yield
    except ImportError:
        raise
    except FileNotFoundError as e:
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), url) from e
    except PermissionError as e:
        raise PermissionError(errno.EACCES, f"Permission denied: {e}", url) from e
    except Exception as e:  # each store's client has errors of its own
        code = e.errno if isinstance(e, OSError) and e.errno else errno.EIO
        raise OSError(code, f"cannot be read: {type(e).__name__}: {e}", url) from e


def fetch(url: str, storage_options: Options = None) -> bytes:
    """The whole file at `url`, in one request."""
    fs, path = filesystem(url, storage_options)
    with naming(url):
        return bytes(fs.cat_file(path))


@dataclass(frozen=True)
class Version:
    """What a store tells of one version of a file: its size, and its ETag
    or the time it changed (None where the store tells none)."""

    size: int | None
    tag: str | None


def version(url: str, storage_options: Options = None) -> Version:
    """The size and version of the file at `url`, as its store tells them
    (a HEAD request over HTTP)."""
    fs, path = filesystem(url, storage_options)
    with naming(url):
        return _version(fs.info(path))


def _version(info: Mapping[str, Any]) -> Version:
    size = info.get("size")
    tag = next((info[k] for k in _TAGS if info.get(k) is not None), None)
    return Version(None if size is None else int(size), None if tag is None else str(tag))


def fetch_range(
    url: str, start: int, end: int, expect: Version, storage_options: Options = None
) -> bytes:
    """Bytes `start` to `end` of the file at `url`, which must still be the
    version `expect` (from `version`).

    Raises
    ------
    OSError
        ESTALE, naming `url`, when the file's size or version is no longer
        `expect`, or the store gave other than the bytes asked for (a
        server that ignores ranges sends the whole file).
    """
    fs, path = filesystem(url, storage_options)
    with naming(url):
        data = bytes(fs.cat_file(path, start, end))
        # Asked after the bytes came: a change before or while they were
        # sent shows here.
        now = _version(fs.info(path))
    size = expect.size
    want = max(0, min(end, size) - start) if size is not None else len(data)
    if now != expect or len(data) != want:
        raise OSError(
            errno.ESTALE,
            f"changed while it was read (size {expect.size}, version {expect.tag}; "
            f"then size {now.size}, version {now.tag}, {len(data)} bytes for "
            f"{start} to {end})",
            url,
        )
    return data


def join(url: str, name: str) -> str:
    """The URL of the file that the file at `url` names `name`, relative to
    its folder.

    Raises
    ------
    ValueError
        When `name` leads to another store or host (a URL of its own, or
        '//host/...' over HTTP): the storage options, credentials among
        them, are for the one the file is in, and a file read from there
        chooses no other place to send them.
    """
    first, chained, rest = url.partition("::")
    if "://" not in first:  # 'simplecache::s3://...': the path is further on
        return f"{first}::{join(rest, name)}"
    protocol, _, path = first.partition("://")
    if protocol in ("http", "https"):
        joined = urljoin(first, name)
        if urlsplit(joined)[:2] != urlsplit(first)[:2]:
            raise ValueError("a file on another host")
    elif is_url(name) or "::" in name:
        raise ValueError("a file in another store")
    else:
        # The folder of 'memory://a/b.vtu' is 'a', that of 'memory://b.vtu' the root.
        folder = path.rpartition("/")[0]
        full = posixpath.join(folder, name) if folder else name
        joined = f"{protocol}://{posixpath.normpath(full)}"
    return joined + (f"::{rest}" if chained else "")


def expand(pattern: str, storage_options: Options = None) -> list[str]:
    """The URLs of the files a URL with glob characters matches."""
    if "::" in pattern:
        # Its matches would come back without the chain.
        raise ValueError(f"{pattern}: a chained URL is not a pattern: list its files")
    fs, path = filesystem(pattern, storage_options)
    with naming(pattern):
        found = fs.glob(path)
    return [fs.unstrip_protocol(p) for p in found]
