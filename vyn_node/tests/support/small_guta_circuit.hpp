#pragma once
// A small circuit with fifteen public inputs in the place of a realm aggregate circuit
// (GUTATwoGUTA), the aggregate header's hash at 11..14 as the coordinator edge reads it,
// so that the edge verifies a real proof of a realm's submission.

#include <stdexcept>

#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"

namespace vyn_edge_test {

struct SmallGutaCircuit {
  varnak2::CircuitData data = build();

  static varnak2::CircuitData build() {
    using F = field::GoldilocksField;
    varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
    varnak2::Target first{};
    for (int i = 0; i < 15; ++i) {
      varnak2::Target t = b.new_virtual_target();
      if (i == 0) first = t;
      b.append_public_input(t);
    }
    (void)b.arithmetic(F::ONE, F::ONE, first, first, b.constant(F{9}));
    return b.build();
  }

  vyn_crypto::common::GenericCircuitVerifier verifier() const {
    using namespace vyn_crypto::common;
    using T = vyn_core::ProvingJobCircuitType;
    auto ser = assemble_circuit_library({{T::GUTATwoGUTA, data.verifier_data}});
    if (!ser) throw std::runtime_error(ser.error().message);
    SerializedGenericCircuitCommonDataLibraryInfo info{{common_data_hash(data.common_data)}, {{T::GUTATwoGUTA}}};
    auto common = GenericCircuitCommonDataLibrary::from_serialized(info, {data.common_data});
    if (!common) throw std::runtime_error(common.error().message);
    return GenericCircuitVerifier(SimpleCircuitLibrary::from_serialized(*ser), std::move(*common));
  }

  varnak2::ProofWithPublicInputs prove(const vyn_core::VHashOut& header_hash) const {
    using F = field::GoldilocksField;
    varnak2::PartialWitness pw;
    for (size_t i = 0; i < 15; ++i) {
      const F v = i >= 11 ? header_hash.hash.elements[i - 11] : F{i};
      if (!pw.set_target(data.prover_data.public_inputs[i], v)) throw std::runtime_error("witness");
    }
    auto p = varnak2::prove(data, std::move(pw));
    if (!p) throw std::runtime_error("prove");
    return *p;
  }
};

}  // namespace vyn_edge_test
