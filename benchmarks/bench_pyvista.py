"""pyvista.read of the XML files that bench_xml.py has the VTK library write,
with pyvista's own reader and with vtk.read registered as its reader
(vtk.register_pyvista), and what vtk.to_pyvista adds to a read: its time on
a mesh already read, as a share of vtk.read's. Run from bench_xml.py (so
from bench.py), or alone:

    VELTRANE_ENV=bench tools/in-env python benchmarks/bench_pyvista.py [--quick]

pyvista.read with and without the registration take turns in each round:
pyvista's reader registry is put back as it was before the registration for
the one, and as it was after it for the other. The package's entry points,
which make it pyvista's reader wherever it is installed, are switched off
here (VELTRANE_PYVISTA=0), so that "its own reader" is pyvista's.
"""

from __future__ import annotations

import argparse
import os
import tempfile
from pathlib import Path

from bench_read import medians

from veltrane.codecs import vtk


def registry_states(pyvista, register):
    """(without, with): functions that set pyvista's reader registry as it
    was before vtk.register_pyvista() and as it is after; None where that
    cannot be undone (pyvista keeps no snapshot of its registry), in which
    case the registration is not made."""
    try:
        from pyvista.core.utilities import reader_registry as registry

        save, restore = registry._save_registry_state, registry._restore_registry_state
    except ImportError, AttributeError:
        return None
    before = save()
    register()
    after = save()
    restore(before)
    return (lambda: restore(before)), (lambda: restore(after))


def already_registered(pyvista, suffixes):
    """What pyvista reads the suffixes with before any registration here, if
    not its own readers: an entry point may have registered one."""
    try:
        found = pyvista.registered_readers()
    except AttributeError:
        return []
    return [
        f"{r.extension} ({r.source})"
        for r in found
        if r.extension in suffixes and not r.handler.__module__.startswith("pyvista.")
    ]


def bench_pyvista(rounds, found):
    """pyvista.read of each (label, path) in `found` without and with
    vtk.read registered, and vtk.to_pyvista against vtk.read."""
    print(
        f"\npyvista.read with its own reader and with vtk.read registered; vtk.to_pyvista "
        f"against vtk.read (seconds, medians of {rounds})"
    )
    # Read when pyvista first loads the package's entry point of an
    # extension: before this, nothing here has had pyvista read a file.
    os.environ["VELTRANE_PYVISTA"] = "0"
    try:
        import pyvista
    except ImportError:
        print("  pyvista is not installed: skipped")
        return
    if not found:
        print("  no files to read (the VTK library is not installed)")
        return
    register = getattr(vtk, "register_pyvista", None)
    to_pyvista = getattr(vtk, "to_pyvista", None)
    if register is None:
        print("  vtk.register_pyvista: not available")
    if to_pyvista is None:
        print("  vtk.to_pyvista: not available")
    for other in already_registered(pyvista, {p.suffix for _, p in found}):
        print(f"  (pyvista already has a reader for {other}: 'its own reader' is that one)")
    states = None
    if register is not None:
        states = registry_states(pyvista, register)
        if states is None:
            print("  pyvista's reader registry cannot be put back: the registration is skipped")
    try:
        for label, path in found:
            print(f"  {label} ({path.stat().st_size / 2**20:.1f} MiB)")
            bench_file(pyvista, path, rounds, states, to_pyvista)
    finally:
        if states is not None:
            states[0]()


def bench_file(pyvista, path, rounds, states, to_pyvista):
    def theirs():
        if states is not None:
            states[0]()
        return pyvista.read(path)

    def registered():
        states[1]()
        return pyvista.read(path)

    runs = {"own": theirs}
    want = theirs().n_points
    if states is not None:
        try:
            got = registered().n_points
        except Exception as e:  # what the registered reader declines is reported, not timed
            print(f"    pyvista.read, vtk.read registered: declines: {type(e).__name__}: {e}")
        else:
            runs["registered"] = registered
            if got != want:
                print(f"    pyvista.read, vtk.read registered: {got} points, not {want}: MISMATCH")
    mesh = None
    try:
        mesh = vtk.read(path)
    except vtk.VtkFormatError as e:
        print(f"    vtk.read declines it: {e}")
    if mesh is not None:
        runs["vtk.read"] = lambda: vtk.read(path)
        if to_pyvista is not None:
            runs["to_pyvista"] = lambda: to_pyvista(mesh)
    times = dict(zip(runs, medians(list(runs.values()), rounds), strict=True))
    own = times["own"]
    print(f"    pyvista.read, its own reader        {own:8.3f} s")
    if "registered" in times:
        t = times["registered"]
        print(
            f"    pyvista.read, vtk.read registered   {t:8.3f} s   {own / t:.2f}x as fast "
            "as its own reader"
        )
    if "vtk.read" in times:
        t = times["vtk.read"]
        print(
            f"    vtk.read                            {t:8.3f} s   {own / t:.2f}x as fast as "
            "pyvista.read's own reader"
        )
    if "to_pyvista" in times:
        t, read = times["to_pyvista"], times["vtk.read"]
        print(
            f"    vtk.to_pyvista of the mesh read     {t:8.4f} s   {t / read:.1%} of vtk.read's "
            f"time; with the read {own / (read + t):.2f}x as fast as pyvista.read's own reader"
        )


def main(argv=None):
    from bench_xml import write_files

    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--quick", action="store_true", help="10^5 tetrahedra and a 64^3 image")
    args = p.parse_args(argv)
    n, side = (10**5, 64) if args.quick else (10**6, 256)
    with tempfile.TemporaryDirectory() as tmp:
        found = write_files(Path(tmp), n, side)
        bench_pyvista(args.rounds, [(label, path) for label, path, _ in found])


if __name__ == "__main__":
    main()
