#pragma once
// What the aggregation circuits share: the standard configuration, the public-input
// layout, padding to the group's gate floor, the build and the proving call.

#include <array>
#include <memory>
#include <span>

#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "vyn_rollup_circuit/guta/header.hpp"

namespace vyn_rollup_circuit::guta {

// Every aggregation circuit holds at least this many gate instances.
inline constexpr size_t GUTA_GATE_FLOOR = 4096;

struct BuiltCircuit {
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

CircuitBuilder new_guta_builder();
// Fatal "Failed to build circuit" when the build fails.
BuiltCircuit build_guta_circuit(CircuitBuilder&& builder);
void add_constant_gate(CircuitBuilder& builder);
void pad_to_gate_floor(CircuitBuilder& builder);

// Reward branch, reward leaf, the three job counters and the header hash, in order.
void register_guta_public_inputs(CircuitBuilder& builder, const HashOutTarget& reward_branch,
                                 const HashOutTarget& reward_leaf, const std::array<Target, 3>& jobs_completed,
                                 const HashOutTarget& header_hash);
// The reward branch of a job with no aggregation child: the hash of eight zeros.
HashOutTarget leaf_reward_branch(CircuitBuilder& builder);
// Constants (0, 0, 1): one aggregation job.
std::array<Target, 3> leaf_jobs_completed(CircuitBuilder& builder);
// (c8, c9, c10 + 1) of one child.
std::array<Target, 3> one_child_jobs_completed(CircuitBuilder& builder, std::span<const Target> child);
// (a8 + b8, a9 + b9, a10 + b10 + 1).
std::array<Target, 3> two_children_jobs_completed(CircuitBuilder& builder, std::span<const Target> a,
                                                  std::span<const Target> b);

// hash(child node, zeros): the reward branch of a job with one aggregation child.
HashOutTarget one_child_reward_branch(CircuitBuilder& builder, std::span<const Target> child);

// Builds and stores the circuit data and fingerprint into a circuit.
template <class C>
void build_into(C& circuit, CircuitBuilder&& builder) {
  auto built = build_guta_circuit(std::move(builder));
  circuit.circuit_data = std::move(built.circuit_data);
  circuit.fingerprint = built.fingerprint;
}

// The prover's error as the common error.
CircuitResult<varnak2::ProofWithPublicInputs> prove_guta(const varnak2::CircuitData& circuit,
                                                         varnak2::PartialWitness witness);

}  // namespace vyn_rollup_circuit::guta
