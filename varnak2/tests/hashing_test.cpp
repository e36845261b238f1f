/*
 * Tests the native hashing layer: the Poseidon sponge and its padded, pass-through and two-to-one
 * variants, the Keccak hasher, the byte, binary and JSON forms of HashOut, and the permutation
 * state. The sponge is compared with a plain second implementation kept here, and the variants are
 * then checked against the sponge. A theme that runs through the tests is that one field element
 * can be held as two words, v and v + p. They pin down where such a word is reduced, kept or
 * refused, often by reading the raw value, since == treats both as the same element.
 */
#include "varnak2/hash/hashing.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "varnak2/hash/keccak.hpp"

namespace varnak2 {
namespace {

using field::GoldilocksField;
using F = GoldilocksField;
using Vec = std::vector<F>;

// Gives start, start + 1, and so on. The values used here are nonzero and distinct, so a misplaced
// element or one replaced by zero changes the vector.
Vec iota_vec(size_t n, uint64_t start = 1) {
  Vec v(n);
  for (size_t i = 0; i < n; ++i) v[i] = F{start + i};
  return v;
}

// The sponge written out step by step, independent of the library's absorb loop.
Vec reference_sponge(const Vec& inputs, size_t num_outputs) {
  PoseidonState s{};
  for (size_t pos = 0; pos < inputs.size(); pos += 8) {
    // Inputs overwrite the first 8 elements; they are not added to them. A short last chunk leaves
    // the remaining positions as the previous permutation left them.
    for (size_t i = 0; i < 8 && pos + i < inputs.size(); ++i) s[i] = inputs[pos + i];
    s = poseidon_permute(s);
  }
  Vec out;
  // Expects num_outputs of at least 1, because the size is compared only after a push. For 9
  // outputs it takes s[0..7], permutes once and returns after the new s[0].
  for (;;) {
    for (size_t i = 0; i < 8; ++i) {
      out.push_back(s[i]);
      if (out.size() == num_outputs) return out;
    }
    s = poseidon_permute(s);
  }
}

TEST(Sponge, MatchesReferenceAcrossChunkBoundaries) {
  // The lengths lie on and around multiples of 8, where a chunk is exactly full, one short or one
  // over.
  for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 40u}) {
    for (size_t m : {1u, 4u, 8u, 9u, 17u}) {
      Vec in = iota_vec(n, 100);
      EXPECT_EQ(hash_n_to_m_no_pad(in, m), reference_sponge(in, m)) << "n=" << n << " m=" << m;
    }
    Vec in = iota_vec(n, 100);
    EXPECT_EQ(PoseidonHash::hash_no_pad(in).to_vec(), reference_sponge(in, 4)) << n;
  }
}

TEST(Sponge, EmptyInputSqueezesTheZeroState) {
  // Nothing is absorbed, so no permutation runs and the first 8 outputs are the untouched zero
  // state.
  EXPECT_EQ(hash_n_to_m_no_pad({}, 8), Vec(8, F::ZERO));
  EXPECT_EQ(PoseidonHash::hash_no_pad({}), HashOut{});
  // A ninth output needs one permutation of the zero state.
  Vec nine = hash_n_to_m_no_pad({}, 9);
  EXPECT_EQ(nine[8], poseidon_permute(PoseidonState{})[0]);
}

TEST(Sponge, OverwriteLeavesUncoveredRateAsItWas) {
  Vec short_in = {F{1}, F{2}, F{3}};
  Vec zero_filled = {F{1}, F{2}, F{3}, F{0}, F{0}, F{0}, F{0}, F{0}};
  // Equal because the positions that three inputs leave uncovered are still zero in the first
  // chunk.
  EXPECT_EQ(PoseidonHash::hash_no_pad(short_in), PoseidonHash::hash_no_pad(zero_filled));
  // Padding separates the two: three inputs become [1, 2, 3, 1, 0, 0, 0, 1] in one chunk, while
  // eight inputs grow to 16 elements.
  EXPECT_NE(PoseidonHash::hash_pad(short_in), PoseidonHash::hash_pad(zero_filled));
  // In a second chunk the uncovered part holds the first permutation's output, not zeros.
  Vec nine = iota_vec(9), sixteen = iota_vec(9);
  sixteen.resize(16, F::ZERO);
  EXPECT_NE(PoseidonHash::hash_no_pad(nine), PoseidonHash::hash_no_pad(sixteen));
}

TEST(Sponge, MoreThanEightOutputsKeepsThePrefix) {
  Vec in = iota_vec(5);
  Vec eight = hash_n_to_m_no_pad(in, 8);
  Vec nine = hash_n_to_m_no_pad(in, 9);
  ASSERT_EQ(nine.size(), 9u);
  // Asking for more outputs only extends the list; the first 8 come from the same state and do not
  // depend on the length requested.
  EXPECT_TRUE(std::equal(eight.begin(), eight.end(), nine.begin()));
  EXPECT_DEATH(hash_n_to_m_no_pad(in, 0), "num_outputs");
}

TEST(Compress, EqualsSpongeOverBothAndIsOrdered) {
  HashOut x = HashOut::from_vec(iota_vec(4, 1));
  HashOut y = HashOut::from_vec(iota_vec(4, 50));
  Vec xy = iota_vec(4, 1);
  Vec yv = iota_vec(4, 50);
  xy.insert(xy.end(), yv.begin(), yv.end());
  // x fills positions 0..3 and y positions 4..7, which is exactly one chunk of the sponge, so both
  // ways permute the same state.
  EXPECT_EQ(compress(x, y), PoseidonHash::hash_no_pad(xy));
  EXPECT_EQ(PoseidonHash::two_to_one(x, y), compress(x, y));
  EXPECT_NE(compress(x, y), compress(y, x));
}

TEST(HashPad, PaddedLengths) {
  // k inputs pad to 8 * ceil((k + 2) / 8): [1, 0.., 1] after the inputs.
  struct Case {
    size_t k;
    size_t padded;
  };
  // With k = 6 the two ones fill the chunk and no zero is needed. With k = 7 the first one lands
  // at index 7, so a second chunk follows, with zeros at 8..14 and the closing one at 15.
  for (auto [k, padded_len] : {Case{0, 8}, Case{6, 8}, Case{7, 16}, Case{14, 16}, Case{15, 24}}) {
    Vec in = iota_vec(k, 10);
    Vec padded = pad_inputs(in);
    ASSERT_EQ(padded.size(), padded_len) << k;
    EXPECT_TRUE(std::equal(in.begin(), in.end(), padded.begin()));
    EXPECT_EQ(padded[k], F::ONE);
    EXPECT_EQ(padded.back(), F::ONE);
    // The bound i + 1 < size() leaves out the closing one. For k = 6 the loop body does not run at
    // all.
    for (size_t i = k + 1; i + 1 < padded.size(); ++i) EXPECT_EQ(padded[i], F::ZERO);
    EXPECT_EQ(PoseidonHash::hash_pad(in), PoseidonHash::hash_no_pad(padded));
  }
  EXPECT_EQ(PoseidonHash::hash_pad({}), PoseidonHash::hash_no_pad(Vec{F{1}, F{0}, F{0}, F{0}, F{0}, F{0}, F{0}, F{1}}));
}

TEST(HashOrNoop, FourInputsPassThroughCanonicallyFiveAreHashed) {
  const F p_word{F::ORDER};  // the non-canonical zero
  HashOut two = PoseidonHash::hash_or_noop(Vec{F{F::ORDER + 5}, F{7}});
  EXPECT_EQ(two.elements[0].value, 5u);  // reduced, not just equal
  EXPECT_EQ(two.elements[1].value, 7u);
  EXPECT_EQ(two.elements[2].value, 0u);
  EXPECT_EQ(two.elements[3].value, 0u);

  Vec four = {F{1}, p_word, F{3}, F{4}};
  HashOut h4 = PoseidonHash::hash_or_noop(four);
  // Looks at the raw word, because the comparison of whole hashes below would also hold if p had
  // been passed through unreduced.
  EXPECT_EQ(h4.elements[1].value, 0u);
  EXPECT_EQ(h4, HashOut::from_vec({F{1}, F{0}, F{3}, F{4}}));

  Vec five = iota_vec(5);
  EXPECT_EQ(PoseidonHash::hash_or_noop(five), PoseidonHash::hash_no_pad(five));
  EXPECT_EQ(PoseidonHash::hash_or_noop({}), HashOut{});
}

TEST(KeccakHasher, HashesCanonicalLittleEndianBytes) {
  Vec in = {F{1}, F{F::ORDER}, F{0x0102030405060708ULL}};
  // Eight bytes per element, lowest byte first. The second element is the word p, which is reduced
  // and so contributes eight zero bytes.
  std::vector<uint8_t> bytes = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(KeccakHash::hash_no_pad(in), keccak256(bytes));
  // The word p hashes like 0.
  EXPECT_EQ(KeccakHash::hash_no_pad(Vec{F{F::ORDER}}), KeccakHash::hash_no_pad(Vec{F{0}}));
  EXPECT_EQ(KeccakHash::hash_no_pad({}), keccak256(std::span<const uint8_t>{}));
  // A single element needs 8 bytes and fits the 32-byte hash, so it is stored as it is after
  // reduction to 2. Five elements need 40 bytes and are hashed instead.
  BytesHash32 small = KeccakHash::hash_or_noop(Vec{F{F::ORDER + 2}});
  EXPECT_EQ(small[0], 2);
  EXPECT_EQ(KeccakHash::hash_or_noop(iota_vec(5)), KeccakHash::hash_no_pad(iota_vec(5)));
}

// --- HashOut forms ---------------------------------------------------------------------

TEST(HashOutForms, BytesAndVectorConversions) {
  std::vector<uint8_t> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  HashOut h = HashOut::from_bytes(bytes);  // the last 8 bytes are ignored
  EXPECT_EQ(h.elements[0].value, 0x0807060504030201ULL);
  // The fourth word covers bytes 24..31, which hold 25..32, that is 0x19 up to 0x20, with the
  // lowest byte first.
  EXPECT_EQ(h.elements[3].value, 0x201f1e1d1c1b1a19ULL);
  std::array<uint8_t, 32> back = h.to_bytes();
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin()));

  // A word of p or more stays as it is.
  std::vector<uint8_t> high(32, 0xff);
  // from_bytes does not check the range, unlike decode, which refuses a word of p or more.
  EXPECT_EQ(HashOut::from_bytes(high).elements[0].value, ~0ULL);

  // The expected text is a regular expression, which is why parentheses and brackets are escaped.
  EXPECT_DEATH(HashOut::from_bytes(std::vector<uint8_t>(31)), "called `Result::unwrap\\(\\)` on an `Err` value");
  EXPECT_DEATH(HashOut::from_vec(iota_vec(3)), "called `Result::unwrap\\(\\)` on an `Err` value: \\[1, 2, 3\\]");
  EXPECT_DEATH(HashOut::from_vec(iota_vec(5)), "Err");
}

TEST(HashOutForms, BinaryIsExactly32BytesOfCanonicalWords) {
  HashOut h = HashOut::from_vec({F{F::ORDER + 1}, F{2}, F{3}, F{~0ULL}});
  util::ByteWriter w;
  h.encode(w);
  ASSERT_EQ(w.size(), 32u);
  util::ByteReader r(w.bytes());
  auto back = HashOut::decode(r);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->elements[0].value, 1u);
  // Encoding reduces the word: 2^64 - 1 - p = 2^32 - 2. Since h itself still holds the unreduced
  // words, the comparison below relies on equality modulo p.
  EXPECT_EQ(back->elements[3].value, ~0ULL - F::ORDER);
  EXPECT_EQ(*back, h);
  EXPECT_TRUE(r.finish().has_value());

  // One byte short, so the fourth word cannot be read in full and decode returns an error.
  util::ByteReader short_input(std::span<const uint8_t>(w.bytes()).first(31));
  EXPECT_FALSE(HashOut::decode(short_input).has_value());

  // A word of p or more is a second byte form of one hash: refused.
  auto forged = w.bytes();
  const uint64_t p_word = F::ORDER;
  // Byte 16 is where the third element starts; the other three stay canonical, so the refusal is
  // due to this word alone.
  std::memcpy(forged.data() + 16, &p_word, 8);
  util::ByteReader fr(forged);
  auto refused = HashOut::decode(fr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().what(), "invalid value: non-canonical field element 18446744069414584321 in `elements`");
}

TEST(HashOutForms, JsonRoundTripAndAcceptedShapes) {
  HashOut h = HashOut::from_vec({F{F::ORDER + 1}, F{2}, F{3}, F{~0ULL}});
  nlohmann::json j = h;
  EXPECT_EQ(j.dump(), "{\"elements\":[1,2,3,4294967294]}");
  auto back = hash_out_from_json(j);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->elements[0].value, 1u);
  EXPECT_EQ(j.get<HashOut>(), h);
  // In the array form the outer list stands for the struct and its single entry is the list of
  // four elements. The range rule is the same as for the binary form.
  auto refused = hash_out_from_json(nlohmann::json::parse("[[1,2,18446744069414584321,4]]"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().what(), "invalid value non-canonical field element 18446744069414584321 in `elements`");

  auto seq = hash_out_from_json(nlohmann::json::parse("[[1,2,3,4]]"));
  ASSERT_TRUE(seq.has_value());
  EXPECT_EQ(*seq, HashOut::from_vec(iota_vec(4)));
  // Other keys are skipped along with their contents, so the nested `elements` counts neither as
  // the field nor as a duplicate.
  auto extra_key = hash_out_from_json(nlohmann::json::parse(R"({"other": {"elements": 1}, "elements": [1,2,3,4]})"));
  ASSERT_TRUE(extra_key.has_value());
  EXPECT_EQ(*extra_key, HashOut::from_vec(iota_vec(4)));
}

TEST(HashOutForms, JsonReaderRejections) {
  struct Case {
    const char* text;
    HashOutErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"[[1,2,3,4],[1,2,3,4]]", HashOutErrorKind::InvalidLength, "invalid length 2, expected struct HashOut with 1 element"},
      {"[]", HashOutErrorKind::InvalidLength, "invalid length 0, expected struct HashOut with 1 element"},
      {R"({"elements": [1,2,3]})", HashOutErrorKind::InvalidLength, "invalid length 3, expected an array of length 4"},
      {R"({"elements": [1,2,3,4], "elements": [5,6,7,8]})", HashOutErrorKind::DuplicateField, "duplicate field `elements`"},
      {R"({"other": 1})", HashOutErrorKind::MissingField, "missing field `elements`"},
      {"\"abc\"", HashOutErrorKind::InvalidType, "invalid type string, expected struct HashOut"},
      {"7", HashOutErrorKind::InvalidType, "invalid type integer, expected struct HashOut"},
      {R"({"elements": [1,2,"3",4]})", HashOutErrorKind::InvalidType, "invalid type string, expected u64"},
      {R"({"elements": [1,2,-3,4]})", HashOutErrorKind::InvalidValue, "invalid value integer `-3`, expected u64"},
      {R"({"elements": [1,2,3.5,4]})", HashOutErrorKind::InvalidType, "invalid type floating point, expected u64"},
  };
  for (const auto& c : cases) {
    // Reads the text itself because a duplicate key can only be seen there: nlohmann's parsed
    // object holds one value per key.
    auto r = hash_out_from_json_text(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().what(), c.message) << c.text;
  }
  // get<HashOut>() has no way to return an error value, so a refused shape surfaces as a json
  // exception.
  EXPECT_THROW((void)nlohmann::json::parse("[1,2]").get<HashOut>(), nlohmann::json::exception);
}

TEST(HashOutForms, DebugForm) {
  std::ostringstream os;
  // Printing reduces as well: ORDER + 1 appears as 1.
  os << HashOut::from_vec({F{F::ORDER + 1}, F{2}, F{3}, F{4}});
  EXPECT_EQ(os.str(), "HashOut { elements: [1, 2, 3, 4] }");
}

// --- Permutation state -------------------------------------------------------------------

TEST(PoseidonPermutationState, NewSetAndRate) {
  Vec three = iota_vec(3, 1);
  PoseidonPermutation<F> p(three);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(p.state[i], three[i]);
  for (size_t i = 3; i < 12; ++i) EXPECT_EQ(p.state[i], F::ZERO);
  Vec many = iota_vec(20, 1);
  PoseidonPermutation<F> full(many);
  // The state has 12 elements, so of the 20 given only the first 12 are taken and the last slot
  // holds 12.
  EXPECT_EQ(full.state[11], F{12});
  auto rate = full.rate_elements();
  ASSERT_EQ(rate.size(), 8u);
  EXPECT_EQ(rate[7], F{8});

  // Two elements from position 10 fill slots 10 and 11, the last ones. Starting at 11, the second
  // would need slot 12, which is fatal.
  p.set_elements(Vec{F{9}, F{9}}, 10);
  EXPECT_EQ(p.state[11], F{9});
  EXPECT_DEATH(p.set_elements(Vec{F{9}, F{9}}, 11), "index out of bounds");

  // Without elements the state is all zeros, so one permute must match the plain function applied
  // to the zero state.
  PoseidonPermutation<F> z(Vec{});
  z.permute();
  EXPECT_EQ(z.state, poseidon_permute(PoseidonState{}));
}

}  // namespace
}  // namespace varnak2
