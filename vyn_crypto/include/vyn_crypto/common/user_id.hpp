#pragma once
// User ids: a fixed bit permutation of the registration id (the position in the
// user-registration tree). Strategy 4 is the one in use.

#include <cstdint>
#include <span>

#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace vyn_crypto::common {

template <class S>
concept UserIdGeneratorStrategy = requires(uint64_t r) {
  { S::get_user_id_from_registration_id(r) } -> std::same_as<uint64_t>;
};

// The low 24 bits reversed.
struct UserIdBitsStrategy1 {
  static uint64_t get_user_id_from_registration_id(uint64_t r);
};
// Bits 0-3 to 23-20, bit i >= 4 to i - 4 (higher bits OR-ed in).
struct UserIdBitsStrategy2 {
  static uint64_t get_user_id_from_registration_id(uint64_t r);
};
// Bits 0-9 stay, bits 10-23 reversed within that range.
struct UserIdBitsStrategy3 {
  static uint64_t get_user_id_from_registration_id(uint64_t r);
};
// Bit 0 to 20, bits 1-10 to 10-19, bits 11-20 to 9-0, bits 21-23 stay.
struct UserIdBitsStrategy4 {
  static uint64_t get_user_id_from_registration_id(uint64_t r);
  // The same over the leaf index bits of the registration tree (least significant
  // first, at least 21; bits above 23 are kept in order above bit 20).
  static varnak2::Target circuit_user_registration_tree_index_bits_to_user_id(
      varnak2::CircuitBuilder& builder, std::span<const varnak2::BoolTarget> index_bits);
};

static_assert(UserIdGeneratorStrategy<UserIdBitsStrategy1> && UserIdGeneratorStrategy<UserIdBitsStrategy4>);

inline uint64_t get_user_id_from_registration_id(uint64_t r) {
  return UserIdBitsStrategy4::get_user_id_from_registration_id(r);
}

}  // namespace vyn_crypto::common
