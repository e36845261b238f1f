#pragma once
// The opened values of a proof regrouped into the two FRI batches (at zeta, at g·zeta),
// in the order of the FRI instance's polynomials: the order in which they enter the
// transcript and the combined FRI check.

#include <vector>

#include "field/extension.hpp"
#include "varnak2/plonk/proof.hpp"

namespace varnak2 {

struct FriOpeningBatch {
  std::vector<field::QuadraticExtension> values;

  friend bool operator==(const FriOpeningBatch&, const FriOpeningBatch&) = default;
};

struct FriOpenings {
  std::vector<FriOpeningBatch> batches;

  friend bool operator==(const FriOpenings&, const FriOpenings&) = default;
};

// Always two batches. At zeta: constants, sigmas, wires, Zs, partial products, quotient
// chunks, then the lookup values; at g·zeta: the Zs, then the lookup values.
FriOpenings to_fri_openings(const OpeningSet& openings);

}  // namespace varnak2
