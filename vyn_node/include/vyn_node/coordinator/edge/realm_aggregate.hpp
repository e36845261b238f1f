#pragma once
// A realm's aggregate as both edges take it (the JSON-RPC edge and the in-process one):
// every check reads the one checkpoint the aggregate extends, which must be the latest
// committed one, and the step that queues it re-checks that base in the same script run.
// Otherwise an aggregate checked against one checkpoint could be queued after the next was
// committed, built on a root the coordinator no longer has.

#include <cstdint>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vyn_core/data/sync_records.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_node/coordinator/edge/top_line.hpp"
#include "vyn_node/coordinator/processor/config.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace vyn_node::coordinator::edge {

inline constexpr const char* INVALID_CHECKPOINT_ID = "invalid checkpoint id from realm";
inline constexpr const char* INVALID_OLD_VALUE = "invalid top line proof old value from realm";
inline constexpr const char* INVALID_HEADER_HASH = "invalid realm submit guta proof public inputs hash";
// The stored latest checkpoint is the one the aggregate extends, but the processor has not
// published it (yet, or again after Redis lost it) or is committing the next: state that
// passes, so the realm is told to send again (a base that has moved on meanwhile is
// refused at the next try).
inline constexpr const char* BASE_NOT_PUBLISHED = "the checkpoint the aggregate extends is not published yet; try again";

// A read or write of the coordinator's stores that failed while an aggregate was checked or
// queued: nothing was refused, so the realm is told to send again.
inline constexpr const char* STATE_UNREAD = "the coordinator's state could not be read or written; try again";

// The checkpoint an aggregate may extend, as the coordinator processor publishes it.
inline vyn_store::queue::OnceBase aggregate_base(std::string_view biz_key, uint64_t base) {
  return {fmt::format("GUTABASE-{}", biz_key), fmt::format("GUTACOMMITTING-{}", biz_key), base};
}

struct CheckedAggregate {
  uint64_t base = 0;       // the latest committed checkpoint, which the aggregate extends
  bool no_change = false;  // a no-change aggregate: accepted, with nothing to verify or queue
};

// Every check of an aggregate but its proof's verification, all against checkpoint
// `checkpoint_id - 1`, refused unless that is the latest committed one.
template <class SR>
boost::asio::awaitable<NodeResult<CheckedAggregate>> check_realm_aggregate(
    const SR& store, const vyn_core::SubmitGUTARealmResultAPINoProofInput& input,
    const varnak2::ProofWithPublicInputs& proof, const processor::CoordinatorConfig& cfg, spdlog::logger& log) {
  using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
  using F = field::GoldilocksField;
  auto state = co_await R::get_latest_l2_block_state(store);
  if (!state) co_return std::unexpected(NodeError(STATE_UNREAD, state.error().message));
  const uint64_t base = state->checkpoint_id;
  if (input.checkpoint_id != base + 1) {
    if (input.checkpoint_id <= base)
      SPDLOG_LOGGER_WARN(&log, "⚠️ got guta at old checkpoint {}, expected {}",
                         input.checkpoint_id == 0 ? 0 : input.checkpoint_id - 1, base);
    SPDLOG_LOGGER_WARN(&log, "❌ Invalid checkpoint id from realm: {}, latest checkpoint id {}", input.checkpoint_id, base);
    co_return std::unexpected(NodeError(INVALID_CHECKPOINT_ID));
  }
  auto root = co_await R::get_checkpoint_tree_root(store, base);
  if (!root) co_return std::unexpected(NodeError(STATE_UNREAD, root.error().message));
  if (!(*root == input.checkpoint_tree_root))
    co_return std::unexpected(NodeError(fmt::format("invalid checkpoint tree root {} from realm, expected {}",
                                                    input.checkpoint_tree_root.to_string(), root->to_string())));
  const auto& tl = input.top_line_proof;
  if (auto checked = check_realm_top_line(tl); !checked) co_return std::unexpected(std::move(checked.error()));
  if (tl.index != input.realm_id) co_return std::unexpected(NodeError(state::TOP_LINE_NOT_ALLOWED));
  if (input.circuit_type == vyn_core::ProvingJobCircuitType::GUTANoChange) {
    SPDLOG_LOGGER_INFO(&log, "⚠️ GUTANoChange proof, disabling it");
    co_return CheckedAggregate{base, true};
  }
  if (tl.new_root == tl.old_root) co_return std::unexpected(NodeError("⚠️ realm root should be different"));
  auto current = co_await R::get_user_top_tree_cap_root(store, base, cfg.user_top_tree_height, input.realm_id);
  if (!current) co_return std::unexpected(NodeError(STATE_UNREAD, current.error().message));
  SPDLOG_LOGGER_INFO(&log, "old root from db: {}", current->to_string());
  SPDLOG_LOGGER_INFO(&log, "old root from realm: {}", tl.old_root.to_string());
  if (!(*current == tl.old_root)) {
    SPDLOG_LOGGER_ERROR(&log, "invalid top line proof old value {} from realm, expected {}", tl.old_root.to_string(),
                        current->to_string());
    co_return std::unexpected(NodeError(INVALID_OLD_VALUE));
  }
  const vyn_core::GlobalUserTreeAggregatorHeader header{
      cfg.group_inclusion_root,
      input.checkpoint_tree_root,
      {tl.old_root, tl.new_root, F{tl.index}, F{cfg.user_top_tree_height + tl.siblings.size()}},
      input.guta_stats};
  if (proof.public_inputs.size() < 15) co_return std::unexpected(NodeError(INVALID_HEADER_HASH));
  const vyn_core::VHashOut expected = header.vfhash();
  const auto& pi = proof.public_inputs;
  const vyn_core::VHashOut carried{varnak2::HashOut{{pi[11], pi[12], pi[13], pi[14]}}};
  if (!(expected == carried)) {
    SPDLOG_LOGGER_ERROR(&log, "ensure expected_proof_public_inputs_hash: {} == proof.public_inputs[11..15] {}",
                        expected.to_string(), carried.to_string());
    co_return std::unexpected(NodeError(INVALID_HEADER_HASH));
  }
  co_return CheckedAggregate{base, false};
}

// Stores the proof and queues its item once per realm and checkpoint, while `base` is still
// the checkpoint to extend; a refusal writes nothing.
template <class PS>
boost::asio::awaitable<NodeResult<void>> queue_realm_aggregate(const PS& proof_store, uint64_t base,
                                                               const vyn_core::VProvingJobDataID& proof_id,
                                                               const varnak2::ProofWithPublicInputs& proof, uint64_t realm_id,
                                                               uint64_t channel, std::span<const uint8_t> item,
                                                               const std::string& side_key,
                                                               std::span<const uint8_t> side_value) {
  const uint64_t checkpoint_id = base + 1;
  auto queued = co_await proof_store.set_proof_and_push_once(
      proof_id, proof, aggregate_base(proof_store.biz_key(), base), realm_aggregates_key(proof_store.biz_key(), checkpoint_id),
      std::to_string(realm_id), channel, item, side_key, side_value);
  if (!queued) co_return std::unexpected(NodeError(STATE_UNREAD, queued.error().message));
  switch (*queued) {
    case vyn_store::queue::OncePush::Queued: co_return NodeResult<void>{};
    case vyn_store::queue::OncePush::AlreadyQueued:
      co_return std::unexpected(NodeError(already_submitted_message(realm_id, checkpoint_id)));
    case vyn_store::queue::OncePush::BaseMoved: break;
    case vyn_store::queue::OncePush::BaseNotPublished: co_return std::unexpected(NodeError(BASE_NOT_PUBLISHED));
  }
  co_return std::unexpected(NodeError(INVALID_CHECKPOINT_ID));
}

}  // namespace vyn_node::coordinator::edge
