// State-transition aggregation: the aggregation circuit, its dummy and the batch leaf
// circuits share one common data; children must chain and come from the tree's circuits.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <memory>

#include "varnak2/gates/noop.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_common_circuit/treeprover/aggregation/prove_with_proof_store.hpp"
#include "vyn_common_circuit/treeprover/aggregation/state_transition.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "memory_proof_store.hpp"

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
  // Public input layout: commitment at 0 to 3, key at 4 to 7, counters at 8 to 10, allowed root at
  // 11 to 14 and the hash of start and end at 15 to 18. Start and end themselves stay private.
  HashOutTarget commitment, key, allowed, start, end;
  Target counters[3];
  // Identifies the circuit through its verifier data, so two circuits of equal shape but different
  // wiring can be told apart.
  VHashOut fingerprint;
};
// `variant` adds logic that no public input shows: another batch circuit of the same
// shape (the other tree's leaf, or a circuit no tree allows).
LeafCircuit make_leaf(bool variant) {
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  LeafCircuit l;
  l.commitment = b.new_virtual_hash();
  l.key = b.new_virtual_hash();
  for (auto& t : l.counters) t = b.new_virtual_target();
  l.allowed = b.new_virtual_hash();
  l.start = b.new_virtual_hash();
  l.end = b.new_virtual_hash();
  // Start's four elements come before end's. The order matters: hashing end first would describe
  // the reverse transition.
  std::vector<Target> se(l.start.elements.begin(), l.start.elements.end());
  se.insert(se.end(), l.end.elements.begin(), l.end.elements.end());
  const auto th = b.hash_n_to_m_no_pad(se, 4);
  // The order of these appends is what fixes the 19-input layout; the checks by index further down
  // rely on it.
  for (const auto& h : {l.commitment, l.key})
    for (auto t : h.elements) b.append_public_input(t);
  for (auto t : l.counters) b.append_public_input(t);
  for (auto t : l.allowed.elements) b.append_public_input(t);
  for (auto t : th) b.append_public_input(t);
  if (variant) {
    const auto [c0, c1, c2] = l.counters;
    // The two sides are the same product with its factors swapped, so the connection holds for any
    // counters. It alters the circuit, and with it the fingerprint, without restricting what can
    // be proven.
    b.connect(b.arithmetic(F{3}, F::ZERO, c0, c1, c2), b.arithmetic(F{3}, F::ZERO, c1, c0, c2));
  }
  // Gives the leaf the same gate set as the dummy. Without it the common data would differ and the
  // aggregation circuit could not verify the leaf. The no-op rows then fill 2^12 rows, so with
  // what the build adds the size rounds up to 2^13.
  vyn_common_circuit::builder::add_vyn_type_b_common_gates(b);
  while (b.row_count() < 4096) b.add_gate(varnak2::NoopGate{}, {});
  l.data = b.build(std::make_shared<varnak2::SeededRandomSource>(3));
  l.fingerprint = VHashOut{vyn_crypto::common::get_circuit_fingerprint_generic(l.data.verifier_data)};
  return l;
}
// Built on first use and then shared by the tests, as building a circuit of this size is slow. The
// accessors below work the same way.
const LeafCircuit& leaf() {
  static const LeafCircuit c = make_leaf(false);
  return c;
}
// Stands for the other tree's leaf: equal common data, different fingerprint.
const LeafCircuit& deploy_leaf() {
  static const LeafCircuit c = make_leaf(true);
  return c;
}
const AggStateTransitionDummyCircuit& dummy() {
  static const AggStateTransitionDummyCircuit d = AggStateTransitionDummyCircuit::create();
  return d;
}
// Built from the dummy's common data. Reaching the dummy through its accessor ensures that it
// exists first, whichever test runs first.
const AggStateTransitionCircuit& agg() {
  static const AggStateTransitionCircuit a = AggStateTransitionCircuit::new_base(dummy().circuit_data->common_data, 4);
  return a;
}
// Four consecutive elements, for example h(100) = (100, 101, 102, 103), so different arguments
// give different hashes.
VHashOut h(uint64_t x) { return VHashOut::from_elements(x, x + 1, x + 2, x + 3); }
// Root of a two-entry list, the leaf's fingerprint on the left and the aggregation circuit's on
// the right. Swapping them gives another root.
VHashOut whitelist() { return PoseidonHash::v_two_to_one(leaf().fingerprint, agg().fingerprint); }

// The salt sets everything that the transition does not. Salt 7 gives commitment h(7), key h(57),
// counters 7, 8, 9 and prover seed 7, so tests can predict the aggregate from the salts. The
// targets come from the same leaf circuit that is being proven.
ProofWithPublicInputs leaf_proof(const LeafCircuit& l, const VHashOut& allowed, const VHashOut& start,
                                 const VHashOut& end, uint64_t salt) {
  varnak2::PartialWitness pw;
  EXPECT_TRUE(pw.set_hash_target(l.commitment, h(salt).hash).has_value());
  EXPECT_TRUE(pw.set_hash_target(l.key, h(salt + 50).hash).has_value());
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(pw.set_target(l.counters[i], F{salt + i}).has_value());
  EXPECT_TRUE(pw.set_hash_target(l.allowed, allowed.hash).has_value());
  EXPECT_TRUE(pw.set_hash_target(l.start, start.hash).has_value());
  EXPECT_TRUE(pw.set_hash_target(l.end, end.hash).has_value());
  varnak2::SeededRandomSource rng(salt);
  auto p = varnak2::prove(l.data, std::move(pw), &rng);
  EXPECT_TRUE(p.has_value());
  return *p;
}
ProofWithPublicInputs leaf_proof(const VHashOut& start, const VHashOut& end, uint64_t salt) {
  return leaf_proof(leaf(), whitelist(), start, end, salt);
}
void expect_hash_at(const ProofWithPublicInputs& p, size_t first, const VHashOut& v) {
  for (size_t j = 0; j < 4; ++j) EXPECT_EQ(p.public_inputs[first + j], v.hash.elements[j]) << first + j;
}

TEST(StateTransitionAggregation, OneCommonDataForTheFamily) {
  const auto& common = dummy().circuit_data->common_data;
  EXPECT_EQ(common.degree_bits(), 13u);
  // 4 + 4 + 3 + 4 + 4, matching the leaf layout.
  EXPECT_EQ(common.num_public_inputs, 19u);
  // Equal common data is what lets a single aggregation circuit take leaves and earlier aggregates
  // as children alike.
  EXPECT_TRUE(agg().circuit_data->common_data == common);
  EXPECT_TRUE(leaf().data.common_data == common);
  // One target short of the layout, so the length check must abort.
  EXPECT_DEATH((void)AggStateTransitionProofPublicInputsGadget::from_public_inputs(std::vector<Target>(18)),
               "AggStateTransitionProof should have 19 public inputs");
}

TEST(StateTransitionAggregation, ChainedChildrenFold) {
  const VHashOut a = h(100), b = h(200), c = h(300), d = h(400);
  const auto left = leaf_proof(a, b, 1);
  const auto right = leaf_proof(b, c, 7);
  const VHashOut key = h(900);
  // The two transitions, then whether the left and the right child are leaves. The first ends at b
  // where the second starts, which is the link the circuit requires.
  const AggStateTransitionInput in{{a, b}, {b, c}, true, true};
  varnak2::SeededRandomSource rng(5);
  const auto& vd = agg().circuit_data->verifier_data;
  // The aggregation circuit's own fingerprint and verifier data go in next to the leaf's, because
  // a child may come from either circuit.
  auto out = agg().prove_base(agg().fingerprint, vd, leaf().fingerprint, leaf().data.verifier_data, key, left, right, in,
                              &rng);
  ASSERT_TRUE(out.has_value()) << out.error().what();
  EXPECT_TRUE(varnak2::verify_standard_proof(*out, vd, agg().circuit_data->common_data).has_value());
  // The middle state b drops out: a to b and b to c fold into a to c.
  expect_hash_at(*out, 15, PoseidonHash::v_two_to_one(a, c));
  expect_hash_at(*out, 11, whitelist());
  // The aggregate carries the key passed to prove_base, not the children's keys h(51) and h(57).
  expect_hash_at(*out, 4, key);
  // Counters add up position by position: 1, 2, 3 from the left and 7, 8, 9 from the right give 8,
  // 10, 12.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(out->public_inputs[8 + i], F{1 + i + 7 + i});
  // Each child's commitment is hashed with its own key first, then the two results are hashed left
  // to right. The children's keys therefore stay bound in the commitment although the key field is
  // replaced.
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
  // The two flags surface as the first two counters, so true and false must read as 1 and 0 at
  // inputs 8 and 9.
  auto p = dummy().prove({r, w, true, false}, k, &rng);
  ASSERT_TRUE(p.has_value()) << p.error().what();
  ASSERT_EQ(p->public_inputs.size(), 19u);
  expect_hash_at(*p, 0, PoseidonHash::v_two_to_one(VHashOut{}, VHashOut{}));
  expect_hash_at(*p, 4, k);
  EXPECT_EQ(p->public_inputs[8], F::ONE);
  EXPECT_EQ(p->public_inputs[9], F::ZERO);
  EXPECT_EQ(p->public_inputs[10], F::ZERO);
  expect_hash_at(*p, 11, w);
  // The dummy takes a single root and uses it as both start and end, so it can only state that
  // nothing changed.
  expect_hash_at(*p, 15, PoseidonHash::v_two_to_one(r, r));

  // Neither flag, or flags summing to 1 without being boolean, cannot be proven.
  EXPECT_FALSE(dummy().prove({r, w, false, false}, k, &rng).has_value());
  // 2 + (-1) = 1 would pass a check of the sum alone, so this fails only if each flag is also held
  // to 0 or 1. Raw field elements are passed because a bool could not express these values.
  EXPECT_FALSE(dummy().prove_flags(r, w, k, F{2}, F::NEG_ONE, &rng).has_value());
}

// The coordinator's check of a registration-tree proof.
struct RegistrationVerifier {
  // The gadget's targets belong to the circuit in data, so the two must come from the same
  // builder.
  VerifyStateTransitionProofGadget gadget;
  varnak2::CircuitData data;

  // Tries to prove the verifying circuit for the claimed transition. Filling the witness is
  // expected to succeed even for bad proofs, so a false result means that the prover failed.
  bool accepts(const AggStateTransition& t, const ProofWithPublicInputs& p, const varnak2::VerifierOnlyCircuitData& vd,
               uint64_t seed) const {
    varnak2::PartialWitness pw;
    EXPECT_TRUE(gadget.set_witness(pw, t, p, vd).has_value());
    varnak2::SeededRandomSource rng(seed);
    return varnak2::prove(data, std::move(pw), &rng).has_value();
  }
};
const RegistrationVerifier& registration_verifier() {
  static const RegistrationVerifier v = [] {
    CircuitBuilder b(CircuitConfig::standard_recursion_config());
    // The leaf, aggregation and dummy fingerprints are given while the circuit is built, not with
    // the witness, so a prover cannot choose which circuits count as allowed.
    auto g = VerifyStateTransitionProofGadget::add_virtual_to(b, dummy().circuit_data->common_data, 4,
                                                              leaf().fingerprint, agg().fingerprint, dummy().fingerprint);
    return RegistrationVerifier{std::move(g), b.build(std::make_shared<varnak2::SeededRandomSource>(4))};
  }();
  return v;
}

TEST(StateTransitionAggregation, VerifyGadgetAcceptsTheDummyForAnUnchangedTree) {
  const VHashOut r = h(40), k = h(41);
  const VHashOut w = PoseidonHash::v_two_to_one(leaf().fingerprint, agg().fingerprint);
  varnak2::SeededRandomSource rng(12);
  const auto p = dummy().prove({r, w, false, true}, k, &rng);
  ASSERT_TRUE(p.has_value());
  // One proof is tried against two claims. It shows r to r, so the claim r to h(42) must be
  // refused although the proof itself is valid.
  for (const VHashOut& end : {r, h(42)})
    EXPECT_EQ(registration_verifier().accepts(AggStateTransition{r, end}, *p, dummy().circuit_data->verifier_data, 13),
              end == r);
}

TEST(StateTransitionAggregation, VerifyGadgetAllowsOnlyItsTreesCircuits) {
  // These two conditions give the refusals below their meaning: the circuits have the same shape,
  // so a proof is turned down for its identity and not for a mismatched layout.
  ASSERT_TRUE(deploy_leaf().data.common_data == leaf().data.common_data);
  ASSERT_NE(deploy_leaf().fingerprint, leaf().fingerprint);
  const VHashOut a = h(500), b = h(600), c = h(700), key = h(800);
  const VHashOut deploy_w = PoseidonHash::v_two_to_one(deploy_leaf().fingerprint, agg().fingerprint);
  const auto& agg_vd = agg().circuit_data->verifier_data;
  varnak2::SeededRandomSource rng(21);
  // Folds two leaves of one tree into a proof of a to c, with the given whitelist root in both
  // children.
  auto fold = [&](const LeafCircuit& l, const VHashOut& w) {
    const auto left = leaf_proof(l, w, a, b, 31), right = leaf_proof(l, w, b, c, 32);
    auto p = agg().prove_base(agg().fingerprint, agg_vd, l.fingerprint, l.data.verifier_data, key, left, right,
                              {{a, b}, {b, c}, true, true}, &rng);
    EXPECT_TRUE(p.has_value()) << p.error().what();
    return *p;
  };
  const auto& v = registration_verifier();
  EXPECT_TRUE(v.accepts({a, b}, leaf_proof(a, b, 33), leaf().data.verifier_data, 1));
  EXPECT_TRUE(v.accepts({a, c}, fold(leaf(), whitelist()), agg_vd, 2));
  // The deployment tree's aggregate: same circuit, but its whitelist root names the
  // deployment leaf.
  EXPECT_FALSE(v.accepts({a, c}, fold(deploy_leaf(), deploy_w), agg_vd, 3));
  // A fourth circuit of the same shape carrying the registration root: not on the list.
  EXPECT_FALSE(v.accepts({a, b}, leaf_proof(deploy_leaf(), whitelist(), a, b, 34), deploy_leaf().data.verifier_data, 4));
  // Registration proofs in a deployment job: not leaves of the deployment whitelist.
  EXPECT_FALSE(agg().prove_base(agg().fingerprint, agg_vd, deploy_leaf().fingerprint, deploy_leaf().data.verifier_data,
                                key, leaf_proof(a, b, 35), leaf_proof(b, c, 36), {{a, b}, {b, c}, true, true}, &rng)
                   .has_value());
}

using MemoryStore = vyn_common_circuit::testing::MemoryProofStore;

template <class T>
T run(boost::asio::awaitable<T> op) {
  // The coroutine makes progress only while the context runs, so run must come before get; the
  // other order would block forever. An exception thrown in the coroutine is rethrown by get.
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return fut.get();
}

// The remaining id fields keep their defaults, so type and task number alone must keep the store's
// entries apart within a test.
vyn_core::VProvingJobDataID job(vyn_core::ProvingJobCircuitType t, uint32_t task) {
  vyn_core::VProvingJobDataID id;
  id.circuit_type = t;
  id.task_index = task;
  return id;
}

TEST(StateTransitionAggregation, JobsFromTheProofStore) {
  using vyn_core::ProvingJobCircuitType;
  const VHashOut a = h(10), b = h(20), c = h(30), key = h(77);
  vyn_crypto::common::SerializableSimpleCircuitLibrary ser;
  // Only the leaf circuit is registered, under the job type of the two dependencies.
  ser.circuits.push_back({ProvingJobCircuitType::AppendUserRegistrationTree, leaf().fingerprint,
                          vyn_core::AltVerifierOnlyCircuitData::from(leaf().data.verifier_data)});
  const auto library = vyn_crypto::common::SimpleCircuitLibrary::from_serialized(ser);

  MemoryStore store;
  const auto left_id = job(ProvingJobCircuitType::AppendUserRegistrationTree, 0);
  const auto right_id = job(ProvingJobCircuitType::AppendUserRegistrationTree, 1);
  store.proofs[left_id.to_fixed_bytes()] = leaf_proof(a, b, 3);
  store.proofs[right_id.to_fixed_bytes()] = leaf_proof(b, c, 4);
  const auto agg_id = job(ProvingJobCircuitType::AppendUserRegistrationTreeAggregate, 0);
  using Input = vyn_crypto::hash::CircuitInputWithDependencies<AggStateTransitionInput>;
  const AggStateTransitionInput in{{a, b}, {b, c}, true, true};
  // Dependencies are listed left then right, in the same order as the transitions in the input.
  store.bytes[agg_id.to_fixed_bytes()] = vyn_core::encode_record(Input{in, {left_id, right_id}});
  auto out = run(prove_with_proof_store_async(agg(), store, library, agg_id, key));
  ASSERT_TRUE(out.has_value()) << out.error().what();
  expect_hash_at(*out, 15, PoseidonHash::v_two_to_one(a, c));

  // One dependency and then three, around an otherwise valid input, so the count alone causes the
  // error. Both rounds use the same job id, the second overwriting the first record.
  for (const std::vector<vyn_core::VProvingJobDataID>& deps :
       {std::vector{left_id}, std::vector{left_id, right_id, right_id}}) {
    const auto bad_id = job(ProvingJobCircuitType::AppendUserRegistrationTreeAggregate, 5);
    store.bytes[bad_id.to_fixed_bytes()] = vyn_core::encode_record(Input{in, deps});
    auto bad = run(prove_with_proof_store_async(agg(), store, library, bad_id, key));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "invalid dependency count in two end guta input");
  }
  // Nothing was stored under task 9, so reading the input has to come back as an error.
  auto missing = run(prove_with_proof_store_async(agg(), store, library, job(ProvingJobCircuitType::AppendUserRegistrationTreeAggregate, 9), key));
  EXPECT_FALSE(missing.has_value());
  // An input whose transitions the children do not prove: the prover's failure, not an
  // unsupported job.
  const auto unproven_id = job(ProvingJobCircuitType::AppendUserRegistrationTreeAggregate, 6);
  // The right child's stored proof ends at c = h(30) while the input claims h(31). Both
  // dependencies exist and the claimed transitions chain, so the failure appears only when
  // proving.
  store.bytes[unproven_id.to_fixed_bytes()] =
      vyn_core::encode_record(Input{AggStateTransitionInput{{a, b}, {b, h(31)}, true, true}, {left_id, right_id}});
  auto unproven = run(prove_with_proof_store_async(agg(), store, library, unproven_id, key));
  ASSERT_FALSE(unproven.has_value());
  EXPECT_EQ(unproven.error().kind, CoreErrorKind::Prove);

  const auto dummy_id = job(ProvingJobCircuitType::DummyAppendUserRegistrationTreeAggregate, 0);
  store.bytes[dummy_id.to_fixed_bytes()] =
      vyn_core::encode_record(vyn_crypto::hash::DummyAggStateTransition{a, whitelist(), false, true});
  auto d = run(prove_with_proof_store_async(dummy(), store, library, dummy_id, key));
  ASSERT_TRUE(d.has_value()) << d.error().what();
  // The second flag is the one set here, so the 1 moves to input 9.
  EXPECT_EQ(d->public_inputs[9], F::ONE);
  expect_hash_at(*d, 15, PoseidonHash::v_two_to_one(a, a));
  const auto no_flag_id = job(ProvingJobCircuitType::DummyAppendUserRegistrationTreeAggregate, 1);
  // With neither flag set the record still decodes, and the refusal must come from the prover, as
  // the error kind below shows.
  store.bytes[no_flag_id.to_fixed_bytes()] =
      vyn_core::encode_record(vyn_crypto::hash::DummyAggStateTransition{a, whitelist(), false, false});
  auto no_flag = run(prove_with_proof_store_async(dummy(), store, library, no_flag_id, key));
  ASSERT_FALSE(no_flag.has_value());
  EXPECT_EQ(no_flag.error().kind, CoreErrorKind::Prove);
}

}  // namespace
