// The realm edge's intake of a user's end cap: every check against the realm's committed
// state and the circuit library, then the proof and its two drain items in one Redis step,
// one queued end cap of a user at a time.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vyn_core/job/drain_queue.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_node/realm/edge/mod.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace vyn_node::realm::edge {

namespace asio = boost::asio;
using Reader = vyn_store::store::realm::VYNRealmStoreReaderAsync;
using vyn_core::VHashOut;
using vyn_data::guta::end_cap_input::UserEndCapNonProofCoreInputQueueItem;

namespace {

// Writes each element in its canonical form, so equal field values print alike: 5 and 7 give "[5,
// 7]", and an empty list gives "[]".
std::string public_inputs_list(const std::vector<field::GoldilocksField>& inputs) {
  std::string out = "[";
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(inputs[i].to_canonical_u64());
  }
  return out + "]";
}

}  // namespace

// Works from cheap checks on the input alone, through checks against the stored checkpoint and
// user leaf, to verifying the proof. The proof store is written only by the last call, so a return
// before it leaves no proof and no queue item behind.
asio::awaitable<NodeResult<void>> RealmEdgeContext::handle_recv_end_cap_from_user(
    SubmitUserEndCapNonProofInput input, varnak2::ProofWithPublicInputs proof) const {
  // The level is tested first because the JSON text is an argument and would be built even when
  // debug logging is off.
  if (spdlog::should_log(spdlog::level::debug))
    spdlog::debug("Processing user end cap input: {}", vyn_core::to_json_value(input).dump(2));
  // The loop that fills inputs_hash reads exactly the indices 0 to 3 and relies on this count.
  if (proof.public_inputs.size() != 4) co_return std::unexpected(NodeError("invalid proof"));
  if (input.contract_state_updates.empty())
    co_return std::unexpected(NodeError("invalid contract_state_updates: cannot be empty"));

  // A reference into input, which is a by-value parameter and so lives in the coroutine frame
  // across every co_await below.
  const auto& core = input.core;
  const uint64_t user_id = core.new_user_leaf.user_id;
  // A realm covers the half-open range from lo to hi. With 1000 users per realm, realm 2 takes ids
  // 2000 to 2999, and 3000 belongs to realm 3.
  const uint64_t lo = realm_config.users_per_realm * realm_config.realm_id;
  const uint64_t hi = realm_config.users_per_realm * (uint64_t{realm_config.realm_id} + 1);
  if (user_id < lo || user_id >= hi)
    co_return std::unexpected(NodeError(fmt::format("user id {} is not in this realm {}", user_id, realm_config.realm_id)));

  spdlog::info("build contract height cache and validate");
  // A coordinator that cannot answer leaves the end cap unchecked: refused, to be sent again.
  auto cache = co_await contract_heights->heights_of(input);
  if (!cache) co_return std::unexpected(NodeError(std::move(cache.error().message)));
  spdlog::info("ensure simple self consistent");
  // The four public inputs are packed into one hash, which is handed with the contract heights to
  // the consistency check. A mismatch ends the request before the realm's checkpoint is looked up.
  VHashOut inputs_hash;
  for (size_t i = 0; i < 4; ++i) inputs_hash.hash.elements[i] = proof.public_inputs[i];
  if (auto ok = input.ensure_simple_self_consistent(inputs_hash, *cache); !ok)
    co_return std::unexpected(NodeError(ok.error().message));

  auto latest = co_await get_checkpoint_id_async();
  if (!latest) co_return std::unexpected(latest.error());
  // The store reads and the c + 1 targets below all use this one value. Asking for the latest
  // checkpoint again further down could mix two states if the realm commits while this coroutine
  // is suspended.
  const uint64_t c = *latest;
  const uint64_t e = core.checkpoint_id.to_canonical_u64();
  // An end cap may be proved against the latest checkpoint or an older one, not a future one: with
  // c at 10, 8 and 10 pass and 11 is refused.
  if (e > c) {
    spdlog::info("ensure end cap checkpoint id: {} {} {}", c, e, c + 1);
    co_return std::unexpected(NodeError("invalid checkpoint id"));
  }

  spdlog::info("get_checkpoint_tree_merkle_proof, checkpoint_id={}, end_cap_checkpoint_id={}", c, e);
  auto cp_proof = co_await Reader::get_checkpoint_tree_merkle_proof(*store, c, e);
  if (!cp_proof) co_return std::unexpected(NodeError(cp_proof.error().message));
  // One proof gives two roots: the tree's root as of checkpoint e and its root at c. The first has
  // to equal the root the user proved against, so a session begun at checkpoint 8 can still be
  // accepted when the realm is at 10.
  const auto [historical, current] = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(*cp_proof);
  const VHashOut& submitted_root = core.state_transition.checkpoint_tree_root_hash;
  // A store whose own proof does not give its root is broken; refuse rather than abort.
  if (!(current == cp_proof->root))
    co_return std::unexpected(NodeError("the realm store's checkpoint tree proof does not match its root"));
  if (historical != submitted_root)
    co_return std::unexpected(NodeError(fmt::format("invalid checkpoint tree root for end cap checkpoint {}", e)));
  // The tree grows with later checkpoints, so this difference is normal when e is behind c; it is
  // logged and does not refuse the end cap.
  if (cp_proof->root != submitted_root)
    spdlog::warn("ensure checkpoint_tree_proof: {} == input.core.state_transition.checkpoint_tree_root_hash {}",
                 cp_proof->root.to_string(), submitted_root.to_string());

  spdlog::info("get user{} data at checkpoint {}", user_id, c);
  // The leaf is read at c and not at e. The session may rest on an older checkpoint, but the leaf
  // it starts from must still be the user's current one; otherwise another end cap has changed it
  // in the meantime.
  auto stored = co_await Reader::get_user_leaf_data(*store, c, user_id);
  if (!stored) co_return std::unexpected(NodeError(stored.error().message));
  const VHashOut stored_hash = stored->vfhash();
  if (stored_hash != core.state_transition.start_user_leaf_hash) {
    spdlog::error("ensure expected_start_user_leaf_hash: {} == input.core.state_transition.start_user_leaf_hash {}",
                  stored_hash.to_string(), core.state_transition.start_user_leaf_hash.to_string());
    co_return std::unexpected(NodeError(
        "invalid start user leaf state, potentially submitted a separate end cap while proving the current one"));
  }
  // Equality passes: a leaf last changed at checkpoint 8 accepts a session proved at 8 or later
  // and refuses one at 7.
  if (stored->last_checkpoint_id > e)
    co_return std::unexpected(NodeError(fmt::format(
        "invalid checkpoint {}, expected {} in proving session: cannot go backward", stored->last_checkpoint_id, e)));
  // Only a lower nonce is refused here: with 5 stored, 5 and 6 pass and 4 does not.
  if (stored->nonce > core.new_user_leaf.nonce)
    co_return std::unexpected(NodeError(fmt::format("invalid nonce {}, expected {} in proving session: cannot go backward",
                                                    stored->nonce, core.new_user_leaf.nonce)));

  const VHashOut old_root = stored->user_state_tree_root;
  spdlog::debug("old_user_state_tree_root: \"{}\"", old_root.to_string());
  spdlog::info("verify_and_generate_cst_updates, next_checkpoint_id={}, old_user_state_tree_root={}", c + 1,
               old_root.to_string());
  // Checks the submitted contract state changes starting from the stored root and yields the
  // update that is queued below. It is made for c + 1, the checkpoint after the one all checks
  // were run against.
  auto update = input.verify_and_generate_cst_updates(c + 1, old_root);
  if (!update) co_return std::unexpected(NodeError(update.error().message));

  spdlog::info("verify UserEndCap proof, proof.public_inputs={}", public_inputs_list(proof.public_inputs));
  // Verification comes after the state checks, so an end cap that is stale or does not fit the
  // stored leaf is refused without it.
  auto verified = co_await verify_proof_of_type(vyn_core::ProvingJobCircuitType::UserEndCap, proof);
  if (!verified) co_return std::unexpected(verified.error());

  // The id is made of the realm, the user and the nonce, with a fixed goal_id in place of a
  // checkpoint. The same user and nonce therefore give the same id whichever checkpoint is
  // current, which lets the push below recognise a repeat.
  VProvingJobDataID proof_id;
  proof_id.topic = vyn_core::VJobTopic::GenerateStandardProof;
  proof_id.goal_id = ~uint64_t{0};
  proof_id.circuit_type = vyn_core::ProvingJobCircuitType::UserEndCap;
  proof_id.group_id = realm_config.realm_id;
  proof_id.sub_group_id = static_cast<uint32_t>(user_id);
  proof_id.task_index = static_cast<uint32_t>(core.new_user_leaf.nonce);
  proof_id.data_type = vyn_core::ProvingJobDataType::OutputProof;
  proof_id.data_index = 0;
  spdlog::info("input proof_id: {}", proof_id.debug_string());
  spdlog::info("set proof by id: {}, proof.public_inputs={}", proof_id.debug_string(),
               public_inputs_list(proof.public_inputs));

  UserEndCapNonProofCoreInputQueueItem item;
  // Copied, since core's nonce and start leaf hash are read again after the item has been moved
  // away.
  item.input = core;
  item.checkpoint_tree_proof = *cp_proof;
  item.proof_id = proof_id;
  item.checkpoint_id = c + 1;
  item.channel_id = realm_config.guta_channel_id;
  if (spdlog::should_log(spdlog::level::info))
    spdlog::info("queue item pretty: {}", vyn_core::to_json_value(item).dump(2));
  spdlog::debug("Enqueuing contract state tree update for user {}", user_id);

  // Both entries carry the same checkpoint and user id and differ in their channel, so the state
  // update and the end cap can be matched up when the queues are drained for c + 1.
  vyn_core::WithDrainQueueMetadata<vyn_data::vstore::CSTUserUpdate> cst{
      std::move(*update), {vyn_store::queue::CST_USER_UPDATE_CHANNEL, c + 1, user_id}};
  vyn_core::WithDrainQueueMetadata<UserEndCapNonProofCoreInputQueueItem> queued{
      std::move(item), {realm_config.guta_channel_id, c + 1, user_id}};
  // Both entries are turned into bytes before the store is touched, so an encoding failure cannot
  // leave one queued without the other.
  auto cst_bytes = cst.to_bytes();
  if (!cst_bytes) co_return std::unexpected(NodeError(cst_bytes.error().message));
  auto item_bytes = queued.to_bytes();
  if (!item_bytes) co_return std::unexpected(NodeError(item_bytes.error().message));
  const std::pair<uint64_t, kvv::Bytes> items[] = {{vyn_store::queue::CST_USER_UPDATE_CHANNEL, std::move(*cst_bytes)},
                                                   {realm_config.guta_channel_id, std::move(*item_bytes)}};
  // Check, store and both pushes as one step: two identical submissions queue once, two
  // of one user from the same leaf queue one, and a failure leaves the end cap
  // submittable again.
  const std::string start_leaf = core.state_transition.start_user_leaf_hash.to_string();
  auto pushed = co_await proof_store->set_end_cap_and_push_if_absent(proof_id, proof, items, user_id, start_leaf, 1, c + 1);
  if (!pushed) co_return std::unexpected(NodeError(pushed.error().message));
  using Outcome = vyn_store::queue::EndCapPush::Outcome;
  // The call itself succeeded, yet this outcome and the next are refusals. AlreadyStored concerns
  // this very proof id; UserQueued concerns an end cap of the same user that is still waiting, and
  // reports the checkpoint that one was queued for, which need not be c + 1.
  if (pushed->outcome == Outcome::AlreadyStored)
    co_return std::unexpected(NodeError(fmt::format(
        "already submitted proof for this block: the end cap of user {} with nonce {} waits for checkpoint {}; the "
        "user's next session starts from that checkpoint",
        user_id, core.new_user_leaf.nonce, c + 1)));
  if (pushed->outcome == Outcome::UserQueued)
    co_return std::unexpected(NodeError(
        fmt::format("an end cap of user {} is already queued for checkpoint {}", user_id, pushed->queued_checkpoint)));
  spdlog::debug("enqueued queue item successfully");
  co_return NodeResult<void>{};
}

}  // namespace vyn_node::realm::edge
