"""A progress bar on standard error for work that takes more than a second.

The bar is tqdm's, and shows only where standard error is a terminal and
tqdm is installed: logs, pipes and scripts see nothing of it, and standard
output is never touched. The work tells how far it is (`advance`) and what
it is doing (`say`); one thread of the bar's own draws it, so that a read
that takes a while in native code still shows its time going by.
"""

from __future__ import annotations

import importlib.util
import sys
import threading
import time
from typing import Any, TextIO

from ._summary import printable

DELAY = 1.0  # seconds of work before a bar shows
TICK = 0.2  # seconds between redraws


def shows(stream: TextIO | None) -> bool:
    """Whether a bar may show on `stream`: a terminal, and tqdm installed."""
    try:
        terminal = stream is not None and stream.isatty()
    except OSError, ValueError:
        return False  # a closed stream
    return terminal and importlib.util.find_spec("tqdm") is not None


class Progress:
    """Work of `total` units (None when not known), shown once it has taken
    more than `DELAY` seconds; the bar goes when the work ends.

    Used as a context manager: ``with Progress(2) as bar:``, then
    ``bar.say("reading x.vtk")`` and ``bar.advance()`` as the work goes.
    """

    def __init__(self, total: int | None, stream: TextIO | None = None) -> None:
        self.total = total
        self.stream = sys.stderr if stream is None else stream
        self.done_units = 0
        self.started = time.time()
        self.text = ""
        self.done = threading.Event()
        self.thread: threading.Thread | None = None

    def __enter__(self) -> Progress:
        self.started = time.time()
        if shows(self.stream):
            self.thread = threading.Thread(target=self._draw, daemon=True)
            self.thread.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.done.set()
        if self.thread is not None:
            self.thread.join()

    def say(self, text: str) -> None:
        """What the work is doing now, escaped where a terminal would act on it."""
        self.text = printable(text)

    def advance(self, units: int = 1) -> None:
        self.done_units += units

    def _draw(self) -> None:
        """The bar's thread: nothing before the delay; then the bar, redrawn
        until the work ends, and cleared."""
        if self.done.wait(DELAY):
            return
        try:
            from tqdm import tqdm
        except ImportError:
            return
        bar: Any = tqdm(
            total=self.total,
            desc=self.text,
            initial=self.done_units,
            file=self.stream,
            leave=False,
            dynamic_ncols=True,
            # Units of work, not of data: a count and the time, no rate.
            bar_format="{desc}: {percentage:3.0f}%|{bar}| {n_fmt}/{total_fmt} [{elapsed}]",
        )
        bar.start_t = self.started  # the time shown is the work's, not the bar's
        try:
            while True:
                bar.n = self.done_units
                bar.set_description_str(self.text, refresh=False)
                bar.refresh()
                if self.done.wait(TICK):
                    break
        except OSError, ValueError:
            pass  # standard error went away: nothing left to draw on
        finally:
            try:
                bar.close()
            except OSError, ValueError:
                pass
