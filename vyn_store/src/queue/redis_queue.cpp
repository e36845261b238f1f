/*
 * Stores proofs, their public inputs and raw job bytes in Redis hashes, and can queue drain items
 * in the same step as a proof. Where several keys must change together, a Lua script does the
 * checks and the writes as one atomic unit; the C++ around it lays out KEYS and ARGV and turns the
 * reply into an outcome. Writers record each goal id in the checkpoint set, which
 * cleanup_old_proofs() reads to learn which proof hashes to delete. mark_committing() and
 * publish_committed() bracket a commit and decide which base set_proof_and_push_once() accepts.
 */
#include "vyn_store/queue/redis_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "queue/reply_bytes.hpp"
#include "varnak2/util/timing.hpp"

namespace vyn_store::queue {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

spdlog::logger& queue_log() {
  static auto logger = varnak2::target_logger("vyn_store::queue::redis_queue");
  return *logger;
}

using detail::to_bytes;

// Reads the layout written by encode_public_inputs(): a count, then one u64 per element. The first
// bad element fails the whole call, so no partial list is returned.
CoreResult<std::vector<field::GoldilocksField>> decode_public_inputs(std::span<const uint8_t> bytes) {
  util::ByteReader r(bytes);
  auto n = r.get_len(8);
  if (!n) return std::unexpected(CoreError::from(n.error()));
  std::vector<field::GoldilocksField> out;
  out.reserve(*n);
  for (uint64_t i = 0; i < *n; ++i) {
    auto w = r.get_u64();
    if (!w) return std::unexpected(CoreError::from(w.error()));
    // encode_public_inputs() writes canonical values only, so a word at or above ORDER cannot have
    // come from it. Accepting one would give the same field element two byte forms.
    if (*w >= field::GoldilocksField::ORDER)
      return std::unexpected(CoreError{CoreErrorKind::InvalidValue,
                                       "public input " + std::to_string(i) + " is not a canonical field element"});
    out.push_back(field::GoldilocksField{*w});
  }
  return out;
}

// The result must depend on nothing but the inputs: forget_proof_if_inputs() encodes its argument
// again and has Redis compare it byte for byte with what was stored. A change of layout would make
// older entries stop matching.
kvv::Bytes encode_public_inputs(const std::vector<field::GoldilocksField>& inputs) {
  util::ByteWriter w;
  // Room for an 8-byte count and 8 bytes per element, so 32 bytes for three inputs.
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

// ---- key names ---------------------------------------------------------------------------------

std::string ProofStoreRedisAsync::proof_hash_key(uint64_t goal_id) const {
  // One hash per goal id, with a field per job, so the clean-up can drop all of a goal's proofs
  // with a single DEL.
  return "checkpoint_proofs:" + std::to_string(goal_id) + "-" + biz_key();
}
// One hash shared by all goals, unlike the proofs. Old entries therefore have to be picked out
// field by field, which the clean-up script does.
std::string ProofStoreRedisAsync::public_inputs_key() const { return "public_inputs-" + biz_key(); }
std::string ProofStoreRedisAsync::checkpoint_set_key() const { return "checkpoint_list-" + biz_key(); }
std::string ProofStoreRedisAsync::notification_key(uint64_t list_number) const {
  return "PSNQV1-" + biz_key() + "-" + std::to_string(list_number);
}
std::string ProofStoreRedisAsync::history_item_key(uint64_t queue, uint64_t index) const {
  return "PSHQV1-" + biz_key() + "-" + std::to_string(queue) + "_" + std::to_string(index);
}
// Gives the same text as history_item_key() for indexes from 0 up, so either can name an item that
// history_set() wrote. The signed form exists for history_wait(), whose head can be -1.
std::string ProofStoreRedisAsync::history_item_key_signed(uint64_t queue, int64_t index) const {
  return "PSHQV1-" + biz_key() + "-" + std::to_string(queue) + "_" + std::to_string(index);
}
std::string ProofStoreRedisAsync::history_head_key(uint64_t queue) const {
  return "PSHQV1-" + biz_key() + "-" + std::to_string(queue);
}
// ---- proofs and bytes --------------------------------------------------------------------------

ProofStoreRedisAsync::ProofStoreRedisAsync(std::string biz_key, RedisPool pool)
    : RedisStoreCore(std::move(biz_key), std::make_shared<RedisPoolCommands>(pool), &queue_log()),
      pool_(std::move(pool)) {}

Task<ProofWithPublicInputs> ProofStoreRedisAsync::get_proof_by_id(const VProvingJobDataID& id) const {
  co_return co_await hget_proof(proof_hash_key(id.goal_id), job_field(id));
}

Task<std::vector<field::GoldilocksField>> ProofStoreRedisAsync::get_public_input_by_id(const VProvingJobDataID& id) const {
  auto bytes = co_await hget(public_inputs_key(), job_field(id));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return decode_public_inputs(*bytes);
}

// Fetches the whole value and counts it as present only when it has bytes, so an id stored with an
// empty value reads as absent.
Task<bool> ProofStoreRedisAsync::contains_id(const VProvingJobDataID& id) const {
  auto bytes = co_await hget(proof_hash_key(id.goal_id), job_field(id));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return !bytes->empty();
}

Task<JobBytes> ProofStoreRedisAsync::get_bytes_by_id(const VProvingJobDataID& id) const {
  co_return co_await hget(proof_hash_key(id.goal_id), job_field(id));
}

// Records the goal id where cleanup_old_proofs() looks for it; a proof hash whose goal is not in
// this set is not found by the clean-up. SADD ignores a member that is already there, so repeated
// calls for one goal are harmless.
Task<void> ProofStoreRedisAsync::add_checkpoint(uint64_t goal_id) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  auto r = co_await (*conn)->command(std::move(RedisCommand("SADD").arg(checkpoint_set_key()).arg(goal_id)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  co_return CoreResult<void>{};
}

// Only builds the list of writes and sends nothing. Both hashes use the same field name, so a
// proof and its inputs are found by the same id. The proof comes first in fields, and
// set_proof_by_id() keeps that order when it sends them.
task_queue::ClaimedWrites ProofStoreRedisAsync::proof_writes(const VProvingJobDataID& id,
                                                            const ProofWithPublicInputs& proof) const {
  const std::string field = job_field(id);
  task_queue::ClaimedWrites w;
  w.fields.push_back({proof_hash_key(id.goal_id), field, proof.to_bytes()});
  w.fields.push_back({public_inputs_key(), field, encode_public_inputs(proof.public_inputs)});
  w.members.push_back({checkpoint_set_key(), std::to_string(id.goal_id)});
  return w;
}

Task<void> ProofStoreRedisAsync::set_proof_by_id(const VProvingJobDataID& id, const ProofWithPublicInputs& proof) const {
  // The commands below refer to the value bytes held in writes, so it has to live until the
  // pipeline has replied.
  const auto writes = proof_writes(id, proof);
  // The goal is recorded before the proof is written. If the later write fails, the set names a
  // goal without proofs and the clean-up's DEL finds nothing; the other order could leave a proof
  // that the clean-up never learns of.
  if (auto r = co_await add_checkpoint(id.goal_id); !r) co_return r;
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  // Both first-write-wins writes in one round trip, the proof first.
  std::vector<RedisCommand> cmds;
  for (const auto& f : writes.fields)
    cmds.push_back(std::move(RedisCommand("HSETNX").arg(f.key).arg(f.field).arg(std::span<const uint8_t>(f.value))));
  auto replies = co_await (*conn)->pipeline(cmds);
  if (!replies) co_return std::unexpected(store_error(replies.error()));
  // A pipeline can succeed as a whole while one command in it fails, so each reply is checked. An
  // HSETNX reply of 0, meaning the field already had a value, is not an error: the older value
  // stays and the call still succeeds.
  for (const auto& r : *replies)
    if (r.is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r.str});
  co_return CoreResult<void>{};
}

Task<void> ProofStoreRedisAsync::set_bytes_by_id(const VProvingJobDataID& id, std::span<const uint8_t> bytes) const {
  if (auto r = co_await add_checkpoint(id.goal_id); !r) co_return r;
  // HSETNX keeps an existing value. Whether this call wrote anything is not reported: both cases
  // return success.
  auto written = co_await hsetnx(proof_hash_key(id.goal_id), job_field(id), bytes);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return CoreResult<void>{};
}

Task<void> ProofStoreRedisAsync::set_bytes_by_id_batch(std::span<const std::pair<VProvingJobDataID, JobBytes>> pairs) const {
  co_return co_await vyn_core::set_bytes_by_id_batch_core(*this, pairs);
}

Task<uint32_t> ProofStoreRedisAsync::inc_counter_by_id(const VProvingJobDataID& id) const {
  co_return std::unexpected(
      CoreError{CoreErrorKind::Unsupported, "the Redis proof store keeps no counters (" + id.to_hex_string() + ")"});
}

// Deletes what belongs to goal ids below checkpoint_id - keep. Proof hashes go first, then their
// set members, then the public inputs. This order lets a failed run be repeated: a goal leaves the
// set only after all the selected hashes have been deleted.
Task<void> ProofStoreRedisAsync::cleanup_old_proofs(uint64_t checkpoint_id, uint64_t keep) const {
  // With checkpoint 100 and keep 10 the threshold is 90, so goal 89 goes and goal 90 stays. With
  // checkpoint 5 and keep 10 the subtraction would wrap around, so the threshold is 0 and nothing
  // is selected.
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
  // Also keeps the SREM below from being sent without members, which Redis rejects.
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
  // Writes the threshold with its highest byte first: 258 becomes six zero bytes, then 1, then 2.
  // The script reads the goal id inside a field from byte 9 back to byte 2, highest byte first,
  // and compares it with these bytes from the front. The first difference decides, without turning
  // 64-bit ids into Lua numbers, which are not exact above 2^53.
  for (size_t i = 0; i < 8; ++i) threshold_be[i] = static_cast<char>(threshold >> (8 * (7 - i)));
  const std::string inputs_key = public_inputs_key();
  std::string cursor = "0";
  // Each round handles one HSCAN batch, so a large hash does not block the server in a single long
  // script. HSCAN may return a field twice, which does no harm because deleting it again has no
  // effect. The scan goes by threshold and not by the selected goals, so it also removes inputs
  // left over from an earlier run that stopped halfway.
  do {
    RedisCommand eval("EVAL");
    // The 1 after the script is the number of keys. ARGV then holds the cursor, the threshold and
    // 1000, which HSCAN takes as a hint for the batch size, not as a limit.
    eval.arg(PUBLIC_INPUT_CLEANUP_SCRIPT).arg(1).arg(inputs_key).arg(cursor).arg(threshold_be).arg(1000);
    auto r = co_await (*conn)->command(eval);
    if (!r) co_return std::unexpected(store_error(r.error()));
    if (r->type != RedisReply::Type::Array || r->elements.size() != 2)
      co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to the public-input clean-up"});
    // The script passes on HSCAN's next cursor, and a returned cursor of 0 means the scan has gone
    // all the way round.
    cursor = r->elements[0].str;
  } while (cursor != "0");

  SPDLOG_LOGGER_INFO(&queue_log(), "Cleaned up {} old checkpoints < {}", selected.size(), threshold);
  co_return CoreResult<void>{};
}

// ---- goal completions and notifications ----------------------------------------------------------

Task<void> ProofStoreRedisAsync::enqueue_jobs_imm(std::span<const VProvingJobDataID>) const {
  co_return std::unexpected(CoreError{CoreErrorKind::Unsupported, "the Redis proof store keeps no job queue"});
}

Task<VProvingJobDataID> ProofStoreRedisAsync::wait_for_next_job_imm() const {
  co_return std::unexpected(CoreError{CoreErrorKind::Unsupported, "the Redis proof store keeps no job queue"});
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

// Returns -1 when no head has been written. That is below every real index, so history_wait()
// keeps polling for index 0 on an empty queue.
Task<int64_t> ProofStoreRedisAsync::history_head(uint64_t queue) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  auto r = co_await (*conn)->command(std::move(RedisCommand("GET").arg(history_head_key(queue))));
  if (!r) co_return std::unexpected(store_error(r.error()));
  if (r->is_nil()) co_return int64_t{-1};
  auto h = reply_i64(*r);
  if (!h) co_return std::unexpected(store_error(h.error()));
  co_return *h;
}

// Polls until the head reaches index, with no time limit; only a Redis error ends the wait early.
// The result is the item at the head, not at index: a caller waiting for 5 gets item 7 if the head
// has moved to 7 by the time it is read.
Task<kvv::Bytes> ProofStoreRedisAsync::history_wait(uint64_t queue, int64_t index) const {
  int64_t head = -1;
  while (head < index) {
    // No connection is held during the pause, because history_head() borrows one for its own call
    // only. Many waiting coroutines thus do not use up the pool.
    co_await pause_for(HISTORY_POLL_PAUSE);
    auto h = co_await history_head(queue);
    if (!h) co_return std::unexpected(std::move(h.error()));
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

// ---- an end cap's proof and drain items in one step ------------------------------------------------

namespace {
// KEYS: proof hash, public-input hash, checkpoint set, one drain list per item, then the
// user's mark when ARGV[5] (the leaf the end cap starts from) is not empty.
// ARGV: field, proof, public inputs, goal id, start leaf, the marked item's number, its
// checkpoint, then the items.
// A mark names the user's last queued end cap; it holds only while that item is still in
// its list and starts from the same leaf, so a mark outliving its end cap (taken, dropped,
// a trim that failed after the leaf moved on) never blocks the user.
constexpr std::string_view SET_PROOF_AND_PUSH_SCRIPT = R"lua(
local marked = ARGV[5] ~= ''
local lists = #KEYS - (marked and 1 or 0)
local want = {'hash', 'hash', 'set'}
for i = 1, #KEYS do
  local t = redis.call('TYPE', KEYS[i])['ok']
  local w = want[i] or ((marked and i == #KEYS) and 'hash' or 'list')
  if t ~= 'none' and t ~= w then
    return redis.error_reply('WRONGTYPE ' .. KEYS[i] .. ' holds a ' .. t .. ', not a ' .. w)
  end
end
if redis.call('HEXISTS', KEYS[1], ARGV[1]) == 1 then return 0 end
if marked then
  local m = redis.call('HMGET', KEYS[#KEYS], 'start', 'checkpoint', 'item')
  if m[1] == ARGV[5] and m[3] and redis.call('LPOS', KEYS[3 + tonumber(ARGV[6])], m[3]) then
    return {2, m[2]}
  end
end
redis.call('HSET', KEYS[1], ARGV[1], ARGV[2])
redis.call('HSETNX', KEYS[2], ARGV[1], ARGV[3])
redis.call('SADD', KEYS[3], ARGV[4])
for i = 4, lists do redis.call('RPUSH', KEYS[i], ARGV[i + 4]) end
if marked then
  redis.call('HSET', KEYS[#KEYS], 'start', ARGV[5], 'checkpoint', ARGV[7], 'item', ARGV[7 + tonumber(ARGV[6])])
end
return 1
)lua";

// Removes a proof and its public inputs only while the stored inputs are the given ones.
constexpr std::string_view FORGET_PROOF_SCRIPT = R"lua(
if redis.call('HGET', KEYS[2], ARGV[1]) ~= ARGV[2] then return 0 end
redis.call('HDEL', KEYS[1], ARGV[1])
redis.call('HDEL', KEYS[2], ARGV[1])
return 1
)lua";

// Describes the drain item that stands for a user's queued end cap. item is a zero-based index
// into drain_items and must be in range; set_end_cap_and_push_if_absent() checks that before
// filling this in.
struct QueuedMark {
  std::string key;
  std::string start;
  size_t item = 0;
  uint64_t checkpoint = 0;
};

// The command borrows `encoded`, `inputs`, the items and the mark.
RedisCommand set_proof_and_push_command(const ProofStoreRedisAsync& store, const VProvingJobDataID& id,
                                        std::span<const uint8_t> encoded, std::span<const uint8_t> inputs,
                                        std::span<const std::pair<uint64_t, kvv::Bytes>> drain_items,
                                        const QueuedMark* mark) {
  RedisCommand eval("EVAL");
  // The key count must match the keys appended below: three fixed ones, one list per drain item,
  // and the mark. Two items with a mark give 6, so KEYS[4] and KEYS[5] are the lists and KEYS[6]
  // is the mark.
  eval.arg(SET_PROOF_AND_PUSH_SCRIPT).arg(static_cast<uint64_t>(3 + drain_items.size() + (mark ? 1 : 0)));
  eval.arg(store.proof_hash_key(id.goal_id)).arg(store.public_inputs_key()).arg(store.checkpoint_set_key());
  for (const auto& [channel, bytes] : drain_items) eval.arg(store.drain_list_key(channel));
  if (mark) eval.arg(mark->key);
  eval.arg(job_field(id)).arg(encoded).arg(inputs).arg(id.goal_id);
  // Three arguments are added in both branches, so the drain items start at ARGV[8] with or
  // without a mark. Lua counts from 1, hence item + 1: item 1 is sent as 2, and the script finds
  // its list at KEYS[3 + 2] and its bytes at ARGV[7 + 2].
  if (mark)
    eval.arg(mark->start).arg(static_cast<uint64_t>(mark->item + 1)).arg(mark->checkpoint);
  else
    eval.arg(std::string_view{}).arg(uint64_t{0}).arg(uint64_t{0});
  // Must go through drain_items in the same order as the key loop above, since the script pushes
  // ARGV[i + 4] onto KEYS[i].
  for (const auto& [channel, bytes] : drain_items) eval.arg(std::span<const uint8_t>(bytes));
  return eval;
}
// Sends any prepared command, a plain SET as well as EVAL, on a connection borrowed for this one
// call. The command is taken by reference, so it and the buffers it refers to must stay alive
// until the task has finished. Callers still have to check what kind of reply came back.
Task<RedisReply> run_script(const RedisPool& pool, const RedisCommand& eval) {
  auto conn = co_await pool.get();
  if (!conn) co_return std::unexpected(store_error(conn.error()));
  auto r = co_await (*conn)->command(eval);
  if (!r) co_return std::unexpected(store_error(r.error()));
  co_return std::move(*r);
}
}  // namespace

// One key per user, so a newly queued end cap overwrites the mark of the one before it.
std::string ProofStoreRedisAsync::queued_end_cap_key(uint64_t user_id) const {
  return "end_cap_queued:" + std::to_string(user_id) + "-" + biz_key();
}

// Stores the proof and queues its drain items together, or does neither. False means the id
// already had a proof, in which case nothing is pushed, so a repeated call does not queue the
// items twice. The script checks the type of each key before its first write, because Redis does
// not undo the earlier writes of a script that fails halfway.
Task<bool> ProofStoreRedisAsync::set_proof_and_push_if_absent(
    const VProvingJobDataID& id, const ProofWithPublicInputs& proof,
    std::span<const std::pair<uint64_t, kvv::Bytes>> drain_items) const {
  const auto encoded = proof.to_bytes();
  const auto inputs = encode_public_inputs(proof.public_inputs);
  const RedisCommand eval = set_proof_and_push_command(*this, id, encoded, inputs, drain_items, nullptr);
  auto r = co_await run_script(pool_, eval);
  if (!r) co_return std::unexpected(std::move(r.error()));
  auto n = reply_integer(*r);
  if (!n) co_return std::unexpected(store_error(n.error()));
  co_return *n == 1;
}

// KEYS: proof hash, public inputs, checkpoint set, once set, drain list, side key, latest
// committed checkpoint, checkpoint being committed.
// ARGV: field, proof, public inputs, goal id, member, item, side value, base.
// 1 queued, 0 member already in the set, -1 base no longer the checkpoint to extend.
constexpr std::string_view SET_PROOF_AND_PUSH_ONCE_SCRIPT = R"lua(
local want = {'hash', 'hash', 'set', 'set', 'list', 'string', 'string', 'string'}
for i = 1, #KEYS do
  local t = redis.call('TYPE', KEYS[i])['ok']
  if t ~= 'none' and t ~= want[i] then
    return redis.error_reply('WRONGTYPE ' .. KEYS[i] .. ' holds a ' .. t .. ', not a ' .. want[i])
  end
end
local committing = redis.call('GET', KEYS[8])
if committing then
  if committing ~= ARGV[8] then return -2 end
else
  local latest = redis.call('GET', KEYS[7])
  if latest ~= ARGV[8] then
    if latest and tonumber(latest) and tonumber(latest) > tonumber(ARGV[8]) then return -1 end
    return -2
  end
end
if redis.call('SISMEMBER', KEYS[4], ARGV[5]) == 1 then return 0 end
redis.call('SADD', KEYS[4], ARGV[5])
redis.call('HSET', KEYS[1], ARGV[1], ARGV[2])
redis.call('HSET', KEYS[2], ARGV[1], ARGV[3])
redis.call('SADD', KEYS[3], ARGV[4])
redis.call('RPUSH', KEYS[5], ARGV[6])
redis.call('SET', KEYS[6], ARGV[7], 'EX', 86400)
return 1
)lua";

// Queues a member at most once per once_key, and only on top of the right base. The once set
// decides whether to write, not the proof hash, so a proof already stored under the id is
// overwritten here. The side value is stored with a lifetime of 86400 seconds.
Task<OncePush> ProofStoreRedisAsync::set_proof_and_push_once(const VProvingJobDataID& id, const ProofWithPublicInputs& proof,
                                                             const OnceBase& base, const std::string& once_key,
                                                             std::string_view member, uint64_t channel,
                                                             std::span<const uint8_t> item, const std::string& side_key,
                                                             std::span<const uint8_t> side_value) const {
  const auto encoded = proof.to_bytes();
  const auto inputs = encode_public_inputs(proof.public_inputs);
  RedisCommand eval("EVAL");
  eval.arg(SET_PROOF_AND_PUSH_ONCE_SCRIPT).arg(uint64_t{8});
  // These keys and the arguments after them are read by position in the script. The once set must
  // stay at KEYS[4], the drain list at KEYS[5], the latest checkpoint at KEYS[7] and the
  // committing one at KEYS[8].
  eval.arg(proof_hash_key(id.goal_id)).arg(public_inputs_key()).arg(checkpoint_set_key());
  eval.arg(once_key).arg(drain_list_key(channel)).arg(side_key).arg(base.latest_key).arg(base.committing_key);
  eval.arg(job_field(id)).arg(std::span<const uint8_t>(encoded)).arg(std::span<const uint8_t>(inputs)).arg(id.goal_id);
  eval.arg(member).arg(item).arg(side_value).arg(base.base);
  auto r = co_await run_script(pool_, eval);
  if (!r) co_return std::unexpected(std::move(r.error()));
  auto n = reply_integer(*r);
  if (!n) co_return std::unexpected(store_error(n.error()));
  if (*n == 1) co_return OncePush::Queued;
  if (*n == 0) co_return OncePush::AlreadyQueued;
  // Happens only when no commit is marked and the latest checkpoint is above the base, for example
  // base 41 with latest 42.
  if (*n == -1) co_return OncePush::BaseMoved;
  // The script's remaining answer is -2: the latest checkpoint is unset or below the base, or a
  // commit of another number is marked. While 42 is being committed, base 41 lands here too, and
  // turns into BaseMoved once 42 is published.
  co_return OncePush::BaseNotPublished;
}

// From here until publish_committed(), set_proof_and_push_once() accepts only a base equal to
// committing and does not look at the latest checkpoint. A second call replaces the earlier
// number.
Task<void> ProofStoreRedisAsync::mark_committing(const OnceBase& keys, uint64_t committing) const {
  RedisCommand set("SET");
  set.arg(keys.committing_key).arg(committing);
  auto r = co_await run_script(pool_, set);
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (r->is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r->str});
  co_return CoreResult<void>{};
}

// KEYS: latest committed checkpoint, checkpoint being committed, the latest's once set.
constexpr std::string_view PUBLISH_COMMITTED_SCRIPT = R"lua(
redis.call('SET', KEYS[1], ARGV[1])
redis.call('DEL', KEYS[2], KEYS[3])
return 1
)lua";

// Ends the window opened by mark_committing(). The new latest number and the removal of the
// committing key happen in one script, so a concurrent push sees either the state before or the
// state after, never a gap with neither. The once set is deleted as well, so members recorded
// there no longer count as queued.
Task<void> ProofStoreRedisAsync::publish_committed(const OnceBase& keys, uint64_t latest, const std::string& once_key) const {
  RedisCommand eval("EVAL");
  eval.arg(PUBLISH_COMMITTED_SCRIPT).arg(uint64_t{3}).arg(keys.latest_key).arg(keys.committing_key).arg(once_key);
  eval.arg(latest);
  auto r = co_await run_script(pool_, eval);
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (r->is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r->str});
  co_return CoreResult<void>{};
}

// Like set_proof_and_push_if_absent(), but also turns the call down while the user's previous end
// cap from the same start leaf is still in its list. The script tests for the stored proof first,
// so repeating the very same end cap yields AlreadyStored and not UserQueued.
Task<EndCapPush> ProofStoreRedisAsync::set_end_cap_and_push_if_absent(
    const VProvingJobDataID& id, const ProofWithPublicInputs& proof,
    std::span<const std::pair<uint64_t, kvv::Bytes>> drain_items, uint64_t user_id, std::string_view start_leaf,
    size_t marked_item, uint64_t checkpoint) const {
  // The script takes an empty start leaf to mean that there is no mark, and would then treat the
  // mark's key as one more drain list. An index past the end would point at a list and an item
  // that were not sent.
  if (start_leaf.empty() || marked_item >= drain_items.size())
    co_return std::unexpected(CoreError{CoreErrorKind::InvalidValue, "an end cap's mark needs its start leaf and item"});
  const QueuedMark mark{queued_end_cap_key(user_id), std::string(start_leaf), marked_item, checkpoint};
  const auto encoded = proof.to_bytes();
  const auto inputs = encode_public_inputs(proof.public_inputs);
  const RedisCommand eval = set_proof_and_push_command(*this, id, encoded, inputs, drain_items, &mark);
  auto r = co_await run_script(pool_, eval);
  if (!r) co_return std::unexpected(std::move(r.error()));
  // The only array the script returns is {2, checkpoint}, for a user whose earlier end cap is
  // still queued. The checkpoint comes from the stored mark and not from this call's argument.
  if (r->type == RedisReply::Type::Array) {
    if (r->elements.size() != 2)
      co_return std::unexpected(CoreError{CoreErrorKind::Store, "unexpected Redis reply to the end-cap store"});
    auto queued = reply_u64(r->elements[1]);
    if (!queued) co_return std::unexpected(store_error(queued.error()));
    co_return EndCapPush{EndCapPush::Outcome::UserQueued, *queued};
  }
  auto n = reply_integer(*r);
  if (!n) co_return std::unexpected(store_error(n.error()));
  // The integer replies are 1 for stored and queued and 0 for a proof already present. Neither
  // carries a checkpoint, so that part of the result is 0.
  co_return EndCapPush{*n == 1 ? EndCapPush::Outcome::Queued : EndCapPush::Outcome::AlreadyStored, 0};
}

// Deletes a proof only if the inputs stored for its id are exactly these, so a proof saved under
// the same id with other inputs survives. Comparing and deleting in one script leaves no room for
// a write in between. False means nothing was deleted, also when no inputs are stored. Drain lists
// and the checkpoint set are left as they are.
Task<bool> ProofStoreRedisAsync::forget_proof_if_inputs(const VProvingJobDataID& id,
                                                        const std::vector<field::GoldilocksField>& inputs) const {
  const auto encoded = encode_public_inputs(inputs);
  RedisCommand eval("EVAL");
  eval.arg(FORGET_PROOF_SCRIPT).arg(uint64_t{2}).arg(proof_hash_key(id.goal_id)).arg(public_inputs_key());
  eval.arg(job_field(id)).arg(std::span<const uint8_t>(encoded));
  auto r = co_await run_script(pool_, eval);
  if (!r) co_return std::unexpected(std::move(r.error()));
  auto n = reply_integer(*r);
  if (!n) co_return std::unexpected(store_error(n.error()));
  co_return *n == 1;
}

}  // namespace vyn_store::queue
