"""A small decoder of VTK XML dataset files of its own, independent of the VTK
library, which make_xml_fixtures.py runs over every fixture beside the VTK
library's reading: the two must agree, but where fixtures/xml/README.md lists
a fault of that reading, and there this decoder's answer is the truth.

Plain Python and NumPy (zlib, lzma, base64 from the standard library; LZ4
blocks decoded here), slow and strict: it is for files of a few KiB. It
returns the dict of arrays that xml_truth.dataset() returns.
"""

import base64
import lzma
import math
import re
import xml.etree.ElementTree as ET
import zlib

import numpy as np

TYPES = {
    "Int8": "i1",
    "UInt8": "u1",
    "Int16": "i2",
    "UInt16": "u2",
    "Int32": "i4",
    "UInt32": "u4",
    "Int64": "i8",
    "UInt64": "u8",
    "Float32": "f4",
    "Float64": "f8",
    "String": "u1",
    "Bit": "u1",
}
KINDS = {
    "UnstructuredGrid": "UNSTRUCTURED_GRID",
    "PolyData": "POLYDATA",
    "ImageData": "STRUCTURED_POINTS",
    "StructuredGrid": "STRUCTURED_GRID",
    "RectilinearGrid": "RECTILINEAR_GRID",
}
ATTRIBUTES = {
    "Scalars": "scalars",
    "Vectors": "vectors",
    "Normals": "normals",
    "TCoords": "tcoords",
    "Tensors": "tensors",
    "GlobalIds": "global_ids",
    "PedigreeIds": "pedigree_ids",
}
# Polydata cells are numbered verts, lines, polys, strips, whatever the
# order of the file's sections.
POLY = (
    ("Verts", "VERTICES"),
    ("Lines", "LINES"),
    ("Polys", "POLYGONS"),
    ("Strips", "TRIANGLE_STRIPS"),
)
POLYHEDRON = 42
RENUMBERED = (72, 79)  # Lagrange and Bezier hexahedra


def lz4_block(src, size):
    """One raw LZ4 block (no frame), `size` bytes when inflated."""
    out = bytearray()
    i = 0
    while i < len(src):
        token = src[i]
        i += 1
        n = token >> 4
        if n == 15:
            while True:
                b = src[i]
                i += 1
                n += b
                if b != 255:
                    break
        out += src[i : i + n]
        i += n
        if i >= len(src):
            break
        back = src[i] | src[i + 1] << 8
        i += 2
        n = token & 15
        if n == 15:
            while True:
                b = src[i]
                i += 1
                n += b
                if b != 255:
                    break
        n += 4
        start = len(out) - back
        if back <= 0 or start < 0:
            raise ValueError("LZ4: bad match offset")
        while n > 0:  # an overlapping match repeats what it has copied
            piece = out[start : start + min(n, back)]
            out += piece
            start += len(piece)
            n -= len(piece)
    if len(out) != size:
        raise ValueError(f"LZ4: {len(out)} bytes, expected {size}")
    return bytes(out)


INFLATE = {
    "vtkZLibDataCompressor": lambda b, n: zlib.decompress(b),
    "vtkLZMADataCompressor": lambda b, n: lzma.decompress(b, format=lzma.FORMAT_XZ),
    "vtkLZ4DataCompressor": lz4_block,
}


class File:
    def __init__(self, raw):
        self.raw = raw
        self.appended = b""
        self.encoding = None
        m = re.search(rb"<AppendedData\b([^>]*)>", raw)
        head = raw
        if m:
            self.encoding = re.search(rb'encoding\s*=\s*"([^"]*)"', m.group(1)).group(1).decode()
            start = raw.index(b"_", m.end()) + 1
            self.appended = raw[start:]
            head = raw[: m.start()] + b"</VTKFile>"
        self.root = ET.fromstring(head)
        a = self.root.attrib
        self.version = a.get("version", "")
        self.order = ">" if a.get("byte_order") == "BigEndian" else "<"
        self.word = 8 if a.get("header_type") == "UInt64" else 4
        self.compressor = a.get("compressor")
        self.header_dt = np.dtype(self.order + ("u8" if self.word == 8 else "u4"))

    # -- bytes of one array ------------------------------------------------------

    def words(self, b, n):
        return [int(x) for x in np.frombuffer(b[: n * self.word], self.header_dt, count=n)]

    def from_base64(self, text):
        """The bytes of a base64 payload: header and data (each in streams of
        their own when compressed; uncompressed, one stream or two)."""
        text = re.sub(rb"\s+", b"", text)
        w = self.word
        first = math.ceil(w / 3) * 4
        if self.compressor is None:
            if len(base64.b64decode(text[:first])) == w:  # the header alone
                return base64.b64decode(text[:first]) + base64.b64decode(text[first:])
            return base64.b64decode(text)
        n = self.words(base64.b64decode(text[:first]), 1)[0]
        size = math.ceil((3 + n) * w / 3) * 4
        return base64.b64decode(text[:size])[: (3 + n) * w] + base64.b64decode(text[size:])

    def payload(self, b):
        """The data bytes of a binary payload (header first, then data)."""
        if self.compressor is None:
            (n,) = self.words(b, 1)
            data = b[self.word : self.word + n]
            if len(data) != n:
                raise ValueError("payload shorter than its header")
            return data
        n, size, last = self.words(b, 3)
        sizes = self.words(b[3 * self.word :], n)
        pos = (3 + n) * self.word
        out = []
        for k, c in enumerate(sizes):
            usize = last if k == n - 1 and last else size
            block = INFLATE[self.compressor](b[pos : pos + c], usize)
            if len(block) != usize:
                raise ValueError("a block inflates to the wrong size")
            out.append(block)
            pos += c
        return b"".join(out)

    def appended_payload(self, offset):
        if self.encoding == "raw":
            b = self.appended[offset:]
            if self.compressor is None:
                (n,) = self.words(b, 1)
                return b[: self.word + n]
            (n,) = self.words(b, 1)
            head = (3 + n) * self.word
            sizes = self.words(b[3 * self.word :], n)
            return b[: head + sum(sizes)]
        # Arrays lie back to back: the length comes from the header.
        text = self.appended[offset:]
        w = self.word
        first = math.ceil(w / 3) * 4
        if self.compressor is None:
            head = base64.b64decode(text[:first])
            (n,) = self.words(head, 1)
            if len(head) == w:
                size = first + math.ceil(n / 3) * 4
            else:
                size = math.ceil((w + n) / 3) * 4
            return self.from_base64(text[:size])
        (n,) = self.words(base64.b64decode(text[:first]), 1)
        head = math.ceil((3 + n) * w / 3) * 4
        sizes = self.words(base64.b64decode(text[:head])[3 * w :], n)
        return self.from_base64(text[: head + math.ceil(sum(sizes) / 3) * 4])

    # -- one array -------------------------------------------------------------

    def array(self, e, n_tuples=None):
        """(values as VTK holds them, component names or None)."""
        t = e.get("type")
        k = int(e.get("NumberOfComponents", "1"))
        fmt = e.get("format")
        if fmt == "ascii":
            tokens = (e.text or "").split()
            if t in ("Float32", "Float64"):
                flat = np.array([float(x) for x in tokens], dtype=np.float64).astype(TYPES[t])
            elif t == "String":  # bytes, written signed by some writers
                flat = np.array([int(x) & 0xFF for x in tokens], dtype=np.uint8)
            else:
                flat = np.array([int(x) for x in tokens], dtype=np.dtype(TYPES[t]))
        else:
            if fmt == "binary":
                b = self.payload(self.from_base64((e.text or "").encode()))
            else:
                b = self.payload(self.appended_payload(int(e.get("offset").strip())))
            if t == "Bit":
                flat = np.frombuffer(b, np.uint8)
            else:
                flat = np.frombuffer(b, np.dtype(self.order + TYPES[t])).astype(TYPES[t])
        if t == "String":
            raw = flat.astype(np.uint8).tobytes()
            values = np.array([s.decode() for s in raw.split(b"\0")[:-1]], dtype=np.str_)
        elif t == "Bit":
            if n_tuples is None:
                raise ValueError("a bit array needs its count")
            count = n_tuples * k
            if fmt == "ascii":
                values = flat.astype(bool)[:count]
            else:
                values = np.unpackbits(flat.astype(np.uint8))[:count].astype(bool)
        else:
            values = flat
        if n_tuples is not None and len(values) != n_tuples * k:
            raise ValueError(f"{e.get('Name')}: {len(values)} values for {n_tuples} tuples")
        n = len(values) // k
        values = values.reshape(n, k) if k > 1 else values.reshape(n)
        names = None
        if any(f"ComponentName{j}" in e.attrib for j in range(k)):
            names = [e.get(f"ComponentName{j}", "") for j in range(k)]
        return values, names


def children(e, tag):
    return [c for c in e if c.tag in (tag, "Array")] if tag == "DataArray" else e.findall(tag)


def pieces_data(f, pieces, section, counts):
    """The arrays of PointData or CellData of all pieces, joined piece after piece."""
    joined = {}
    active = {}
    names = {}
    for piece, n in zip(pieces, counts):
        node = piece.find(section)
        if node is None:
            continue
        for attr, role in ATTRIBUTES.items():
            if attr in node.attrib and role not in active:
                active[role] = node.get(attr)
        for e in children(node, "DataArray"):
            v, comp = f.array(e, n)
            joined.setdefault(e.get("Name"), []).append(v)
            if comp is not None:
                names[e.get("Name")] = comp
    return {k: np.concatenate(v) for k, v in joined.items()}, active, names


def named(out, prefix, arrays, active, names):
    for k, v in arrays.items():
        out[f"{prefix}/{k}"] = v
    for k, v in names.items():
        out[f"components/{prefix}/{k}"] = np.array(v, dtype=np.str_)
    for role, name in active.items():
        if name in arrays:
            out[f"active/{prefix}/{role}"] = np.array(name)


def field_data(f, node, out):
    fd = node.find("FieldData")
    if fd is None:
        return
    for e in children(fd, "DataArray"):
        v, comp = f.array(e, int(e.get("NumberOfTuples")) if "NumberOfTuples" in e.attrib else None)
        out[f"field_data/{e.get('Name')}"] = v
        if comp is not None:
            out[f"components/field_data/{e.get('Name')}"] = np.array(comp, dtype=np.str_)


def csr(f, node, shift):
    conn = f.array(node.find("DataArray[@Name='connectivity']"))[0].astype(np.int64)
    ends = f.array(node.find("DataArray[@Name='offsets']"))[0].astype(np.int64)
    return conn + shift, np.concatenate([[0], ends]).astype(np.int64)


def unstructured(f, pieces, out):
    points, conn, offsets, types = [], [], [0], []
    shift = 0
    for piece in pieces:
        n = int(piece.get("NumberOfPoints"))
        points.append(point_array(f, piece, n))
        cells = piece.find("Cells")
        c, o = csr(f, cells, 0)
        t = f.array(cells.find("DataArray[@Name='types']"))[0].astype(np.uint8)
        streams = polyhedra(f, cells, len(t))
        for j in range(len(t)):
            ids = c[o[j] : o[j + 1]].tolist()
            if t[j] == POLYHEDRON:
                conn.extend(shifted_stream(streams[j], shift))
            else:
                if t[j] in RENUMBERED and f.version_tuple() < (2, 2):
                    ids = swap_edges(ids)
                conn.extend(int(x) + shift for x in ids)
            offsets.append(len(conn))
        types.extend(t.tolist())
        shift += n
    out["points"] = np.concatenate(points) if points else np.zeros((0, 3))
    out["cells/CELLS/connectivity"] = np.array(conn, dtype=np.int64)
    out["cells/CELLS/offsets"] = np.array(offsets, dtype=np.int64)
    out["cell_types"] = np.array(types, dtype=np.uint8)
    counts = [int(p.get("NumberOfCells")) for p in pieces]
    return [int(p.get("NumberOfPoints")) for p in pieces], counts


def shifted_stream(ids, shift):
    """A face stream's ids after the points of earlier pieces; its counts stay."""
    out, i = [int(ids[0])], 1
    for _ in range(int(ids[0])):
        k = int(ids[i])
        out.append(k)
        out.extend(int(x) + shift for x in ids[i + 1 : i + 1 + k])
        i += 1 + k
    return out


def polyhedra(f, cells, n_cells):
    """Each polyhedron's face stream (number of faces, then each face's count
    and ids), from either layout."""
    found = {}
    old = cells.find("DataArray[@Name='faces']")
    if old is not None:
        faces = f.array(old)[0].astype(np.int64)
        ends = f.array(cells.find("DataArray[@Name='faceoffsets']"))[0].astype(np.int64)
        start = 0
        for j, end in enumerate(ends.tolist()):
            if end < 0:
                continue
            found[j] = faces[start:end].tolist()
            start = end
    new = cells.find("DataArray[@Name='face_connectivity']")
    if new is not None:
        fc = f.array(new)[0].astype(np.int64)
        fo = np.concatenate([[0], f.array(cells.find("DataArray[@Name='face_offsets']"))[0]])
        pf = f.array(cells.find("DataArray[@Name='polyhedron_to_faces']"))[0].astype(np.int64)
        po = np.concatenate(
            [[0], f.array(cells.find("DataArray[@Name='polyhedron_offsets']"))[0]]
        ).astype(np.int64)
        for j in range(n_cells):
            ids = pf[po[j] : po[j + 1]].tolist()
            if not ids:
                continue
            stream = [len(ids)]
            for face in ids:
                pts = fc[fo[face] : fo[face + 1]].tolist()
                stream += [len(pts)] + pts
            found[j] = stream
    return found


def swap_edges(ids):
    """A Lagrange or Bezier hexahedron of a file older than 2.2 in the newer
    node order: the nodes of edges 10 and 11 change places."""
    ids = list(ids)
    order = round(len(ids) ** (1 / 3)) - 1
    if order < 2 or (order + 1) ** 3 != len(ids):
        return ids
    per = order - 1
    a = 8 + 10 * per
    ids[a : a + per], ids[a + per : a + 2 * per] = ids[a + per : a + 2 * per], ids[a : a + per]
    return ids


def point_array(f, piece, n):
    node = piece.find("Points")
    if node is None or n == 0:
        return np.zeros((0, 3), np.float64)
    return f.array(children(node, "DataArray")[0], n)[0].astype(np.float64).reshape(n, 3)


def poly(f, pieces, out):
    points, sections = [], {s: ([], []) for _, s in POLY}
    shift = 0
    n_cells = []
    per_piece_order = []
    for piece in pieces:
        n = int(piece.get("NumberOfPoints"))
        points.append(point_array(f, piece, n))
        counts = []
        for tag, section in POLY:
            node = piece.find(tag)
            count = int(piece.get(f"NumberOf{tag}", "0"))
            counts.append(count)
            if node is None or count == 0:
                continue
            c, o = csr(f, node, shift)
            sections[section][0].append(c)
            sections[section][1].append(o)
        per_piece_order.append(counts)
        n_cells.append(sum(counts))
        shift += n
    out["points"] = np.concatenate(points) if points else np.zeros((0, 3))
    for _, section in POLY:
        conns, offs = sections[section]
        conn = np.concatenate(conns) if conns else np.zeros(0, np.int64)
        total, offsets = 0, [np.zeros(1, np.int64)]
        for o in offs:
            offsets.append(o[1:] + total)
            total += o[-1]
        out[f"cells/{section}/connectivity"] = conn.astype(np.int64)
        out[f"cells/{section}/offsets"] = np.concatenate(offsets).astype(np.int64)
    return [int(p.get("NumberOfPoints")) for p in pieces], n_cells, per_piece_order


def regroup(arrays, per_piece_order):
    """Cell data of several polydata pieces, each numbered verts, lines, polys,
    strips, into the joined dataset's order: every piece's verts, then lines..."""
    out = {}
    for name, v in arrays.items():
        parts = [[] for _ in POLY]
        pos = 0
        for counts in per_piece_order:
            for kind, c in enumerate(counts):
                parts[kind].append(v[pos : pos + c])
                pos += c
        out[name] = np.concatenate([x for p in parts for x in p])
    return out


def extent_of(text):
    return [int(x) for x in text.split()]


def structured(f, kind, top, pieces, out):
    whole = extent_of(top.get("WholeExtent"))
    dims = [max(whole[2 * i + 1] - whole[2 * i] + 1, 0) for i in range(3)]
    out["extent"] = np.array(whole, np.int64)
    out["dimensions"] = np.array(dims, np.int64)
    cdims = [max(d - 1, 1) if d > 0 else 0 for d in dims]
    n_points, n_cells = math.prod(dims), math.prod(cdims) if 0 not in dims else 0

    def place(whole_arrays, piece_arrays, ext, cell):
        full = cdims if cell else dims
        sub = [ext[2 * i + 1] - ext[2 * i] + (0 if cell else 1) for i in range(3)]
        sub = [max(s, 1) if cell and dims[i] == 1 else s for i, s in enumerate(sub)]
        lo = [ext[2 * i] - whole[2 * i] for i in range(3)]
        for name, v in piece_arrays.items():
            tail = v.shape[1:]
            if name not in whole_arrays:
                whole_arrays[name] = np.zeros((math.prod(full), *tail), v.dtype)
            if v.size == 0:
                continue
            dest = whole_arrays[name].reshape(full[2], full[1], full[0], *tail)
            dest[lo[2] : lo[2] + sub[2], lo[1] : lo[1] + sub[1], lo[0] : lo[0] + sub[0]] = (
                v.reshape(sub[2], sub[1], sub[0], *tail)
            )

    pd, cd, pact, cact, pnames, cnames = {}, {}, {}, {}, {}, {}
    coords = {}
    pts = {}
    for piece in pieces:
        ext = extent_of(piece.get("Extent"))
        sub = [max(ext[2 * i + 1] - ext[2 * i] + 1, 0) for i in range(3)]
        np_ = math.prod(sub)
        nc = math.prod([max(s - 1, 1) for s in sub]) if 0 not in sub else 0
        a, act, nm = pieces_data(f, [piece], "PointData", [np_])
        place(pd, a, ext, False)
        pact = pact or act
        pnames.update(nm)
        a, act, nm = pieces_data(f, [piece], "CellData", [nc])
        place(cd, a, ext, True)
        cact = cact or act
        cnames.update(nm)
        if kind == "STRUCTURED_GRID":
            place(pts, {"p": point_array(f, piece, np_)}, ext, False)
        if kind == "RECTILINEAR_GRID":
            arrays = children(piece.find("Coordinates"), "DataArray")
            for i, axis in enumerate("xyz"):
                v = f.array(arrays[i], sub[i])[0]
                whole_axis = coords.setdefault(axis, np.zeros(dims[i], v.dtype))
                lo = ext[2 * i] - whole[2 * i]
                whole_axis[lo : lo + sub[i]] = v
    if kind == "STRUCTURED_GRID":
        out["points"] = pts.get("p", np.zeros((0, 3)))
    if kind == "RECTILINEAR_GRID":
        for axis in "xyz":
            out[f"coordinates/{axis}"] = coords[axis]
        x, y, z = (coords[a].astype(np.float64) for a in "xyz")
        g = np.empty((len(z), len(y), len(x), 3))
        g[..., 0], g[..., 1], g[..., 2] = x, y[:, None], z[:, None, None]
        out["points"] = g.reshape(-1, 3)
    if kind == "STRUCTURED_POINTS":
        origin = np.array([float(x) for x in top.get("Origin", "0 0 0").split()])
        spacing = np.array([float(x) for x in top.get("Spacing", "1 1 1").split()])
        direction = np.array(
            [float(x) for x in top.get("Direction", "1 0 0 0 1 0 0 0 1").split()]
        ).reshape(3, 3)
        out["origin"], out["spacing"], out["direction"] = origin, spacing, direction
        out["points"] = image_points(whole, origin, spacing, direction)
    for name in list(pd):
        assert len(pd[name]) == n_points
    for name in list(cd):
        assert len(cd[name]) == n_cells
    named(out, "point_data", pd, pact, pnames)
    named(out, "cell_data", cd, cact, cnames)


def image_points(extent, origin, spacing, direction):
    """An image's points as the VTK library computes them: for each axis r,
    origin[r] + d[r,0]*(i*s0) + d[r,1]*(j*s1) + d[r,2]*(k*s2), left to right."""
    i, j, k = (np.arange(extent[2 * a], extent[2 * a + 1] + 1, dtype=np.float64) for a in range(3))
    kk, jj, ii = np.meshgrid(k, j, i, indexing="ij")
    ii, jj, kk = ii.ravel(), jj.ravel(), kk.ravel()
    out = np.empty((ii.size, 3))
    for r in range(3):
        out[:, r] = (
            origin[r]
            + direction[r, 0] * (ii * spacing[0])
            + direction[r, 1] * (jj * spacing[1])
            + direction[r, 2] * (kk * spacing[2])
        )
    return out


def decode(raw):
    f = File(raw)
    f.version_tuple = lambda: tuple(int(x) for x in (f.version or "0.1").split("."))
    kind = KINDS[f.root.get("type")]
    top = f.root.find(f.root.get("type"))
    pieces = top.findall("Piece")
    out = {"meta/dataset": np.array(kind), "meta/version": np.array(f.version)}
    if kind == "UNSTRUCTURED_GRID":
        npts, ncells = unstructured(f, pieces, out)
        named(out, "point_data", *pieces_data(f, pieces, "PointData", npts))
        named(out, "cell_data", *pieces_data(f, pieces, "CellData", ncells))
    elif kind == "POLYDATA":
        npts, ncells, order = poly(f, pieces, out)
        named(out, "point_data", *pieces_data(f, pieces, "PointData", npts))
        arrays, active, names = pieces_data(f, pieces, "CellData", ncells)
        named(out, "cell_data", regroup(arrays, order), active, names)
    else:
        structured(f, kind, top, pieces, out)
    field_data(f, top, out)
    return out
