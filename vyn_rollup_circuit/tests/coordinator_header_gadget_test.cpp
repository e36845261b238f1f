// The type-40 header gadget's witness: four roots in field order, then the GUTA header,
// stopping at the first conflicting write.

#include <gtest/gtest.h>

#include "ups_witness_check.hpp"
#include "vyn_rollup_circuit/coordinator/circuits.hpp"

namespace {

using namespace vyn_rollup_circuit::coordinator;
using F = field::GoldilocksField;
using ups_check::Rng;
using vyn_rollup_circuit::guta::GlobalUserTreeAggregatorHeaderGadget;

// Fills a partial witness through the gadget's set_witness_params and reads it back; no circuit is
// built or proven. The fixture allocates the gadget's targets in a real builder and draws the
// roots and header from one seeded generator. One test assigns a full set of values twice, the
// other makes a second write disagree with the first and looks at what was left behind.
struct HeaderFixture {
  CircuitBuilder b{varnak2::CircuitConfig::standard_recursion_config()};
  VerifyAggUserRegistartionDeployContractsGUTAHeaderGadget g;
  // Has to stay declared above the transitions and the header: members initialise in declaration
  // order and their initialisers draw from this generator.
  Rng r{40};
  AggStateTransition reg{r.hash(), r.hash()};
  AggStateTransition dep{r.hash(), r.hash()};
  GlobalUserTreeAggregatorHeader header{r.hash(), r.hash(), {r.hash(), r.hash(), F{3}, F{4}}, {F{1}, F{2}, F{3}, F{4}}};

  HeaderFixture() {
    g.register_users_old_root = b.new_virtual_hash();
    g.register_users_new_root = b.new_virtual_hash();
    g.deploy_contracts_old_root = b.new_virtual_hash();
    g.deploy_contracts_new_root = b.new_virtual_hash();
    g.guta_header = GlobalUserTreeAggregatorHeaderGadget::add_virtual_to(b);
  }
};

TEST(AggHeaderGadget, WritesEachRootToItsTargetThenTheHeader) {
  HeaderFixture f;
  // No change in the deploy side: start equals end, written unchanged.
  f.dep.state_transition_end = f.dep.state_transition_start;
  varnak2::PartialWitness pw;
  ASSERT_TRUE(f.g.set_witness_params(pw, f.reg, f.dep, f.header).has_value());
  EXPECT_EQ(pw.get_hash_target(f.g.register_users_old_root), f.reg.state_transition_start.hash);
  EXPECT_EQ(pw.get_hash_target(f.g.register_users_new_root), f.reg.state_transition_end.hash);
  EXPECT_EQ(pw.get_hash_target(f.g.deploy_contracts_old_root), f.dep.state_transition_start.hash);
  // The start is the expected value because the end was overwritten with it above; the old and new
  // roots still have separate targets.
  EXPECT_EQ(pw.get_hash_target(f.g.deploy_contracts_new_root), f.dep.state_transition_start.hash);
  EXPECT_EQ(pw.get_hash_target(f.g.guta_header.checkpoint_tree_root), f.header.checkpoint_tree_root.hash);
  EXPECT_EQ(pw.find_target_value(f.g.guta_header.stats.slots_modified), F{4});
  // The same values again are accepted.
  EXPECT_TRUE(f.g.set_witness_params(pw, f.reg, f.dep, f.header).has_value());
}

TEST(AggHeaderGadget, AConflictingValueEndsTheAssignmentThere) {
  HeaderFixture f;
  varnak2::PartialWitness pw;
  ASSERT_TRUE(f.g.set_witness_params(pw, f.reg, f.dep, f.header).has_value());
  // Just the registration end root will differ, so the first write repeats an equal value and the
  // clash comes at the second.
  AggStateTransition other = f.reg;
  other.state_transition_end = f.r.hash();
  auto again = f.g.set_witness_params(pw, other, f.dep, f.header);
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().message.find("was set twice with different values"), std::string::npos);

  // A conflict in step 2 leaves steps 3 to 5 unwritten.
  varnak2::PartialWitness fresh;
  ASSERT_TRUE(fresh.set_hash_target(f.g.register_users_new_root, f.r.hash().hash).has_value());
  ASSERT_FALSE(f.g.set_witness_params(fresh, f.reg, f.dep, f.header).has_value());
  // A failed assignment is not rolled back: step 1 had run, so its value remains and the witness
  // is left partly filled.
  EXPECT_EQ(fresh.get_hash_target(f.g.register_users_old_root), f.reg.state_transition_start.hash);
  EXPECT_FALSE(fresh.find_target_value(f.g.deploy_contracts_old_root.elements[0]).has_value());
  EXPECT_FALSE(fresh.find_target_value(f.g.guta_header.stats.fees_collected).has_value());
}

}  // namespace
