// The global allocation operators of the toolchain's programs: each block carries a header
// naming the account that was current when it was made (or none) and what it was charged, so
// that a free on any thread, at any time, credits the right account.
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "vyn_common/memory_account.hpp"

namespace {

using vyn_common::detail::MemoryLedger;

struct alignas(16) Header {
  MemoryLedger* ledger;
  std::uint64_t charged;
};
static_assert(sizeof(Header) == 16);
constexpr std::size_t kPlainOffset = sizeof(Header);
static_assert(alignof(std::max_align_t) <= kPlainOffset);

// Grows by `offset` and fails on overflow.
inline bool padded(std::size_t size, std::size_t offset, std::size_t& out) {
  return !__builtin_add_overflow(size, offset, &out);
}

// One block of `size` bytes aligned to `align` (a power of two, at least 16): the user's
// pointer lies `offset` bytes past the start of what malloc gave, the header just before it.
inline void* allocate(std::size_t size, std::size_t align, bool nothrow) {
  const std::size_t offset = align;
  std::size_t total = 0;
  if (!padded(size == 0 ? 1 : size, offset, total)) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (align > kPlainOffset) total = (total + align - 1) & ~(align - 1);
  for (;;) {
    void* base = align > kPlainOffset ? std::aligned_alloc(align, total) : std::malloc(total);
    if (base != nullptr) [[likely]] {
      MemoryLedger* ledger = vyn_common::detail::t_current_ledger;
      std::uint64_t charged = 0;
      if (ledger != nullptr) {
        charged = malloc_usable_size(base);
        if (!ledger->charge(charged)) [[unlikely]] {
          std::free(base);
          if (nothrow) return nullptr;
          throw std::bad_alloc();
        }
      }
      auto* user = static_cast<char*>(base) + offset;
      auto* h = reinterpret_cast<Header*>(user) - 1;
      h->ledger = charged != 0 ? ledger : nullptr;
      h->charged = charged;
      return user;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    if (nothrow) {
      try {
        handler();
      } catch (...) {
        return nullptr;
      }
    } else {
      handler();
    }
  }
}

inline void release(void* user, std::size_t offset) noexcept {
  if (user == nullptr) return;
  auto* h = static_cast<Header*>(user) - 1;
  if (h->ledger != nullptr) h->ledger->credit(h->charged);
  std::free(static_cast<char*>(user) - offset);
}

inline std::size_t offset_of(std::align_val_t a) {
  const auto align = static_cast<std::size_t>(a);
  return align > kPlainOffset ? align : kPlainOffset;
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n, kPlainOffset, false); }
void* operator new[](std::size_t n) { return allocate(n, kPlainOffset, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, kPlainOffset, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, kPlainOffset, true); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, offset_of(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, offset_of(a), false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, offset_of(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, offset_of(a), true);
}

void operator delete(void* p) noexcept { release(p, kPlainOffset); }
void operator delete[](void* p) noexcept { release(p, kPlainOffset); }
void operator delete(void* p, std::size_t) noexcept { release(p, kPlainOffset); }
void operator delete[](void* p, std::size_t) noexcept { release(p, kPlainOffset); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p, kPlainOffset); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p, kPlainOffset); }
void operator delete(void* p, std::align_val_t a) noexcept { release(p, offset_of(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { release(p, offset_of(a)); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { release(p, offset_of(a)); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { release(p, offset_of(a)); }
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept { release(p, offset_of(a)); }
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept { release(p, offset_of(a)); }
