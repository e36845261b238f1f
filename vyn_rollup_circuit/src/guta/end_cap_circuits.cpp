/*
 * Builds and proves the circuits that turn one or two end cap proofs into a GUTA header. In
 * create, each proof is verified by a VerifyEndCapProofGadget and turned into a header; with two,
 * an NCA join merges the headers into one. The header's hash is then published with the reward and
 * job targets. The targets stored by create are the ones prove_job fills, so create must have run
 * first.
 */
#include "vyn_rollup_circuit/guta/end_cap_circuits.hpp"

#include <spdlog/spdlog.h>

#include "vyn_core/utils/trace_timer.hpp"

namespace vyn_rollup_circuit::guta {

namespace {
// Rebuilds the compact result from one side of the NCA proof: old and new leaf values become the
// start and end hashes, and the leaf index becomes the user id.
UPSEndCapResultCompact end_cap_result(const DeltaMerkleProofCore<VHashOut>& child, const VHashOut& checkpoint_root) {
  return {child.old_value, child.new_value, checkpoint_root, field::GoldilocksField{child.index}};
}
}  // namespace

GUTAVerifyTwoEndCapCircuit GUTAVerifyTwoEndCapCircuit::create(const CommonCircuitData& end_cap_common,
                                                              uint64_t cap_height, const VHashOut& end_cap_fingerprint) {
  CircuitBuilder b = new_guta_builder();
  GUTAVerifyTwoEndCapCircuit c;
  // The fingerprint is a constant of the circuit, so another end cap circuit needs another build.
  // Both children are held to the same one.
  const HashOutTarget expected_fp = b.constant_hash(end_cap_fingerprint.hash);
  // One whitelist target goes into both headers, so the two children cannot name different
  // whitelists.
  c.whitelist = b.new_virtual_hash();
  c.a_end_cap = VerifyEndCapProofGadget::add_virtual_to(b, end_cap_common, cap_height, expected_fp);
  c.b_end_cap = VerifyEndCapProofGadget::add_virtual_to(b, end_cap_common, cap_height, expected_fp);
  const auto a_header = c.a_end_cap.to_header(b, c.whitelist);
  spdlog::debug("📊 a_end_cap_guta_header: {}", a_header.debug_string());
  const auto b_header = c.b_end_cap.to_header(b, c.whitelist);
  spdlog::debug("📊 b_end_cap_guta_header: {}", b_header.debug_string());
  c.nca_join = TwoNCAStateTransitionGadget::add_virtual_to(b, a_header, b_header);
  // A free input that is published unchanged; prove_job writes the job's value into it.
  c.reward_leaf = b.new_virtual_hash();
  const HashOutTarget reward_branch = leaf_reward_branch(b);
  c.jobs_completed = leaf_jobs_completed(b);
  const HashOutTarget header_hash = c.nca_join.new_guta_header.to_hash(b);
  register_guta_public_inputs(b, reward_branch, c.reward_leaf, c.jobs_completed, header_hash);
  // Gate set and padding must be settled before build_into, which takes over the builder.
  add_constant_gate(b);
  pad_to_gate_floor(b);
  build_into(c, std::move(b));
  return c;
}

// Needs two dependency proofs in child order, 0 for child_a and 1 for child_b, and a non-null
// first_verifier_data, which serves both.
CircuitResult<ProofWithPublicInputs> GUTAVerifyTwoEndCapCircuit::prove_job(const JobContext<Input>& job) const {
  const Input& in = job.input;
  const auto& vd = *job.first_verifier_data;
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(set_hash(pw, whitelist, in.guta_circuit_whitelist));
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, job.reward_leaf));
  VYN_CIRCUIT_TRY(a_end_cap.set_witness(pw, end_cap_result(in.nca_proof.child_a, in.a_end_cap.checkpoint_root),
                                        in.a_end_cap.guta_stats, in.a_end_cap.checkpoint_historical_merkle_proof,
                                        job.dependency_proofs[0], vd));
  VYN_CIRCUIT_TRY(b_end_cap.set_witness(pw, end_cap_result(in.nca_proof.child_b, in.b_end_cap.checkpoint_root),
                                        in.b_end_cap.guta_stats, in.b_end_cap.checkpoint_historical_merkle_proof,
                                        job.dependency_proofs[1], vd));
  // The join reads the headers' targets, already filled through the end caps, so just the proof's
  // own parameters are written here.
  VYN_CIRCUIT_TRY(nca_join.update_nca_proof.set_witness_params(pw, in.nca_proof.child_a, in.nca_proof.child_b,
                                                               in.nca_proof.nearest_common_ancestor_level));
  vyn_core::TraceTimer timer("prove end cap two");
  timer.event("start");
  auto proof = prove_guta(*circuit_data, std::move(pw));
  timer.event("finished");
  return proof;
}

// With a single child there is no join: the end cap's header is hashed as it is, and its node
// stays at the user leaf level.
GUTAVerifySingleEndCapCircuit GUTAVerifySingleEndCapCircuit::create(const CommonCircuitData& end_cap_common,
                                                                    uint64_t cap_height,
                                                                    const VHashOut& end_cap_fingerprint) {
  CircuitBuilder b = new_guta_builder();
  GUTAVerifySingleEndCapCircuit c;
  const HashOutTarget expected_fp = b.constant_hash(end_cap_fingerprint.hash);
  c.whitelist = b.new_virtual_hash();
  c.end_cap = VerifyEndCapProofGadget::add_virtual_to(b, end_cap_common, cap_height, expected_fp);
  const auto header = c.end_cap.to_header(b, c.whitelist);
  spdlog::debug("📊 a_end_cap_guta_header: {}", header.debug_string());
  c.reward_leaf = b.new_virtual_hash();
  const HashOutTarget reward_branch = leaf_reward_branch(b);
  c.jobs_completed = leaf_jobs_completed(b);
  const HashOutTarget header_hash = header.to_hash(b);
  register_guta_public_inputs(b, reward_branch, c.reward_leaf, c.jobs_completed, header_hash);
  pad_to_gate_floor(b);
  build_into(c, std::move(b));
  return c;
}

CircuitResult<ProofWithPublicInputs> GUTAVerifySingleEndCapCircuit::prove_job(const JobContext<Input>& job) const {
  const Input& in = job.input;
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(set_hash(pw, whitelist, in.guta_circuit_whitelist));
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, job.reward_leaf));
  // There is no NCA proof to read from, so the leaf hashes and the user id come straight from the
  // job input.
  const UPSEndCapResultCompact result{in.start_user_leaf_hash, in.end_user_leaf_hash, in.a_end_cap.checkpoint_root,
                                      in.user_id};
  VYN_CIRCUIT_TRY(end_cap.set_witness(pw, result, in.a_end_cap.guta_stats, in.a_end_cap.checkpoint_historical_merkle_proof,
                                      job.dependency_proofs[0], *job.first_verifier_data));
  return prove_guta(*circuit_data, std::move(pw));
}

}  // namespace vyn_rollup_circuit::guta
