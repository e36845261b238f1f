#pragma once
// A small circuit with four public inputs in the place of the end-cap circuit, so that the
// edge verifies a real proof of an end cap's public-input hash without the user-session
// circuits. The launcher and the tests build the same circuit, which gives the same
// verifier data in both.

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>

#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"

namespace vyn_edge_test {

// `Inputs` public inputs and one gate, verified in the place of a circuit of `Type`.
template <size_t Inputs, vyn_core::ProvingJobCircuitType Type>
struct SmallCircuit {
  varnak2::CircuitData data = build();

  static varnak2::CircuitData build() {
    using F = field::GoldilocksField;
    varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
    varnak2::Target first{};
    for (size_t i = 0; i < Inputs; ++i) {
      varnak2::Target t = b.new_virtual_target();
      if (i == 0) first = t;
      b.append_public_input(t);
    }
    // One gate, so that the circuit is not empty.
    (void)b.arithmetic(F::ONE, F::ONE, first, first, b.constant(F{9}));
    return b.build();
  }

  vyn_crypto::common::GenericCircuitVerifier verifier() const {
    using namespace vyn_crypto::common;
    auto ser = assemble_circuit_library({{Type, data.verifier_data}});
    if (!ser) throw std::runtime_error(ser.error().message);
    SerializedGenericCircuitCommonDataLibraryInfo info{{common_data_hash(data.common_data)}, {{Type}}};
    auto common = GenericCircuitCommonDataLibrary::from_serialized(info, {data.common_data});
    if (!common) throw std::runtime_error(common.error().message);
    return GenericCircuitVerifier(SimpleCircuitLibrary::from_serialized(*ser), std::move(*common));
  }

  varnak2::ProofWithPublicInputs prove_inputs(std::span<const field::GoldilocksField, Inputs> values) const {
    varnak2::PartialWitness pw;
    for (size_t i = 0; i < Inputs; ++i)
      if (!pw.set_target(data.prover_data.public_inputs[i], values[i])) throw std::runtime_error("witness");
    auto p = varnak2::prove(data, std::move(pw));
    if (!p) throw std::runtime_error("prove");
    return *p;
  }
};

struct SmallEndCapCircuit : SmallCircuit<4, vyn_core::ProvingJobCircuitType::UserEndCap> {
  varnak2::ProofWithPublicInputs prove(const vyn_core::VHashOut& inputs_hash) const {
    return prove_inputs(inputs_hash.hash.elements);
  }
};

}  // namespace vyn_edge_test
