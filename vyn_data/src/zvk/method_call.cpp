/*
 * Computes the hashes of a method call and of the contexts of a proving session from two_to_one
 * and v_hash_many. Field order and nesting are part of the result, so changing either changes the
 * hashes built on it.
 */
#include "vyn_data/zvk/method_call.hpp"

#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_crypto/hash/utils.hpp"

namespace vyn_data::zvk {

using vyn_crypto::hash::safe_hash_fixed_length;
using vyn_crypto::hash::two_to_one;
using vyn_crypto::hash::v_hash_many;

// Hashes eight elements: the tag first, then three scalars, then the four elements of inputs_hash.
VHashOut method_call_hash(GoldilocksField contract_id, GoldilocksField method_id, GoldilocksField inputs_length,
                          const VHashOut& inputs_hash) {
  const auto& h = inputs_hash.elements();
  const std::array<GoldilocksField, 8> in{GoldilocksField{METHOD_CALL_TAG}, contract_id, method_id, inputs_length, h[0], h[1], h[2], h[3]};
  return v_hash_many(in);
}

// Keeps only the count and the hash of the inputs; vfhash goes through this form, so a full call
// and its compact form hash alike.
ZVKProvingSessionCompactMethodCall ZVKProvingSessionSimpleMethodCall::to_compact() const {
  return {contract_id, method_id, GoldilocksField{inputs.size()}, safe_hash_fixed_length(inputs)};
}

VHashOut ZVKProvingSessionSimpleMethodCall::vfhash() const { return to_compact().vfhash(); }

VHashOut ZorvikCFCProvingSessionStartContext::vfhash() const {
  // Nests from the left: the tree root with the checkpoint leaf, then that with the user leaf.
  const auto x = two_to_one(two_to_one(checkpoint_tree_root, checkpoint_leaf.vfhash()), start_session_user_leaf.vfhash()).elements();
  const std::array<GoldilocksField, 5> in{checkpoint_id, x[0], x[1], x[2], x[3]};
  return v_hash_many(in);
}

VHashOut ZorvikCFCUserTransactionCallStartContext::vfhash() const {
  const VHashOut m = call_data.vfhash();
  const auto y = two_to_one(two_to_one(start_user_contract_tree_root, start_contract_state_tree_root),
                            two_to_one(m, start_deferred_tx_debt_tree_root))
                     .elements();
  const std::array<GoldilocksField, 6> in{y[0], y[1], y[2], y[3], start_user_balance, start_user_event_index};
  return v_hash_many(in);
}

VHashOut ZorvikCFCUserTransactionEndContext::vfhash() const {
  const auto& o = outputs_hash.elements();
  const std::array<GoldilocksField, 7> in{o[0], o[1], o[2], o[3], outputs_length, total_events_emitted, total_balance_spent};
  return two_to_one(two_to_one(end_contract_state_tree_root, end_deferred_tx_debt_tree_root), v_hash_many(in));
}

// The call and end contexts are paired first, and the session start context becomes the left half.
VHashOut ZorvikCFCUserTransactionInputContext::vfhash() const {
  return two_to_one(proving_session_start_ctx.vfhash(),
                    two_to_one(transaction_call_start_ctx.vfhash(), transaction_end_ctx.vfhash()));
}

}  // namespace vyn_data::zvk
