/*
 * Builds circuits that hash pairs and fixed-length lists, overwrite one element of a hash, and
 * reject the all-zero hash. The plain hashes concatenate their inputs in order and pass them to
 * the builder's unpadded hash, so argument order matters; the swapped form fills a permutation
 * state directly.
 */
#include "vyn_common_circuit/builder/hash/core.hpp"

#include <vector>

#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"

namespace vyn_common_circuit::builder {

using F = field::GoldilocksField;

HashOutTarget hash_two_to_one(CircuitBuilder& builder, const HashOutTarget& left, const HashOutTarget& right) {
  std::vector<Target> in(left.elements.begin(), left.elements.end());
  in.insert(in.end(), right.elements.begin(), right.elements.end());
  return HashOutTarget::from_vec(builder.hash_n_to_m_no_pad(in, 4));
}

// An index outside 0 to 3 matches no position, and the hash comes back unchanged.
HashOutTarget set_target_in_hash(CircuitBuilder& builder, const HashOutTarget& hash, Target index, Target value) {
  Target k[4];
  for (uint64_t i = 0; i < 4; ++i) k[i] = builder.constant(F{i});
  BoolTarget eq[4];
  for (size_t i = 0; i < 4; ++i) eq[i] = builder.is_equal(index, k[i]);
  HashOutTarget out;
  for (size_t i = 0; i < 4; ++i) {
    // Selects by arithmetic, as eq * value - (eq * old - old). With old = 9 and value = 5, a match
    // gives t = 0 and then 5; a miss gives t = -9 and then 9.
    const Target t = builder.arithmetic(F::ONE, F::NEG_ONE, eq[i].target, hash.elements[i], hash.elements[i]);
    out.elements[i] = builder.arithmetic(F::ONE, F::NEG_ONE, eq[i].target, value, t);
  }
  return out;
}

// One permutation serves both orders, with swap deciding which side comes first.
HashOutTarget two_to_one_swapped(CircuitBuilder& builder, const HashOutTarget& left, const HashOutTarget& right,
                                 BoolTarget swap) {
  varnak2::StateTarget state;
  for (size_t i = 0; i < 4; ++i) {
    state[i] = left.elements[i];
    state[4 + i] = right.elements[i];
  }
  for (size_t i = 8; i < state.size(); ++i) state[i] = builder.zero();
  const varnak2::StateTarget out = varnak2::permute_swapped(builder, state, swap);
  return HashOutTarget{{out[0], out[1], out[2], out[3]}};
}

// The length is a circuit constant placed at both ends, so lists of different length give
// different inputs even without padding: (a) becomes 1, a, 1 and (a, 0) becomes 2, a, 0, 2.
HashOutTarget safe_hash_fixed_length(CircuitBuilder& builder, std::span<const Target> elements) {
  const Target len = builder.constant(F{static_cast<uint64_t>(elements.size())});
  std::vector<Target> in;
  in.reserve(elements.size() + 2);
  in.push_back(len);
  in.insert(in.end(), elements.begin(), elements.end());
  in.push_back(len);
  return HashOutTarget::from_vec(builder.hash_n_to_m_no_pad(in, 4));
}

void ensure_hash_is_non_zero(CircuitBuilder& builder, const HashOutTarget& hash) {
  HashOutTarget zero;
  for (auto& e : zero.elements) e = builder.zero();
  const BoolTarget b = is_equal_hash(builder, hash, zero);
  builder.connect(b.target, builder.zero());
}

}  // namespace vyn_common_circuit::builder
