/*
 * Holds the steps the GUTA circuits share: making a builder, registering public inputs, deriving
 * rewards and job counts, padding, building and proving. Public inputs follow one layout of 15
 * targets, and the functions that take a child's inputs read them by fixed offsets, so both sides
 * must change together.
 */
#include "vyn_rollup_circuit/guta/circuit_common.hpp"

#include "util/assert.hpp"
#include "varnak2/gates/constant.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"

namespace vyn_rollup_circuit::guta {

using F = field::GoldilocksField;

CircuitBuilder new_guta_builder() { return CircuitBuilder(varnak2::CircuitConfig::standard_recursion_config()); }

BuiltCircuit build_guta_circuit(CircuitBuilder&& builder) {
  auto [data, ok] = builder.try_build_with_options(true);
  VYN_ASSERT(ok, "Failed to build circuit");
  auto shared = std::make_shared<const varnak2::CircuitData>(std::move(data));
  // The fingerprint is taken while shared still owns the data; the return statement then moves the
  // pointer away.
  const VHashOut fp{vyn_crypto::common::get_circuit_fingerprint_generic(shared->verifier_data)};
  return {std::move(shared), fp};
}

// Puts the gate type into the gate set without placing a row.
void add_constant_gate(CircuitBuilder& builder) {
  builder.add_gate_to_gate_set(varnak2::GateRef::make<varnak2::ConstantGate>(builder.config().num_constants));
}

// Adds nothing when the circuit already has enough rows. It must run before the build, which
// consumes the builder.
void pad_to_gate_floor(CircuitBuilder& builder) {
  while (builder.row_count() < GUTA_GATE_FLOOR) builder.add_gate(varnak2::NoopGate{}, {});
}

void register_guta_public_inputs(CircuitBuilder& builder, const HashOutTarget& reward_branch,
                                 const HashOutTarget& reward_leaf, const std::array<Target, 3>& jobs,
                                 const HashOutTarget& header_hash) {
  // Offsets: branch 0 to 3, leaf 4 to 7, jobs 8 to 10, header hash 11 to 14.
  register_hash(builder, reward_branch);
  register_hash(builder, reward_leaf);
  for (const Target& t : jobs) builder.append_public_input(t);
  register_hash(builder, header_hash);
}

HashOutTarget leaf_reward_branch(CircuitBuilder& builder) {
  const HashOutTarget z = zero_hash_target(builder);
  return hash_two(builder, z, z);
}

std::array<Target, 3> leaf_jobs_completed(CircuitBuilder& builder) {
  return {builder.zero(), builder.zero(), builder.one()};
}

std::array<Target, 3> one_child_jobs_completed(CircuitBuilder& builder, std::span<const Target> c) {
  return {c[8], c[9], add(builder, c[10], builder.one())};
}

// Sums each counter and counts this job in the third: (0, 0, 1) and (0, 0, 1) give (0, 0, 3).
std::array<Target, 3> two_children_jobs_completed(CircuitBuilder& builder, std::span<const Target> a,
                                                  std::span<const Target> b) {
  const Target d = add(builder, a[8], b[8]);
  const Target r = add(builder, a[9], b[9]);
  const Target g = add(builder, add(builder, a[10], b[10]), builder.one());
  return {d, r, g};
}

HashOutTarget one_child_reward_branch(CircuitBuilder& builder, std::span<const Target> child) {
  // The first eight inputs are the child's reward branch and leaf; zero fills the place of the
  // absent sibling.
  return hash_two(builder, hash_targets(builder, child.subspan(0, 8)), zero_hash_target(builder));
}

CircuitResult<varnak2::ProofWithPublicInputs> prove_guta(const varnak2::CircuitData& circuit,
                                                         varnak2::PartialWitness witness) {
  auto proof = varnak2::prove(circuit, std::move(witness));
  if (!proof) return common::circuit_error(std::move(proof));
  return std::move(*proof);
}

}  // namespace vyn_rollup_circuit::guta
