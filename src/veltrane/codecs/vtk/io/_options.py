"""The options readers and writers share, checked alike: how many threads,
and how hard to compress."""

from __future__ import annotations

import os


def thread_count(threads: object) -> int:
    """`threads` as a count: None for every core this process may use;
    otherwise a whole number of at least 1, or a ValueError naming it."""
    if threads is None:
        return os.process_cpu_count() or 1
    if not isinstance(threads, int) or isinstance(threads, bool) or threads < 1:
        raise ValueError(f"threads must be a whole number of at least 1, not {threads!r}")
    return threads


def compression_level(level: object) -> int:
    """`level`, a whole number from 1 to 9, or a ValueError naming it."""
    if not isinstance(level, int) or isinstance(level, bool) or not 1 <= level <= 9:
        raise ValueError(f"level must be a whole number from 1 to 9, not {level!r}")
    return level
