/*
 * Builds and proves the aggregation circuits that register users, report no change, or move child
 * headers to a newer checkpoint root. The circuits without a child proof take the whitelist root
 * as a witness, while the others verify children and derive rewards and job counts from them. In
 * the upgrade circuits a historical Merkle proof links the root a child was proven against to the
 * current one, and the header leaves with the current root. One of them also shrinks its base
 * proof through a minifier chain, so its outward fingerprint is that of the last step.
 */
#include "vyn_rollup_circuit/guta/more_circuits.hpp"

#include <spdlog/spdlog.h>

#include "guta/witness_lift.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_rollup_circuit::guta {

using F = field::GoldilocksField;
namespace mg = vyn_common_circuit::hash::merkle::gadgets;

// Root of an empty tree of the global user tree's height. The registration circuits use it both
// when they are built and when their witness is set, so the two uses have to keep giving the same
// value.
VHashOut default_user_state_root() {
  return vyn_crypto::hash::PoseidonHash::get_zero_hash<VHashOut>(GLOBAL_USER_TREE_HEIGHT);
}

using detail::lift;

namespace {

// The proven checkpoint leaf is not empty.
void assert_leaf_not_zero(CircuitBuilder& b, const HistoricalRootMerkleProofGadget& p) {
  // The equality test yields a bit, and connecting it to zero forces inequality. For a zero leaf
  // the bit is 1 and the constraint 1 = 0 cannot be met, so no proof exists.
  const BoolTarget is_zero = vyn_common_circuit::builder::is_equal_hash(b, p.value, zero_hash_target(b));
  b.connect(is_zero.target, b.zero());
}

// A child header carried to the current checkpoint root.
GlobalUserTreeAggregatorHeaderGadget upgraded(const GlobalUserTreeAggregatorHeaderGadget& h, const HashOutTarget& root) {
  // Works on a copy and replaces one field, so the child's gadget keeps its old root. No
  // constraint is added here: the caller has to tie the old root to the historical root and the
  // new one to the proof's current root.
  GlobalUserTreeAggregatorHeaderGadget u = h;
  u.checkpoint_tree_root = root;
  return u;
}

}  // namespace

// ---- type 12 ------------------------------------------------------------------------

GUTAVerifyGUTARegisterUsersCircuit GUTAVerifyGUTARegisterUsersCircuit::create(const CommonCircuitData& guta_common,
                                                                              uint64_t cap_height, size_t num_users,
                                                                              size_t realm_height) {
  // The child proof is verified inside the batch gadget, carried up a line and then extended with
  // the registrations; the header hashed below is the one after all of that.
  CircuitBuilder b = new_guta_builder();
  GUTAVerifyGUTARegisterUsersCircuit c;
  // num_users is a build-time parameter, so another number of slots means another circuit and
  // another fingerprint.
  c.register_batch = GUTARegisterUsersBatchGadget::add_virtual_to(b, guta_common, cap_height, realm_height,
                                                                  GLOBAL_USER_TREE_HEIGHT, default_user_state_root(),
                                                                  num_users, CHECKPOINT_TREE_HEIGHT);
  spdlog::debug("📊 register_batch_gadget.new_guta_header: {}", c.register_batch.new_guta_header.debug_string());
  const HashOutTarget header_hash = c.register_batch.new_guta_header.to_hash(b);
  c.reward_leaf = b.new_virtual_hash();
  // The child verifier sits two levels inside the batch gadget. Its public inputs feed the reward
  // branch and the job counts, as in the other circuits with one child.
  const auto ch = c.register_batch.verify_to_line.verify_guta_proof_gadget.public_inputs();
  const HashOutTarget reward_branch = one_child_reward_branch(b, ch);
  c.jobs_completed = one_child_jobs_completed(b, ch);
  register_guta_public_inputs(b, reward_branch, c.reward_leaf, c.jobs_completed, header_hash);
  add_constant_gate(b);
  build_into(c, std::move(b));
  return c;
}

CircuitResult<ProofWithPublicInputs> GUTAVerifyGUTARegisterUsersCircuit::prove_job(const JobContext<Input>& job) const {
  auto incl = library_inclusion_proof(*job.library, job.job_id.circuit_type, job.dependencies[0].circuit_type);
  if (!incl) return std::unexpected(std::move(incl.error()));
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, job.reward_leaf));
  const Input& in = job.input;
  // The default state root passed here must equal the one given to create, which is why both call
  // the same function.
  VYN_CIRCUIT_TRY(register_batch.set_witness_params(pw, *incl, in.guta_proof_header, job.dependency_proofs[0],
                                                    *job.first_verifier_data, in.top_line_siblings,
                                                    in.guta_register_user_inputs, default_user_state_root(),
                                                    in.checkpoint_tree_proof, in.checkpoint_leaf));
  return prove_guta(*circuit_data, std::move(pw));
}

// ---- type 14 ------------------------------------------------------------------------

GUTAOnlyRegisterUsersCircuit GUTAOnlyRegisterUsersCircuit::create(size_t num_users, size_t realm_height) {
  // Registers users without verifying a child proof. With no child header to read from, the
  // whitelist and checkpoint root are free targets that the gadget places in the new header.
  CircuitBuilder b = new_guta_builder();
  GUTAOnlyRegisterUsersCircuit c;
  c.whitelist = b.new_virtual_hash();
  c.checkpoint_tree_root = b.new_virtual_hash();
  c.register_users = GUTAOnlyRegisterUsersGadget::add_virtual_to(b, c.whitelist, c.checkpoint_tree_root, realm_height,
                                                                 GLOBAL_USER_TREE_HEIGHT, default_user_state_root(),
                                                                 num_users, CHECKPOINT_TREE_HEIGHT);
  c.reward_leaf = b.new_virtual_hash();
  const HashOutTarget reward_branch = leaf_reward_branch(b);
  // The counts are constants because there is no child to add to: a proof from this circuit
  // contributes exactly one, in the middle counter.
  c.jobs_completed = {b.zero(), b.one(), b.zero()};
  const HashOutTarget header_hash = c.register_users.new_guta_header.to_hash(b);
  register_guta_public_inputs(b, reward_branch, c.reward_leaf, c.jobs_completed, header_hash);
  vyn_common_circuit::builder::add_vyn_type_c_common_gates(b);
  build_into(c, std::move(b));
  return c;
}

CircuitResult<ProofWithPublicInputs> GUTAOnlyRegisterUsersCircuit::prove_job(const JobContext<Input>& job) const {
  using vyn_core::ProvingJobCircuitType;
  // There is no child whose membership needs proving, so this lookup serves to obtain the
  // whitelist root; the rest of the inclusion proof is unused. A failed lookup still ends the job.
  auto incl = library_inclusion_proof(*job.library, ProvingJobCircuitType::GUTATwoGUTA, ProvingJobCircuitType::GUTATwoGUTA);
  if (!incl) return std::unexpected(std::move(incl.error()));
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(set_hash(pw, whitelist, incl->root));
  // The checkpoint root is set separately from the checkpoint proof given to the gadget below, so
  // the job input has to supply both consistently.
  VYN_CIRCUIT_TRY(set_hash(pw, checkpoint_tree_root, job.input.checkpoint_tree_root));
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, job.reward_leaf));
  VYN_CIRCUIT_TRY(register_users.set_witness_params(pw, job.input.guta_register_user_inputs, default_user_state_root(),
                                                    job.input.checkpoint_tree_proof, job.input.checkpoint_leaf));
  return prove_guta(*circuit_data, std::move(pw));
}

// ---- type 15 ------------------------------------------------------------------------

GUTANoChangeCircuit GUTANoChangeCircuit::create(size_t checkpoint_tree_height) {
  // Emits a header without a child proof or registrations. Here the whitelist is the one header
  // part passed in as a target; the gadget takes the rest of its witness from the checkpoint proof
  // and leaf.
  CircuitBuilder b = new_guta_builder();
  GUTANoChangeCircuit c;
  c.whitelist = b.new_virtual_hash();
  c.no_change = GUTANoChangeGadget::add_virtual_to(b, c.whitelist, checkpoint_tree_height);
  c.reward_leaf = b.new_virtual_hash();
  const HashOutTarget reward_branch = leaf_reward_branch(b);
  // Uses the shared leaf helper, whereas the registration circuit without a child spells out its
  // own constants.
  c.jobs_completed = leaf_jobs_completed(b);
  const HashOutTarget header_hash = c.no_change.new_guta_header.to_hash(b);
  register_guta_public_inputs(b, reward_branch, c.reward_leaf, c.jobs_completed, header_hash);
  vyn_common_circuit::builder::add_vyn_type_c_common_gates(b);
  pad_to_gate_floor(b);
  build_into(c, std::move(b));
  return c;
}

CircuitResult<ProofWithPublicInputs> GUTANoChangeCircuit::prove_job(const JobContext<Input>& job) const {
  using vyn_core::ProvingJobCircuitType;
  // As with the other childless circuit, just the root of this inclusion proof is used.
  auto incl = library_inclusion_proof(*job.library, ProvingJobCircuitType::GUTATwoGUTA, ProvingJobCircuitType::GUTATwoGUTA);
  if (!incl) return std::unexpected(std::move(incl.error()));
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(set_hash(pw, whitelist, incl->root));
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, job.reward_leaf));
  VYN_CIRCUIT_TRY(no_change.set_witness_params(pw, job.input.checkpoint_tree_proof, job.input.checkpoint_leaf));
  return prove_guta(*circuit_data, std::move(pw));
}

// ---- type 55 ------------------------------------------------------------------------

GUTAVerifyTwoGUTAUpgradeCheckpointCircuit GUTAVerifyTwoGUTAUpgradeCheckpointCircuit::create(
    const CommonCircuitData& guta_common, uint64_t cap_height) {
  // Joins two children that may have been proven against different, older checkpoint roots. Each
  // child gets its own historical proof, both proofs end at one current root, and the join then
  // sees two headers that already agree on it.
  CircuitBuilder b = new_guta_builder();
  GUTAVerifyTwoGUTAUpgradeCheckpointCircuit c;
  c.a_guta = VerifyGUTAProofGadget::add_virtual_to(b, guta_common, cap_height);
  c.b_guta = VerifyGUTAProofGadget::add_virtual_to(b, guta_common, cap_height);
  spdlog::debug("🔄 Two GUTA Upgrade Checkpoint - a_guta_gadget: {}, b_guta_gadget: {}", c.a_guta.debug_string(),
                c.b_guta.debug_string());
  // Each gadget exposes a historical root and a current root for the same checkpoint leaf. The
  // first is matched with a child header and the second replaces it.
  c.a_checkpoint_proof = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gt(b, CHECKPOINT_TREE_HEIGHT);
  c.b_checkpoint_proof = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gt(b, CHECKPOINT_TREE_HEIGHT);
  // The joined header has room for one checkpoint root, so both children must arrive at the same
  // current root. Without this constraint, each could be moved to a different one.
  connect_hash(b, c.a_checkpoint_proof.root, c.b_checkpoint_proof.root);
  assert_leaf_not_zero(b, c.a_checkpoint_proof);
  assert_leaf_not_zero(b, c.b_checkpoint_proof);
  const auto& ah = c.a_guta.guta_proof_header_gadget;
  const auto& bh = c.b_guta.guta_proof_header_gadget;
  // Ties the root inside each verified child header to the start of its historical proof. If this
  // were dropped, replacing the root below would no longer depend on what the child proved.
  connect_hash(b, ah.checkpoint_tree_root, c.a_checkpoint_proof.historical_root);
  connect_hash(b, bh.checkpoint_tree_root, c.b_checkpoint_proof.historical_root);
  // The join receives upgraded copies, so its new header carries the current root, while a_guta
  // and b_guta still check the children against their old ones.
  c.nca_join = TwoNCAStateTransitionGadget::add_virtual_to(b, upgraded(ah, c.a_checkpoint_proof.root),
                                                           upgraded(bh, c.b_checkpoint_proof.root));
  // The reward leaf is left free, as in every aggregation circuit: workers prove with
  // (user id, 0, 0, 0).
  c.reward_leaf = b.new_virtual_hash();
  const auto a = c.a_guta.public_inputs();
  const auto bb = c.b_guta.public_inputs();
  c.jobs_completed = two_children_jobs_completed(b, a, bb);
  c.reward_branch = hash_two(b, child_reward_node(b, a), child_reward_node(b, bb));
  const HashOutTarget header_hash = c.nca_join.new_guta_header.to_hash(b);
  register_guta_public_inputs(b, c.reward_branch, c.reward_leaf, c.jobs_completed, header_hash);
  add_constant_gate(b);
  // The result is kept as a base stage instead of going through build_into, because the circuit
  // seen by parents is the end of the chain built next.
  auto built = build_guta_circuit(std::move(b));
  c.base_circuit_data = std::move(built.circuit_data);
  c.base_fingerprint = built.fingerprint;
  // The chain is built from the base circuit's verifier and common data, so base_circuit_data has
  // to be assigned first. Holding it by shared pointer to const lets copies of this object share
  // one chain.
  c.minifier = std::make_shared<const vyn_common_circuit::proof_minifier::VYNProofMinifierDynamicChain>(
      vyn_common_circuit::proof_minifier::VYNProofMinifierDynamicChain::new_with_dynamic_constant_verifier(
          c.base_circuit_data->verifier_data, c.base_circuit_data->common_data, {true}));
  // Parents verify the minified proof, so the fingerprint that goes into the whitelist has to be
  // the last step's. base_fingerprint would not match the proofs that prove_base returns.
  c.fingerprint = VHashOut{c.minifier->steps().back().fingerprint()};
  return c;
}

CircuitResult<ProofWithPublicInputs> GUTAVerifyTwoGUTAUpgradeCheckpointCircuit::prove_base(
    const VHashOut& reward, const pi::VerifyTwoGUTAProofUpgradeCheckpointStandardInput& in,
    const ProofWithPublicInputs& a_proof, const VerifierOnlyCircuitData& a_vd, const ProofWithPublicInputs& b_proof,
    const VerifierOnlyCircuitData& b_vd) const {
  const auto& s = in.simple;
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, reward));
  // The guard skips converting two Merkle proofs to JSON when debug logging is off. The value
  // logged as worker_public_key is the reward argument.
  if (spdlog::should_log(spdlog::level::debug))
    spdlog::debug("🔄 Two GUTA Upgrade Checkpoint set_witness - worker_public_key: {}, checkpoint_proof_a: {}, checkpoint_proof_b: {}",
                  "\"" + reward.to_string() + "\"", vyn_core::to_json_string(s.historical_checkpoint_proof_a),
                  vyn_core::to_json_string(s.historical_checkpoint_proof_b));
  VYN_CIRCUIT_TRY(lift(a_checkpoint_proof.set_witness_proof_core(pw, s.historical_checkpoint_proof_a)));
  VYN_CIRCUIT_TRY(lift(b_checkpoint_proof.set_witness_proof_core(pw, s.historical_checkpoint_proof_b)));
  const uint8_t level = s.nca_proof.nearest_common_ancestor_level;
  // Recomputes both roots from the proof and keeps the first, the historical one. Child a's header
  // must hold this older root, because the circuit connects it to historical_root; using the
  // current root would make the witness unsatisfiable whenever the two differ.
  const VHashOut a_root = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(s.historical_checkpoint_proof_a).first;
  VYN_CIRCUIT_TRY(a_guta.set_witness(pw, in.guta_whitelist_proof_a,
                                     nca_child_header(in.guta_whitelist_proof_a.root, a_root, s.nca_proof.child_a, level,
                                                      s.stats_a),
                                     a_proof, a_vd));
  // Child b's header comes ready-made from the input object, while a's is assembled here. Both
  // have to carry the root their child was proven against.
  VYN_CIRCUIT_TRY(b_guta.set_witness(pw, in.guta_whitelist_proof_b, in.get_guta_header_b_ho(), b_proof, b_vd));
  // The ancestor proof needs no upgrade: it covers user tree values, and the checkpoint change
  // touches a different header field.
  VYN_CIRCUIT_TRY(nca_join.update_nca_proof.set_witness_params(pw, s.nca_proof.child_a, s.nca_proof.child_b, level));
  // Proving has two stages. The base proof is made first and then passed through the minifier; a
  // failure in either ends the call, and the base proof itself is not returned on success.
  auto base = prove_guta(*base_circuit_data, std::move(pw));
  if (!base) return base;
  auto out = minifier->prove(*base);
  if (!out) return common::circuit_error(std::move(out));
  return std::move(*out);
}

CircuitResult<ProofWithPublicInputs> GUTAVerifyTwoGUTAUpgradeCheckpointCircuit::prove_job(const JobContext<Input>& job) const {
  auto l = two_child_lookups(job);
  if (!l) return std::unexpected(std::move(l.error()));
  // Adds the two whitelist inclusion proofs to the job input, since these depend on the circuit
  // types of the dependencies and come from the library.
  const pi::VerifyTwoGUTAProofUpgradeCheckpointStandardInput w{job.input, l->a_inclusion, l->b_inclusion};
  return prove_base(job.reward_leaf, w, job.dependency_proofs[0], *job.first_verifier_data, job.dependency_proofs[1],
                    l->b_verifier_data);
}

// ---- type 56 ------------------------------------------------------------------------

GUTAVerifyGUTAToCapUpgradeCheckpointCircuit GUTAVerifyGUTAToCapUpgradeCheckpointCircuit::create(
    const CommonCircuitData& guta_common, uint64_t cap_height) {
  // Verifies one child, carries its header up a line and then moves the result to the current
  // checkpoint root. It is the single-child counterpart of the joining upgrade above, without the
  // minifier stage.
  CircuitBuilder b = new_guta_builder();
  GUTAVerifyGUTAToCapUpgradeCheckpointCircuit c;
  c.to_line = VerifyGUTAProofToLineGadget::add_virtual_to(b, guta_common, cap_height, GLOBAL_USER_TREE_HEIGHT,
                                                          GLOBAL_USER_TREE_HEIGHT);
  spdlog::debug("📈 GUTA To Cap Upgrade Checkpoint - verify_to_line_gadget: {}", c.to_line.debug_string());
  c.checkpoint_proof = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gt(b, CHECKPOINT_TREE_HEIGHT);
  assert_leaf_not_zero(b, c.checkpoint_proof);
  // Refers to the header after the line step, so the user tree position has already changed while
  // the checkpoint root is still the older one.
  const auto& line = c.to_line.header_line_gadget.new_guta_header;
  connect_hash(b, line.checkpoint_tree_root, c.checkpoint_proof.historical_root);
  // The upgraded header exists just for this hash. to_line keeps the old root, which is why
  // proving still supplies the child's unchanged header.
  const HashOutTarget header_hash = upgraded(line, c.checkpoint_proof.root).to_hash(b);
  // Left free as in every aggregation circuit (see type 55).
  c.reward_leaf = b.new_virtual_hash();
  const auto ch = c.to_line.verify_guta_proof_gadget.public_inputs();
  c.jobs_completed = one_child_jobs_completed(b, ch);
  const HashOutTarget reward_branch = one_child_reward_branch(b, ch);
  register_guta_public_inputs(b, reward_branch, c.reward_leaf, c.jobs_completed, header_hash);
  add_constant_gate(b);
  pad_to_gate_floor(b);
  build_into(c, std::move(b));
  return c;
}

CircuitResult<ProofWithPublicInputs> GUTAVerifyGUTAToCapUpgradeCheckpointCircuit::prove_job(
    const JobContext<Input>& job) const {
  auto incl = library_inclusion_proof(*job.library, job.job_id.circuit_type, job.dependencies[0].circuit_type);
  if (!incl) return std::unexpected(std::move(incl.error()));
  const Input& in = job.input;
  varnak2::PartialWitness pw;
  // Both values are turned into JSON for the message, so the level check avoids that cost in
  // normal runs.
  if (spdlog::should_log(spdlog::level::debug))
    spdlog::debug("📈 GUTA To Cap Upgrade Checkpoint set_witness - guta_proof_header: {}, checkpoint_historical_proof: {}",
                  header_json(in.guta_proof_header), vyn_core::to_json_value(in.historical_checkpoint_proof).dump(2));
  // guta_proof_header must be the header the child actually proved, old checkpoint root included.
  // Passing one that already holds the new root would not match the child's public inputs.
  VYN_CIRCUIT_TRY(to_line.set_witness(pw, *incl, in.guta_proof_header, job.dependency_proofs[0], *job.first_verifier_data,
                                      in.top_line_siblings));
  // This proof has to start at the root in the header above; its current root is what ends up in
  // the public header hash.
  VYN_CIRCUIT_TRY(lift(checkpoint_proof.set_witness_proof_core(pw, in.historical_checkpoint_proof)));
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, job.reward_leaf));
  return prove_guta(*circuit_data, std::move(pw));
}

}  // namespace vyn_rollup_circuit::guta
