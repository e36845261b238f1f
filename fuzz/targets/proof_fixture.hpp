#pragma once
// One honest proof of a small circuit under the standard configuration, made once per
// process: the seed of the proof targets and what a changed proof is compared against.

#include <memory>

#include "driver.hpp"
#include "util/assert.hpp"

#include "varnak2/iop/random.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/validate_shape.hpp"
#include "varnak2/plonk/verifier.hpp"

namespace vyn_fuzz {

struct ProofFixture {
  varnak2::CircuitData circuit;
  varnak2::ProofWithPublicInputs proof;
  std::vector<uint8_t> bytes;
};

inline const ProofFixture& proof_fixture() {
  static const ProofFixture fixture = [] {
    using field::GoldilocksField;
    varnak2::CircuitBuilder builder(varnak2::CircuitConfig::standard_recursion_config());
    const varnak2::Target x = builder.new_virtual_target();
    const varnak2::Target y = builder.new_virtual_target();
    const varnak2::Target z =
        builder.arithmetic(GoldilocksField::from_canonical_u64(3), GoldilocksField::from_canonical_u64(5), x, y, x);
    builder.append_public_input(z);
    builder.append_public_input(y);
    auto circuit = builder.build(std::make_shared<varnak2::SeededRandomSource>(1));
    varnak2::PartialWitness pw;
    (void)pw.set_target(x, GoldilocksField::from_canonical_u64(2));
    (void)pw.set_target(y, GoldilocksField::from_canonical_u64(13));
    varnak2::SeededRandomSource rng(2);
    auto proof = varnak2::prove(circuit, std::move(pw), &rng);
    if (!proof) util::fatal("the fuzz fixture's proof failed: " + proof.error().what());
    auto bytes = proof->to_bytes();
    return ProofFixture{std::move(circuit), std::move(*proof), std::move(bytes)};
  }();
  return fixture;
}

// Shape check, then native verification. A proof that verifies must be the honest one:
// any change of any value that still verifies is a fault.
inline void check_read_proof(const varnak2::ProofWithPublicInputs& p) {
  const ProofFixture& fx = proof_fixture();
  if (!varnak2::validate_proof_with_pis_shape(p, fx.circuit.common_data)) return;
  note_accepted();
  auto verified = varnak2::verify_standard_proof(p, fx.circuit.verifier_data, fx.circuit.common_data);
  if (verified && !(p == fx.proof)) fault("a changed proof verifies");
}

}  // namespace vyn_fuzz
