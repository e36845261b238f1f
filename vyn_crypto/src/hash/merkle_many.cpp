/*
 * Checks many Merkle proofs in groups of 16, climbing one level at a time so that a single batched
 * permutation hashes one node for each proof still active. Groups run in parallel and write
 * separate ranges of the output, one flag per proof.
 */
#include <algorithm>
#include <array>

#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"

namespace vyn_crypto::hash {

void verify_merkle_proofs_core_many(std::span<const MerkleProofCore<VHashOut>> proofs, std::span<uint8_t> out) {
  VYN_ASSERT(out.size() == proofs.size(), "verify_merkle_proofs_core_many: output size");
  constexpr size_t GROUP = 16;
  // Rounds up: 17 proofs make two groups, the second with k = 1.
  const size_t groups = (proofs.size() + GROUP - 1) / GROUP;
  parallel::for_each_range(groups, [&](size_t g0, size_t g1) {
    std::array<varnak2::PoseidonState, GROUP> st;
    std::array<HashOut, GROUP> cur;
    std::array<size_t, GROUP> active;
    for (size_t g = g0; g < g1; ++g) {
      const size_t first = g * GROUP;
      const size_t k = std::min(GROUP, proofs.size() - first);
      size_t depth = 0;
      for (size_t i = 0; i < k; ++i) {
        const auto& p = proofs[first + i];
        cur[i] = p.value.hash;
        // An overlong proof must not raise the depth; it is skipped at each level and reported as
        // 0.
        if (p.siblings.size() <= MAX_MERKLE_PROOF_SIBLINGS) depth = std::max(depth, p.siblings.size());
      }
      for (size_t level = 0; level < depth; ++level) {
        // Shorter proofs drop out, so states are packed from slot 0 and active maps a slot back to
        // its proof.
        size_t n = 0;
        for (size_t i = 0; i < k; ++i) {
          const auto& p = proofs[first + i];
          if (p.siblings.size() > MAX_MERKLE_PROOF_SIBLINGS || level >= p.siblings.size()) continue;
          const HashOut& s = p.siblings[level].hash;
          const bool right = index_bit(p.index, level);
          const HashOut& l = right ? s : cur[i];
          const HashOut& r = right ? cur[i] : s;
          auto& state = st[n];
          std::copy(l.elements.begin(), l.elements.end(), state.begin());
          std::copy(r.elements.begin(), r.elements.end(), state.begin() + 4);
          // States are reused between levels, so old values here would change the hash.
          std::fill(state.begin() + 8, state.end(), GoldilocksField::ZERO);
          active[n++] = i;
        }
        varnak2::poseidon_permute_many(std::span<varnak2::PoseidonState>(st.data(), n));
        for (size_t j = 0; j < n; ++j) std::copy_n(st[j].begin(), 4, cur[active[j]].elements.begin());
      }
      for (size_t i = 0; i < k; ++i) {
        const auto& p = proofs[first + i];
        out[first + i] = p.siblings.size() <= MAX_MERKLE_PROOF_SIBLINGS && cur[i] == p.root.hash;
      }
    }
  });
}

}  // namespace vyn_crypto::hash
