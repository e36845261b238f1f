#pragma once
// Shape check of a proof's caps, opened values and public inputs against its circuit.
// The FRI proof inside is checked separately (fri/validate_shape.hpp).

#include <cstddef>
#include <expected>

#include "varnak2/fri/validate_shape.hpp"
#include "varnak2/plonk/fri_instance.hpp"
#include "varnak2/plonk/proof.hpp"

namespace varnak2 {

// What the check reads of a circuit's common data.
struct ProofShapeCounts {
  CircuitOpeningCounts openings;
  size_t cap_height = 0;
  size_t num_public_inputs = 0;

  // From a circuit's common data (its `fri_params`, `num_public_inputs` and the
  // fields `CircuitOpeningCounts::of` reads).
  template <class Common>
  static ProofShapeCounts of(const Common& common) {
    return ProofShapeCounts{CircuitOpeningCounts::of(common), static_cast<size_t>(common.fri_params.config.cap_height),
                            static_cast<size_t>(common.num_public_inputs)};
  }
};

// The first misfit in the order: the three caps, the nine opened vectors, the number of
// public inputs.
std::expected<void, ProofShapeError> validate_proof_with_pis_shape(const ProofWithPublicInputs& proof,
                                                                   const ProofShapeCounts& counts);

template <class Common>
  requires requires(const Common& c) { c.fri_params; c.num_public_inputs; }
std::expected<void, ProofShapeError> validate_proof_with_pis_shape(const ProofWithPublicInputs& proof,
                                                                   const Common& common_data) {
  return validate_proof_with_pis_shape(proof, ProofShapeCounts::of(common_data));
}

}  // namespace varnak2
