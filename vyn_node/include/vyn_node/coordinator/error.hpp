#pragma once
// The error enumeration of the two coordinator roles.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <variant>

#include "vyn_core/data/vhashout.hpp"

namespace vyn_node::coordinator::error {

struct UserAlreadyRegistered {
  uint64_t user_id = 0;
};
struct UserNotFound {
  vyn_core::VHashOut public_key;
};
// The underlying error's text; it is the error's source.
struct StoreError {
  std::string source;
};
struct QueueError {
  std::string message;
};
struct InvalidCheckpoint {
  uint64_t requested = 0;
  uint64_t latest = 0;
};

class CoordinatorError {
 public:
  using Variant = std::variant<UserAlreadyRegistered, UserNotFound, StoreError, QueueError, InvalidCheckpoint>;

  CoordinatorError(Variant v) : v_(std::move(v)) {}  // NOLINT: a variant is an error

  const Variant& variant() const { return v_; }
  // The display text.
  std::string what() const;
  // The variant with its fields: struct form, or a one-element tuple for the two wrappers.
  std::string debug_string() const;
  // The source's text for StoreError, none otherwise.
  const std::string* source() const;

 private:
  Variant v_;
};

std::ostream& operator<<(std::ostream& os, const CoordinatorError& e);

}  // namespace vyn_node::coordinator::error
