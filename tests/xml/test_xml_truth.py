"""Every XML fixture against what the VTK library's own reader returns for it
(tests/data/fixtures/xml: files its XML writers made in every encoding,
compressor, header type and byte order, of every dataset, and hand-made ones
for what they do not make), corrected where that reader is wrong: every point,
cell and array, every component name and active attribute, bit for bit; and
the same answer on one thread as on many."""

import pytest
from truth import DATA, FIXTURES, matches, truth

from veltrane.codecs import vtk


@pytest.mark.parametrize("name", FIXTURES)
def test_reads_what_vtk_reads(name):
    matches(vtk.read(DATA / name), truth(name))


@pytest.mark.parametrize("name", FIXTURES)
def test_one_thread_reads_as_many(name):
    want = truth(name)
    for source in (DATA / name, (DATA / name).read_bytes()):
        matches(vtk.read(source, threads=1), want)
        matches(vtk.read(source, threads=4), want)
