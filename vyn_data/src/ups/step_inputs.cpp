/*
 * Accepts a start step when both Merkle proofs verify and the user tree proof is for the session's
 * start leaf hash.
 */
#include "vyn_data/ups/step_inputs.hpp"

#include "vyn_crypto/hash/merkle/core.hpp"

namespace vyn_data::ups {

bool UPSStartStepInput::is_consistent() const {
  return vyn_crypto::hash::verify_merkle_proof_core(checkpoint_tree_proof) &&
         vyn_crypto::hash::verify_merkle_proof_core(user_tree_proof) &&
         user_tree_proof.value == ups_header.session_start_context.start_session_user_leaf.vfhash();
}

}  // namespace vyn_data::ups
