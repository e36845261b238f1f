/*
 * Tests a Challenger that absorbs field elements and hands out draws, comparing it with states
 * worked out directly through poseidon_permute and hash_n_to_m_no_pad. The first tests pin down
 * when a permutation happens and what the input and output buffers hold around it. Later ones
 * compare long transcripts with the plain sponge, and reduce hash, cap and extension calls to
 * single elements in a fixed order.
 */
#include "varnak2/iop/challenger.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "varnak2/hash/hashing.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;
using Ext = field::QuadraticExtension;
using Vec = std::vector<F>;

Vec iota_vec(size_t n, uint64_t start) {
  Vec v(n);
  for (size_t i = 0; i < n; ++i) v[i] = F{start + i};
  return v;
}

// The rate part of a state, in the order draws hand it out.
Vec draws_of(const PoseidonState& s) { return Vec(s.rbegin() + 4, s.rend()); }

TEST(Challenger, FreshChallengerPermutesTheZeroState) {
  Challenger c;
  const PoseidonState s1 = poseidon_permute(PoseidonState{});
  const PoseidonState s2 = poseidon_permute(s1);
  // In draws_of, rbegin() + 4 steps over the last four of twelve elements, so these draws are
  // s1[7] down to s1[0] and use up the block.
  EXPECT_EQ(c.get_n_challenges(8), draws_of(s1));
  EXPECT_TRUE(c.output_buffer().empty());
  // A ninth draw with nothing observed permutes again, capacity included.
  EXPECT_EQ(c.get_challenge(), s2[7]);
  EXPECT_EQ(c.sponge_state(), s2);
}

TEST(Challenger, EighthObservationAbsorbsAtOnce) {
  Challenger c;
  const Vec in = iota_vec(8, 1);
  c.observe_elements(std::span(in).first(7));
  EXPECT_EQ(c.input_buffer().size(), 7u);
  // Seven elements just wait in the input buffer; the state stays zero until the eighth fills the
  // block.
  EXPECT_EQ(c.sponge_state(), PoseidonState{});
  c.observe_element(in[7]);
  PoseidonState expected{};
  std::copy(in.begin(), in.end(), expected.begin());
  expected = poseidon_permute(expected);
  EXPECT_TRUE(c.input_buffer().empty());
  EXPECT_EQ(c.sponge_state(), expected);
  // The draw uses that permutation without permuting again.
  EXPECT_EQ(c.get_challenge(), expected[7]);
  EXPECT_EQ(c.sponge_state(), expected);
}

TEST(Challenger, NinthObservationOverwritesOnlyElementZero) {
  Challenger c;
  c.observe_elements(iota_vec(9, 1));
  PoseidonState s{};
  for (size_t i = 0; i < 8; ++i) s[i] = F{i + 1};
  s = poseidon_permute(s);
  // The ninth element replaces s[0] alone. The rest keeps the first permutation's output, with no
  // zero fill and no padding.
  s[0] = F{9};
  s = poseidon_permute(s);
  EXPECT_EQ(c.get_challenge(), s[7]);
  EXPECT_EQ(c.sponge_state(), s);
}

TEST(Challenger, ObservationDiscardsBufferedOutputs) {
  Challenger c;
  c.observe_element(F{5});
  (void)c.get_challenge();
  // One of eight outputs is used, so seven are left for the next observation to drop.
  ASSERT_EQ(c.output_buffer().size(), 7u);
  PoseidonState s = c.sponge_state();
  c.observe_element(F{6});
  EXPECT_TRUE(c.output_buffer().empty());
  s[0] = F{6};
  s = poseidon_permute(s);
  EXPECT_EQ(c.get_challenge(), s[7]);
}

TEST(Challenger, DrawsAreTheSpongeSqueezeInReverse) {
  // Observing then drawing performs the sponge's overwrites and permutations, handing
  // each block of eight outputs out last element first.
  for (size_t n : {1u, 3u, 7u, 8u, 9u, 16u, 17u, 30u}) {
    // The lengths fall on both sides of a block of eight: 8 and 16 leave nothing pending, 9 and 17
    // leave one element.
    const Vec in = iota_vec(n, 1000);
    const Vec squeezed = hash_n_to_m_no_pad(in, 24);
    Vec expected;
    for (size_t block = 0; block < 3; ++block)
      for (size_t i = 0; i < 8; ++i) expected.push_back(squeezed[8 * block + 7 - i]);
    Challenger c;
    c.observe_elements(in);
    EXPECT_EQ(c.get_n_challenges(24), expected) << n;
  }
}

TEST(Challenger, StructuredObservationsAreElementByElement) {
  const HashOut h0{{F{1}, F{2}, F{3}, F{4}}}, h1{{F{5}, F{6}, F{7}, F{8}}};
  const MerkleCap cap{{h0, h1}};
  const std::vector<Ext> exts = {Ext(F{9}, F{10}), Ext(F{11}, F{12})};

  Challenger structured;
  structured.observe_hash(h0);
  structured.observe_cap(cap);
  structured.observe_extension_elements(exts);
  structured.observe_extension_element(Ext(F{13}, F{14}));

  Challenger flat;
  flat.observe_elements(h0.elements);
  flat.observe_elements(cap.flatten());
  flat.observe_elements(iota_vec(6, 9));
  EXPECT_EQ(structured.get_n_challenges(10), flat.get_n_challenges(10));
}

TEST(Challenger, CompositeDrawsTakeTheFirstDrawFirst) {
  Challenger a, b;
  a.observe_element(F{42});
  b.observe_element(F{42});
  // Twelve base draws match what a takes below: 2 for e, 4 for h and 6 for more. Draw 8 starts a
  // second block.
  const Vec draws = b.get_n_challenges(12);
  const Ext e = a.get_extension_challenge();
  EXPECT_EQ(e.c0(), draws[0]);
  EXPECT_EQ(e.c1(), draws[1]);
  const HashOut h = a.get_hash();
  EXPECT_EQ(h.to_vec(), Vec(draws.begin() + 2, draws.begin() + 6));
  const auto more = a.get_n_extension_challenges(3);
  ASSERT_EQ(more.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(more[i], Ext(draws[6 + 2 * i], draws[7 + 2 * i]));
}

TEST(Challenger, TranscriptsThatDifferAnywhereDrawDifferently) {
  const auto draw = [](const Vec& in) {
    Challenger c;
    c.observe_elements(in);
    return c.get_challenge();
  };
  const Vec base = iota_vec(12, 1);
  for (size_t i = 0; i < base.size(); ++i) {
    Vec changed = base;
    changed[i] = changed[i] + F::ONE;
    EXPECT_NE(draw(changed), draw(base)) << i;
  }
  // Non-canonical words are the same values.
  Vec noncanonical = base;
  // 4 + ORDER still fits in 64 bits, so the stored word differs while the field element does not.
  noncanonical[3] = F{noncanonical[3].value + F::ORDER};
  EXPECT_EQ(draw(noncanonical), draw(base));
}

}  // namespace
}  // namespace varnak2
