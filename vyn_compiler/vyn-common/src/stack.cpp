#include "vyn_common/stack.hpp"

#include <pthread.h>

#include <cstdint>

#include "vyn_common/memory_account.hpp"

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
  // The thread works for the caller's run: what it allocates is charged to the same account.
  struct Start {
    const std::function<void()>* body;
    MemoryAccount* account;
  } start{&body, MemoryAccount::current()};
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        const auto* s = static_cast<const Start*>(p);
        const MemoryScope scope(s->account);
        (*s->body)();
        return nullptr;
      },
      &start);
  pthread_attr_destroy(&attr);
  if (started != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace detail

}  // namespace vyn_common
