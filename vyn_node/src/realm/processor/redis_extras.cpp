#include "vyn_node/realm/processor/redis_extras.hpp"

#include <array>

#include <spdlog/spdlog.h>

namespace vyn_node::realm::processor {

using vyn_core::CoreError;
using vyn_core::CoreErrorKind;
using vyn_core::CoreResult;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VProvingJobDataID;
using vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE;
using vyn_store::queue::ProofStoreRedisAsync;
using vyn_store::queue::RedisCommand;
using vyn_store::queue::RedisReply;

namespace {

CoreError redis_failure(const vyn_store::queue::RedisError& e) { return CoreError{CoreErrorKind::Store, e.message}; }

// The block's own entries: every id of this realm's group except users' end-cap proofs.
bool is_block_entry(const VProvingJobDataID& id, uint32_t realm_id) {
  return id.group_id == realm_id && id.circuit_type != ProvingJobCircuitType::UserEndCap;
}

}  // namespace

vyn_core::Task<uint64_t> remove_checkpoint_proofs(const ProofStoreRedisAsync& store, uint64_t checkpoint_id,
                                                  uint32_t realm_id) {
  auto conn = co_await store.pool().get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  const std::string hash_key = store.proof_hash_key(checkpoint_id);
  auto keys = co_await (*conn)->command(std::move(RedisCommand("HKEYS").arg(hash_key)));
  if (!keys) co_return std::unexpected(redis_failure(keys.error()));
  if (keys->type != RedisReply::Type::Array)
    co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to HKEYS: " + keys->type_name()});
  std::vector<std::string> doomed;
  for (const auto& k : keys->elements) {
    auto id = VProvingJobDataID::try_from_byte_vec(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(k.str.data()), k.str.size()));
    // A field that is no id is not ours to judge; it stays.
    if (id && is_block_entry(*id, realm_id)) doomed.push_back(k.str);
  }
  if (doomed.empty()) co_return uint64_t{0};
  std::array<std::string, 2> hashes;
  hashes[0] = hash_key;
  hashes[1] = store.public_inputs_key();
  for (const std::string& key : hashes) {
    RedisCommand hdel("HDEL");
    hdel.arg(key);
    for (const auto& f : doomed) hdel.arg(std::string_view(f));
    auto r = co_await (*conn)->command(hdel);
    if (!r) co_return std::unexpected(redis_failure(r.error()));
    if (r->is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r->str});
  }
  co_return static_cast<uint64_t>(doomed.size());
}

vyn_core::Task<void> drop_completion_notices(const ProofStoreRedisAsync& store) {
  auto conn = co_await store.pool().get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  auto r = co_await (*conn)->command(std::move(RedisCommand("DEL").arg(store.goal_completion_key())));
  if (!r) co_return std::unexpected(redis_failure(r.error()));
  if (r->is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r->str});
  co_return CoreResult<void>{};
}

namespace {

vyn_core::Task<RedisReply> rilo_command(const vyn_store::queue::ProofStoreRilo& store, const RedisCommand& cmd) {
  auto r = co_await store.commands().command(cmd);
  if (!r) co_return std::unexpected(redis_failure(r.error()));
  if (r->is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r->str});
  co_return std::move(*r);
}

// The fields of `key` (a hash, or a list's elements) that are ids of the block.
vyn_core::Task<std::vector<std::string>> block_fields(const vyn_store::queue::ProofStoreRilo& store, const RedisCommand& read,
                                                      uint64_t checkpoint_id, uint32_t realm_id) {
  auto keys = co_await rilo_command(store, read);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  if (keys->type != RedisReply::Type::Array)
    co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply: " + keys->type_name()});
  std::vector<std::string> out;
  for (const auto& k : keys->elements) {
    auto id = VProvingJobDataID::try_from_byte_vec(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(k.str.data()), k.str.size()));
    if (id && id->goal_id == checkpoint_id && is_block_entry(*id, realm_id)) out.push_back(k.str);
  }
  co_return out;
}

}  // namespace

vyn_core::Task<uint64_t> remove_checkpoint_proofs(const vyn_store::queue::ProofStoreRilo& store, uint64_t checkpoint_id,
                                                  uint32_t realm_id) {
  uint64_t removed = 0;
  std::array<std::string, 2> hashes;
  hashes[0] = store.proof_hash_key();
  hashes[1] = store.counter_hash_key();
  for (const std::string& key : hashes) {
    RedisCommand hkeys("HKEYS");
    hkeys.arg(key);
    auto doomed = co_await block_fields(store, hkeys, checkpoint_id, realm_id);
    if (!doomed) co_return std::unexpected(std::move(doomed.error()));
    if (doomed->empty()) continue;
    RedisCommand hdel("HDEL");
    hdel.arg(key);
    for (const auto& f : *doomed) hdel.arg(std::string_view(f));
    auto r = co_await rilo_command(store, hdel);
    if (!r) co_return std::unexpected(std::move(r.error()));
    if (key == store.proof_hash_key()) removed = doomed->size();
  }
  const std::string list = store.worker_list_key();
  RedisCommand lrange("LRANGE");
  lrange.arg(list).arg("0").arg("-1");
  auto queued = co_await block_fields(store, lrange, checkpoint_id, realm_id);
  if (!queued) co_return std::unexpected(std::move(queued.error()));
  for (const auto& e : *queued) {
    RedisCommand lrem("LREM");
    lrem.arg(list).arg("0").arg(std::string_view(e));
    auto r = co_await rilo_command(store, lrem);
    if (!r) co_return std::unexpected(std::move(r.error()));
  }
  co_return removed;
}

vyn_core::Task<void> drop_completion_notices(const vyn_store::queue::ProofStoreRilo& store) {
  const std::string key = store.goal_completion_key();
  RedisCommand del("DEL");
  del.arg(key);
  auto r = co_await rilo_command(store, del);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return CoreResult<void>{};
}

vyn_core::Task<std::optional<vyn_core::CheckpointSyncInfo>> read_sync_history_item(const ProofStoreRedisAsync& store,
                                                                                   uint64_t index) {
  auto conn = co_await store.pool().get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  auto r = co_await (*conn)->command(
      std::move(RedisCommand("GET").arg(store.history_item_key(CHECKPOINT_SYNC_HISTORY_QUEUE, index))));
  if (!r) co_return std::unexpected(redis_failure(r.error()));
  if (r->is_nil()) co_return std::optional<vyn_core::CheckpointSyncInfo>{};
  if (r->type != RedisReply::Type::String)
    co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to GET: " + r->type_name()});
  auto item = vyn_store::queue::decode_item<vyn_core::CheckpointSyncInfo>(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(r->str.data()), r->str.size()));
  if (!item) co_return std::unexpected(std::move(item.error()));
  co_return std::optional<vyn_core::CheckpointSyncInfo>(std::move(*item));
}

}  // namespace vyn_node::realm::processor
