/*
 * Runs a message queue on Redis, with a sorted set per queue that orders message ids by the
 * millisecond at which they become visible, and a hash that holds the queue's settings, counters
 * and message bodies. Sending, receiving and changing visibility are Lua scripts, so each runs as
 * one atomic step on the server's clock. A received message is only hidden for a while; it comes
 * back unless delete_message removes it first. Send and receive create a missing queue when the
 * script answers nil and then ask once more. Scripts are called by their SHA-1 digest, with the
 * full text as the fallback.
 */
#include "vyn_store/queue/rsmq_queue.hpp"

#include <random>

#include <openssl/evp.h>

#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>

#include "kvv/adapters/standard.hpp"
#include "util/codec.hpp"
#include "varnak2/util/timing.hpp"

namespace vyn_store::queue {

namespace asio = boost::asio;

namespace {

spdlog::logger& rsmq_log() {
  static auto logger = varnak2::target_logger("vyn_store::queue::rsmq_queue");
  return *logger;
}

// Receiving takes the id with the lowest score that is not above now, and moves its score to now +
// vt instead of removing it. With now = 1000000 and vt = 30000 the message stays hidden until
// 1030000. The fields id:rc and id:fr keep the number of receives and the time of the first one,
// so fr is written only when rc becomes 1.
constexpr std::string_view LUA_FUNCTIONS = R"lua(
local function rsmq_now()
  local t = redis.call('TIME')
  return tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
end
local function rsmq_receive(zkey, hkey, vt, now)
  local msg = redis.call('ZRANGEBYSCORE', zkey, '-inf', now, 'LIMIT', 0, 1)
  if #msg == 0 then return nil end
  local id = msg[1]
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

// The scripts take the time from the server, so that every client agrees on it. A
// missing queue answers nil, so that the client creates it and asks again.
constexpr std::string_view RECEIVE_SCRIPT_BODY = R"lua(
if redis.call('HEXISTS', KEYS[2], 'vt') == 0 then return false end
local msg = rsmq_receive(KEYS[1], KEYS[2], tonumber(ARGV[1]), rsmq_now())
if not msg then return {} end
return msg
)lua";

// Too long a body answers 0. The id is the server time in microseconds in base 36 and
// the client's random suffix.
constexpr std::string_view SEND_SCRIPT_BODY = R"lua(
local a = redis.call('HMGET', KEYS[2], 'vt', 'delay', 'maxsize')
if not a[1] then return false end
local maxsize = tonumber(a[3]) or 65536
if maxsize >= 0 and #ARGV[1] > maxsize then return 0 end
local t = redis.call('TIME')
local us = tonumber(t[1]) * 1000000 + tonumber(t[2])
local digits, v, id = '0123456789abcdefghijklmnopqrstuvwxyz', us, ''
repeat
  local d = v % 36
  id = digits:sub(d + 1, d + 1) .. id
  v = math.floor(v / 36)
until v == 0
id = id .. ARGV[2]
redis.call('ZADD', KEYS[1], math.floor(us / 1000) + (tonumber(a[2]) or 0), id)
redis.call('HSET', KEYS[2], id, ARGV[1])
redis.call('HINCRBY', KEYS[2], 'totalsent', 1)
return id
)lua";

// The send above and, in the same step, the trim: while the queue holds more than ARGV[3]
// entries, or more than one and its bodies more than ARGV[4] bytes, the oldest goes with
// its receive records. KEYS[3] holds the sum of the bodies' bytes: each send adds its own,
// each drop takes its own off, and a queue that held nothing starts it again. Answers
// {id, dropped}, or what the send answers when it sends nothing.
constexpr std::string_view BOUNDED_SEND_TAIL = R"lua(
end
local id = rsmq_send()
if type(id) ~= 'string' then return id end
local n = redis.call('ZCARD', KEYS[1])
local bytes = tonumber(redis.call('GET', KEYS[3])) or 0
if n <= 1 or bytes < 0 then bytes = 0 end
bytes = bytes + #ARGV[1]
local dropped = 0
while n > tonumber(ARGV[3]) or (n > 1 and bytes > tonumber(ARGV[4])) do
  local old = redis.call('ZRANGE', KEYS[1], 0, 0)[1]
  bytes = bytes - redis.call('HSTRLEN', KEYS[2], old)
  redis.call('ZREM', KEYS[1], old)
  redis.call('HDEL', KEYS[2], old, old .. ':rc', old .. ':fr')
  n = n - 1
  dropped = dropped + 1
end
redis.call('SET', KEYS[3], math.max(bytes, 0))
return {id, dropped}
)lua";

// The send body becomes the inside of a local Lua function, which the first line of the tail
// closes with its end. Its return statements then leave only that function, and the trim can go on
// with the new id. With three bodies of 400 bytes and a limit of 1000, the sum 1200 is too much,
// one entry goes, 800 is stored and the answer is {id, 1}.
const LuaScript& bounded_send_script() {
  static const LuaScript script("local function rsmq_send()" + std::string(SEND_SCRIPT_BODY) +
                                std::string(BOUNDED_SEND_TAIL));
  return script;
}

// ZADD would add an id that is not in the set, and so leave an entry without a body. The ZSCORE
// check prevents this by answering 0 for an unknown id.
constexpr std::string_view VISIBILITY_SCRIPT = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
if not redis.call('ZSCORE', KEYS[1], ARGV[1]) then return 0 end
redis.call('ZADD', KEYS[1], now + tonumber(ARGV[2]), ARGV[1])
return 1
)lua";

// The helper functions must come before the body that calls them, since they are Lua locals. The
// text is built once, and the same string is used for loading and for the EVAL fallback.
const std::string& receive_script() {
  static const std::string body = std::string(LUA_FUNCTIONS) + std::string(RECEIVE_SCRIPT_BODY);
  return body;
}

// For a queue named jobs, the sorted set is the namespace plus ":jobs" and the hash adds ":Q" to
// that. Other code that touches a queue has to build the same names.
std::string queue_key(const std::string& name) { return std::string(RSMQ_NAMESPACE) + ":" + name; }
std::string hash_key(const std::string& name) { return queue_key(name) + ":Q"; }
std::string queues_key() { return std::string(RSMQ_NAMESPACE) + ":QUEUES"; }

// Accepts digits and letters of either case, so "1z" gives 1 * 36 + 35 = 71. There is no overflow
// check: the caller passes at most ten characters, and 36^10 is about 3.7e15, far below the limit
// of 64 bits.
std::optional<uint64_t> from_base36(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 36 + static_cast<uint64_t>(d);
  }
  return v;
}

// Two messages sent in the same microsecond share the time part of their ids, so these 22
// characters keep them apart. The generator is per thread, which avoids a lock.
std::string random_suffix() {
  static constexpr char chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Both bounds are inclusive: 0 to 61 covers the 62 characters and leaves out the terminating
  // zero of the array.
  std::uniform_int_distribution<size_t> pick(0, 61);
  std::string out(22, '0');
  for (auto& c : out) c = chars[pick(rng)];
  return out;
}

// Redis TIME gives seconds and the microseconds within that second. With sec = 1700000000 and usec
// = 123456, ms() is 1700000000123, cutting off the rest, and us() is 1700000000123456.
struct ServerTime {
  uint64_t sec = 0;
  uint64_t usec = 0;
  uint64_t ms() const { return sec * 1000 + usec / 1000; }
  uint64_t us() const { return sec * 1000000 + usec; }
};

// Replies inside a transaction can carry their own error, so that is tested before the shape of
// the array.
RedisResult<ServerTime> read_time(const RedisReply& r) {
  if (r.is_error()) return redis_error(RedisErrorKind::Server, r.str);
  if (r.type != RedisReply::Type::Array || r.elements.size() != 2)
    return redis_error(RedisErrorKind::UnexpectedReply, "unexpected Redis reply to TIME");
  auto s = reply_u64(r.elements[0]);
  if (!s) return std::unexpected(s.error());
  auto u = reply_u64(r.elements[1]);
  if (!u) return std::unexpected(u.error());
  return ServerTime{*s, *u};
}

// Reads a hash field that may be absent: nil becomes 0, while a value that is not a number is
// still an error.
RedisResult<uint64_t> optional_u64(const RedisReply& r) {
  if (r.is_nil()) return 0;
  return reply_u64(r);
}

}  // namespace

const std::string_view RSMQ_LUA_FUNCTIONS = LUA_FUNCTIONS;

// The numbered forms give each number a queue of its own: name "jobs" with number 7 becomes
// "jobs-7". Other forms ignore the number.
std::string QueueId::get_queue_id() const {
  if (form == Form::Numbered3 || form == Form::Numbered4) return name + "-" + std::to_string(number);
  return name;
}

// ---- the notification item ---------------------------------------------------------------

kvv::KVVResult<kvv::Bytes> CEQueueNotification::to_bytes() const {
  // The item is written as a one-variant enum: the variant index 0 comes first, then the
  // checkpoint id. from_bytes reads the fields in the same order, so both must change together.
  util::ByteWriter w;
  w.put_u32(0);
  w.put_u64(checkpoint_id);
  return std::move(w).take();
}

kvv::KVVResult<CEQueueNotification> CEQueueNotification::from_bytes(kvv::BytesView bytes) {
  util::ByteReader r(bytes);
  auto index = r.get_u32();
  if (!index) return std::unexpected(kvv::decode_error(index.error()));
  // An unknown index is refused before the id is read, because the bytes after it could mean
  // something else.
  if (*index != 0)
    return std::unexpected(kvv::KVVError{kvv::KVVErrorKind::Decode,
                                         "invalid value: integer `" + std::to_string(*index) +
                                             "`, expected variant index 0 <= i < 1"});
  auto id = r.get_u64();
  if (!id) return std::unexpected(kvv::decode_error(id.error()));
  return CEQueueNotification{*id};
}

// ---- the queue client ----------------------------------------------------------------------

struct RsmqQueue::Attributes {
  uint64_t vt_ms = 0;
  uint64_t delay_ms = 0;
  // Signed because a negative value means no limit: the send script compares the length only when
  // maxsize is 0 or more.
  int64_t maxsize = 0;
  // Server time from the same transaction that read the settings.
  ServerTime time;
};

RedisTask<std::shared_ptr<RsmqQueue>> RsmqQueue::create(const std::string& redis_url, std::string namespace_,
                                                        size_t pool_size) {
  return create(redis_url, std::move(namespace_), pool_size, RedisPoolSettings{});
}

// Builds the pool, then loads the scripts, so a server that cannot be reached or refuses a script
// fails here and not on the first message. The max_size and min_idle of the given settings are
// overwritten from pool_size.
RedisTask<std::shared_ptr<RsmqQueue>> RsmqQueue::create(const std::string& redis_url, std::string namespace_,
                                                        size_t pool_size, RedisPoolSettings settings) {
  auto url = parse_redis_url(redis_url, 255);
  if (!url) co_return std::unexpected(std::move(url.error()));
  SPDLOG_LOGGER_DEBUG(&rsmq_log(), "Creating RSMQ pool - Host: {}, Port: {}, DB: {}, Pool size: {}", url->host_text(),
                      url->port, url->db, pool_size);
  auto max = checked_pool_size(pool_size);
  if (!max) co_return std::unexpected(std::move(max.error()));
  settings.max_size = *max;
  // Integer division: a pool of 10 keeps 5 idle connections, a pool of 1 keeps none.
  settings.min_idle = *max / 2;
  auto pool = co_await RedisPool::build(co_await asio::this_coro::executor, *url, settings);
  if (!pool) co_return std::unexpected(std::move(pool.error()));

  std::string shas[3];
  {
    // The connection lives only in this block, so it is given up before the pool is moved into the
    // queue object.
    auto conn = co_await pool->get();
    if (!conn) co_return std::unexpected(std::move(conn.error()));
    // This order must match the constructor arguments below: receive, send, visibility. The
    // bounded send is not loaded here; its first use falls back to EVAL, which also caches it.
    const std::string_view bodies[3] = {receive_script(), SEND_SCRIPT_BODY, VISIBILITY_SCRIPT};
    for (int i = 0; i < 3; ++i) {
      auto r = co_await (*conn)->command(std::move(RedisCommand("SCRIPT").arg("LOAD").arg(bodies[i])));
      if (!r) co_return std::unexpected(std::move(r.error()));
      auto sha = reply_string_or_empty(*r);
      if (!sha) co_return std::unexpected(std::move(sha.error()));
      shas[i] = std::move(*sha);
    }
  }
  co_return std::shared_ptr<RsmqQueue>(
      new RsmqQueue(std::move(*pool), std::move(namespace_), std::move(shas[0]), std::move(shas[1]),
                                                      std::move(shas[2])));
}

// Reads the settings and the clock in one transaction. A queue exists exactly when its hash has
// the field vt, the same test that the scripts use.
RedisTask<RsmqQueue::Attributes> RsmqQueue::get_queue(RedisConnection& conn, const std::string& name) const {
  const std::string hkey = hash_key(name);
  RedisCommand cmds[] = {std::move(RedisCommand("HMGET").arg(hkey).arg("vt").arg("delay").arg("maxsize")),
                         RedisCommand("TIME")};
  auto replies = co_await conn.transaction(cmds);
  if (!replies) co_return std::unexpected(std::move(replies.error()));
  if (replies->size() != 2 || (*replies)[0].type != RedisReply::Type::Array || (*replies)[0].elements.size() != 3)
    co_return redis_error(RedisErrorKind::UnexpectedReply, "unexpected Redis reply to the queue attributes");
  const auto& f = (*replies)[0].elements;
  if (f[0].is_nil()) co_return redis_error(RedisErrorKind::QueueNotFound, QUEUE_NOT_FOUND_TEXT);
  Attributes a;
  auto vt = reply_u64(f[0]);
  auto delay = optional_u64(f[1]);
  // A missing maxsize takes the default instead of 0, since 0 would refuse every body that is not
  // empty.
  auto maxsize = f[2].is_nil() ? RedisResult<int64_t>(RSMQ_DEFAULT_MAXSIZE) : reply_i64(f[2]);
  auto time = read_time((*replies)[1]);
  if (!vt) co_return std::unexpected(vt.error());
  if (!delay) co_return std::unexpected(delay.error());
  if (!maxsize) co_return std::unexpected(maxsize.error());
  if (!time) co_return std::unexpected(time.error());
  a.vt_ms = *vt;
  a.delay_ms = *delay;
  a.maxsize = *maxsize;
  a.time = *time;
  co_return a;
}

// Returns the settings of the queue and creates it first if needed. Only QueueNotFound leads to
// creation; other errors go back to the caller untouched.
RedisTask<RsmqQueue::Attributes> RsmqQueue::ensure_queue(RedisConnection& conn, const std::string& name) const {
  auto attrs = co_await get_queue(conn, name);
  if (attrs || attrs.error().kind != RedisErrorKind::QueueNotFound) co_return attrs;

  // The creation time is needed as an argument below, so it has to be read before the transaction
  // starts.
  auto t = co_await conn.command(RedisCommand("TIME"));
  if (!t) co_return std::unexpected(std::move(t.error()));
  auto time = read_time(*t);
  if (!time) co_return std::unexpected(time.error());
  const std::string hkey = hash_key(name);
  // HSETNX leaves fields that already exist alone, so two clients creating the same queue cannot
  // reset each other's settings or counters. The transaction keeps others from seeing vt before
  // the remaining fields are there.
  RedisCommand cmds[] = {
      std::move(RedisCommand("HSETNX").arg(hkey).arg("vt").arg(RSMQ_DEFAULT_VT_MS)),
      std::move(RedisCommand("HSETNX").arg(hkey).arg("delay").arg(RSMQ_DEFAULT_DELAY_MS)),
      std::move(RedisCommand("HSETNX").arg(hkey).arg("maxsize").arg(RSMQ_DEFAULT_MAXSIZE)),
      std::move(RedisCommand("HSETNX").arg(hkey).arg("created").arg(time->sec)),
      std::move(RedisCommand("HSETNX").arg(hkey).arg("modified").arg(time->sec)),
      std::move(RedisCommand("HSETNX").arg(hkey).arg("totalrecv").arg(0)),
      std::move(RedisCommand("HSETNX").arg(hkey).arg("totalsent").arg(0)),
      std::move(RedisCommand("SADD").arg(queues_key()).arg(name)),
  };
  auto replies = co_await conn.transaction(cmds);
  if (!replies) co_return std::unexpected(std::move(replies.error()));
  // A queue that another client created in between counts as created.
  co_return co_await get_queue(conn, name);
}

// Callers pass a command with an empty name, followed by the key count, the keys and the
// arguments. The coroutine holds sha and body by reference, so both must outlive the returned
// task.
RedisTask<RedisReply> eval_script(RedisConnection& conn, const std::string& sha, std::string_view body,
                                  RedisCommand keys_and_args) {
  RedisCommand evalsha("EVALSHA");
  evalsha.arg(sha);
  const auto& rest = keys_and_args.args();
  // Index 0 is the placeholder name, so copying starts at 1.
  for (size_t i = 1; i < rest.size(); ++i) evalsha.arg(rest[i]);
  auto r = co_await conn.command(evalsha);
  // NOSCRIPT means that the server does not have the script, for example after a restart, and that
  // nothing ran. Sending it again as EVAL therefore cannot apply it twice. Other errors are
  // returned as they are.
  if (r || r.error().kind != RedisErrorKind::Server || !r.error().message.starts_with("NOSCRIPT")) co_return r;
  RedisCommand eval("EVAL");
  eval.arg(body);
  for (size_t i = 1; i < rest.size(); ++i) eval.arg(rest[i]);
  co_return co_await conn.command(eval);
}

// Redis names a script by the SHA-1 of its text, so the digest can be computed here without a
// round trip. The 20 bytes become 40 hex digits. The text must not change afterwards, or the
// digest would no longer match.
LuaScript::LuaScript(std::string text) : body(std::move(text)) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(body.data(), body.size(), md, &n, EVP_sha1(), nullptr) != 1) std::abort();
  sha = kvv::to_hex(kvv::BytesView(md, n));
}

// This is a plain function that hands on the other overload's task, which refers to the script's
// own strings. The script must stay alive until that task is done, as a function-local static
// does.
RedisTask<RedisReply> eval_script(RedisConnection& conn, const LuaScript& script, RedisCommand keys_and_args) {
  return eval_script(conn, script.sha, script.body, std::move(keys_and_args));
}

RedisTask<void> RsmqQueue::create_queue_if_not_exists(const QueueId& queue_id) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  auto attrs = co_await ensure_queue(**conn, queue_id.get_queue_id());
  if (!attrs) co_return std::unexpected(std::move(attrs.error()));
  co_return RedisResult<void>{};
}

// The send function may run twice, so it must build its command afresh and not move the message
// out. Should the second answer be nil as well, it is passed on, and the callers report it as an
// unexpected reply.
RedisTask<RedisReply> RsmqQueue::run_send(RedisConnection& conn, const std::string& name,
                                          const std::function<RedisTask<RedisReply>()>& send) const {
  // One round trip while the queue exists; a missing one is made and the send repeated.
  auto r = co_await send();
  if (r && r->is_nil()) {
    auto attrs = co_await ensure_queue(conn, name);
    if (!attrs) co_return std::unexpected(std::move(attrs.error()));
    r = co_await send();
  }
  if (!r) co_return std::unexpected(std::move(r.error()));
  // An integer reply is the 0 with which the script refuses a body longer than maxsize.
  if (r->type == RedisReply::Type::Integer) co_return redis_error(RedisErrorKind::MessageTooLong, MESSAGE_TOO_LONG_TEXT);
  co_return r;
}

RedisTask<std::string> RsmqQueue::send_message(const QueueId& queue_id, kvv::Bytes message) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  const std::string name = queue_id.get_queue_id();
  const std::string key = queue_key(name), hkey = hash_key(name);
  // The lambda borrows the connection, the keys and the message from this coroutine's frame, which
  // stays alive while run_send is awaited. Each call draws a new random suffix.
  auto r = co_await run_send(**conn, name, [&]() {
    return eval_script(**conn, send_sha_, SEND_SCRIPT_BODY,
                       std::move(RedisCommand("").arg(2).arg(key).arg(hkey).arg(std::span<const uint8_t>(message)).arg(
                           random_suffix())));
  });
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (r->type != RedisReply::Type::String)
    co_return redis_error(RedisErrorKind::UnexpectedReply, "unexpected Redis reply to send");
  co_return std::move(r->str);
}

// Works like send_message, but a third key carries the running byte total and the reply is a pair
// of the new id and the number of entries dropped. Both limits are applied by the script, in the
// same atomic step as the send.
RedisTask<BoundedSend> RsmqQueue::send_message_bounded(const QueueId& queue_id, kvv::Bytes message,
                                                       uint64_t max_entries, uint64_t max_bytes) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  const std::string name = queue_id.get_queue_id();
  const std::string key = queue_key(name), hkey = hash_key(name);
  auto r = co_await run_send(**conn, name, [&]() {
    return eval_script(**conn, bounded_send_script(),
                       std::move(RedisCommand("")
                                     .arg(3)
                                     .arg(key)
                                     .arg(hkey)
                                     .arg(key + ":bytes")
                                     .arg(std::span<const uint8_t>(message))
                                     .arg(random_suffix())
                                     .arg(max_entries)
                                     .arg(max_bytes)));
  });
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (r->type != RedisReply::Type::Array || r->elements.size() != 2 ||
      r->elements[0].type != RedisReply::Type::String)
    co_return redis_error(RedisErrorKind::UnexpectedReply, "unexpected Redis reply to send");
  auto dropped = reply_u64(r->elements[1]);
  if (!dropped) co_return std::unexpected(dropped.error());
  co_return BoundedSend{std::move(r->elements[0].str), *dropped};
}

// Hands out at most one message and hides it for the given time. If it is not deleted by then, a
// later call returns it again with rc = 2, so consumers must cope with repeats. An empty optional
// means that nothing is visible now.
RedisTask<std::optional<RsmqMessage>> RsmqQueue::receive_message_with_id(const QueueId& queue_id,
                                                                         std::chrono::milliseconds visibility) const {
  // The count is cast to an unsigned type below, where a negative value would turn into a huge
  // time-out.
  if (visibility.count() < 0)
    co_return redis_error(RedisErrorKind::InvalidValue, "visibility time-out must not be negative");
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  const std::string name = queue_id.get_queue_id();
  const std::string key = queue_key(name), hkey = hash_key(name);
  auto receive = [&]() {
    return eval_script(**conn, receive_sha_, receive_script(),
                      std::move(RedisCommand("").arg(2).arg(key).arg(hkey).arg(static_cast<uint64_t>(visibility.count()))));
  };
  // The script checks that the queue exists, which spares a round trip on every receive.
  auto r = co_await receive();
  // Nil means that the queue is missing, which differs from the empty array of a queue without
  // visible messages. Only nil leads to creation and a second try.
  if (r && r->is_nil()) {
    auto attrs = co_await ensure_queue(**conn, name);
    if (!attrs) co_return std::unexpected(std::move(attrs.error()));
    r = co_await receive();
  }
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (r->type != RedisReply::Type::Array)
    co_return redis_error(RedisErrorKind::UnexpectedReply, "unexpected Redis reply to receive");
  if (r->elements.empty()) co_return std::optional<RsmqMessage>{};
  if (r->elements.size() != 4)
    co_return redis_error(RedisErrorKind::UnexpectedReply, "unexpected Redis reply to receive");
  // The elements come in the order of the Lua table: id, body, receive count, time of first
  // receive.
  RsmqMessage m;
  m.id = r->elements[0].str;
  m.message.assign(r->elements[1].str.begin(), r->elements[1].str.end());
  auto rc = reply_u64(r->elements[2]);
  auto fr = reply_u64(r->elements[3]);
  if (!rc) co_return std::unexpected(rc.error());
  if (!fr) co_return std::unexpected(fr.error());
  m.rc = *rc;
  m.fr = *fr;
  // The id starts with the send time in microseconds in base 36, which takes ten digits for
  // present-day clocks: 1.7e15 lies between 36^9, about 1.0e14, and 36^10, about 3.7e15. Dividing
  // by 1000 gives milliseconds, the unit of fr.
  auto sent = from_base36(std::string_view(m.id).substr(0, 10));
  if (!sent) co_return redis_error(RedisErrorKind::Decode, "invalid message id " + m.id);
  m.sent = *sent / 1000;
  co_return std::optional<RsmqMessage>(std::move(m));
}

// The new time-out counts from the server's now and replaces what was left of the old one. Zero
// makes the message visible at once. Unlike send and receive, this does not create a missing queue
// but returns QueueNotFound.
RedisTask<void> RsmqQueue::change_message_visibility(const QueueId& queue_id, const std::string& message_id,
                                                     std::chrono::milliseconds visibility) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  const std::string name = queue_id.get_queue_id();
  auto attrs = co_await get_queue(**conn, name);
  if (!attrs) co_return std::unexpected(std::move(attrs.error()));
  if (visibility.count() < 0 || visibility > std::chrono::seconds(RSMQ_MAX_VISIBILITY_SECONDS))
    co_return redis_error(RedisErrorKind::InvalidValue, "visibility time-out must be between 0 and 9999999 seconds");
  auto r = co_await eval_script(**conn, visibility_sha_, VISIBILITY_SCRIPT,
                               std::move(RedisCommand("").arg(1).arg(queue_key(name)).arg(message_id).arg(
                                   static_cast<uint64_t>(visibility.count()))));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return RedisResult<void>{};
}

RedisTask<void> RsmqQueue::delete_message(const QueueId& queue_id, const std::string& message_id) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  const std::string name = queue_id.get_queue_id();
  const std::string key = queue_key(name), hkey = hash_key(name);
  // The id and its hash fields go in one transaction, so no receiver can find an id whose body is
  // already gone. An id that does not exist is no error, as both commands then remove nothing.
  RedisCommand cmds[] = {
      std::move(RedisCommand("ZREM").arg(key).arg(message_id)),
      std::move(RedisCommand("HDEL").arg(hkey).arg(message_id).arg(message_id + ":rc").arg(message_id + ":fr")),
  };
  auto replies = co_await (*conn)->transaction(cmds);
  if (!replies) co_return std::unexpected(std::move(replies.error()));
  // A transaction can succeed as a whole while one of its commands fails, so each reply is
  // checked.
  for (const auto& r : *replies)
    if (r.is_error()) co_return redis_error(RedisErrorKind::Server, r.str);
  co_return RedisResult<void>{};
}

RedisTask<QueueStats> RsmqQueue::get_queue_stats(const QueueId& queue_id) const {
  QueueStats stats;
  stats.queue_name = queue_id.get_queue_id();
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  // The time is an argument of ZCOUNT below, so it needs its own round trip before the
  // transaction.
  auto t = co_await (*conn)->command(RedisCommand("TIME"));
  if (!t) co_return std::unexpected(std::move(t.error()));
  auto time = read_time(*t);
  if (!time) co_return std::unexpected(time.error());
  const std::string key = queue_key(stats.queue_name), hkey = hash_key(stats.queue_name);
  // Scores from now upwards count as hidden, which takes in delayed messages as well as received
  // ones. With now = 5000, scores 4000, 5000 and 9000 give a total of 3 and 2 hidden.
  RedisCommand cmds[] = {
      std::move(RedisCommand("HMGET").arg(hkey).arg("vt").arg("totalrecv").arg("totalsent").arg("created").arg(
          "modified")),
      std::move(RedisCommand("ZCARD").arg(key)),
      std::move(RedisCommand("ZCOUNT").arg(key).arg(time->ms()).arg("+inf")),
  };
  auto replies = co_await (*conn)->transaction(cmds);
  if (!replies) co_return std::unexpected(std::move(replies.error()));
  if (replies->size() != 3 || (*replies)[0].type != RedisReply::Type::Array || (*replies)[0].elements.size() != 5)
    co_return redis_error(RedisErrorKind::UnexpectedReply, "unexpected Redis reply to the queue attributes");
  const auto& f = (*replies)[0].elements;
  if (f[0].is_nil()) co_return stats;  // no such queue: all zero
  // The targets follow the order of the HMGET fields after vt, which serves only to show that the
  // queue exists. Hence out[i] takes f[i + 1].
  uint64_t* out[] = {&stats.total_received, &stats.total_sent, &stats.created, &stats.modified};
  for (size_t i = 0; i < 4; ++i) {
    auto v = optional_u64(f[i + 1]);
    if (!v) co_return std::unexpected(v.error());
    *out[i] = *v;
  }
  auto total = reply_u64((*replies)[1]);
  auto hidden = reply_u64((*replies)[2]);
  if (!total) co_return std::unexpected(total.error());
  if (!hidden) co_return std::unexpected(hidden.error());
  stats.total_messages = *total;
  stats.hidden_messages = *hidden;
  co_return stats;
}

// Counts hidden messages too, so a length above zero does not mean that a receive will find
// something. A missing queue gives 0.
RedisTask<uint64_t> RsmqQueue::get_queue_length(const QueueId& queue_id) const {
  auto stats = co_await get_queue_stats(queue_id);
  if (!stats) co_return std::unexpected(std::move(stats.error()));
  co_return stats->total_messages;
}

}  // namespace vyn_store::queue
