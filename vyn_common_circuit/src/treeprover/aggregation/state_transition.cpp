/*
 * Combines pairs of state transition proofs into one proof covering both, and lets an outer
 * circuit check the result. Every proof here exposes 19 public inputs in one layout: job
 * commitment at 0, worker key at 4, three counters at 8, allowed-circuits root at 11 and
 * transition hash at 15. The aggregation circuit reads its children by these offsets and registers
 * its own values in the same order, so its proofs can be aggregated again. A dummy circuit
 * produces the same layout for a transition that leaves the state unchanged. Writers and readers
 * of the layout have to change together.
 */
#include "vyn_common_circuit/treeprover/aggregation/state_transition.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

#include "util/assert.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/recursion/recursive_verifier.hpp"
#include "treeprover/verifier_targets.hpp"
#include "vyn_common_circuit/builder/hash/core.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_common_circuit/builder/select.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/gadgets.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_common_circuit::treeprover::aggregation {

namespace {

using F = field::GoldilocksField;
using varnak2::CircuitConfig;
using varnak2::ProverError;
using varnak2::ProverErrorKind;

// Reads four consecutive elements with no bounds check of its own, so callers assert the number of
// public inputs first.
HashOutTarget hash_at(std::span<const Target> pis, size_t first) {
  HashOutTarget h;
  std::copy_n(pis.begin() + first, 4, h.elements.begin());
  return h;
}
// Counterpart of hash_at: appending the four elements in order is what lets a parent read them
// back by offset.
void register_hash(CircuitBuilder& b, const HashOutTarget& h) {
  for (const auto& t : h.elements) b.append_public_input(t);
}
// The fingerprint depends on the finished verifier data, so it can only be computed after the
// build, and here it is taken before the pointer is moved out.
std::pair<std::shared_ptr<const varnak2::CircuitData>, VHashOut> build(CircuitBuilder&& b) {
  auto [data, ok] = b.try_build_with_options(true);
  VYN_ASSERT(ok, "Failed to build circuit");
  auto shared = std::make_shared<const varnak2::CircuitData>(std::move(data));
  const VHashOut fp{vyn_crypto::common::get_circuit_fingerprint_generic(shared->verifier_data)};
  return {std::move(shared), fp};
}
varnak2::WitnessResult set_vd(varnak2::WitnessWrite& w, const VerifierCircuitTarget& t, const VerifierOnlyCircuitData& d) {
  return w.set_verifier_data_target(t, d);
}
std::unexpected<ProverError> werr(std::string m) { return std::unexpected(ProverError{ProverErrorKind::Witness, std::move(m)}); }

// The proof verifies under `vd`, whose fingerprint is one of `candidates`.
void verify_proof_with_fingerprint_enum(CircuitBuilder& b, const ProofWithPublicInputsTarget& proof,
                                        const VerifierCircuitTarget& vd, const CommonCircuitData& common,
                                        std::span<const HashOutTarget> candidates) {
  // Verification alone would accept a proof of any circuit whose verifier data the prover
  // supplies. Binding the fingerprint to the candidates is what limits which circuits count.
  varnak2::verify_proof(b, proof, vd, common);
  const HashOutTarget f = vrecursion::verifier_data_fingerprint(b, vd);
  b.connect_hashes(f, builder::select_from_hashes(b, f, candidates));
}

}  // namespace

AggStateTransitionProofPublicInputsGadget AggStateTransitionProofPublicInputsGadget::from_public_inputs(
    std::span<const Target> pis) {
  // The offsets below are fixed, so any other length means the proof comes from a circuit with a
  // different layout.
  VYN_ASSERT(pis.size() == AGG_STATE_TRANSITION_PUBLIC_INPUTS, "AggStateTransitionProof should have 19 public inputs");
  return {hash_at(pis, 0), hash_at(pis, 4), pis[8], pis[9], pis[10], hash_at(pis, 11), hash_at(pis, 15)};
}

// Checks which circuit made the proof and which allowed-circuits root it carries, both against
// constants. It does not verify the proof itself; the caller does that with the same verifier
// data. The returned transition hash is still unbound, and the caller has to connect it to
// something.
AggStateTransitionProofValidityGadget AggStateTransitionProofValidityGadget::add_virtual_to(
    CircuitBuilder& builder, const ProofWithPublicInputsTarget& proof, const VerifierCircuitTarget& verifier_data,
    const AggKnownHashes& known) {
  const HashOutTarget a = builder.constant_hash(known.agg_fingerprint.hash);
  const HashOutTarget l = builder.constant_hash(known.leaf_fingerprint.hash);
  const HashOutTarget d = builder.constant_hash(known.dummy_fingerprint.hash);
  const HashOutTarget f = vrecursion::verifier_data_fingerprint(builder, verifier_data);
  const HashOutTarget candidates[] = {a, l, d};
  builder.connect_hashes(f, builder::select_from_hashes(builder, f, candidates));
  const HashOutTarget w = builder.constant_hash(known.whitelist_root.hash);
  const auto pis = AggStateTransitionProofPublicInputsGadget::from_public_inputs(proof.public_inputs);
  // Aggregation proofs only carry the root of the fingerprints they accepted. Comparing it with a
  // constant here settles that question for the whole tree below.
  builder.connect_hashes(pis.allowed_circuit_hashes_root, w);
  return {pis.state_transition_hash};
}

VerifyStateTransitionProofGadget VerifyStateTransitionProofGadget::add_virtual_to(
    CircuitBuilder& builder, const CommonCircuitData& common, uint64_t cap_height, const VHashOut& leaf_fingerprint,
    const VHashOut& agg_fingerprint, const VHashOut& dummy_fingerprint) {
  VerifyStateTransitionProofGadget g;
  g.verifier_data = virtual_verifier_data(builder, cap_height);
  g.proof = varnak2::add_virtual_proof_with_pis(builder, common);
  VYN_ASSERT(g.proof.public_inputs.size() == AGG_STATE_TRANSITION_PUBLIC_INPUTS, "agg proofs should have 19 public inputs");
  varnak2::verify_proof(builder, g.proof, g.verifier_data, common);
  // Leaf first, then aggregation, exactly as new_base hashes its two fingerprint targets; swapping
  // them would give another root and no aggregation proof would pass. The dummy fingerprint is an
  // accepted candidate but not part of this root.
  const VHashOut w = vyn_crypto::hash::PoseidonHash::v_two_to_one(leaf_fingerprint, agg_fingerprint);
  const auto s = AggStateTransitionProofValidityGadget::add_virtual_to(
      builder, g.proof, g.verifier_data, {leaf_fingerprint, agg_fingerprint, dummy_fingerprint, w});
  // The proof exposes only the hash of start and end. Allocating both and hashing them again lets
  // the outer circuit use the two roots themselves.
  g.state_transition_start = builder.new_virtual_hash();
  g.state_transition_end = builder.new_virtual_hash();
  builder.connect_hashes(s.state_transition_hash,
                         builder::hash_two_to_one(builder, g.state_transition_start, g.state_transition_end));
  return g;
}

// The verifier data must belong to the circuit that produced the proof, be it leaf, aggregation or
// dummy, since both go into the same verification. The first failed assignment ends the call with
// its message.
std::expected<void, std::string> VerifyStateTransitionProofGadget::set_witness(
    varnak2::WitnessWrite& witness, const vyn_crypto::hash::AggStateTransition& t, const ProofWithPublicInputs& p,
    const VerifierOnlyCircuitData& vd) const {
  if (auto r = witness.set_hash_target(state_transition_start, t.state_transition_start.hash); !r)
    return std::unexpected(r.error().message);
  if (auto r = witness.set_hash_target(state_transition_end, t.state_transition_end.hash); !r)
    return std::unexpected(r.error().message);
  if (auto r = varnak2::set_proof_with_pis_target(witness, proof, p); !r) return std::unexpected(r.error().message);
  if (auto r = set_vd(witness, verifier_data, vd); !r) return std::unexpected(r.error().message);
  return {};
}

// ---- aggregation circuit ------------------------------------------------------------

AggStateTransitionCircuit AggStateTransitionCircuit::new_base(const CommonCircuitData& child_common, uint64_t cap_height) {
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  AggStateTransitionCircuit c;
  c.left_start = b.new_virtual_hash();
  c.left_end = b.new_virtual_hash();
  c.right_start = b.new_virtual_hash();
  c.right_end = b.new_virtual_hash();
  // The fingerprints are witness values because a circuit cannot contain its own fingerprint as a
  // constant: adding it would change the fingerprint. They are bound through the root hashed from
  // them, which is a public input.
  c.leaf_fingerprint_target = b.new_virtual_hash();
  c.agg_fingerprint_target = b.new_virtual_hash();
  c.allowed_circuit_hashes_root = builder::hash_two_to_one(b, c.leaf_fingerprint_target, c.agg_fingerprint_target);
  c.left_transition_hash = builder::hash_two_to_one(b, c.left_start, c.left_end);
  c.right_transition_hash = builder::hash_two_to_one(b, c.right_start, c.right_end);
  // Left going from A to B and right from B to C combine into hash(A, C). The connection on the
  // next line supplies the shared B, without which two unrelated transitions could be joined.
  c.combined_transition_hash = builder::hash_two_to_one(b, c.left_start, c.right_end);
  b.connect_hashes(c.left_end, c.right_start);
  c.worker_public_key = b.new_virtual_hash();
  c.left_proof = varnak2::add_virtual_proof_with_pis(b, child_common);
  c.left_verifier_data = virtual_verifier_data(b, cap_height);
  c.right_proof = varnak2::add_virtual_proof_with_pis(b, child_common);
  c.right_verifier_data = virtual_verifier_data(b, cap_height);
  // The reads below reach up to index 18, so the count is checked before the first of them.
  VYN_ASSERT(child_common.num_public_inputs >= AGG_STATE_TRANSITION_PUBLIC_INPUTS,
             "index out of bounds: the child proofs have fewer than 19 public inputs");
  const auto& lp = c.left_proof.public_inputs;
  const auto& rp = c.right_proof.public_inputs;
  // Counters add up slot by slot: children with (1, 0, 2) and (0, 1, 3) give (1, 1, 5).
  for (size_t i = 0; i < 3; ++i) c.counters[i] = b.arithmetic(F::ONE, F::ONE, lp[8 + i], b.one(), rp[8 + i]);
  // Each child's job commitment is hashed with its worker key, and the two results are hashed left
  // then right. The commitment at the top therefore covers the worker keys of all proofs below it.
  c.job_commitment = builder::hash_two_to_one(b, builder::hash_two_to_one(b, hash_at(lp, 0), hash_at(lp, 4)),
                                              builder::hash_two_to_one(b, hash_at(rp, 0), hash_at(rp, 4)));
  // Both children must carry the root computed here, so one pair of fingerprints holds through the
  // whole tree.
  b.connect_hashes(hash_at(lp, 11), c.allowed_circuit_hashes_root);
  b.connect_hashes(hash_at(rp, 11), c.allowed_circuit_hashes_root);
  b.connect_hashes(hash_at(lp, 15), c.left_transition_hash);
  b.connect_hashes(hash_at(rp, 15), c.right_transition_hash);
  // Only leaf and aggregation circuits qualify as children; a dummy proof cannot be aggregated.
  const HashOutTarget candidates[] = {c.agg_fingerprint_target, c.leaf_fingerprint_target};
  verify_proof_with_fingerprint_enum(b, c.left_proof, c.left_verifier_data, child_common, candidates);
  verify_proof_with_fingerprint_enum(b, c.right_proof, c.right_verifier_data, child_common, candidates);
  // This order defines the offsets that hash_at and the counter sum use on child proofs.
  register_hash(b, c.job_commitment);
  register_hash(b, c.worker_public_key);
  for (const Target& t : c.counters) b.append_public_input(t);
  register_hash(b, c.allowed_circuit_hashes_root);
  register_hash(b, c.combined_transition_hash);
  // Children of either kind are verified against the single child_common, so this circuit can
  // serve as its own child only if its gate set and size agree with that. The gates must be added
  // before the build.
  builder::add_vyn_type_b_common_gates(b);
  std::tie(c.circuit_data, c.fingerprint) = build(std::move(b));
  return c;
}

ProveResult AggStateTransitionCircuit::prove_base(const VHashOut& agg_fp, const VerifierOnlyCircuitData& agg_vd,
                                                  const VHashOut& leaf_fp, const VerifierOnlyCircuitData& leaf_vd,
                                                  const VHashOut& worker_key, const ProofWithPublicInputs& lproof,
                                                  const ProofWithPublicInputs& rproof,
                                                  const vyn_crypto::hash::AggStateTransitionInput& input,
                                                  varnak2::RandomSource* rng) const {
  varnak2::PartialWitness pw;
  // Only independent values are assigned. The root, transition hashes, counters and job commitment
  // follow from them while proving. The values for left_end and right_start must be equal, because
  // the circuit connects the two.
  const std::pair<HashOutTarget, VHashOut> hashes[] = {
      {worker_public_key, worker_key},
      {agg_fingerprint_target, agg_fp},
      {leaf_fingerprint_target, leaf_fp},
      {left_start, input.left_input.state_transition_start},
      {left_end, input.left_input.state_transition_end},
      {right_start, input.right_input.state_transition_start},
      {right_end, input.right_input.state_transition_end}};
  for (const auto& [t, v] : hashes)
    if (auto r = pw.set_hash_target(t, v.hash); !r) return werr(r.error().message);
  if (auto r = varnak2::set_proof_with_pis_target(pw, left_proof, lproof); !r) return werr(r.error().message);
  // Each side picks its verifier data separately, so a leaf proof can be paired with an
  // aggregation proof.
  if (auto r = set_vd(pw, left_verifier_data, input.left_proof_is_leaf ? leaf_vd : agg_vd); !r)
    return werr(r.error().message);
  if (auto r = varnak2::set_proof_with_pis_target(pw, right_proof, rproof); !r) return werr(r.error().message);
  if (auto r = set_vd(pw, right_verifier_data, input.right_proof_is_leaf ? leaf_vd : agg_vd); !r)
    return werr(r.error().message);
  auto proof = varnak2::prove(*circuit_data, std::move(pw), rng);
  // The failing input is logged as JSON, and the error itself still goes back to the caller.
  if (!proof) spdlog::info("error: {}", vyn_core::to_json_string(input));
  return proof;
}

// ---- dummy --------------------------------------------------------------------------

AggStateTransitionDummyCircuit AggStateTransitionDummyCircuit::create() {
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  AggStateTransitionDummyCircuit c;
  c.state_root = b.new_virtual_hash();
  c.allowed_circuit_hashes_root = b.new_virtual_hash();
  c.worker_public_key = b.new_virtual_hash();
  c.deploy_flag = b.new_virtual_target();
  c.register_flag = b.new_virtual_target();
  // Exactly one flag set: the sum alone would let (2, p - 1) through and forge the counters.
  b.connect(b.arithmetic(F::ONE, F::ONE, c.deploy_flag, b.one(), c.register_flag), b.one());
  b.assert_bool(varnak2::BoolTarget::new_unsafe(c.deploy_flag));
  b.assert_bool(varnak2::BoolTarget::new_unsafe(c.register_flag));
  // There are no child jobs to commit to, so the job commitment is the fixed hash of eight zero
  // elements, the width of two hashes.
  std::vector<Target> zeros(8, b.zero());
  const std::vector<Target> jc = b.hash_n_to_m_no_pad(zeros, 4);
  // Start and end are the same root, so the proof states a transition without any state change.
  const HashOutTarget transition = builder::hash_two_to_one(b, c.state_root, c.state_root);
  for (const Target& t : jc) b.append_public_input(t);
  register_hash(b, c.worker_public_key);
  // The flags take the first two counter slots, offsets 8 and 9, and the constant zero fills the
  // third, so a reader sees counters (1, 0, 0) or (0, 1, 0).
  b.append_public_input(c.deploy_flag);
  b.append_public_input(c.register_flag);
  b.append_public_input(b.zero());
  register_hash(b, c.allowed_circuit_hashes_root);
  register_hash(b, transition);
  // The loop that follows fills the circuit with no-op rows up to at least 4096. Gate set and size
  // both enter the common data, and the outer gadget checks leaf, aggregation and dummy proofs
  // against one such set, so they have to agree.
  builder::add_vyn_type_b_common_gates(b);
  while (b.row_count() < 4096) b.add_gate(varnak2::NoopGate{}, {});
  std::tie(c.circuit_data, c.fingerprint) = build(std::move(b));
  return c;
}

// Exactly one of the two booleans in the input must be true; with both or neither the constraints
// cannot be met and no proof results.
ProveResult AggStateTransitionDummyCircuit::prove(const vyn_crypto::hash::DummyAggStateTransition& input,
                                                  const VHashOut& worker_key, varnak2::RandomSource* rng) const {
  return prove_flags(input.state_transition_hash, input.allowed_circuit_hashes_root, worker_key,
                     F::from_bool(input.is_deploy_contracts), F::from_bool(input.is_register_users), rng);
}

// Accepts the flags as raw field elements, so the limits on them come from the circuit's
// constraints and not from this function.
ProveResult AggStateTransitionDummyCircuit::prove_flags(const VHashOut& root, const VHashOut& allowed,
                                                        const VHashOut& worker_key, F deploy, F reg,
                                                        varnak2::RandomSource* rng) const {
  varnak2::PartialWitness pw;
  if (auto r = pw.set_hash_target(worker_public_key, worker_key.hash); !r) return werr(r.error().message);
  if (auto r = pw.set_hash_target(state_root, root.hash); !r) return werr(r.error().message);
  if (auto r = pw.set_hash_target(allowed_circuit_hashes_root, allowed.hash); !r) return werr(r.error().message);
  if (auto r = pw.set_target(deploy_flag, deploy); !r) return werr(r.error().message);
  if (auto r = pw.set_target(register_flag, reg); !r) return werr(r.error().message);
  return varnak2::prove(*circuit_data, std::move(pw), rng);
}

}  // namespace vyn_common_circuit::treeprover::aggregation
