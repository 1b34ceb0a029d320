// The threaded scan's plumbing, which knows no Python: when threads pay,
// the chunks of a run cut at line ends and counted, and the threads that run
// a pass over them (threads/pool.hpp). What a chunk's numbers become is the
// readers' business (numbers.cpp, read_cells.cpp).
#pragma once

#include <cstddef>
#include <vector>

#include "pool.hpp"

namespace veltrane::blocks::parallel {

// Sizes from which the scans change their ways. The module's _tune() lowers
// them for the tests, so that small blocks take every path.
struct Tuning {
  std::ptrdiff_t release_count;  // numbers from which a scan lets go of the GIL
  std::ptrdiff_t thread_count;   // numbers from which a scan takes threads
  std::ptrdiff_t chunk_bytes;    // the least bytes a chunk is cut to
};
Tuning tuning() noexcept;
void set_tuning(const Tuning& t) noexcept;

// A piece of the data that starts and ends between tokens.
struct Chunk {
  const char* begin;
  const char* end;
  std::ptrdiff_t tokens = 0;  // how many it holds
  std::ptrdiff_t first = 0;   // how many the chunks before it hold
};

// The chunks from `first` on, counted on up to `threads` threads, until they
// hold `count` tokens or reach `last`. A run much shorter than the data is
// not counted to the data's end: its length is guessed from its first bytes
// and the window grown until it holds the run. Empty when memory runs out.
std::vector<Chunk> plan(const char* first, const char* last, std::ptrdiff_t count,
                        int threads) noexcept;

// The threads of a pass, shared with the other extensions.
using threads::kMaxThreads;
using threads::run;
using threads::run_in_order;

}  // namespace veltrane::blocks::parallel
