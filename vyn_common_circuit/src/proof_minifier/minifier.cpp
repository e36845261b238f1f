/*
 * Wraps a proof in circuits that verify it and expose the same public inputs again, so that a
 * proof can be passed through one or several recursion steps. A chain is built front to back,
 * since each step needs the verifier and common data of the circuit before it, and proving walks
 * the steps in the same order, feeding each proof to the next. The dynamic variant can take the
 * inner verifier data as witness instead of constants, and then ties it to the expected circuit
 * through a hash. Circuits are built once and reused for every proof.
 */
#include "vyn_common_circuit/proof_minifier/minifier.hpp"

#include <spdlog/spdlog.h>

#include <bit>
#include <chrono>
#include <utility>

#include "util/assert.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/recursion/recursive_verifier.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"

namespace vyn_common_circuit::proof_minifier {

namespace {

using varnak2::CircuitBuilder;
using varnak2::ProverError;
using varnak2::ProverErrorKind;

// Gives failures while filling the witness the same error type as failures of the prover, so
// callers handle a single result type.
ProverError witness_error(std::string message) { return ProverError{ProverErrorKind::Witness, std::move(message)}; }

// Proves with the timer laps of a minifying proof as debug records.
ProveResult timed_prove(const varnak2::CircuitData& data, varnak2::PartialWitness pw, varnak2::RandomSource* rng) {
  const auto start = std::chrono::steady_clock::now();
  spdlog::debug("compress");
  ProveResult res = varnak2::prove(data, std::move(pw), rng);
  spdlog::debug("proved compress: {} ms",
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return res;
}

// Consumes the builder and asserts on failure, so callers never receive a half-built circuit. The
// result is shared and const, which lets copies of a minifier refer to one circuit.
std::shared_ptr<const varnak2::CircuitData> build_circuit(CircuitBuilder&& builder, BuildRng rng) {
  auto [data, ok] = builder.try_build_with_options(true, std::move(rng));
  VYN_ASSERT(ok, "Failed to build circuit");
  return std::make_shared<const varnak2::CircuitData>(std::move(data));
}

}  // namespace

// ---- VYNProofMinifier ---------------------------------------------------------------

VYNProofMinifier VYNProofMinifier::new_with_cfg(const CircuitConfig& config, const VerifierOnlyCircuitData& inner_verifier,
                                                const CommonCircuitData& inner_common,
                                                const std::optional<std::vector<GateRef>>& extra_gates, BuildRng rng) {
  CircuitBuilder builder(config);
  // The inner verifier data becomes part of the circuit, so only proofs of that one inner circuit
  // can satisfy it, and prove has no verifier data to assign.
  const varnak2::VerifierCircuitTarget vd = builder.constant_verifier_data(inner_verifier);
  VYNProofMinifier m;
  m.proof_target_ = varnak2::add_virtual_proof_with_pis(builder, inner_common);
  // Forwarding the inputs unchanged and in order keeps their count and positions the same after
  // any number of steps.
  for (const auto& t : m.proof_target_.public_inputs) builder.append_public_input(t);
  varnak2::verify_proof(builder, m.proof_target_, vd, inner_common);
  // Adds the gate types to the circuit's gate set without placing rows for them. This has to
  // happen before the build, which fixes the common data.
  if (extra_gates)
    for (const GateRef& g : *extra_gates) builder.add_gate_to_gate_set(g);
  m.circuit_data_ = build_circuit(std::move(builder), std::move(rng));
  m.fingerprint_ = vyn_crypto::common::get_circuit_fingerprint_generic(m.circuit_data_->verifier_data);
  return m;
}

ProveResult VYNProofMinifier::prove(const ProofWithPublicInputs& inner_proof, varnak2::RandomSource* rng) const {
  varnak2::PartialWitness pw;
  if (auto r = varnak2::set_proof_with_pis_target(pw, proof_target_, inner_proof); !r)
    return std::unexpected(witness_error(r.error().message));
  return timed_prove(*circuit_data_, std::move(pw), rng);
}

// ---- VYNProofMinifierChain ----------------------------------------------------------

VYNProofMinifierChain VYNProofMinifierChain::new_add_gates(const VerifierOnlyCircuitData& inner_verifier,
                                                           const CommonCircuitData& inner_common, size_t num_steps,
                                                           const std::optional<std::vector<GateRef>>& extra_gates,
                                                           BuildRng rng) {
  const CircuitConfig cfg = CircuitConfig::standard_recursion_config();
  VYNProofMinifierChain chain;
  // Zero steps still yields one minifier, so prove can rely on front(). The extra gates are
  // applied only when exactly one step was requested.
  if (num_steps <= 1) {
    chain.steps_.push_back(VYNProofMinifier::new_with_cfg(cfg, inner_verifier, inner_common,
                                                          num_steps == 1 ? extra_gates : std::nullopt, rng));
    return chain;
  }
  chain.steps_.reserve(num_steps);
  chain.steps_.push_back(VYNProofMinifier::new_with_cfg(cfg, inner_verifier, inner_common, std::nullopt, rng));
  // Only the last step receives the extra gates: with num_steps = 3, steps 0 and 1 are built
  // without them and step 2 with them. rng is copied into each call because later steps need it
  // again.
  for (size_t i = 1; i < num_steps; ++i) {
    const varnak2::CircuitData& prev = chain.steps_.back().circuit_data();
    chain.steps_.push_back(VYNProofMinifier::new_with_cfg(cfg, prev.verifier_data, prev.common_data,
                                                          i + 1 == num_steps ? extra_gates : std::nullopt, rng));
  }
  return chain;
}

ProveResult VYNProofMinifierChain::prove(const ProofWithPublicInputs& inner_proof, varnak2::RandomSource* rng) const {
  ProveResult cur = steps_.front().prove(inner_proof, rng);
  // The loop ends at the first failed step and returns its error, as *cur may only be read while
  // cur holds a proof.
  for (size_t i = 1; i < steps_.size() && cur; ++i) cur = steps_[i].prove(*cur, rng);
  return cur;
}

// ---- VYNProofMinifierDynamic --------------------------------------------------------

VYNProofMinifierDynamic VYNProofMinifierDynamic::new_with_dynamic_constant_verifier(
    const VerifierOnlyCircuitData& inner_verifier, const CommonCircuitData& inner_common, bool constant_verifier,
    BuildRng rng) {
  CircuitBuilder builder(CircuitConfig::standard_recursion_config());
  varnak2::VerifierCircuitTarget vd;
  if (constant_verifier) {
    vd = builder.constant_verifier_data(inner_verifier);
  } else {
    const size_t cap_len = inner_verifier.constants_sigmas_cap.hashes.size();
    // A Merkle cap holds one hash per subtree at a fixed depth, so its length must be a power of
    // two; zero is rejected as well.
    VYN_ASSERT(std::has_single_bit(cap_len), "inner verifier cap length is not a power of two");
    vd.constants_sigmas_cap.hashes.reserve(cap_len);
    for (size_t i = 0; i < cap_len; ++i) vd.constants_sigmas_cap.hashes.push_back(builder.new_virtual_hash());
    vd.circuit_digest = builder.new_virtual_hash();
  }
  VYNProofMinifierDynamic m;
  m.proof_target_ = varnak2::add_virtual_proof_with_pis(builder, inner_common);
  for (const auto& t : m.proof_target_.public_inputs) builder.append_public_input(t);
  varnak2::verify_proof(builder, m.proof_target_, vd, inner_common);
  if (!constant_verifier) {
    // Witness verifier data must carry the inner circuit's fingerprint.
    std::vector<varnak2::Target> elems;
    // Four elements per hash, cap hashes first and the digest last: a cap of 16 gives 4 * 17 = 68.
    // The sequence must match what the native fingerprint hashes, or no witness could satisfy the
    // connections below.
    elems.reserve(4 * (vd.constants_sigmas_cap.hashes.size() + 1));
    for (const auto& h : vd.constants_sigmas_cap.hashes) elems.insert(elems.end(), h.elements.begin(), h.elements.end());
    elems.insert(elems.end(), vd.circuit_digest.elements.begin(), vd.circuit_digest.elements.end());
    const std::vector<varnak2::Target> f = builder.hash_n_to_m_no_pad(elems, 4);
    const varnak2::HashOut native = vyn_crypto::common::get_circuit_fingerprint_generic(inner_verifier);
    // Fixing the hash to constants leaves the verifier data as witness but rules out values with
    // another fingerprint.
    for (size_t j = 0; j < 4; ++j) builder.connect(f[j], builder.constant(native.elements[j]));
    // Target and values are stored together and only in this mode. prove tests the first and then
    // dereferences both.
    m.verifier_data_target_ = vd;
    m.inner_verifier_data_ = inner_verifier;
  }
  m.circuit_data_ = build_circuit(std::move(builder), std::move(rng));
  m.fingerprint_ = vyn_crypto::common::get_circuit_fingerprint_generic(m.circuit_data_->verifier_data);
  return m;
}

ProveResult VYNProofMinifierDynamic::prove(const ProofWithPublicInputs& inner_proof, varnak2::RandomSource* rng) const {
  varnak2::PartialWitness pw;
  if (verifier_data_target_) {
    if (auto r = pw.set_verifier_data_target(*verifier_data_target_, *inner_verifier_data_); !r)
      return std::unexpected(witness_error(r.error().message));
  }
  if (auto r = varnak2::set_proof_with_pis_target(pw, proof_target_, inner_proof); !r)
    return std::unexpected(witness_error(r.error().message));
  return timed_prove(*circuit_data_, std::move(pw), rng);
}

// ---- VYNProofMinifierDynamicChain ---------------------------------------------------

VYNProofMinifierDynamicChain VYNProofMinifierDynamicChain::new_with_dynamic_constant_verifier(
    const VerifierOnlyCircuitData& inner_verifier, const CommonCircuitData& inner_common, const std::vector<bool>& flags,
    BuildRng rng) {
  VYNProofMinifierDynamicChain chain;
  chain.steps_.reserve(flags.size());
  // One step per flag, true meaning constant verifier data. Flags {true, false} build a first step
  // with the given inner circuit baked in and a second that takes the first step's verifier data
  // as witness.
  for (size_t i = 0; i < flags.size(); ++i) {
    if (i == 0) {
      chain.steps_.push_back(
          VYNProofMinifierDynamic::new_with_dynamic_constant_verifier(inner_verifier, inner_common, flags[0], rng));
    } else {
      const varnak2::CircuitData& prev = chain.steps_.back().circuit_data();
      chain.steps_.push_back(VYNProofMinifierDynamic::new_with_dynamic_constant_verifier(
          prev.verifier_data, prev.common_data, flags[i], rng));
    }
  }
  return chain;
}

ProveResult VYNProofMinifierDynamicChain::prove(const ProofWithPublicInputs& inner_proof,
                                                varnak2::RandomSource* rng) const {
  // A chain built from no flags has no steps and hands the proof back unchanged.
  if (steps_.empty()) return inner_proof;
  ProveResult cur = steps_.front().prove(inner_proof, rng);
  for (size_t i = 1; i < steps_.size() && cur; ++i) cur = steps_[i].prove(*cur, rng);
  return cur;
}

}  // namespace vyn_common_circuit::proof_minifier
