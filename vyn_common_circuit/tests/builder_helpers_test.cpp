// Hashing, selection, 32-byte hash and comparison helpers against their native values.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "circuit_testing.hpp"
#include "varnak2/gates/poseidon.hpp"
#include "varnak2/hash/hashing.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"
#include "vyn_common_circuit/builder/hash/core.hpp"
#include "vyn_common_circuit/builder/select.hpp"
#include "vyn_common_circuit/hash/base_types/hash256bytes.hpp"
#include "vyn_common_circuit/hash/simple_hash_stack.hpp"
#include "vyn_common_circuit/u32/gates/comparison.hpp"
#include "vyn_crypto/hash/utils.hpp"

namespace {

using namespace circuit_testing;
using namespace vyn_common_circuit::builder;
using circuit_eval::CircuitEvaluator;
using varnak2::BoolTarget;

HashOut h4(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return HashOut{{F{a}, F{b}, F{c}, F{d}}}; }

TEST(HashCore, TwoToOneAndSwapMatchNative) {
  Rng rng;
  const HashOut l = rng.hash().hash, r = rng.hash().hash;
  for (bool swap : {false, true}) {
    CircuitBuilder b{CircuitConfig{}};
    const HashOutTarget tl = b.new_virtual_hash(), tr = b.new_virtual_hash();
    const Target s = b.new_virtual_target();
    const HashOutTarget plain = hash_two_to_one(b, tl, tr);
    // new_unsafe gets no builder and so adds no constraint that s is 0 or 1. The test supplies a
    // proper bit itself; a caller has to do the same or constrain it.
    const HashOutTarget swapped = two_to_one_swapped(b, tl, tr, BoolTarget::new_unsafe(s));
    // One row for each of the two hashes: the conditional swap is done without a further
    // permutation.
    EXPECT_EQ(circuit_eval::rows_of(b, varnak2::PoseidonGate().id()), 2u);
    PartialWitness pw;
    ASSERT_TRUE(pw.set_hash_target(tl, l) && pw.set_hash_target(tr, r) && pw.set_target(s, F{swap}));
    CircuitEvaluator ev(b, pw);
    ev.expect_rows_satisfied();
    EXPECT_EQ(hash_value(ev, plain), varnak2::compress(l, r));
    EXPECT_EQ(hash_value(ev, swapped), swap ? varnak2::compress(r, l) : varnak2::compress(l, r));
  }
}

TEST(HashCore, SafeHashFixedLengthMatchesNative) {
  // The length is part of the circuit's shape, not of the witness, so each one needs its own
  // builder. Zero inputs must hash as well.
  for (size_t n : {0u, 1u, 6u, 7u, 20u}) {
    SCOPED_TRACE(n);
    CircuitBuilder b{CircuitConfig{}};
    const std::vector<Target> xs = b.new_virtual_targets(n);
    const HashOutTarget h = safe_hash_fixed_length(b, xs);
    PartialWitness pw;
    std::vector<F> vals;
    for (size_t i = 0; i < n; ++i) {
      // The values differ by position (1000, 1077, 1154, ...), so inputs absorbed in the wrong
      // order would change the hash.
      vals.push_back(F{1000 + i * 77});
      ASSERT_TRUE(pw.set_target(xs[i], vals.back()));
    }
    CircuitEvaluator ev(b, pw);
    ev.expect_rows_satisfied();
    EXPECT_EQ(vhash_value(ev, h), vyn_crypto::hash::safe_hash_fixed_length(vals));
    if (n == 1) {
      // A single input v is hashed as the three elements 1, v, 1. Spelling that out checks the
      // framing itself, where the comparison above would still pass if both implementations
      // changed it together.
      const std::vector<F> framed{F{1}, vals[0], F{1}};
      EXPECT_EQ(hash_value(ev, h), varnak2::hash_n_to_4_no_pad(framed));
    }
  }
}

TEST(HashCore, SetAndSelectInHashByIndex) {
  const HashOut h = h4(11, 22, 33, 44);
  // 4 and 7 lie past the four elements. The circuit stays satisfied for them: the set leaves the
  // hash as it was and the select returns 0. A caller that needs a valid index has to constrain
  // it.
  for (uint64_t index : {0u, 1u, 2u, 3u, 4u, 7u}) {
    SCOPED_TRACE(index);
    CircuitBuilder b{CircuitConfig{}};
    const HashOutTarget th = b.new_virtual_hash();
    const Target ti = b.new_virtual_target(), tv = b.new_virtual_target();
    const HashOutTarget set = set_target_in_hash(b, th, ti, tv);
    const Target sel = select_in_hash(b, th, ti);
    PartialWitness pw;
    ASSERT_TRUE(pw.set_hash_target(th, h) && pw.set_target(ti, F{index}) && pw.set_target(tv, F{99}));
    CircuitEvaluator ev(b, pw);
    ev.expect_rows_satisfied();
    HashOut want = h;
    // With index 2 the expected hash is (11, 22, 99, 44). The condition also keeps the native
    // array access in bounds for 4 and 7.
    if (index < 4) want.elements[index] = F{99};
    EXPECT_EQ(hash_value(ev, set), want);
    EXPECT_EQ(ev.value(sel), index < 4 ? h.elements[index] : F{0});
  }
}

TEST(HashCore, SelectInHashArray) {
  const std::vector<HashOut> hs{h4(1, 2, 3, 4), h4(5, 6, 7, 8), h4(9, 10, 11, 12)};
  // An empty array is allowed and gives the zero hash for each index tried. With three entries,
  // index 2 picks the last and index 3, one past the end, gives the zero hash again.
  for (size_t len : {0u, 3u}) {
    for (uint64_t index : {0u, 2u, 3u}) {
      CircuitBuilder b{CircuitConfig{}};
      std::vector<HashOutTarget> ts;
      for (size_t i = 0; i < len; ++i) ts.push_back(b.new_virtual_hash());
      const Target ti = b.new_virtual_target();
      const HashOutTarget out = select_in_hash_array(b, ts, ti);
      PartialWitness pw;
      for (size_t i = 0; i < len; ++i) ASSERT_TRUE(pw.set_hash_target(ts[i], hs[i]));
      ASSERT_TRUE(pw.set_target(ti, F{index}));
      CircuitEvaluator ev(b, pw);
      ev.expect_rows_satisfied();
      EXPECT_EQ(hash_value(ev, out), index < len ? hs[index] : HashOut{}) << len << " " << index;
    }
  }
}

TEST(HashCore, SelectFromHashes) {
  const std::vector<HashOut> cands{h4(1, 1, 1, 1), h4(2, 2, 2, 2), h4(3, 3, 3, 3)};
  for (const HashOut& given : {cands[0], cands[2], h4(4, 4, 4, 4)}) {
    CircuitBuilder b{CircuitConfig{}};
    const HashOutTarget g = b.new_virtual_hash();
    std::vector<HashOutTarget> cs;
    for (const HashOut& c : cands) cs.push_back(b.constant_hash(c));
    const HashOutTarget out = select_from_hashes(b, g, cs);
    PartialWitness pw;
    ASSERT_TRUE(pw.set_hash_target(g, given));
    CircuitEvaluator ev(b, pw);
    // A hash that matches no candidate yields the first one: given (4, 4, 4, 4), the result is (1,
    // 1, 1, 1). That output alone does not tell a match with the first candidate from no match.
    EXPECT_EQ(hash_value(ev, out), given == h4(4, 4, 4, 4) ? cands[0] : given);
  }
  CircuitBuilder b{CircuitConfig{}};
  const HashOutTarget g = b.new_virtual_hash();
  // An empty candidate list ends the process instead of returning an error, so gtest runs the call
  // in a child process.
  EXPECT_DEATH(select_from_hashes(b, g, {}), "must pass at least one hash to select_from_hashes");
}

TEST(Hash256Bytes, ByteVectorsToElementsAndWords) {
  CircuitBuilder b{CircuitConfig{}};
  vyn_common_circuit::hash::Hash256BytesTarget bytes;
  for (auto& t : bytes) t = b.new_virtual_target();
  const HashOutTarget h = vyn_common_circuit::hash::hash256_bytes_to_hashout(b, bytes);
  const auto words = vyn_common_circuit::hash::hash256_bytes_to_hash256_be(b, bytes);
  vyn_core::Hash256 value;
  // Byte i holds the value i, so each element or word below spells out which bytes it took and in
  // what order.
  for (size_t i = 0; i < 32; ++i) value.bytes[i] = static_cast<uint8_t>(i);
  PartialWitness pw;
  ASSERT_TRUE(vyn_common_circuit::hash::set_hash256_bytes_target(pw, bytes, value.bytes));
  CircuitEvaluator ev(b, pw);
  ev.expect_rows_satisfied();
  // Element 0 comes from the last eight bytes, 0x18 to 0x1f, and element 3 from the first eight.
  // The order of elements is reversed, while the bytes inside each one stay big-endian.
  EXPECT_EQ(ev.value(h.elements[0]), F{0x18191a1b1c1d1e1fULL});
  EXPECT_EQ(ev.value(h.elements[3]), F{0x0001020304050607ULL});
  EXPECT_EQ(vhash_value(ev, h), VHashOut::from_hash256(value));
  // The 32-bit words follow the same pattern: word 0 is the last four bytes and word 7 the first
  // four.
  EXPECT_EQ(ev.value(words[0]), F{0x1c1d1e1fULL});
  EXPECT_EQ(ev.value(words[7]), F{0x00010203ULL});

  // A conflicting byte stops the write there; earlier bytes stay.
  PartialWitness pw2;
  // Byte 5 is preset to 200 while the value holds 5 there, so the writer meets a conflict in the
  // middle of the array.
  ASSERT_TRUE(pw2.set_target(bytes[5], F{200}));
  const auto r = vyn_common_circuit::hash::set_hash256_bytes_target(pw2, bytes, value.bytes);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().what().find("was set twice with different values: 200 != 5"), std::string::npos)
      << r.error().what();
  // Bytes before the conflict stay written and those after it are not reached, so a witness whose
  // write failed is left partly filled.
  EXPECT_TRUE(pw2.find_target_value(bytes[4]).has_value());
  EXPECT_FALSE(pw2.find_target_value(bytes[6]).has_value());
}

// The least that push_hashable needs from an item: a to_hash that takes the builder. The hash is
// already a target here, so the builder goes unused.
struct HashItem {
  HashOutTarget h;
  HashOutTarget to_hash(CircuitBuilder&) const { return h; }
};

TEST(HashStack, PushIsTwoToOneOfTopAndItem) {
  CircuitBuilder b{CircuitConfig{}};
  vyn_common_circuit::hash::SimpleHashStackGadget stack{b.new_virtual_hash()};
  // Each push replaces stack.top with a computed hash, so the starting target has to be saved
  // first. The witness below sets this one and not the final top.
  const HashOutTarget start = stack.top;
  const HashItem a{b.new_virtual_hash()}, c{b.new_virtual_hash()};
  stack.push_hashable(b, a);
  stack.push_hashable(b, c);
  Rng rng;
  const HashOut s = rng.hash().hash, va = rng.hash().hash, vc = rng.hash().hash;
  PartialWitness pw;
  ASSERT_TRUE(pw.set_hash_target(start, s) && pw.set_hash_target(a.h, va) && pw.set_hash_target(c.h, vc));
  CircuitEvaluator ev(b, pw);
  // The old top is the left input and the item the right one, so the order of pushes matters: the
  // result is H(H(s, a), c).
  EXPECT_EQ(hash_value(ev, stack.top), varnak2::compress(varnak2::compress(s, va), vc));
}

// ---- comparisons ----------------------------------------------------------------------

enum class Op { Lt, Ge, LeSplit };

// The operator and the width are chosen while the circuit is built; just the two operands are
// witness values. Returns the result bit as 0 or 1.
uint64_t compare_in_circuit(Op op, size_t bits, uint64_t a, uint64_t c) {
  CircuitBuilder b{CircuitConfig{}};
  const Target ta = b.new_virtual_target(), tc = b.new_virtual_target();
  BoolTarget r;
  switch (op) {
    case Op::Lt: r = is_less_than(b, bits, ta, tc); break;
    case Op::Ge: r = is_greater_than_or_equal(b, bits, ta, tc); break;
    case Op::LeSplit: r = is_less_than_or_equal_split(b, bits, ta, tc); break;
  }
  PartialWitness pw;
  // EXPECT is needed here because gtest's ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(pw.set_target(ta, F{a}) && pw.set_target(tc, F{c}));
  CircuitEvaluator ev(b, pw);
  ev.expect_rows_satisfied();
  return ev.value(r.target).to_canonical_u64();
}

TEST(Comparison, Table) {
  struct Case {
    Op op;
    size_t bits;
    uint64_t a, b, want;
  };
  const uint64_t p32 = uint64_t{1} << 32;
  // Equal operands fix the strictness: 3 against 3 gives 0 for Lt and 1 for Ge. For the split
  // form, 2^32 against 5 is decided by the high half although the low halves, 0 and 5, point the
  // other way; 2^32 + 9 against 2^32 + 3 has equal high halves and is decided by the low ones.
  // ORDER - 1 is the largest field element: its halves are 0xFFFFFFFF and 0, those of ORDER - 2
  // are 0xFFFFFFFE and 0xFFFFFFFF.
  const Case cases[] = {
      {Op::Lt, 32, 2, 3, 1},
      {Op::Lt, 32, 3, 3, 0},
      {Op::Lt, 32, 4, 3, 0},
      {Op::Ge, 32, 3, 3, 1},
      {Op::Ge, 32, 4, 3, 1},
      {Op::Ge, 32, 2, 3, 0},
      {Op::LeSplit, 64, p32, 5, 0},
      {Op::LeSplit, 64, 5, p32, 1},
      {Op::LeSplit, 64, p32 + 9, p32 + 3, 0},
      {Op::LeSplit, 64, 7, 7, 1},
      {Op::LeSplit, 64, 5, uint64_t{1} << 40, 1},
      {Op::LeSplit, 64, F::ORDER - 1, F::ORDER - 2, 0},
      {Op::Lt, 64, p32 + 3, p32 + 4, 1},
      {Op::Ge, 40, p32 + 3, p32 + 4, 0},
      {Op::LeSplit, 16, 65535, 65535, 1},
      {Op::LeSplit, 1, 1, 0, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(compare_in_circuit(k.op, k.bits, k.a, k.b), k.want)
        << static_cast<int>(k.op) << " " << k.bits << " " << k.a << " " << k.b;
}

TEST(Comparison, WidthsDecideTheRows) {
  const auto build = [](size_t bits) {
    CircuitBuilder b{CircuitConfig{}};
    const Target x = b.new_virtual_target(), y = b.new_virtual_target();
    (void)is_less_than_or_equal_split(b, bits, x, y);
    return b;
  };
  const CircuitBuilder b40 = build(40), b64 = build(64);
  // The row counts are asserted first because the loop indexes both builders by the same row.
  ASSERT_EQ(b40.row_count(), b64.row_count());
  for (size_t r = 0; r < b40.row_count(); ++r)
    EXPECT_EQ(b40.gate_instances()[r].gate_type.id(), b64.gate_instances()[r].gate_type.id());
  // With the same gates and the same copy constraints, width 40 sets no tighter bound on the
  // operands than width 64 does.
  ASSERT_EQ(b40.copy_constraints().size(), b64.copy_constraints().size());
  for (size_t i = 0; i < b40.copy_constraints().size(); ++i)
    EXPECT_EQ(b40.copy_constraints()[i].pair, b64.copy_constraints()[i].pair);

  using vyn_common_circuit::u32::gates::ComparisonGate;
  // A gate's id includes its parameters, so rows can be counted per width: the 16-bit circuit has
  // no rows of the 32-bit gate.
  const std::string g32 = ComparisonGate(32, 16).id(), g16 = ComparisonGate(16, 8).id();
  const CircuitBuilder b32 = build(32), b16 = build(16);
  EXPECT_EQ(circuit_eval::rows_of(b32, g32), 2u);
  EXPECT_EQ(circuit_eval::rows_of(b16, g16), 2u);
  EXPECT_EQ(circuit_eval::rows_of(b16, g32), 0u);
  // Twice the rows of the 32-bit circuit, as the high and low halves are compared separately.
  EXPECT_EQ(circuit_eval::rows_of(b64, g32), 4u);
  // At 32 bits the operands go into the comparison whole, so no generator for splitting them may
  // appear.
  for (const auto& g : b32.generators()) EXPECT_NE(g->id(), "LowHighGenerator");
}

TEST(Comparison, HashTests) {
  struct Case {
    HashOut x, y;
    uint64_t zero, equal;
  };
  // In the second case just the last element is non-zero and differs, so a test that skipped it
  // would wrongly report both zero and equal.
  const Case cases[] = {{h4(0, 0, 0, 0), h4(0, 0, 0, 0), 1, 1},
                        {h4(0, 0, 0, 1), h4(0, 0, 0, 2), 0, 0},
                        {h4(5, 6, 7, 8), h4(5, 6, 7, 8), 0, 1}};
  for (const Case& k : cases) {
    CircuitBuilder b{CircuitConfig{}};
    const HashOutTarget x = b.new_virtual_hash(), y = b.new_virtual_hash();
    const BoolTarget z = is_zero_hash(b, x), e = is_equal_hash(b, x, y);
    PartialWitness pw;
    ASSERT_TRUE(pw.set_hash_target(x, k.x) && pw.set_hash_target(y, k.y));
    CircuitEvaluator ev(b, pw);
    ev.expect_rows_satisfied();
    EXPECT_EQ(ev.value(z.target), F{k.zero});
    EXPECT_EQ(ev.value(e.target), F{k.equal});
  }
}

// Non-zero assertions: the prover refuses what the assertion excludes.
TEST(Comparison, NonZeroAssertionsProve) {
  // Three different rules: Element checks one field element, Hash requires each of the four to be
  // non-zero, and HashAsWhole is content with one non-zero element.
  enum Kind { Element, Hash, HashAsWhole };
  struct Case {
    Kind kind;
    HashOut v;
    bool ok;
  };
  // (1, 2, 0, 4) is refused by assert_non_zero_hash for its single zero, while (0, 0, 9, 0) passes
  // ensure_hash_is_non_zero. The two helpers are therefore not interchangeable.
  const Case cases[] = {{Element, h4(0, 0, 0, 0), false}, {Element, h4(3, 0, 0, 0), true},
                        {Hash, h4(1, 2, 0, 4), false},    {Hash, h4(1, 2, 3, 4), true},
                        {HashAsWhole, h4(0, 0, 0, 0), false}, {HashAsWhole, h4(0, 0, 9, 0), true}};
  for (const Case& k : cases) {
    CircuitBuilder b{CircuitConfig{}};
    const HashOutTarget h = b.new_virtual_hash();
    if (k.kind == Element) assert_non_zero(b, h.elements[0]);
    else if (k.kind == Hash) assert_non_zero_hash(b, h);
    else ensure_hash_is_non_zero(b, h);
    PartialWitness pw;
    ASSERT_TRUE(pw.set_hash_target(h, k.v));
    // The builder is moved into the call and must not be used afterwards, so the assertions have
    // to be added before this point. A refused value comes back as a result without a proof.
    const auto proof = build_and_prove(std::move(b), pw);
    EXPECT_EQ(proof.has_value(), k.ok) << k.kind << " " << k.v.elements[2].to_canonical_u64();
  }
}

}  // namespace
