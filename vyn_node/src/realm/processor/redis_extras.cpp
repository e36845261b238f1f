#include "vyn_node/realm/processor/redis_extras.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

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

// The developer tool's store keeps every checkpoint's entries: its hashes and its job
// list are walked a page at a time, never read whole. A hash page passes its values
// (proofs) through the server's script memory, hence the smaller page.
constexpr uint64_t WALK_PAGE = 512;
constexpr uint64_t HASH_PAGE = 128;

std::string le_bytes(uint64_t v, size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

// Appends the elements that are ids of the block, each decoded once.
void append_block_ids(const std::vector<RedisReply>& elements, uint64_t checkpoint_id, uint32_t realm_id,
                      std::vector<std::string>& out) {
  for (const auto& k : elements) {
    auto id = VProvingJobDataID::try_from_byte_vec(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(k.str.data()), k.str.size()));
    if (id && id->goal_id == checkpoint_id && is_block_entry(*id, realm_id)) out.push_back(k.str);
  }
}

// KEYS: a hash. ARGV: cursor, page size, the goal id's 8 bytes, the group id's 4 bytes (as
// in an id's fixed form). One HSCAN page in the server, so that the values stay there:
// {next cursor, the page's fields of that goal and group}.
constexpr std::string_view BLOCK_FIELDS_PAGE_SCRIPT = R"lua(
local page = redis.call('HSCAN', KEYS[1], ARGV[1], 'COUNT', ARGV[2])
local out = {}
local items = page[2]
for i = 1, #items, 2 do
  local f = items[i]
  if #f == 24 and string.sub(f, 2, 9) == ARGV[3] and string.sub(f, 11, 14) == ARGV[4] then out[#out + 1] = f end
end
return {page[1], out}
)lua";

// Deletes the block's fields of hash `key`, a page at a time; how many went.
vyn_core::Task<uint64_t> remove_block_fields(const vyn_store::queue::ProofStoreRilo& store, const std::string& key,
                                             uint64_t checkpoint_id, uint32_t realm_id) {
  const std::string goal = le_bytes(checkpoint_id, 8), group = le_bytes(realm_id, 4);
  uint64_t removed = 0;
  std::string cursor = "0";
  do {
    RedisCommand scan("EVAL");
    scan.arg(BLOCK_FIELDS_PAGE_SCRIPT).arg(1).arg(key).arg(cursor).arg(HASH_PAGE).arg(goal).arg(group);
    auto page = co_await rilo_command(store, scan);
    if (!page) co_return std::unexpected(std::move(page.error()));
    if (page->type != RedisReply::Type::Array || page->elements.size() != 2 ||
        page->elements[1].type != RedisReply::Type::Array)
      co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to a hash page: " + page->type_name()});
    cursor = page->elements[0].str;
    std::vector<std::string> doomed;
    append_block_ids(page->elements[1].elements, checkpoint_id, realm_id, doomed);
    if (doomed.empty()) continue;
    RedisCommand hdel("HDEL");
    hdel.arg(key);
    for (const auto& f : doomed) hdel.arg(std::string_view(f));
    auto r = co_await rilo_command(store, hdel);
    if (!r) co_return std::unexpected(std::move(r.error()));
    removed += static_cast<uint64_t>(std::max<int64_t>(r->integer, 0));
  } while (cursor != "0");
  co_return removed;
}

// Removes the block's ids from the job list. Workers pop at the head and the tool pushes
// at the tail, so the walk counts its pages from the tail: an id not yet looked at never
// moves past it (a push only shows an id twice).
vyn_core::Task<void> remove_block_jobs(const vyn_store::queue::ProofStoreRilo& store, uint64_t checkpoint_id,
                                       uint32_t realm_id) {
  const std::string list = store.worker_list_key();
  std::vector<std::string> doomed;
  for (uint64_t from_tail = 0;; from_tail += WALK_PAGE) {
    RedisCommand page("LRANGE");
    page.arg(list).arg(-static_cast<int64_t>(from_tail + WALK_PAGE)).arg(-static_cast<int64_t>(from_tail + 1));
    auto ids = co_await rilo_command(store, page);
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    if (ids->type != RedisReply::Type::Array)
      co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to LRANGE: " + ids->type_name()});
    append_block_ids(ids->elements, checkpoint_id, realm_id, doomed);
    if (ids->elements.size() < WALK_PAGE) break;
  }
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  for (const auto& e : doomed) {
    RedisCommand lrem("LREM");
    lrem.arg(list).arg("0").arg(std::string_view(e));
    auto r = co_await rilo_command(store, lrem);
    if (!r) co_return std::unexpected(std::move(r.error()));
  }
  co_return CoreResult<void>{};
}

}  // namespace

vyn_core::Task<uint64_t> remove_checkpoint_proofs(const vyn_store::queue::ProofStoreRilo& store, uint64_t checkpoint_id,
                                                  uint32_t realm_id) {
  auto removed = co_await remove_block_fields(store, store.proof_hash_key(), checkpoint_id, realm_id);
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  auto counters = co_await remove_block_fields(store, store.counter_hash_key(), checkpoint_id, realm_id);
  if (!counters) co_return std::unexpected(std::move(counters.error()));
  if (auto r = co_await remove_block_jobs(store, checkpoint_id, realm_id); !r) co_return std::unexpected(std::move(r.error()));
  co_return *removed;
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
