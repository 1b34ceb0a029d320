"""The file a writer makes: written beside its target under a temporary name
and renamed over the target once whole, so that no reader ever meets half a
file under the target's name, and a failure leaves the target as it was."""

from __future__ import annotations

import contextlib
import os
import secrets
from collections.abc import Callable, Iterator
from typing import Any


@contextlib.contextmanager
def replacing(target: str, opener: Callable[[str], Any] | None = None) -> Iterator[Any]:
    """A new file beside `target`, open for reading and writing (a writer may
    go back to fill in what it learnt later), renamed over `target` when the
    block ends; on any failure it is removed instead. `opener`, given the
    new file's name, opens it as something else (an HDF5 file) instead of a
    binary file."""
    tmp, fd = _temporary(target)
    try:
        if opener is None:
            with os.fdopen(fd, "w+b") as f:
                yield f
        else:
            os.close(fd)
            with opener(tmp) as f:
                yield f
        os.replace(tmp, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise


def _temporary(target: str) -> tuple[str, int]:
    directory, base = os.path.split(target)
    while True:
        tmp = os.path.join(directory, f".{base}.{secrets.token_hex(6)}.tmp")
        try:
            # 0o666 less the umask, as the target would get from open().
            return tmp, os.open(tmp, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o666)
        except FileExistsError:
            continue
