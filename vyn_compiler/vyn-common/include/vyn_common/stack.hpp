#pragma once
// The stack a recursive pass has left. Every pass over a program's tree (parse actions,
// checking, instantiation, interpretation, tracing, formatting, the language server's
// walks) runs on a thread with a large stack and asks `stack_suffices` in its recursive
// step: past the headroom it stops with an error instead of running out, whatever mix of
// constructs, calls and instances made it deep.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace vyn_common {

// The stack of the threads that `run_with_large_stack` starts.
// Deep enough for any program the nesting and call bounds admit, small enough that a source
// which fills it stays well inside a gigabyte of resident memory.
inline constexpr std::size_t LARGE_STACK_BYTES = std::size_t{256} << 20;  // reserved lazily
// What a recursive step must leave for itself and the frames below it (a library call,
// an error's construction, a sanitizer's larger frames).
inline constexpr std::size_t STACK_HEADROOM_BYTES = std::size_t{1} << 20;

// Bytes between the caller's frame and the end of its thread's stack.
std::size_t stack_left();
// Whether a recursive step may go one level deeper.
inline bool stack_suffices(std::size_t headroom = STACK_HEADROOM_BYTES) { return stack_left() > headroom; }

namespace detail {
// Runs `body` on a new thread with a stack of `bytes` and waits for it; false when no such
// thread could be started (`body` then did not run).
bool run_on_thread(std::size_t bytes, const std::function<void()>& body);
}  // namespace detail

// Runs `f` on a new thread with a large stack, waits, and answers what it answered (an
// exception it threw is thrown here). Where no thread can be started it runs `f` here.
template <class F>
decltype(auto) run_with_large_stack(F&& f, std::size_t bytes = LARGE_STACK_BYTES) {
  using R = std::invoke_result_t<F&>;
  std::exception_ptr thrown;
  if constexpr (std::is_void_v<R>) {
    const bool ran = detail::run_on_thread(bytes, [&] {
      try {
        f();
      } catch (...) {
        thrown = std::current_exception();
      }
    });
    if (!ran) return f();
    if (thrown) std::rethrow_exception(thrown);
  } else {
    std::optional<R> out;
    const bool ran = detail::run_on_thread(bytes, [&] {
      try {
        out.emplace(f());
      } catch (...) {
        thrown = std::current_exception();
      }
    });
    if (!ran) return R(f());
    if (thrown) std::rethrow_exception(thrown);
    return R(std::move(*out));
  }
}

}  // namespace vyn_common
