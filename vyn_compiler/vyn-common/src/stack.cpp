#include "vyn_common/stack.hpp"

#include <pthread.h>

#include <cstdint>

namespace vyn_common {

namespace detail {

constinit thread_local std::uintptr_t stack_low = 0;

// Stacks grow down on x86-64: the lowest address is the end a recursion runs into.
std::uintptr_t find_stack_low() {
  pthread_attr_t attr;
  void* addr = nullptr;
  std::size_t size = 0;
  std::uintptr_t low = 1;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) low = reinterpret_cast<std::uintptr_t>(addr);
    pthread_attr_destroy(&attr);
  }
  stack_low = low;
  return low;
}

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
