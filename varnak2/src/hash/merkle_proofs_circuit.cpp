/*
 * Adds gates and constraints to a circuit that tie a leaf to one entry of a Merkle cap. The free
 * functions share one path: the leaf digest is folded with its siblings from the bottom up, then
 * compared with the cap entry at a given index. The other two differ only in where that index
 * comes from.
 */
#include "varnak2/hash/merkle_proofs_circuit.hpp"

#include <algorithm>

#include "varnak2/gadgets/random_access.hpp"
#include "varnak2/gadgets/split_base.hpp"
#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

void verify_merkle_proof_to_cap_with_cap_index(CircuitBuilder& builder, std::span<const Target> leaf_data,
                                               std::span<const BoolTarget> leaf_index_bits, Target cap_index,
                                               const MerkleCapTarget& merkle_cap, const MerkleProofTarget& proof) {
  const Target zero = builder.zero();
  HashOutTarget state = hash_or_noop(builder, leaf_data);

  // Index bits run from the leaf level upwards, one per sibling; bits past this count are not read
  // here.
  const size_t levels = std::min(leaf_index_bits.size(), proof.siblings.size());
  for (size_t i = 0; i < levels; ++i) {
    StateTarget input;
    // Elements after the two digests must be zero, as in the native tree's compression, or the
    // digests would differ.
    input.fill(zero);
    std::copy(state.elements.begin(), state.elements.end(), input.begin());
    std::copy(proof.siblings[i].elements.begin(), proof.siblings[i].elements.end(),
              input.begin() + NUM_HASH_OUT_ELTS);
    // The bit is a circuit value, unknown while building, so child order is settled inside the
    // gadget and not by a branch here.
    const StateTarget out = permute_swapped(builder, input, leaf_index_bits[i]);
    std::copy_n(out.begin(), NUM_HASH_OUT_ELTS, state.elements.begin());
  }

  std::vector<Target> column(merkle_cap.hashes.size());
  // One lookup per digest element, all with the same cap_index, so the elements come from a single
  // cap entry.
  for (size_t j = 0; j < NUM_HASH_OUT_ELTS; ++j) {
    for (size_t k = 0; k < column.size(); ++k) column[k] = merkle_cap.hashes[k].elements[j];
    const Target t = random_access(builder, cap_index, column);
    builder.connect(t, state.elements[j]);
  }
}

void verify_merkle_proof_to_cap(CircuitBuilder& builder, std::span<const Target> leaf_data,
                                std::span<const BoolTarget> leaf_index_bits, const MerkleCapTarget& merkle_cap,
                                const MerkleProofTarget& proof) {
  const size_t levels = std::min(leaf_index_bits.size(), proof.siblings.size());
  // With 10 index bits and 6 siblings, bits 0 to 5 steer the path and bits 6 to 9 form a cap index
  // from 0 to 15.
  const Target cap_index = le_sum(builder, leaf_index_bits.subspan(levels));
  verify_merkle_proof_to_cap_with_cap_index(builder, leaf_data, leaf_index_bits, cap_index, merkle_cap, proof);
}

void verify_merkle_proof(CircuitBuilder& builder, std::span<const Target> leaf_data,
                         std::span<const BoolTarget> leaf_index_bits, const HashOutTarget& merkle_root,
                         const MerkleProofTarget& proof) {
  // A lone root is a cap with one entry, so the index is the constant 0.
  const Target cap_index = builder.zero();
  verify_merkle_proof_to_cap_with_cap_index(builder, leaf_data, leaf_index_bits, cap_index,
                                            MerkleCapTarget{{merkle_root}}, proof);
}

}  // namespace varnak2

namespace varnak2 {

void CircuitBuilder::verify_merkle_proof_to_cap_with_cap_index(std::span<const Target> leaf_data,
                                                               std::span<const BoolTarget> leaf_index_bits,
                                                               Target cap_index, const MerkleCapTarget& merkle_cap,
                                                               const MerkleProofTarget& proof) {
  // The qualifier is needed: unqualified, the name would find this member, which hides the free
  // function.
  varnak2::verify_merkle_proof_to_cap_with_cap_index(*this, leaf_data, leaf_index_bits, cap_index, merkle_cap, proof);
}

}  // namespace varnak2
