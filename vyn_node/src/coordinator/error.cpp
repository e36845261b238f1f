/*
 * Turns the variant held by a CoordinatorError into text in two forms: a sentence for people,
 * which the stream operator prints too, and a structured dump naming the alternative and its
 * fields. Both go through std::visit with one lambda per alternative, so an alternative added to
 * the variant stops the build until both have a branch for it.
 */
#include "vyn_node/coordinator/error.hpp"

#include <fmt/format.h>

namespace vyn_node::coordinator::error {

namespace {
// Without the using-declaration the call operators inherited from several lambdas would be
// ambiguous instead of overloading each other.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Doubled braces are fmt's escape for a literal brace. Canonical values make equal field elements
// print alike.
std::string hash_debug(const vyn_core::VHashOut& h) {
  const auto& e = h.hash.elements;
  return fmt::format("VHashOut(HashOut {{ elements: [{}, {}, {}, {}] }})", e[0].to_canonical_u64(),
                     e[1].to_canonical_u64(), e[2].to_canonical_u64(), e[3].to_canonical_u64());
}
}  // namespace

std::string CoordinatorError::what() const {
  return std::visit(
      Overload{[](const UserAlreadyRegistered& e) { return fmt::format("User already registered with id: {}", e.user_id); },
               [](const UserNotFound& e) { return "User not found for public key: " + hash_debug(e.public_key); },
               [](const StoreError& e) { return "Store error: " + e.source; },
               [](const QueueError& e) { return "Queue error: " + e.message; },
               [](const InvalidCheckpoint& e) {
                 return fmt::format("Invalid checkpoint: requested {}, latest is {}", e.requested, e.latest);
               }},
      v_);
}

// The {:?} format quotes and escapes the string, so a message with line breaks stays on one line.
std::string CoordinatorError::debug_string() const {
  return std::visit(
      Overload{[](const UserAlreadyRegistered& e) { return fmt::format("UserAlreadyRegistered {{ user_id: {} }}", e.user_id); },
               [](const UserNotFound& e) { return "UserNotFound { public_key: " + hash_debug(e.public_key) + " }"; },
               [](const StoreError& e) { return fmt::format("StoreError({:?})", e.source); },
               [](const QueueError& e) { return fmt::format("QueueError({:?})", e.message); },
               [](const InvalidCheckpoint& e) {
                 return fmt::format("InvalidCheckpoint {{ requested: {}, latest: {} }}", e.requested, e.latest);
               }},
      v_);
}

// The pointer leads into this object's variant, so it must not outlive the error. Alternatives
// other than StoreError give null.
const std::string* CoordinatorError::source() const {
  if (const auto* s = std::get_if<StoreError>(&v_)) return &s->source;
  return nullptr;
}

std::ostream& operator<<(std::ostream& os, const CoordinatorError& e) { return os << e.what(); }

}  // namespace vyn_node::coordinator::error
