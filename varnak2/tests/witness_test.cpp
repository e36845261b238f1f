/*
 * Pins how the witness containers store values and what they do on conflicting writes.
 * PartialWitness reports a conflict but keeps the new value, GeneratedValues appends without
 * looking, and PartitionWitness reports a conflict and keeps the old value. PartitionWitness also
 * shares one value among joined targets, and the tests feed it a small representative table.
 * Misuse such as mismatched lengths, reading an unset target or an index outside the table ends
 * the process, so those cases are death tests.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "varnak2/hash/merkle_proofs.hpp"
#include "varnak2/iop/witness.hpp"

using namespace varnak2;
using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

constexpr uint64_t P = GoldilocksField::ORDER;
// Stores v as given, without reduction, so f(5 + P) is a second representation of 5. The tests use
// this to check that values are compared and printed by their canonical form.
GoldilocksField f(uint64_t v) { return GoldilocksField{v}; }

// A 2-row, 3-wire trace plus 4 virtual targets, every target its own partition except
// those joined by `join`.
struct Partitions {
  static constexpr size_t kWires = 3, kRows = 2, kVirtual = 4;
  // One entry per target, holding the index of its partition's representative. The 3 * 2 = 6 wires
  // come first, so virtual target i has index 6 + i and the table has 10 entries.
  std::vector<size_t> reps;
  // Starts with each target as its own representative.
  Partitions() : reps(kWires * kRows + kVirtual) { std::iota(reps.begin(), reps.end(), 0); }
  size_t idx(Target t) const { return t.index(kWires, kRows); }
  // Changes the entry of b only. Targets that already point to b are not moved along, so join b
  // while it is still alone in its partition.
  void join(Target a, Target b) { reps[idx(b)] = reps[idx(a)]; }
  PartitionWitness witness() const { return PartitionWitness(kWires, kRows, reps); }
};

}  // namespace

TEST(PartialWitness, SetTwice) {
  PartialWitness pw;
  const Target t = Target::virtual_target(0);
  ASSERT_TRUE(pw.set_target(t, f(5)));
  ASSERT_TRUE(pw.set_target(t, f(5 + P)));  // the same value, non-canonical
  auto r = pw.set_target(t, f(6));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WitnessErrorKind::TargetSetTwice);
  EXPECT_EQ(r.error().what(), "Target VirtualTarget { index: 0 } was set twice with different values: 5 != 6");
  // The error does not undo the write, so a caller that ignores it goes on with the later value.
  EXPECT_EQ(pw.target_value(t), f(6));  // the new value is kept

  ASSERT_TRUE(pw.set_target(Target::wire(2, 3), f(1)));
  EXPECT_EQ(pw.set_target(Target::wire(2, 3), f(2)).error().what(),
            "Target Wire(Wire { row: 2, column: 3 }) was set twice with different values: 1 != 2");
  // Canonical values in the text.
  ASSERT_TRUE(pw.set_target(Target::virtual_target(9), f(P + 7)));
  EXPECT_EQ(pw.set_target(Target::virtual_target(9), f(8)).error().what(),
            "Target VirtualTarget { index: 9 } was set twice with different values: 7 != 8");
}

TEST(PartialWitness, SetTargetArrStopsAtFirstError) {
  PartialWitness pw;
  const std::vector<Target> ts{Target::virtual_target(0), Target::virtual_target(1), Target::virtual_target(2)};
  // Sets the middle target first, so the array write meets its conflict partway through.
  ASSERT_TRUE(pw.set_target(ts[1], f(10)));
  const std::vector<GoldilocksField> vs{f(1), f(2), f(3)};
  auto r = pw.set_target_arr(ts, vs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "Target VirtualTarget { index: 1 } was set twice with different values: 10 != 2");
  // The write is not all or nothing: target 0 was set before the conflict, target 1 was
  // overwritten by the conflicting write itself, and target 2 was never reached.
  EXPECT_EQ(pw.find_target_value(ts[0]), f(1));
  EXPECT_EQ(pw.find_target_value(ts[1]), f(2));
  EXPECT_FALSE(pw.find_target_value(ts[2]));
}

TEST(PartialWitness, SetTargetArrLengthMismatchIsFatalAfterPrefix) {
  PartialWitness pw;
  const std::vector<Target> ts{Target::virtual_target(0), Target::virtual_target(1)};
  const std::vector<GoldilocksField> vs{f(1)};
  // Unlike a conflict, this aborts instead of returning an error. EXPECT_DEATH runs the call in a
  // child process, so pw here is untouched.
  EXPECT_DEATH((void)pw.set_target_arr(ts, vs), "set_target_arr: 2 targets but 1 values");
}

TEST(PartialWitness, CompositeWriters) {
  PartialWitness pw;
  HashOutTarget h = HashOutTarget::from_vec({Target::virtual_target(0), Target::virtual_target(1),
                                             Target::virtual_target(2), Target::virtual_target(3)});
  HashOut v{{f(1), f(2), f(3), f(4)}};
  ASSERT_TRUE(pw.set_hash_target(h, v));
  EXPECT_EQ(pw.get_hash_target(h), v);

  // Cap pairs up to the shorter cap; the lengths are not compared.
  HashOutTarget h2 = HashOutTarget::from_partial({}, Target::virtual_target(8));
  // With no elements given, virtual target 8 fills the four places of h2. The hashes below
  // therefore repeat one number, since unequal elements would conflict on that target.
  MerkleCapTarget cap{{h2}};
  const std::vector<HashOut> values{HashOut{{f(9), f(9), f(9), f(9)}}, HashOut{{f(7), f(7), f(7), f(7)}}};
  // The cap target has one hash and there are two values, so the second, made of sevens, is
  // ignored.
  ASSERT_TRUE(pw.set_cap_target(cap, values));
  EXPECT_EQ(pw.target_value(Target::virtual_target(8)), f(9));

  // Local types are enough because the writer relies on the member names constants_sigmas_cap and
  // circuit_digest, not on particular classes.
  struct VerifierTarget {
    MerkleCapTarget constants_sigmas_cap;
    HashOutTarget circuit_digest;
  };
  struct VerifierData {
    MerkleCap constants_sigmas_cap;
    HashOut circuit_digest;
  };
  const HashOutTarget d = HashOutTarget::from_partial({}, Target::virtual_target(30));
  PartialWitness vw;
  ASSERT_TRUE(vw.set_verifier_data_target(VerifierTarget{cap, d}, VerifierData{MerkleCap{values}, values[1]}));
  EXPECT_EQ(vw.target_value(Target::virtual_target(8)), f(9));
  EXPECT_EQ(vw.target_value(Target::virtual_target(30)), f(7));

  ExtensionTarget e{{Target::virtual_target(20), Target::virtual_target(21)}};
  ASSERT_TRUE(pw.set_extension_target(e, QuadraticExtension{f(3), f(4)}));
  EXPECT_EQ(pw.get_extension_target(e), (QuadraticExtension{f(3), f(4)}));
}

TEST(Witness, Readers) {
  PartialWitness pw;
  // An empty list has no unset target, so the answer is true.
  EXPECT_TRUE(pw.has_values_for({}));
  // P + 1 is a non-canonical 1 and must read as true below. The value 2 is neither 0 nor 1 and
  // aborts the bool reader.
  ASSERT_TRUE(pw.set_target(Target::virtual_target(0), f(P + 1)));
  ASSERT_TRUE(pw.set_target(Target::virtual_target(1), f(0)));
  ASSERT_TRUE(pw.set_target(Target::virtual_target(2), f(2)));
  EXPECT_TRUE(pw.get_bool_target(BoolTarget::new_unsafe(Target::virtual_target(0))));
  EXPECT_FALSE(pw.get_bool_target(BoolTarget::new_unsafe(Target::virtual_target(1))));
  EXPECT_DEATH((void)pw.get_bool_target(BoolTarget::new_unsafe(Target::virtual_target(2))), "not a bool");
  EXPECT_DEATH((void)pw.target_value(Target::virtual_target(3)), "is not set");
  const std::vector<Target> ts{Target::virtual_target(0), Target::virtual_target(3)};
  EXPECT_FALSE(pw.has_values_for(ts));
}

TEST(GeneratedValues, AppendsWithoutChecking) {
  GeneratedValues gv;
  const Target t = Target::virtual_target(0);
  ASSERT_TRUE(gv.set_target(t, f(1)));
  ASSERT_TRUE(gv.set_target(t, f(2)));  // conflicts are found only when merged
  ASSERT_TRUE(gv.set_extension_target(ExtensionTarget{{Target::wire(0, 0), Target::wire(0, 1)}},
                                      QuadraticExtension{f(5), f(6)}));
  // Two writes to t, including the conflicting one, plus one for each limb of the extension
  // target. Order is kept, so the limbs are at positions 2 and 3.
  ASSERT_EQ(gv.writes.size(), 4u);
  EXPECT_EQ(gv.writes[2], std::make_pair(Target::wire(0, 0), f(5)));
  EXPECT_EQ(gv.writes[3], std::make_pair(Target::wire(0, 1), f(6)));
}

TEST(PartitionWitness, SetReturningRep) {
  Partitions parts;
  const Target a = Target::wire(1, 2), b = Target::virtual_target(3);
  parts.join(a, b);
  {
    PartitionWitness w = parts.witness();
    auto r1 = w.set_target_returning_rep(a, f(4));
    ASSERT_TRUE(r1);
    // The first write to a partition returns its representative's index, which tells the caller
    // that this partition has just become known.
    EXPECT_EQ(*r1, parts.idx(a));
    auto r2 = w.set_target_returning_rep(b, f(4 + P));
    ASSERT_TRUE(r2);
    // Success with an empty optional: the partition already held the same value, since 4 + P
    // equals 4, so nothing new became known.
    EXPECT_FALSE(*r2);
    EXPECT_EQ(w.target_value(b), f(4));
  }
  {
    // A fresh witness on the same partitions, where the second write disagrees. The error names
    // the target being written, not the representative.
    PartitionWitness w = parts.witness();
    ASSERT_TRUE(w.set_target_returning_rep(a, f(4)));
    auto r = w.set_target_returning_rep(b, f(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, WitnessErrorKind::PartitionSetTwice);
    EXPECT_EQ(r.error().what(),
              "Partition containing VirtualTarget { index: 3 } was set twice with different values: 4 != 5");
    EXPECT_EQ(w.target_value(b), f(4));  // unchanged
  }
}

TEST(PartitionWitness, FullWitness) {
  Partitions parts;
  // The virtual target is the representative here, so the wire has a value only through the
  // partition.
  parts.join(Target::virtual_target(0), Target::wire(1, 1));
  PartitionWitness w = parts.witness();
  // Unset wires are filled with zero instead of being refused, so a missing value is not visible
  // in the matrix.
  MatrixWitness empty = w.full_witness();
  ASSERT_EQ(empty.wire_columns.size(), 3u);
  for (const auto& col : empty.wire_columns) EXPECT_EQ(col, std::vector<GoldilocksField>(2, f(0)));

  ASSERT_TRUE(w.set_target(Target::virtual_target(0), f(9)));
  ASSERT_TRUE(w.set_target(Target::wire(0, 2), f(3)));
  MatrixWitness m = w.full_witness();
  // The 9 was written to virtual target 0 and appears at row 1, column 1 because the two are
  // joined.
  EXPECT_EQ(m.get_wire(1, 1), f(9));
  EXPECT_EQ(m.get_wire(0, 2), f(3));
  EXPECT_EQ(m.get_wire(0, 0), f(0));
}

TEST(PartitionWitness, IndexOutsideTableIsFatal) {
  Partitions parts;
  PartitionWitness w = parts.witness();
  // Virtual target 4 would have index 6 + 4 = 10, one past the last entry of the 10-entry table.
  EXPECT_DEATH((void)w.find_target_value(Target::virtual_target(4)), "outside the representative table");
}
