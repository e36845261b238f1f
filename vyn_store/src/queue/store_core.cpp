/*
 * Keeps work queues as Redis lists and reports failures as CoreError values instead of exceptions.
 * Goal completions are pushed at the tail and popped at the head, so an entry is gone once a
 * waiter has seen it. The drain queues and the pending users work in two steps: a read leaves the
 * items on the list and records its range as a QueueOffsetState, and a later commit trims that
 * range and deletes the record. Positions count from the current head of the list, so a commit is
 * right only while nothing else has removed items since the read. Key names all carry biz_key_,
 * which keeps queues of different keys apart on one server.
 */
#include "vyn_store/queue/store_core.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "queue/reply_bytes.hpp"

namespace vyn_store::queue {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

CoreError store_error(const RedisError& e) { return CoreError{CoreErrorKind::Store, e.message}; }

// The as_tuple adapter hands the timer's error code back as a value instead of throwing it. That
// value is dropped here, so a caller can't tell a timer that was cut short from one that ran its
// full time; the polling loops just look at the queue again.
asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Packs the id's raw bytes into a string for use as a hash field. The length is passed explicitly
// because the bytes may contain zeros, at which a C-string constructor would stop. The result is
// binary, not printable text.
std::string job_field(const VProvingJobDataID& id) {
  const auto b = id.to_fixed_bytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

namespace {
using detail::to_bytes;
}  // namespace

// ---- QueueOffsetState ------------------------------------------------------------------------

std::array<uint8_t, QueueOffsetState::SIZE> QueueOffsetState::to_bytes() const {
  // Five 64-bit words, each with its lowest byte first, whatever the byte order of the host. A
  // channel_id of 258 is word 3, so byte 24 holds 2, byte 25 holds 1 and bytes 26 to 31 hold 0.
  // The order of the words is the stored format: from_bytes must list them the same way, and saved
  // reads already in Redis depend on it.
  std::array<uint8_t, SIZE> out{};
  const uint64_t words[5] = {start_position, end_position, checkpoint_id, channel_id, consumed_count};
  for (size_t w = 0; w < 5; ++w)
    for (size_t i = 0; i < 8; ++i) out[8 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  return out;
}

CoreResult<QueueOffsetState> QueueOffsetState::from_bytes(std::span<const uint8_t> bytes) {
  // The length is checked first because the loops below index all 40 bytes without further tests.
  // A shorter or longer value is an error, not a partly filled state.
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

std::string RedisStoreCore::goal_completion_key() const { return "PSNQV1-" + biz_key_; }
// These names are the only link to data already stored, so a changed prefix or separator makes
// existing queues look empty. With a biz_key_ of "a", channel 7 has its list at
// "PSWQV1-a-PSDQV1_-7" and its saved read at "PSWQV1-a-DRAIN_CONSUMPTION_STATE-7".
std::string RedisStoreCore::drain_list_key(uint64_t channel_id) const {
  return "PSWQV1-" + biz_key_ + "-PSDQV1_-" + std::to_string(channel_id);
}
std::string RedisStoreCore::drain_saved_read_key(uint64_t channel_id) const {
  return "PSWQV1-" + biz_key_ + "-DRAIN_CONSUMPTION_STATE-" + std::to_string(channel_id);
}
std::string RedisStoreCore::pending_users_key() const { return "RMPUQ-" + biz_key_ + "-PENDING_USERS"; }
std::string RedisStoreCore::pending_saved_read_key() const { return "RMPUQ-" + biz_key_ + "-CONSUMPTION_STATE"; }
std::string RedisStoreCore::pending_pushed_through_key() const { return "RMPUQ-" + biz_key_ + "-PUSHED_THROUGH"; }

// ---- goal completions ----------------------------------------------------------------------------

Task<void> RedisStoreCore::notify_core_goal_completed_imm(const VProvingJobDataID& id) const {
  // Held in a named local because rpush takes a span: the bytes have to live in this coroutine's
  // frame until the push has finished.
  const auto b = id.to_fixed_bytes();
  co_return co_await rpush(goal_completion_key(), b);
}

// Polls the completion list until an entry fits this checkpoint. Entries are popped before they
// are checked, so one with a wrong size, topic or goal id is logged and lost, not put back. Two
// waiters for different checkpoints on the same key would therefore discard each other's
// completions. Without a timeout the loop has no end of its own.
Task<VProvingJobDataID> RedisStoreCore::wait_for_block_proving_jobs_imm(uint64_t checkpoint_id,
                                                                              OptionalTimeout timeout) const {
  const auto start = Clock::now();
  const std::string key = goal_completion_key();
  for (;;) {
    auto element = co_await lpop(key);
    if (!element) {
      // Without polls_survive_failures_ the first store failure ends the wait. With it, the
      // failure is logged and the loop goes on to the timeout check and the pause like after an
      // empty pop.
      if (!polls_survive_failures_) co_return std::unexpected(std::move(element.error()));
      SPDLOG_LOGGER_ERROR(log_, "error deserializing job id in wait_for_block_proving_jobs_imm: {}, checkpoint_id = {}",
                          vyn_core::record::debug_quoted(element.error().message), checkpoint_id);
    } else if (*element) {
      const kvv::Bytes& g = **element;
      if (g.size() != VProvingJobDataID::SIZE) {
        SPDLOG_LOGGER_ERROR(log_, "g.len() != 24, g.len() = {}, checkpoint_id = {}", g.size(), checkpoint_id);
      } else {
        auto id = VProvingJobDataID::try_from_byte_vec(g);
        if (!id) {
          SPDLOG_LOGGER_ERROR(log_,
                              "error deserializing job id in wait_for_block_proving_jobs_imm: {}, checkpoint_id = {}",
                              vyn_core::record::debug_quoted(id.error().message), checkpoint_id);
        } else if (id->topic != vyn_core::VJobTopic::NotifyCoordinatorComplete &&
                   id->topic != vyn_core::VJobTopic::NotifyRealmComplete) {
          SPDLOG_LOGGER_ERROR(log_, "job is not notify complete, checkpoint_id = {}", checkpoint_id);
        } else if (id->goal_id != checkpoint_id) {
          // Another checkpoint's completion would end this block's wait with its result.
          SPDLOG_LOGGER_WARN(log_, "notify job {} belongs to checkpoint {}, dropped, checkpoint_id = {}",
                             id->to_hex_string(), id->goal_id, checkpoint_id);
        } else {
          co_return *id;
        }
      }
    }
    // Checked after the pop, so even a zero timeout gets one look at the queue and an entry
    // already waiting is still returned. The comparison is strict and comes before the pause, so
    // the wait can overrun the timeout by about one pause plus the time of a pop.
    if (timeout && Clock::now() - start > *timeout)
      co_return std::unexpected(CoreError{CoreErrorKind::Timeout, vyn_core::TIMEOUT_WAITING_FOR_JOB});
    co_await pause_for(GOAL_POLL_PAUSE);
  }
}

// ---- building blocks -------------------------------------------------------------------------------

Task<void> RedisStoreCore::rpush(const std::string& key, std::span<const uint8_t> bytes) const {
  auto r = co_await commands().command(std::move(RedisCommand("RPUSH").arg(key).arg(bytes)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  co_return CoreResult<void>{};
}

Task<RedisReply> RedisStoreCore::lrange_reply(const std::string& key, int64_t stop) const {
  // The range starts at the head and stop is inclusive: 9 asks for at most ten items and -1 for
  // the whole list. A stop of 0 still means one item, so a caller that wants none has to skip the
  // call. A missing list gives an empty array, not an error.
  RedisCommand cmd("LRANGE");
  cmd.arg(key).arg(0).arg(stop);
  auto r = co_await commands().command(cmd);
  if (!r) co_return std::unexpected(store_error(r.error()));
  if (r->type != RedisReply::Type::Array)
    co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to LRANGE"});
  co_return std::move(*r);
}

namespace {
// KEYS: the list. ARGV: the most items, the most bytes past the first item. Item by item,
// so that the server holds no more than the reply either: {items, 1 when more are queued}.
constexpr std::string_view DRAIN_SLICE_SCRIPT = R"lua(
local limit, budget = tonumber(ARGV[1]), tonumber(ARGV[2])
local out, used = {}, 0
for i = 0, limit - 1 do
  local e = redis.call('LINDEX', KEYS[1], i)
  if not e then return {out, 0} end
  if i > 0 and used + #e > budget then return {out, 1} end
  used = used + #e
  out[i + 1] = e
end
return {out, redis.call('LLEN', KEYS[1]) > limit and 1 or 0}
)lua";
}  // namespace

// Peeks at the head of the list and removes nothing. The first item is returned even when it alone
// exceeds max_bytes, so an oversized item can't block the queue. With items of 5, 6 and 4 bytes, a
// limit of 3 and a budget of 10, the script takes the first, sees 5 + 6 = 11 > 10 and returns one
// item with the flag set. A limit of 0 returns no items and a flag that tells whether the list
// holds something.
Task<RedisStoreCore::RawSlice> RedisStoreCore::slice_reply(const std::string& key, uint64_t limit,
                                                           uint64_t max_bytes) const {
  RedisCommand cmd("EVAL");
  // The 1 tells EVAL how many of the following arguments are keys; limit and max_bytes then arrive
  // as ARGV[1] and ARGV[2], so their order matters.
  cmd.arg(DRAIN_SLICE_SCRIPT).arg(1).arg(key).arg(limit).arg(max_bytes);
  auto r = co_await commands().command(cmd);
  if (!r) co_return std::unexpected(store_error(r.error()));
  if (r->is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r->str});
  // The whole shape is checked before elements[0] and elements[1] are used, and the size test has
  // to come first for the indexing to be valid.
  if (r->type != RedisReply::Type::Array || r->elements.size() != 2 ||
      r->elements[0].type != RedisReply::Type::Array || r->elements[1].type != RedisReply::Type::Integer)
    co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to a queue slice"});
  co_return RawSlice{std::move(r->elements[0].elements), r->elements[1].integer != 0};
}

Task<uint64_t> RedisStoreCore::llen(const std::string& key) const {
  auto r = co_await commands().command(std::move(RedisCommand("LLEN").arg(key)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  auto n = reply_u64(*r);
  if (!n) co_return std::unexpected(store_error(n.error()));
  co_return *n;
}

// Items that were read but not yet committed still count, since a read leaves them on the list. A
// missing list has length 0.
Task<uint64_t> RedisStoreCore::cdq_len_imm(uint64_t channel_id) const { co_return co_await llen(drain_list_key(channel_id)); }

Task<std::vector<kvv::Bytes>> RedisStoreCore::lrange(const std::string& key, int64_t stop) const {
  auto r = co_await lrange_reply(key, stop);
  if (!r) co_return std::unexpected(std::move(r.error()));
  std::vector<kvv::Bytes> out;
  out.reserve(r->elements.size());
  for (const auto& e : r->elements) out.push_back(to_bytes(e.str));
  co_return out;
}

Task<void> RedisStoreCore::save_read(const std::string& key, const QueueOffsetState& state) const {
  const auto bytes = state.to_bytes();
  // No expiry: a read is committed whenever its block is, however long that block waits
  // (a read gone by then would trim nothing and leave the block's items queued). The next
  // read of the queue replaces it.
  auto r = co_await commands().command(std::move(RedisCommand("SET").arg(key).arg(std::span<const uint8_t>(bytes))));
  if (!r) co_return std::unexpected(store_error(r.error()));
  co_return CoreResult<void>{};
}

// Three outcomes are kept apart: a store failure, an empty optional when no read is saved, and the
// state itself. A stored value of the wrong length is reported as an error instead of passing for
// an absent read.
Task<std::optional<QueueOffsetState>> RedisStoreCore::load_read(const std::string& key) const {
  auto r = co_await commands().command(std::move(RedisCommand("GET").arg(key)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  auto v = reply_optional_string(*r);
  if (!v) co_return std::unexpected(store_error(v.error()));
  if (!*v) co_return std::optional<QueueOffsetState>{};
  auto state = QueueOffsetState::from_bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>((*v)->data()), (*v)->size()));
  if (!state) co_return std::unexpected(std::move(state.error()));
  co_return std::optional<QueueOffsetState>(*state);
}

Task<void> RedisStoreCore::trim_and_forget(const std::string& list_key, const std::string& read_key,
                                           const QueueOffsetState& state) const {
  // One transaction: a stop in between must not leave a saved read whose next commit
  // would trim items nobody read.
  RedisCommand cmds[] = {
      std::move(RedisCommand("LTRIM").arg(list_key).arg(state.end_position + 1).arg(-1)),
      std::move(RedisCommand("DEL").arg(read_key)),
  };
  auto replies = co_await commands().transaction(cmds);
  if (!replies) co_return std::unexpected(store_error(replies.error()));
  // Redis runs the remaining commands of a transaction when one of them fails and rolls nothing
  // back, so a transaction that went through can still hold an error reply.
  for (const auto& r : *replies)
    if (r.is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r.str});
  co_return CoreResult<void>{};
}

// Waits without a limit, so a deadline has to come from the caller. Unlike
// wait_for_block_proving_jobs_imm, it gives up on the first store failure. The returned item is
// already off the list, and a caller that fails afterwards has to deal with it itself.
Task<kvv::Bytes> RedisStoreCore::pop_waiting(const std::string& key, std::chrono::milliseconds pause) const {
  for (;;) {
    auto element = co_await lpop(key);
    if (!element) co_return std::unexpected(std::move(element.error()));
    if (*element) co_return std::move(**element);
    co_await pause_for(pause);
  }
}

// An empty optional means that the list had no item, which differs from an item of zero bytes.
Task<std::optional<kvv::Bytes>> RedisStoreCore::lpop(const std::string& key) const {
  auto r = co_await commands().command(std::move(RedisCommand("LPOP").arg(key)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  auto element = reply_optional_string(*r);
  if (!element) co_return std::unexpected(store_error(element.error()));
  if (!*element) co_return std::optional<kvv::Bytes>{};
  co_return std::optional<kvv::Bytes>(to_bytes(**element));
}

// One command for all values keeps them next to each other and in order, with no other client's
// push in between. Redis refuses an RPUSH without values, so the span must not be empty.
Task<void> RedisStoreCore::rpush_all(const std::string& key, std::span<const std::string_view> values) const {
  RedisCommand cmd("RPUSH");
  cmd.arg(key);
  for (auto v : values) cmd.arg(v);
  auto r = co_await commands().command(cmd);
  if (!r) co_return std::unexpected(store_error(r.error()));
  co_return CoreResult<void>{};
}

Task<std::string> RedisStoreCore::hget_text(const std::string& key, std::string_view field) const {
  auto r = co_await commands().command(std::move(RedisCommand("HGET").arg(key).arg(field)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  // A missing key or field becomes an empty string, which callers can't tell from a stored empty
  // value. hget passes it on as zero bytes, and hget_proof hands zero bytes to the proof decoder.
  if (r->is_nil()) co_return std::string{};
  if (r->type != RedisReply::Type::String)
    co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to HGET: " + r->type_name()});
  co_return std::move(r->str);
}

Task<JobBytes> RedisStoreCore::hget(const std::string& key, std::string_view field) const {
  auto s = co_await hget_text(key, field);
  if (!s) co_return std::unexpected(std::move(s.error()));
  co_return to_bytes(*s);
}

Task<ProofWithPublicInputs> RedisStoreCore::hget_proof(const std::string& key, std::string_view field) const {
  auto s = co_await hget_text(key, field);
  if (!s) co_return std::unexpected(std::move(s.error()));
  auto proof = ProofWithPublicInputs::from_bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s->data()), s->size()));
  if (!proof) co_return std::unexpected(CoreError::from(proof.error()));
  co_return std::move(*proof);
}

Task<bool> RedisStoreCore::hsetnx(const std::string& key, std::string_view field, std::span<const uint8_t> value) const {
  auto r = co_await commands().command(std::move(RedisCommand("HSETNX").arg(key).arg(field).arg(value)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  auto n = reply_integer(*r);
  if (!n) co_return std::unexpected(store_error(n.error()));
  // True only for the call that created the field. When the field already exists, Redis keeps the
  // old value and the result is false, so of several writers exactly one sees true.
  co_return *n == 1;
}

void RedisStoreCore::log_pushing(const std::string& key) const {
  // The quoted key is built before the logger looks at the level: only when it is read.
  if (!log_->should_log(spdlog::level::debug)) return;
  SPDLOG_LOGGER_DEBUG(log_, "Pushing job id to queue: {}", vyn_core::record::debug_quoted(key));
}

void RedisStoreCore::log_drain_read(const QueueOffsetState& state) const {
  SPDLOG_LOGGER_DEBUG(log_, "Consumed redis {} items from drain queue {} for checkpoint {}",
                      state.consumed_count, state.channel_id, state.checkpoint_id);
}

// ---- drain queue: saved reads and commits ------------------------------------------------------------

Task<std::optional<QueueOffsetState>> RedisStoreCore::get_last_peek_offset(uint64_t channel_id) const {
  co_return co_await load_read(drain_saved_read_key(channel_id));
}

Task<void> RedisStoreCore::save_drain_read(const QueueOffsetState& state) const {
  auto saved = co_await save_read(drain_saved_read_key(state.channel_id), state);
  if (!saved) co_return saved;
  log_drain_read(state);
  co_return CoreResult<void>{};
}

Task<void> RedisStoreCore::commit_offset(const QueueOffsetState& state) const {
  // A read of nothing has no last item, so its end_position must not reach the trim. No command is
  // sent in this case, and a saved read of the channel stays where it is.
  if (state.consumed_count == 0) co_return CoreResult<void>{};
  auto r = co_await trim_and_forget(drain_list_key(state.channel_id), drain_saved_read_key(state.channel_id), state);
  if (!r) co_return r;
  SPDLOG_LOGGER_DEBUG(log_, "Consumed redis {} items for checkpoint {}", state.consumed_count,
                      state.checkpoint_id);
  co_return CoreResult<void>{};
}

// Commits several channels in one transaction, so other clients never see some of them trimmed and
// others not. Counts of 5, 0 and 2 give five commands: LTRIM and DEL, DEL alone, LTRIM and DEL. A
// channel may appear only once, because a second trim would count its positions from the already
// shortened list.
Task<void> RedisStoreCore::commit_offsets(std::span<const QueueOffsetState> states) const {
  std::vector<RedisCommand> cmds;
  cmds.reserve(2 * states.size());
  for (const auto& s : states) {
    // A read of nothing has nothing to trim; its saved read goes all the same.
    if (s.consumed_count > 0)
      cmds.push_back(std::move(RedisCommand("LTRIM").arg(drain_list_key(s.channel_id)).arg(s.end_position + 1).arg(-1)));
    cmds.push_back(std::move(RedisCommand("DEL").arg(drain_saved_read_key(s.channel_id))));
  }
  if (cmds.empty()) co_return CoreResult<void>{};
  auto replies = co_await commands().transaction(cmds);
  if (!replies) co_return std::unexpected(store_error(replies.error()));
  for (const auto& r : *replies)
    if (r.is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r.str});
  for (const auto& s : states)
    if (s.consumed_count > 0)
      SPDLOG_LOGGER_DEBUG(log_, "Consumed redis {} items for checkpoint {}", s.consumed_count, s.checkpoint_id);
  co_return CoreResult<void>{};
}

// ---- pending users ----------------------------------------------------------------------------------

namespace {
// KEYS: the list, the newest id pushed. ARGV: id and item of each user, in order.
constexpr const char* PUSH_PENDING_USERS_SCRIPT = R"lua(
local through = tonumber(redis.call('GET', KEYS[2]) or '-1')
for i = 1, #ARGV, 2 do
  local id = tonumber(ARGV[i])
  if id > through then
    redis.call('RPUSH', KEYS[1], ARGV[i + 1])
    through = id
  end
end
redis.call('SET', KEYS[2], string.format('%d', through))
return through)lua";
}  // namespace

// Pushes users whose id is above the highest id pushed so far, and stores the new highest id in
// the same script run. Repeating a batch after a lost reply therefore adds nothing twice. With 5
// stored, ids 4, 6, 7 queue only 6 and 7 and leave 7 stored. Users must come in ascending id
// order: after 7, a 6 later in the batch is skipped.
Task<void> VPendingUserStoreRedis::push_encoded(const std::vector<std::pair<uint64_t, kvv::Bytes>>& users) const {
  RedisCommand eval("EVAL");
  // The 2 is the number of keys. The list has to come before the highest-id key, since the script
  // addresses them as KEYS[1] and KEYS[2].
  eval.arg(PUSH_PENDING_USERS_SCRIPT).arg(uint64_t{2}).arg(store_.pending_users_key()).arg(store_.pending_pushed_through_key());
  for (const auto& [id, u] : users) eval.arg(id).arg(std::span<const uint8_t>(u));
  auto r = co_await store_.commands().command(eval);
  if (!r) co_return std::unexpected(store_error(r.error()));
  if (r->is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r->str});
  co_return CoreResult<void>{};
}

Task<uint64_t> VPendingUserStoreRedis::get_pending_users_count() const {
  co_return co_await store_.llen(store_.pending_users_key());
}

Task<void> VPendingUserStoreRedis::commit_offset(const QueueOffsetState& state) const {
  if (state.consumed_count == 0) co_return CoreResult<void>{};
  // The pushed-through id isn't touched, so users trimmed here can't enter the queue again through
  // push_encoded.
  auto r = co_await store_.trim_and_forget(store_.pending_users_key(), store_.pending_saved_read_key(), state);
  if (!r) co_return r;
  SPDLOG_LOGGER_DEBUG(&store_.log(), "Committed consumption of {} users for checkpoint {}", state.consumed_count,
                      state.checkpoint_id);
  co_return CoreResult<void>{};
}

Task<std::optional<QueueOffsetState>> VPendingUserStoreRedis::get_last_peek_offset() const {
  co_return co_await store_.load_read(store_.pending_saved_read_key());
}

void VPendingUserStoreRedis::log_read(const QueueOffsetState& state) const {
  SPDLOG_LOGGER_DEBUG(&store_.log(), "Consumed {} users from positions {}-{} for checkpoint {}", state.consumed_count,
                      static_cast<int64_t>(state.start_position), static_cast<int64_t>(state.end_position),
                      state.checkpoint_id);
}

}  // namespace vyn_store::queue
