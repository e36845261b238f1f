#pragma once
// A small circuit with fifteen public inputs in the place of a realm aggregate circuit
// (GUTATwoGUTA), the aggregate header's hash at 11..14 as the coordinator edge reads it,
// so that the edge verifies a real proof of a realm's submission.

#include "support/small_end_cap_verifier.hpp"

namespace vyn_edge_test {

struct SmallGutaCircuit : SmallCircuit<15, vyn_core::ProvingJobCircuitType::GUTATwoGUTA> {
  varnak2::ProofWithPublicInputs prove(const vyn_core::VHashOut& header_hash) const {
    std::array<field::GoldilocksField, 15> values;
    for (size_t i = 0; i < 15; ++i) values[i] = i >= 11 ? header_hash.hash.elements[i - 11] : field::GoldilocksField{i};
    return prove_inputs(values);
  }
};

}  // namespace vyn_edge_test
