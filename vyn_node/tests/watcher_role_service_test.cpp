// Construction, event processing with attempts and dead letters, message handling and
// the telemetry client, against a real redis-server and the Node.js sink.

#include "support/watcher_role_fixture.hpp"
#include "vyn_node/watcher/events.hpp"

using namespace vyn_test;
using namespace std::chrono;
using nlohmann::json;

namespace {

// Time given as seconds and nanoseconds since the Unix epoch, so expected RFC 3339 texts can be
// written next to a plain number: at(1754049600, 250'000'000) is 2025-08-01T12:00:00.250Z.
ws::UtcTime at(int64_t s, int64_t ns = 0) { return ws::UtcTime(seconds(s) + nanoseconds(ns)); }

// The three suites add nothing to the shared fixture. They exist so that a failure or a test
// filter names the area: building the service, taking messages off the queue, or handling a
// decoded message directly.
class Construction : public WatcherFixture {};
class Processing : public WatcherFixture {};
class Handling : public WatcherFixture {};

}  // namespace

// Building does three things in an order the test relies on: it makes the queue, reads the block
// height and parses the realm id. A missing height is only a warning and leaves 0, while a bad
// realm id fails the build.
TEST_F(Construction, HeightQueueAndRealmIds) {
  {
    LogCapture log("vyn_node::watcher::watcher_service");
    auto s = build(config());
    ASSERT_TRUE(s) << s.error().debug();
    EXPECT_EQ((*s)->block_height()->get_height(), 0u);
    EXPECT_TRUE(log.contains("warning|Failed to fetch initial block height: "));
    EXPECT_TRUE(log.contains(". Continuing with height 0"));
    auto q = hash("rsmq:watcher_rsmq:Q");
    EXPECT_EQ(q["vt"], "30000");
    EXPECT_EQ(q["maxsize"], "65536");
  }
  // With a height in the store, the same configuration must now build without the fallback. The
  // log capture starts afresh in each scope, so lines from the first build cannot satisfy this
  // check.
  write_block_state(7);
  {
    LogCapture log("vyn_node::watcher::watcher_service");
    auto s = build(config());
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->block_height()->get_height(), 7u);
    EXPECT_TRUE(log.contains("info|Block height initialized to 7 from database"));
  }
  // An existing queue keeps its attributes.
  raw_->command({"HSET", "rsmq:watcher_rsmq:Q", "vt", "60000"});
  // The build would create the queue with a visibility of 30000 ms, as above. The value of 60000
  // written by hand has to survive, because a restart must not undo settings made on a live queue.
  ASSERT_TRUE(build(config()));
  EXPECT_EQ(hash("rsmq:watcher_rsmq:Q")["vt"], "60000");

  struct Case {
    w::NodeType type;
    std::string node_id;
    std::optional<int64_t> realm_id;
    std::string error;
  };
  // For a realm the node id is read as a signed 64-bit decimal, with either sign allowed. The
  // 20-digit case is past 9223372036854775807 and is refused as too large, not cut down. A
  // coordinator's node id is never parsed, so "realm-1" is fine there and gives no realm id.
  const std::vector<Case> cases = {
      {w::NodeType::Realm, "7", 7, ""},
      {w::NodeType::Realm, "+7", 7, ""},
      {w::NodeType::Realm, "-7", -7, ""},
      {w::NodeType::Realm, "realm-1", std::nullopt, "invalid digit found in string"},
      {w::NodeType::Realm, "99999999999999999999", std::nullopt, "number too large to fit in target type"},
      {w::NodeType::Coordinator, "realm-1", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Removing the queue first makes the EXISTS check at the end of the loop prove that this very
    // build created it, even in the cases that go on to fail.
    raw_->command({"DEL", "rsmq:watcher_rsmq:Q"});
    auto s = build(config(c.type, c.node_id));
    if (c.error.empty()) {
      ASSERT_TRUE(s) << c.node_id << ": " << s.error().debug();
      EXPECT_EQ((*s)->api_client()->realm_id(), c.realm_id) << c.node_id;
    } else {
      ASSERT_FALSE(s) << c.node_id;
      EXPECT_EQ(s.error().message, c.error);
    }
    // The queue was made before the realm id was read.
    EXPECT_EQ(raw_->integer({"EXISTS", "rsmq:watcher_rsmq:Q"}), 1) << c.node_id;
  }
}

// The first URL points to a port that was just found free, so nothing answers there. The short
// pool timeout keeps the failure quick.
TEST_F(Construction, RedisDown) {
  auto c = config();
  auto t = fast_timings();
  t.pool_connection_timeout = milliseconds(300);
  c.redis_url = "redis://127.0.0.1:" + std::to_string(RedisServer::free_port());
  auto s = build(c, t);
  ASSERT_FALSE(s);
  // rfind with position 0 is a prefix test: only the text before the colon is fixed, since the
  // rest comes from the Redis connection and may vary.
  EXPECT_EQ(s.error().message.rfind("Failed to create Redis pool: ", 0), 0u) << s.error().message;
  // Here a database number of 300 follows the port. Only the failure itself is checked, not its
  // text.
  c.redis_url = "redis://127.0.0.1:1/300";
  s = build(c, t);
  ASSERT_FALSE(s);
}

// Bytes that cannot be decoded will not decode on a later receive either, so the message is
// deleted at once, with no attempt counter and no post to the service.
TEST_F(Processing, UndecodableBodiesAreDeletedNeverCounted) {
  start(config());
  // The bodies are: nothing at all, three bytes of a four-byte tag, a whole tag of 9 where the
  // largest is 8, and the tag of a job timeout followed by a single byte of its job id. Tags are
  // little-endian, so the first byte carries the number.
  const std::vector<std::vector<uint8_t>> bodies = {{}, {4, 0, 0}, {9, 0, 0, 0}, {5, 0, 0, 0, 1}};
  for (const auto& b : bodies) {
    LogCapture log("vyn_node::watcher::watcher_service");
    send_bytes(b);
    const std::string id = process_next();
    EXPECT_TRUE(log.contains("error|Failed to deserialize message " + id + ": ")) << b.size();
    // The queue keeps each body in its hash under the message id, so a missing field there means
    // that the message is really deleted and not just hidden until its visibility runs out.
    EXPECT_EQ(raw_->integer({"HEXISTS", "rsmq:watcher_rsmq:Q", id}), 0);
    EXPECT_EQ(raw_->integer({"EXISTS", "watcher:msg_attempts:" + id}), 0);
    // Only the tag of 9 has four bytes, so this picks out the one body that must fail on the
    // variant index. The others end too early and fail with other texts.
    if (b.size() == 4) {
      EXPECT_TRUE(log.contains("expected variant index 0 <= i < 9"));
    }
  }
  EXPECT_EQ(sink_->count(), 0u);
  // A whole message followed by more bytes is handled.
  auto bytes = ws::encode_watcher_message(ws::JobTimeoutEvent{job(5), std::nullopt, 1, 2});
  // The decoder stops once the event is complete. A timeout without a worker takes 45 bytes, so
  // these three are left unread and must not turn the message into an undecodable one.
  bytes.insert(bytes.end(), {9, 9, 9});
  const std::string id = send_bytes(bytes);
  process_next();
  EXPECT_EQ(sink_->count(), 1u);
  EXPECT_EQ(raw_->integer({"HEXISTS", "rsmq:watcher_rsmq:Q", id}), 0);
}

// Follows one message through the attempt limit. A 400 is a refusal for good, so each receive adds
// one to the counter in Redis, and the third failure moves the message to the dead-letter queue
// instead of leaving it for a fourth.
TEST_F(Processing, ThreeRefusalsForGoodThenOneDeadLetterEntry) {
  start(config());
  sink_->answer({{"status", 400}, {"body", ""}});
  const std::string id = send(ws::JobTimeoutEvent{job(5), std::nullopt, 10, 20});
  const std::string counter = "watcher:msg_attempts:" + id;
  for (int i = 1; i <= 2; ++i) {
    LogCapture log("vyn_node::watcher::watcher_service");
    process_next();
    EXPECT_TRUE(log.contains("error|Failed to process message " + id + " (attempt " + std::to_string(i) +
                             "): Failed to send telemetry to API service: 400 Bad Request"));
    EXPECT_EQ(raw_->get(counter), std::to_string(i));
    // The counter must carry an expiry of at most an hour. TTL answers -1 for a key without one,
    // which the lower bound catches, so a counter whose message is gone cannot stay in Redis for
    // good.
    const auto ttl = raw_->integer({"TTL", counter});
    EXPECT_GT(ttl, 0);
    EXPECT_LE(ttl, 3600);
  }
  LogCapture log("vyn_node::watcher::watcher_service");
  process_next();
  EXPECT_TRUE(log.contains("(attempt 3)"));
  EXPECT_TRUE(log.contains("warning|Message " + id + " failed 3 times, moving to dead letter queue"));
  EXPECT_TRUE(log.contains("info|Moved message " + id + " to dead letter queue"));
  // The move clears both traces of the message, its counter and its place in the queue. If the
  // message stayed, it would be received again and written to the dead-letter queue a second time.
  EXPECT_EQ(raw_->integer({"EXISTS", counter}), 0);
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 0);
  // One post for each receive and none for the move itself.
  EXPECT_EQ(sink_->count(), 3u);

  auto dlq = raw_->strings({"ZRANGE", "rsmq:watcher_rsmq_dlq", "0", "-1"});
  ASSERT_EQ(dlq.size(), 1u);
  // The sorted set holds only ids ordered by time. The body is looked up by id in the queue's
  // hash.
  const std::string entry = hash("rsmq:watcher_rsmq_dlq:Q")[dlq[0]];
  // The start of the entry is compared as raw text, because parsing loses the order in which the
  // keys were written: nlohmann::json keeps object keys sorted, so the list of keys checked below
  // proves which keys are there but not their order.
  const std::string head = "{\"error\":\"Failed to send telemetry to API service: 400 Bad Request\",\"failed_at\":";
  EXPECT_EQ(entry.rfind(head, 0), 0u) << entry;
  auto j = json::parse(entry);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"error", "failed_at", "message", "node_id", "original_msg_id"}));
  EXPECT_EQ(j["node_id"], "node-a");
  EXPECT_EQ(j["original_msg_id"], id);
  EXPECT_TRUE(j["message"]["JobTimeout"]["worker_id"].is_null());
  EXPECT_EQ(j["message"]["JobTimeout"]["job_id"]["goal_id"], 5);
  // Raw text again, this time for the nested event: circuit_type has to come first inside job_id,
  // which the parsed object could not show.
  EXPECT_NE(entry.find("\"message\":{\"JobTimeout\":{\"job_id\":{\"circuit_type\":"), std::string::npos) << entry;
}

// A failure that may pass (the service down, overloaded, or not yet aware of the event's
// checkpoint) costs no attempt and no dead letter while the event is young: the message
// waits longer each time, and is taken once the service is back. Only a refusal for good
// counts toward the dead-letter queue.
TEST_F(Processing, FailuresThatMayPassAreRetriedLaterNeverDeadLettered) {
  // The bound on the wait is four times the visibility, so the due time read below tells whether
  // the wait has really grown or the message merely went back to the ordinary visibility.
  auto t = fast_timings();
  t.visibility = milliseconds(1000);
  t.transient_backoff_max = milliseconds(4000);
  start(config(), t);
  // for_good marks the answers that count as attempts. The others must leave neither a counter nor
  // a dead letter.
  struct Case {
    int status;
    std::string body;
    bool for_good;
  };
  // The status alone does not decide. A 422 that names a checkpoint beyond the newest known one
  // may pass once the service catches up, while a 422 for a body it cannot read never will. A 200
  // with an unreadable reply is retried too, because it does not say whether the event was stored.
  const std::vector<Case> cases = {
      {500, "", false},
      {502, "", false},
      {503, "", false},
      {429, "", false},
      {408, "", false},
      {422, R"({"success":false,"processed_count":0,"error":"checkpoint_id 9 is beyond the newest known checkpoint 0 + 1"})",
       false},
      {200, "not json", false},
      {400, "", true},
      {401, "", true},
      {404, "", true},
      {422, R"({"error":"Failed to deserialize the JSON body into the target type: missing field"})", true},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.status) + " " + c.body;
    // Clears what an earlier case left, so that a count of 1 below belongs to this case.
    raw_->command({"DEL", "rsmq:watcher_rsmq_dlq"});
    sink_->answer({{"status", c.status}, {"body", c.body}});
    const std::string id = send(ws::JobCompletedEvent{job(5), "w", 10, 20, 10});
    // At most five receives. A refusal for good empties the queue on the third and ends the loop
    // early. A failure that may pass uses all five, two more than would dead-letter the message if
    // they were counted. Setting the score to 0 overwrites the due time left by the previous
    // failure, so the test need not wait it out.
    for (int i = 0; i < 5 && raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}) > 0; ++i) {
      raw_->command({"ZADD", "rsmq:watcher_rsmq", "0", id});  // due now
      process_next();
    }
    if (c.for_good) {
      EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq_dlq"}), 1) << what;
      EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 0) << what;
      continue;
    }
    EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq_dlq"}), 0) << what;
    EXPECT_EQ(raw_->integer({"EXISTS", "watcher:msg_attempts:" + id}), 0) << what;
    // Five receives: due again after the bound, 4 s, not the visibility's 1 s.
    const auto due = std::stoll(raw_->command({"ZSCORE", "rsmq:watcher_rsmq", id}).str);
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Scores are due times in milliseconds. A wait of 4 s gives a due time near now + 4000, and
    // one of 1 s would give at most now + 1000. The lower limit of 2500 separates the two and
    // still leaves 1.5 s for a slow machine.
    EXPECT_GT(due, now + 2500) << what;
    EXPECT_LE(due, now + 4500) << what;
    // The service back: the event is stored, once.
    sink_->answer({{"status", 200}, {"body", R"({"success":true,"processed_count":1})"}});
    // The message is not due for about 4 s, so it is brought forward. One good answer must then be
    // enough to remove it.
    raw_->command({"ZADD", "rsmq:watcher_rsmq", "0", id});
    process_next();
    EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 0) << what;
  }

  // The API service unreachable fails the same way.
  raw_->command({"DEL", "rsmq:watcher_rsmq_dlq"});
  // No connection can be made to a port on which nothing listens, so here the post fails without
  // any status at all.
  auto down = config();
  down.api_endpoint = "http://127.0.0.1:" + std::to_string(RedisServer::free_port());
  start(down, t);
  const std::string id = send(ws::JobCompletedEvent{job(6), "w", 10, 20, 10});
  // Four receives are one more than the three refusals that lead to a dead letter, so a message
  // that is still queued shows that none of them was counted.
  for (int i = 0; i < 4; ++i) {
    raw_->command({"ZADD", "rsmq:watcher_rsmq", "0", id});
    process_next();
  }
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq_dlq"}), 0);
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 1);

  // Past the retry window it is given up, with its reason.
  t.transient_retry_window = milliseconds(1);
  // The new service finds the message of the previous one, since the queue lives in Redis. With a
  // window of 1 ms, the pause below makes the message too old, and a single further failure gives
  // it up without three counted attempts.
  start(down, t);
  std::this_thread::sleep_for(milliseconds(5));
  raw_->command({"ZADD", "rsmq:watcher_rsmq", "0", id});
  process_next();
  auto dlq = raw_->strings({"ZRANGE", "rsmq:watcher_rsmq_dlq", "0", "-1"});
  ASSERT_EQ(dlq.size(), 1u);
  // The dead letter names the window that ran out, here 1ms, in front of the last failure, so a
  // reader can tell an event that was given up from one the service refused.
  const auto entry = json::parse(hash("rsmq:watcher_rsmq_dlq:Q")[dlq[0]]);
  EXPECT_EQ(entry["error"].get<std::string>().rfind("Still failing after 1ms: ", 0), 0u) << entry.dump();
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 0);
}

// Counters are set by hand to reach states that would otherwise take several receives. A stored 2
// makes the next refusal the third, so message a is dead-lettered at once.
TEST_F(Processing, CounterAtTwoTextCounterAndSuccessAfterFailure) {
  start(config());
  sink_->answer({{"status", 400}, {"body", ""}});
  const std::string a = send(ws::JobTimeoutEvent{job(1), "w", 1, 2});
  raw_->command({"SET", "watcher:msg_attempts:" + a, "2"});
  process_next();
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq_dlq"}), 1);
  EXPECT_EQ(raw_->integer({"EXISTS", "watcher:msg_attempts:" + a}), 0);

  const std::string b = send(ws::JobTimeoutEvent{job(2), "w", 1, 2});
  // A value that is no number must not stop the handling. It counts as 0, and the refusal then
  // writes 1 over it.
  raw_->command({"SET", "watcher:msg_attempts:" + b, "lots"});
  process_next();
  EXPECT_EQ(raw_->get("watcher:msg_attempts:" + b), "1");  // text counted as 0
  sink_->answer({{"status", 200}, {"body", "{\"success\":true,\"processed_count\":1}"}});
  raw_->command({"ZADD", "rsmq:watcher_rsmq", "0", b});  // visible again
  process_next();
  // Success removes the counter as well, so the earlier failure leaves nothing behind.
  EXPECT_EQ(raw_->integer({"EXISTS", "watcher:msg_attempts:" + b}), 0);
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 0);
}

// Every post of one message carries its queue id as the event id: a retry after a failed
// handling, or a backup report's own retries, lets the service store the event once.
// The event id is the event's own (its node and its content): every attempt of a message,
// and every message of the same event, sends the same id.
TEST_F(Processing, EachAttemptSendsTheEventsOwnId) {
  start(config());
  // Only the next post fails. The completion is tried once for each receive, so its second post
  // needs the second process_next below.
  sink_->answer({{"fail_next", 1}, {"fail_status", 500}});
  const ws::WatcherMessage done_event = ws::JobCompletedEvent{job(7), "w", 1, 2, 1};
  const std::string done_msg = send(done_event);
  process_next();
  raw_->command({"ZADD", "rsmq:watcher_rsmq", "0", done_msg});  // visible again
  process_next();
  // A backup report repeats its post within one handling. A single process_next therefore gives
  // two posts here, the 502 and the one that succeeds.
  sink_->answer({{"fail_next", 1}, {"fail_status", 502}});
  const ws::WatcherMessage backup_event = ws::BackupProofEvent{job(8), {1, 2}, 3, 5};
  send(backup_event);
  process_next();
  const ws::WatcherMessage registration_event = ws::UserRegistrationEvent{"pk", at(1754049600)};
  send(registration_event);
  process_next();
  // Works out the expected id independently of the service, from the node id in the default
  // configuration and the encoded bytes. Nothing in it depends on the queue, so an id made from
  // the queue's message id would fail the comparison.
  const auto own_id = [](const ws::WatcherMessage& m) {
    return vyn_node::watcher::watcher_event_id("node-a", ws::encode_watcher_message(m));
  };
  const std::string done = own_id(done_event), backup = own_id(backup_event),
                    registration = own_id(registration_event);
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 0);
  std::vector<std::string> ids;
  for (auto& b : sink_->bodies()) {
    // Each post fills one of the two lists and leaves the other null. The registration is the only
    // user event here.
    const auto& e = b["worker_events"].is_null() ? b["user_events"][0] : b["worker_events"][0];
    // An id that is missing or of another type is kept as its JSON text, so it shows up in the
    // comparison below instead of throwing.
    ids.push_back(e["event_id"].is_string() ? e["event_id"].get<std::string>() : e["event_id"].dump());
  }
  // Two posts over two receives, two within one receive, and one that succeeded at once. An equal
  // id on a repeat is what lets the service recognise it.
  EXPECT_EQ(ids, (std::vector<std::string>{done, done, backup, backup, registration}));
  EXPECT_NE(done, backup);
}

// An event that fits the watcher queue can outgrow that bound as a dead letter: a byte of value
// 200 takes one byte in the queue but four characters, "200,", in the JSON entry.
TEST_F(Processing, LargeDeadLetterEntriesAreWritten) {
  start(config());
  sink_->answer({{"status", 400}, {"body", ""}});
  // 30 KB of data: about 120 KB of JSON, over the default 64 KiB bound.
  const std::string id = send(ws::BackupWitnessEvent{job(3), std::vector<uint8_t>(30000, 200), 1, 4});
  raw_->command({"SET", "watcher:msg_attempts:" + id, "2"});
  process_next();
  // The dead-letter queue is made by the service on its first move, and -1 stands for no limit on
  // the size of an entry.
  EXPECT_EQ(hash("rsmq:watcher_rsmq_dlq:Q")["maxsize"], "-1");
  auto dlq = raw_->strings({"ZRANGE", "rsmq:watcher_rsmq_dlq", "0", "-1"});
  ASSERT_EQ(dlq.size(), 1u);
  EXPECT_GT(hash("rsmq:watcher_rsmq_dlq:Q")[dlq[0]].size(), 65536u);
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 0);

  // A dead-letter queue that exists keeps its bound: the entry is refused, the message stays.
  raw_->command({"HSET", "rsmq:watcher_rsmq_dlq:Q", "maxsize", "65536"});
  // The same size of event as before, so the bound just set on the existing queue is all that
  // differs.
  const std::string id2 = send(ws::BackupWitnessEvent{job(4), std::vector<uint8_t>(30000, 200), 1, 4});
  raw_->command({"SET", "watcher:msg_attempts:" + id2, "2"});
  LogCapture log("vyn_node::watcher::watcher_service");
  process_next();
  EXPECT_TRUE(log.contains("error|Failed to move message " + id2 + " to DLQ: Message too long"));
  // A failed move must not lose the event, so it stays in the watcher queue. Its counter is
  // cleared all the same, which means that the next refusal counts as the first again.
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 1);
  EXPECT_EQ(raw_->integer({"EXISTS", "watcher:msg_attempts:" + id2}), 0);
}

// The watcher moves several messages at once. At no moment may the dead-letter queue hold
// more than its byte bound, nor its byte count say other than what it holds; in the end
// every move is either kept or counted as dropped.
TEST_F(Processing, MovesSideBySideKeepTheDeadLetterByteBoundAndCount) {
  auto c = config();
  constexpr uint64_t bound = 1000;  // two or three entries of a few hundred bytes
  c.dead_letter_bytes = bound;
  start(c);
  LogCapture log("vyn_node::watcher::watcher_service");
  constexpr uint64_t N = 40;
  // Atomic because the runner's side adds to it while this thread polls it.
  std::atomic<uint64_t> done{0};
  // All moves share one strand, so no two run at the same instant, but each can be suspended while
  // it waits for Redis and let the others in. That is enough to interleave their commands, which
  // is the case under test.
  auto strand = boost::asio::make_strand(runner_.executor());
  // The completion handler counts a move that threw as done too, so an error cannot hang the loop
  // below. It shows up later, in the number of "Moved message" lines.
  for (uint64_t i = 0; i < N; ++i)
    boost::asio::co_spawn(strand,
                          service_->move_to_dead_letter_queue("m" + std::to_string(i),
                                                              ws::JobTimeoutEvent{job(i), std::nullopt, i, i + 1},
                                                              "refused"),
                          [&](std::exception_ptr) { ++done; });

  // One read of the whole queue: entries, the sum of their bodies, the count beside them.
  const std::string read = R"(
local ids = redis.call('ZRANGE', KEYS[1], 0, -1)
local sum = 0
for _, id in ipairs(ids) do sum = sum + redis.call('HSTRLEN', KEYS[2], id) end
return {#ids, sum, tonumber(redis.call('GET', KEYS[3]) or '0')})";
  // kept is the number of entries, bytes the sum of their body lengths as found, and counted the
  // running total that is stored beside the queue.
  struct State {
    int64_t kept, bytes, counted;
  };
  // A script runs in Redis without other commands in between, so the three numbers belong to one
  // moment. Read one by one, they could differ merely because a move finished between two reads.
  const auto state = [&] {
    auto r = raw_->command(
        {"EVAL", read, "3", "rsmq:watcher_rsmq_dlq", "rsmq:watcher_rsmq_dlq:Q", "rsmq:watcher_rsmq_dlq:bytes"});
    // Reports a script error by throwing, since gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    if (r.elements.size() != 3) throw std::runtime_error("unexpected reply: " + r.str);
    return State{r.elements[0].integer, r.elements[1].integer, r.elements[2].integer};
  };
  uint64_t reads = 0, over = 0, miscounted = 0;
  // A limit on the polling, so that a stuck move fails the ASSERT below instead of hanging the
  // test.
  const auto until = Clock::now() + seconds(30);
  while (done < N && Clock::now() < until) {
    const State s = state();
    ++reads;
    // A lone entry may be larger than the bound, since dropping it would leave nothing. Only two
    // or more entries that together exceed 1000 bytes count as a breach.
    over += s.kept > 1 && s.bytes > static_cast<int64_t>(bound);
    miscounted += s.counted != s.bytes;
  }
  ASSERT_EQ(done, N);
  EXPECT_EQ(over, 0u) << "of " << reads << " reads";
  EXPECT_EQ(miscounted, 0u) << "of " << reads << " reads";

  const State end = state();
  EXPECT_GE(end.kept, 1);
  EXPECT_LE(end.bytes, static_cast<int64_t>(bound));
  EXPECT_EQ(end.counted, end.bytes);
  // totalsent grows with each message ever sent to the queue and does not shrink when old ones are
  // dropped, so it shows that all 40 moves wrote their entry.
  EXPECT_EQ(hash("rsmq:watcher_rsmq_dlq:Q")["totalsent"], std::to_string(N));
  EXPECT_EQ(log.count("info|Moved message m"), N);
  // Adds up the numbers in the log. "dropped the " has 12 characters, so the text after it starts
  // with the count, and stoull stops at the first character that is no digit. If 3 entries were
  // kept, the lines must add up to 37.
  uint64_t dropped = 0;
  for (const auto& l : log.lines())
    if (auto at = l.find("dropped the "); at != std::string::npos) dropped += std::stoull(l.substr(at + 12));
  EXPECT_EQ(static_cast<uint64_t>(end.kept) + dropped, N);
}

// Passes one event of each user, job and backup kind straight to the handler, without the queue,
// and checks the posted records and the tasks left behind. The realm id of 7 and the height of
// 1000 are fixed first, because records and tasks are built from them.
TEST_F(Handling, EachVariantsRecordAtTheSink) {
  start(config(w::NodeType::Realm, "7"));
  service_->block_height()->set_height(1000);
  vyn_core::TaskId layer = vyn_core::TaskId::new_random();
  // The order matters, since the checks below go by position: 0 to 2 are user events, 3 to 7
  // worker events. Some values are edge cases on purpose: a timeout before its start, an empty
  // proof, a missing worker and a deletion delay of 0.
  const std::vector<ws::WatcherMessage> messages = {
      ws::UserRegistrationEvent{"pk1", at(1754049600, 250'000'000)},
      ws::UserDeployContractEvent{"dep", {16, 3, "root", "", "coordinator"}, at(1754049601)},
      ws::UserGutaSubmissionEvent{7, {9, 8, {"a", "b", "c", "d"}, {1, 2}, "", "coordinator"}, at(1754049602)},
      ws::JobStartedEvent{job(11, 4), "worker-1", 100, layer},
      ws::JobCompletedEvent{job(12, 5), std::nullopt, 100, 250, 150},
      ws::JobTimeoutEvent{job(13, 6), "worker-3", 100, 90},
      ws::BackupProofEvent{job(14), {}, 77, 10},
      ws::BackupWitnessEvent{job(15), {1, 2, 3}, 78, 0},
  };
  for (const auto& m : messages) {
    auto r = runner_.run(service_->handle_message(m));
    ASSERT_TRUE(r) << m.index() << ": " << r.error().debug();
  }
  auto bodies = sink_->bodies();
  ASSERT_EQ(bodies.size(), 8u);
  for (auto& b : bodies) {
    ASSERT_TRUE(b.contains("worker_events") && b.contains("user_events"));
    // Both keys are sent each time, and exactly one of them is null.
    EXPECT_NE(b["worker_events"].is_null(), b["user_events"].is_null());
  }
  for (auto& r : sink_->requests()) {
    EXPECT_EQ(r["url"], "/telemetry/events");
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
  }
  auto user = [&](size_t i) { return bodies[i]["user_events"][0]; };
  auto worker = [&](size_t i) { return bodies[i]["worker_events"][0]; };

  EXPECT_EQ(user(0)["user_id"], "user_pk1");
  EXPECT_EQ(user(0)["public_key"], "pk1");
  EXPECT_EQ(user(0)["tx_type"], "REGISTER_USER");
  // dump of a parsed object prints its keys sorted, so the whole metadata can be compared as one
  // text whatever order it was sent in.
  EXPECT_EQ(user(0)["metadata"].dump(),
            R"({"node_id":"7","node_type":"Realm","registration_time":"2025-08-01T12:00:00.250Z"})");
  EXPECT_EQ(user(1)["tx_type"], "DEPLOY_CONTRACT");
  EXPECT_EQ(user(1)["timestamp"], "2025-08-01T12:00:01Z");
  EXPECT_EQ(user(1)["metadata"]["registration_time"], "2025-08-01T12:00:01Z");
  EXPECT_FALSE(user(1)["metadata"].contains("function_count"));
  // A GUTA submission names no user, so the realm stands in for one, both as the user id and as
  // the public key.
  EXPECT_EQ(user(2)["user_id"], "realm_7");
  EXPECT_EQ(user(2)["public_key"], "realm_7");
  EXPECT_EQ(user(2)["tx_type"], "GUTA");
  EXPECT_EQ(user(2)["metadata"]["checkpoint_id"], 9);
  EXPECT_EQ(user(2)["metadata"]["top_line_proof"]["new_root"], "b");
  EXPECT_EQ(user(2)["metadata"]["realm_proof_public_inputs"], json::array({1, 2}));
  // Records in declaration order.
  std::vector<std::string> keys;
  // The raw body is parsed again with ordered_json, which keeps the order of the text. The sink's
  // parsed bodies would list the keys sorted.
  auto raw0 = nlohmann::ordered_json::parse(sink_->requests()[0]["body"].get<std::string>());
  for (auto& [k, v] : raw0["user_events"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"user_id", "public_key", "tx_type", "metadata", "timestamp", "created_at",
                                            "updated_at", "event_id"}));

  for (size_t i = 3; i < 8; ++i) {
    EXPECT_TRUE(worker(i)["id"].is_null());
    EXPECT_EQ(worker(i)["realm_id"], 7);
    EXPECT_EQ(worker(i)["source"], "REALM");
    EXPECT_EQ(worker(i)["metadata"]["node_type"], "Realm");
    EXPECT_EQ(worker(i)["metadata"]["node_id"], "7");
  }
  EXPECT_EQ(worker(3)["status"], "PROCESSING");
  EXPECT_EQ(worker(3)["public_key"], "worker-1");
  // The checkpoint is taken from the goal id of the job, 11 here.
  EXPECT_EQ(worker(3)["checkpoint_id"], 11);
  EXPECT_TRUE(worker(3)["duration"].is_null());
  // layer_id is 4, from the job id, and not the random task id that the event carries as its last
  // field. That one does not appear in the metadata at all.
  EXPECT_EQ(worker(3)["metadata"].dump(),
            R"({"circuit_type":"GUTATwoGUTA","event_type":"job_started","layer_id":4,"node_id":"7","node_type":"Realm","start_time":100})");
  EXPECT_EQ(worker(3)["job_id"]["goal_id"], 11);
  EXPECT_EQ(worker(4)["status"], "COMPLETED");
  EXPECT_TRUE(worker(4)["public_key"].is_null());
  EXPECT_EQ(worker(4)["duration"], 150);
  EXPECT_EQ(worker(4)["metadata"]["end_time"], 250);
  EXPECT_EQ(worker(4)["metadata"]["layer_id"], 5);
  EXPECT_EQ(worker(5)["status"], "FAILED");
  EXPECT_EQ(worker(5)["duration"], -10);  // timeout_time - start_time, signed
  EXPECT_EQ(worker(5)["metadata"]["timeout"], true);
  EXPECT_EQ(worker(6)["metadata"]["backup_type"], "proof");
  EXPECT_EQ(worker(6)["metadata"]["proof_size"], 0);
  // The hash is SHA-256 in hex. An empty proof still gets one, the digest of empty input, together
  // with a size of 0.
  EXPECT_EQ(worker(6)["metadata"]["proof_hash"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(worker(6)["metadata"]["backup_time"], 77);
  EXPECT_EQ(worker(7)["metadata"]["witness_size"], 3);
  EXPECT_EQ(worker(7)["metadata"]["witness_hash"], "039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81");

  // The completion scheduled its clean-up 128 blocks on; the backups their deletions.
  auto cleanup = service_->tasks()->find("cleanup_job_status_" + job(12, 5).to_hex_string());
  ASSERT_TRUE(cleanup);
  EXPECT_EQ(std::get<w::AfterBlocks>(cleanup->execute_at).target_height, 1128u);
  EXPECT_EQ(cleanup->payload["scheduled_at_height"], 1000);
  // The clean-up task is named after the hex form of the job id, but the deletions after its
  // display form. A lookup with the wrong form finds nothing.
  EXPECT_TRUE(service_->tasks()->find("delete_proof_" + job(14).to_display_string()));
  auto del = service_->tasks()->find("delete_witness_" + job(15).to_display_string());
  ASSERT_TRUE(del);
  // This backup asked for a delay of 0 blocks, so its target is the current height itself: 1000 +
  // 0.
  EXPECT_EQ(std::get<w::AfterBlocks>(del->execute_at).target_height, 1000u);
  // One clean-up and two deletions. User events, job starts and timeouts schedule nothing.
  EXPECT_EQ(service_->tasks()->size(), 3u);
}

// A coordinator has no realm, so the record carries a null realm id and its own source name. The
// second half feeds one event a range of replies and checks which of them count as stored.
TEST_F(Handling, CoordinatorRecordsAndReplies) {
  start(config());
  const ws::WatcherMessage timeout = ws::JobTimeoutEvent{job(1), std::nullopt, 5, 9};
  ASSERT_TRUE(runner_.run(service_->handle_message(timeout)));
  auto w0 = sink_->bodies()[0]["worker_events"][0];
  EXPECT_TRUE(w0["realm_id"].is_null());
  EXPECT_EQ(w0["source"], "COORDINATOR");
  EXPECT_EQ(w0["metadata"]["node_type"], "Coordinator");
  EXPECT_EQ(w0["duration"], 4);

  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
  };
  // Success takes a 2xx status, a reply that decodes with both fields, success set to true and a
  // count above 0. An unknown field such as "extra" does not stop the decoding, but a missing
  // processed_count does.
  const std::vector<Case> cases = {
      {201, R"({"success": true, "processed_count": 1})", ""},
      // A reply that says the event was not stored is a failure, whatever its status.
      {200, R"({"success": false, "processed_count": 0, "extra": 1})", "The API service did not store the telemetry"},
      {207, R"({"success": false, "processed_count": 0})", "The API service did not store the telemetry: 207 Multi-Status"},
      {200, R"({"success": true, "processed_count": 0})", "The API service did not store the telemetry"},
      {200, "", "Failed to decode"},
      {200, R"({"success": true})", "Failed to decode"},
      {404, "", "Failed to send telemetry to API service: 404 Not Found"},
      {500, "{}", "Failed to send telemetry to API service: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    sink_->answer({{"status", c.status}, {"body", c.body}});
    LogCapture log("vyn_node::watcher::api_client");
    auto r = runner_.run(service_->handle_message(timeout));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.status << " " << c.body << ": " << r.error().debug();
    } else {
      ASSERT_FALSE(r) << c.status << " " << c.body;
      EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().message;
    }
    if (c.status == 201) {
      EXPECT_TRUE(log.contains("debug|Telemetry sent successfully: 1 events processed"));
    }
  }

  // An endpoint ending in "/" keeps it.
  auto api = w::ApiClient::create(sink_->url() + "/", "n", w::NodeType::Coordinator, std::nullopt).value();
  sink_->answer({{"status", 200}, {"body", R"({"success":true,"processed_count":1})"}});
  sink_->reset();
  ASSERT_TRUE(runner_.run(api.send_job_timeout(ws::JobTimeoutEvent{job(1), std::nullopt, 5, 9})));
  // The path is appended to the endpoint as it stands, so a trailing slash in the configuration
  // gives a double slash in the request.
  EXPECT_EQ(sink_->requests()[0]["url"], "//telemetry/events");
}

// Backup events are posted up to three times within one handling, with a pause in between, and
// their deletion is scheduled only after a post has succeeded. A deletion without a stored report
// would remove data the service never heard of.
TEST_F(Handling, BackupReportsRetryTwiceThenGiveUp) {
  start(config());
  {
    // Two failures are the most that can still end well: the third post gets the normal answer.
    sink_->answer({{"fail_next", 2}, {"fail_status", 502}});
    LogCapture log("vyn_node::watcher::watcher_service");
    const ws::WatcherMessage m = ws::BackupProofEvent{job(1), {1}, 1, 5};
    ASSERT_TRUE(runner_.run(service_->handle_message(m)));
    EXPECT_TRUE(log.contains("warning|Attempt 1 failed: Failed to send telemetry to API service: 502 Bad Gateway, retrying in 10ms"));
    EXPECT_TRUE(log.contains("warning|Attempt 2 failed: "));
    EXPECT_TRUE(log.contains("info|Successfully reported after 3 attempts"));
    EXPECT_EQ(sink_->count(), 3u);
    EXPECT_EQ(service_->tasks()->size(), 1u);
  }
  {
    // Clears the recorded posts, so that the count of 3 below is for the witness alone. The task
    // list is not cleared and still holds the deletion from the proof.
    sink_->reset();
    sink_->answer({{"fail_next", 3}, {"fail_status", 500}});
    LogCapture log("vyn_node::watcher::watcher_service");
    const ws::WatcherMessage m = ws::BackupWitnessEvent{job(2), {1}, 1, 5};
    EXPECT_FALSE(runner_.run(service_->handle_message(m)));
    EXPECT_TRUE(log.contains("error|Failed after 3 attempts: Failed to send telemetry to API service: 500"));
    EXPECT_FALSE(log.contains("Successfully reported"));
    EXPECT_EQ(sink_->count(), 3u);
    EXPECT_EQ(service_->tasks()->size(), 1u);  // no deletion for the failed one
  }
  // Other events are tried once; a completion whose post fails keeps its clean-up task.
  sink_->reset();
  sink_->answer({{"fail_next", 1}, {"fail_status", 500}});
  const ws::WatcherMessage done = ws::JobCompletedEvent{job(3), "w", 1, 2, 1};
  EXPECT_FALSE(runner_.run(service_->handle_message(done)));
  EXPECT_EQ(sink_->count(), 1u);
  // The proof's deletion plus the clean-up for this completion. Unlike a backup's deletion, the
  // clean-up does not depend on the post.
  EXPECT_EQ(service_->tasks()->size(), 2u);
}

// The bytes 0xff and 0xfe never occur in UTF-8, yet the queue's format carries them without
// complaint. The trouble comes when the event is written as JSON, where nlohmann's dump throws by
// default on such text. The handler has to turn that into an ordinary outcome.
TEST_F(Processing, TextThatIsNoUtf8NeitherCrashesNorLoops) {
  start(config());
  const std::string id = send(ws::UserRegistrationEvent{"\xff\xfe", at(1754049600)});
  for (int i = 0; i < 3 && raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}) > 0; ++i) {
    raw_->command({"ZADD", "rsmq:watcher_rsmq", "0", id});  // visible at once
    process_next();
  }
  // Within three receives the message must be gone from the queue, and its counter with it. Were
  // it kept as a failure that may pass, it would come back again and again.
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:watcher_rsmq"}), 0);
  EXPECT_EQ(raw_->integer({"EXISTS", "watcher:msg_attempts:" + id}), 0);
}
