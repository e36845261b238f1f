#include "vyn_common/stack.hpp"

#include <pthread.h>

#include <cstdint>

namespace vyn_common {

namespace {

// The lowest address of this thread's stack (stacks grow down on x86-64), read once a thread.
std::uintptr_t stack_low_end() {
  thread_local std::uintptr_t low = [] {
    pthread_attr_t attr;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return reinterpret_cast<std::uintptr_t>(addr);
  }();
  return low;
}

}  // namespace

std::size_t stack_left() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t low = stack_low_end();
  // Unknown bounds: nothing to go by, so never refuse.
  if (low == 0 || here <= low) return low == 0 ? SIZE_MAX : 0;
  return here - low;
}

namespace detail {

bool run_on_thread(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (pthread_attr_setstacksize(&attr, bytes) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  pthread_t thread;
  auto* arg = const_cast<std::function<void()>*>(&body);
  const int started = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
      },
      arg);
  pthread_attr_destroy(&attr);
  if (started != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace detail

}  // namespace vyn_common
