// The single-state permutation (vector units where the build has them) against the
// portable scalar rounds and the permutation's definition, word for word, on a table of
// states; and the traced form that Poseidon gate rows are filled from.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "varnak2/hash/poseidon.hpp"

namespace varnak2 {
namespace {

using field::GoldilocksField;
using Words = std::array<uint64_t, SPONGE_WIDTH>;
constexpr uint64_t P = GoldilocksField::ORDER;

// The portable path: scalar full rounds and the scalar fast partial rounds.
Words scalar_permute(Words s) {
  for (size_t r = 0; r < HALF_N_FULL_ROUNDS; ++r) poseidon_detail::full_round_native(s, r);
  poseidon_detail::partial_rounds_native(s);
  for (size_t r = HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS; r < N_ROUNDS; ++r) poseidon_detail::full_round_native(s, r);
  return s;
}

struct Case {
  std::string name;
  Words state;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  auto fill = [](uint64_t v) {
    Words s;
    s.fill(v);
    return s;
  };
  out.push_back({"zeros", fill(0)});
  out.push_back({"all p - 1", fill(P - 1)});
  out.push_back({"all p (non-canonical zero)", fill(P)});
  out.push_back({"all 2^64 - 1 (non-canonical)", fill(UINT64_MAX)});
  out.push_back({"all 2^32 - 1", fill(0xFFFFFFFFULL)});
  out.push_back({"all 2^32", fill(0x100000000ULL)});
  Words ramp;
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) ramp[i] = i;
  out.push_back({"0..11", ramp});
  Words mixed;
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) mixed[i] = (i % 3 == 0) ? P + i : (i % 3 == 1 ? P - 1 - i : UINT64_MAX - i);
  out.push_back({"mixed non-canonical and boundary words", mixed});
  Words one_hot{};
  one_hot[SPONGE_WIDTH - 1] = 1;
  out.push_back({"one in the last element", one_hot});
  std::mt19937_64 rng(28);
  for (int i = 0; i < 200; ++i) {
    Words s;
    for (auto& w : s) w = rng();  // full 64-bit words: non-canonical ones included
    out.push_back({"random " + std::to_string(i), s});
  }
  return out;
}

TEST(PoseidonSingleState, EqualsScalarPathWordForWord) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    PoseidonState in;
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) in[i] = GoldilocksField{c.state[i]};
    const PoseidonState out = poseidon_permute(in);
    Words got;
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) got[i] = out[i].value;
    const Words scalar = scalar_permute(c.state);
    EXPECT_EQ(got, scalar);
    // And the definition: 30 rounds with the dense MDS layer.
    const PoseidonState plain = Poseidon::permute_plain(in);
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) EXPECT_EQ(out[i].to_canonical_u64(), plain[i].to_canonical_u64());
  }
}

// The vector full rounds do the scalar rounds' integer arithmetic, so even the choice of
// representative must agree, in both halves of the permutation.
TEST(PoseidonSingleState, FullRoundsEqualScalarRoundsWordForWord) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    for (size_t first : {size_t{0}, HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS}) {
      Words got = c.state, want = c.state;
      poseidon_detail::four_full_rounds(got, first);
      for (size_t r = first; r < first + HALF_N_FULL_ROUNDS; ++r) poseidon_detail::full_round_native(want, r);
      EXPECT_EQ(got, want) << "from round " << first;
    }
  }
}

TEST(PoseidonSingleState, ManyStatesEqualOneAtATime) {
  const std::vector<Case> all = cases();
  std::vector<PoseidonState> batch;
  for (const Case& c : all) {
    PoseidonState s;
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) s[i] = GoldilocksField{c.state[i]};
    batch.push_back(s);
  }
  std::vector<PoseidonState> one = batch;
  poseidon_permute_many(batch);
  for (size_t k = 0; k < one.size(); ++k) {
    SCOPED_TRACE(all[k].name);
    const PoseidonState single = poseidon_permute(one[k]);
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) EXPECT_EQ(batch[k][i].to_canonical_u64(), single[i].to_canonical_u64());
  }
}

// The trace holds each full round's state after its constants and element 0 entering
// each fast partial round, as the layer operations compute them.
// Both the traced form in use and the scalar fallback.
class PoseidonTraced : public ::testing::TestWithParam<bool> {};

TEST_P(PoseidonTraced, RecordsTheSboxInputs) {
  const bool scalar = GetParam();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Words s = c.state;
    PoseidonTrace trace;
    if (scalar) {
      poseidon_permute_traced_scalar(s, trace);
    } else {
      poseidon_permute_traced(s, trace);
    }

    using State = Poseidon::State<GoldilocksField>;
    State x;
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) x[i] = GoldilocksField{c.state[i]};
    auto expect_row = [&](const State& want, const Words& got) {
      for (size_t i = 0; i < SPONGE_WIDTH; ++i)
        EXPECT_EQ(GoldilocksField{got[i]}.to_canonical_u64(), want[i].to_canonical_u64());
    };
    size_t round = 0;
    for (; round < HALF_N_FULL_ROUNDS; ++round) {
      Poseidon::constant_layer_field(x, round);
      expect_row(x, trace.full_sbox_in[round]);
      Poseidon::sbox_layer_field(x);
      x = Poseidon::mds_layer_field(x);
    }
    Poseidon::partial_first_constant_layer_field(x);
    x = Poseidon::mds_partial_layer_init_field(x);
    for (size_t k = 0; k < N_PARTIAL_ROUNDS; ++k) {
      EXPECT_EQ(GoldilocksField{trace.partial_sbox_in[k]}.to_canonical_u64(), x[0].to_canonical_u64()) << k;
      x[0] = Poseidon::sbox_monomial(x[0]) + GoldilocksField::from_canonical_u64(PARTIAL_ROUND_CONSTANTS[k]);
      x = Poseidon::mds_partial_layer_fast_field(x, k);
    }
    round += N_PARTIAL_ROUNDS;
    for (size_t j = 0; round < N_ROUNDS; ++round, ++j) {
      Poseidon::constant_layer_field(x, round);
      expect_row(x, trace.full_sbox_in[HALF_N_FULL_ROUNDS + j]);
      Poseidon::sbox_layer_field(x);
      x = Poseidon::mds_layer_field(x);
    }
    expect_row(x, s);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, PoseidonTraced, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Scalar" : "InUse"; });

}  // namespace
}  // namespace varnak2
