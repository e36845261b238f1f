#pragma once
// The data-parallel shim over oneTBB. Proving and circuit building enter the pool from
// the calling thread; results of the map forms come back in index order, so parallel
// and serial runs give identical output.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

namespace parallel {

// Threads the pool may use from the current thread.
inline size_t current_num_threads() {
  return static_cast<size_t>(tbb::this_task_arena::max_concurrency());
}

// Runs fn(i) for every i in [begin, end), in any order.
template <class Fn>
void for_each_index(size_t begin, size_t end, Fn&& fn, size_t grain = 1) {
  if (begin >= end) return;
  tbb::parallel_for(tbb::blocked_range<size_t>(begin, end, grain),
                    [&](const tbb::blocked_range<size_t>& r) {
                      for (size_t i = r.begin(); i != r.end(); ++i) fn(i);
                    });
}

// Runs fn(begin, end) over sub-ranges of [0, n) of at least `grain` indices.
template <class Fn>
void for_each_range(size_t n, Fn&& fn, size_t grain = 1) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain),
                    [&](const tbb::blocked_range<size_t>& r) { fn(r.begin(), r.end()); });
}

// Calls fn(chunk_index, chunk) for consecutive chunks of `chunk_size` elements (the last
// may be shorter).
template <class T, class Fn>
void for_each_chunk(std::span<T> data, size_t chunk_size, Fn&& fn) {
  if (data.empty()) return;
  size_t chunks = (data.size() + chunk_size - 1) / chunk_size;
  for_each_index(0, chunks, [&](size_t c) {
    size_t start = c * chunk_size;
    size_t len = std::min(chunk_size, data.size() - start);
    fn(c, data.subspan(start, len));
  });
}

// [fn(0), ..., fn(n-1)] computed in parallel, returned in index order.
template <class Fn>
auto map_index(size_t n, Fn&& fn) -> std::vector<std::invoke_result_t<Fn&, size_t>> {
  using R = std::invoke_result_t<Fn&, size_t>;
  if constexpr (std::is_default_constructible_v<R>) {
    std::vector<R> out(n);
    for_each_index(0, n, [&](size_t i) { out[i] = fn(i); });
    return out;
  } else {
    std::vector<std::unique_ptr<R>> tmp(n);
    for_each_index(0, n, [&](size_t i) { tmp[i] = std::make_unique<R>(fn(i)); });
    std::vector<R> out;
    out.reserve(n);
    for (auto& p : tmp) out.push_back(std::move(*p));
    return out;
  }
}

// Maps each element of `in` in parallel, keeping order.
template <class T, class Fn>
auto map(std::span<T> in, Fn&& fn) {
  return map_index(in.size(), [&](size_t i) { return fn(in[i]); });
}

// Fork-join of two closures; returns both results.
template <class A, class B>
auto join(A&& a, B&& b) {
  using RA = std::invoke_result_t<A&>;
  using RB = std::invoke_result_t<B&>;
  if constexpr (std::is_void_v<RA> && std::is_void_v<RB>) {
    tbb::parallel_invoke(a, b);
  } else {
    RA ra{};
    RB rb{};
    tbb::parallel_invoke([&] { ra = a(); }, [&] { rb = b(); });
    return std::pair<RA, RB>(std::move(ra), std::move(rb));
  }
}

// Runs fn with the pool limited to `threads` threads (tests compare thread counts).
template <class Fn>
auto with_threads(size_t threads, Fn&& fn) {
  tbb::task_arena arena(static_cast<int>(threads));
  return arena.execute(std::forward<Fn>(fn));
}

}  // namespace parallel
