#pragma once
// Proof minifiers: circuits whose only logic is to verify one proof of a known inner
// circuit and expose its public inputs unchanged, so a proof of any inner circuit turns
// into one of the standard recursion configuration sized like the inner verifier.
// Chains minify repeatedly; only a chain's last step may add gate kinds.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "varnak2/gates/gate.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/config.hpp"
#include "varnak2/plonk/proof.hpp"
#include "varnak2/plonk/proof_targets.hpp"
#include "varnak2/plonk/prover.hpp"

namespace vyn_common_circuit::proof_minifier {

using varnak2::CircuitConfig;
using varnak2::CommonCircuitData;
using varnak2::GateRef;
using varnak2::ProofWithPublicInputs;
using varnak2::ProveResult;
using varnak2::VerifierOnlyCircuitData;

// Build randomness (blinding of the public-input row); the operating system's when null.
using BuildRng = std::shared_ptr<varnak2::RandomSource>;

// Verifier data of the inner circuit built in as constants.
class VYNProofMinifier {
 public:
  static VYNProofMinifier new_with_cfg(const CircuitConfig& config, const VerifierOnlyCircuitData& inner_verifier,
                                       const CommonCircuitData& inner_common,
                                       const std::optional<std::vector<GateRef>>& extra_gates, BuildRng rng = nullptr);

  // The witness error or the prover's error, unchanged.
  ProveResult prove(const ProofWithPublicInputs& inner_proof, varnak2::RandomSource* rng = nullptr) const;

  const varnak2::CircuitData& circuit_data() const { return *circuit_data_; }
  const varnak2::ProofWithPublicInputsTarget& proof_target() const { return proof_target_; }
  const varnak2::HashOut& fingerprint() const { return fingerprint_; }

 private:
  varnak2::ProofWithPublicInputsTarget proof_target_;
  std::shared_ptr<const varnak2::CircuitData> circuit_data_;
  varnak2::HashOut fingerprint_;
};

// Step 0 verifies the inner circuit, step i verifies step i - 1.
class VYNProofMinifierChain {
 public:
  // Only the last step carries the extra gates; n = 0 builds the one-step chain of n = 1
  // without them.
  static VYNProofMinifierChain new_add_gates(const VerifierOnlyCircuitData& inner_verifier,
                                             const CommonCircuitData& inner_common, size_t num_steps,
                                             const std::optional<std::vector<GateRef>>& extra_gates,
                                             BuildRng rng = nullptr);

  ProveResult prove(const ProofWithPublicInputs& inner_proof, varnak2::RandomSource* rng = nullptr) const;

  const std::vector<VYNProofMinifier>& steps() const { return steps_; }
  const varnak2::CircuitData& circuit_data() const { return steps_.back().circuit_data(); }
  const varnak2::HashOut& fingerprint() const { return steps_.back().fingerprint(); }

 private:
  std::vector<VYNProofMinifier> steps_;
};

// Inner verifier data as constants, or as a witness bound to the inner circuit's
// fingerprint.
class VYNProofMinifierDynamic {
 public:
  static VYNProofMinifierDynamic new_with_dynamic_constant_verifier(const VerifierOnlyCircuitData& inner_verifier,
                                                                    const CommonCircuitData& inner_common,
                                                                    bool constant_verifier, BuildRng rng = nullptr);

  ProveResult prove(const ProofWithPublicInputs& inner_proof, varnak2::RandomSource* rng = nullptr) const;

  const varnak2::CircuitData& circuit_data() const { return *circuit_data_; }
  const varnak2::ProofWithPublicInputsTarget& proof_target() const { return proof_target_; }
  // Both present exactly when the verifier data is a witness.
  const std::optional<varnak2::VerifierCircuitTarget>& verifier_data_target() const { return verifier_data_target_; }
  const std::optional<VerifierOnlyCircuitData>& inner_verifier_data() const { return inner_verifier_data_; }
  const varnak2::HashOut& fingerprint() const { return fingerprint_; }

 private:
  varnak2::ProofWithPublicInputsTarget proof_target_;
  std::optional<varnak2::VerifierCircuitTarget> verifier_data_target_;
  std::shared_ptr<const varnak2::CircuitData> circuit_data_;
  std::optional<VerifierOnlyCircuitData> inner_verifier_data_;
  varnak2::HashOut fingerprint_;
};

// One step per flag; may be empty.
class VYNProofMinifierDynamicChain {
 public:
  static VYNProofMinifierDynamicChain new_with_dynamic_constant_verifier(const VerifierOnlyCircuitData& inner_verifier,
                                                                         const CommonCircuitData& inner_common,
                                                                         const std::vector<bool>& flags,
                                                                         BuildRng rng = nullptr);

  // The inner proof itself for an empty chain.
  ProveResult prove(const ProofWithPublicInputs& inner_proof, varnak2::RandomSource* rng = nullptr) const;

  const std::vector<VYNProofMinifierDynamic>& steps() const { return steps_; }

 private:
  std::vector<VYNProofMinifierDynamic> steps_;
};

}  // namespace vyn_common_circuit::proof_minifier
