// State-transition aggregation: the aggregation circuit, its dummy and the batch leaf
// circuits share one common data; children must chain and come from the tree's circuits.

#include <gtest/gtest.h>

#include <memory>

#include "varnak2/gates/noop.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_common_circuit/treeprover/aggregation/state_transition.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace {

using namespace vyn_common_circuit::treeprover::aggregation;
using field::GoldilocksField;
using varnak2::CircuitConfig;
using vyn_crypto::hash::AggStateTransition;
using vyn_crypto::hash::AggStateTransitionInput;
using vyn_crypto::hash::PoseidonHash;
using F = GoldilocksField;

// A batch circuit of the 19-input layout: type B and padded like the dummy.
struct LeafCircuit {
  varnak2::CircuitData data;
  HashOutTarget commitment, key, allowed, start, end;
  Target counters[3];
  VHashOut fingerprint;
};
const LeafCircuit& leaf() {
  static const LeafCircuit c = [] {
    CircuitBuilder b(CircuitConfig::standard_recursion_config());
    LeafCircuit l;
    l.commitment = b.new_virtual_hash();
    l.key = b.new_virtual_hash();
    for (auto& t : l.counters) t = b.new_virtual_target();
    l.allowed = b.new_virtual_hash();
    l.start = b.new_virtual_hash();
    l.end = b.new_virtual_hash();
    std::vector<Target> se(l.start.elements.begin(), l.start.elements.end());
    se.insert(se.end(), l.end.elements.begin(), l.end.elements.end());
    const auto th = b.hash_n_to_m_no_pad(se, 4);
    for (const auto& h : {l.commitment, l.key})
      for (auto t : h.elements) b.append_public_input(t);
    for (auto t : l.counters) b.append_public_input(t);
    for (auto t : l.allowed.elements) b.append_public_input(t);
    for (auto t : th) b.append_public_input(t);
    vyn_common_circuit::builder::add_vyn_type_b_common_gates(b);
    while (b.row_count() < 4096) b.add_gate(varnak2::NoopGate{}, {});
    l.data = b.build(std::make_shared<varnak2::SeededRandomSource>(3));
    l.fingerprint = VHashOut{vyn_crypto::common::get_circuit_fingerprint_generic(l.data.verifier_data)};
    return l;
  }();
  return c;
}
const AggStateTransitionDummyCircuit& dummy() {
  static const AggStateTransitionDummyCircuit d = AggStateTransitionDummyCircuit::create();
  return d;
}
const AggStateTransitionCircuit& agg() {
  static const AggStateTransitionCircuit a = AggStateTransitionCircuit::new_base(dummy().circuit_data->common_data, 4);
  return a;
}
VHashOut h(uint64_t x) { return VHashOut::from_elements(x, x + 1, x + 2, x + 3); }
VHashOut whitelist() { return PoseidonHash::v_two_to_one(leaf().fingerprint, agg().fingerprint); }

ProofWithPublicInputs leaf_proof(const VHashOut& start, const VHashOut& end, uint64_t salt) {
  const LeafCircuit& l = leaf();
  varnak2::PartialWitness pw;
  EXPECT_TRUE(pw.set_hash_target(l.commitment, h(salt).hash).has_value());
  EXPECT_TRUE(pw.set_hash_target(l.key, h(salt + 50).hash).has_value());
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(pw.set_target(l.counters[i], F{salt + i}).has_value());
  EXPECT_TRUE(pw.set_hash_target(l.allowed, whitelist().hash).has_value());
  EXPECT_TRUE(pw.set_hash_target(l.start, start.hash).has_value());
  EXPECT_TRUE(pw.set_hash_target(l.end, end.hash).has_value());
  varnak2::SeededRandomSource rng(salt);
  auto p = varnak2::prove(l.data, std::move(pw), &rng);
  EXPECT_TRUE(p.has_value());
  return *p;
}
void expect_hash_at(const ProofWithPublicInputs& p, size_t first, const VHashOut& v) {
  for (size_t j = 0; j < 4; ++j) EXPECT_EQ(p.public_inputs[first + j], v.hash.elements[j]) << first + j;
}

TEST(StateTransitionAggregation, OneCommonDataForTheFamily) {
  const auto& common = dummy().circuit_data->common_data;
  EXPECT_EQ(common.degree_bits(), 13u);
  EXPECT_EQ(common.num_public_inputs, 19u);
  EXPECT_TRUE(agg().circuit_data->common_data == common);
  EXPECT_TRUE(leaf().data.common_data == common);
  EXPECT_DEATH((void)AggStateTransitionProofPublicInputsGadget::from_public_inputs(std::vector<Target>(18)),
               "AggStateTransitionProof should have 19 public inputs");
}

TEST(StateTransitionAggregation, ChainedChildrenFold) {
  const VHashOut a = h(100), b = h(200), c = h(300), d = h(400);
  const auto left = leaf_proof(a, b, 1);
  const auto right = leaf_proof(b, c, 7);
  const VHashOut key = h(900);
  const AggStateTransitionInput in{{a, b}, {b, c}, true, true};
  varnak2::SeededRandomSource rng(5);
  const auto& vd = agg().circuit_data->verifier_data;
  auto out = agg().prove_base(agg().fingerprint, vd, leaf().fingerprint, leaf().data.verifier_data, key, left, right, in,
                              &rng);
  ASSERT_TRUE(out.has_value()) << out.error().what();
  EXPECT_TRUE(varnak2::verify_standard_proof(*out, vd, agg().circuit_data->common_data).has_value());
  expect_hash_at(*out, 15, PoseidonHash::v_two_to_one(a, c));
  expect_hash_at(*out, 11, whitelist());
  expect_hash_at(*out, 4, key);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(out->public_inputs[8 + i], F{1 + i + 7 + i});
  expect_hash_at(*out, 0,
                 PoseidonHash::v_two_to_one(PoseidonHash::v_two_to_one(h(1), h(51)),
                                            PoseidonHash::v_two_to_one(h(7), h(57))));

  // An earlier aggregate on the left, a leaf on the right.
  const auto next = leaf_proof(c, d, 11);
  auto up = agg().prove_base(agg().fingerprint, vd, leaf().fingerprint, leaf().data.verifier_data, key, *out, next,
                             {{a, c}, {c, d}, false, true}, &rng);
  ASSERT_TRUE(up.has_value()) << up.error().what();
  expect_hash_at(*up, 15, PoseidonHash::v_two_to_one(a, d));

  // Children that do not chain.
  EXPECT_FALSE(agg().prove_base(agg().fingerprint, vd, leaf().fingerprint, leaf().data.verifier_data, key, left, next,
                                {{a, b}, {c, d}, true, true}, &rng)
                   .has_value());
}

TEST(StateTransitionAggregation, DummyProvesAnUnchangedTree) {
  const VHashOut r = h(5), w = h(6), k = h(7);
  varnak2::SeededRandomSource rng(9);
  auto p = dummy().prove({r, w, true, false}, k, &rng);
  ASSERT_TRUE(p.has_value()) << p.error().what();
  ASSERT_EQ(p->public_inputs.size(), 19u);
  expect_hash_at(*p, 0, PoseidonHash::v_two_to_one(VHashOut{}, VHashOut{}));
  expect_hash_at(*p, 4, k);
  EXPECT_EQ(p->public_inputs[8], F::ONE);
  EXPECT_EQ(p->public_inputs[9], F::ZERO);
  EXPECT_EQ(p->public_inputs[10], F::ZERO);
  expect_hash_at(*p, 11, w);
  expect_hash_at(*p, 15, PoseidonHash::v_two_to_one(r, r));

  // Neither flag, or flags summing to 1 without being boolean, cannot be proven.
  EXPECT_FALSE(dummy().prove({r, w, false, false}, k, &rng).has_value());
  EXPECT_FALSE(dummy().prove_flags(r, w, k, F{2}, F::NEG_ONE, &rng).has_value());
}

}  // namespace
