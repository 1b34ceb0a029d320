// read_binary_cells: a cell section of the 4.2 layout in a BINARY file,
// "count i0 .. count ..." as big-endian int32, cut into int64 offsets and
// connectivity with the byte swap and the widening fused into the copy, and
// each cell's indices checked against a bound as they are copied. On one
// thread that is one pass; on threads the counts are walked first, which
// gives every cell its place, and the cells are then copied piece by piece.
// What is wrong with a block is the reader's to say (split_cells tells it):
// this declines at the value where the block first fails.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "args.hpp"
#include "binary.hpp"
#include "blocks.hpp"
#include "codec/convert.hpp"
#include "csr.hpp"
#include "parallel.hpp"
#include "ref.hpp"
#include "unlocked.hpp"

namespace veltrane::blocks {
namespace {

std::int64_t value_at(const unsigned char* in, std::int64_t k) noexcept {
  std::int32_t v;
  std::memcpy(&v, in + k * 4, 4);
  return binary::kSwap ? codec::byte_swapped(v) : v;
}

// Copies the k indices of a cell from `src` to `dst`. With kCheck, returns
// the first of them outside 0 .. bound - 1, or -1.
template <bool kCheck>
std::int64_t copy_cell(const unsigned char* src, std::int64_t k, std::int64_t* dst,
                       std::uint64_t bound) noexcept {
  std::uint64_t bad = 0;
  for (std::int64_t i = 0; i < k; ++i) {
    const std::int64_t v = value_at(src, i);
    dst[i] = v;
    if constexpr (kCheck) bad |= binary::outside(v, bound);
  }
  if (!kCheck || (bad >> 63) == 0) return -1;
  std::int64_t i = 0;
  while ((binary::outside(dst[i], bound) >> 63) == 0) ++i;
  return i;
}

// Where a walk ended: `cells` cells whole, and `failed`, the value at which
// the block failed, or -1.
struct Walk {
  std::int64_t cells;
  std::int64_t failed;
};

// The block: n cells in `size` values at `in`; offsets for n + 1, and room
// for `room` indices in the connectivity. Null outputs are not written.
struct Block {
  const unsigned char* in;
  std::int64_t n, size;
  std::int64_t* offsets;
  std::int64_t* conn;
  std::int64_t room;
};

// Walks the cells as split_cells does: a count is refused where it is
// negative or its cell runs past the `size` values, a cell where none are
// left, and values left after the n-th cell. Copies each cell's indices
// into the connectivity as it goes while they fit there (whole cells fill
// it exactly), checked with kCheck.
//
// Cells come in runs of one size (tetrahedra, triangles): within a run the
// next count is where the last one says, and the walk goes on while it
// matches, so that no load waits for the one before it.
template <bool kCheck>
Walk walk(const Block& b, std::uint64_t bound) noexcept {
  std::int64_t* conn = b.conn;
  std::int64_t p = 0, j = 0, total = 0;
  while (j < b.n) {
    if (p == b.size) return {j, p};
    const std::int64_t count = value_at(b.in, p);
    // Both sides are 0 or more: the subtraction cannot wrap.
    if (count < 0 || count > b.size - p - 1) return {j, p};
    // A block whose cells hold more indices than it has room for cannot be
    // whole: the rest is only walked for where it fails.
    if (conn != nullptr && count > b.room - total) conn = nullptr;
    // The cells of this count that the values left, and the room, can hold.
    std::int64_t last = j + std::min(b.n - j, (b.size - p) / (count + 1));
    if (conn != nullptr && count > 0) last = std::min(last, j + (b.room - total) / count);
    do {
      if (conn != nullptr) {
        const std::int64_t k = copy_cell<kCheck>(b.in + (p + 1) * 4, count, conn + total, bound);
        if (k >= 0) return {j, p + 1 + k};
      }
      total += count;
      if (b.offsets != nullptr) b.offsets[j + 1] = total;
      p += count + 1;
      ++j;
    } while (j < last && value_at(b.in, p) == count);
  }
  return {b.n, p == b.size ? -1 : p};
}

// Copies the indices of cells [a, b), whose offsets are known, into place;
// the first index outside the bound as walk() gives it, or -1.
template <bool kCheck>
std::int64_t copy_cells(const Block& blk, std::int64_t a, std::int64_t b,
                        std::uint64_t bound) noexcept {
  for (std::int64_t j = a; j < b; ++j) {
    const std::int64_t lo = blk.offsets[j], count = blk.offsets[j + 1] - lo;
    const std::int64_t k =
        copy_cell<kCheck>(blk.in + (lo + j + 1) * 4, count, blk.conn + lo, bound);
    if (k >= 0) return lo + j + 1 + k;
  }
  return -1;
}

// The block on threads: walked on this thread for the offsets, then the
// cells that fit copied piece by piece. The first failure in the block's
// order: the cells copied all stand before the walk's.
template <bool kCheck>
std::int64_t read_threaded(Block b, std::uint64_t bound, int threads) noexcept {
  std::int64_t* conn = b.conn;
  b.conn = nullptr;
  const Walk w = walk<false>(b, bound);
  b.conn = conn;
  const std::int64_t* offsets = b.offsets;
  const std::int64_t cells =
      w.failed < 0 ? w.cells
                   : std::upper_bound(offsets, offsets + w.cells + 1, b.room) - offsets - 1;
  if (cells <= 0) return w.failed;
  // Pieces of cells; a cell's bytes as the block's average.
  const auto width = static_cast<std::size_t>(std::max<std::int64_t>(4 * b.size / b.n, 4));
  const Py_ssize_t bad =
      binary::first_failure(binary::split(cells, width, threads), cells, threads,
                            [&](Py_ssize_t first, Py_ssize_t last) -> Py_ssize_t {
                              return copy_cells<kCheck>(b, first, last, bound);
                            });
  return bad >= 0 ? bad : w.failed;
}

template <bool kCheck>
std::int64_t read_block(const Block& b, std::uint64_t bound, int threads) noexcept {
  if (b.conn != nullptr && binary::threaded(b.size, 4, threads))
    return read_threaded<kCheck>(b, bound, threads);
  return walk<kCheck>(b, bound).failed;
}

}  // namespace

PyObject* read_binary_cells(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_nargs_between("read_binary_cells", nargs, 5, 6)) return nullptr;
  Data data;
  Py_ssize_t pos, n, size, bound;
  int threads = 1;
  if (!data.acquire(args[0]) || !to_position(args[1], "pos", data, pos) ||
      !to_count(args[2], "n", 0, n) || !to_count(args[3], "size", 0, size) ||
      !binary::to_bound(args[4], bound) || (nargs == 6 && !to_threads(args[5], threads)))
    return nullptr;
  if (size > (data.size() - pos) / 4) return Py_BuildValue("(On)", Py_None, data.size());
  // Each cell takes a value at least: more cells than values are only
  // walked for where they fail, and nothing is sized by n.
  Csr csr;
  if (n <= size && !make_csr(n, size - n, csr)) return nullptr;

  const Block b{reinterpret_cast<const unsigned char*>(data.bytes().data()) + pos,
                n,
                size,
                csr.offsets_out,
                n <= size ? csr.conn_out : nullptr,
                size - n};
  std::int64_t failed = -1;
  {
    Unlocked gil(data.readonly() && size >= parallel::tuning().release_count);
    failed = bound < 0 ? read_block<false>(b, 0, threads)
                       : read_block<true>(b, static_cast<std::uint64_t>(bound), threads);
  }
  if (failed >= 0) return Py_BuildValue("(On)", Py_None, pos + 4 * failed);
  return Py_BuildValue("(OOn)", csr.offsets.get(), csr.conn.get(), pos + 4 * size);
}

}  // namespace veltrane::blocks
