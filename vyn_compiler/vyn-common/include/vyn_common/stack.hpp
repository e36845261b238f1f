#pragma once
// The stack a recursive pass has left. Every pass over a program's tree (parse actions,
// checking, instantiation, interpretation, tracing, formatting, the language server's
// walks) runs on a thread with a large stack and asks `stack_suffices` in its recursive
// step: past the headroom it stops with an error instead of running out, whatever mix of
// constructs, calls and instances made it deep.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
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

// What a pass answers when the stack runs short, located at the construct it was on.
inline constexpr std::string_view NESTS_TOO_DEEPLY = "the program nests too deeply here";

namespace detail {
// The lowest address of this thread's stack; 0 until first asked, 1 where it is unknown.
extern constinit thread_local std::uintptr_t stack_low;
std::uintptr_t find_stack_low();
}  // namespace detail

// Bytes between the caller's frame and the end of its thread's stack.
inline std::size_t stack_left() {
  std::uintptr_t low = detail::stack_low;
  if (low == 0) low = detail::find_stack_low();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // Unknown bounds: nothing to go by, so never refuse.
  if (low == 1) return SIZE_MAX;
  return here > low ? here - low : 0;
}
// Whether a recursive step may go one level deeper: a compare against a per-thread bound,
// cheap enough for every step of a pass.
inline bool stack_suffices(std::size_t headroom = STACK_HEADROOM_BYTES) { return stack_left() > headroom; }

namespace detail {
// Runs `body` on a new thread with a stack of `bytes` and waits for it; false when no such
// thread could be started (`body` then did not run).
bool run_on_thread(std::size_t bytes, const std::function<void()>& body);
}  // namespace detail

// Runs `f` on a new thread with a large stack, waits, and answers what it answered (an
// exception it threw is thrown here). Where no thread can be started, or this thread has
// more than half that stack left already, it runs `f` here.
template <class F>
decltype(auto) run_with_large_stack(F&& f, std::size_t bytes = LARGE_STACK_BYTES) {
  using R = std::invoke_result_t<F&>;
  if (const std::size_t left = stack_left(); left != SIZE_MAX && left > bytes / 2) return R(f());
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
