// The canonical 64-bit split behind SplitBits of 64, Exp, ExpConstantBase and SumBits of
// 64 operands: a forger who answers the bits of x + p (x < 2^32 - 1, so x + p < 2^64)
// satisfies the plain bit decomposition and is refused by the canonical one.
#include <gtest/gtest.h>

#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_prover/zvk/vm/canonical.hpp"

namespace {

using F = field::GoldilocksField;
constexpr uint64_t P = F::ORDER;

struct Split {
  varnak2::CircuitData data;
  varnak2::Target x;
  std::vector<varnak2::BoolTarget> bits;
};

// 64 free boolean witnesses whose little-endian sum is x: what any bit generator answers.
Split build(bool canonical) {
  varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
  Split s;
  s.x = b.new_virtual_target();
  for (int i = 0; i < 64; ++i) {
    s.bits.push_back(varnak2::BoolTarget::new_unsafe(b.new_virtual_target()));
    b.assert_bool(s.bits.back());
  }
  varnak2::Target sum = b.zero();
  for (int i = 0; i < 64; ++i) sum = b.arithmetic(F{uint64_t{1} << i}, F::ONE, s.bits[i].target, b.one(), sum);
  b.connect(sum, s.x);
  if (canonical) vyn_prover::zvk::assert_bits_below_order(b, s.bits);
  vyn_common_circuit::builder::add_vyn_type_b_common_gates(b);
  s.data = b.build();
  return s;
}

bool proves(const Split& s, uint64_t x, uint64_t bit_word) {
  varnak2::PartialWitness pw;
  EXPECT_TRUE(pw.set_target(s.x, F{x}));
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(pw.set_target(s.bits[i].target, F{(bit_word >> i) & 1}));
  return varnak2::prove(s.data, std::move(pw)).has_value();
}

TEST(CanonicalSplit, RefusesTheBitsOfXPlusP) {
  const Split plain = build(false), canonical = build(true);
  for (uint64_t x : {0ull, 12345ull, 0xFFFF'FFFDull}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(proves(plain, x, x));
    EXPECT_TRUE(proves(canonical, x, x));
    EXPECT_TRUE(proves(plain, x, x + P)) << "the forged split should satisfy the plain decomposition";
    EXPECT_FALSE(proves(canonical, x, x + P));
  }
  // The largest canonical word has all high bits one and all low bits zero.
  EXPECT_TRUE(proves(canonical, P - 1, P - 1));
}

}  // namespace
