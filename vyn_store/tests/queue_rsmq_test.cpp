/*
 * Tests a message queue kept in Redis: a sorted set orders the message ids by the time they become
 * visible, and a hash beside it holds the queue's attributes, the bodies and the receive records.
 * The tests send, receive, hide and delete through RsmqQueue, then read those keys over a raw
 * connection to pin the layout. Scripts do part of the work on the server, so some tests flush its
 * script cache between calls. Receiving does not remove a message; it hides it for a time, and a
 * delete has to follow. The fixture's server is emptied before each test, and the password and TLS
 * tests start their own.
 */
#include <gtest/gtest.h>

#include <map>

#include "support/asio_runner.hpp"
#include "support/log_capture.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_store/queue/rsmq_queue.hpp"

using namespace vyn_store::queue;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

kvv::Bytes bytes(std::string_view s) { return kvv::Bytes(s.begin(), s.end()); }

// Wall-clock time, because message ids and scores are times since the Unix epoch and are compared
// with this.
uint64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Shortens the connection wait, so that the cases which must be refused end after a fraction of a
// second.
RedisPoolSettings short_waits() {
  RedisPoolSettings s;
  s.connection_timeout = 400ms;
  s.connect_retry_pause = 20ms;
  return s;
}

class RsmqTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = vyn_test::RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->flush_all();
    auto q = runner_.run(RsmqQueue::create(server_->url(), "task_store", 4));
    ASSERT_TRUE(q) << q.error().message;
    queue_ = *q;
    raw_ = std::make_unique<vyn_test::RawRedis>(server_->admin_port());
  }

  template <class T>
  T run(asio::awaitable<T> op) {
    return runner_.run(std::move(op));
  }

  static vyn_test::RedisServer* server_;
  vyn_test::AsioRunner runner_;
  std::shared_ptr<RsmqQueue> queue_;
  std::unique_ptr<vyn_test::RawRedis> raw_;
};
vyn_test::RedisServer* RsmqTest::server_ = nullptr;

// Turns the field and value pairs of HGETALL into a map, since a Redis hash promises no field
// order. Looking up a missing field with [] gives an empty string, so a comparison with a real
// value still fails.
std::map<std::string, std::string> as_map(const std::vector<std::pair<std::string, std::string>>& v) {
  return {v.begin(), v.end()};
}

}  // namespace

TEST(QueueIdTest, Names) {
  EXPECT_EQ(QueueId::named("watcher_rsmq").get_queue_id(), "watcher_rsmq");
  EXPECT_EQ(QueueId::numbered("jobs", 7).get_queue_id(), "jobs-7");
  // The form decides whether the number counts: Numbered4 appends it, while Name6 ignores the 7.
  EXPECT_EQ((QueueId{QueueId::Form::Numbered4, "jobs", 7}).get_queue_id(), "jobs-7");
  EXPECT_EQ((QueueId{QueueId::Form::Name6, "x", 7}).get_queue_id(), "x");
}

TEST(CEQueueNotificationTest, ByteForm) {
  // Four bytes of variant index, here 0, are followed by the checkpoint id as a little-endian
  // 64-bit number, so 5 stands in the fifth byte and the whole takes 12 bytes.
  const kvv::Bytes five = {0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(*CEQueueNotification{5}.to_bytes(), five);
  EXPECT_EQ(CEQueueNotification::from_bytes(five)->checkpoint_id, 5u);
  auto longer = five;
  longer.push_back(9);
  // Bytes after the twelfth are ignored.
  EXPECT_EQ(CEQueueNotification::from_bytes(longer)->checkpoint_id, 5u);
  // Eleven bytes cut off the checkpoint id and three cut off the variant index; both must be
  // refused.
  EXPECT_FALSE(CEQueueNotification::from_bytes(kvv::BytesView(five).first(11)));
  EXPECT_FALSE(CEQueueNotification::from_bytes(kvv::BytesView(five).first(3)));
  auto other = five;
  other[0] = 1;
  auto r = CEQueueNotification::from_bytes(other);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("variant index"), std::string::npos);
}

TEST_F(RsmqTest, CreationWritesTheAttributesOnce) {
  const auto q = QueueId::named("watcher_rsmq");
  ASSERT_TRUE(run(queue_->create_queue_if_not_exists(q)));
  auto attrs = as_map(raw_->hgetall("rsmq:watcher_rsmq:Q"));
  EXPECT_EQ(attrs.size(), 7u);
  EXPECT_EQ(attrs["vt"], "30000");
  EXPECT_EQ(attrs["delay"], "0");
  EXPECT_EQ(attrs["maxsize"], "65536");
  EXPECT_EQ(attrs["totalrecv"], "0");
  EXPECT_EQ(attrs["totalsent"], "0");
  // The attribute is in seconds and now_ms in milliseconds; five seconds of slack allow for a slow
  // run.
  EXPECT_NEAR(std::stod(attrs["created"]), now_ms() / 1000.0, 5);
  EXPECT_EQ(attrs["modified"], attrs["created"]);
  EXPECT_EQ(raw_->strings({"SMEMBERS", "rsmq:QUEUES"}), std::vector<std::string>{"watcher_rsmq"});

  // Again, from a second client: nothing changes.
  raw_->command({"HSET", "rsmq:watcher_rsmq:Q", "vt", "1234", "totalsent", "9"});
  // This client has another namespace, yet it reaches the same queue, because the key is built
  // from the queue id.
  auto other = run(RsmqQueue::create(server_->url(), "watcher_rsmq", 1));
  ASSERT_TRUE(other);
  ASSERT_TRUE(run((*other)->create_queue_if_not_exists(q)));
  attrs = as_map(raw_->hgetall("rsmq:watcher_rsmq:Q"));
  EXPECT_EQ(attrs["vt"], "1234");
  EXPECT_EQ(attrs["totalsent"], "9");
  // No key carries the namespace given to the client.
  EXPECT_EQ(raw_->strings({"KEYS", "*task_store*"}).size(), 0u);
}

TEST_F(RsmqTest, ConcurrentCreatorsBothSucceed) {
  auto a = run(RsmqQueue::create(server_->url(), "a", 2));
  auto b = run(RsmqQueue::create(server_->url(), "b", 2));
  ASSERT_TRUE(a && b);
  // Each round takes a new name, so both clients compete for a queue that does not exist yet.
  // Neither may get an error for coming second.
  for (int round = 0; round < 20; ++round) {
    const auto q = QueueId::named("race" + std::to_string(round));
    auto fa = asio::co_spawn(runner_.io(), (*a)->create_queue_if_not_exists(q), asio::use_future);
    auto fb = asio::co_spawn(runner_.io(), (*b)->create_queue_if_not_exists(q), asio::use_future);
    // Both results are collected before the round ends, so q outlives the two coroutines that were
    // given it.
    auto ra = fa.get(), rb = fb.get();
    EXPECT_TRUE(ra) << ra.error().message;
    EXPECT_TRUE(rb) << rb.error().message;
  }
  EXPECT_EQ(raw_->integer({"SCARD", "rsmq:QUEUES"}), 20);
}

TEST_F(RsmqTest, SendLayout) {
  const auto q = QueueId::named("jobs");
  const uint64_t before = now_ms();
  // The queue was not created beforehand; the send has to make it.
  auto id = run(queue_->send_message(q, bytes("hello")));
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_EQ(id->size(), 32u);
  for (size_t i = 10; i < 32; ++i) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>((*id)[i])));
  // The first ten characters are the send time in microseconds in base 36, and the other 22 are
  // alphanumeric filler. Present-day values lie between 36^9 (about 1.0e14) and 36^10 (about
  // 3.7e15), so they take exactly ten digits.
  const uint64_t sent_us = std::stoull(id->substr(0, 10), nullptr, 36);
  EXPECT_NEAR(static_cast<double>(sent_us / 1000), static_cast<double>(before), 2000);

  auto scores = raw_->strings({"ZRANGE", "rsmq:jobs", "0", "-1", "WITHSCORES"});
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores[0], *id);
  // The score is the time in the id, cut to milliseconds, when the queue has no delay.
  EXPECT_EQ(std::stoull(scores[1]), sent_us / 1000);
  auto h = as_map(raw_->hgetall("rsmq:jobs:Q"));
  EXPECT_EQ(h[*id], "hello");
  EXPECT_EQ(h["totalsent"], "1");
  // -1 means that the key exists and has no expiry, so waiting messages do not vanish by
  // themselves.
  EXPECT_EQ(raw_->integer({"TTL", "rsmq:jobs"}), -1);

  // The queue's delay, in ms, moves the visible-from score.
  raw_->command({"HSET", "rsmq:jobs:Q", "delay", "5000"});
  auto late = run(queue_->send_message(q, bytes("later")));
  ASSERT_TRUE(late);
  auto score = std::stoull(raw_->command({"ZSCORE", "rsmq:jobs", *late}).str);
  EXPECT_EQ(score, std::stoull(late->substr(0, 10), nullptr, 36) / 1000 + 5000);

  // Bodies over maxsize are refused and nothing is written.
  auto big = run(queue_->send_message(q, kvv::Bytes(65537, 1)));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, RedisErrorKind::MessageTooLong);
  EXPECT_EQ(big.error().message, "Message too long");
  // A body of exactly maxsize still passes. With "hello" and "later" that makes the three entries
  // counted next, and the refused one is not among them.
  EXPECT_TRUE(run(queue_->send_message(q, kvv::Bytes(65536, 1))));
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:jobs"}), 3);
}

// A bounded send stores the message as a send does and trims in the same step, keeping the
// sum of the kept bodies beside the queue.
TEST_F(RsmqTest, BoundedSendTrimsAndCountsBytes) {
  const auto q = QueueId::named("dlq");
  // Works the sum out anew from the bodies of the ids still queued, as a check on the running
  // count that the sends maintain.
  const auto kept_bytes = [&] {
    int64_t sum = 0;
    for (auto& id : raw_->strings({"ZRANGE", "rsmq:dlq", "0", "-1"})) sum += raw_->integer({"HSTRLEN", "rsmq:dlq:Q", id});
    return sum;
  };
  // A missing count reads as -1, which no sum of lengths can equal.
  const auto counted = [&] { return std::stoll(raw_->get("rsmq:dlq:bytes").value_or("-1")); };

  // A missing queue is made; the layout is the send's.
  auto first = run(queue_->send_message_bounded(q, bytes("hello"), 3, 1000));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->dropped, 0u);
  ASSERT_EQ(first->id.size(), 32u);
  auto h = as_map(raw_->hgetall("rsmq:dlq:Q"));
  EXPECT_EQ(h[first->id], "hello");
  EXPECT_EQ(h["totalsent"], "1");
  EXPECT_EQ(h["maxsize"], "65536");
  EXPECT_EQ(std::stoull(raw_->command({"ZSCORE", "rsmq:dlq", first->id}).str),
            std::stoull(first->id.substr(0, 10), nullptr, 36) / 1000);
  EXPECT_EQ(counted(), 5);

  // Past the entry bound the oldest goes, its receive records with it.
  auto received = run(queue_->receive_message_with_id(q, 0ms));
  ASSERT_TRUE(received && *received);
  std::vector<uint64_t> dropped;
  for (int i = 0; i < 4; ++i) dropped.push_back(run(queue_->send_message_bounded(q, bytes("abc"), 3, 1000))->dropped);
  // With a bound of three entries, "hello" and two new bodies fit. The third new body pushes out
  // "hello" and the fourth pushes out the oldest "abc".
  EXPECT_EQ(dropped, (std::vector<uint64_t>{0, 0, 1, 1}));
  h = as_map(raw_->hgetall("rsmq:dlq:Q"));
  EXPECT_FALSE(h.contains(first->id) || h.contains(first->id + ":rc") || h.contains(first->id + ":fr"));
  // Seven queue attributes and three bodies: no field of a dropped message is left behind.
  EXPECT_EQ(h.size(), 7u + 3u);
  EXPECT_EQ(counted(), 9);

  // Past the byte bound the oldest go until the rest fit; one alone over it is kept.
  const struct {
    size_t size;
    uint64_t max_bytes, dropped, kept;
  } rows[] = {{100, 250, 1, 3}, {100, 250, 1, 3}, {100, 250, 2, 2}, {1000, 250, 2, 1}, {10, 250, 1, 1}};
  for (const auto& row : rows) {
    auto sent = run(queue_->send_message_bounded(q, kvv::Bytes(row.size, 'x'), 3, row.max_bytes));
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(sent->dropped, row.dropped) << row.size;
    EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:dlq"}), static_cast<int64_t>(row.kept)) << row.size;
    EXPECT_EQ(counted(), kept_bytes()) << row.size;
  }
  EXPECT_EQ(counted(), 10);

  // Too long a body is refused and changes nothing, the count included.
  auto big = run(queue_->send_message_bounded(q, kvv::Bytes(65537, 1), 3, 1000));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, RedisErrorKind::MessageTooLong);
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:dlq"}), 1);
  EXPECT_EQ(counted(), 10);

  // An emptied queue counts afresh; a lost script cache is loaded again.
  raw_->command({"DEL", "rsmq:dlq"});
  raw_->command({"SCRIPT", "FLUSH"});
  auto again = run(queue_->send_message_bounded(q, bytes("xyz"), 3, 1000));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->dropped, 0u);
  EXPECT_EQ(counted(), 3);
}

TEST_F(RsmqTest, ReceiveHidesCountsAndComesBackAfterItsTimeout) {
  const auto q = QueueId::named("jobs");
  auto id = run(queue_->send_message(q, bytes("m1")));
  ASSERT_TRUE(id);
  const uint64_t t0 = now_ms();
  auto m = run(queue_->receive_message_with_id(q, 800ms));
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->id, *id);
  EXPECT_EQ((*m)->message, bytes("m1"));
  EXPECT_EQ((*m)->rc, 1u);
  EXPECT_NEAR(static_cast<double>((*m)->fr), static_cast<double>(t0), 2000);
  EXPECT_EQ((*m)->sent, std::stoull(id->substr(0, 10), nullptr, 36) / 1000);
  auto h = as_map(raw_->hgetall("rsmq:jobs:Q"));
  EXPECT_EQ(h[*id + ":rc"], "1");
  EXPECT_EQ(h[*id + ":fr"], std::to_string((*m)->fr));
  EXPECT_EQ(h["totalrecv"], "1");
  // Hiding is done through the score: the message becomes visible again at its receive time plus
  // the 800 ms.
  EXPECT_EQ(std::stoull(raw_->command({"ZSCORE", "rsmq:jobs", *id}).str), (*m)->fr + 800);

  auto stats = run(queue_->get_queue_stats(q));
  ASSERT_TRUE(stats);
  // A hidden message still belongs to the total, so the same one is counted in both fields.
  EXPECT_EQ(stats->total_messages, 1u);
  EXPECT_EQ(stats->hidden_messages, 1u);
  EXPECT_EQ(stats->total_received, 1u);
  EXPECT_EQ(stats->total_sent, 1u);

  // Hidden: nothing to receive now.
  auto none = run(queue_->receive_message_with_id(q, 800ms));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Slightly longer than the 800 ms timeout, so the message is due again.
  std::this_thread::sleep_for(850ms);
  auto again = run(queue_->receive_message_with_id(q, 30s));
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->id, *id);
  EXPECT_EQ((*again)->rc, 2u);
  // The first-receive time stays what it was on the first delivery, while the receive count goes
  // up.
  EXPECT_EQ((*again)->fr, (*m)->fr);
  EXPECT_EQ(as_map(raw_->hgetall("rsmq:jobs:Q"))["totalrecv"], "2");  // the empty receive counts nothing

  // Made visible again at once.
  ASSERT_TRUE(run(queue_->change_message_visibility(q, *id, 0ms)));
  auto third = run(queue_->receive_message_with_id(q, 30s));
  ASSERT_TRUE(third && *third);
  EXPECT_EQ((*third)->rc, 3u);

  ASSERT_TRUE(run(queue_->delete_message(q, *id)));
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:jobs"}), 0);
  h = as_map(raw_->hgetall("rsmq:jobs:Q"));
  EXPECT_FALSE(h.contains(*id) || h.contains(*id + ":rc") || h.contains(*id + ":fr"));
  // The seven attributes are what remains: the delete takes the body and both receive records.
  EXPECT_EQ(h.size(), 7u);
}

TEST_F(RsmqTest, ReceivesOldestFirstAndEachMessageOnce) {
  const auto q = QueueId::named("fifo");
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto id = run(queue_->send_message(q, bytes(std::to_string(i))));
    ASSERT_TRUE(id);
    ids.push_back(*id);
  }
  std::vector<std::string> got;
  // One receive more than there are messages. It must find nothing, since the five taken are
  // hidden for 30 seconds.
  for (int i = 0; i < 6; ++i) {
    auto m = run(queue_->receive_message_with_id(q, 30s));
    ASSERT_TRUE(m);
    if (*m) got.push_back((*m)->id);
  }
  // Several sends may fall into the same millisecond and get the same score. Redis then orders the
  // ids as text, and their leading microsecond time keeps the older one first.
  EXPECT_EQ(got, ids);
}

TEST_F(RsmqTest, MissingQueues) {
  const auto q = QueueId::named("never");
  // On a queue that does not exist, length and statistics read as zero and a delete succeeds, but
  // a visibility change is an error. None of these calls may create the queue, as the two raw
  // checks further down confirm.
  EXPECT_EQ(*run(queue_->get_queue_length(q)), 0u);
  auto stats = run(queue_->get_queue_stats(q));
  ASSERT_TRUE(stats);
  EXPECT_EQ(*stats, (QueueStats{"never", 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(run(queue_->delete_message(q, "nope")));
  auto vis = run(queue_->change_message_visibility(q, "nope", 1s));
  ASSERT_FALSE(vis);
  EXPECT_EQ(vis.error().kind, RedisErrorKind::QueueNotFound);
  EXPECT_EQ(vis.error().message, "Queue not found");
  EXPECT_EQ(raw_->integer({"EXISTS", "rsmq:never:Q"}), 0);
  EXPECT_EQ(raw_->integer({"SCARD", "rsmq:QUEUES"}), 0);

  // Receiving creates the queue.
  auto m = run(queue_->receive_message_with_id(q, 1s));
  ASSERT_TRUE(m);
  EXPECT_FALSE(*m);
  EXPECT_EQ(raw_->integer({"EXISTS", "rsmq:never:Q"}), 1);
  // An unknown id in an existing queue: success, nothing changes.
  EXPECT_TRUE(run(queue_->change_message_visibility(q, "nope", 1s)));
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:never"}), 0);
  // The queue exists by now, so the refusal is about the value: 1 second was accepted for the same
  // id, ten million seconds are not.
  auto too_long = run(queue_->change_message_visibility(q, "nope", std::chrono::seconds(10000000)));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, RedisErrorKind::InvalidValue);
}

TEST_F(RsmqTest, ScriptsSurviveAFlushedScriptCache) {
  const auto q = QueueId::named("jobs");
  ASSERT_TRUE(run(queue_->send_message(q, bytes("x"))));
  // The cache is emptied before the receive, the visibility change and the send in turn, so each
  // of them has to cope with its script being gone.
  raw_->command({"SCRIPT", "FLUSH"});
  auto m = run(queue_->receive_message_with_id(q, 30s));
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_TRUE(*m);
  raw_->command({"SCRIPT", "FLUSH"});
  EXPECT_TRUE(run(queue_->change_message_visibility(q, (*m)->id, 0ms)));
  EXPECT_TRUE(*run(queue_->receive_message_with_id(q, 30s)));
  raw_->command({"SCRIPT", "FLUSH"});
  EXPECT_TRUE(run(queue_->send_message(q, bytes("y"))));
  // "x" was received twice but not deleted, so it still counts next to "y".
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:jobs"}), 2);
}

TEST_F(RsmqTest, UrlAndPoolOptions) {
  vyn_test::LogCapture log("vyn_store::queue::rsmq_queue");
  auto q = run(RsmqQueue::create("redis://127.0.0.1:" + std::to_string(server_->port()) + "/3", "ns", 5));
  ASSERT_TRUE(q) << q.error().message;
  EXPECT_TRUE(log.contains("debug|Creating RSMQ pool - Host: 127.0.0.1, Port: " + std::to_string(server_->port()) +
                           ", DB: 3, Pool size: 5"));
  EXPECT_EQ((*q)->pool().status().connections, 2u);  // 5 / 2 idle, opened up front
  ASSERT_TRUE(run((*q)->send_message(QueueId::named("db3"), bytes("x"))));
  // The raw connection starts in database 0. It has to switch to see the key, and then switches
  // back.
  raw_->command({"SELECT", "3"});
  EXPECT_EQ(raw_->integer({"EXISTS", "rsmq:db3:Q"}), 1);
  raw_->command({"SELECT", "0"});

  auto one = run(RsmqQueue::create(server_->url(), "ns", 1));
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)->pool().status().connections, 1u);  // none idle in advance, one for the scripts

  // 256, a negative number and a letter are refused as database numbers with a URL error, whereas
  // the leading plus further down is accepted.
  for (const char* path : {"/256", "/-1", "/x"}) {
    auto bad = run(RsmqQueue::create("redis://127.0.0.1:" + std::to_string(server_->port()) + path, "ns", 1));
    ASSERT_FALSE(bad) << path;
    EXPECT_EQ(bad.error().kind, RedisErrorKind::InvalidUrl);
  }
  auto plus = run(RsmqQueue::create("redis://127.0.0.1:" + std::to_string(server_->port()) + "/+7", "ns", 1));
  EXPECT_TRUE(plus);
  auto zero = run(RsmqQueue::create(server_->url(), "ns", 0));
  EXPECT_FALSE(zero);
}

TEST(RsmqSecurityTest, PasswordAndTlsServers) {
  vyn_test::AsioRunner runner;
  auto roundtrip = [&](const std::string& url, std::optional<std::string> ca) -> RedisResult<std::string> {
    // The inputs are parameters and not captures. A coroutine keeps its parameters in its own
    // frame, whereas captures would stay in the temporary lambda object.
    return runner.run([](std::string url, std::optional<std::string> ca) -> RedisTask<std::string> {
      auto settings = short_waits();
      settings.connect.tls_ca_file = ca;
      auto q = co_await RsmqQueue::create(url, "task_store", 2, settings);
      if (!q) co_return std::unexpected(q.error());
      auto id = co_await (*q)->send_message(QueueId::named("secure"), kvv::Bytes(3, 7));
      if (!id) co_return std::unexpected(id.error());
      auto m = co_await (*q)->receive_message_with_id(QueueId::named("secure"), 30s);
      if (!m) co_return std::unexpected(m.error());
      // A mismatch comes back as text rather than as an error, so the comparison with "ok" prints
      // what went wrong.
      if (!*m || (*m)->id != *id) co_return std::string("wrong message");
      co_return std::string("ok");
    }(url, std::move(ca)));
  };
  {
    auto server = vyn_test::RedisServer::start({.password = "pw"});
    auto ok = roundtrip(server->url(), std::nullopt);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(*ok, "ok");
    // The bare address carries no password, so the round trip must fail.
    auto without = roundtrip("redis://127.0.0.1:" + std::to_string(server->port()), std::nullopt);
    EXPECT_FALSE(without);
  }
  {
    auto server = vyn_test::RedisServer::start({.tls = true});
    auto ok = roundtrip(server->url(), server->ca_file());
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(*ok, "ok");
    // Same server and URL, but without its CA file the certificate cannot be verified and the
    // connection must fail.
    EXPECT_FALSE(roundtrip(server->url(), std::nullopt));
  }
}
