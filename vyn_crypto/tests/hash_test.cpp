/*
 * Checks the Poseidon and SHA-256 helpers against results rebuilt by hand. The checks stack up:
 * the pair hash is compared with a bare permutation, the list hash with the pair hash, the framed
 * hash with the list hash, and the zero hashes with repeated pair hashing, so the lowest failing
 * layer is the one to look at first. The SHA-256 part compares word input with the equivalent
 * bytes, and method ids with digests of the signature text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "varnak2/hash/poseidon.hpp"
#include "vyn_crypto/hash/core/sha256.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_crypto/hash/utils.hpp"

using namespace vyn_crypto::hash;
using field::GoldilocksField;
using F = GoldilocksField;

namespace {

VHashOut h(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) { return VHashOut::from_elements(a, b, c, d); }

varnak2::PoseidonState permute(varnak2::PoseidonState s) { return varnak2::poseidon_permute(s); }

std::string hex(const std::array<uint8_t, 32>& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace

TEST(Hasher, TwoToOneIsOnePermutationOfLeftRightZeros) {
  // ORDER + 8 is congruent to 8, so one operand is given outside the canonical range; both sides
  // of the comparison read it back from b.
  VHashOut a = h(1, 2, 3, 4), b = h(5, 6, 7, F::ORDER + 8);
  // Value-initialised because the slots from 8 upwards must stay zero; only the first eight take
  // input.
  varnak2::PoseidonState s{};
  for (size_t i = 0; i < 4; ++i) {
    s[i] = a.hash.elements[i];
    s[4 + i] = b.hash.elements[i];
  }
  s = permute(s);
  VHashOut ab = v_two_to_one(a, b);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ab.hash.elements[i], s[i]);
  EXPECT_NE(ab, v_two_to_one(b, a));
  EXPECT_EQ(PoseidonHash::two_to_one_swap(true, a, b), v_two_to_one(b, a));
  EXPECT_EQ(PoseidonHash::two_to_one_swap(false, a, b), ab);
  // The HashOut form gives the same elements.
  EXPECT_EQ(PoseidonHash::two_to_one(a.hash, b.hash), ab.hash);
}

TEST(Hasher, ListHashHasNoDomainSeparation) {
  EXPECT_EQ(v_hash_many({}), VHashOut{});
  VHashOut a = h(1, 2, 3, 4), b = h(5, 6, 7, 8);
  std::vector<F> eight;
  for (auto e : a.hash.elements) eight.push_back(e);
  for (auto e : b.hash.elements) eight.push_back(e);
  EXPECT_EQ(v_hash_many(eight), v_two_to_one(a, b));
  std::vector<F> two{F{9}, F{10}};
  // Absent elements count as zeros, so [9, 10] hashes like [9, 10, 0, 0, 0, 0, 0, 0]: the list
  // length is not part of this hash.
  EXPECT_EQ(v_hash_many(two), v_two_to_one(h(9, 10), h(0)));

  // Nine elements: the second permutation overwrites element 0 only.
  std::vector<F> nine = eight;
  nine.push_back(F{11});
  varnak2::PoseidonState s{};
  for (size_t i = 0; i < 8; ++i) s[i] = eight[i];
  s = permute(s);
  // The ninth element replaces slot 0 instead of being added to it, and slots 1 to 7 keep the
  // first permutation's output.
  s[0] = F{11};
  s = permute(s);
  VHashOut got = v_hash_many(nine);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got.hash.elements[i], s[i]);
}

TEST(Hasher, SafeHashFramesTheCount) {
  // The empty list is framed as [0, 0], which does go through a permutation, unlike the unframed
  // empty list.
  EXPECT_EQ(safe_hash_fixed_length({}), v_hash_many(std::vector<F>{F{0}, F{0}}));
  EXPECT_NE(safe_hash_fixed_length({}), VHashOut{});
  std::vector<F> one{F{77}};
  EXPECT_EQ(safe_hash_fixed_length(one), v_hash_many(std::vector<F>{F{1}, F{77}, F{1}}));
  // Every length across chunk boundaries, and the batch form against the single one.
  std::mt19937_64 rng(7);
  // Framing adds two elements: length 6 fills one chunk of eight exactly, 7 spills into a second,
  // and 14 and 30 end exactly on a chunk boundary.
  for (size_t len : {0, 5, 6, 7, 14, 20, 30}) {
    std::vector<F> lists;
    const size_t count = 37;
    // Lists lie back to back, list i at [i * len, (i + 1) * len). At length 0 this stays empty, so
    // the number of lists can only come from out.
    for (size_t i = 0; i < count * len; ++i) lists.push_back(F{rng() % F::ORDER});
    std::vector<VHashOut> out(count);
    safe_hash_fixed_length_many(lists, len, out);
    for (size_t i = 0; i < count; ++i) {
      std::vector<F> framed{F{len}};
      framed.insert(framed.end(), lists.begin() + i * len, lists.begin() + (i + 1) * len);
      framed.push_back(F{len});
      ASSERT_EQ(out[i], v_hash_many(framed)) << "len " << len << " list " << i;
      ASSERT_EQ(out[i], safe_hash_fixed_length(std::span(lists).subspan(i * len, len)));
    }
  }
}

TEST(Hasher, ZeroHashesFollowTheRuleAcrossTheTable) {
  EXPECT_EQ(get_zero_hash(0), VHashOut{});
  EXPECT_EQ(get_zero_hash(1), v_two_to_one(VHashOut{}, VHashOut{}));
  VHashOut z{};
  // z is rebuilt with one self-hash per level and never reads the table, so it is an independent
  // reference on both sides of entry 127.
  for (size_t lvl = 0; lvl <= 130; ++lvl) {
    ASSERT_EQ(get_zero_hash(lvl), z) << lvl;
    ASSERT_EQ(get_zero_hash<HashOut>(lvl), z.hash) << lvl;
    z = v_two_to_one(z, z);
  }
  EXPECT_EQ(get_zero_hash(128), v_two_to_one(get_zero_hash(127), get_zero_hash(127)));
  EXPECT_EQ(get_zero_hash(129), v_two_to_one(get_zero_hash(128), get_zero_hash(128)));
  EXPECT_EQ(get_zero_hash(127), VHashOut{zero_hash_table()[127]});
  EXPECT_EQ((iterate_merkle_hasher_alg<16>()), get_zero_hash(16));
}

TEST(Sha256, DigestsAndMethodIds) {
  EXPECT_EQ(hex(CoreSha256Hasher::hash_bytes({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::vector<uint8_t> bytes{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint64_t> words{1, 2};
  EXPECT_EQ(CoreSha256Hasher::hash_u64s(words), CoreSha256Hasher::hash_bytes(bytes));
  EXPECT_EQ(CoreSha256Hasher::hash_u64s({}), CoreSha256Hasher::hash_bytes({}));
  // More words than one internal buffer.
  std::vector<uint64_t> many(200);
  std::vector<uint8_t> many_bytes;
  for (size_t i = 0; i < many.size(); ++i) {
    // For i = 1 the bytes are 08 07 06 05 04 03 02 01, so a wrong byte order changes the digest.
    many[i] = i * 0x0102030405060708ULL;
    for (size_t k = 0; k < 8; ++k) many_bytes.push_back(static_cast<uint8_t>(many[i] >> (8 * k)));
  }
  EXPECT_EQ(CoreSha256Hasher::hash_u64s(many), CoreSha256Hasher::hash_bytes(many_bytes));

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string text;
  };
  std::vector<std::string> ab{"a", "b"};
  EXPECT_EQ(gen_zorvik_contract_function_method_id("f", ab), 1101223789u);
  for (const Case& c : std::vector<Case>{{"f", {}, "f()"}, {"f", {"a", "b"}, "f(a,b)"}, {"transfer", {"u64", "Felt"}, "transfer(u64,Felt)"}}) {
    auto d = CoreSha256Hasher::hash_bytes(std::span(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()));
    // The id is the first four digest bytes, lowest first. d[3] is widened before the shift
    // because a promoted int would reach its sign bit for bytes of 128 and above.
    uint32_t want = d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24;
    EXPECT_EQ(gen_zorvik_contract_function_method_id(c.name, c.args), want) << c.text;
  }
  // Arguments are not trimmed: the blank in " b" changes the hashed text.
  std::vector<std::string> spaced{"a", " b"};
  EXPECT_NE(gen_zorvik_contract_function_method_id("f", spaced), 1101223789u);
}
