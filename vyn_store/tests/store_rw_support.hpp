#pragma once
// Shared pieces of the state reader/writer tests: running a task to its result and a
// few fixed hashes.

#include <gtest/gtest.h>

#include "asio_runner.hpp"
#include "vyn_core/job/proof_store.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_store_test {

inline vyn_test::AsioRunner& runner() {
  static vyn_test::AsioRunner r(2);
  return r;
}

template <class T>
vyn_core::CoreResult<T> run(vyn_core::Task<T> task) {
  return runner().run(std::move(task));
}

// The value of a task that must succeed.
template <class T>
T ok(vyn_core::Task<T> task) {
  auto r = run(std::move(task));
  if (!r) {
    ADD_FAILURE() << "task failed: " << r.error().message;
    if constexpr (!std::is_void_v<T>) return T{};
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

inline vyn_core::VHashOut h(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) {
  return vyn_core::VHashOut::from_elements(a, b, c, d);
}
inline vyn_core::VHashOut zero_hash(size_t height) { return vyn_crypto::hash::get_zero_hash<vyn_core::VHashOut>(height); }

}  // namespace vyn_store_test
