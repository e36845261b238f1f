#pragma once
// Message queues in the RSMQ layout, shared with the other processes that read them:
//   rsmq:QUEUES   set of queue names
//   rsmq:N        sorted set of message ids, scored with the time (ms) they become visible
//   rsmq:N:Q      hash: "vt", "delay" (ms), "maxsize", "created", "modified", "totalrecv",
//                 "totalsent", and per message I: I (body), I:rc (receives), I:fr (first receive, ms)
// Message ids are the server time in microseconds in base 36 followed by 22 random
// characters [0-9A-Za-z].

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kvv/traits.hpp"
#include "vyn_store/queue/error.hpp"
#include "vyn_store/queue/pool.hpp"

namespace vyn_store::queue {

// The name of one queue. Six forms; only the first is built by the system. The two
// numbered forms name the queue "<name>-<number>".
struct QueueId {
  enum class Form : uint8_t { Name = 0, Name2 = 1, Numbered3 = 2, Numbered4 = 3, Name5 = 4, Name6 = 5 };
  Form form = Form::Name;
  std::string name;
  uint64_t number = 0;

  static QueueId named(std::string name) { return {Form::Name, std::move(name), 0}; }
  static QueueId numbered(std::string name, uint64_t number) { return {Form::Numbered3, std::move(name), number}; }

  std::string get_queue_id() const;
  friend bool operator==(const QueueId&, const QueueId&) = default;
};

struct QueueStats {
  std::string queue_name;
  uint64_t total_messages = 0;
  uint64_t hidden_messages = 0;
  uint64_t total_sent = 0;
  uint64_t total_received = 0;
  uint64_t created = 0;
  uint64_t modified = 0;
  friend bool operator==(const QueueStats&, const QueueStats&) = default;
};

struct RsmqMessage {
  std::string id;
  kvv::Bytes message;
  uint64_t rc = 0;    // receive count, this receive included
  uint64_t fr = 0;    // first receive, ms
  uint64_t sent = 0;  // ms, from the id
};

// The request of a block build, carried by the proof store's notification list.
// Byte form: u32 LE alternative index (always 0), then the checkpoint id as u64 LE.
struct CEQueueNotification {
  uint64_t checkpoint_id = 0;

  kvv::KVVResult<kvv::Bytes> to_bytes() const;
  static kvv::KVVResult<CEQueueNotification> from_bytes(kvv::BytesView bytes);
  friend bool operator==(const CEQueueNotification&, const CEQueueNotification&) = default;
};

// Queue defaults: 30 s visibility (kept in ms), no delay, 64 KiB bodies.
inline constexpr uint64_t RSMQ_DEFAULT_VT_MS = 30000;
inline constexpr uint64_t RSMQ_DEFAULT_DELAY_MS = 0;
inline constexpr int64_t RSMQ_DEFAULT_MAXSIZE = 65536;
inline constexpr uint64_t RSMQ_MAX_VISIBILITY_SECONDS = 9999999;
inline constexpr std::string_view RSMQ_NAMESPACE = "rsmq";

// Lua functions for scripts over queues in this layout, to be put before a script's body:
//   rsmq_now()                           the server's time in ms
//   rsmq_receive(zkey, hkey, vt, now)    receives the oldest message visible at `now` and
//                                        hides it for `vt` ms: {id, body, rc, fr}, or nil
extern const std::string_view RSMQ_LUA_FUNCTIONS;

// EVALSHA of a loaded script, and EVAL of its body when the server has lost its script
// cache (restart, SCRIPT FLUSH). The arguments of `keys_and_args` after its name are the
// key count, the keys and the arguments.
RedisTask<RedisReply> eval_script(RedisConnection& conn, const std::string& sha, std::string_view body,
                                  RedisCommand keys_and_args);

// A script with its SHA-1 worked out here, so that using it needs no SCRIPT LOAD first.
struct LuaScript {
  std::string body;
  std::string sha;
  explicit LuaScript(std::string body);
};
RedisTask<RedisReply> eval_script(RedisConnection& conn, const LuaScript& script, RedisCommand keys_and_args);

// A message sent into a bounded queue: its id, and how many of the oldest went to make room.
struct BoundedSend {
  std::string id;
  uint64_t dropped = 0;
};

class RsmqQueue {
 public:
  // Opens the queue client: at most `pool_size` connections, pool_size / 2 opened now
  // (each must succeed), and the receive and visibility scripts loaded. The URL's
  // user, password, TLS scheme and database are honoured.
  static RedisTask<std::shared_ptr<RsmqQueue>> create(const std::string& redis_url, std::string namespace_,
                                                      size_t pool_size);
  // The same with every pool setting given (tests shorten the waits).
  static RedisTask<std::shared_ptr<RsmqQueue>> create(const std::string& redis_url, std::string namespace_,
                                                      size_t pool_size, RedisPoolSettings settings);

  RedisTask<void> create_queue_if_not_exists(const QueueId& queue_id) const;
  RedisTask<std::string> send_message(const QueueId& queue_id, kvv::Bytes message) const;
  // send_message and, in the same step, the oldest messages dropped while the queue holds
  // more than `max_entries`, or more than one and over `max_bytes` bytes of bodies (the
  // newest is kept whatever its size). The sum of its bodies' bytes is kept beside the
  // queue under "<queue key>:bytes"; only sends through here count there.
  RedisTask<BoundedSend> send_message_bounded(const QueueId& queue_id, kvv::Bytes message, uint64_t max_entries,
                                              uint64_t max_bytes) const;
  RedisTask<std::optional<RsmqMessage>> receive_message_with_id(const QueueId& queue_id,
                                                                std::chrono::milliseconds visibility) const;
  RedisTask<void> change_message_visibility(const QueueId& queue_id, const std::string& message_id,
                                            std::chrono::milliseconds visibility) const;
  RedisTask<void> delete_message(const QueueId& queue_id, const std::string& message_id) const;
  RedisTask<uint64_t> get_queue_length(const QueueId& queue_id) const;
  RedisTask<QueueStats> get_queue_stats(const QueueId& queue_id) const;

  const std::string& namespace_name() const { return namespace_; }
  const RedisPool& pool() const { return pool_; }

 private:
  struct Attributes;
  RsmqQueue(RedisPool pool, std::string namespace_, std::string receive_sha, std::string send_sha,
            std::string visibility_sha)
      : pool_(std::move(pool)), namespace_(std::move(namespace_)), receive_sha_(std::move(receive_sha)),
        send_sha_(std::move(send_sha)), visibility_sha_(std::move(visibility_sha)) {}
  RedisTask<Attributes> get_queue(RedisConnection& conn, const std::string& name) const;
  RedisTask<Attributes> ensure_queue(RedisConnection& conn, const std::string& name) const;
  // Runs a send script: a missing queue (nil) is made and the script run again; a body
  // over the queue's maxsize (0) is an error. Any other reply is the caller's to read.
  RedisTask<RedisReply> run_send(RedisConnection& conn, const std::string& name,
                                 const std::function<RedisTask<RedisReply>()>& send) const;

  RedisPool pool_;
  std::string namespace_;
  std::string receive_sha_;
  std::string send_sha_;
  std::string visibility_sha_;
};

}  // namespace vyn_store::queue
