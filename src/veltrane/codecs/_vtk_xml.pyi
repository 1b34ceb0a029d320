"""The VTK XML reader's work on a file's bytes: binary DataArrays into NumPy arrays;
the writer's, the other way."""

from collections.abc import Buffer, Callable
from typing import Literal

import numpy as np
import numpy.typing as npt

_Code = Literal["b", "B", "h", "H", "i", "I", "q", "Q", "f", "d"]

decoders: tuple[str, ...]
encoders: tuple[str, ...]

def decode_binary(
    data: Buffer,
    pos: int,
    stop: int,
    type: _Code,
    count: int,
    out_type: _Code,
    base64: bool,
    header64: bool,
    big_endian: bool,
    compressor: Literal["zlib", "lz4", "lzma"] | None,
    threads: int = 1,
    out: npt.NDArray[np.generic] | None = None,
    /,
) -> tuple[npt.NDArray[np.generic], int] | tuple[None, int, str]: ...
def base64_end(
    data: Buffer,
    pos: int,
    header64: bool,
    big_endian: bool,
    compressor: Literal["zlib", "lz4", "lzma"] | None,
    /,
) -> int | None: ...
def payload_values(
    data: Buffer,
    pos: int,
    stop: int,
    type: _Code,
    base64: bool,
    header64: bool,
    big_endian: bool,
    compressor: Literal["zlib", "lz4", "lzma"] | None,
    /,
) -> int | None: ...
def odd_text(data: Buffer, pos: int, stop: int, /) -> int: ...
def _tune(release_bytes: int, thread_bytes: int, task_bytes: int, /) -> tuple[int, int, int]: ...
def encode_binary(
    values: Buffer,
    type: str,
    out_type: str,
    write: Callable[[bytes], object],
    base64: bool,
    header64: bool,
    compressor: str | None,
    level: int,
    threads: int,
    /,
) -> bytes | None: ...
