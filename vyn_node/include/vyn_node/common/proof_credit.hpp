#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "varnak2/plonk/proof.hpp"
#include "vyn_core/data/vhashout.hpp"

namespace vyn_node {

// Whom a job's proof pays: its reward leaf (public inputs 4 to 7, the recipient's user id
// then three zeros). That is `sender` when the leaf is the sender's own user id
// (`sender_user_id`, none for a key with no user); otherwise the leaf's own text, so that a
// proof copied from another worker, or stored for an earlier job, pays nothing to the key
// that only sent it.
inline std::string bound_credit(const varnak2::ProofWithPublicInputs& proof, const std::string& sender,
                                std::optional<uint64_t> sender_user_id) {
  const auto& pi = proof.public_inputs;
  if (pi.size() < 8) return std::string();
  const vyn_core::VHashOut leaf = vyn_core::VHashOut::from_elements(pi[4].to_canonical_u64(), pi[5].to_canonical_u64(),
                                                                    pi[6].to_canonical_u64(), pi[7].to_canonical_u64());
  if (sender_user_id && leaf == vyn_core::VHashOut::from_elements(*sender_user_id, 0, 0, 0)) return sender;
  return leaf.to_string();
}

}  // namespace vyn_node
