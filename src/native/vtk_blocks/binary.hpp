// What the BINARY readers (binary.cpp, binary_cells.cpp) share: the
// `bound` argument, the cut of a block into pieces for threads, the threads
// that copy them, and the rule that the first failure in the data's order
// is the answer, whatever the threads. No piece reads or writes what
// another one does.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "parallel.hpp"

namespace veltrane::blocks::binary {

// BINARY files are big-endian.
inline constexpr bool kSwap = std::endian::native == std::endian::little;

// The `bound` argument: None (-1: no bound) or a count.
bool to_bound(PyObject* obj, Py_ssize_t& out);

// Whether a block of `count` values of `width` bytes is copied on threads:
// from 512 bytes for each number from which a scan of text takes them.
bool threaded(Py_ssize_t count, std::size_t width, int threads);

// A block of `count` values cut into `n` pieces of `per` values (the last
// one may hold fewer): one piece on one thread or when the block is small.
struct Pieces {
  Py_ssize_t per;
  std::size_t n;
};
Pieces split(Py_ssize_t count, std::size_t width, int threads);

// task(i) for each i in 0..n-1, once, on this thread and up to threads - 1
// others. A copy is short beside a scheduler's time slice: on a busy
// machine a thread may not begin before the copy is done, and a join would
// wait for it to. So this thread takes pieces too, and once none are left
// waits only for those that others took; a thread that begins later finds
// none and ends by itself, touching nothing but the state it shares.
// Everything the tasks wrote is visible when this returns.
template <class Task>
void run_pieces(std::size_t n, int threads, Task& task) noexcept {
  struct State {
    std::atomic<std::size_t> next{0}, done{0};
    std::size_t n = 0;
    Task* task = nullptr;  // called only for a piece taken, so before `done` is n
  };
  std::shared_ptr<State> state;
  try {
    state = std::make_shared<State>();
  } catch (...) {
    for (std::size_t i = 0; i < n; ++i) task(i);
    return;
  }
  state->n = n;
  state->task = &task;
  auto work = [](State& s) noexcept {
    for (std::size_t i; (i = s.next.fetch_add(1, std::memory_order_relaxed)) < s.n;) {
      (*s.task)(i);
      if (s.done.fetch_add(1, std::memory_order_release) + 1 == s.n) s.done.notify_all();
    }
  };
  const std::size_t extra = std::min(n, static_cast<std::size_t>(std::max(threads, 1))) - 1;
  for (std::size_t t = 0; t < extra; ++t) {
    try {
      std::thread([state, work] { work(*state); }).detach();
    } catch (...) {
      break;  // no thread to be had: the others, or this one, take its share
    }
  }
  work(*state);
  for (std::size_t d; (d = state->done.load(std::memory_order_acquire)) < n;)
    state->done.wait(d, std::memory_order_acquire);
}

// check(a, b) for the pieces of [0, count), on up to `threads` threads; each
// returns the first value of its piece that fails, or -1. Returns the first
// of them all in the data's order, or -1.
template <class Check>
Py_ssize_t first_failure(const Pieces& pieces, Py_ssize_t count, int threads,
                         Check&& check) noexcept {
  if (pieces.n <= 1) return check(0, count);
  std::vector<Py_ssize_t> failed;
  try {
    failed.assign(pieces.n, -1);
  } catch (...) {
    return check(0, count);  // no memory for the pieces' answers: one piece
  }
  auto task = [&](std::size_t i) {
    const Py_ssize_t a = static_cast<Py_ssize_t>(i) * pieces.per;
    failed[i] = check(a, std::min(count, a + pieces.per));
  };
  run_pieces(pieces.n, threads, task);
  for (Py_ssize_t k : failed) {
    if (k >= 0) return k;
  }
  return -1;
}

// Whether an index is outside 0 .. bound - 1, in the top bit: a negative
// one has it set, and so does ~(v - bound) where v >= bound. Branch-free,
// so that a loop of them vectorises; bound is below 2^63.
inline std::uint64_t outside(std::int64_t v, std::uint64_t bound) noexcept {
  const auto u = static_cast<std::uint64_t>(v);
  return u | ~(u - bound);
}

// The first of n indices that is not in 0 .. bound - 1, or n.
std::size_t first_outside(const std::int64_t* v, std::size_t n, std::uint64_t bound) noexcept;

}  // namespace veltrane::blocks::binary
