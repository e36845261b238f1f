/*
 * Builds four proving circuits and makes proofs with them: batch appends to the user registration
 * tree, batch contract deployment, a join of both results with a GUTA proof, and the checkpoint
 * transition. The add_virtual_to methods lay out targets and constraints once, create() registers
 * the public inputs and builds the circuit, and the set_witness_params methods later fill those
 * same targets for one job before prove_base runs the prover. The circuits meet through the
 * positions of their public inputs: the type 40 circuit reads positions 0-10 of its children, and
 * the type 32 circuit reads positions 0-18 of its one child, so a changed order on one side must
 * be matched on the other. Failures while filling a witness or proving come back as a
 * CircuitResult, while a wrong shape at build time trips an assertion.
 */
#include "vyn_rollup_circuit/coordinator/circuits.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>

#include "guta/witness_lift.hpp"
#include "util/assert.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/recursion/recursive_verifier.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_common_circuit/builder/select.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/gadgets.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_rollup_circuit::coordinator {

using F = field::GoldilocksField;
using guta::connect_hash;
using guta::detail::lift;
using guta::hash_at;
using guta::hash_two;
using guta::register_hash;
using guta::set_hash;
using guta::set_value;
using guta::zero_hash_target;

namespace {

// Consumes the builder, so no target may be added after this call. Circuit data and fingerprint
// are stored together because the fingerprint identifies exactly that built circuit.
template <class C>
void store_built(C& c, CircuitBuilder&& b) {
  auto built = guta::build_guta_circuit(std::move(b));
  c.circuit_data = std::move(built.circuit_data);
  c.fingerprint = built.fingerprint;
}

// Takes the witness by value and moves it on: a partial witness serves one proof.
CircuitResult<ProofWithPublicInputs> prove_circuit(const varnak2::CircuitData& data, varnak2::PartialWitness pw) {
  return guta::prove_guta(data, std::move(pw));
}

// Reward branch 0-3, reward leaf 4-7, counters 8-10, then two hashes.
void register_state_transition_public_inputs(CircuitBuilder& b, const HashOutTarget& branch, const HashOutTarget& leaf,
                                             const std::array<Target, 3>& jobs, const HashOutTarget& a,
                                             const HashOutTarget& c) {
  // The sizes 4+4+3+4+4 give 19 public inputs, which puts the last two hashes at 11-14 and 15-18.
  // The type 40 circuit hashes positions 0-7 of its child proofs and sums 8-10, so this order
  // can't change alone.
  register_hash(b, branch);
  register_hash(b, leaf);
  for (const Target& t : jobs) b.append_public_input(t);
  register_hash(b, a);
  register_hash(b, c);
}

// The order is deploy, registration, GUTA, and it must stay the same wherever counters are summed
// by position. Being circuit constants, the counts are fixed at build time and no witness can
// alter them.
std::array<Target, 3> constant_jobs(CircuitBuilder& b, uint64_t deploy, uint64_t reg, uint64_t gutas) {
  return {b.constant(F{deploy}), b.constant(F{reg}), b.constant(F{gutas})};
}

// Canonical values make equal field elements print as equal numbers, whatever their internal
// representation.
std::string public_inputs_json(const ProofWithPublicInputs& p) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& x : p.public_inputs) a.push_back(x.to_canonical_u64());
  return a.dump();
}

// A sub-tree append has two halves that must both be assigned: the path from the sub-tree's root
// up to the tree's root, and the old and new leaves inside the sub-tree. The first failure returns
// at once and leaves the witness partly filled, so the caller must drop it.
CircuitResult<void> set_subtree_append(varnak2::WitnessWrite& w, const mg::SubtreeAppendProofGadget& g,
                                       const ci::SubtreeAppendProof& p) {
  VYN_CIRCUIT_TRY(lift(g.top_line_proof.set_witness_proof(w, p.top_line_proof)));
  return lift(g.sub_tree_append.set_witness(w, p.web_proof_old_leaves, p.web_proof_new_leaves));
}

}  // namespace

// ---- type 0 -------------------------------------------------------------------------

BatchAppendUserRegistrationTreeGadget BatchAppendUserRegistrationTreeGadget::add_virtual_to(CircuitBuilder& b,
                                                                                            size_t tree_height,
                                                                                            size_t sub_tree_height,
                                                                                            size_t num_appends) {
  // The roots are taken from the first and last append further down, and front() or back() on an
  // empty vector is undefined.
  VYN_ASSERT(num_appends > 0, "must have at least one sub tree");
  // Both heights are unsigned, so a sub-tree taller than the tree would make the subtraction wrap
  // to a huge height instead of going negative.
  VYN_ASSERT(tree_height >= sub_tree_height, "the sub-tree must fit the tree");
  BatchAppendUserRegistrationTreeGadget g;
  for (size_t i = 0; i < num_appends; ++i) {
    g.append_proofs.push_back(mg::SubtreeAppendProofGadget::add_virtual_to(b, tree_height - sub_tree_height, sub_tree_height));
    // Each append must start from the root the one before it produced. With three appends the
    // roots run R0 to R1, R1 to R2, R2 to R3, and the gadget as a whole stands for R0 to R3.
    // Without this link the appends would be unrelated proofs, and the first old root and last new
    // root would say nothing about one another.
    if (i > 0) connect_hash(b, g.append_proofs[i].old_root, g.append_proofs[i - 1].new_root);
  }
  g.old_root = g.append_proofs.front().old_root;
  g.new_root = g.append_proofs.back().new_root;
  return g;
}

CircuitResult<void> BatchAppendUserRegistrationTreeGadget::set_witness_params(
    varnak2::WitnessWrite& w, const std::vector<ci::SubtreeAppendProof>& proofs) const {
  // The unused slots are filled from the last real proof, so at least one must exist. An empty
  // batch is an error here, not a no-op.
  if (proofs.empty()) return std::unexpected(CircuitError{"cannot provide 0 append proofs"});
  // The circuit's number of append slots is fixed when it is built; a larger batch needs a circuit
  // created with a larger num_appends.
  if (proofs.size() > append_proofs.size())
    return std::unexpected(CircuitError{"cannot provide " + std::to_string(proofs.size()) + " append proofs, max is " +
                                        std::to_string(append_proofs.size())});
  for (size_t i = 0; i < proofs.size(); ++i) VYN_CIRCUIT_TRY(set_subtree_append(w, append_proofs[i], proofs[i]));
  // A no-op append from the last real new root: the chain ends where the batch ended.
  const ci::SubtreeAppendProof& last = proofs.back();
  // The copy keeps the last proof's path and new values and sets the old side equal to the new
  // one, in the top line as well as in the leaves, so applying it leaves the root as it is. With 4
  // slots and 2 real proofs ending at R2, slots 2 and 3 both prove R2 to R2. The chain constraints
  // then hold and the gadget's new root is still R2.
  ci::SubtreeAppendProof noop;
  noop.top_line_proof = last.top_line_proof;
  noop.top_line_proof.old_root = last.top_line_proof.new_root;
  noop.top_line_proof.old_value = last.top_line_proof.new_value;
  noop.web_proof_old_leaves = last.web_proof_new_leaves;
  noop.web_proof_new_leaves = last.web_proof_new_leaves;
  for (size_t i = proofs.size(); i < append_proofs.size(); ++i) VYN_CIRCUIT_TRY(set_subtree_append(w, append_proofs[i], noop));
  return {};
}

// Changing the gates or their order here gives a different circuit and with it a different
// fingerprint, which outer circuits and whitelists may have fixed.
BatchAppendUserRegistrationTreeCircuit BatchAppendUserRegistrationTreeCircuit::create(size_t tree_height,
                                                                                      size_t sub_tree_height,
                                                                                      size_t num_appends) {
  CircuitBuilder b = guta::new_guta_builder();
  BatchAppendUserRegistrationTreeCircuit c;
  // The whitelist and the reward leaf are plain witness values that go straight to the public
  // inputs, at 11-14 and 4-7. They commit the proof to these values so that whoever checks the
  // proof can compare them with the expected ones.
  c.whitelist = b.new_virtual_hash();
  c.reward_leaf = b.new_virtual_hash();
  c.gadget = BatchAppendUserRegistrationTreeGadget::add_virtual_to(b, tree_height, sub_tree_height, num_appends);
  // One hash over the ordered pair of old and new root stands for the whole batch, so the public
  // input size doesn't depend on num_appends.
  const HashOutTarget transition = hash_two(b, c.gadget.old_root, c.gadget.new_root);
  c.reward_branch = guta::leaf_reward_branch(b);
  // The proof counts as one registration job, however many of its append slots hold real proofs.
  const auto jobs = constant_jobs(b, 0, 1, 0);
  register_state_transition_public_inputs(b, c.reward_branch, c.reward_leaf, jobs, c.whitelist, transition);
  vyn_common_circuit::builder::add_vyn_type_b_common_gates(b);
  store_built(c, std::move(b));
  return c;
}

// The key becomes the reward leaf, so it is part of what is proven: a finished proof can't be
// credited to another key without proving again. The two roots need no assignment of their own,
// since they are targets of the append proofs.
CircuitResult<ProofWithPublicInputs> BatchAppendUserRegistrationTreeCircuit::prove_base(const Input& in,
                                                                                       const VHashOut& key) const {
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(set_hash(pw, whitelist, in.register_users_circuit_whitelist));
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, key));
  VYN_CIRCUIT_TRY(gadget.set_witness_params(pw, in.subtree_append_proofs));
  return prove_circuit(*circuit_data, std::move(pw));
}

// ---- type 18 ------------------------------------------------------------------------

BatchDeployContractsGadget BatchDeployContractsGadget::add_virtual_to(CircuitBuilder& b, size_t tree_height,
                                                                      size_t sub_tree_height) {
  VYN_ASSERT(tree_height >= sub_tree_height, "the sub-tree must fit the tree");
  BatchDeployContractsGadget g;
  g.append_proof = mg::SubtreeAppendProofGadget::add_virtual_to(b, tree_height - sub_tree_height, sub_tree_height);
  // One contract leaf for each position of the sub-tree: a sub-tree height of 3 gives 8 slots.
  const size_t slots = size_t{1} << sub_tree_height;
  for (size_t i = 0; i < slots; ++i) g.contract_leaves.push_back(gadgets::vdata::VYNContractLeafGadget::create_virtual(b));
  const auto& app = g.append_proof.sub_tree_append;
  for (size_t i = 0; i < slots; ++i) {
    const HashOutTarget leaf_hash = g.contract_leaves[i].to_hash(b);
    // new_unsafe wraps the target without adding a constraint that it is 0 or 1, so this step
    // relies on the append gadget for the flag's range.
    const varnak2::BoolTarget appended = varnak2::BoolTarget::new_unsafe(app.append_flags[i]);
    for (size_t j = 0; j < 4; ++j) {
      const Target chosen = b.select(appended, app.new_leaves[i].elements[j], leaf_hash.elements[j]);
      // This is a conditional equality. With the flag at 1, chosen is the appended leaf, so the
      // hash of the contract leaf must equal it. With the flag at 0, chosen is the leaf hash
      // itself and the connection says nothing, which lets unused slots hold a filler leaf. It
      // ties the full contract data to the bare hashes that the tree append works on.
      b.connect(leaf_hash.elements[j], chosen);
    }
  }
  return g;
}

CircuitResult<void> BatchDeployContractsGadget::set_witness_params(
    varnak2::WitnessWrite& w, const ci::SubtreeAppendProof& proof,
    const std::vector<vyn_data::vdata::VYNContractLeaf>& leaves) const {
  VYN_CIRCUIT_TRY(set_subtree_append(w, append_proof, proof));
  // Every slot's leaf is hashed in the circuit, so its targets need values even where nothing is
  // deployed. With 4 slots and 3 leaves, slot 3 gets the zero leaf, which the append flag must
  // leave unconstrained.
  const vyn_data::vdata::VYNContractLeaf zero{};
  for (size_t i = 0; i < contract_leaves.size(); ++i)
    VYN_CIRCUIT_TRY(lift(contract_leaves[i].set_witness(w, i < leaves.size() ? leaves[i] : zero)));
  return {};
}

BatchDeployContractsCircuit BatchDeployContractsCircuit::create(size_t tree_height, size_t sub_tree_height) {
  CircuitBuilder b = guta::new_guta_builder();
  BatchDeployContractsCircuit c;
  c.whitelist = b.new_virtual_hash();
  c.reward_leaf = b.new_virtual_hash();
  c.gadget = BatchDeployContractsGadget::add_virtual_to(b, tree_height, sub_tree_height);
  const HashOutTarget transition = hash_two(b, c.gadget.append_proof.old_root, c.gadget.append_proof.new_root);
  c.reward_branch = guta::leaf_reward_branch(b);
  // One deploy job and nothing else, in the counter order of constant_jobs, regardless of how many
  // contracts the batch holds.
  const auto jobs = constant_jobs(b, 1, 0, 0);
  register_state_transition_public_inputs(b, c.reward_branch, c.reward_leaf, jobs, c.whitelist, transition);
  vyn_common_circuit::builder::add_vyn_type_b_common_gates(b);
  while (b.row_count() < DEPLOY_GATE_FLOOR) b.add_gate(varnak2::NoopGate{}, {});
  // The no-op gates above bring the circuit to at least DEPLOY_GATE_FLOOR rows. They have to go in
  // before the build, and changing the floor changes the built circuit.
  store_built(c, std::move(b));
  return c;
}

CircuitResult<ProofWithPublicInputs> BatchDeployContractsCircuit::prove_base(const Input& in, const VHashOut& key) const {
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(set_hash(pw, whitelist, in.deploy_contract_circuit_whitelist));
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, key));
  VYN_CIRCUIT_TRY(gadget.set_witness_params(pw, in.subtree_append_proof, in.contract_leaves));
  return prove_circuit(*circuit_data, std::move(pw));
}

// ---- type 40 ------------------------------------------------------------------------

HashOutTarget VerifyAggUserRegistartionDeployContractsGUTAHeaderGadget::get_combined_hash(CircuitBuilder& b) const {
  // The nesting is H(H(H(old roots), H(new roots)), header hash), with registration before
  // deployment in both pairs. The type 40 circuit publishes this value and the type 32 circuit
  // recomputes it through this same method, so the two agree by construction. Native code that
  // computes the hash has to follow the same order.
  const HashOutTarget h1 = hash_two(b, register_users_old_root, deploy_contracts_old_root);
  const HashOutTarget h2 = hash_two(b, register_users_new_root, deploy_contracts_new_root);
  const HashOutTarget h3 = hash_two(b, h1, h2);
  const HashOutTarget g = guta_header.to_hash(b);
  return hash_two(b, h3, g);
}

// Needed where the header has targets of its own, as in the checkpoint circuit's input copy. In
// the type 40 gadget the header's targets belong to the child proof gadgets and get their values
// when those are filled.
CircuitResult<void> VerifyAggUserRegistartionDeployContractsGUTAHeaderGadget::set_witness_params(
    varnak2::WitnessWrite& w, const AggStateTransition& register_users_state_transition,
    const AggStateTransition& deploy_contracts_state_transition, const GlobalUserTreeAggregatorHeader& guta_proof_header) const {
  VYN_CIRCUIT_TRY(set_hash(w, register_users_old_root, register_users_state_transition.state_transition_start));
  VYN_CIRCUIT_TRY(set_hash(w, register_users_new_root, register_users_state_transition.state_transition_end));
  VYN_CIRCUIT_TRY(set_hash(w, deploy_contracts_old_root, deploy_contracts_state_transition.state_transition_start));
  VYN_CIRCUIT_TRY(set_hash(w, deploy_contracts_new_root, deploy_contracts_state_transition.state_transition_end));
  VYN_CIRCUIT_TRY(guta_header.set_witness(w, guta_proof_header));
  return {};
}

VerifyAggUserRegistartionDeployContractsGUTAGadget VerifyAggUserRegistartionDeployContractsGUTAGadget::add_virtual_to(
    CircuitBuilder& b, const CommonCircuitData& reg_common, const StateTransitionVerifyParams& reg,
    const CommonCircuitData& dep_common, const StateTransitionVerifyParams& dep, const CommonCircuitData& guta_common,
    uint64_t guta_cap_height, const VHashOut& guta_whitelist_root) {
  spdlog::debug("🏭 Agg User Registration Deploy Contracts GUTA - guta_circuit_whitelist_root: {}",
                guta_whitelist_root.to_string());
  VerifyAggUserRegistartionDeployContractsGUTAGadget g;
  // The common data is kept beyond the build because set_witness_params compares the shape of
  // incoming proofs with it.
  g.register_users_common = std::make_shared<const CommonCircuitData>(reg_common);
  g.deploy_contracts_common = std::make_shared<const CommonCircuitData>(dep_common);
  g.register_users = agg::VerifyStateTransitionProofGadget::add_virtual_to(
      b, reg_common, reg.cap_height, reg.leaf_fingerprint, reg.agg_fingerprint, reg.dummy_fingerprint);
  g.deploy_contracts = agg::VerifyStateTransitionProofGadget::add_virtual_to(
      b, dep_common, dep.cap_height, dep.leaf_fingerprint, dep.agg_fingerprint, dep.dummy_fingerprint);
  g.guta = guta::VerifyGUTAProofGadget::add_virtual_to(b, guta_common, guta_cap_height);
  // The whitelist root is a constant of the circuit. The inclusion proof given with a GUTA proof
  // must therefore lead to exactly this root, and another whitelist means building another
  // circuit.
  connect_hash(b, b.constant_hash(guta_whitelist_root.hash), g.guta.guta_whitelist_merkle_proof.root);
  // No new targets are made: the header refers to the very targets the child verifiers constrain,
  // so the combined hash can't describe other transitions than the proven ones.
  g.header = {g.register_users.state_transition_start, g.register_users.state_transition_end,
              g.deploy_contracts.state_transition_start, g.deploy_contracts.state_transition_end,
              g.guta.guta_proof_header_gadget};
  const auto& rp = g.register_users.proof.public_inputs;
  const auto& dp = g.deploy_contracts.proof.public_inputs;
  const auto gp = g.guta.public_inputs();
  VYN_ASSERT(rp.size() > 10 && dp.size() > 10 && gp.size() > 10, "child proofs need the three job counters");
  // The counters are added position by position over the three children. For example, (0,3,0) from
  // registration, (2,0,0) from deployment and (0,0,5) from GUTA give (2,3,5). This works because
  // all children keep them at 8-10 in the same order.
  for (size_t k = 8; k <= 10; ++k) {
    const std::array<Target, 3> terms{rp[k], dp[k], gp[k]};
    g.jobs_completed[k - 8] = b.add_many(terms);
  }
  return g;
}

CircuitResult<void> VerifyAggUserRegistartionDeployContractsGUTAGadget::set_witness_params(
    varnak2::WitnessWrite& w, const AggStateTransition& reg_t, const ProofWithPublicInputs& reg_p,
    const VerifierOnlyCircuitData& reg_vd, const AggStateTransition& dep_t, const ProofWithPublicInputs& dep_p,
    const VerifierOnlyCircuitData& dep_vd, const MerkleProofCore<>& incl, const GlobalUserTreeAggregatorHeader& header,
    const ProofWithPublicInputs& guta_p, const VerifierOnlyCircuitData& guta_vd) const {
  // The arguments of a log call are evaluated even when its level is off, so the check avoids
  // building the JSON texts for nothing.
  if (spdlog::should_log(spdlog::level::debug)) {
    spdlog::debug(
        "🏭 Agg User Registration Deploy Contracts GUTA set_witness - register_users public_inputs: {}, deploy_contracts "
        "public_inputs: {}, guta_proof public_inputs: {}",
        public_inputs_json(reg_p), public_inputs_json(dep_p), public_inputs_json(guta_p));
    spdlog::debug("🏭 Agg User Registration Deploy Contracts GUTA set_witness - guta_proof_header: {}",
                  guta::header_json(header));
  }
  // Proofs of another shape are refused before anything of them is assigned.
  VYN_CIRCUIT_TRY(guta::check_dependency_shape(reg_p, *register_users_common));
  VYN_CIRCUIT_TRY(guta::check_dependency_shape(dep_p, *deploy_contracts_common));
  VYN_CIRCUIT_TRY(register_users.set_witness(w, reg_t, reg_p, reg_vd));
  VYN_CIRCUIT_TRY(deploy_contracts.set_witness(w, dep_t, dep_p, dep_vd));
  return guta.set_witness(w, incl, header, guta_p, guta_vd);
}

VerifyAggUserRegistartionDeployContractsGUTACircuit VerifyAggUserRegistartionDeployContractsGUTACircuit::create(
    const CommonCircuitData& reg_common, const StateTransitionVerifyParams& reg, const CommonCircuitData& dep_common,
    const StateTransitionVerifyParams& dep, const CommonCircuitData& guta_common, uint64_t guta_cap_height,
    const VHashOut& guta_whitelist_root) {
  CircuitBuilder b = guta::new_guta_builder();
  VerifyAggUserRegistartionDeployContractsGUTACircuit c;
  c.gadget = VerifyAggUserRegistartionDeployContractsGUTAGadget::add_virtual_to(
      b, reg_common, reg, dep_common, dep, guta_common, guta_cap_height, guta_whitelist_root);
  const HashOutTarget combined = c.gadget.header.get_combined_hash(b);
  // The first eight public inputs of a child are its reward branch and reward leaf. Hashing them
  // together yields one reward root per child, which is what the checkpoint's rewards commitment
  // holds.
  const auto root_of = [&](std::span<const Target> pis) {
    VYN_ASSERT(pis.size() >= 8, "child proofs need a reward branch and leaf");
    return guta::hash_targets(b, pis.subspan(0, 8));
  };
  const HashOutTarget reg_root = root_of(c.gadget.register_users.proof.public_inputs);
  const HashOutTarget dep_root = root_of(c.gadget.deploy_contracts.proof.public_inputs);
  const HashOutTarget guta_root = root_of(c.gadget.guta.public_inputs());
  // The resulting layout is combined hash 0-3, registration root 4-7, deployment root 8-11, GUTA
  // root 12-15 and counters 16-18. The checkpoint circuit connects to exactly these positions.
  register_hash(b, combined);
  register_hash(b, reg_root);
  register_hash(b, dep_root);
  register_hash(b, guta_root);
  for (const Target& t : c.gadget.jobs_completed) b.append_public_input(t);
  spdlog::debug("🔧 state_transition_hash targets: {}", combined.to_debug_string());
  spdlog::debug("🔧 register_users_root targets: {}", reg_root.to_debug_string());
  spdlog::debug("🔧 deploy_contracts_root targets: {}", dep_root.to_debug_string());
  spdlog::debug("🔧 gutas_root targets: {}", guta_root.to_debug_string());
  auto built = guta::build_guta_circuit(std::move(b));
  c.base_circuit_data = std::move(built.circuit_data);
  c.base_fingerprint = built.fingerprint;
  // The base proof is wrapped by a chain of further proofs, built on the base circuit's verifier
  // and common data. The base circuit must therefore be complete before the chain is made.
  c.minifier = std::make_shared<const vyn_common_circuit::proof_minifier::VYNProofMinifierDynamicChain>(
      vyn_common_circuit::proof_minifier::VYNProofMinifierDynamicChain::new_with_dynamic_constant_verifier(
          c.base_circuit_data->verifier_data, c.base_circuit_data->common_data, {false, false}));
  // The published fingerprint is that of the chain's last step, because prove_base hands out that
  // step's proof. The base fingerprint identifies just the inner proof, which doesn't leave this
  // class.
  c.fingerprint = VHashOut{c.minifier->steps().back().fingerprint()};
  return c;
}

CircuitResult<ProofWithPublicInputs> VerifyAggUserRegistartionDeployContractsGUTACircuit::prove_base(
    const AggStateTransition& reg_t, const ProofWithPublicInputs& reg_p, const VerifierOnlyCircuitData& reg_vd,
    const AggStateTransition& dep_t, const ProofWithPublicInputs& dep_p, const VerifierOnlyCircuitData& dep_vd,
    const MerkleProofCore<>& incl, const GlobalUserTreeAggregatorHeader& header, const ProofWithPublicInputs& guta_p,
    const VerifierOnlyCircuitData& guta_vd) const {
  using H = vyn_crypto::hash::PoseidonHash;
  // H(start, end) is the form in which the type 0 and 18 circuits publish their transition, at
  // 15-18, so these lines can be compared with the logged public inputs.
  spdlog::debug("r: {}", H::v_two_to_one(reg_t.state_transition_start, reg_t.state_transition_end).to_string());
  spdlog::debug("d: {}", H::v_two_to_one(dep_t.state_transition_start, dep_t.state_transition_end).to_string());
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(gadget.set_witness_params(pw, reg_t, reg_p, reg_vd, dep_t, dep_p, dep_vd, incl, header, guta_p, guta_vd));
  // Two proofs are made in sequence: the base proof over the three children, then the minified one
  // that is returned. An error in the first skips the second.
  auto base = prove_circuit(*base_circuit_data, std::move(pw));
  if (!base) return base;
  auto out = minifier->prove(*base);
  if (!out) return common::circuit_error(std::move(out));
  return std::move(*out);
}

CircuitResult<ProofWithPublicInputs> VerifyAggUserRegistartionDeployContractsGUTACircuit::prove_job(
    const JobContext<Input>& job) const {
  // Dependencies are positional: 0 is registration, 1 deployment, 2 GUTA. Both the dependency list
  // and the proof list are indexed without a check here, so the caller must supply three entries
  // in that order. The verifier data for 1 and 2 is looked up by the dependency's own circuit
  // type, since different circuits can stand in the same position.
  const auto& lib = *job.library;
  auto dep_vd = guta::library_verifier_data(lib, job.dependencies[1].circuit_type);
  if (!dep_vd) return std::unexpected(std::move(dep_vd.error()));
  auto guta_vd = guta::library_verifier_data(lib, job.dependencies[2].circuit_type);
  if (!guta_vd) return std::unexpected(std::move(guta_vd.error()));
  // The inclusion proof shows the GUTA child's circuit type to be in the whitelist group of
  // GUTATwoGUTA. Its root has to be the constant given to create(), or the witness can't satisfy
  // the circuit.
  auto incl = guta::library_inclusion_proof(lib, vyn_core::ProvingJobCircuitType::GUTATwoGUTA,
                                            job.dependencies[2].circuit_type);
  if (!incl) return std::unexpected(std::move(incl.error()));
  const Input& in = job.input;
  return prove_base(in.register_users_state_transition, job.dependency_proofs[0], *job.first_verifier_data,
                    in.deploy_contracts_state_transition, job.dependency_proofs[1], *dep_vd, *incl,
                    in.guta_proof_header, job.dependency_proofs[2], *guta_vd);
}

// ---- type 32 ------------------------------------------------------------------------

CheckpointStateTransitionCoreGadget CheckpointStateTransitionCoreGadget::add_virtual_to(CircuitBuilder& b,
                                                                                        size_t height) {
  CheckpointStateTransitionCoreGadget g;
  g.append_checkpoint_tree_proof = mg::DeltaMerkleProofGadget::add_virtual_to_append_only(b, height);
  g.previous_checkpoint_proof = mg::MerkleProofGadget::add_virtual_to_append_only(b, height);
  const auto& a = g.append_checkpoint_tree_proof;
  const auto& p = g.previous_checkpoint_proof;
  // The slot must have been empty before, so an append can't overwrite an existing checkpoint.
  connect_hash(b, a.old_value, zero_hash_target(b));
  // Both proofs must speak of the same tree state; otherwise the previous leaf could come from a
  // different tree than the one being extended.
  connect_hash(b, a.old_root, p.root);
  // The expression is 1 * index * 1 + 1 * 1, so the new leaf sits directly after the previous one:
  // previous index 41 forces append index 42. No gap can arise, and a checkpoint must already
  // exist for this circuit to be usable.
  b.connect(a.index, b.arithmetic(F::ONE, F::ONE, p.index, b.one(), b.one()));
  g.old_checkpoint_tree_root = p.root;
  g.new_checkpoint_tree_root = a.new_root;
  g.old_checkpoint_leaf_hash = p.value;
  g.new_checkpoint_leaf_hash = a.new_value;
  return g;
}

CircuitResult<void> CheckpointStateTransitionCoreGadget::set_witness_params(varnak2::WitnessWrite& w,
                                                                            const DeltaMerkleProofCore<>& append,
                                                                            const MerkleProofCore<>& previous) const {
  VYN_CIRCUIT_TRY(lift(append_checkpoint_tree_proof.set_witness_proof(w, append)));
  return lift(previous_checkpoint_proof.set_witness_proof(w, previous));
}

CheckpointStateTransitionChildProofsGadget CheckpointStateTransitionChildProofsGadget::add_virtual_to(
    CircuitBuilder& b, const CommonCircuitData& child_common, uint64_t cap_height, const VHashOut& child_fingerprint) {
  namespace gv = gadgets::vdata;
  CheckpointStateTransitionChildProofsGadget g;
  g.child_common = std::make_shared<const CommonCircuitData>(child_common);
  g.child_verifier_data = guta::add_virtual_verifier_data(b, cap_height);
  g.child_proof = varnak2::add_virtual_proof_with_pis(b, child_common);
  varnak2::verify_proof(b, g.child_proof, g.child_verifier_data, child_common);
  const HashOutTarget fp = vyn_common_circuit::treeprover::vrecursion::verifier_data_fingerprint(b, g.child_verifier_data);
  // The verifier data is a witness, so by itself it could belong to any circuit of the same shape.
  // Hashing it inside the circuit and fixing the result to a constant admits proofs of the one
  // expected child circuit.
  connect_hash(b, fp, b.constant_hash(child_fingerprint.hash));
  const auto& pis = g.child_proof.public_inputs;
  VYN_ASSERT(pis.size() >= STATE_TRANSITION_PUBLIC_INPUTS, "the checkpoint child proof needs 19 public inputs");
  g.jobs_completed = {pis[16], pis[17], pis[18]};
  const VHashOut empty = vyn_crypto::hash::get_zero_hash<VHashOut>(CHECKPOINT_TREE_HEIGHT);
  // The deposit and withdrawal roots are constants, equal on the old and new side, so this
  // transition can't change either of them.
  const HashOutTarget empty_deposit = b.constant_hash(empty.hash);
  const HashOutTarget empty_withdrawal = b.constant_hash(empty.hash);

  auto& in = g.input_copy;
  in.register_users_old_root = b.new_virtual_hash();
  in.register_users_new_root = b.new_virtual_hash();
  in.deploy_contracts_old_root = b.new_virtual_hash();
  in.deploy_contracts_new_root = b.new_virtual_hash();
  in.guta_header = guta::GlobalUserTreeAggregatorHeaderGadget::add_virtual_to(b);
  const auto& st = in.guta_header.state_transition;
  // The header's node is the user tree's root, as the coordinator plans it: a proof of any
  // lower node would otherwise stand for the whole tree.
  b.connect(st.node_index, b.zero());
  b.connect(st.node_level, b.zero());
  // The order of the five roots enters the hash of the chain root. Old and new side must list them
  // alike: contracts, deposits, users, withdrawals, registrations.
  g.old_state_roots = {in.deploy_contracts_old_root, empty_deposit, st.old_node_value, empty_withdrawal,
                       in.register_users_old_root};
  g.new_state_roots = {in.deploy_contracts_new_root, empty_deposit, st.new_node_value, empty_withdrawal,
                       in.register_users_new_root};
  g.old_stats = gv::VYNCheckpointLeafStatsGadget::create_virtual(b);
  g.new_block_time = b.new_virtual_target();
  g.random_seed_contribution = b.new_virtual_hash();
  g.new_rewards_commitment = {b.new_virtual_hash(), b.new_virtual_hash(), b.new_virtual_hash()};
  g.old_global_chain_root = g.old_state_roots.to_hash(b);
  g.new_global_chain_root = g.new_state_roots.to_hash(b);
  // The new seed is derived from the old one and the contribution, so it depends on the whole
  // chain of earlier seeds and can't be set freely.
  const HashOutTarget new_seed = hash_two(b, g.old_stats.random_seed, g.random_seed_contribution);
  // Strictly later than the previous checkpoint.
  const varnak2::BoolTarget not_later =
      vyn_common_circuit::builder::is_less_than_or_equal_split(b, 60, g.new_block_time, g.old_stats.block_time);
  // The expression is 1 - not_later and must equal 1, so not_later must be 0. With an old time of
  // 1000, a new time of 1000 gives not_later = 1 and 0 = 1 fails, while 1001 gives not_later = 0
  // and passes.
  b.connect(b.arithmetic(F::NEG_ONE, F::ONE, not_later.target, b.one(), b.one()), b.one());

  auto& ns = g.new_stats;
  const auto& hs = in.guta_header.stats;
  // These figures come straight from the GUTA header, which the combined hash ties to the child
  // proof. The old leaf's figures are not added in, so the new leaf describes this checkpoint
  // alone.
  ns.fees_collected = hs.fees_collected;
  ns.user_ops_processed = hs.user_ops_processed;
  ns.total_transactions = hs.total_transactions;
  ns.slots_modified = hs.slots_modified;
  ns.pm_jobs_completed = {g.jobs_completed[0], g.jobs_completed[1], g.jobs_completed[2]};
  ns.block_time = g.new_block_time;
  ns.random_seed = new_seed;
  ns.pm_rewards_commitment = g.new_rewards_commitment;
  for (auto& t : ns.da_challenges_claimed) t = b.zero();

  // Until here the roots and the header in the input copy are free witness values. This equality
  // with the child's first public hash binds them to what the child proved, and the three below do
  // the same for the reward roots.
  connect_hash(b, in.get_combined_hash(b), hash_at(pis, 0));
  connect_hash(b, g.new_rewards_commitment.register_users_root, hash_at(pis, 4));
  connect_hash(b, g.new_rewards_commitment.deploy_contracts_root, hash_at(pis, 8));
  connect_hash(b, g.new_rewards_commitment.gutas_root, hash_at(pis, 12));
  // The old checkpoint root named by the GUTA header is handed out so that create() can connect it
  // to the tree the new leaf is appended to.
  g.expected_old_checkpoint_tree_root = in.guta_header.checkpoint_tree_root;
  return g;
}

CircuitResult<void> CheckpointStateTransitionChildProofsGadget::set_witness_params(
    varnak2::WitnessWrite& w, const ci::VCVYNCheckpointStateTransitionInputPartial& partial,
    const ProofWithPublicInputs& proof, const VerifierOnlyCircuitData& vd) const {
  const auto& h = partial.part_1_header;
  // Just the independent values are assigned. The new stats, both chain roots and the new seed
  // follow from them inside the circuit, so a value that disagrees with the child proof makes
  // proving fail.
  VYN_CIRCUIT_TRY(input_copy.set_witness_params(w, h.register_users_state_transition, h.deploy_contracts_state_transition,
                                                h.guta_proof_header));
  VYN_CIRCUIT_TRY(lift(old_stats.set_witness(w, partial.old_stats)));
  VYN_CIRCUIT_TRY(set_value(w, new_block_time, F{partial.block_time}));
  VYN_CIRCUIT_TRY(set_hash(w, random_seed_contribution, partial.final_random_seed_contribution));
  VYN_CIRCUIT_TRY(lift(new_rewards_commitment.set_witness(w, partial.pm_rewards_commitment)));
  VYN_CIRCUIT_TRY(guta::check_dependency_shape(proof, *child_common));
  if (auto r = varnak2::set_proof_with_pis_target(w, child_proof, proof); !r) return common::circuit_error(std::move(r));
  return guta::set_verifier_data(w, child_verifier_data, vd);
}

VYNCheckpointStateTransitionCircuit VYNCheckpointStateTransitionCircuit::create(const CommonCircuitData& child_common,
                                                                                uint64_t child_cap_height,
                                                                                const VHashOut& child_fingerprint) {
  CircuitBuilder b = guta::new_guta_builder();
  VYNCheckpointStateTransitionCircuit c;
  c.child = CheckpointStateTransitionChildProofsGadget::add_virtual_to(b, child_common, child_cap_height, child_fingerprint);
  c.core = CheckpointStateTransitionCoreGadget::add_virtual_to(b, CHECKPOINT_TREE_HEIGHT);
  // A checkpoint leaf is H(chain root, stats hash), built the same way for old and new so that
  // this checkpoint's new leaf can serve as the next one's old leaf.
  const HashOutTarget old_leaf = hash_two(b, c.child.old_global_chain_root, c.child.old_stats.to_hash(b));
  const HashOutTarget new_leaf = hash_two(b, c.child.new_global_chain_root, c.child.new_stats.to_hash(b));
  spdlog::debug(
      "🏛️ Checkpoint State Transition - expected_old_leaf_hash: {}, expected_new_leaf_hash: {}, "
      "expected_old_checkpoint_root: {}, core_checkpoint_gadget: {} {}",
      old_leaf.to_debug_string(), new_leaf.to_debug_string(), c.child.expected_old_checkpoint_tree_root.to_debug_string(),
      c.core.append_checkpoint_tree_proof.debug_string(), c.core.previous_checkpoint_proof.debug_string());
  // These three connections join the two halves of the circuit. They make the proven old state the
  // leaf really stored before, the computed new state the leaf being appended, and the tree the
  // GUTA work relied on the one being extended.
  connect_hash(b, old_leaf, c.core.old_checkpoint_leaf_hash);
  connect_hash(b, new_leaf, c.core.new_checkpoint_leaf_hash);
  connect_hash(b, c.child.expected_old_checkpoint_tree_root, c.core.old_checkpoint_tree_root);
  spdlog::debug("🏛️ Checkpoint State Transition - new_checkpoint_root: {}", c.core.new_checkpoint_tree_root.to_debug_string());
  c.reward_leaf = b.new_virtual_hash();
  const HashOutTarget branch = guta::leaf_reward_branch(b);
  // The layout is shared with types 0 and 18, but 11-14 and 15-18 hold the old and new checkpoint
  // roots themselves, not a whitelist and a transition hash.
  register_state_transition_public_inputs(b, branch, c.reward_leaf, c.child.jobs_completed,
                                          c.core.old_checkpoint_tree_root, c.core.new_checkpoint_tree_root);
  vyn_common_circuit::builder::add_vyn_type_b_common_gates(b);
  store_built(c, std::move(b));
  return c;
}

CircuitResult<ProofWithPublicInputs> VYNCheckpointStateTransitionCircuit::prove_base(const Input& in,
                                                                                    const ProofWithPublicInputs& proof,
                                                                                    const VerifierOnlyCircuitData& vd,
                                                                                    const VHashOut& key) const {
  varnak2::PartialWitness pw;
  VYN_CIRCUIT_TRY(set_hash(pw, reward_leaf, key));
  spdlog::debug(
      "🏛️ Checkpoint State Transition prove_base - worker_public_key: {}, append_checkpoint_proof (index: {}, "
      "siblings_len: {}), previous_checkpoint_proof (index: {}, siblings_len: {})",
      key.to_string(), in.append_checkpoint_tree_proof.index, in.append_checkpoint_tree_proof.siblings.size(),
      in.previous_checkpoint_proof.index, in.previous_checkpoint_proof.siblings.size());
  // The two halves fill separate targets, so their order is free. Whether they fit together, for
  // instance the computed new leaf and the one in the append proof, is settled by the circuit's
  // constraints when the proof is made.
  VYN_CIRCUIT_TRY(child.set_witness_params(pw, in.partial, proof, vd));
  VYN_CIRCUIT_TRY(core.set_witness_params(pw, in.append_checkpoint_tree_proof, in.previous_checkpoint_proof));
  return prove_circuit(*circuit_data, std::move(pw));
}

}  // namespace vyn_rollup_circuit::coordinator
