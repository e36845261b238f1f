// State-transition aggregation: the aggregation circuit, its dummy and the batch leaf
// circuits share one common data; children must chain and come from the tree's circuits.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <map>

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

TEST(StateTransitionAggregation, VerifyGadgetAcceptsTheDummyForAnUnchangedTree) {
  const VHashOut r = h(40), k = h(41);
  const VHashOut w = PoseidonHash::v_two_to_one(leaf().fingerprint, agg().fingerprint);
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  const auto g = VerifyStateTransitionProofGadget::add_virtual_to(b, dummy().circuit_data->common_data, 4,
                                                                  leaf().fingerprint, agg().fingerprint,
                                                                  dummy().fingerprint);
  const varnak2::CircuitData outer = b.build(std::make_shared<varnak2::SeededRandomSource>(4));
  varnak2::SeededRandomSource rng(12);
  const auto p = dummy().prove({r, w, false, true}, k, &rng);
  ASSERT_TRUE(p.has_value());
  for (const VHashOut& end : {r, h(42)}) {
    varnak2::PartialWitness pw;
    ASSERT_TRUE(g.set_witness(pw, AggStateTransition{r, end}, *p, dummy().circuit_data->verifier_data).has_value());
    EXPECT_EQ(varnak2::prove(outer, std::move(pw), &rng).has_value(), end == r);
  }
}

// A proof store in memory: input bytes and proofs by job id.
struct MemoryStore {
  std::map<std::array<uint8_t, 24>, vyn_core::JobBytes> bytes;
  std::map<std::array<uint8_t, 24>, ProofWithPublicInputs> proofs;

  vyn_core::Task<ProofWithPublicInputs> get_proof_by_id(const vyn_core::VProvingJobDataID& id) const {
    auto it = proofs.find(id.to_fixed_bytes());
    if (it == proofs.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "no proof stored"});
    co_return it->second;
  }
  vyn_core::Task<std::vector<F>> get_public_input_by_id(const vyn_core::VProvingJobDataID& id) const {
    auto it = proofs.find(id.to_fixed_bytes());
    if (it == proofs.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "no proof stored"});
    co_return it->second.public_inputs;
  }
  vyn_core::Task<bool> contains_id(const vyn_core::VProvingJobDataID& id) const {
    co_return bytes.contains(id.to_fixed_bytes()) || proofs.contains(id.to_fixed_bytes());
  }
  vyn_core::Task<vyn_core::JobBytes> get_bytes_by_id(const vyn_core::VProvingJobDataID& id) const {
    auto it = bytes.find(id.to_fixed_bytes());
    if (it == bytes.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "nothing stored"});
    co_return it->second;
  }
};
static_assert(vyn_core::VProofStoreReaderAsync<MemoryStore>);

template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return fut.get();
}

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
  store.bytes[agg_id.to_fixed_bytes()] = vyn_core::encode_record(Input{in, {left_id, right_id}});
  auto out = run(prove_with_proof_store_async(agg(), store, library, agg_id, key));
  ASSERT_TRUE(out.has_value()) << out.error().what();
  expect_hash_at(*out, 15, PoseidonHash::v_two_to_one(a, c));

  for (const std::vector<vyn_core::VProvingJobDataID>& deps :
       {std::vector{left_id}, std::vector{left_id, right_id, right_id}}) {
    const auto bad_id = job(ProvingJobCircuitType::AppendUserRegistrationTreeAggregate, 5);
    store.bytes[bad_id.to_fixed_bytes()] = vyn_core::encode_record(Input{in, deps});
    auto bad = run(prove_with_proof_store_async(agg(), store, library, bad_id, key));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "invalid dependency count in two end guta input");
  }
  auto missing = run(prove_with_proof_store_async(agg(), store, library, job(ProvingJobCircuitType::AppendUserRegistrationTreeAggregate, 9), key));
  EXPECT_FALSE(missing.has_value());

  const auto dummy_id = job(ProvingJobCircuitType::DummyAppendUserRegistrationTreeAggregate, 0);
  store.bytes[dummy_id.to_fixed_bytes()] =
      vyn_core::encode_record(vyn_crypto::hash::DummyAggStateTransition{a, whitelist(), false, true});
  auto d = run(prove_with_proof_store_async(dummy(), store, library, dummy_id, key));
  ASSERT_TRUE(d.has_value()) << d.error().what();
  EXPECT_EQ(d->public_inputs[9], F::ONE);
  expect_hash_at(*d, 15, PoseidonHash::v_two_to_one(a, a));
}

}  // namespace
