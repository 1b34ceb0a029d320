"""The words of a legacy header the writer checks before it puts down a byte:
the version, the dataset, the title line and array names, and what of a
structured dataset its header has no words for; each a ValueError that says
what is wrong."""

from __future__ import annotations

import numpy as np

from ..model._checks import text_bytes
from ..model._mesh import Mesh
from ._keywords import DATASETS, escape

VERSIONS = ("4.2", "5.1")

# Words that mean something in place of an array's name in a FIELD block.
_FIELD_WORDS = ("NULL_ARRAY", "METADATA")


def check_version(version: object) -> str:
    if version not in VERSIONS:
        raise ValueError(f"version must be '4.2' or '5.1', not {version!r}")
    return str(version)


def check_dataset(mesh: Mesh) -> str:
    dataset = mesh.dataset.upper() if isinstance(mesh.dataset, str) else mesh.dataset
    if dataset not in DATASETS:
        raise ValueError(f"cannot write DATASET {mesh.dataset!r}")
    return dataset


def title_bytes(title: object) -> bytes:
    """The title line. A title read from a file keeps the bytes that were not
    UTF-8 as surrogate escapes, and goes back out as those bytes."""
    if not isinstance(title, str):
        raise ValueError(f"the title must be a str, not {type(title).__name__}")
    if "\n" in title or "\r" in title:
        raise ValueError("the title must be a single line")
    raw = text_bytes(title, "the title")
    if len(raw) > 255:
        raise ValueError(
            f"the title must fit in 255 bytes, not {len(raw)}: VTK's reader cuts longer ones"
        )
    return raw


def name_word(name: object, what: str, in_field: bool = False) -> str:
    """A name as one word of a header, %XX-escaped. In a FIELD block a name that
    reads as NULL_ARRAY or METADATA gets its first letter escaped."""
    if not isinstance(name, str) or not name:
        raise ValueError(f"{what}: names must be non-empty strings, not {name!r}")
    text_bytes(name, what)
    word = escape(name)
    if in_field and word.upper() in _FIELD_WORDS:
        word = f"%{ord(word[0]):02X}{word[1:]}"
    return word


def check_frame(mesh: Mesh, dataset: str, dims: tuple[int, int, int]) -> None:
    """What an XML file gives a structured dataset and a legacy header cannot
    say: an extent that does not start at 0, the axes of a rotated image."""
    if mesh.extent is not None:
        ext = tuple(int(e) for e in mesh.extent)
        if len(ext) != 6 or any(
            ext[2 * k + 1] - ext[2 * k] + 1 != max(dims[k], 0) for k in range(3)
        ):
            raise ValueError(f"{dataset}: extent {ext} does not fit dimensions {dims}")
        if any(ext[::2]):
            raise ValueError(
                f"{dataset}: its extent {ext} starts at {ext[::2]}, and legacy files index "
                "points from 0: write an XML file, or set extent to None"
            )
    direction = mesh.direction
    if dataset == "STRUCTURED_POINTS" and direction is not None:
        if not np.array_equal(np.asarray(direction, dtype=np.float64), np.eye(3)):
            raise ValueError(
                "STRUCTURED_POINTS: legacy files hold images along the axes, "
                "and this one has the direction of another frame: write an XML file (.vti)"
            )
