/*
 * Maps registration ids to user ids by permuting bits under four strategies, one of which also has
 * an in-circuit counterpart.
 */
#include "vyn_crypto/common/user_id.hpp"

#include <vector>

#include "util/assert.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace vyn_crypto::common {

namespace {
constexpr uint64_t bit(uint64_t r, unsigned i) { return (r >> i) & 1; }
}  // namespace

// Reverses the low 24 bits and drops the rest: r = 1 gives 2^23.
uint64_t UserIdBitsStrategy1::get_user_id_from_registration_id(uint64_t r) {
  uint64_t u = 0;
  for (unsigned i = 0; i < 24; ++i) u |= bit(r, i) << (23 - i);
  return u;
}

// For r below 2^24 the loops fill separate bits: 0 to 3 go to 23 down to 20, and the rest move
// down four.
uint64_t UserIdBitsStrategy2::get_user_id_from_registration_id(uint64_t r) {
  uint64_t u = 0;
  for (unsigned i = 0; i < 4; ++i) u |= bit(r, i) << (23 - i);
  for (unsigned i = 4; i < 64; ++i) u |= bit(r, i) << (i - 4);
  return u;
}

// Keeps the low ten bits and reverses bits 10 to 23 in place, so bit 10 goes to 23.
uint64_t UserIdBitsStrategy3::get_user_id_from_registration_id(uint64_t r) {
  uint64_t u = r & 0x3FF;
  for (unsigned i = 10; i < 24; ++i) u |= bit(r, i) << (33 - i);
  return u;
}

uint64_t UserIdBitsStrategy4::get_user_id_from_registration_id(uint64_t r) {
  uint64_t u = bit(r, 0) << 20;
  for (unsigned i = 1; i <= 10; ++i) u |= bit(r, i) << (i + 9);
  for (unsigned i = 11; i <= 20; ++i) u |= bit(r, i) << (20 - i);
  for (unsigned i = 21; i < 24; ++i) u |= bit(r, i) << i;
  return u;
}

varnak2::Target UserIdBitsStrategy4::circuit_user_registration_tree_index_bits_to_user_id(
    varnak2::CircuitBuilder& builder, std::span<const varnak2::BoolTarget> b) {
  VYN_ASSERT(b.size() >= 21, "the user registration tree must be at least 21 levels high (got " +
                                 std::to_string(b.size()) + " index bits)");
  // List position is the bit weight in le_sum, so this order must mirror the native method: b[20]
  // has weight 1, b[0] has 2^20.
  std::vector<varnak2::BoolTarget> bits;
  bits.reserve(b.size());
  for (size_t i = 20; i >= 11; --i) bits.push_back(b[i]);
  for (size_t i = 1; i <= 10; ++i) bits.push_back(b[i]);
  bits.push_back(b[0]);
  for (size_t i = 21; i < b.size(); ++i) bits.push_back(b[i]);
  return builder.le_sum(bits);
}

}  // namespace vyn_crypto::common
