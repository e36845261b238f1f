/*
 * Builds and proves the aggregation circuits that join two child proofs, or lift one child proof,
 * into a single new header. A create call lays out child verifiers, a state transition, reward and
 * job targets, and then registers the public inputs; the matching prove_job resolves library data
 * for the job's dependencies and fills those same targets. The targets stored by create are what
 * proving writes to, so the two sides have to change together. Child position matters throughout:
 * dependency 0 is child a and dependency 1 is child b.
 */
#include "vyn_rollup_circuit/guta/join_circuits.hpp"

#include <spdlog/spdlog.h>

namespace vyn_rollup_circuit::guta {

using F = field::GoldilocksField;

// Rebuilds the header a child proof should carry from its side of the common-ancestor proof. The
// child's level is the ancestor level, plus one for the step down to the ancestor's direct child,
// plus one per sibling below that. With nca_level 5 and 3 siblings the result is 5 + 1 + 3 = 9.
// Widening nca_level first keeps the sum in 64 bits.
GlobalUserTreeAggregatorHeader nca_child_header(const VHashOut& whitelist_root, const VHashOut& checkpoint_tree_root,
                                                const DeltaMerkleProofCore<VHashOut>& child, uint8_t nca_level,
                                                const GUTAStats& stats) {
  return {whitelist_root,
          checkpoint_tree_root,
          {child.old_value, child.new_value, F{child.index}, F{uint64_t{nca_level} + 1 + child.siblings.size()}},
          stats};
}

namespace {
}  // namespace

// ---- type 8 -------------------------------------------------------------------------

GUTAVerifyTwoGUTACircuit GUTAVerifyTwoGUTACircuit::create(const CommonCircuitData& guta_common, uint64_t cap_height) {
  // Builder calls add to b in the order they run, so moving one can change the built circuit and
  // therefore its fingerprint, even when the constraints mean the same.
  CircuitBuilder b = new_guta_builder();
  GUTAVerifyTwoGUTACircuit c;
  c.a_guta = VerifyGUTAProofGadget::add_virtual_to(b, guta_common, cap_height);
  c.b_guta = VerifyGUTAProofGadget::add_virtual_to(b, guta_common, cap_height);
  spdlog::debug("📊 a_guta_header: {}", c.a_guta.guta_proof_header_gadget.debug_string());
  spdlog::debug("📊 b_guta_header: {}", c.b_guta.guta_proof_header_gadget.debug_string());
  // The join works directly on the header targets of the two verifiers, so the transition it
  // proves is tied to the verified children and not to separate copies.
  c.nca_join = TwoNCAStateTransitionGadget::add_virtual_to(b, c.a_guta.guta_proof_header_gadget,
                                                           c.b_guta.guta_proof_header_gadget);
  // A free target: no constraint links it to the children, and prove_base has to assign it from
  // its reward argument.
  c.reward_leaf = b.new_virtual_hash();
  const auto a = c.a_guta.public_inputs();
  const auto bb = c.b_guta.public_inputs();
  c.jobs_completed = two_children_jobs_completed(b, a, bb);
  // Child a's node is the first operand and child b's the second, the same order the join uses.
  c.reward_branch = hash_two(b, child_reward_node(b, a), child_reward_node(b, bb));
  const HashOutTarget header_hash = c.nca_join.new_guta_header.to_hash(b);
  // The new header is exposed as one hash, so a consumer of this proof needs the header's fields
  // from elsewhere and must match them against that hash.
  register_guta_public_inputs(b, c.reward_branch, c.reward_leaf, c.jobs_completed, header_hash);
  add_constant_gate(b);
  // Padding follows the last real gates and has to come before build_into, which takes the builder
  // by move and leaves b unusable.
  pad_to_gate_floor(b);
  build_into(c, std::move(b));
  return c;
}

CircuitResult<ProofWithPublicInputs> GUTAVerifyTwoGUTACircuit::prove_base(const VHashOut& reward,
                                                                          const VerifyTwoGUTAProofGadgetStandardInput& in,
                                                                          const ProofWithPublicInputs& a_proof,
                                                                          const VerifierOnlyCircuitData& a_vd,
                                                                          const ProofWithPublicInputs& b_proof,
                                                                          const VerifierOnlyCircuitData& b_vd) const {
  // Fills the targets that create left open. The child headers are not passed in; they are derived
  // from the ancestor proof, so a mismatch between that proof and the child proofs shows up as a
  // witness that cannot satisfy the circuit.
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, reward));
  const uint8_t level = in.nca_proof.nearest_common_ancestor_level;
  VYN_CIRCUIT_TRY(a_guta.set_witness(pw, in.guta_whitelist_proof_a,
                                     nca_child_header(in.guta_whitelist_proof_a.root, in.checkpoint_tree_root,
                                                      in.nca_proof.child_a, level, in.stats_a),
                                     a_proof, a_vd));
  // Child b has its own checkpoint root field, whitelist proof and stats; mixing these with a's
  // would produce a header that differs from the one b's proof committed to.
  VYN_CIRCUIT_TRY(b_guta.set_witness(pw, in.guta_whitelist_proof_b,
                                     nca_child_header(in.guta_whitelist_proof_b.root, in.b_checkpoint_tree_root,
                                                      in.nca_proof.child_b, level, in.stats_b),
                                     b_proof, b_vd));
  // Uses the same children and level as the two headers above, so the join and the verifiers
  // receive agreeing values.
  VYN_CIRCUIT_TRY(nca_join.update_nca_proof.set_witness_params(pw, in.nca_proof.child_a, in.nca_proof.child_b, level));
  return prove_guta(*circuit_data, std::move(pw));
}

CircuitResult<ProofWithPublicInputs> GUTAVerifyTwoGUTACircuit::prove_job(const JobContext<Input>& job) const {
  // The job already carries verifier data for dependency 0. The lookups add the verifier data for
  // dependency 1 and the whitelist inclusion proofs for both children.
  auto l = two_child_lookups(job);
  if (!l) return std::unexpected(std::move(l.error()));
  const Input& in = job.input;
  // Positional initialisation: a's and b's values alternate here, so the order has to follow the
  // struct's field order.
  const VerifyTwoGUTAProofGadgetStandardInput w{in.nca_proof, l->a_inclusion, l->b_inclusion, in.checkpoint_tree_root,
                                                in.b_checkpoint_tree_root, in.stats_a, in.stats_b};
  return prove_base(job.reward_leaf, w, job.dependency_proofs[0], *job.first_verifier_data, job.dependency_proofs[1],
                    l->b_verifier_data);
}

// ---- types 9 and 10 -----------------------------------------------------------------

template <bool EndCapFirst>
GUTAVerifyMixedCircuit<EndCapFirst> GUTAVerifyMixedCircuit<EndCapFirst>::create(const CommonCircuitData& guta_common,
                                                                                uint64_t guta_cap_height,
                                                                                const CommonCircuitData& end_cap_common,
                                                                                uint64_t end_cap_cap_height,
                                                                                const VHashOut& end_cap_fingerprint) {
  // One definition serves both orders of a join between an end cap and an aggregated child.
  // EndCapFirst decides which of them takes position a, and with it the gadget order, the join
  // operands and the meaning of the two dependency proofs.
  CircuitBuilder b = new_guta_builder();
  GUTAVerifyMixedCircuit c;
  // The end-cap fingerprint is fixed as a circuit constant, so a different end-cap circuit
  // requires building this circuit again.
  const HashOutTarget expected_fp = b.constant_hash(end_cap_fingerprint.hash);
  HashOutTarget header_hash;
  if constexpr (EndCapFirst) {
    c.end_cap = VerifyEndCapProofGadget::add_virtual_to(b, end_cap_common, end_cap_cap_height, expected_fp);
    c.guta = VerifyGUTAProofGadget::add_virtual_to(b, guta_common, guta_cap_height);
    const auto& g_header = c.guta.guta_proof_header_gadget;
    // The end cap takes its whitelist from the aggregated child's header target, which puts the
    // same whitelist in both join operands. The aggregation verifier therefore has to exist before
    // this call.
    const auto e_header = c.end_cap.to_header(b, g_header.guta_circuit_whitelist);
    spdlog::debug("📊 a_guta_header: {}", e_header.debug_string());
    spdlog::debug("📊 b_guta_header: {}", g_header.debug_string());
    c.nca_join = TwoNCAStateTransitionGadget::add_virtual_to(b, e_header, g_header);
    // This order hashes the header before the reward targets are created, while the other order
    // does it after them. The difference is part of each circuit's layout, so merging the two
    // calls could alter a fingerprint.
    header_hash = c.nca_join.new_guta_header.to_hash(b);
  } else {
    c.guta = VerifyGUTAProofGadget::add_virtual_to(b, guta_common, guta_cap_height);
    c.end_cap = VerifyEndCapProofGadget::add_virtual_to(b, end_cap_common, end_cap_cap_height, expected_fp);
    const auto& g_header = c.guta.guta_proof_header_gadget;
    spdlog::debug("📊 a_guta_header: {}", g_header.debug_string());
    const auto e_header = c.end_cap.to_header(b, g_header.guta_circuit_whitelist);
    spdlog::debug("📊 b_guta_header: {}", e_header.debug_string());
    c.nca_join = TwoNCAStateTransitionGadget::add_virtual_to(b, g_header, e_header);
  }
  c.reward_leaf = b.new_virtual_hash();
  // Job counts and the reward branch are taken from the aggregated child alone; the end cap
  // contributes none of its public inputs to them.
  const auto g = c.guta.public_inputs();
  c.jobs_completed = one_child_jobs_completed(b, g);
  const HashOutTarget reward_branch = one_child_reward_branch(b, g);
  if constexpr (!EndCapFirst) header_hash = c.nca_join.new_guta_header.to_hash(b);
  register_guta_public_inputs(b, reward_branch, c.reward_leaf, c.jobs_completed, header_hash);
  add_constant_gate(b);
  pad_to_gate_floor(b);
  build_into(c, std::move(b));
  return c;
}

template <bool EndCapFirst>
CircuitResult<ProofWithPublicInputs> GUTAVerifyMixedCircuit<EndCapFirst>::prove_base(
    const VHashOut& reward, const MixedJoinWitness& in, const ProofWithPublicInputs& proof_0,
    const VerifierOnlyCircuitData& vd_0, const ProofWithPublicInputs& proof_1, const VerifierOnlyCircuitData& vd_1) const {
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, reward));
  const uint8_t level = in.nca_proof.nearest_common_ancestor_level;
  // The proofs arrive by position and are renamed by role here. With EndCapFirst true the end cap
  // is child_a with proof_0 and vd_0; with false it is child_b with proof_1 and vd_1.
  const auto& e_child = EndCapFirst ? in.nca_proof.child_a : in.nca_proof.child_b;
  const auto& g_child = EndCapFirst ? in.nca_proof.child_b : in.nca_proof.child_a;
  const auto& e_proof = EndCapFirst ? proof_0 : proof_1;
  const auto& e_vd = EndCapFirst ? vd_0 : vd_1;
  const auto& g_proof = EndCapFirst ? proof_1 : proof_0;
  const auto& g_vd = EndCapFirst ? vd_1 : vd_0;
  auto set_end_cap = [&]() {
    // The end cap's old value, new value and index come from its side of the ancestor proof, so
    // its result and the join describe the same leaf change.
    const UPSEndCapResultCompact result{e_child.old_value, e_child.new_value, in.end_cap.checkpoint_root, F{e_child.index}};
    return end_cap.set_witness(pw, result, in.end_cap.guta_stats, in.end_cap.checkpoint_historical_merkle_proof, e_proof,
                               e_vd);
  };
  auto set_guta = [&]() {
    return guta.set_witness(pw, in.guta_whitelist_proof,
                            nca_child_header(in.guta_whitelist_proof.root, in.checkpoint_tree_root, g_child, level,
                                             in.guta_stats),
                            g_proof, g_vd);
  };
  // The setters run in position order, a before b, matching the gadget order in create.
  if constexpr (EndCapFirst) {
    VYN_CIRCUIT_TRY(set_end_cap());
    VYN_CIRCUIT_TRY(set_guta());
  } else {
    VYN_CIRCUIT_TRY(set_guta());
    VYN_CIRCUIT_TRY(set_end_cap());
  }
  // Passed by position and not by role, because the join was built with a and b in that order.
  VYN_CIRCUIT_TRY(nca_join.update_nca_proof.set_witness_params(pw, in.nca_proof.child_a, in.nca_proof.child_b, level));
  return prove_guta(*circuit_data, std::move(pw));
}

template <bool EndCapFirst>
CircuitResult<ProofWithPublicInputs> GUTAVerifyMixedCircuit<EndCapFirst>::prove_job(const JobContext<Input>& job) const {
  // Only the aggregated child needs a whitelist inclusion proof; the end cap is pinned by the
  // constant fingerprint set in create.
  const auto& lib = *job.library;
  const auto own = job.job_id.circuit_type;
  const Input& in = job.input;
  if constexpr (EndCapFirst) {
    // first_verifier_data belongs to dependency 0, here the end cap. The aggregated child is
    // dependency 1, so both its verifier data and its inclusion proof are looked up, and its stats
    // are stats_b.
    auto g_vd = library_verifier_data(lib, job.dependencies[1].circuit_type);
    if (!g_vd) return std::unexpected(std::move(g_vd.error()));
    auto incl = library_inclusion_proof(lib, own, job.dependencies[1].circuit_type);
    if (!incl) return std::unexpected(std::move(incl.error()));
    const MixedJoinWitness w{in.a_end_cap, in.nca_proof, *incl, in.checkpoint_tree_root, in.stats_b};
    return prove_base(job.reward_leaf, w, job.dependency_proofs[0], *job.first_verifier_data, job.dependency_proofs[1], *g_vd);
  } else {
    // Roles are reversed: the aggregated child is dependency 0 and uses the job's verifier data,
    // the end cap's is looked up, and the aggregated stats are stats_a.
    auto incl = library_inclusion_proof(lib, own, job.dependencies[0].circuit_type);
    if (!incl) return std::unexpected(std::move(incl.error()));
    auto e_vd = library_verifier_data(lib, job.dependencies[1].circuit_type);
    if (!e_vd) return std::unexpected(std::move(e_vd.error()));
    const MixedJoinWitness w{in.b_end_cap, in.nca_proof, *incl, in.checkpoint_tree_root, in.stats_a};
    return prove_base(job.reward_leaf, w, job.dependency_proofs[0], *job.first_verifier_data, job.dependency_proofs[1], *e_vd);
  }
}

// The member templates are defined in this source file, so both variants are instantiated here for
// other translation units to link against.
template class GUTAVerifyMixedCircuit<true>;
template class GUTAVerifyMixedCircuit<false>;

// ---- type 13 ------------------------------------------------------------------------

GUTAVerifyGUTAToCapCircuit GUTAVerifyGUTAToCapCircuit::create(const CommonCircuitData& guta_common, uint64_t cap_height) {
  // Verifies one child and carries its header along a line of siblings. The hash registered below
  // is of the header after that step, not of the child's own header.
  CircuitBuilder b = new_guta_builder();
  GUTAVerifyGUTAToCapCircuit c;
  c.to_line = VerifyGUTAProofToLineGadget::add_virtual_to(b, guta_common, cap_height, GLOBAL_USER_TREE_HEIGHT,
                                                          GLOBAL_USER_TREE_HEIGHT);
  const HashOutTarget header_hash = c.to_line.header_line_gadget.new_guta_header.to_hash(b);
  c.reward_leaf = b.new_virtual_hash();
  // Rewards and job counts still come from the inner child verifier, since the line step changes
  // the header and not the work done.
  const auto ch = c.to_line.verify_guta_proof_gadget.public_inputs();
  c.jobs_completed = one_child_jobs_completed(b, ch);
  const HashOutTarget reward_branch = one_child_reward_branch(b, ch);
  register_guta_public_inputs(b, reward_branch, c.reward_leaf, c.jobs_completed, header_hash);
  add_constant_gate(b);
  pad_to_gate_floor(b);
  build_into(c, std::move(b));
  return c;
}

CircuitResult<ProofWithPublicInputs> GUTAVerifyGUTAToCapCircuit::prove_job(const JobContext<Input>& job) const {
  // The lookup is keyed by this job's own circuit type and the child's type. Unlike the joins, the
  // child header is taken whole from the input, because there is no ancestor proof to derive it
  // from.
  auto incl = library_inclusion_proof(*job.library, job.job_id.circuit_type, job.dependencies[0].circuit_type);
  if (!incl) return std::unexpected(std::move(incl.error()));
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(to_line.set_witness(pw, *incl, job.input.guta_proof_header, job.dependency_proofs[0],
                                      *job.first_verifier_data, job.input.top_line_siblings));
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, job.reward_leaf));
  return prove_guta(*circuit_data, std::move(pw));
}

}  // namespace vyn_rollup_circuit::guta
