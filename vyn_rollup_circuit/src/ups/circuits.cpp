/*
 * Defines, builds and proves the circuits of a user session: a start step, standard and deferred
 * call steps, and an end cap that closes it. A step publishes H(proof tree root, header hash), and
 * the step or end cap after it takes up the header by matching that header hash against an
 * attested proof in the same tree. The end cap also ties that tree to an aggregate proof and can
 * pass its own proof through a minifier chain. Circuits must come from new_with_config before they
 * prove, since define alone leaves built.circuit_data unset.
 */
#include "vyn_rollup_circuit/ups/circuits.hpp"

#include <utility>
#include <vector>

#include "util/assert.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"

namespace vyn_rollup_circuit::ups {

using gadgets::vdata::connect_hashes;
using gadgets::vdata::empty_tree_root_constant;
using gadgets::vdata::hash_targets;
using gadgets::vdata::hash_two;
using varnak2::CircuitConfig;
using varnak2::ProverError;
using varnak2::ProverErrorKind;

namespace {

// Appends the hash's elements in order, so a reader of the proof finds the hash laid out the same
// way for each circuit here.
void register_hash(CircuitBuilder& b, const HashOutTarget& h) {
  for (const Target& t : h.elements) b.append_public_input(t);
}

// Keeps only the message of a gadget error and files it under the Witness kind, so callers of the
// prove methods handle one error type.
std::unexpected<ProverError> witness_error(const gadgets::RollupWitnessError& e) {
  return std::unexpected(ProverError{ProverErrorKind::Witness, e.message});
}

// Shared proving path: a fresh partial witness is filled by the circuit's own set_witness, and the
// prover runs only if that succeeds. The inputs must match that set_witness in number and order.
// It dereferences built.circuit_data, so the circuit must already be built.
template <class Circuit, class... Input>
ProveResult prove_with(const Circuit& c, varnak2::RandomSource* rng, const Input&... input) {
  varnak2::PartialWitness pw;
  if (auto r = c.set_witness(pw, input...); !r) return witness_error(r.error());
  return varnak2::prove(*c.built.circuit_data, std::move(pw), rng);
}

// A step circuit: its logic, the step shape's gates and padding, then the build.
template <class Circuit, class... Args>
Circuit new_step_circuit(const Args&... args) {
  // The order matters here: define adds the logic, padding then tops up what the logic left, and
  // the build comes last because it consumes the builder.
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  Circuit c = Circuit::define(b, args...);
  pad_to_step_shape(b);
  c.built = build_circuit(std::move(b));
  return c;
}

}  // namespace

// Gives step circuits a common gate set and a minimum size, so one attesting circuit can deal with
// proofs of different steps. The gate set goes in before the loop, so any rows it takes count
// toward UPS_STEP_MIN_GATES. A circuit already at or above the minimum gets no filler and is not
// cut down.
void pad_to_step_shape(CircuitBuilder& builder) {
  vyn_common_circuit::builder::add_vyn_type_b_common_gates(builder);
  while (builder.row_count() < UPS_STEP_MIN_GATES) builder.add_gate(varnak2::NoopGate{}, {});
}

// Consumes the builder and returns the circuit data with its fingerprint. A failed build ends in
// the assertion, so a returned BuiltCircuit holds usable data.
BuiltCircuit build_circuit(CircuitBuilder&& builder) {
  BuiltCircuit out;
  // Must be read before the build, which takes the builder's contents; the count therefore leaves
  // out whatever rows the build itself adds.
  out.gates_before_build = builder.row_count();
  auto [data, ok] = builder.try_build_with_options(true);
  VYN_ASSERT(ok, "Failed to build circuit");
  // Held as shared const data, so copying a circuit object shares one copy of the large prover and
  // verifier tables.
  out.circuit_data = std::make_shared<const varnak2::CircuitData>(std::move(data));
  // Taken from the verifier data, this is the value that whitelists and attestations compare to
  // tell which circuit made a proof.
  out.fingerprint = VHashOut{vyn_crypto::common::get_circuit_fingerprint_generic(out.circuit_data->verifier_data)};
  return out;
}

// ---- start --------------------------------------------------------------------------

UPSStartSessionCircuit UPSStartSessionCircuit::define(CircuitBuilder& builder, const VHashOut& empty_proof_tree_root) {
  // The start step verifies no earlier proof, so its proof tree root is not a witness but the
  // constant passed in. A circuit built for another empty root is a different circuit.
  UPSStartSessionCircuit c;
  c.start_step = UPSStartStepGadget::add_virtual_to(builder);
  const HashOutTarget empty_root = gadgets::vdata::constant_hash(builder, empty_proof_tree_root);
  // Same layout as the call steps, tree root first and header hash second, so a later step can
  // check a start proof and a call proof with the same gadget.
  register_hash(builder, hash_two(builder, empty_root, c.start_step.header_gadget.to_hash(builder)));
  return c;
}

UPSStartSessionCircuit UPSStartSessionCircuit::new_with_config(const VHashOut& empty_proof_tree_root) {
  return new_step_circuit<UPSStartSessionCircuit>(empty_proof_tree_root);
}

RollupWitnessResult UPSStartSessionCircuit::set_witness(WitnessWrite& witness,
                                                        const vyn_data::ups::UPSStartStepInput& input) const {
  return start_step.set_witness(witness, input);
}

ProveResult UPSStartSessionCircuit::prove_base_inner(const vyn_data::ups::UPSStartStepInput& input,
                                                     varnak2::RandomSource* rng) const {
  return prove_with(*this, rng, input);
}

// ---- standard call --------------------------------------------------------------------

UPSCFCStandardTransactionCircuit UPSCFCStandardTransactionCircuit::define(CircuitBuilder& builder,
                                                                          size_t proof_tree_height,
                                                                          size_t step_whitelist_height) {
  UPSCFCStandardTransactionCircuit c;
  // Yields the previous header and the proof tree root that everything below builds on, so it has
  // to be added first.
  c.verify_previous_step =
      VerifyPreviousUPSStepProofInProofTreeGadget::add_virtual_to(builder, proof_tree_height, step_whitelist_height);
  const auto& prev = c.verify_previous_step.previous_step_header;
  // A standard call pops nothing, so the debt roots it starts from are the previous header's own.
  // The deferred circuit differs here by starting from the root left after a pop.
  c.standard_cfc_step = UPSVerifyCFCStandardStepGadget::add_virtual_to_with_corrections(
      builder, prev,
      DebtRootsTargets{prev.current_state.deferred_tx_debt_tree_root, prev.current_state.inline_tx_debt_tree_root},
      c.verify_previous_step.proof_tree_root, proof_tree_height);
  // Publishes the same tree root the previous step was attested in, paired with the header after
  // this call. The root thus covers both attestations used by this step: the previous step and the
  // call proof.
  register_hash(builder, hash_two(builder, c.verify_previous_step.proof_tree_root,
                                  c.standard_cfc_step.new_header.to_hash(builder)));
  return c;
}

UPSCFCStandardTransactionCircuit UPSCFCStandardTransactionCircuit::new_with_config(size_t proof_tree_height,
                                                                                   size_t step_whitelist_height) {
  return new_step_circuit<UPSCFCStandardTransactionCircuit>(proof_tree_height, step_whitelist_height);
}

RollupWitnessResult UPSCFCStandardTransactionCircuit::set_witness(
    WitnessWrite& witness, const vyn_data::ups::UPSCFCStandardTransactionCircuitInput& input) const {
  // Both parts have to be filled: the previous step supplies the old header, and the call step
  // supplies the contexts and tree proofs that turn it into the new one.
  VYN_RW_TRY(verify_previous_step.set_witness(witness, input.verify_previous_ups_step));
  return standard_cfc_step.set_witness(witness, input.standard_cfc_step);
}

ProveResult UPSCFCStandardTransactionCircuit::prove_base_inner(
    const vyn_data::ups::UPSCFCStandardTransactionCircuitInput& input, varnak2::RandomSource* rng) const {
  return prove_with(*this, rng, input);
}

// ---- deferred call --------------------------------------------------------------------

UPSCFCDeferredTransactionCircuit UPSCFCDeferredTransactionCircuit::define(CircuitBuilder& builder,
                                                                          size_t proof_tree_height,
                                                                          size_t step_whitelist_height) {
  UPSCFCDeferredTransactionCircuit c;
  c.verify_previous_step =
      VerifyPreviousUPSStepProofInProofTreeGadget::add_virtual_to(builder, proof_tree_height, step_whitelist_height);
  // Wraps the standard call step with a pop from the deferred debt tree, so the call being proven
  // is one that an earlier call left behind.
  c.deferred_tx_cfc_step = UPSVerifyPopDeferredTxStepGadget::add_virtual_to(
      builder, c.verify_previous_step.previous_step_header, c.verify_previous_step.proof_tree_root, proof_tree_height);
  // The new header sits one level deeper than in the standard circuit, because the pop gadget
  // holds the standard step inside it. The published layout is the same.
  register_hash(builder, hash_two(builder, c.verify_previous_step.proof_tree_root,
                                  c.deferred_tx_cfc_step.standard_cfc_step.new_header.to_hash(builder)));
  return c;
}

UPSCFCDeferredTransactionCircuit UPSCFCDeferredTransactionCircuit::new_with_config(size_t proof_tree_height,
                                                                                   size_t step_whitelist_height) {
  return new_step_circuit<UPSCFCDeferredTransactionCircuit>(proof_tree_height, step_whitelist_height);
}

RollupWitnessResult UPSCFCDeferredTransactionCircuit::set_witness(
    WitnessWrite& witness, const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput& input) const {
  // The pop gadget's own set_witness also fills the standard step nested in it, so that step needs
  // no separate write here.
  VYN_RW_TRY(verify_previous_step.set_witness(witness, input.verify_previous_ups_step));
  return deferred_tx_cfc_step.set_witness(witness, input.deferred_tx_cfc_step);
}

ProveResult UPSCFCDeferredTransactionCircuit::prove_base_inner(
    const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput& input, varnak2::RandomSource* rng) const {
  return prove_with(*this, rng, input);
}

// ---- end cap --------------------------------------------------------------------------

UPSStandardEndCapCircuit UPSStandardEndCapCircuit::define(CircuitBuilder& builder,
                                                          const varnak2::CommonCircuitData& aggregation_common_data,
                                                          uint64_t aggregation_degree_bits, size_t proof_tree_height,
                                                          size_t step_whitelist_height, uint64_t network_id,
                                                          const VHashOut& step_whitelist_root,
                                                          const VHashOut& aggregation_whitelist_root) {
  // The degree is passed apart from the common data it describes; a mismatch stops here before any
  // gadget is added for the wrong proof shape.
  VYN_ASSERT(aggregation_common_data.degree_bits() == aggregation_degree_bits,
             "aggregation degree bits differ from the aggregation common data");
  UPSStandardEndCapCircuit c;
  // The cap height comes from the aggregation circuit's config, not this circuit's, because the
  // verifier data checked here belongs to the aggregate.
  c.verify_agg_proof = vyn_common_circuit::treeprover::vrecursion::VerifyAggProofGadget::add_virtual_to(
      builder, aggregation_common_data, aggregation_common_data.config.fri_config.cap_height);
  // Fixes the set of accepted aggregation circuits at build time. Without this link the header
  // could name any whitelist root that the witness supplies.
  connect_hashes(builder, c.verify_agg_proof.header.agg_circuit_whitelist_root,
                 gadgets::vdata::constant_hash(builder, aggregation_whitelist_root));
  // The aggregate must cover the session tree from its first leaf: a leaf before the
  // aggregate's start would enter the tree unverified.
  connect_hashes(builder, c.verify_agg_proof.header.state_transition_start,
                 empty_tree_root_constant(builder, proof_tree_height));

  c.end_cap = UPSEndCapFromProofTreeGadget::add_virtual_to(builder, proof_tree_height, step_whitelist_height, network_id);
  // Steps only carry the step whitelist root along in the header. It is fixed to a known constant
  // here, which settles it for the whole session behind this header.
  connect_hashes(builder, c.end_cap.verify_previous_ups_step.ups_step_circuit_whitelist_root,
                 gadgets::vdata::constant_hash(builder, step_whitelist_root));
  // The aggregate must end at the very tree in which the last step and the signature are attested.
  // Otherwise it would vouch for the leaves of some other tree.
  connect_hashes(builder, c.verify_agg_proof.header.state_transition_end, c.end_cap.proof_tree_root);

  // The public hash covers eight targets: the four elements of the result hash, then fees, user
  // operations, transactions and slots. Whoever recomputes it must keep this order.
  std::vector<Target> pis;
  gadgets::vdata::append_hash(pis, c.end_cap.core.result.to_hash(builder));
  const auto& s = c.end_cap.core.stats;
  pis.insert(pis.end(), {s.fees_collected, s.user_ops_processed, s.total_transactions, s.slots_modified});
  register_hash(builder, hash_targets(builder, pis));
  return c;
}

UPSStandardEndCapCircuit UPSStandardEndCapCircuit::new_with_config(
    const varnak2::CommonCircuitData& aggregation_common_data, uint64_t aggregation_degree_bits,
    size_t proof_tree_height, size_t step_whitelist_height, uint64_t network_id, const VHashOut& step_whitelist_root,
    const VHashOut& aggregation_whitelist_root, bool with_minifier) {
  // Unlike new_step_circuit this does no step padding, as the end cap closes the session and need
  // not have the step shape.
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  UPSStandardEndCapCircuit c = define(b, aggregation_common_data, aggregation_degree_bits, proof_tree_height,
                                      step_whitelist_height, network_id, step_whitelist_root,
                                      aggregation_whitelist_root);
  c.built = build_circuit(std::move(b));
  c.minify = with_minifier;
  // The chain is built from this circuit's verifier and common data, so it can only come after
  // build_circuit.
  if (with_minifier) {
    c.minifier_chain = vyn_common_circuit::proof_minifier::VYNProofMinifierDynamicChain::new_with_dynamic_constant_verifier(
        c.built.circuit_data->verifier_data, c.built.circuit_data->common_data, {false, false});
    // The last step of the chain makes the final proof, so its fingerprint is the one that outside
    // users need. It is stored because output_fingerprint returns a reference.
    c.minifier_fingerprint = VHashOut{c.minifier_chain->steps().back().fingerprint()};
  }
  return c;
}

RollupWitnessResult UPSStandardEndCapCircuit::set_witness(
    WitnessWrite& witness, const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
    const vyn_core::MerkleProofCore<VHashOut>& agg_whitelist_proof,
    const vyn_crypto::common::VRecursionAggStandardHeader& agg_header, const ProofWithPublicInputs& agg_proof,
    const VerifierOnlyCircuitData& agg_verifier_data) const {
  // The end cap and aggregate inputs are written apart, yet the constraints link them: the
  // agg_header's end state must equal the proof tree root in input, or proving fails.
  VYN_RW_TRY(end_cap.set_witness(witness, input));
  VYN_RW_TRY(verify_agg_proof.set_witness(witness, agg_whitelist_proof, agg_header, agg_proof, agg_verifier_data));
  return {};
}

ProveResult UPSStandardEndCapCircuit::prove_base_inner(const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
                                                       const vyn_core::MerkleProofCore<VHashOut>& agg_whitelist_proof,
                                                       const vyn_crypto::common::VRecursionAggStandardHeader& agg_header,
                                                       const ProofWithPublicInputs& agg_proof,
                                                       const VerifierOnlyCircuitData& agg_verifier_data,
                                                       varnak2::RandomSource* rng) const {
  return prove_with(*this, rng, input, agg_whitelist_proof, agg_header, agg_proof, agg_verifier_data);
}

// Proves the end cap and, when a chain was built, runs the result through it. An error from the
// inner proof is returned as it is, and without a minifier the inner proof is the output.
ProveResult UPSStandardEndCapCircuit::prove_base(const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
                                                 const vyn_core::MerkleProofCore<VHashOut>& agg_whitelist_proof,
                                                 const vyn_crypto::common::VRecursionAggStandardHeader& agg_header,
                                                 const ProofWithPublicInputs& agg_proof,
                                                 const VerifierOnlyCircuitData& agg_verifier_data,
                                                 varnak2::RandomSource* rng) const {
  auto inner = prove_base_inner(input, agg_whitelist_proof, agg_header, agg_proof, agg_verifier_data, rng);
  if (!inner || !minify || !minifier_chain) return inner;
  return minifier_chain->prove(*inner, rng);
}

// Describes the circuit of the proof that prove_base returns: the last minifier step if there is
// one, else the end cap itself. The reference lives only as long as this object's data does.
const varnak2::CircuitData& UPSStandardEndCapCircuit::output_circuit_data() const {
  if (minify && minifier_chain && !minifier_chain->steps().empty())
    return minifier_chain->steps().back().circuit_data();
  return *built.circuit_data;
}

// Follows the same choice as prove_base, so the fingerprint goes with the proof handed out and not
// with the inner one.
const VHashOut& UPSStandardEndCapCircuit::output_fingerprint() const {
  return minify && minifier_chain ? minifier_fingerprint : built.fingerprint;
}

}  // namespace vyn_rollup_circuit::ups
