#include "vyn_store/queue/redis_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "varnak2/util/timing.hpp"

namespace vyn_store::queue {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

spdlog::logger& queue_log() {
  static auto logger = varnak2::target_logger("vyn_store::queue::redis_queue");
  return *logger;
}

CoreError store_error(const RedisError& e) { return CoreError{CoreErrorKind::Store, e.message}; }

asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The field of a job data id in the proof and public-input hashes.
std::string field_of(const VProvingJobDataID& id) {
  const auto b = id.to_fixed_bytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

kvv::Bytes to_bytes(const std::string& s) { return kvv::Bytes(s.begin(), s.end()); }

CoreResult<std::vector<field::GoldilocksField>> decode_public_inputs(std::span<const uint8_t> bytes) {
  util::ByteReader r(bytes);
  auto n = r.get_len(8);
  if (!n) return std::unexpected(CoreError::from(n.error()));
  std::vector<field::GoldilocksField> out;
  out.reserve(*n);
  for (uint64_t i = 0; i < *n; ++i) {
    auto w = r.get_u64();
    if (!w) return std::unexpected(CoreError::from(w.error()));
    if (*w >= field::GoldilocksField::ORDER)
      return std::unexpected(CoreError{CoreErrorKind::InvalidValue,
                                       "public input " + std::to_string(i) + " is not a canonical field element"});
    out.push_back(field::GoldilocksField{*w});
  }
  return out;
}

kvv::Bytes encode_public_inputs(const std::vector<field::GoldilocksField>& inputs) {
  util::ByteWriter w;
  w.reserve(8 + 8 * inputs.size());
  w.put_len(inputs.size());
  for (auto e : inputs) w.put_u64(e.to_canonical_u64());
  return std::move(w).take();
}

// One batch of the public-input clean-up: HSCAN from the cursor and HDEL, in place,
// the fields (24-byte ids) whose goal id is below the threshold. Values never leave
// the server.
constexpr std::string_view PUBLIC_INPUT_CLEANUP_SCRIPT = R"lua(
local r = redis.call('HSCAN', KEYS[1], ARGV[1], 'COUNT', ARGV[3])
local th = ARGV[2]
local doomed = {}
local items = r[2]
for i = 1, #items, 2 do
  local f = items[i]
  if #f == 24 then
    local below = false
    for k = 9, 2, -1 do
      local a = string.byte(f, k)
      local b = string.byte(th, 10 - k)
      if a ~= b then
        below = a < b
        break
      end
    end
    if below then doomed[#doomed + 1] = f end
  end
end
if #doomed > 0 then redis.call('HDEL', KEYS[1], unpack(doomed)) end
return {r[1], #doomed}
)lua";

}  // namespace

// ---- QueueOffsetState ------------------------------------------------------------------------

std::array<uint8_t, QueueOffsetState::SIZE> QueueOffsetState::to_bytes() const {
  std::array<uint8_t, SIZE> out{};
  const uint64_t words[5] = {start_position, end_position, checkpoint_id, channel_id, consumed_count};
  for (size_t w = 0; w < 5; ++w)
    for (size_t i = 0; i < 8; ++i) out[8 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  return out;
}

CoreResult<QueueOffsetState> QueueOffsetState::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != SIZE)
    return std::unexpected(CoreError{CoreErrorKind::InvalidLength, "queue offset state of " +
                                                                       std::to_string(bytes.size()) +
                                                                       " bytes, expected 40"});
  uint64_t words[5] = {};
  for (size_t w = 0; w < 5; ++w)
    for (size_t i = 0; i < 8; ++i) words[w] |= uint64_t(bytes[8 * w + i]) << (8 * i);
  return QueueOffsetState{words[0], words[1], words[2], words[3], words[4]};
}

// ---- key names ---------------------------------------------------------------------------------

std::string ProofStoreRedisAsync::proof_hash_key(uint64_t goal_id) const {
  return "checkpoint_proofs:" + std::to_string(goal_id) + "-" + biz_key_;
}
std::string ProofStoreRedisAsync::public_inputs_key() const { return "public_inputs-" + biz_key_; }
std::string ProofStoreRedisAsync::checkpoint_set_key() const { return "checkpoint_list-" + biz_key_; }
std::string ProofStoreRedisAsync::goal_completion_key() const { return "PSNQV1-" + biz_key_; }
std::string ProofStoreRedisAsync::notification_key(uint64_t list_number) const {
  return "PSNQV1-" + biz_key_ + "-" + std::to_string(list_number);
}
std::string ProofStoreRedisAsync::history_item_key(uint64_t queue, uint64_t index) const {
  return "PSHQV1-" + biz_key_ + "-" + std::to_string(queue) + "_" + std::to_string(index);
}
std::string ProofStoreRedisAsync::history_item_key_signed(uint64_t queue, int64_t index) const {
  return "PSHQV1-" + biz_key_ + "-" + std::to_string(queue) + "_" + std::to_string(index);
}
std::string ProofStoreRedisAsync::history_head_key(uint64_t queue) const {
  return "PSHQV1-" + biz_key_ + "-" + std::to_string(queue);
}
std::string ProofStoreRedisAsync::drain_list_key(uint64_t channel_id) const {
  return "PSWQV1-" + biz_key_ + "-PSDQV1_-" + std::to_string(channel_id);
}
std::string ProofStoreRedisAsync::drain_saved_read_key(uint64_t channel_id) const {
  return "PSWQV1-" + biz_key_ + "-DRAIN_CONSUMPTION_STATE-" + std::to_string(channel_id);
}
std::string ProofStoreRedisAsync::pending_users_key() const { return "RMPUQ-" + biz_key_ + "-PENDING_USERS"; }
std::string ProofStoreRedisAsync::pending_saved_read_key() const { return "RMPUQ-" + biz_key_ + "-CONSUMPTION_STATE"; }

// ---- proofs and bytes --------------------------------------------------------------------------

namespace {
// HGET of one job's field, nil read as empty.
Task<std::string> hget_text(const RedisPool& pool, const std::string& key, const VProvingJobDataID& id) {
  auto conn = co_await pool.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  const std::string field = field_of(id);
  auto r = co_await (*conn)->command(std::move(RedisCommand("HGET").arg(key).arg(field)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  if (r->is_nil()) co_return std::string{};
  if (r->type != RedisReply::Type::String)
    co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to HGET: " + r->type_name()});
  co_return std::move(r->str);
}

std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Task<JobBytes> hget_bytes(const RedisPool& pool, const std::string& key, const VProvingJobDataID& id) {
  auto s = co_await hget_text(pool, key, id);
  if (!s) co_return std::unexpected(std::move(s.error()));
  co_return to_bytes(*s);
}

Task<void> hsetnx(const RedisPool& pool, const std::string& key, const VProvingJobDataID& id,
                  std::span<const uint8_t> value) {
  auto conn = co_await pool.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  const std::string field = field_of(id);
  auto r = co_await (*conn)->command(std::move(RedisCommand("HSETNX").arg(key).arg(field).arg(value)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  co_return CoreResult<void>{};
}
}  // namespace

Task<ProofWithPublicInputs> ProofStoreRedisAsync::get_proof_by_id(const VProvingJobDataID& id) const {
  auto bytes = co_await hget_text(pool_, proof_hash_key(id.goal_id), id);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  auto proof = ProofWithPublicInputs::from_bytes(span_of(*bytes));
  if (!proof) co_return std::unexpected(CoreError::from(proof.error()));
  co_return std::move(*proof);
}

Task<std::vector<field::GoldilocksField>> ProofStoreRedisAsync::get_public_input_by_id(const VProvingJobDataID& id) const {
  auto bytes = co_await hget_text(pool_, public_inputs_key(), id);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return decode_public_inputs(span_of(*bytes));
}

Task<bool> ProofStoreRedisAsync::contains_id(const VProvingJobDataID& id) const {
  auto bytes = co_await hget_text(pool_, proof_hash_key(id.goal_id), id);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return !bytes->empty();
}

Task<JobBytes> ProofStoreRedisAsync::get_bytes_by_id(const VProvingJobDataID& id) const {
  co_return co_await hget_bytes(pool_, proof_hash_key(id.goal_id), id);
}

Task<void> ProofStoreRedisAsync::add_checkpoint(uint64_t goal_id) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  auto r = co_await (*conn)->command(std::move(RedisCommand("SADD").arg(checkpoint_set_key()).arg(goal_id)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  co_return CoreResult<void>{};
}

Task<void> ProofStoreRedisAsync::set_proof_by_id(const VProvingJobDataID& id, const ProofWithPublicInputs& proof) const {
  const auto encoded = proof.to_bytes();
  if (auto r = co_await add_checkpoint(id.goal_id); !r) co_return r;
  const auto inputs = encode_public_inputs(proof.public_inputs);
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  // Both first-write-wins writes in one round trip, the proof first.
  const std::string field = field_of(id), proof_key = proof_hash_key(id.goal_id), inputs_key = public_inputs_key();
  RedisCommand cmds[] = {
      std::move(RedisCommand("HSETNX").arg(proof_key).arg(field).arg(std::span<const uint8_t>(encoded))),
      std::move(RedisCommand("HSETNX").arg(inputs_key).arg(field).arg(std::span<const uint8_t>(inputs))),
  };
  auto replies = co_await (*conn)->pipeline(cmds);
  if (!replies) co_return std::unexpected(store_error(replies.error()));
  for (const auto& r : *replies)
    if (r.is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r.str});
  co_return CoreResult<void>{};
}

Task<void> ProofStoreRedisAsync::set_bytes_by_id(const VProvingJobDataID& id, std::span<const uint8_t> bytes) const {
  if (auto r = co_await add_checkpoint(id.goal_id); !r) co_return r;
  co_return co_await hsetnx(pool_, proof_hash_key(id.goal_id), id, bytes);
}

Task<void> ProofStoreRedisAsync::set_bytes_by_id_batch(std::span<const std::pair<VProvingJobDataID, JobBytes>> pairs) const {
  co_return co_await vyn_core::set_bytes_by_id_batch_core(*this, pairs);
}

Task<uint32_t> ProofStoreRedisAsync::inc_counter_by_id(const VProvingJobDataID& id) const {
  co_return std::unexpected(
      CoreError{CoreErrorKind::Unsupported, "the Redis proof store keeps no counters (" + id.to_hex_string() + ")"});
}

Task<void> ProofStoreRedisAsync::cleanup_old_proofs(uint64_t checkpoint_id, uint64_t keep) const {
  const uint64_t threshold = checkpoint_id > keep ? checkpoint_id - keep : 0;
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  const std::string set_key = checkpoint_set_key();
  auto members = co_await (*conn)->command(std::move(RedisCommand("SMEMBERS").arg(set_key)));
  if (!members) co_return std::unexpected(store_error(members.error()));
  if (members->type != RedisReply::Type::Array)
    co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to SMEMBERS"});
  std::vector<uint64_t> selected;
  for (const auto& m : members->elements) {
    auto goal = reply_u64(m);
    if (!goal) co_return std::unexpected(store_error(goal.error()));
    if (*goal < threshold) selected.push_back(*goal);
  }
  if (selected.empty()) co_return CoreResult<void>{};
  for (uint64_t goal : selected) {
    auto r = co_await (*conn)->command(std::move(RedisCommand("DEL").arg(proof_hash_key(goal))));
    if (!r) co_return std::unexpected(store_error(r.error()));
  }
  RedisCommand srem("SREM");
  srem.arg(set_key);
  for (uint64_t goal : selected) srem.arg(goal);
  if (auto r = co_await (*conn)->command(srem); !r) co_return std::unexpected(store_error(r.error()));

  // The public inputs of those checkpoints go too (they would otherwise grow without end).
  std::string threshold_be(8, '\0');
  for (size_t i = 0; i < 8; ++i) threshold_be[i] = static_cast<char>(threshold >> (8 * (7 - i)));
  const std::string inputs_key = public_inputs_key();
  std::string cursor = "0";
  do {
    RedisCommand eval("EVAL");
    eval.arg(PUBLIC_INPUT_CLEANUP_SCRIPT).arg(1).arg(inputs_key).arg(cursor).arg(threshold_be).arg(1000);
    auto r = co_await (*conn)->command(eval);
    if (!r) co_return std::unexpected(store_error(r.error()));
    if (r->type != RedisReply::Type::Array || r->elements.size() != 2)
      co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to the public-input clean-up"});
    cursor = r->elements[0].str;
  } while (cursor != "0");

  SPDLOG_LOGGER_INFO(&queue_log(), "Cleaned up {} old checkpoints < {}", selected.size(), threshold);
  co_return CoreResult<void>{};
}

// ---- goal completions and notifications ----------------------------------------------------------

Task<void> ProofStoreRedisAsync::notify_core_goal_completed_imm(const VProvingJobDataID& id) const {
  const auto b = id.to_fixed_bytes();
  co_return co_await rpush(goal_completion_key(), b);
}

Task<VProvingJobDataID> ProofStoreRedisAsync::wait_for_block_proving_jobs_imm(uint64_t checkpoint_id,
                                                                              OptionalTimeout timeout) const {
  const auto start = Clock::now();
  const std::string key = goal_completion_key();
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  for (;;) {
    auto r = co_await (*conn)->command(std::move(RedisCommand("LPOP").arg(key)));
    if (!r) co_return std::unexpected(store_error(r.error()));
    auto element = reply_optional_string(*r);
    if (!element) co_return std::unexpected(store_error(element.error()));
    if (*element) {
      const std::string& g = **element;
      if (g.size() != VProvingJobDataID::SIZE) {
        SPDLOG_LOGGER_ERROR(&queue_log(), "g.len() != 24, g.len() = {}, checkpoint_id = {}", g.size(), checkpoint_id);
      } else {
        auto id = VProvingJobDataID::try_from_byte_vec(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(g.data()), g.size()));
        if (!id) {
          SPDLOG_LOGGER_ERROR(&queue_log(),
                              "error deserializing job id in wait_for_block_proving_jobs_imm: {}, checkpoint_id = {}",
                              vyn_core::record::debug_quoted(id.error().message), checkpoint_id);
        } else if (id->topic != vyn_core::VJobTopic::NotifyCoordinatorComplete &&
                   id->topic != vyn_core::VJobTopic::NotifyRealmComplete) {
          SPDLOG_LOGGER_ERROR(&queue_log(), "job is not notify complete, checkpoint_id = {}", checkpoint_id);
        } else if (id->goal_id != checkpoint_id) {
          // Another checkpoint's completion would end this block's wait with its result.
          SPDLOG_LOGGER_WARN(&queue_log(), "notify job {} belongs to checkpoint {}, dropped, checkpoint_id = {}",
                             id->to_hex_string(), id->goal_id, checkpoint_id);
        } else {
          co_return *id;
        }
      }
    }
    if (timeout && Clock::now() - start > *timeout)
      co_return std::unexpected(CoreError{CoreErrorKind::Timeout, vyn_core::TIMEOUT_WAITING_FOR_JOB});
    co_await pause_for(GOAL_POLL_PAUSE);
  }
}

Task<ProofWithPublicInputs> ProofStoreRedisAsync::wait_for_job_proof(const VProvingJobDataID& id,
                                                                     OptionalTimeout timeout) const {
  const VProvingJobDataID output = vyn_core::output_proof_id(id);
  const auto start = Clock::now();
  for (;;) {
    auto proof = co_await get_proof_by_id(output);
    if (proof) co_return proof;
    co_await pause_for(GOAL_POLL_PAUSE);
    if (timeout && Clock::now() - start > *timeout)
      co_return std::unexpected(CoreError{CoreErrorKind::Timeout, vyn_core::TIMEOUT_WAITING_FOR_JOB});
  }
}

Task<void> ProofStoreRedisAsync::enqueue_jobs_imm(std::span<const VProvingJobDataID>) const {
  co_return std::unexpected(CoreError{CoreErrorKind::Unsupported, "the Redis proof store keeps no job queue"});
}

Task<VProvingJobDataID> ProofStoreRedisAsync::wait_for_next_job_imm() const {
  co_return std::unexpected(CoreError{CoreErrorKind::Unsupported, "the Redis proof store keeps no job queue"});
}

// ---- building blocks -------------------------------------------------------------------------------

Task<void> ProofStoreRedisAsync::rpush(const std::string& key, std::span<const uint8_t> bytes) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  auto r = co_await (*conn)->command(std::move(RedisCommand("RPUSH").arg(key).arg(bytes)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  co_return CoreResult<void>{};
}

Task<std::vector<kvv::Bytes>> ProofStoreRedisAsync::lrange(const std::string& key, int64_t stop) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  auto r = co_await (*conn)->command(std::move(RedisCommand("LRANGE").arg(key).arg(0).arg(stop)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  if (r->type != RedisReply::Type::Array)
    co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to LRANGE"});
  std::vector<kvv::Bytes> out;
  out.reserve(r->elements.size());
  for (const auto& e : r->elements) out.push_back(to_bytes(e.str));
  co_return out;
}

Task<void> ProofStoreRedisAsync::save_read(const std::string& key, const QueueOffsetState& state) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  const auto bytes = state.to_bytes();
  auto r = co_await (*conn)->command(
      std::move(RedisCommand("SET").arg(key).arg(std::span<const uint8_t>(bytes)).arg("EX").arg(SAVED_READ_TTL_SECONDS)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  co_return CoreResult<void>{};
}

Task<std::optional<QueueOffsetState>> ProofStoreRedisAsync::load_read(const std::string& key) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  auto r = co_await (*conn)->command(std::move(RedisCommand("GET").arg(key)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  auto v = reply_optional_string(*r);
  if (!v) co_return std::unexpected(store_error(v.error()));
  if (!*v) co_return std::optional<QueueOffsetState>{};
  auto state = QueueOffsetState::from_bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>((*v)->data()), (*v)->size()));
  if (!state) co_return std::unexpected(std::move(state.error()));
  co_return std::optional<QueueOffsetState>(*state);
}

Task<void> ProofStoreRedisAsync::trim_and_forget(const std::string& list_key, const std::string& read_key,
                                                 const QueueOffsetState& state) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  // One transaction: a stop in between must not leave a saved read whose next commit
  // would trim items nobody read.
  RedisCommand cmds[] = {
      std::move(RedisCommand("LTRIM").arg(list_key).arg(state.end_position + 1).arg(-1)),
      std::move(RedisCommand("DEL").arg(read_key)),
  };
  auto replies = co_await (*conn)->transaction(cmds);
  if (!replies) co_return std::unexpected(store_error(replies.error()));
  for (const auto& r : *replies)
    if (r.is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r.str});
  co_return CoreResult<void>{};
}

Task<kvv::Bytes> ProofStoreRedisAsync::pop_waiting(const std::string& key, std::chrono::milliseconds pause) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  for (;;) {
    auto r = co_await (*conn)->command(std::move(RedisCommand("LPOP").arg(key)));
    if (!r) co_return std::unexpected(store_error(r.error()));
    auto element = reply_optional_string(*r);
    if (!element) co_return std::unexpected(store_error(element.error()));
    if (*element) co_return to_bytes(**element);
    co_await pause_for(pause);
  }
}

Task<void> ProofStoreRedisAsync::history_set(uint64_t queue, uint64_t index, std::span<const uint8_t> bytes) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  // The item before the head, so that a head never names a missing item.
  auto item = co_await (*conn)->command(std::move(RedisCommand("SET").arg(history_item_key(queue, index)).arg(bytes)));
  if (!item) co_return std::unexpected(store_error(item.error()));
  auto head = co_await (*conn)->command(std::move(RedisCommand("SET").arg(history_head_key(queue)).arg(index)));
  if (!head) co_return std::unexpected(store_error(head.error()));
  co_return CoreResult<void>{};
}

Task<kvv::Bytes> ProofStoreRedisAsync::history_wait(uint64_t queue, int64_t index) const {
  const std::string head_key = history_head_key(queue);
  int64_t head = -1;
  while (head < index) {
    co_await pause_for(HISTORY_POLL_PAUSE);
    auto conn = co_await pool_.get();
    if (!conn) co_return std::unexpected(store_error(conn.error()));
    auto r = co_await (*conn)->command(std::move(RedisCommand("GET").arg(head_key)));
    if (!r) co_return std::unexpected(store_error(r.error()));
    if (r->is_nil()) {
      head = -1;
      continue;
    }
    auto h = reply_i64(*r);
    if (!h) co_return std::unexpected(store_error(h.error()));
    head = *h;
  }
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  auto r = co_await (*conn)->command(std::move(RedisCommand("GET").arg(history_item_key_signed(queue, head))));
  if (!r) co_return std::unexpected(store_error(r.error()));
  auto s = reply_string_or_empty(*r);
  if (!s) co_return std::unexpected(store_error(s.error()));
  co_return to_bytes(*s);
}

void ProofStoreRedisAsync::log_pushing(const std::string& key) const {
  SPDLOG_LOGGER_DEBUG(&queue_log(), "Pushing job id to queue: {}", vyn_core::record::debug_quoted(key));
}

void ProofStoreRedisAsync::log_drain_read(const QueueOffsetState& state) const {
  SPDLOG_LOGGER_DEBUG(&queue_log(), "Consumed redis {} items from drain queue {} for checkpoint {}",
                      state.consumed_count, state.channel_id, state.checkpoint_id);
}

// ---- drain queue: saved reads and commits ------------------------------------------------------------

Task<std::optional<QueueOffsetState>> ProofStoreRedisAsync::get_last_peek_offset(uint64_t channel_id) const {
  co_return co_await load_read(drain_saved_read_key(channel_id));
}

Task<void> ProofStoreRedisAsync::commit_offset(const QueueOffsetState& state) const {
  if (state.consumed_count == 0) co_return CoreResult<void>{};
  auto r = co_await trim_and_forget(drain_list_key(state.channel_id), drain_saved_read_key(state.channel_id), state);
  if (!r) co_return r;
  SPDLOG_LOGGER_DEBUG(&queue_log(), "Consumed redis {} items for checkpoint {}", state.consumed_count,
                      state.checkpoint_id);
  co_return CoreResult<void>{};
}

// ---- pending users ----------------------------------------------------------------------------------

Task<void> VPendingUserStoreRedis::push_encoded(const std::vector<kvv::Bytes>& users) const {
  auto conn = co_await store_.pool().get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  const std::string key = store_.pending_users_key();
  for (const auto& u : users) {
    auto r = co_await (*conn)->command(std::move(RedisCommand("RPUSH").arg(key).arg(std::span<const uint8_t>(u))));
    if (!r) co_return std::unexpected(store_error(r.error()));
  }
  co_return CoreResult<void>{};
}

Task<uint64_t> VPendingUserStoreRedis::get_pending_users_count() const {
  auto conn = co_await store_.pool().get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  auto r = co_await (*conn)->command(std::move(RedisCommand("LLEN").arg(store_.pending_users_key())));
  if (!r) co_return std::unexpected(store_error(r.error()));
  auto n = reply_u64(*r);
  if (!n) co_return std::unexpected(store_error(n.error()));
  co_return *n;
}

Task<void> VPendingUserStoreRedis::commit_offset(const QueueOffsetState& state) const {
  if (state.consumed_count == 0) co_return CoreResult<void>{};
  auto r = co_await store_.trim_and_forget(store_.pending_users_key(), store_.pending_saved_read_key(), state);
  if (!r) co_return r;
  SPDLOG_LOGGER_DEBUG(&queue_log(), "Committed consumption of {} users for checkpoint {}", state.consumed_count,
                      state.checkpoint_id);
  co_return CoreResult<void>{};
}

Task<std::optional<QueueOffsetState>> VPendingUserStoreRedis::get_last_peek_offset() const {
  co_return co_await store_.load_read(store_.pending_saved_read_key());
}

void VPendingUserStoreRedis::log_read(const QueueOffsetState& state) const {
  SPDLOG_LOGGER_DEBUG(&queue_log(), "Consumed {} users from positions {}-{} for checkpoint {}", state.consumed_count,
                      static_cast<int64_t>(state.start_position), static_cast<int64_t>(state.end_position),
                      state.checkpoint_id);
}

// ---- an end cap's proof and drain items in one step ------------------------------------------------

namespace {
// KEYS: proof hash, public-input hash, checkpoint set, then one drain list per item.
// ARGV: field, proof, public inputs, goal id, then the items.
constexpr std::string_view SET_PROOF_AND_PUSH_SCRIPT = R"lua(
local want = {'hash', 'hash', 'set'}
for i = 1, #KEYS do
  local t = redis.call('TYPE', KEYS[i])['ok']
  local w = want[i] or 'list'
  if t ~= 'none' and t ~= w then
    return redis.error_reply('WRONGTYPE ' .. KEYS[i] .. ' holds a ' .. t .. ', not a ' .. w)
  end
end
if redis.call('HEXISTS', KEYS[1], ARGV[1]) == 1 then return 0 end
redis.call('HSET', KEYS[1], ARGV[1], ARGV[2])
redis.call('HSETNX', KEYS[2], ARGV[1], ARGV[3])
redis.call('SADD', KEYS[3], ARGV[4])
for i = 4, #KEYS do redis.call('RPUSH', KEYS[i], ARGV[i + 1]) end
return 1
)lua";
}  // namespace

Task<bool> ProofStoreRedisAsync::set_proof_and_push_if_absent(
    const VProvingJobDataID& id, const ProofWithPublicInputs& proof,
    std::span<const std::pair<uint64_t, kvv::Bytes>> drain_items) const {
  const auto encoded = proof.to_bytes();
  const auto inputs = encode_public_inputs(proof.public_inputs);
  const std::string field = field_of(id);
  RedisCommand eval("EVAL");
  eval.arg(SET_PROOF_AND_PUSH_SCRIPT).arg(static_cast<uint64_t>(3 + drain_items.size()));
  eval.arg(proof_hash_key(id.goal_id)).arg(public_inputs_key()).arg(checkpoint_set_key());
  for (const auto& [channel, bytes] : drain_items) eval.arg(drain_list_key(channel));
  eval.arg(field).arg(std::span<const uint8_t>(encoded)).arg(std::span<const uint8_t>(inputs)).arg(id.goal_id);
  for (const auto& [channel, bytes] : drain_items) eval.arg(std::span<const uint8_t>(bytes));
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  auto r = co_await (*conn)->command(eval);
  if (!r) co_return std::unexpected(store_error(r.error()));
  auto n = reply_integer(*r);
  if (!n) co_return std::unexpected(store_error(n.error()));
  co_return *n == 1;
}

}  // namespace vyn_store::queue
