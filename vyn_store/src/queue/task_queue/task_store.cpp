/*
 * Publishes proving jobs to Redis as an ordered list of layers, each with its own message queue,
 * and lets workers claim, check, complete or hand back jobs of the head layer. Dependencies
 * gathered in memory become layers; queues are filled before their layers are listed. A claim
 * hides the message and writes a status record and an expiring time-out key; completion marks the
 * record, deletes the message and pops an emptied layer. Lua scripts do this in single steps and
 * build the same keys and read the same byte layouts as the C++ code, so a change to either side
 * must be made in both.
 */
#include "vyn_store/queue/task_queue/task_store.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "varnak2/util/timing.hpp"

namespace vyn_store::queue::task_queue {

namespace {

// The logger is looked up on the first call and kept in a function-local static, whose
// initialisation C++ guards against concurrent first calls. Later calls only return the reference.
spdlog::logger& task_log() {
  static auto logger = varnak2::target_logger(LOG_TARGET);
  return *logger;
}

// Gives a bare unexpected value, so the same helper fits whatever result type the calling function
// returns. It is for errors that arrive as a RedisError; an error reply inside a pipeline or
// script answer is turned into a TaskStoreError where it is found, from the reply's text.
std::unexpected<TaskStoreError> redis_fail(const RedisError& e) { return std::unexpected(TaskStoreError::from(e)); }

// For log lines only: worker w1 gives Some("w1") and an absent worker gives None. Quotes inside
// the string are not escaped, so the text must not be parsed back.
std::string opt_debug(const std::optional<std::string>& s) { return s ? "Some(\"" + *s + "\")" : "None"; }

// Builds one line for the whole topology, with a separator before each element but the first, so
// an empty list gives []. The text grows with the number of tasks and jobs, which is why its
// caller asks for the log level before building it.
std::string layers_debug(const std::vector<VProvingTaskLayer>& layers) {
  std::string out = "[";
  for (size_t i = 0; i < layers.size(); ++i) {
    if (i) out += ", ";
    const auto& l = layers[i];
    out += "VProvingTaskLayer { layer_id: " + TaskId{l.id}.debug_string() + ", task_ids: [";
    for (size_t k = 0; k < l.task_ids.size(); ++k) out += (k ? ", " : "") + l.task_ids[k].debug_string();
    out += "], job_ids: [";
    for (size_t k = 0; k < l.job_ids.size(); ++k) out += (k ? ", " : "") + l.job_ids[k].debug_string();
    out += "] }";
  }
  return out + "]";
}

// A layer queue's own keys in the RSMQ layout, for the reads and writes that ride along
// with the store's other commands in one round trip.
std::string rsmq_zset_key(const TaskId& layer) { return std::string(RSMQ_NAMESPACE) + ":" + layer_queue_name(layer); }
// The layer's hash beside its sorted set. The scripts derive the same name as zkey .. ':Q', and
// keep in it each message's body under the message id, plus the fields id:rc (receive count),
// id:fr (first receive) and id:ext (the receive count whose visibility was extended).
std::string rsmq_hash_key(const TaskId& layer) { return rsmq_zset_key(layer) + ":Q"; }

// A view, not a copy: the string must outlive the span. The uses here pass strings held in a reply
// or a local and decode them within the same expression.
std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reads the answer to a ZRANGE of just the first member. An empty array means that no layer is
// listed, which is a normal result and not an error.
TaskStoreResult<std::optional<TaskId>> head_from_reply(const RedisReply& r) {
  if (r.is_error()) return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, r.str});
  if (r.type != RedisReply::Type::Array)
    return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, "unexpected Redis reply to ZRANGE"});
  if (r.elements.empty()) return std::optional<TaskId>{};
  // A member that is no task id is returned as an error instead of as an empty list, so that a
  // caller does not take an unreadable head for the end of all work.
  auto id = task_id_from_bytes(as_bytes(r.elements[0].str));
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<TaskId>(*id);
}

// Whether the message, if its body is still there, holds this job: a worker must not
// extend or delete another job's message with an id it was never given.
TaskStoreResult<void> message_holds(const VJob& job, const RedisReply& body) {
  if (body.is_error()) return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, body.str});
  if (body.is_nil()) return {};  // gone or never there: the usual checks decide
  // A body that does not decode counts as not holding the job, just like one with another job or
  // layer in it, and gives the same Ownership error. The layer is compared too, because a job id
  // alone does not say which layer's publication the message belongs to.
  auto held = VJob::from_bytes(as_bytes(body.str));
  if (held && held->job_id == job.job_id && held->layer_id == job.layer_id) return {};
  auto e = TaskStoreError{TaskStoreErrorKind::Ownership,
                          fmt::format("message {} does not hold job {}", job.msg_id, job.display())};
  SPDLOG_LOGGER_WARN(&task_log(), "{}", e.message);
  return std::unexpected(std::move(e));
}

// A pipeline can succeed as a round trip while single commands in it fail, so each reply needs a
// look. The first error is returned; the commands around it have run all the same and nothing is
// rolled back.
TaskStoreResult<void> replies_ok(const std::vector<RedisReply>& replies) {
  for (const auto& r : replies)
    if (r.is_error()) return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, r.str});
  return {};
}


// What an acknowledgement checks before it writes, in this order: the status record is
// there and reads, names this worker and is Processing, and the message holds the job.
TaskStoreResult<VJobStatus> acknowledgement_checks(const VJob& job, std::string_view worker_id,
                                                   const RedisReply& status_reply, const RedisReply& body) {
  auto& log = task_log();
  const std::string job_text = job.job_id.to_display_string();
  // Two levels of result: the outer one fails when the reply is an error or not a string, the
  // inner optional is empty when the key does not exist. The second case becomes NotFound below,
  // so callers can tell a record that expired or was never written from a Redis failure.
  auto stored = reply_optional_string(status_reply);
  if (!stored) return redis_fail(stored.error());
  if (!*stored)
    return std::unexpected(
        TaskStoreError{TaskStoreErrorKind::NotFound, fmt::format("Job status not found for {}", job_text)});
  auto decoded = VJobStatus::from_bytes(as_bytes(**stored));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  VJobStatus status = std::move(*decoded);
  // A record that names no worker cannot show who may complete the job, so the request is refused
  // instead of being granted to whoever asks.
  if (!status.worker_id) {
    SPDLOG_LOGGER_ERROR(&log, "Job {} has no worker ID in status", job_text);
    return std::unexpected(TaskStoreError{
        TaskStoreErrorKind::Ownership, fmt::format("Job {} has no worker ID - cannot verify completion authority", job_text)});
  }
  if (*status.worker_id != worker_id) {
    SPDLOG_LOGGER_ERROR(&log, "Worker {} attempted to complete job {} which was claimed by worker {}", worker_id,
                        job_text, *status.worker_id);
    return std::unexpected(TaskStoreError{
        TaskStoreErrorKind::Ownership, fmt::format("Worker ID mismatch: job {} was claimed by {} but {} attempted to complete it",
                                                   job_text, *status.worker_id, worker_id)});
  }
  SPDLOG_LOGGER_INFO(&log, "Worker ID verified for job {}", job_text);
  // Tested after the worker, so a stranger gets an Ownership error whatever the job's state. The
  // same worker acknowledging twice ends here, since its first call left the record Completed.
  if (status.status != Status::Processing) {
    SPDLOG_LOGGER_WARN(&log, "Attempted to complete job {} with status {} by worker {}", job_text,
                       status_name(status.status), worker_id);
    return std::unexpected(TaskStoreError{TaskStoreErrorKind::State,
                                          fmt::format("Job {} is not in Processing state (current: {})", job_text,
                                                      status_name(status.status))});
  }
  // A message id taken from another job would delete that job's message unproven.
  if (auto holds = message_holds(job, body); !holds) return std::unexpected(std::move(holds.error()));
  // The decoded record is returned so that acknowledge_job_in_steps can mark and write it without
  // a second read. The script path uses these checks only to find the reason for a refusal and
  // drops the record.
  return status;
}

// ---- the claim and acknowledgement scripts ---------------------------------------------------------
//
// Each reads the store's records by the same rules as the readers here, so that it writes
// only where they would: a record or message it cannot read is handed back unchanged for
// the client to report its error. Which values a job id's enumeration bytes may take comes
// from the id's own reader.

// '1' at each value the byte at `at` of a job id's fixed form may take, '0' elsewhere.
std::string id_byte_mask(size_t at) {
  // Starts from a default id and changes one byte at a time, so the answer for that byte rests on
  // the other bytes being acceptable as they are in the default.
  auto bytes = VProvingJobDataID{}.to_fixed_bytes();
  std::string mask(256, '0');
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never reach 256.
  for (int v = 0; v < 256; ++v) {
    bytes[at] = static_cast<uint8_t>(v);
    // The mask is indexed by byte value. If value 5 is readable, mask[5] is '1'; Lua strings count
    // from 1, so the script looks at position 5 + 1 and compares with 49, the code of '1'.
    if (VProvingJobDataID::try_from_byte_vec(bytes)) mask[static_cast<size_t>(v)] = '1';
  }
  return mask;
}

// Lua readers of the stored layouts. A job message is a 24-byte id, a length of 16 and the layer's
// 16 bytes, a tag with an optional second id, then a length and payload: at least 24 + 8 + 16 + 1
// + 8 = 57 bytes. A status record is the id, 4 status bytes, a tag with length and worker, the
// 8-byte start, and a tag with an optional end. For worker w1 and no end that is 24 + 4 + 1 + 8 +
// 2 + 8 + 1 = 48 bytes. Integers are little endian, and leftover bytes make a record unreadable.
constexpr std::string_view RECORD_FUNCTIONS = R"lua(
local LEN16 = string.char(16, 0, 0, 0, 0, 0, 0, 0)
local function id_reads(s, at)
  return ID_MASKS[1]:byte(s:byte(at) + 1) == 49 and ID_MASKS[2]:byte(s:byte(at + 9) + 1) == 49
    and ID_MASKS[3]:byte(s:byte(at + 22) + 1) == 49
end
local function u64_at(s, at)
  local v = 0
  for i = at + 7, at, -1 do v = v * 256 + s:byte(i) end
  return v
end
local function job_reads(b)
  if #b < 57 or not id_reads(b, 1) or b:sub(25, 32) ~= LEN16 then return false end
  local at = 50
  local tag = b:byte(49)
  if tag == 1 then
    if #b < 81 or not id_reads(b, 50) then return false end
    at = 74
  elseif tag ~= 0 then
    return false
  end
  return u64_at(b, at) == #b - at - 7
end
-- The status index, the worker (false for none) and the offset of the byte before the
-- start time; nil for a record that does not read.
local function read_status(s)
  if #s < 29 or not id_reads(s, 1) or s:byte(25) > 1 or s:byte(26) ~= 0 or s:byte(27) ~= 0 or s:byte(28) ~= 0 then
    return nil
  end
  local worker, at = false, 30
  local has = s:byte(29)
  if has == 1 then
    if #s < 37 then return nil end
    local n = u64_at(s, 30)
    if n > #s - 37 then return nil end
    worker = s:sub(38, 37 + n)
    at = 38 + n
  elseif has ~= 0 then
    return nil
  end
  if #s < at + 8 then return nil end
  local e = s:byte(at + 8)
  if e > 1 or #s ~= at + 8 + e * 8 then return nil end
  return s:byte(25), worker, at - 1
end
local function hex(s, from, to)
  return (s:sub(from, to):gsub('.', function(c) return string.format('%02x', c:byte()) end))
end
local function uuid_text(m)
  local x = hex(m, 9, 24)
  return x:sub(1, 8) .. '-' .. x:sub(9, 12) .. '-' .. x:sub(13, 16) .. '-' .. x:sub(17, 20) .. '-' .. x:sub(21, 32)
end
)lua";

// A worker whose claim lapsed unproven backs off: `base` ms after its first lapse of the
// hour, doubled for each further one, up to the most.
constexpr std::string_view LAPSE_FUNCTIONS = R"lua(
local function back_off(worker, base)
  if not worker or base <= 0 then return end
  local lapses = LAPSES_PREFIX .. worker
  local n = redis.call('INCR', lapses)
  redis.call('EXPIRE', lapses, LAPSE_WINDOW)
  local ms = base
  for _ = 2, n do
    if ms >= BACKOFF_MAX then break end
    ms = ms * 2
  end
  redis.call('SET', BACKOFF_PREFIX .. worker, n, 'PX', math.min(ms, BACKOFF_MAX))
end
)lua";

// The claims of keys that completed no job. Together they hold at most `share` (per mille)
// of the head layer's jobs, rounded down, and at least one while no proven worker claims;
// a job whose claim lapsed waits `reserve` ms for a proven worker first. Answers "bounded"
// (no room), "reserved" (only lapsed jobs visible) or the id of the message to receive.
constexpr std::string_view UNPROVEN_FUNCTIONS = R"lua(
local function unproven_pick(zkey, hkey, now, share, reserve, timeout_prefix)
  redis.call('ZREMRANGEBYSCORE', UNPROVEN_CLAIMS_KEY, '-inf', now)
  -- A claim holds its job while its message is hidden in the head layer: one that lapsed,
  -- was handed back or completed, or whose layer is gone (a block built again), holds none.
  local held = 0
  for _, c in ipairs(redis.call('ZRANGE', UNPROVEN_CLAIMS_KEY, 0, -1)) do
    local until_ms = redis.call('ZSCORE', zkey, c)
    if until_ms and tonumber(until_ms) > now then held = held + 1 end
  end
  local limit = math.floor(redis.call('ZCARD', zkey) * share / 1000)
  if limit < 1 and redis.call('EXISTS', PROVEN_ACTIVE_KEY) == 0 then limit = 1 end
  if held >= limit then return 'bounded' end
  local seen = redis.call('ZRANGEBYSCORE', zkey, '-inf', now, 'WITHSCORES', 'LIMIT', 0, UNPROVEN_SCAN)
  for i = 1, #seen, 2 do
    local id = seen[i]
    -- A message shown again with its time-out run out is a lapsed claim's; one handed back
    -- by its worker still has its time-out running.
    local lapsed = false
    if redis.call('HGET', hkey, id .. ':rc') and tonumber(seen[i + 1]) > now - reserve then
      local body = redis.call('HGET', hkey, id)
      lapsed = not body or not job_reads(body) or redis.call('EXISTS', timeout_prefix .. hex(body, 1, 24)) == 0
    end
    if not lapsed then return nil, id end
  end
  if #seen > 0 then return 'reserved' end
  return nil, nil
end
-- Whether a submission of message `id` by a key other than its holder is one of a shared
-- claim (see the claim): the holder completed no job and no proven key is about.
local function shared_holds(id, holder)
  return redis.call('ZSCORE', UNPROVEN_CLAIMS_KEY, id) and redis.call('EXISTS', PROVEN_ACTIVE_KEY) == 0 and
         (not holder or redis.call('EXISTS', PROVEN_PREFIX .. holder) == 0)
end
-- The Processing record `rec` (its start after `before_start`) as `worker`'s.
local function record_of(rec, before_start, worker)
  local n, len = #worker, {}
  for i = 1, 8 do
    len[i] = string.char(n % 256)
    n = math.floor(n / 256)
  end
  return rec:sub(1, 24) .. string.char(0, 0, 0, 0, 1) .. table.concat(len) .. worker ..
         rec:sub(before_start + 1, before_start + 8) .. string.char(0)
end
-- rsmq_receive of one given visible message.
local function rsmq_receive_id(zkey, hkey, vt, now, id)
  redis.call('ZADD', zkey, now + vt, id)
  redis.call('HINCRBY', hkey, 'totalrecv', 1)
  local body = redis.call('HGET', hkey, id)
  local rc = redis.call('HINCRBY', hkey, id .. ':rc', 1)
  local fr
  if rc == 1 then
    fr = now
    redis.call('HSET', hkey, id .. ':fr', now)
  else
    fr = tonumber(redis.call('HGET', hkey, id .. ':fr')) or now
  end
  return {id, body, rc, fr}
end
)lua";

// The named claim of `worker` ends, when it still holds its job: the status record is the
// one it wrote, its time-out runs and its message is hidden. The message is shown again as
// it was before that claim (its receive count undone), the record and time-out go, and
// nothing counts against the worker. Anything else (unknown, lapsed, taken over, completed,
// another worker's) is left as it is. ARGV as the claim's.
constexpr std::string_view RELEASE_FUNCTIONS = R"lua(
local function release_named(ref, worker)
  local f = redis.call('HMGET', ref, 'k', 'm', 'i', 'r')
  local hexid, m, id, rec = f[1], f[2], f[3], f[4]
  if not hexid or not m or not id or not rec or #m ~= 24 then return false end
  -- Another worker's name for it changes nothing, not even the reference.
  local st, owner = read_status(rec)
  if st ~= 0 or owner ~= worker then return false end
  redis.call('DEL', ref)
  local skey = ARGV[4] .. hexid
  local tkey = ARGV[5] .. hexid
  if redis.call('GET', skey) ~= rec or redis.call('EXISTS', tkey) == 0 then return false end
  local zkey = ARGV[1] .. ARGV[2] .. uuid_text(m) .. ARGV[3]
  local hkey = zkey .. ':Q'
  local now = rsmq_now()
  local hidden = redis.call('ZSCORE', zkey, id)
  if not hidden or tonumber(hidden) <= now then return false end
  local body = redis.call('HGET', hkey, id)
  if not body or not job_reads(body) or hex(body, 1, 24) ~= hexid or body:sub(25, 48) ~= m then return false end
  redis.call('ZADD', zkey, now, id)
  if redis.call('HINCRBY', hkey, id .. ':rc', -1) <= 0 then redis.call('HDEL', hkey, id .. ':rc', id .. ':fr') end
  redis.call('HDEL', hkey, id .. ':ext')
  redis.call('DEL', skey, tkey)
  redis.call('ZREM', UNPROVEN_CLAIMS_KEY, id)
  return true
end
)lua";

// KEYS: the layer queue's sorted set and hash, the job's status and time-out keys. ARGV:
// the message id, the worker, the job id (fixed form).
// A claim its worker could not prove ends as if never made: its message shown again with
// its receive count undone, its record and time-out gone (no lapse to report, no back-off)
// and its place in the unproven share free. Only the worker's own running claim; anything
// else (completed, another's, a message gone) is left as it is. Answers 1 when handed back.
constexpr std::string_view HAND_BACK_BODY = R"lua(
local now = rsmq_now()
local hidden = redis.call('ZSCORE', KEYS[1], ARGV[1])
if not hidden or tonumber(hidden) <= now then return 0 end
local body = redis.call('HGET', KEYS[2], ARGV[1])
if not body or not job_reads(body) or body:sub(1, 24) ~= ARGV[3] then return 0 end
local old = redis.call('GET', KEYS[3])
if old then
  local st, worker = read_status(old)
  if st ~= 0 or worker ~= ARGV[2] then return 0 end
end
redis.call('ZADD', KEYS[1], now, ARGV[1])
redis.call('HDEL', KEYS[2], ARGV[1] .. ':rc', ARGV[1] .. ':fr', ARGV[1] .. ':ext')
redis.call('DEL', KEYS[3], KEYS[4])
redis.call('ZREM', UNPROVEN_CLAIMS_KEY, ARGV[1])
return 1
)lua";

// KEYS: the layer queue's sorted set and hash. ARGV: the message id, the visibility (ms).
// A checked submission keeps its claim's message hidden while its proof is checked; a
// claim of a key that completed no job keeps its place in the unproven share as long, so
// the share bounds the jobs such keys hide. Once per claim (its receive count marks it): a
// claimant submitting wrong proofs would otherwise keep the job for good. Answers "ok" (a
// message gone is left to the acknowledgement) or "missing" (no such queue).
constexpr std::string_view EXTEND_CLAIM_BODY = R"lua(
if redis.call('HEXISTS', KEYS[2], 'vt') == 0 then return 'missing' end
if not redis.call('ZSCORE', KEYS[1], ARGV[1]) then return 'ok' end
local rc = redis.call('HGET', KEYS[2], ARGV[1] .. ':rc') or '0'
if redis.call('HGET', KEYS[2], ARGV[1] .. ':ext') == rc then return 'ok' end
redis.call('HSET', KEYS[2], ARGV[1] .. ':ext', rc)
local until_ms = rsmq_now() + tonumber(ARGV[2])
redis.call('ZADD', KEYS[1], 'XX', until_ms, ARGV[1])
redis.call('ZADD', UNPROVEN_CLAIMS_KEY, 'XX', until_ms, ARGV[1])
return 'ok'
)lua";

// KEYS: the layer list, the set of queue names, the claimant's back-off key. ARGV: the
// queue namespace and colon, the layer queue name's prefix and suffix, the status and
// time-out key prefixes, the claim's visibility (ms), the time-out (s), the new status
// record after its job id, the most empty layers one call pops, the once-mark's expiry
// (ms), the back-off of a lapsed claim's worker (ms), the claimant, the unproven share,
// the proven-active window (ms), the lapsed reserve (ms), this claim's reference key and
// the reference key of the claim it names ('' for none); with a fourth key, a once-mark
// set first.
// Answers {kind, popped layers, ...}: "used" (the mark was set: nothing done), "backoff" +
// ms left (the claimant may not claim yet), "empty" (no layer), "hidden" (no visible message),
// "more" (call again), "head" + member (a head that does not read), and "job", "body"
// (message that does not read) or "status" (record that does not read), each + head
// member, message id, body and the record found before.
constexpr std::string_view CLAIM_BODY = R"lua(
if KEYS[4] and not redis.call('SET', KEYS[4], '1', 'NX', 'PX', ARGV[10]) then return {'used', {}} end
if ARGV[17] ~= '' then release_named(ARGV[17], ARGV[12]) end
local wait = redis.call('PTTL', KEYS[3])
if wait > 0 then return {'backoff', {}, wait} end
local worker = ARGV[12]
local share = tonumber(ARGV[13])
-- Keys that completed no job share a bound; one that did is never bounded, and its claims
-- say that a proven worker is about.
local unproven = share > 0 and redis.call('EXISTS', PROVEN_PREFIX .. worker) == 0
if share > 0 and not unproven then redis.call('SET', PROVEN_ACTIVE_KEY, '1', 'PX', ARGV[14]) end
local popped = {}
while true do
  local m = redis.call('ZRANGE', KEYS[1], 0, 0)[1]
  if not m then return {'empty', popped} end
  if #m ~= 24 or m:sub(1, 8) ~= LEN16 then return {'head', popped, m} end
  local name = ARGV[2] .. uuid_text(m) .. ARGV[3]
  local zkey = ARGV[1] .. name
  local hkey = zkey .. ':Q'
  local msg = nil
  if redis.call('HEXISTS', hkey, 'vt') == 1 then
    if unproven then
      local now = rsmq_now()
      -- A lapsed claim's job waits for a proven key only while one is about.
      local reserve = tonumber(ARGV[15])
      if redis.call('EXISTS', PROVEN_ACTIVE_KEY) == 0 then reserve = 0 end
      local kind, id = unproven_pick(zkey, hkey, now, share, reserve, ARGV[5])
      if kind == 'bounded' and redis.call('EXISTS', PROVEN_ACTIVE_KEY) == 0 then
        -- No proven key about: a place that only a claim of such a key could free would
        -- wait on keys that may not exist, and fresh keys cost nothing. The job an unproven
        -- claim holds is offered to every key that asks, and the first proof completes it.
        for _, c in ipairs(redis.call('ZRANGE', UNPROVEN_CLAIMS_KEY, 0, -1)) do
          local until_ms = redis.call('ZSCORE', zkey, c)
          if until_ms and tonumber(until_ms) > now then
            local body = redis.call('HGET', hkey, c)
            if body then return {'shared', popped, m, c, body} end
          end
        end
      end
      if kind then return {kind, popped} end
      if id then msg = rsmq_receive_id(zkey, hkey, tonumber(ARGV[6]), now, id) end
    else
      msg = rsmq_receive(zkey, hkey, tonumber(ARGV[6]), rsmq_now())
    end
  end
  if msg then
    local body = msg[2]
    if not body or not job_reads(body) then return {'body', popped, m, msg[1], body or ''} end
    local hexid = hex(body, 1, 24)
    local skey = ARGV[4] .. hexid
    local old = redis.call('GET', skey)
    local id = body:sub(1, 24)
    local tkey = ARGV[5] .. hexid
    if old then
      local st, worker = read_status(old)
      if not st then return {'status', popped, m, msg[1], body, old} end
      id = old:sub(1, 24)
      if st == 0 and msg[3] == 1 then
        -- The message's first claim: the record is a claim of a withdrawn publication of the
        -- same job (a rebuilt block), which ended with its layer and is no lapse.
        redis.call('DEL', tkey, tkey .. LAPSED_TAG)
      elseif st == 0 then
        -- The claim before this one lapsed unproven: kept for its time-out's report, and
        -- its worker backs off.
        local lkey = LAPSED_PREFIX .. hexid
        redis.call('RPUSH', lkey, old)
        redis.call('EXPIRE', lkey, LAPSE_KEEP)
        back_off(worker, tonumber(ARGV[11]))
        -- Looked at first: a time-out that ran out is so reported before it is armed again,
        -- and one still running goes on under a name of its own.
        if redis.call('PTTL', tkey) > 0 then redis.call('RENAME', tkey, tkey .. LAPSED_TAG) end
      end
    end
    redis.call('SET', skey, id .. ARGV[8])
    redis.call('SETEX', tkey, ARGV[7], '')
    if ARGV[16] ~= '' then
      redis.call('HSET', ARGV[16], 'k', hexid, 'm', m, 'i', msg[1], 'r', id .. ARGV[8])
      redis.call('PEXPIRE', ARGV[16], ARGV[6])
    end
    if unproven then redis.call('ZADD', UNPROVEN_CLAIMS_KEY, rsmq_now() + tonumber(ARGV[6]), msg[1]) end
    return {'job', popped, m, msg[1], body, old}
  end
  -- Nothing visible: a layer holding nothing at all is done and leaves the list.
  if redis.call('ZCARD', zkey) > 0 then return {'hidden', popped} end
  if #popped >= tonumber(ARGV[9]) then return {'more', popped} end
  redis.call('ZREM', KEYS[1], m)
  redis.call('DEL', zkey, hkey)
  redis.call('SREM', KEYS[2], name)
  popped[#popped + 1] = m
end
)lua";

// KEYS: the layer list, the set of queue names, the job's status and time-out keys, the
// layer queue's sorted set and hash. ARGV: the worker, the message id, the job id (fixed
// form), the layer's list member, the end time (u64 LE), the record's expiry (s), the
// layer queue's name.
// Answers "refused" + record + body (nothing written), or the Completed record with
// "left" + messages left, "kept" + the head, or "popped" + the next head.
constexpr std::string_view ACK_BODY = R"lua(
local old = redis.call('GET', KEYS[3])
local body = redis.call('HGET', KEYS[6], ARGV[2])
local st, worker, before_start
if old then st, worker, before_start = read_status(old) end
local holds = not body or (job_reads(body) and body:sub(1, 24) == ARGV[3] and body:sub(25, 48) == ARGV[4])
if st ~= 0 or not holds then return {'refused', old, body} end
if worker ~= ARGV[1] then
  -- A shared job that needs no proof (a barrier) is completed by whoever sharing it asks.
  if not shared_holds(ARGV[2], worker) then return {'refused', old, body} end
  old = record_of(old, before_start, ARGV[1])
  st, worker, before_start = read_status(old)
end
-- A job completed without a proof (a notice, a barrier) proves nothing of its worker.
local proves = false
)lua";

// Completes the job whose record `old` the script has checked; KEYS and ARGV 1 to 7 as
// the acknowledgement's.
constexpr std::string_view ACK_TAIL = R"lua(
local rec = old:sub(1, 24) .. string.char(1, 0, 0, 0) .. old:sub(29, before_start + 8) .. string.char(1) .. ARGV[5]
redis.call('SET', KEYS[3], rec)
redis.call('INCR', COMPLETED_KEY)
redis.call('DEL', BACKOFF_PREFIX .. ARGV[1])
if proves then redis.call('SET', PROVEN_PREFIX .. ARGV[1], '1', 'EX', PROVEN_KEEP) end
redis.call('ZREM', UNPROVEN_CLAIMS_KEY, ARGV[2])
redis.call('DEL', KEYS[4])
redis.call('EXPIRE', KEYS[3], ARGV[6])
redis.call('ZREM', KEYS[5], ARGV[2])
redis.call('HDEL', KEYS[6], ARGV[2], ARGV[2] .. ':rc', ARGV[2] .. ':fr', ARGV[2] .. ':ext')
local left = redis.call('ZCARD', KEYS[5])
if left > 0 then return {'left', rec, left} end
local head = redis.call('ZRANGE', KEYS[1], 0, 0)[1]
if head ~= ARGV[4] then return {'kept', rec, head} end
redis.call('ZREM', KEYS[1], ARGV[4])
redis.call('DEL', KEYS[5], KEYS[6])
redis.call('SREM', KEYS[2], ARGV[7])
return {'popped', rec, redis.call('ZRANGE', KEYS[1], 0, 0)[1]}
)lua";

// KEYS: the layer list, the set of queue names, the job's status and time-out keys, the
// layer queue's sorted set and hash, the job's report mark, the hashes of the fields, then
// the sets of the members. ARGV: the worker, the message id, the job id (fixed form), the
// layer's list member, the end time (u64 LE), the record's expiry (s), the layer queue's
// name, the count of fields, then field and value of each, then each member, then whom the
// proof pays (the worker for its own proof).
// The claim check, the writes and the acknowledgement in one step, so that a proof is
// stored only with its job completed under its own worker; the report mark stays until the
// completion's event is sent. Answers as the acknowledgement does; "done" + record + the mark
// (nil once the event was sent) when this worker's proof is stored and acknowledged already (a reply
// lost on the way); or the reason nothing was written: "layer", "message", "body" or
// "claimant". A key of another type than it writes fails before the first write.
constexpr std::string_view WRITE_IF_CLAIMANT_BODY = R"lua(
local n = tonumber(ARGV[8])
for i = 8, #KEYS do
  local t = redis.call('TYPE', KEYS[i])['ok']
  local w = i <= 7 + n and 'hash' or 'set'
  if t ~= 'none' and t ~= w then
    return redis.error_reply('WRONGTYPE ' .. KEYS[i] .. ' holds a ' .. t .. ', not a ' .. w)
  end
end
local old = redis.call('GET', KEYS[3])
local st, worker, before_start
if old then st, worker, before_start = read_status(old) end
if st == 1 and worker == ARGV[1] then
  local stored = true
  for i = 1, n do
    if redis.call('HEXISTS', KEYS[7 + i], ARGV[7 + 2 * i]) == 0 then stored = false end
  end
  if stored then return {'done', old, redis.call('GET', KEYS[7])} end
end
if redis.call('ZRANGE', KEYS[1], 0, 0)[1] ~= ARGV[4] then return {'layer'} end
if not redis.call('ZSCORE', KEYS[5], ARGV[2]) then return {'message'} end
local body = redis.call('HGET', KEYS[6], ARGV[2])
if body and not (job_reads(body) and body:sub(1, 24) == ARGV[3] and body:sub(25, 48) == ARGV[4]) then
  return {'body'}
end
if st ~= 0 then return {'claimant'} end
if worker ~= ARGV[1] then
  -- A shared job's first proof completes it, recorded as its prover's from the holder's start.
  if not shared_holds(ARGV[2], worker) then return {'claimant'} end
  old = record_of(old, before_start, ARGV[1])
  st, worker, before_start = read_status(old)
end
-- Nothing reads a job's proof before its acknowledgement: one left by a claim that
-- never completed gives way to the claimant's.
for i = 1, n do redis.call('HSET', KEYS[7 + i], ARGV[7 + 2 * i], ARGV[8 + 2 * i]) end
for i = 8 + n, #KEYS do redis.call('SADD', KEYS[i], ARGV[i + 1 + n]) end
-- Last ARGV: whom the proof pays. One copied from another worker or stored before pays
-- another identity than its sender's: it completes the job but proves nothing of its
-- sender, and the mark names whom a late event pays ('1': the record's worker).
local proves = ARGV[#ARGV] == ARGV[1]
redis.call('SET', KEYS[7], proves and '1' or ARGV[#ARGV], 'EX', ARGV[6])
)lua";

// KEYS: the hash of a withdrawn layer's queue. ARGV: the status and time-out key prefixes.
// A claim still running on one of its jobs ends with the layer: its time-out goes, so that
// no time-out is reported against its worker (one a reclaim kept under the lapsed tail is
// a lapse all the same, and stays). Answers the count of claims ended.
constexpr std::string_view WITHDRAW_BODY = R"lua(
local ended = 0
local all = redis.call('HGETALL', KEYS[1])
for i = 1, #all, 2 do
  local body = all[i + 1]
  if not all[i]:find(':', 1, true) and job_reads(body) then
    local hexid = hex(body, 1, 24)
    local tkey = ARGV[2] .. hexid
    local old = redis.call('GET', ARGV[1] .. hexid)
    if old and read_status(old) == 0 and redis.call('DEL', tkey) == 1 then
      -- Nor is its record left looking like a claim that lapsed unreported.
      redis.call('DEL', ARGV[1] .. hexid)
      ended = ended + 1
    end
  end
end
return ended
)lua";

// KEYS: the job's status, time-out and lapsed keys. Answers {whether the record is there,
// the record when its claim lapsed with no reclaim (or does not read), the lapsed list}.
constexpr std::string_view LAPSED_READ_BODY = R"lua(
local cur = redis.call('GET', KEYS[1])
local mine = false
if cur and redis.call('EXISTS', KEYS[2]) == 0 and read_status(cur) ~= 1 then mine = cur end
return {cur and 1 or 0, mine, redis.call('LRANGE', KEYS[3], 0, -1)}
)lua";

// KEYS as the read's. ARGV: the reported record, "1" when it was the status record, the
// back-off (ms).
constexpr std::string_view LAPSED_END_BODY = R"lua(
redis.call('LREM', KEYS[3], 1, ARGV[1])
if ARGV[2] == '1' and redis.call('GET', KEYS[1]) == ARGV[1] and redis.call('EXISTS', KEYS[2]) == 0 then
  redis.call('DEL', KEYS[1])
  local st, worker = read_status(ARGV[1])
  if st == 0 then back_off(worker, tonumber(ARGV[3])) end
end
return 1
)lua";

// Quotes a key name as a Lua string literal: a backslash or single quote gets a backslash before
// it, so a'b becomes 'a\'b'. Nothing else is escaped, so a name passed here must not contain a
// line break.
std::string lua_text(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// Joins the shared parts and one body into a single Lua chunk. The order matters, since a Lua
// function sees a local only when it is declared earlier in the text: first the RSMQ helpers, then
// masks and names, then the record readers, then the back-off and share functions that use them,
// and the body last.
std::string script_text(std::string_view body) {
  // The offsets 0, 9 and 22 count from zero within the id and match at, at + 9 and at + 22 in
  // id_reads, where at is the id's first position counted from 1. The three masks are looked up by
  // their place in this table, so their order must not change.
  const std::string masks = "local ID_MASKS = {'" + id_byte_mask(0) + "', '" + id_byte_mask(9) + "', '" +
                            id_byte_mask(22) + "'}\n";
  // The key names come from the same constants as the C++ key functions, with the colon added
  // here, so a script only appends an id or a worker. Text goes in quoted and numbers go in bare;
  // the arguments must follow the order of the placeholders.
  const std::string names =
      fmt::format("local LAPSED_PREFIX = {}\nlocal LAPSES_PREFIX = {}\nlocal BACKOFF_PREFIX = {}\n"
                  "local COMPLETED_KEY = {}\nlocal LAPSED_TAG = {}\nlocal LAPSE_KEEP = {}\nlocal LAPSE_WINDOW = {}\n"
                  "local BACKOFF_MAX = {}\nlocal PROVEN_PREFIX = {}\nlocal PROVEN_KEEP = {}\n"
                  "local UNPROVEN_CLAIMS_KEY = {}\nlocal PROVEN_ACTIVE_KEY = {}\nlocal UNPROVEN_SCAN = {}\n",
                  lua_text(std::string(JOB_LAPSED_PREFIX) + ":"), lua_text(std::string(WORKER_LAPSES_PREFIX) + ":"),
                  lua_text(std::string(WORKER_BACKOFF_PREFIX) + ":"), lua_text(COMPLETED_JOBS_KEY),
                  lua_text(LAPSED_TIMEOUT_TAG), STATUS_CLEANUP_SECONDS, LAPSE_COUNT_SECONDS, LAPSE_BACKOFF_MAX.count(),
                  lua_text(std::string(WORKER_PROVEN_PREFIX) + ":"), PROVEN_KEEP_SECONDS, lua_text(UNPROVEN_CLAIMS_KEY),
                  lua_text(PROVEN_ACTIVE_KEY), UNPROVEN_SCAN);
  // Each script carries all shared functions, whether its body calls them or not. A change to one
  // of them therefore alters the text of every script here.
  return std::string(RSMQ_LUA_FUNCTIONS) + masks + names + std::string(RECORD_FUNCTIONS) + std::string(LAPSE_FUNCTIONS) +
         std::string(UNPROVEN_FUNCTIONS) + std::string(body);
}
// Built once, on first use, and shared by all callers for the life of the process, as are the
// scripts below. The body answers false for a record that is not a lapsed claim, and Redis turns
// Lua's false into a nil element, so the answer keeps its three places.
const LuaScript& lapsed_read_script() {
  static const LuaScript script(script_text(LAPSED_READ_BODY));
  return script;
}
// Removes one list entry equal to the reported bytes, and deletes the status record only if it is
// still that same record with no time-out running: a claim made since then has replaced both and
// stays. A lapse is counted against its worker once, by the claim script when the job is
// reclaimed, or here when nobody reclaimed it. With a base of 1000 ms the waits are 1000, 2000 and
// 4000 ms for the first three lapses, as far as the upper limit allows.
const LuaScript& lapsed_end_script() {
  static const LuaScript script(script_text(LAPSED_END_BODY));
  return script;
}
// Walks the queue's whole hash. Fields with a colon are per-message counters and are skipped, and
// the queue's own settings fail job_reads because they are far shorter than a message, so only
// bodies remain. The time-out's DEL must answer 1, meaning the claim was still running; otherwise
// the record stays for its lapse to be reported.
const LuaScript& withdraw_script() {
  static const LuaScript script(script_text(WITHDRAW_BODY));
  return script;
}
// The release functions go in front because the claim body calls release_named. The body tests the
// once-mark first, so a repeated step neither releases nor claims anything. It releases the named
// earlier claim before it looks at the back-off, so even a worker told to wait gives its old job
// back.
const LuaScript& claim_script() {
  static const LuaScript script(script_text(std::string(RELEASE_FUNCTIONS) + std::string(CLAIM_BODY)));
  return script;
}
// The two parts run as one chunk: the first checks and leaves the locals old, before_start and
// proves, the second writes from them. A refusal returns before the tail is reached, so it changes
// nothing. This path sets proves to false, so the worker's proven mark is not written.
const LuaScript& ack_script() {
  static const LuaScript script(script_text(std::string(ACK_BODY) + std::string(ACK_TAIL)));
  return script;
}
// Deletes the message's receive count, first-receive time and extension mark, so the next receive
// counts as the first one again. The release of a named claim lowers the count by one instead, and
// drops the fields only when it reaches zero.
const LuaScript& hand_back_script() {
  static const LuaScript script(script_text(HAND_BACK_BODY));
  return script;
}
// The extension is tied to the receive count. On a message received twice the first call stores 2
// as its extension mark and moves the visibility; a second call finds 2 equal to 2 and answers ok
// without moving it. After a reclaim the count is 3, and one more extension is possible.
const LuaScript& extend_claim_script() {
  static const LuaScript script(script_text(EXTEND_CLAIM_BODY));
  return script;
}
// Shares the acknowledgement's tail, which reads KEYS 1 to 6 and ARGV 1 to 7 by position. These
// must mean the same in both scripts, so anything extra this script needs comes after them: KEYS
// from 7 on and ARGV from 8 on.
const LuaScript& write_if_claimant_script() {
  static const LuaScript script(script_text(std::string(WRITE_IF_CLAIMANT_BODY) + std::string(ACK_TAIL)));
  return script;
}

// The most empty layers one claim script pops before the client calls it again, so that
// no single script holds the server long.
constexpr uint64_t CLAIM_POPS_PER_CALL = 64;

// The set in which the queue names are registered. The claim and acknowledgement scripts get it as
// their second key and take a popped layer's name out of it, as delete_layer_queues does from C++.
std::string queues_set_key() { return std::string(RSMQ_NAMESPACE) + ":QUEUES"; }


// A kind of its own, so that a caller can tell a step that was already taken from one that failed.
// The pipelined marks and the claim script's "used" answer both end in this error.
TaskStoreError mark_found_set() { return TaskStoreError{TaskStoreErrorKind::Used, "the step's once-mark was set already"}; }

// The reply to a once-mark's SET NX at the head of a pipeline: nothing when it was set now.
TaskStoreResult<void> mark_reply(const RedisReply& r) {
  // SET with NX answers nil when the key exists, so nil here means that someone took this step
  // before. A status reply means the mark was set just now.
  if (r.is_nil()) return std::unexpected(mark_found_set());
  if (r.type != RedisReply::Type::Status)
    return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, "unexpected Redis reply to a once-mark: " + r.type_name()});
  return {};
}

// The mark and its expiry are set by one command, so no failure in between can leave a mark that
// never expires. The command may refer to the mark's key, so the mark has to live until the
// command has run.
RedisCommand mark_command(const OnceMark& mark) {
  return std::move(RedisCommand("SET").arg(mark.key).arg("1").arg("NX").arg("PX").arg(mark.ttl_ms));
}

// For an answer whose shape or kind the client does not know. The text names the script, since
// several of them share this error.
TaskStoreError unexpected_script_reply(std::string_view what) {
  return TaskStoreError{TaskStoreErrorKind::Redis, fmt::format("unexpected Redis reply to the {} script", what)};
}

// An optional list member of a script's reply: none for nil or past the end.
TaskStoreResult<std::optional<TaskId>> optional_layer(const std::vector<RedisReply>& e, size_t at) {
  // Redis ends a Lua table's reply at the first nil, so a script that returns a missing next head
  // as its last element sends a shorter array. Being past the end thus means the same as a nil
  // element: there is no such layer.
  if (at >= e.size() || e[at].is_nil()) return std::optional<TaskId>{};
  auto id = task_id_from_bytes(as_bytes(e[at].str));
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<TaskId>(*id);
}

// The Completed record of an acknowledgement script's answer ("left", "kept" or "popped").
TaskStoreResult<VJobStatus> acknowledged_status(const VJob& job, const RedisReply& reply) {
  auto& log = task_log();
  const std::string job_text = job.job_id.to_display_string();
  const std::string layer_text = job.layer_id.to_string();
  // The caller has to check that the reply is an array with at least two elements, because the
  // kind and the record are read here without a test.
  const auto& e = reply.elements;
  const std::string& kind = e[0].str;
  SPDLOG_LOGGER_INFO(&log, "Worker ID verified for job {}", job_text);
  // This is the record the script wrote, not one rebuilt here, so the caller sees the start and
  // end times as they are stored. For a shared job it names the worker that completed it, even
  // though another worker held the claim.
  auto status = VJobStatus::from_bytes(as_bytes(e[1].str));
  if (!status) return std::unexpected(std::move(status.error()));
  SPDLOG_LOGGER_DEBUG(&log, "Setting job status in Redis: key={}, status={}", VProvingTaskStoreImpl::job_status_key(job.job_id),
                      status->debug_string());
  SPDLOG_LOGGER_INFO(&log, "Scheduled cleanup for job-status: {}", job_text);
  if (kind == "left") {
    // The count serves the log line alone, so a missing one is taken as 0, but an element that is
    // no integer is still an error.
    auto left = e.size() > 2 ? reply_integer(e[2]) : RedisResult<int64_t>(0);
    if (!left) return redis_fail(left.error());
    SPDLOG_LOGGER_DEBUG(&log, "Layer {} has {} remaining jobs", layer_text, *left);
    SPDLOG_LOGGER_TRACE(&log, "Job completion acknowledged successfully");
    return std::move(*status);
  }
  SPDLOG_LOGGER_TRACE(&log, "Layer {} has no more jobs", layer_text);
  // A head that does not read fails here as the head lookup fails everywhere else.
  auto head = optional_layer(e, 2);
  // The job is already Completed in Redis when this fails: the error speaks of an unreadable layer
  // list, not of an acknowledgement that did not happen.
  if (!head) return std::unexpected(std::move(head.error()));
  // For "popped" the head is the layer after the removed one, or none when the list is now empty.
  // For "kept" it is whatever stands at the head although this layer's queue is empty, because
  // another call popped the layer first or it was never at the head.
  if (kind == "popped") {
    SPDLOG_LOGGER_TRACE(&log, "Successfully popped layer {} from head", job.layer_id.debug_string());
    SPDLOG_LOGGER_TRACE(&log, "Successfully removed completed layer {} from list", layer_text);
    if (*head)
      SPDLOG_LOGGER_TRACE(&log, "Next layer is {}", (*head)->to_string());
    else
      SPDLOG_LOGGER_INFO(&log, "All layers completed!");
    SPDLOG_LOGGER_INFO(&log, "Removed completed layer {} from list", layer_text);
    if (*head)
      SPDLOG_LOGGER_INFO(&log, "Next layer is {}", (*head)->to_string());
    else
      SPDLOG_LOGGER_INFO(&log, "All layers completed (final check)!");
  } else if (kind != "kept") {
    return std::unexpected(unexpected_script_reply("acknowledgement"));
  }
  SPDLOG_LOGGER_TRACE(&log, "Job completion acknowledged successfully");
  return std::move(*status);
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------

TaskStoreTask<std::shared_ptr<VProvingTaskStoreImpl>> VProvingTaskStoreImpl::create(const std::string& redis_url,
                                                                                     size_t pool_size) {
  return create(redis_url, pool_size, RedisPoolSettings{});
}

// A coroutine does not copy what a reference parameter refers to, so the caller must keep the URL
// string alive until the task has finished. The settings are taken by value and live in the
// coroutine itself.
TaskStoreTask<std::shared_ptr<VProvingTaskStoreImpl>> VProvingTaskStoreImpl::create(const std::string& redis_url,
                                                                                     size_t pool_size,
                                                                                     RedisPoolSettings settings) {
  SPDLOG_LOGGER_DEBUG(&task_log(), "Initializing JobTaskStore with pool size {}", pool_size);
  // Checked before anything is connected, so a size that is too small fails at once with the
  // required and the given number in its cause.
  if (pool_size < MIN_POOL_SIZE)
    co_return std::unexpected(TaskStoreError::with_cause(
        TaskStoreErrorKind::Setup, "Failed to create Redis pool",
        fmt::format("pool size must be at least {}, got {}", MIN_POOL_SIZE, pool_size)));
  auto pool = co_await new_redis_async_pool(redis_url, pool_size, settings);
  if (!pool)
    co_return std::unexpected(
        TaskStoreError::with_cause(TaskStoreErrorKind::Setup, "Failed to create Redis pool", pool.error().message));
  // The queue is created from the URL with the same size and settings, not from the pool above.
  // Its calls and this store's own commands therefore go through separate objects, and a step that
  // uses both is not one unit in Redis.
  auto queue = co_await RsmqQueue::create(redis_url, std::string(TASK_STORE_NAMESPACE), pool_size, settings);
  if (!queue)
    co_return std::unexpected(
        TaskStoreError::with_cause(TaskStoreErrorKind::Setup, "Failed to create RSMQ queue", queue.error().message));
  co_return std::shared_ptr<VProvingTaskStoreImpl>(new VProvingTaskStoreImpl(std::move(*pool), std::move(*queue)));
}

// ---- job status -------------------------------------------------------------------------------

std::string VProvingTaskStoreImpl::job_status_key(const VProvingJobDataID& id) {
  // The scripts build this key themselves, as the prefix, a colon and the lowercase hex of the
  // id's 24 bytes taken from the message body. The text given here must match: for an id starting
  // with the bytes 0a ff, the part after the colon starts with 0aff.
  return fmt::format("{}:{}", JOB_STATUS_PREFIX, id.to_hex_string());
}
// The key's value is empty and is not read; its existence says that the claim is running. Once it
// has expired while the status record is still Processing, the claim has lapsed.
std::string VProvingTaskStoreImpl::job_timeout_key(const VProvingJobDataID& id) {
  return fmt::format("{}:{}", JOB_TIMEOUT_PREFIX, id.to_hex_string());
}
// Written in the same script step that completes the job with its proof, and deleted by
// completion_reported. While it exists, the completion's event is still to be sent. Its value is
// '1' when the record's worker is to be paid, and otherwise the identity that is.
std::string VProvingTaskStoreImpl::job_report_key(const VProvingJobDataID& id) {
  return fmt::format("{}:{}", JOB_REPORT_PREFIX, id.to_hex_string());
}
// A Redis list of the status records of claims that lapsed and were then reclaimed. Records are
// pushed at the tail, so reading from the start gives the oldest lapse first; each push renews the
// list's expiry.
std::string VProvingTaskStoreImpl::job_lapsed_key(const VProvingJobDataID& id) {
  return fmt::format("{}:{}", JOB_LAPSED_PREFIX, id.to_hex_string());
}
// Set when a worker completes a job with a proof that pays that worker itself, and renewed by each
// further one; it expires after a while without any. The claim script exempts its holder from the
// bound on unproven claims.
std::string VProvingTaskStoreImpl::worker_proven_key(std::string_view worker_id) {
  return fmt::format("{}:{}", WORKER_PROVEN_PREFIX, worker_id);
}

// A hash that describes a named claim: k is the job's hex id, m the layer's list member, i the
// message id and r the status record that was written. It expires with the claim's visibility. The
// release compares r with the stored record, so a claim that has been replaced since is not
// undone.
std::string VProvingTaskStoreImpl::claim_ref_key(std::string_view claim) {
  return fmt::format("{}:{}", CLAIM_REF_PREFIX, claim);
}

// Lives as long as the worker has to wait: the claim script reads its remaining time and refuses
// while that is above zero. A completed job deletes it, which ends the wait early.
std::string VProvingTaskStoreImpl::worker_backoff_key(std::string_view worker_id) {
  return fmt::format("{}:{}", WORKER_BACKOFF_PREFIX, worker_id);
}

// EXISTS on one key answers 1 or 0. The answer holds for the moment of asking only, since the mark
// expires by itself.
TaskStoreTask<bool> VProvingTaskStoreImpl::is_proven_worker(std::string_view worker_id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(std::move(RedisCommand("EXISTS").arg(worker_proven_key(worker_id))));
  if (!r) co_return redis_fail(r.error());
  auto n = reply_integer(*r);
  if (!n) co_return redis_fail(n.error());
  co_return *n == 1;
}

// The default for a store that keeps no count: zero and not an error, so a caller can ask any
// store.
TaskStoreTask<uint64_t> VProvingTaskStore::completed_jobs() const { co_return uint64_t{0}; }

TaskStoreTask<uint64_t> VProvingTaskStoreImpl::completed_jobs() const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(std::move(RedisCommand("GET").arg(COMPLETED_JOBS_KEY)));
  if (!r) co_return redis_fail(r.error());
  auto v = reply_optional_string(*r);
  if (!v) co_return redis_fail(v.error());
  // The counter is created by the first completed job, so a missing key means that none has been
  // completed yet.
  if (!*v) co_return uint64_t{0};
  uint64_t n = 0;
  // from_chars stops at the first character that is no digit and calls that a success, so the end
  // pointer has to be compared as well: "12x" gives 12 but ends at the x and is refused. An empty
  // value or a number above 64 bits is reported through ec.
  const auto [end, ec] = std::from_chars((*v)->data(), (*v)->data() + (*v)->size(), n);
  if (ec != std::errc{} || end != (*v)->data() + (*v)->size())
    co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Decode, "the count of completed jobs is no number"});
  co_return n;
}

// ---- lapsed claims --------------------------------------------------------------------------

std::string_view timeout_job_suffix(std::string_view suffix) {
  // A claim's time-out that is still running when its job is reclaimed goes on under the same name
  // with a tag at its end. Taking the tag off leads both kinds of expired key to the same job. The
  // result is a view into the caller's text.
  if (suffix.ends_with(LAPSED_TIMEOUT_TAG)) suffix.remove_suffix(LAPSED_TIMEOUT_TAG.size());
  return suffix;
}

namespace {
// Builds the key count and the three keys that the lapse scripts expect, in their order: status,
// time-out, lapsed list. The prefixes are joined to the suffix without a colon, unlike in the key
// functions above, so the suffix must bring its own, as the rest of a time-out key after its
// prefix does.
RedisCommand lapse_keys(std::string_view suffix) {
  const std::string job(timeout_job_suffix(suffix));
  return std::move(RedisCommand("")
                       .arg(3)
                       .arg(std::string(JOB_STATUS_PREFIX) + job)
                       .arg(std::string(JOB_TIMEOUT_PREFIX) + job)
                       .arg(std::string(JOB_LAPSED_PREFIX) + job));
}
}  // namespace

// Returns the claims of one job that ended without a proof, given the part of an expired time-out
// key after its prefix. Nothing is removed: each claim comes back on the next call until
// end_lapsed_claim is called for it or its keys expire.
TaskStoreTask<std::vector<LapsedClaim>> read_lapsed_claims(const RedisPool& pool, std::string_view suffix) {
  RedisReply reply;
  {
    // The block gives the connection back before the records are decoded; the reply has been moved
    // out of it by then.
    auto conn = co_await pool.get();
    if (!conn) co_return redis_fail(conn.error());
    auto r = co_await eval_script(**conn, lapsed_read_script(), lapse_keys(suffix));
    if (!r) co_return redis_fail(r.error());
    reply = std::move(*r);
  }
  // The second element is not tested here because both of its forms are normal: nil when the
  // present record is no lapsed claim, a string when it is.
  const auto& e = reply.elements;
  if (reply.type != RedisReply::Type::Array || e.size() != 3 || e[0].type != RedisReply::Type::Integer ||
      e[2].type != RedisReply::Type::Array)
    co_return std::unexpected(unexpected_script_reply("lapsed claims"));
  std::vector<LapsedClaim> out;
  out.reserve(e[2].elements.size() + 1);
  // Keeps the raw bytes next to the decoded status, because end_lapsed_claim finds the entry again
  // by comparing whole records. One record that does not decode fails the whole call, so no claim
  // is passed over in silence.
  const auto add = [&](const std::string& record, bool current) -> TaskStoreResult<void> {
    auto status = VJobStatus::from_bytes(as_bytes(record));
    if (!status) return std::unexpected(std::move(status.error()));
    out.push_back(LapsedClaim{std::move(*status), record, current});
    return {};
  };
  // The older claims first: those a reclaim ended came before the record there now.
  for (const auto& r : e[2].elements)
    if (auto ok = add(r.str, false); !ok) co_return std::unexpected(std::move(ok.error()));
  // The record now in the status key, which the script hands over only when its time-out is gone
  // and it does not read as Completed. It is flagged as current so that ending it also removes the
  // status key.
  if (e[1].type == RedisReply::Type::String)
    if (auto ok = add(e[1].str, true); !ok) co_return std::unexpected(std::move(ok.error()));
  // NotFound needs both: no lapsed claim and no status record. A job whose claim still runs or
  // which was completed gives an empty list instead, so the caller can tell "nothing lapsed" from
  // "nothing known".
  if (out.empty() && e[0].integer == 0)
    co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::NotFound, "no status record and no lapsed claim"});
  co_return out;
}

// To be called once the claim has been dealt with. In that order a failure in between makes the
// claim appear again at the next read instead of losing it.
TaskStoreTask<void> end_lapsed_claim(const RedisPool& pool, std::string_view suffix, const LapsedClaim& claim,
                                     std::chrono::milliseconds backoff) {
  auto conn = co_await pool.get();
  if (!conn) co_return redis_fail(conn.error());
  RedisCommand cmd = lapse_keys(suffix);
  // A negative back-off is raised to 0 before the cast, since it would otherwise turn into a huge
  // unsigned number. The script treats 0 as no back-off at all.
  cmd.arg(claim.record).arg(claim.current ? "1" : "0").arg(static_cast<uint64_t>(std::max<int64_t>(backoff.count(), 0)));
  auto r = co_await eval_script(**conn, lapsed_end_script(), std::move(cmd));
  if (!r) co_return redis_fail(r.error());
  if (r->is_error()) co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, r->str});
  co_return TaskStoreResult<void>{};
}

// A plain SET also removes an expiry the key had, so schedule_status_cleanup must come after the
// last write of the record and not before it.
TaskStoreTask<void> VProvingTaskStoreImpl::set_job_status(const VJobStatus& status) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  const std::string key = job_status_key(status.id);
  auto bytes = status.to_bytes();
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  SPDLOG_LOGGER_DEBUG(&task_log(), "Setting job status in Redis: key={}, status={}", key, status.debug_string());
  auto r = co_await (*conn)->command(std::move(RedisCommand("SET").arg(key).arg(std::span<const uint8_t>(*bytes))));
  if (!r) co_return redis_fail(r.error());
  co_return TaskStoreResult<void>{};
}

// A missing record is an empty optional, and one that does not decode is an error. A caller must
// not read the error as "not claimed".
TaskStoreTask<std::optional<VJobStatus>> VProvingTaskStoreImpl::get_job_status(const VProvingJobDataID& id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(std::move(RedisCommand("GET").arg(job_status_key(id))));
  if (!r) co_return redis_fail(r.error());
  auto v = reply_optional_string(*r);
  if (!v) co_return redis_fail(v.error());
  if (!*v) co_return std::optional<VJobStatus>{};
  auto s = VJobStatus::from_bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>((*v)->data()), (*v)->size()));
  if (!s) co_return std::unexpected(std::move(s.error()));
  co_return std::optional<VJobStatus>(std::move(*s));
}

// EXPIRE works on the key as it stands: it does nothing for a record that does not exist, and a
// later SET of the record cancels it.
TaskStoreTask<void> VProvingTaskStoreImpl::schedule_status_cleanup(const VProvingJobDataID& id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(std::move(RedisCommand("EXPIRE").arg(job_status_key(id)).arg(STATUS_CLEANUP_SECONDS)));
  if (!r) co_return redis_fail(r.error());
  SPDLOG_LOGGER_INFO(&task_log(), "Scheduled cleanup for job-status: {}", id.to_display_string());
  co_return TaskStoreResult<void>{};
}

// SETEX writes the key and its lifetime together and starts the time afresh if the key was there,
// so a second call gives the claim its full time again.
TaskStoreTask<void> VProvingTaskStoreImpl::set_job_timeout(const VProvingJobDataID& id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(
      std::move(RedisCommand("SETEX").arg(job_timeout_key(id)).arg(JOB_TIMEOUT_SECONDS).arg(std::string_view(""))));
  if (!r) co_return redis_fail(r.error());
  co_return TaskStoreResult<void>{};
}

// ---- task graph and publication ------------------------------------------------------------------

TaskStoreTask<void> VProvingTaskStoreImpl::write_next_tasks(const VProvingTask& task,
                                                            const VProvingTask& next_task) const {
  {
    // The lock lives in a block without any suspension point. A std::mutex must be unlocked by the
    // thread that locked it, and a coroutine may resume on another one, so nothing may be awaited
    // inside this block. The same holds for the other graph methods.
    std::lock_guard lock(task_graph_mutex_);
    // The later task is the first argument and the one it waits for the second; swapping them
    // would turn the order of the layers around.
    task_graph_.add_dep(next_task, task);
  }
  co_return TaskStoreResult<void>{};
}

// Makes a chain, not a fan: each task waits for the one before it, and next_task waits for the
// last. Tasks a, b, c with next n give b after a, c after b and n after c. An empty span adds
// nothing, so next_task does not enter the graph through this call.
TaskStoreTask<void> VProvingTaskStoreImpl::write_multidimensional_tasks(std::span<const VProvingTask> tasks,
                                                                        const VProvingTask& next_task) const {
  {
    std::lock_guard lock(task_graph_mutex_);
    for (size_t i = 0; i < tasks.size(); ++i)
      task_graph_.add_dep(i + 1 < tasks.size() ? tasks[i + 1] : next_task, tasks[i]);
  }
  co_return TaskStoreResult<void>{};
}

// Drops the graph in memory only; layers published from it stay in Redis and can still be claimed.
TaskStoreTask<void> VProvingTaskStoreImpl::clear_task_graph() const {
  {
    std::lock_guard lock(task_graph_mutex_);
    task_graph_.clear();
  }
  co_return TaskStoreResult<void>{};
}

// Copies the graph under the lock, so the caller can read its snapshot while others go on adding
// tasks.
TaskStoreTask<VProvingTaskGraph> VProvingTaskStoreImpl::get_task_graph() const {
  VProvingTaskGraph copy;
  {
    std::lock_guard lock(task_graph_mutex_);
    copy = task_graph_;
  }
  co_return copy;
}

// Computes the layers under the lock and publishes them after letting it go, so a task added
// meanwhile is not part of this publication. Nothing here empties the graph: without
// clear_task_graph the next call starts from the same tasks.
TaskStoreTask<void> VProvingTaskStoreImpl::finalize_and_save_topology() const {
  vyn_core::CoreResult<std::vector<VProvingTaskLayer>> layers;
  {
    std::lock_guard lock(task_graph_mutex_);
    layers = task_graph_.ts_layers();
  }
  // A cycle would leave tasks unpublished and their block unproven: publish nothing.
  if (!layers) co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Graph, layers.error().message});
  // The dump of all layers is built only when debug logging is on, because its cost grows with the
  // whole topology.
  if (task_log().should_log(spdlog::level::debug))
    SPDLOG_LOGGER_DEBUG(&task_log(), "Task graph layers: {}", layers_debug(*layers));
  co_return co_await save_task_topology_with_layers(std::move(*layers));
}

// Replaces the published topology step by step, not as one unit. The new queues are created and
// filled, the old list is deleted, the running claims of dropped layers are ended, the new layers
// are listed and the dropped queues deleted. Filling comes before listing because a claim pops a
// listed layer whose queue is empty, which would lose its jobs.
TaskStoreTask<void> VProvingTaskStoreImpl::save_task_topology_with_layers(std::vector<VProvingTaskLayer> layers) const {
  SPDLOG_LOGGER_INFO(&task_log(), "Saving task topology with layer support");
  for (const auto& layer : layers) {
    const TaskId layer_id{layer.id};
    const QueueId qid = layer_queue_id(layer_id);
    auto created = co_await rsmq_queue_->create_queue_if_not_exists(qid);
    if (!created) co_return redis_fail(created.error());
    // One job object serves the whole layer and only its id changes from message to message; the
    // optional id and the payload stay empty.
    VJob job{{}, layer_id, std::nullopt, {}};
    for (const auto& id : layer.job_ids) {
      job.job_id = id;
      auto sent = co_await rsmq_queue_->send_message(qid, job.to_bytes());
      if (!sent) co_return redis_fail(sent.error());
    }
    SPDLOG_LOGGER_TRACE(&task_log(), "Sent {} jobs to layer {} queue", layer.job_ids.size(), layer_id.to_string());
  }

  std::vector<TaskId> replaced;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    // The layers being replaced, so that their queues go with them.
    auto old = co_await (*conn)->command(std::move(RedisCommand("ZRANGE").arg(layers_zset_key()).arg(0).arg(-1)));
    if (!old) co_return redis_fail(old.error());
    // Collects the layers that leave with the old list. One that is also in the new topology must
    // not be among them, or its freshly filled queue would be deleted at the end.
    for (const auto& m : old->elements) {
      auto id = task_id_from_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m.str.data()), m.str.size()));
      // A foreign member has no queue of ours; a layer published again keeps its queue.
      if (id && std::none_of(layers.begin(), layers.end(), [&](const auto& l) { return l.id == id->uuid; }))
        replaced.push_back(*id);
    }
    // From here until push_layers the list does not exist, so a claim in between is told that
    // there is no layer instead of getting a job of the old topology.
    auto del = co_await (*conn)->command(std::move(RedisCommand("DEL").arg(layers_zset_key())));
    if (!del) co_return redis_fail(del.error());
    // Listed no more, the replaced layers take no claim: the claims they hold end here,
    // before the new layers are listed and claimed.
    for (const auto& layer : replaced) {
      // Reads the layer's messages from its queue hash to find the claims, so it has to run before
      // delete_layer_queues removes that hash.
      auto ended = co_await eval_script(**conn, withdraw_script(),
                                        std::move(RedisCommand("")
                                                      .arg(1)
                                                      .arg(rsmq_hash_key(layer))
                                                      .arg(std::string(JOB_STATUS_PREFIX) + ":")
                                                      .arg(std::string(JOB_TIMEOUT_PREFIX) + ":")));
      if (!ended) co_return redis_fail(ended.error());
    }
  }
  auto pushed = co_await push_layers(layers);
  if (!pushed) co_return std::unexpected(std::move(pushed.error()));
  // The queues go last, once no list names their layers and their claims have been ended.
  if (!replaced.empty()) {
    auto dropped = co_await delete_layer_queues(replaced);
    if (!dropped) co_return std::unexpected(std::move(dropped.error()));
  }
  SPDLOG_LOGGER_TRACE(&task_log(), "Successfully saved {} layers", layers.size());
  co_return TaskStoreResult<void>{};
}

TaskStoreTask<void> VProvingTaskStoreImpl::push_layers(std::span<const VProvingTaskLayer> layers) const {
  // Without layers there is nothing to add, and the old list stays deleted.
  if (layers.empty()) co_return TaskStoreResult<void>{};
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  // The scores are this time in milliseconds plus the position, so three layers pushed at 1000 get
  // 1000, 1001 and 1002 and keep their order. With equal scores Redis would sort them by the bytes
  // of their ids, and layers could run before those they depend on.
  const uint64_t t = current_timestamp_millis();
  const std::string key = layers_zset_key();
  std::vector<RedisCommand> cmds;
  cmds.reserve(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    auto member = task_id_bytes(TaskId{layers[i].id});
    // A score is sent as the text of a double. Millisecond times are far below 2^53, so the
    // conversion is exact and neighbouring layers keep different scores.
    cmds.push_back(std::move(RedisCommand("ZADD").arg(key).arg(fmt::format("{}", static_cast<double>(t + i))).arg(
        std::string(reinterpret_cast<const char*>(member.data()), member.size()))));
  }
  // One transaction, so another client sees either none of the layers or all of them. With
  // commands sent singly, a claim could drain the first layers and report all work done before the
  // rest were listed.
  auto r = co_await (*conn)->transaction(cmds);
  if (!r) co_return redis_fail(r.error());
  // A command that fails inside a transaction does not undo the others, so each reply is looked at
  // and the first error returned.
  for (const auto& reply : *r)
    if (reply.is_error()) co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, reply.str});
  SPDLOG_LOGGER_INFO(&task_log(), "Pushed {} layers to sorted set", layers.size());
  co_return TaskStoreResult<void>{};
}

// Removes for each layer the sorted set, the hash and the name in the set of queues, all in one
// transaction, so no queue is seen half deleted. Keys that are already gone do no harm: DEL and
// SREM simply remove nothing.
TaskStoreTask<void> VProvingTaskStoreImpl::delete_layer_queues(std::span<const TaskId> layers) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  const std::string ns(RSMQ_NAMESPACE);
  std::vector<RedisCommand> cmds;
  cmds.reserve(layers.size() * 3);
  for (const auto& layer : layers) {
    const std::string name = layer_queue_name(layer);
    cmds.push_back(std::move(RedisCommand("DEL").arg(ns + ":" + name)));
    cmds.push_back(std::move(RedisCommand("DEL").arg(ns + ":" + name + ":Q")));
    cmds.push_back(std::move(RedisCommand("SREM").arg(ns + ":QUEUES").arg(std::string(name))));
  }
  auto r = co_await (*conn)->transaction(cmds);
  if (!r) co_return redis_fail(r.error());
  co_return TaskStoreResult<void>{};
}

// ---- inspection -------------------------------------------------------------------------------

TaskStoreTask<std::optional<TaskId>> VProvingTaskStoreImpl::peek_current_layer() const {
  // Looks without taking. Another worker may pop this layer right after the answer, so a caller
  // that acts on it must be ready to find the layer gone.
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(std::move(RedisCommand("ZRANGE").arg(layers_zset_key()).arg(0).arg(0)));
  if (!r) co_return redis_fail(r.error());
  co_return head_from_reply(*r);
}

// The order is that of the scores, which is the order in which the layers are worked through. One
// member that is no layer id fails the whole call, whereas the replacement of a topology skips
// such members.
TaskStoreTask<std::vector<TaskId>> VProvingTaskStoreImpl::get_all_layers() const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(std::move(RedisCommand("ZRANGE").arg(layers_zset_key()).arg(0).arg(-1)));
  if (!r) co_return redis_fail(r.error());
  if (r->type != RedisReply::Type::Array)
    co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, "unexpected Redis reply to ZRANGE"});
  std::vector<TaskId> out;
  out.reserve(r->elements.size());
  for (const auto& e : r->elements) {
    auto id = task_id_from_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(e.str.data()), e.str.size()));
    if (!id) co_return std::unexpected(std::move(id.error()));
    out.push_back(*id);
  }
  co_return out;
}

// The list, the head and each queue's figures are read one after the other, so on a busy store the
// report can mix states from different moments.
TaskStoreTask<void> VProvingTaskStoreImpl::debug_print_all_layers() const {
  auto& log = task_log();
  SPDLOG_LOGGER_INFO(&log, "=== Layer System Debug Report ===");
  auto layers = co_await get_all_layers();
  if (!layers) co_return std::unexpected(std::move(layers.error()));
  SPDLOG_LOGGER_TRACE(&log, "Total layers in list: {}", layers->size());
  auto head = co_await peek_current_layer();
  if (!head) co_return std::unexpected(std::move(head.error()));
  if (*head)
    SPDLOG_LOGGER_INFO(&log, "Current layer (head): {}", (*head)->to_string());
  else
    SPDLOG_LOGGER_INFO(&log, "No current layer (list is empty)");
  for (size_t i = 0; i < layers->size(); ++i) {
    const TaskId& layer = (*layers)[i];
    // The first queue whose figures cannot be read ends the report with an error, which reaches
    // the callers that print it for diagnosis.
    auto stats = co_await rsmq_queue_->get_queue_stats(layer_queue_id(layer));
    if (!stats) co_return redis_fail(stats.error());
    const std::string id = layer.to_string();
    SPDLOG_LOGGER_INFO(&log, "Layer[{}]: {} {}", i, id, *head && **head == layer ? ">>> CURRENT <<<" : "");
    SPDLOG_LOGGER_INFO(&log, "  ID: {}", id);
    SPDLOG_LOGGER_INFO(&log, "  Queue statistics:");
    SPDLOG_LOGGER_INFO(&log, "    - Total messages: {}", stats->total_messages);
    // The total includes hidden messages, so the visible ones are the difference: 5 messages with
    // 2 hidden leave 3 that can be claimed.
    SPDLOG_LOGGER_INFO(&log, "    - Visible messages: {}", stats->total_messages - stats->hidden_messages);
    SPDLOG_LOGGER_INFO(&log, "    - Hidden messages: {}", stats->hidden_messages);
    SPDLOG_LOGGER_INFO(&log, "    - Total sent: {}", stats->total_sent);
    SPDLOG_LOGGER_INFO(&log, "    - Total received: {}", stats->total_received);
  }
  SPDLOG_LOGGER_INFO(&log, "=== End Debug Report ===");
  co_return TaskStoreResult<void>{};
}

// ---- layers ------------------------------------------------------------------------------------

TaskStoreTask<bool> VProvingTaskStoreImpl::is_layer_complete(const TaskId& layer) const {
  // A claimed message is hidden but still counted, so a layer with jobs in progress is not
  // complete. Asking for visible messages alone would open the next layer too early.
  auto stats = co_await rsmq_queue_->get_queue_stats(layer_queue_id(layer));
  if (!stats) co_return redis_fail(stats.error());
  co_return stats->total_messages == 0 && stats->hidden_messages == 0;
}

// Positions count from 0, so 0 is the head. A layer that is not in the list has no rank, which is
// an empty optional and not an error.
TaskStoreTask<std::optional<int64_t>> VProvingTaskStoreImpl::get_layer_rank(const TaskId& layer) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto member = task_id_bytes(layer);
  auto r = co_await (*conn)->command(std::move(RedisCommand("ZRANK").arg(layers_zset_key()).arg(std::span<const uint8_t>(member))));
  if (!r) co_return redis_fail(r.error());
  if (r->is_nil()) co_return std::optional<int64_t>{};
  auto rank = reply_integer(*r);
  if (!rank) co_return redis_fail(rank.error());
  co_return std::optional<int64_t>(*rank);
}

// Removes the layer only if it stands at the head and returns that same layer, not the next one.
// An empty result means that nothing was popped: the layer is not listed, is not at the head, or
// was removed by another caller in the meantime.
TaskStoreTask<std::optional<TaskId>> VProvingTaskStoreImpl::pop_current_layer(const TaskId& layer) const {
  int64_t removed = 0;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    auto rank = co_await get_layer_rank(layer);
    if (!rank) co_return std::unexpected(std::move(rank.error()));
    if (!*rank) {
      SPDLOG_LOGGER_INFO(&task_log(), "Layer {} not found in sorted set", layer.debug_string());
      // Given back first, because delete_layer_queues takes a connection of its own from the same
      // pool.
      conn->release();
      // A claim racing the pop may have made the queue again: a layer off the list needs none.
      const TaskId gone[] = {layer};
      auto dropped = co_await delete_layer_queues(gone);
      if (!dropped) co_return std::unexpected(std::move(dropped.error()));
      co_return std::optional<TaskId>{};
    }
    // An earlier layer is still open. Removing this one now would break the order of the list, so
    // it is left alone and the caller gets an empty result.
    if (**rank != 0) {
      SPDLOG_LOGGER_WARN(&task_log(), "⚠️ Layer {} is at position {}, not at head", layer.debug_string(), **rank);
      co_return std::optional<TaskId>{};
    }
    auto member = task_id_bytes(layer);
    auto r = co_await (*conn)->command(
        std::move(RedisCommand("ZREM").arg(layers_zset_key()).arg(std::span<const uint8_t>(member))));
    if (!r) co_return redis_fail(r.error());
    auto n = reply_integer(*r);
    if (!n) co_return redis_fail(n.error());
    removed = *n;
  }
  // Rank and removal are two commands, so another caller can get in between. ZREM answers 1 to
  // just one of them, and only that caller reports the pop.
  if (removed <= 0) {
    SPDLOG_LOGGER_WARN(&task_log(), "Layer was at rank 0 but couldn't be removed");
    co_return std::optional<TaskId>{};
  }
  SPDLOG_LOGGER_TRACE(&task_log(), "Successfully popped layer {} from head", layer.debug_string());
  // The layer has left the list for good; its queue would only take up memory.
  const TaskId gone[] = {layer};
  auto dropped = co_await delete_layer_queues(gone);
  // The layer is off the list by now and the pop has succeeded, so a failure to delete its queue
  // is logged and not returned.
  if (!dropped)
    SPDLOG_LOGGER_WARN(&task_log(), "Failed to delete the queue of popped layer {}: {}", layer.to_string(),
                       dropped.error().message);
  co_return std::optional<TaskId>(layer);
}

// ---- claim ---------------------------------------------------------------------------------------

TaskStoreTask<std::optional<VJob>> VProvingTaskStoreImpl::claim_job_in_steps(std::string_view worker_id) const {
  // Does a claim from C++ in several round trips. It looks at no back-off, no share for unproven
  // workers and no named claims, which are rules of the claim script, so the two ways are not
  // interchangeable for limiting workers. The worker's name is copied because it is needed again
  // after suspensions.
  const std::string worker(worker_id);
  bool popped_any = false;
  int races = 0;
  for (;;) {
    auto head = co_await peek_current_layer();
    if (!head) co_return std::unexpected(std::move(head.error()));
    if (!*head) {
      if (popped_any) SPDLOG_LOGGER_INFO(&task_log(), "All layers completed!");
      SPDLOG_LOGGER_TRACE(&task_log(), "No layers available");
      co_return std::optional<VJob>{};
    }
    const TaskId layer = **head;
    const QueueId qid = layer_queue_id(layer);
    // Receiving hides the message for the claim's visibility and raises its receive count. If a
    // later step fails the job is not lost: the message shows up again when that time is over.
    auto msg = co_await rsmq_queue_->receive_message_with_id(qid, CLAIM_VISIBILITY);
    if (!msg) {
      // A receive that raced the pop of its layer (whose queue goes with it) fails on the
      // vanished queue: once the layer is off the list, look at the new head instead.
      auto now = co_await peek_current_layer();
      // The counter comes last in the condition, so only a confirmed race uses up a try. Races of
      // this kind and those at the pop below share the limit of three in one call.
      if (now && (!*now || **now != layer) && races++ < 3) {
        const TaskId gone[] = {layer};
        auto dropped = co_await delete_layer_queues(gone);
        if (!dropped) co_return std::unexpected(std::move(dropped.error()));
        continue;
      }
      co_return redis_fail(msg.error());
    }
    if (!*msg) {
      // A head that holds nothing at all (published empty, or its last acknowledgement
      // failed after its message went) would never be popped: pop it here.
      auto complete = co_await is_layer_complete(layer);
      if (!complete) co_return std::unexpected(std::move(complete.error()));
      // No message is visible but some are hidden: other workers hold the rest of the layer. The
      // next layer has to wait, so there is no job now.
      if (!*complete) co_return std::optional<VJob>{};
      auto popped = co_await pop_current_layer(layer);
      if (!popped) co_return std::unexpected(std::move(popped.error()));
      if (!*popped) {
        if (races++ < 3) continue;  // another claim or acknowledgement popped it first
        co_return std::optional<VJob>{};
      }
      SPDLOG_LOGGER_INFO(&task_log(), "Removed completed layer {} from list", layer.to_string());
      popped_any = true;
      continue;
    }
    // The queue's message id is not part of the body, so it is put in from the receive. Completing
    // or handing back the job needs it.
    auto job = VJob::from_bytes((*msg)->message);
    if (!job) co_return std::unexpected(std::move(job.error()));
    job->msg_id = std::move((*msg)->id);
    // The message's first claim: a record there is a claim of a withdrawn publication of the
    // same job (a rebuilt block), which ended with its layer and is no lapse.
    const bool first_receive = (*msg)->rc == 1;

    // Read before anything is written, since a previous claim can only be recognised, and kept for
    // its report, from the record that this claim is about to overwrite.
    auto old = co_await get_job_status(job->job_id);
    if (!old) co_return std::unexpected(std::move(old.error()));
    VJobStatus status;
    if (!*old) {
      status = VJobStatus::new_processing(job->job_id, worker);
    } else {
      SPDLOG_LOGGER_INFO(&task_log(), "Reclaiming job {} (was worker: {})", job->job_id.to_display_string(),
                         opt_debug((*old)->worker_id));
      status = **old;
      // A reclaim starts from the stored record and puts the new worker in, instead of building a
      // new record, so the id in the record stays as it is.
      status.reset_for_reclaim(worker);
    }
    auto bytes = status.to_bytes();
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    {
      auto conn = co_await redis_pool_.get();
      if (!conn) co_return redis_fail(conn.error());
      const std::string key = job_status_key(job->job_id);
      SPDLOG_LOGGER_DEBUG(&task_log(), "Setting job status in Redis: key={}, status={}", key, status.debug_string());
      // The record first, then the time-out, in one round trip; a claim that lapsed
      // unproven is kept for its time-out's report.
      // The commands may refer to their arguments: those live until the pipeline has run.
      std::vector<RedisCommand> cmds;
      kvv::Bytes lapsed;
      const std::string lkey = job_lapsed_key(job->job_id);
      // On a first receive the old Processing record belongs to a withdrawn publication. It is not
      // added to the lapsed list, and a time-out still running under the tagged name is deleted;
      // the plain one is replaced by the SETEX below.
      if (*old && (**old).status == Status::Processing && first_receive) {
        cmds.push_back(std::move(RedisCommand("DEL").arg(job_timeout_key(job->job_id) + std::string(LAPSED_TIMEOUT_TAG))));
      } else if (*old && (**old).status == Status::Processing) {
        // The old record is encoded again and appended to the lapsed list ahead of the SET that
        // overwrites it. A record that is already Completed takes neither branch, since nothing
        // lapsed there.
        auto was = (**old).to_bytes();
        if (!was) co_return std::unexpected(std::move(was.error()));
        lapsed = std::move(*was);
        cmds.push_back(std::move(RedisCommand("RPUSH").arg(lkey).arg(std::span<const uint8_t>(lapsed))));
        cmds.push_back(std::move(RedisCommand("EXPIRE").arg(lkey).arg(STATUS_CLEANUP_SECONDS)));
      }
      cmds.push_back(std::move(RedisCommand("SET").arg(key).arg(std::span<const uint8_t>(*bytes))));
      cmds.push_back(
          std::move(RedisCommand("SETEX").arg(job_timeout_key(job->job_id)).arg(JOB_TIMEOUT_SECONDS).arg(std::string_view(""))));
      auto r = co_await (*conn)->pipeline(cmds);
      if (!r) co_return redis_fail(r.error());
      // The pipeline is no transaction, so one command can fail although the others ran. The claim
      // is reported as failed then, and the message stays hidden until its visibility ends.
      if (auto ok = replies_ok(*r); !ok) co_return std::unexpected(std::move(ok.error()));
    }
    SPDLOG_LOGGER_INFO(&task_log(), "Claimed {} from layer {} with status tracking", job->display(), layer.to_string());
    co_return std::optional<VJob>(std::move(*job));
  }
}

// Claims without a once-mark and without names: a repeated call can claim another job, and no
// earlier claim is released.
TaskStoreTask<std::optional<VJob>> VProvingTaskStoreImpl::claim_job_from_current_layer(std::string_view worker_id) const {
  return claim_job(worker_id, nullptr);
}

// Only the address of the mark is passed on, so the caller must keep the mark alive until the task
// has finished, not just until this function returns.
TaskStoreTask<std::optional<VJob>> VProvingTaskStoreImpl::claim_job_from_current_layer(std::string_view worker_id,
                                                                                       const OnceMark& mark) const {
  return claim_job(worker_id, &mark);
}

// Adds the names to the claim: self is the name under which this claim can be released later,
// previous is the claim to release before this one is made. Either may be empty, and so may the
// mark. The names are passed on by address and must outlive the task.
TaskStoreTask<std::optional<VJob>> VProvingTaskStoreImpl::claim_job_from_current_layer(std::string_view worker_id,
                                                                                       const OnceMark* mark,
                                                                                       const ClaimNames& names) const {
  return claim_job(worker_id, mark, &names);
}

// Makes a claim with one script call in the usual case. The script answers with a kind, the empty
// layers it popped and what belongs to that kind; the code here turns this into a job, an empty
// result or an error. An empty result has several causes that the caller cannot tell apart, such
// as no layer, jobs all held, a back-off or the bound on unproven workers; the debug log names
// some of them.
TaskStoreTask<std::optional<VJob>> VProvingTaskStoreImpl::claim_job(std::string_view worker_id, const OnceMark* mark,
                                                                    const ClaimNames* names) const {
  auto& log = task_log();
  // The record a claim writes, after its job id (which the script puts first): this
  // worker, Processing, from now.
  VJobStatus fresh{VProvingJobDataID{}, Status::Processing, std::string(worker_id), current_timestamp_millis(), std::nullopt};
  auto record = fresh.to_bytes();
  if (!record) co_return std::unexpected(std::move(record.error()));
  // Cuts the 24 id bytes off the front, because the job is not known yet: the script puts the id
  // from the message or from the old record before this tail. For worker w1 the full record has 48
  // bytes and the tail 24. The start time is taken once, so repeated calls write the same one.
  const std::span<const uint8_t> tail = std::span<const uint8_t>(*record).subspan(VProvingJobDataID::SIZE);
  const std::string ns = std::string(RSMQ_NAMESPACE) + ":";
  const std::string queue_prefix = std::string(TASKS_PREFIX) + ":";
  const std::string status_prefix = std::string(JOB_STATUS_PREFIX) + ":";
  const std::string timeout_prefix = std::string(JOB_TIMEOUT_PREFIX) + ":";
  const uint64_t visibility_ms = std::chrono::duration_cast<std::chrono::milliseconds>(CLAIM_VISIBILITY).count();
  const std::string self_ref = names && !names->self.empty() ? claim_ref_key(names->self) : std::string();
  std::string previous_ref = names && !names->previous.empty() ? claim_ref_key(names->previous) : std::string();
  bool popped_any = false;
  // Goes round only for "more". With 150 empty layers in front and 64 pops per call, the first two
  // calls pop 64 each and the third pops the other 22 and goes on to claim.
  for (;;) {
    RedisReply reply;
    {
      auto conn = co_await redis_pool_.get();
      if (!conn) co_return redis_fail(conn.error());
      RedisCommand cmd("");
      // The fourth key is there only with a mark, and the script decides by its presence whether
      // to set one. The arguments that follow are read by position, so a new one belongs at the
      // end, with the script changed to match.
      cmd.arg(mark ? 4 : 3).arg(layers_zset_key()).arg(queues_set_key()).arg(worker_backoff_key(worker_id));
      if (mark) cmd.arg(mark->key);
      cmd.arg(ns)
          .arg(queue_prefix)
          .arg(":rsmq")
          .arg(status_prefix)
          .arg(timeout_prefix)
          .arg(visibility_ms)
          .arg(JOB_TIMEOUT_SECONDS)
          .arg(tail)
          .arg(CLAIM_POPS_PER_CALL)
          .arg(mark ? mark->ttl_ms : 0)
          .arg(static_cast<uint64_t>(std::max<int64_t>(lapse_backoff_.count(), 0)))
          .arg(worker_id)
          .arg(uint64_t{unproven_share_permille_})
          .arg(static_cast<uint64_t>(PROVEN_ACTIVE_WINDOW.count()))
          .arg(static_cast<uint64_t>(LAPSED_RESERVE.count()))
          .arg(self_ref)
          .arg(previous_ref);
      auto r = co_await eval_script(**conn, claim_script(), std::move(cmd));
      if (!r) co_return redis_fail(r.error());
      reply = std::move(*r);
    }
    const auto& e = reply.elements;
    // The elements used for every kind are checked here; those that only some kinds have are
    // checked where they are read.
    if (reply.type != RedisReply::Type::Array || e.size() < 2 || e[0].type != RedisReply::Type::String ||
        e[1].type != RedisReply::Type::Array)
      co_return std::unexpected(unexpected_script_reply("claim"));
    if (e[0].str == "used") {
      if (!mark) co_return std::unexpected(unexpected_script_reply("claim"));
      co_return std::unexpected(mark_found_set());
    }
    mark = nullptr;  // set by the first call; a call again only claims
    // The named earlier claim is released by the first call, whatever that call finds afterwards.
    // Further calls only go on looking for a job.
    previous_ref.clear();
    // Unproven workers together may hold a share of the head layer's messages, rounded down: with
    // 200 per mille of 12 messages that is 2.4, so 2, and a third claim is "bounded". Of 3
    // messages the share would be 0 and is raised to 1 while no proven worker is about. "reserved"
    // means that the visible jobs looked at come from lapsed claims and are kept for a proven
    // worker first.
    if (e[0].str == "bounded" || e[0].str == "reserved") {
      SPDLOG_LOGGER_DEBUG(&log, "Worker {} has completed no job: no job for it now ({})", worker_id, e[0].str);
      co_return std::optional<VJob>{};
    }
    if (e[0].str == "backoff") {
      SPDLOG_LOGGER_DEBUG(&log, "Worker {} backs off after a claim that lapsed unproven: no job for {} ms more", worker_id,
                          e.size() > 2 && e[2].type == RedisReply::Type::Integer ? e[2].integer : 0);
      co_return std::optional<VJob>{};
    }
    // The script has already removed these layers, so this only logs them. It stands before the
    // kinds below, because a call can pop layers and still find no job.
    for (const auto& m : e[1].elements) {
      auto gone = task_id_from_bytes(as_bytes(m.str));
      if (!gone) co_return std::unexpected(std::move(gone.error()));
      SPDLOG_LOGGER_INFO(&log, "Removed completed layer {} from list", gone->to_string());
      popped_any = true;
    }
    const std::string& kind = e[0].str;
    if (kind == "more") continue;
    if (kind == "empty") {
      if (popped_any) SPDLOG_LOGGER_INFO(&log, "All layers completed!");
      SPDLOG_LOGGER_TRACE(&log, "No layers available");
      co_return std::optional<VJob>{};
    }
    // The head layer still holds messages, but none can be received. Later layers are not tried,
    // since they open only when this one is finished.
    if (kind == "hidden") co_return std::optional<VJob>{};
    // The job is already held by another unproven worker and is offered to this one as well. The
    // script has written nothing for it: record, time-out and visibility stay those of the holder,
    // and the flag tells the caller that the claim is not its own.
    if (kind == "shared") {
      if (e.size() < 5) co_return std::unexpected(unexpected_script_reply("claim"));
      auto job = VJob::from_bytes(as_bytes(e[4].str));
      if (!job) co_return std::unexpected(std::move(job.error()));
      job->msg_id = e[3].str;
      job->shared = true;
      SPDLOG_LOGGER_DEBUG(&log, "Worker {} shares {}: no proven key about, the first proof completes it", worker_id,
                          job->display());
      co_return std::optional<VJob>(std::move(*job));
    }
    // The remaining kinds carry the head layer as their third element. For the kind "head" this
    // decoding is meant to fail and give the reason.
    auto head = optional_layer(e, 2);
    if (!head) co_return std::unexpected(std::move(head.error()));
    if (kind == "head" || !*head || e.size() < 5) co_return std::unexpected(unexpected_script_reply("claim"));
    // The script writes nothing for a message or record it cannot read: read it here for
    // its error.
    auto job = VJob::from_bytes(as_bytes(e[4].str));
    if (!job) co_return std::unexpected(std::move(job.error()));
    job->msg_id = e[3].str;
    std::optional<VJobStatus> old;
    // Absent on a job's first claim. On a reclaim it is the record as it was before the script
    // replaced it.
    if (e.size() > 5 && !e[5].is_nil()) {
      auto s = VJobStatus::from_bytes(as_bytes(e[5].str));
      if (!s) co_return std::unexpected(std::move(s.error()));
      old = std::move(*s);
    }
    // Reached with "body" or "status" only when the readers here accept what the Lua readers
    // refused. The two then disagree about the layout, and the claim is reported as an error
    // instead of as a job.
    if (kind != "job") co_return std::unexpected(unexpected_script_reply("claim"));
    // Rebuilds for the log what the script has stored; nothing is written to Redis from here on.
    VJobStatus status = fresh;
    status.id = job->job_id;
    if (old) {
      SPDLOG_LOGGER_INFO(&log, "Reclaiming job {} (was worker: {})", job->job_id.to_display_string(),
                         opt_debug(old->worker_id));
      status.id = old->id;  // a reclaim keeps the record's own id
    }
    SPDLOG_LOGGER_DEBUG(&log, "Setting job status in Redis: key={}, status={}", job_status_key(job->job_id),
                        status.debug_string());
    SPDLOG_LOGGER_INFO(&log, "Claimed {} from layer {} with status tracking", job->display(), (*head)->to_string());
    co_return std::optional<VJob>(std::move(*job));
  }
}

// Completes a job that needs no proof to be stored. The script checks the record and message,
// marks the record Completed, removes the message and pops the layer if it is now empty, all in
// one step, so two workers finishing the last two jobs cannot both leave the layer listed. The
// completed record is returned.
TaskStoreTask<VJobStatus> VProvingTaskStoreImpl::acknowledge_job_completion(const VJob& job,
                                                                            std::string_view worker_id) const {
  auto& log = task_log();
  SPDLOG_LOGGER_TRACE(&log, "Acknowledging job completion  {}", job.display());
  const std::string queue_name = layer_queue_name(job.layer_id);
  const auto job_bytes = job.job_id.to_fixed_bytes();
  const auto member = task_id_bytes(job.layer_id);
  // The end time is encoded here as 8 bytes and the script appends them to the record unchanged,
  // so they must be in the byte order that VJobStatus::from_bytes reads.
  util::ByteWriter end_time;
  end_time.put_u64(current_timestamp_millis());
  const auto end_bytes = std::move(end_time).take();
  RedisReply reply;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    auto r = co_await eval_script(**conn, ack_script(),
                                  std::move(RedisCommand("")
                                                .arg(6)
                                                .arg(layers_zset_key())
                                                .arg(queues_set_key())
                                                .arg(job_status_key(job.job_id))
                                                .arg(job_timeout_key(job.job_id))
                                                .arg(rsmq_zset_key(job.layer_id))
                                                .arg(rsmq_hash_key(job.layer_id))
                                                .arg(worker_id)
                                                .arg(job.msg_id)
                                                .arg(std::span<const uint8_t>(job_bytes))
                                                .arg(std::span<const uint8_t>(member))
                                                .arg(std::span<const uint8_t>(end_bytes))
                                                .arg(STATUS_CLEANUP_SECONDS)
                                                .arg(queue_name)));
    if (!r) co_return redis_fail(r.error());
    reply = std::move(*r);
  }
  const auto& e = reply.elements;
  if (reply.type != RedisReply::Type::Array || e.size() < 2 || e[0].type != RedisReply::Type::String)
    co_return std::unexpected(unexpected_script_reply("acknowledgement"));
  const std::string& kind = e[0].str;
  // The script only says that it refused. It sends back the record and body it saw, so the reason
  // found below refers to the same moment and needs no second read.
  if (kind == "refused") {
    // Nothing was written: the checks here give the reason.
    static const RedisReply nil;
    auto checked = acknowledgement_checks(job, worker_id, e[1], e.size() > 2 ? e[2] : nil);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    // The checks found nothing wrong although the script refused, for instance because the two
    // readers judge a record differently. That is an error too, since the job was not completed.
    co_return std::unexpected(unexpected_script_reply("acknowledgement"));
  }
  co_return acknowledged_status(job, reply);
}

// Gives up a claim that the worker cannot finish, so that another can take the job at once instead
// of waiting for the visibility to end. No lapse is counted against the worker.
TaskStoreTask<void> VProvingTaskStoreImpl::hand_back(const VJob& job, std::string_view worker_id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  const auto id = job.job_id.to_fixed_bytes();
  auto r = co_await eval_script(**conn, hand_back_script(),
                                std::move(RedisCommand("")
                                              .arg(4)
                                              .arg(rsmq_zset_key(job.layer_id))
                                              .arg(rsmq_hash_key(job.layer_id))
                                              .arg(job_status_key(job.job_id))
                                              .arg(job_timeout_key(job.job_id))
                                              .arg(job.msg_id)
                                              .arg(worker_id)
                                              .arg(std::span<const uint8_t>(id))));
  if (!r) co_return redis_fail(r.error());
  if (r->is_error()) co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, r->str});
  // A zero is no failure: the claim lapsed, was completed or went to another worker before, and
  // the job is not this worker's to give back. Callers may therefore hand back without first
  // asking whether they still hold the job.
  if (r->integer == 0)
    SPDLOG_LOGGER_DEBUG(&task_log(), "Job {} not handed back: its claim by {} ended already", job.display(), worker_id);
  co_return TaskStoreResult<void>{};
}

// ---- validation --------------------------------------------------------------------------------

// As the store's check of a proof: the holder's claim is an unproven key's, in the share,
// and no proven key is about.
TaskStoreTask<bool> VProvingTaskStoreImpl::shared_claim_holds(const VJob& job,
                                                              const std::optional<std::string>& holder) const {
  // Without a holder there is no claim that could be shared.
  if (!holder) co_return false;
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  // Three reads for the three conditions: the message is listed among the unproven claims, no
  // proven worker is about, and the holder has no proven mark. The answer can be outdated at once;
  // the script of write_if_claimant asks the same again in the step that writes.
  RedisCommand cmds[] = {std::move(RedisCommand("ZSCORE").arg(UNPROVEN_CLAIMS_KEY).arg(job.msg_id)),
                         std::move(RedisCommand("EXISTS").arg(PROVEN_ACTIVE_KEY)),
                         std::move(RedisCommand("EXISTS").arg(worker_proven_key(*holder)))};
  auto r = co_await (*conn)->pipeline(cmds);
  if (!r) co_return redis_fail(r.error());
  const auto& v = *r;
  co_return !v[0].is_nil() && !v[0].is_error() && v[1].integer == 0 && v[2].integer == 0;
}

// A check to make before the costly verification of a proof: the job is in the head layer, its
// message holds it and the claimant holds the claim. If so, the message's visibility is extended
// to cover the verification. A job that fails on layer, claimant or queue is an outcome; a Redis
// failure, a set mark or a message with another job in it is an error. It does not replace the
// check made when the proof is written.
TaskStoreTask<JobValidationOutcome> VProvingTaskStoreImpl::validate_job_ownership(
    const VJob& job, std::optional<std::string_view> claimant, const OnceMark* mark) const {
  std::vector<RedisReply> replies;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    // The first slot is only a placeholder when there is no mark, and the subspan below leaves it
    // out, so one fixed array serves both cases.
    RedisCommand cmds[] = {mark ? mark_command(*mark) : RedisCommand(""),
                           std::move(RedisCommand("ZRANGE").arg(layers_zset_key()).arg(0).arg(0)),
                           std::move(RedisCommand("HGET").arg(rsmq_hash_key(job.layer_id)).arg(job.msg_id)),
                           std::move(RedisCommand("GET").arg(job_status_key(job.job_id)))};
    auto r = co_await (*conn)->pipeline(std::span<const RedisCommand>(cmds).subspan(mark ? 0 : 1));
    if (!r) co_return redis_fail(r.error());
    replies = std::move(*r);
  }
  // The mark is judged before the other replies, so a repeated step ends here whatever they say.
  // Its reply is then dropped, so that head, body and record are replies 0, 1 and 2 with or
  // without a mark.
  if (mark) {
    if (auto set = mark_reply(replies.at(0)); !set) co_return std::unexpected(std::move(set.error()));
    replies.erase(replies.begin());
  }
  auto head = head_from_reply(replies[0]);
  if (!head) co_return std::unexpected(std::move(head.error()));
  if (!*head) {
    SPDLOG_LOGGER_WARN(&task_log(), "No active layer when validating job {}", job.display());
    co_return JobValidationOutcome::of(JobValidationOutcomeKind::NoActiveLayer);
  }
  // The outcome carries both layers, the current one first, so the caller can see whether the job
  // is late or early. A layer that is finished and popped also ends up here as soon as another one
  // is at the head.
  if (**head != job.layer_id) {
    SPDLOG_LOGGER_WARN(&task_log(), "Job {} claims layer {} but current layer is {}", job.display(),
                       job.layer_id.to_string(), (*head)->to_string());
    co_return JobValidationOutcome{JobValidationOutcomeKind::LayerMismatch, **head, job.layer_id};
  }
  auto holds = message_holds(job, replies[1]);
  if (!holds) co_return std::unexpected(std::move(holds.error()));
  // Without a claimant the holder is not looked at, and only layer and message are checked.
  if (claimant) {
    auto stored = reply_optional_string(replies[2]);
    if (!stored) co_return redis_fail(stored.error());
    std::optional<std::string> holder;
    if (*stored) {
      auto status = VJobStatus::from_bytes(as_bytes(**stored));
      if (!status) co_return std::unexpected(std::move(status.error()));
      holder = status->worker_id;
    }
    // An absent record or one without a worker leaves the holder empty, which equals no claimant
    // and is refused like a wrong one. A different holder is accepted only if the claim is a
    // shared one.
    if (holder != *claimant) {
      auto shared = co_await shared_claim_holds(job, holder);
      if (!shared) co_return std::unexpected(std::move(shared.error()));
      if (!*shared) {
        SPDLOG_LOGGER_WARN(&task_log(), "Job {} is claimed by {}, not by {}", job.display(), opt_debug(holder), *claimant);
        co_return JobValidationOutcome::of(JobValidationOutcomeKind::NotClaimant);
      }
    }
  }
  std::string answer;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    // Runs only after all checks have passed, so a refused submission cannot prolong a claim. The
    // script itself sees to it that this happens once per claim.
    auto r = co_await eval_script(**conn, extend_claim_script(),
                                  std::move(RedisCommand("")
                                                .arg(2)
                                                .arg(rsmq_zset_key(job.layer_id))
                                                .arg(rsmq_hash_key(job.layer_id))
                                                .arg(job.msg_id)
                                                .arg(static_cast<uint64_t>(
                                                    std::chrono::duration_cast<std::chrono::milliseconds>(CLAIM_VISIBILITY).count()))));
    if (!r) co_return redis_fail(r.error());
    if (r->is_error() || (r->type != RedisReply::Type::String && r->type != RedisReply::Type::Status)) {
      SPDLOG_LOGGER_ERROR(&task_log(), "Unexpected error validating job {}: {}", job.display(), r->str);
      co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, r->str});
    }
    answer = r->str;
  }
  // The answer is also "ok" when the message is gone but its queue exists. That case is left to
  // the acknowledgement, which can tell a proof that was stored before from a claim that ended.
  if (answer == "ok") {
    SPDLOG_LOGGER_DEBUG(&task_log(), "Job {} validated: message {} is hidden and visibility extended", job.display(),
                        job.msg_id);
    co_return JobValidationOutcome::of(JobValidationOutcomeKind::Valid);
  }
  // The layer has no queue any more, for instance because it was popped or replaced after the head
  // was read above.
  SPDLOG_LOGGER_WARN(&task_log(), "Job {} validation failed: message {} not found in queue", job.display(), job.msg_id);
  co_return JobValidationOutcome::of(JobValidationOutcomeKind::MessageNotFound);
}

// Stores a proof and completes its job in one script, so there is never a stored proof with an
// open job or the reverse. The first of the returned flags is true when this call did the writing,
// and false when the same worker's earlier call had; a worker whose reply was lost can thus simply
// send again.
TaskStoreTask<ClaimedStore> VProvingTaskStoreImpl::write_if_claimant(const VJob& job, std::string_view worker_id,
                                                                     const ClaimedWrites& writes,
                                                                     std::optional<std::string_view> credited) const {
  const auto job_bytes = job.job_id.to_fixed_bytes();
  const auto member = task_id_bytes(job.layer_id);
  util::ByteWriter end_time;
  end_time.put_u64(current_timestamp_millis());
  const auto end_bytes = std::move(end_time).take();
  RedisCommand cmd("");
  // The count covers 7 fixed keys and one for each field and member. With 2 fields and 3 members
  // it is 12: KEYS 8 and 9 are the hashes, KEYS 10 to 12 the sets.
  cmd.arg(static_cast<uint64_t>(7 + writes.fields.size() + writes.members.size()))
      .arg(layers_zset_key())
      .arg(queues_set_key())
      .arg(job_status_key(job.job_id))
      .arg(job_timeout_key(job.job_id))
      .arg(rsmq_zset_key(job.layer_id))
      .arg(rsmq_hash_key(job.layer_id))
      .arg(job_report_key(job.job_id));
  // The script finds the type and argument of a key from its position, so fields must come before
  // members here and again in the arguments. With 2 fields and 3 members, ARGV 9 to 12 are the
  // field and value pairs, 13 to 15 the members and 16 the credited identity.
  for (const auto& f : writes.fields) cmd.arg(f.key);
  for (const auto& m : writes.members) cmd.arg(m.key);
  cmd.arg(worker_id)
      .arg(job.msg_id)
      .arg(std::span<const uint8_t>(job_bytes))
      .arg(std::span<const uint8_t>(member))
      .arg(std::span<const uint8_t>(end_bytes))
      .arg(STATUS_CLEANUP_SECONDS)
      .arg(layer_queue_name(job.layer_id))
      .arg(static_cast<uint64_t>(writes.fields.size()));
  for (const auto& f : writes.fields) cmd.arg(f.field).arg(std::span<const uint8_t>(f.value));
  for (const auto& m : writes.members) cmd.arg(m.member);
  // Must be the last argument, as the script reads it from the end. When it differs from the
  // worker the job is still completed, but the worker does not become a proven one through it.
  cmd.arg(credited.value_or(worker_id));
  RedisReply reply;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    auto r = co_await eval_script(**conn, write_if_claimant_script(), std::move(cmd));
    if (!r) co_return redis_fail(r.error());
    reply = std::move(*r);
  }
  const auto& e = reply.elements;
  if (reply.type != RedisReply::Type::Array || e.empty() || e[0].type != RedisReply::Type::String)
    co_return std::unexpected(unexpected_script_reply("claimed write"));
  const std::string& kind = e[0].str;
  // The record is Completed under this worker and all fields are there. The script wrote nothing
  // this time and the first result stands.
  if (kind == "done") {
    if (e.size() < 2) co_return std::unexpected(unexpected_script_reply("claimed write"));
    auto status = VJobStatus::from_bytes(as_bytes(e[1].str));
    if (!status) co_return std::unexpected(std::move(status.error()));
    SPDLOG_LOGGER_INFO(&task_log(), "Job {} of worker {} was stored and acknowledged before", job.display(), worker_id);
    // A mark that is still there means that the completion's event was not sent, so the caller has
    // to send it now. Without this a failure between storing and sending would lose the event.
    const bool pending = e.size() > 2 && e[2].type == RedisReply::Type::String;
    std::optional<std::string> credit;
    if (pending) credit = reported_credit(e[2].str, status->worker_id);
    co_return ClaimedStore{std::move(*status), false, pending, std::move(credit)};
  }
  // All four mean that nothing was written. Only "claimant" says that the job belongs to someone
  // else; the other three say that the claim's layer or message is no longer what it was, and get
  // the text for an ended claim.
  if (kind == "layer" || kind == "message" || kind == "body" || kind == "claimant") {
    SPDLOG_LOGGER_WARN(&task_log(), "Nothing written for job {} of worker {}: its claim check failed at the store ({})",
                       job.display(), worker_id, kind);
    co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Ownership,
                                             std::string(kind == "claimant" ? NOT_CLAIMANT_TEXT : CLAIM_ENDED_TEXT)});
  }
  // acknowledged_status reads the record without testing the length, so this check has to come
  // first.
  if (e.size() < 2) co_return std::unexpected(unexpected_script_reply("claimed write"));
  auto status = acknowledged_status(job, reply);
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return ClaimedStore{std::move(*status), true, true, std::string(credited.value_or(worker_id))};
}

// Asks whether this worker's proof is already stored and its job completed, without writing
// anything but the mark. An empty result means no, and the submission should take the normal way;
// it does not mean that the worker lacks the claim.
TaskStoreTask<std::optional<ClaimedStore>> VProvingTaskStoreImpl::stored_by(const VJob& job, std::string_view worker_id,
                                                                            const ClaimedWrites& writes,
                                                                            const OnceMark* mark) const {
  std::vector<RedisCommand> cmds;
  cmds.reserve(3 + writes.fields.size());
  if (mark) cmds.push_back(mark_command(*mark));
  // The order of these commands gives the replies their places: 0 the record, 1 the report mark,
  // and from 2 on one for each field. The mark's reply comes before them and is removed first.
  cmds.push_back(std::move(RedisCommand("GET").arg(job_status_key(job.job_id))));
  cmds.push_back(std::move(RedisCommand("GET").arg(job_report_key(job.job_id))));
  for (const auto& f : writes.fields) cmds.push_back(std::move(RedisCommand("HEXISTS").arg(f.key).arg(f.field)));
  std::vector<RedisReply> replies;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    auto r = co_await (*conn)->pipeline(cmds);
    if (!r) co_return redis_fail(r.error());
    replies = std::move(*r);
  }
  if (mark) {
    if (auto set = mark_reply(replies.at(0)); !set) co_return std::unexpected(std::move(set.error()));
    replies.erase(replies.begin());
  }
  auto record = reply_optional_string(replies[0]);
  if (!record) co_return redis_fail(record.error());
  if (!*record) co_return std::nullopt;
  auto status = VJobStatus::from_bytes(as_bytes(**record));
  if (!status) co_return std::unexpected(std::move(status.error()));
  // A job that is still open, or was completed by another worker, is not this worker's stored
  // result.
  if (status->status != Status::Completed || status->worker_id != worker_id) co_return std::nullopt;
  // Every hash field has to be present, the same test the script makes before it answers "done".
  // Set members are not looked at in either place.
  for (size_t i = 2; i < replies.size(); ++i) {
    auto present = reply_integer(replies[i]);
    if (!present) co_return redis_fail(present.error());
    if (*present != 1) co_return std::nullopt;
  }
  auto report = reply_optional_string(replies[1]);
  if (!report) co_return redis_fail(report.error());
  std::optional<std::string> credit;
  // The same reading of the mark as in write_if_claimant, so a repeated submission names the same
  // identity to pay whichever way it takes.
  if (*report) credit = reported_credit(**report, status->worker_id);
  const bool pending = report->has_value();
  co_return ClaimedStore{std::move(*status), false, pending, std::move(credit)};
}

// To be called after the completion's event has been sent. Until then a repeated submission is
// answered as pending and the event is sent again, so the event can go out twice but does not get
// lost between the two steps. Deleting a mark that is gone changes nothing.
TaskStoreTask<void> VProvingTaskStoreImpl::completion_reported(const VProvingJobDataID& id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(std::move(RedisCommand("DEL").arg(job_report_key(id))));
  if (!r) co_return redis_fail(r.error());
  co_return TaskStoreResult<void>{};
}

// ---- acknowledgement -------------------------------------------------------------------------------

TaskStoreTask<VJobStatus> VProvingTaskStoreImpl::acknowledge_job_in_steps(const VJob& job,
                                                                          std::string_view worker_id) const {
  // Does the acknowledgement from C++ in several round trips, so other workers can act between
  // them, and each later step has to allow for that. It sets no proven mark and does not accept a
  // worker that shares another's job, unlike the script.
  auto& log = task_log();
  SPDLOG_LOGGER_TRACE(&log, "Acknowledging job completion  {}", job.display());
  const QueueId qid = layer_queue_id(job.layer_id);
  const std::string job_text = job.job_id.to_display_string();
  const std::string layer_text = job.layer_id.to_string();

  std::vector<RedisReply> reads;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    RedisCommand cmds[] = {std::move(RedisCommand("GET").arg(job_status_key(job.job_id))),
                           std::move(RedisCommand("HGET").arg(rsmq_hash_key(job.layer_id)).arg(job.msg_id))};
    auto r = co_await (*conn)->pipeline(cmds);
    if (!r) co_return redis_fail(r.error());
    reads = std::move(*r);
  }
  // The record and the message were read in one round trip. The record returned is the one to be
  // changed and written below.
  auto checked = acknowledgement_checks(job, worker_id, reads[0], reads[1]);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  VJobStatus status = std::move(*checked);

  status.mark_completed();
  auto bytes = status.to_bytes();
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  uint64_t length = 0;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    const std::string key = job_status_key(job.job_id);
    SPDLOG_LOGGER_DEBUG(&log, "Setting job status in Redis: key={}, status={}", key, status.debug_string());
    // Completed, the time-out gone, and (every acknowledgement) the record's expiry; one
    // more job done, and the worker's back-off lifted.
    RedisCommand cmds[] = {
        std::move(RedisCommand("SET").arg(key).arg(std::span<const uint8_t>(*bytes))),
        std::move(RedisCommand("DEL").arg(job_timeout_key(job.job_id))),
        std::move(RedisCommand("EXPIRE").arg(key).arg(STATUS_CLEANUP_SECONDS)),
        std::move(RedisCommand("INCR").arg(COMPLETED_JOBS_KEY)),
        std::move(RedisCommand("DEL").arg(worker_backoff_key(worker_id))),
        std::move(RedisCommand("ZREM").arg(UNPROVEN_CLAIMS_KEY).arg(job.msg_id)),
    };
    // The commands run in the order of the array. The record is written before its EXPIRE, because
    // a SET would take the expiry away again.
    auto r = co_await (*conn)->pipeline(cmds);
    if (!r) co_return redis_fail(r.error());
    if (auto ok = replies_ok(*r); !ok) co_return std::unexpected(std::move(ok.error()));
    SPDLOG_LOGGER_INFO(&log, "Scheduled cleanup for job-status: {}", job_text);

    // The message goes only after the record is Completed. If the delete fails, the message is
    // still there and the job can be claimed again; the other way round, a failure would leave a
    // Processing record for a job that nobody can receive.
    auto deleted = co_await rsmq_queue_->delete_message(qid, job.msg_id);
    if (!deleted) co_return redis_fail(deleted.error());
    // Every message still held, visible or hidden; none for a queue that is gone.
    auto n = co_await (*conn)->command(std::move(RedisCommand("ZCARD").arg(rsmq_zset_key(job.layer_id))));
    if (!n) co_return redis_fail(n.error());
    auto count = reply_integer(*n);
    if (!count) co_return redis_fail(count.error());
    length = static_cast<uint64_t>(*count);
  }
  // Other jobs of the layer are waiting or in progress, and the worker that completes the last of
  // them pops the layer.
  if (length > 0) {
    SPDLOG_LOGGER_DEBUG(&log, "Layer {} has {} remaining jobs", layer_text, length);
    SPDLOG_LOGGER_TRACE(&log, "Job completion acknowledged successfully");
    co_return status;
  }
  SPDLOG_LOGGER_TRACE(&log, "Layer {} has no more jobs", layer_text);

  auto head = co_await peek_current_layer();
  if (!head) co_return std::unexpected(std::move(head.error()));
  // Another worker's acknowledgement or claim has popped the layer already, or there is no list,
  // so nothing is left to do.
  if (!*head || **head != job.layer_id) {
    SPDLOG_LOGGER_TRACE(&log, "Job completion acknowledged successfully");
    co_return status;
  }
  auto complete = co_await is_layer_complete(job.layer_id);
  if (!complete) co_return std::unexpected(std::move(complete.error()));
  // Asked again because messages may have been added to the layer's queue since the count above.
  // Popping it now would delete them.
  if (!*complete) {
    SPDLOG_LOGGER_TRACE(&log, "Job completion acknowledged successfully");
    co_return status;
  }

  // The job itself is complete whatever happens from here on. A failed pop is logged and the call
  // still succeeds: an empty layer left at the head is popped by the next claim.
  auto popped = co_await pop_current_layer(job.layer_id);
  if (popped) {
    if (*popped) {
      SPDLOG_LOGGER_TRACE(&log, "Successfully removed completed layer {} from list", (*popped)->to_string());
      auto next = co_await peek_current_layer();
      if (!next) co_return std::unexpected(std::move(next.error()));
      if (*next)
        SPDLOG_LOGGER_TRACE(&log, "Next layer is {}", (*next)->to_string());
      else
        SPDLOG_LOGGER_INFO(&log, "All layers completed!");
    } else {
      SPDLOG_LOGGER_WARN(&log,
                         "Layer {} is complete but couldn't be popped (not at top or already removed by another thread)",
                         layer_text);
      // Nothing was popped, so the present head and a report of all layers go to the log to show
      // what stands in the way. A failure to read them is returned as an error, although the job
      // was completed.
      auto top = co_await peek_current_layer();
      if (!top) co_return std::unexpected(std::move(top.error()));
      if (*top) SPDLOG_LOGGER_WARN(&log, "Current top layer is actually: {}", (*top)->to_string());
      SPDLOG_LOGGER_INFO(&log, "⚠️ Layer pop returned None, debugging layers:");
      auto report = co_await debug_print_all_layers();
      if (!report) co_return std::unexpected(std::move(report.error()));
    }
    SPDLOG_LOGGER_INFO(&log, "Removed completed layer {} from list", layer_text);
    auto next = co_await peek_current_layer();
    if (!next) co_return std::unexpected(std::move(next.error()));
    if (*next)
      SPDLOG_LOGGER_INFO(&log, "Next layer is {}", (*next)->to_string());
    else
      SPDLOG_LOGGER_INFO(&log, "All layers completed (final check)!");
  } else {
    SPDLOG_LOGGER_ERROR(&log, "Failed to pop layer {}: {}. Layer will remain in list.", layer_text,
                        popped.error().message);
    SPDLOG_LOGGER_INFO(&log, "❌ Failed to pop layer, debug_print start ");
    auto report = co_await debug_print_all_layers();
    if (!report) co_return std::unexpected(std::move(report.error()));
    SPDLOG_LOGGER_INFO(&log, "❌ Failed to pop layer, debug_print end ");
  }
  SPDLOG_LOGGER_TRACE(&log, "Job completion acknowledged successfully");
  co_return status;
}

// ---- job dependency graph ---------------------------------------------------------------------------

TaskStoreTask<void> VProvingTaskStoreImpl::set_job_dependency_graph(vyn_core::JobGraph deploy_contracts_graph,
                                                                    vyn_core::JobGraph user_registrations_graph,
                                                                    vyn_core::JobGraph guta_graph) const {
  {
    std::lock_guard lock(job_graph_mutex_);
    job_graph_.deploy_contracts_graph = std::move(deploy_contracts_graph);
  }
  {
    std::lock_guard lock(job_graph_mutex_);
    job_graph_.user_registrations_graph = std::move(user_registrations_graph);
  }
  {
    std::lock_guard lock(job_graph_mutex_);
    job_graph_.guta_graph = std::move(guta_graph);
  }
  co_return TaskStoreResult<void>{};
}

// Writes the graph held in memory under the given checkpoint and notes the checkpoint in the
// history. The graph in memory stays as it is, so a later save under another number stores the
// same one unless it is set anew.
TaskStoreTask<void> VProvingTaskStoreImpl::save_job_dependency_graph(uint64_t checkpoint_id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  util::ByteWriter w;
  {
    // Only the encoding is done under the lock. The bytes are a copy of their own, so the graph
    // may change while Redis is being written.
    std::lock_guard lock(job_graph_mutex_);
    job_graph_.encode(w);
  }
  const auto bytes = std::move(w).take();
  // Stored before the history entry is made, so a checkpoint in the history has had its graph
  // written. If this fails, the history is not touched.
  auto set = co_await (*conn)->command(
      std::move(RedisCommand("SET").arg(job_graph_key(checkpoint_id)).arg(std::span<const uint8_t>(bytes))));
  if (!set) co_return redis_fail(set.error());
  // The history keeps its newest entries only; nothing reads further back.
  RedisCommand history[] = {
      std::move(RedisCommand("LPUSH").arg(job_graph_history_key()).arg(checkpoint_id)),
      std::move(RedisCommand("LTRIM").arg(job_graph_history_key()).arg(0).arg(static_cast<int64_t>(JOB_GRAPH_HISTORY_KEPT) - 1)),
  };
  // LPUSH puts the newest checkpoint first, and LTRIM keeps positions 0 to kept - 1: to keep 3
  // entries it trims to 0 and 2. A checkpoint saved twice is listed twice. Trimming shortens the
  // list only and does not delete the graphs of the dropped entries.
  auto pushed = co_await (*conn)->pipeline(history);
  if (!pushed) co_return redis_fail(pushed.error());
  for (const auto& r : *pushed)
    if (r.is_error()) co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, r.str});
  SPDLOG_LOGGER_DEBUG(&task_log(), "Job graph saved for checkpoint_id: {}", checkpoint_id);
  co_return TaskStoreResult<void>{};
}

// Reads back what save_job_dependency_graph stored. A graph that was cleared or never saved gives
// NotFound, and bytes that do not decode give Decode, so the caller can tell a missing graph from
// a damaged one.
TaskStoreTask<VProvingJobGraph> VProvingTaskStoreImpl::load_job_dependency_graph(uint64_t checkpoint_id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  const std::string key = job_graph_key(checkpoint_id);
  // Asked first, because the string read below makes no difference between a missing key and an
  // empty value. If the key goes away between the two commands, the decoder is given an empty
  // value.
  auto exists = co_await (*conn)->command(std::move(RedisCommand("EXISTS").arg(key)));
  if (!exists) co_return redis_fail(exists.error());
  auto n = reply_integer(*exists);
  if (!n) co_return redis_fail(n.error());
  if (*n == 0)
    co_return std::unexpected(TaskStoreError{
        TaskStoreErrorKind::NotFound,
        fmt::format("Job dependency graph for checkpoint_id {} has been removed from cache", checkpoint_id)});
  auto got = co_await (*conn)->command(std::move(RedisCommand("GET").arg(key)));
  if (!got) co_return redis_fail(got.error());
  auto value = reply_string_or_empty(*got);
  if (!value) co_return redis_fail(value.error());
  util::ByteReader r(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value->data()), value->size()));
  auto graph = VProvingJobGraph::decode(r);
  if (graph) {
    // All bytes must be used up. Bytes left over mean that the value was not written in this
    // layout, so a graph that decoded from its front part is refused as well.
    if (auto f = r.finish(); !f) graph = std::unexpected(f.error());
  }
  if (!graph)
    co_return std::unexpected(
        TaskStoreError::with_cause(TaskStoreErrorKind::Decode, "Failed to deserialize job graph", graph.error().what()));
  co_return std::move(*graph);
}

// Deletes the stored graph only; its number stays in the history and the graph in memory is
// untouched. A reader that takes checkpoints from the history must therefore expect NotFound for
// some of them.
TaskStoreTask<void> VProvingTaskStoreImpl::clear_job_dependency_graph(uint64_t checkpoint_id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto del = co_await (*conn)->command(std::move(RedisCommand("DEL").arg(job_graph_key(checkpoint_id))));
  if (!del) co_return redis_fail(del.error());
  co_return TaskStoreResult<void>{};
}

}  // namespace vyn_store::queue::task_queue
