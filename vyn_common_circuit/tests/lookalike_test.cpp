#include "vyn_common_circuit/circuits/lookalike.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using vyn_common_circuit::circuits::get_lookalike_custom;

// Kinds that register one gate set must give one circuit: the node's digest check of
// cached common data relies on it.
TEST(LookalikeTest, KindsOfOneGateSetGiveIdenticalCircuits) {
  const auto b1 = get_lookalike_custom(1, 12, 19);
  const auto b3 = get_lookalike_custom(3, 12, 19);
  EXPECT_EQ(b1.common_data, b3.common_data);
  EXPECT_EQ(b1.verifier_data, b3.verifier_data);

  const auto c2 = get_lookalike_custom(2, 12, 4);
  for (uint8_t kind : {uint8_t{4}, uint8_t{5}}) {
    const auto c = get_lookalike_custom(kind, 12, 4);
    EXPECT_EQ(c.common_data, c2.common_data) << int(kind);
    EXPECT_EQ(c.verifier_data, c2.verifier_data) << int(kind);
  }
  EXPECT_FALSE(b1.common_data == get_lookalike_custom(1, 12, 4).common_data);
  EXPECT_FALSE(c2.common_data == get_lookalike_custom(0, 12, 4).common_data);
}

TEST(LookalikeTest, RowsArePowerOfDegreeBitsAndPublicInputsAsAsked) {
  struct Case { uint8_t kind; size_t degree_bits; size_t public_inputs; };
  for (const Case c : {Case{0, 12, 0}, Case{4, 12, 4}, Case{2, 13, 15}, Case{5, 12, 19}}) {
    const auto data = get_lookalike_custom(c.kind, c.degree_bits, c.public_inputs);
    EXPECT_EQ(data.common_data.degree_bits(), c.degree_bits) << int(c.kind);
    EXPECT_EQ(data.common_data.num_public_inputs, c.public_inputs) << int(c.kind);
  }
}

}  // namespace
