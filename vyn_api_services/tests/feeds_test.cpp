// The live feeds: filter rules and messages in process, and the three feeds end to end
// with an independent client.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/beast/websocket.hpp>

#include "log_capture.hpp"
#include "node_client.hpp"
#include "service_fixture.hpp"
#include "vyn_api_services/feeds.hpp"

using namespace vyn_api_services;
using namespace vyn_api_services::pgtest;

namespace {

// Sets just the two fields that the filter rules below look at; an empty optional stands for an
// event without a realm or without a key.
models::WorkerEvent event_of(std::optional<int64_t> realm, std::optional<std::string> key) {
  models::WorkerEvent e;
  e.realm_id = realm;
  e.public_key = std::move(key);
  return e;
}

// The checkpoint goes into the body twice, as the second element of job_id and as checkpoint_id,
// so posts with different checkpoints carry different job ids. The metadata keys are out of order
// at both depths and created_at has a half second; the envelope test depends on both. Doubled
// braces are fmt's escape for literal ones.
std::string worker_post(int64_t realm, const std::string& key, int64_t checkpoint) {
  return fmt::format(
      R"({{"worker_events":[{{"realm_id":{},"public_key":"{}","status":"COMPLETED","source":"REALM",)"
      R"("job_id":[0,{},12,0,0,0,0,0],"checkpoint_id":{},"metadata":{{"z":1,"a":{{"y":2,"b":3}}}},)"
      R"("timestamp":"2025-06-15T08:30:00Z","created_at":"2025-06-15T08:30:00.5Z","updated_at":"2025-06-15T08:30:00Z"}}]}})",
      realm, key, checkpoint, checkpoint);
}

// A blocking feed client whose reads give up after 30 s; a small receive buffer makes a
// client that does not read fill up fast.
struct BeastFeedClient {
  boost::asio::io_context ioc;
  // Built on ioc, so it has to stay declared after it: members are constructed in this order and
  // destroyed in reverse.
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{ioc};
  boost::beast::websocket::response_type handshake_response;

  // Returns an error code that is false on success, so callers write ASSERT_FALSE for a connection
  // that must work. A source address is bound with port 0, which lets the system choose the port.
  boost::beast::error_code connect(uint16_t port, const std::string& target, int rcvbuf = 0, const char* source = nullptr) {
    boost::beast::error_code ec;
    ws.next_layer().open(boost::asio::ip::tcp::v4(), ec);
    if (source) ws.next_layer().bind({boost::asio::ip::make_address(source), 0}, ec);
    timeval tv{30, 0};
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Set before connecting, because TCP settles its window scaling while the connection is made.
    // With 0 the system's own size stays.
    if (rcvbuf) ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return ec;
    ws.read_message_max(64u << 20);
    // The response is kept in a member because a server that declines the upgrade still answers in
    // HTTP; the 503 test reads its status from there after this call has failed.
    ws.handshake(handshake_response, "127.0.0.1", target, ec);
    return ec;
  }
  // Returns one whole message per call. A close frame from the server comes back as the error
  // websocket::error::closed, and its code is then in ws.reason().
  std::expected<std::string, boost::beast::error_code> read() {
    boost::beast::flat_buffer buf;
    boost::beast::error_code ec;
    ws.read(buf, ec);
    if (ec) return std::unexpected(ec);
    return boost::beast::buffers_to_string(buf.data());
  }
};

}  // namespace

TEST(FeedFilters, RealmAndKeyRules) {
  // An absent filter lets everything through, while a present but empty key set lets nothing
  // through. The realm filter is text matched exactly against the event's number: "7" takes realm
  // 7, but "07" and "+7" do not. When both filters are set, both must match, and an event lacking
  // the filtered field is refused.
  struct Case {
    std::optional<std::string> realm;
    std::optional<WorkerKeySet> keys;
    std::optional<int64_t> event_realm;
    std::optional<std::string> event_key;
    bool pass;
  } cases[] = {
      {"7", std::nullopt, 7, "k", true},
      {"7", std::nullopt, 8, "k", false},
      {"7", std::nullopt, std::nullopt, "k", false},
      {"07", std::nullopt, 7, "k", false},
      {"+7", std::nullopt, 7, "k", false},
      {"-3", std::nullopt, -3, "k", true},
      {std::nullopt, WorkerKeySet{}, 7, "k", false},
      {std::nullopt, WorkerKeySet{"a", "k"}, 7, "k", true},
      {std::nullopt, WorkerKeySet{"K"}, 7, "k", false},
      {std::nullopt, WorkerKeySet{"k"}, 7, std::nullopt, false},
      {"7", WorkerKeySet{"k"}, 8, "k", false},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    // The decision is tested on a record built by hand, with no connection behind it.
    WorkerEventConnection rec{std::nullopt, {c.realm, c.keys}, nullptr};
    EXPECT_EQ(WorkerEventManager::should_send_event(rec, event_of(c.event_realm, c.event_key)), c.pass)
        << c.realm.value_or("-") << " " << c.event_realm.value_or(0);
  }
}

TEST(FeedFilters, FilterMessages) {
  // The unknown member "x" is ignored, and a null realm_id further down reads the same as one left
  // out.
  auto ok = parse_worker_event_configuration(R"({"filters":{"realm_id":"7","worker_pubkey":["a"]},"x":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->realm_id, "7");
  EXPECT_EQ(ok->worker_pubkey->size(), 1u);
  auto empty = parse_worker_event_configuration(R"({"filters":{"realm_id":null}})");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->realm_id || empty->worker_pubkey);
  // Arrays are read by position: the outer one holds the filters as its first element, the inner
  // one holds realm_id and then worker_pubkey.
  auto positional = parse_worker_event_configuration(R"([["7", null]])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->realm_id, "7");
  // In order: a number where the realm must be text, no filters at all, text after the JSON, no
  // JSON, a repeated member, and a key that is not a string. One wrong element refuses the whole
  // message.
  for (const char* bad : {R"({"filters":{"realm_id":7}})", R"({})", R"({"filters":{}} x)", "not json",
                          R"({"filters":{},"filters":{}})", R"({"filters":{"worker_pubkey":[1]}})"})
    EXPECT_FALSE(parse_worker_event_configuration(bad)) << bad;
  EXPECT_EQ(parse_worker_event_configuration("{}").error(), "missing field `filters`");
  auto user = parse_user_event_configuration(R"({"filters":{"realm_id":"3","user_id":"u"}})");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->user_id, "u");
  // A worker_pubkey is merely an unknown member to the user feed, so it is ignored, whereas a
  // known member of the wrong type still fails.
  EXPECT_TRUE(parse_user_event_configuration(R"({"filters":{"worker_pubkey":["x"]}})"));
  EXPECT_FALSE(parse_user_event_configuration(R"({"filters":{"user_id":5}})"));
}

// A subscriber's filters are bounded in keys and in bytes of text, on both feeds; the
// key list is counted before it is read.
TEST(FeedFilters, BoundsOfASubscribersFilters) {
  // At most 3 keys and 20 bytes of filter text, small enough to reach each bound exactly and to
  // pass it by one.
  const FeedFilterBounds small{3, 20};
  auto keys = [](std::vector<std::string> k) {
    return models::Json{{"filters", {{"worker_pubkey", k}}}}.dump();
  };
  // The error is a fragment to be found in the real message. An empty one is found in any string,
  // so for the accepted rows it is the check on ok that counts. Four equal keys are refused as 4
  // although a set would hold one, and the byte bound is a sum over realm and keys: 10 + 11 = 21
  // is over 20.
  struct Case {
    std::string message;
    bool user_feed;
    bool ok;
    std::string error;
  } cases[] = {
      {keys({"a", "b", "c"}), false, true, ""},
      {keys({"a", "b", "c", "d"}), false, false, "filters.worker_pubkey: 4 keys, more than the 3 a subscriber may hold"},
      {keys({"a", "a", "a", "a"}), false, false, "4 keys"},
      {keys({std::string(20, 'k')}), false, true, ""},
      {keys({std::string(10, 'k'), std::string(11, 'k')}), false, false,
       "filters: more than the 20 bytes of filter text a subscriber may hold"},
      {R"({"filters":{"realm_id":")" + std::string(21, '7') + R"("}})", false, false, "20 bytes"},
      {R"({"filters":{"realm_id":")" + std::string(10, '7') + R"(","worker_pubkey":[")" + std::string(11, 'k') +
           R"("]}})",
       false, false, "20 bytes"},
      {R"({"filters":{"user_id":")" + std::string(20, 'u') + R"("}})", true, true, ""},
      {R"({"filters":{"user_id":")" + std::string(21, 'u') + R"("}})", true, false, "20 bytes"},
  };
  // Generic because the two parsers return different types; it turns a success into an empty
  // string so both can be compared alike.
  auto error_of = [](const auto& r) { return r ? std::string() : r.error(); };
  for (const auto& c : cases) {
    const auto error = c.user_feed ? error_of(parse_user_event_configuration(c.message, small))
                                   : error_of(parse_worker_event_configuration(c.message, small));
    EXPECT_EQ(error.empty(), c.ok) << c.message << ": " << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // The defaults take a dashboard's list many times over.
  std::vector<std::string> many(DEFAULT_FEED_FILTER_KEYS, std::string(64, 'f'));
  // Exactly the default number of keys is accepted and one more is refused. The repeated keys
  // count one by one here too.
  EXPECT_TRUE(parse_worker_event_configuration(keys(many)));
  many.push_back("one more");
  EXPECT_FALSE(parse_worker_event_configuration(keys(many)));
}

TEST(WorkerFeed, SortedEnvelopesFiltersAndBadMessages) {
  LogCapture logs;
  ServiceFixture svc(PostgresServer::shared());
  const std::string url = fmt::format("ws://127.0.0.1:{}/ws/worker_event", svc.port());
  // One client takes everything; one filters on realm 7 and also sends two bad messages.
  NodeWsClient all(url, 2);
  // The first message has a numeric realm and the second is not JSON. Both are refused without
  // ending the connection, so the third can still take effect.
  NodeWsClient realm7(url, 1, {R"({"filters":{"realm_id":7}})", "not json", R"({"filters":{"realm_id":"7"}})"});
  ASSERT_TRUE(all.wait_for("open"));
  ASSERT_TRUE(realm7.wait_for("open"));
  // Filters are applied some time after the client sends them. Without this wait the realm 3 event
  // could reach the client while it is still unfiltered.
  ASSERT_GE(logs.wait_for("Updated worker event filters for connection"), 0);
  EXPECT_EQ(logs.count("Failed to parse worker event filter configuration"), 2u);
  ASSERT_GE(logs.wait_for("Total active worker event connections: 2"), 0);

  // The event that realm7 must not get is posted first, so a filter that let it through would show
  // up as realm 3 in the checks below.
  EXPECT_EQ(http_post(svc.port(), "/telemetry/events", worker_post(3, "k", 1)).status, 200u);
  EXPECT_EQ(http_post(svc.port(), "/telemetry/events", worker_post(7, "k", 2)).status, 200u);
  all.wait_end();
  realm7.wait_end();
  auto got = all.messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["data"]["checkpoint_id"], 1);
  EXPECT_EQ(got[1]["data"]["checkpoint_id"], 2);
  auto r7 = realm7.messages();
  ASSERT_EQ(r7.size(), 1u);
  EXPECT_EQ(r7[0]["data"]["realm_id"], 7);

  // The envelope's own order, sorted data at every depth, the event's own timestamp, and
  // the submitted event (no id) rather than the stored row.
  const auto raw = all.lines();
  // The order of members is under test, so the text of the first message is compared as it was
  // received. The client's lines also hold entries such as "open", hence the search for one with a
  // message.
  std::string text;
  for (auto& l : raw)
    if (l.contains("message")) {
      text = l["message"];
      break;
    }
  // rfind with position 0 is a test for a prefix. event_type stands before data, which is not
  // alphabetical, while the members inside data are sorted; the posted .5 second comes out as
  // .500.
  EXPECT_EQ(text.rfind(R"({"event_type":"WorkerEvent","data":{"checkpoint_id":1,"created_at":"2025-06-15T08:30:00.500Z",)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("metadata":{"a":{"b":3,"y":2},"z":1})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("id":null)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"(},"timestamp":"2025-06-15T08:30:00Z"})")) << text;
  ASSERT_GE(logs.wait_for("Total active worker event connections: 0"), 0);
  // Realm 7 goes to both connections and realm 3 to the unfiltered one alone. These searches do
  // not depend on which line was logged first.
  EXPECT_GE(logs.find("Worker event broadcast completed: sent to 2/2 connections"), 0);
  EXPECT_GE(logs.find("Worker event broadcast completed: sent to 1/2 connections"), 0);
}

// A filter message past the bounds is refused like one that does not read: the
// subscriber keeps the filters it had. An accepted large filter is logged cut.
TEST(WorkerFeed, AFilterPastTheBoundsIsRefusedAndTheOldOneKept) {
  LogCapture logs;
  // Here a subscriber may hold 100 keys and 64 KiB of filter text.
  ServiceFixture svc(PostgresServer::shared(), [](Config& c) { c.feed_filters = {100, 64 * 1024}; });
  const std::string url = fmt::format("ws://127.0.0.1:{}/ws/worker_event", svc.port());
  // 101 keys of one byte each pass the key bound while staying far below the byte bound, so the
  // refusal can only come from the count.
  std::vector<std::string> over(101, "k");
  NodeWsClient client(url, 1, {R"({"filters":{"realm_id":"7"}})", models::Json{{"filters", {{"worker_pubkey", over}}}}.dump()});
  ASSERT_TRUE(client.wait_for("open"));
  // The refused message was sent second, so once its failure is logged the realm 7 filter has been
  // dealt with and the posts may start.
  ASSERT_GE(logs.wait_for("Failed to parse worker event filter configuration"), 0);
  EXPECT_GE(logs.find("101 keys, more than the 100 a subscriber may hold"), 0);
  EXPECT_EQ(logs.count("Worker event filters updated successfully"), 1u);
  // Realm 3 has to be dropped by the filter still in force. Had the refused message cleared or
  // replaced that filter, the single message would not be the one for realm 7.
  EXPECT_EQ(http_post(svc.port(), "/telemetry/events", worker_post(3, "k", 1)).status, 200u);
  EXPECT_EQ(http_post(svc.port(), "/telemetry/events", worker_post(7, "k", 2)).status, 200u);
  client.wait_end();
  auto got = client.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["data"]["realm_id"], 7);

  // 100 keys of 600 bytes make 60,000 bytes, under the 65,536 allowed, and exactly the number of
  // keys allowed.
  std::vector<std::string> long_keys(100, std::string(600, 'w'));
  NodeWsClient large(url, 0, {models::Json{{"filters", {{"worker_pubkey", long_keys}}}}.dump()});
  // The first client's update has already logged this text, so the search starts one line past
  // that entry and waits for the second.
  ASSERT_GE(logs.wait_for("Worker event filters updated successfully", size_t(logs.find("Worker event filters updated successfully")) + 1), 0);
  size_t longest = 0;
  for (const auto& l : logs.lines()) longest = std::max(longest, l.size());
  // Written out in full, the accepted filter would make a line of more than 60,000 characters.
  EXPECT_LT(longest, 2048u);
  EXPECT_GE(logs.find("New filters: WorkerEventFilters"), 0);
}

TEST(UserFeed, UserFilterAndSeparateRegistries) {
  LogCapture logs;
  ServiceFixture svc(PostgresServer::shared());
  const std::string url = fmt::format("ws://127.0.0.1:{}/ws/user_event", svc.port());
  NodeWsClient only_b(url, 1, {R"({"filters":{"user_id":"b"}})"});
  ASSERT_TRUE(only_b.wait_for("open"));
  ASSERT_GE(logs.wait_for("Updated user event filters for connection"), 0);
  auto post = [&](const char* user) {
    return http_post(svc.port(), "/telemetry/events",
                     fmt::format(R"({{"user_events":[{{"user_id":"{}","public_key":"k","tx_type":"GUTA",)"
                                 R"("timestamp":"2025-01-01T00:00:00Z","created_at":"2025-01-01T00:00:00Z",)"
                                 R"("updated_at":"2025-01-01T00:00:00Z"}}]}})",
                                 user));
  };
  // Neither of the first two events may arrive: "B" differs from the filter in case, and the
  // worker event has "b" as its public key but belongs to the other feed. Only the third post
  // matches, so it must be the one message received.
  EXPECT_EQ(post("B").status, 200u);
  EXPECT_EQ(http_post(svc.port(), "/telemetry/events", worker_post(1, "b", 1)).status, 200u);
  EXPECT_EQ(post("b").status, 200u);
  only_b.wait_end();
  auto got = only_b.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["event_type"], "UserEvent");
  EXPECT_EQ(got[0]["data"]["user_id"], "b");
  // The post leaves metadata out, and the feed sends the member as null instead of dropping it.
  EXPECT_TRUE(got[0]["data"]["metadata"].is_null());
}

TEST(TpsFeed, FirstUpdateAtOnce) {
  ServiceFixture svc(PostgresServer::shared());
  svc.sql("INSERT INTO user_events (user_id, public_key, tx_type, metadata, \"timestamp\") VALUES "
          "('a','k','REGISTER_USER','{}',now()), ('a','k','REGISTER_USER','{}',now()),"
          "('a','k','REGISTER_USER','{}',now()), ('a','k','GUTA','{}',now())");
  // The only row with a checkpoint is 30 days old, yet the update must report its 42 as block
  // height, so the height is not tied to recent events.
  svc.sql("INSERT INTO worker_events (status, source, job_id, checkpoint_id, \"timestamp\") VALUES "
          "('PENDING', 'REALM', '{}', 42, now() - interval '30 days')");
  // The feed gets a text that is no filter message; the first update must arrive all the same.
  NodeWsClient client(fmt::format("ws://127.0.0.1:{}/ws/tps", svc.port()), 1, {"hello"});
  client.wait_end();
  auto got = client.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["event_type"], "TpsUpdate");
  EXPECT_EQ(got[0]["data"]["transaction_count"], 5);
  EXPECT_DOUBLE_EQ(got[0]["data"]["tps"].get<double>(), 5.0 / 12.0);
  EXPECT_EQ(got[0]["data"]["block_height"], 42);
  // The envelope and its data must carry one and the same time, not two clock readings taken
  // moments apart.
  EXPECT_EQ(got[0]["data"]["timestamp"], got[0]["timestamp"]);
  EXPECT_EQ(got[0]["data"].begin().key(), "block_height");
}

TEST(Feeds, ServiceStopClosesWith1001) {
  ServiceFixture svc(PostgresServer::shared());
  NodeWsClient client(fmt::format("ws://127.0.0.1:{}/ws/worker_event", svc.port()), 5);
  // Without this wait the service could stop before the upgrade is done, and there would be no
  // open feed to close.
  ASSERT_TRUE(client.wait_for("open"));
  EXPECT_TRUE(svc.stop());
  client.wait_end();
  // 1001 is the WebSocket code for an endpoint going away. The close entry may stand anywhere
  // among the client's lines, so all of them are looked at.
  bool closed_1001 = false;
  for (auto& l : client.lines()) closed_1001 |= l.contains("close") && l["close"] == 1001;
  EXPECT_TRUE(closed_1001);
}

TEST(WorkerFeed, BinaryFramesAreIgnored) {
  LogCapture logs;
  ServiceFixture svc(PostgresServer::shared());
  // A filter message sent as a binary frame is not read: the client still gets realm 3.
  NodeWsClient client(fmt::format("ws://127.0.0.1:{}/ws/worker_event", svc.port()), 1,
                      {R"(binary:{"filters":{"realm_id":"7"}})"});
  ASSERT_TRUE(client.wait_for("open"));
  // The post must come after the binary frame was handled; otherwise receiving realm 3 would say
  // nothing about whether the frame had been read as a filter.
  ASSERT_GE(logs.wait_for("Received other message type from worker event connection"), 0);
  EXPECT_EQ(http_post(svc.port(), "/telemetry/events", worker_post(3, "k", 1)).status, 200u);
  client.wait_end();
  auto got = client.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["data"]["realm_id"], 3);
  EXPECT_EQ(logs.count("Updated worker event filters"), 0u);
}

// A subscriber that stops reading is closed with 1008 once its unsent messages pass the
// byte bound, long before the bound in messages.
TEST(WorkerFeed, ASubscriberPastItsByteBoundIsClosed) {
  LogCapture logs;
  // The bound is 262,144 bytes and each message below carries a blob of 100,000, so two fit in the
  // queue and a third passes it.
  ServiceFixture svc(PostgresServer::shared(), [](Config& c) { c.feed_queue_bytes = 256 * 1024; });
  BeastFeedClient slow;
  ASSERT_FALSE(slow.connect(svc.port(), "/ws/worker_event", 4096));
  ASSERT_GE(logs.wait_for("Total active worker event connections: 1"), 0);
  const std::string big = fmt::format(
      R"({{"worker_events":[{{"realm_id":1,"public_key":"k","status":"COMPLETED","source":"REALM",)"
      R"("job_id":[0,1,12,0,0,0,0,0],"checkpoint_id":1,"metadata":{{"blob":"{}"}},)"
      R"("timestamp":"2025-06-15T08:30:00Z","created_at":"2025-06-15T08:30:00Z","updated_at":"2025-06-15T08:30:00Z"}}]}})",
      std::string(100'000, 'x'));
  int posts = 0;
  // The socket buffers on both sides take up an unknown amount before the queue starts to grow, so
  // the number of posts is not fixed. The loop goes on until the service logs the full queue, and
  // 300 posts is where it gives up.
  while (logs.find("send queue full") < 0 && posts < 300) {
    ASSERT_EQ(http_post(svc.port(), "/telemetry/events", big).status, 200u);
    ++posts;
  }
  ASSERT_GE(logs.find("send queue full"), 0) << posts << " posts";
  // What had been sent, then the close frame.
  std::expected<std::string, boost::beast::error_code> r;
  size_t messages = 0;
  while ((r = slow.read())) ++messages;
  // This error means that a proper close frame was read after the messages, not that the
  // connection merely broke off. 1008 is the WebSocket code for a policy violation.
  EXPECT_EQ(r.error(), boost::beast::websocket::error::closed) << r.error().message();
  EXPECT_EQ(slow.ws.reason().code, 1008);
  // What was still queued at the close is not delivered, so fewer messages arrive than were
  // posted.
  EXPECT_LT(messages, size_t(posts));
  ASSERT_GE(logs.wait_for("Total active worker event connections: 0"), 0);
}

TEST(Feeds, SubscribersPastTheLimitAreRefusedWith503) {
  LogCapture logs;
  // The limit counts the three feeds together: one subscriber on the worker feed and one on the
  // TPS feed leave no place on the user feed.
  ServiceFixture svc(PostgresServer::shared(), [](Config& c) { c.max_feed_subscribers = 2; });
  BeastFeedClient a, b, refused;
  ASSERT_FALSE(a.connect(svc.port(), "/ws/worker_event"));
  ASSERT_FALSE(b.connect(svc.port(), "/ws/tps"));
  EXPECT_TRUE(refused.connect(svc.port(), "/ws/user_event"));
  EXPECT_EQ(refused.handshake_response.result_int(), 503u);
  EXPECT_GE(logs.find("WebSocket upgrade to /ws/user_event refused"), 0);
  // The service still answers HTTP, and a place freed is taken again.
  EXPECT_EQ(http_get(svc.port(), "/stats").status, 200u);
  a.ws.close(boost::beast::websocket::close_code::normal);
  ASSERT_GE(logs.wait_for("Total active worker event connections: 0"), 0);
  bool joined = false;
  // The place may come free a little after the log line above, so joining is tried up to 100
  // times, 20 ms apart. Each try has a new client, since a stream whose handshake failed is not
  // used again.
  for (int i = 0; i < 100 && !joined; ++i) {
    BeastFeedClient attempt;
    joined = !attempt.connect(svc.port(), "/ws/user_event");
    if (!joined) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(joined);
}

// What subscribers' filters hold is in their sessions' accounts: past the server's ceiling
// the sessions holding the most are cut, so those kept hold no more than it, and once they
// have left, as many are taken again. (The filters were held outside the account, each
// session charged its fixed part only: every subscriber was kept whatever its filters held.)
TEST(WorkerFeed, SubscribersFiltersAreInTheirSessionsAccounts) {
  constexpr size_t SUBSCRIBERS = 128, CEILING = 16 << 20;
  // Polls every 10 ms. The condition is evaluated once more after the loop, so one that comes true
  // right at the deadline still counts.
  const auto wait_until = [](const auto& done, std::chrono::seconds at_most) {
    const auto deadline = std::chrono::steady_clock::now() + at_most;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  ServiceFixture svc(PostgresServer::shared(), [](Config& c) {
    c.memory_ceiling = CEILING;
    // Twice the number of subscribers opened, so that the memory ceiling and not the subscriber
    // limit decides who stays.
    c.max_feed_subscribers = 2 * SUBSCRIBERS;
  });
  // The longest key list a subscriber may keep, near its byte bound; the first key in every list.
  std::vector<std::string> list;
  // Padding with zeros gives every key 120 characters while keeping them distinct.
  for (size_t i = 0; i < DEFAULT_FEED_FILTER_KEYS; ++i) list.push_back(fmt::format("{:0>120}", i));
  const std::string filters = models::Json{{"filters", {{"worker_pubkey", list}}}}.dump();
  const auto parsed = parse_worker_event_configuration(filters);
  ASSERT_TRUE(parsed);
  const size_t held = held_bytes(*parsed);
  // Makes sure the test can fail: all filters together must exceed one and a half times the
  // ceiling. For 128 subscribers against 16 MiB, each has to hold more than 196,608 bytes, so at
  // most 85 of them fit.
  ASSERT_GT(SUBSCRIBERS * held, 3 * CEILING / 2);
  int checkpoint = 0;
  // The subscribers, each from an address of its own; those served an event that every
  // filter takes.
  const auto round = [&] {
    // added() keeps counting across rounds, so the second round has to measure from where it
    // starts.
    const uint64_t added = svc.worker_feed().added();
    std::vector<std::unique_ptr<BeastFeedClient>> subs;
    for (size_t i = 0; i < SUBSCRIBERS; ++i) {
      subs.push_back(std::make_unique<BeastFeedClient>());
      const std::string from = fmt::format("127.0.9.{}", i + 1);
      EXPECT_FALSE(subs.back()->connect(svc.port(), "/ws/worker_event", 0, from.c_str()));
      boost::beast::error_code ec;
      subs.back()->ws.write(boost::asio::buffer(filters), ec);
      EXPECT_FALSE(ec) << ec.message();
    }
    // Every subscriber's filters taken, or its session cut.
    const auto& feed = svc.worker_feed();
    // The first half is needed because before anyone has joined, filtered and size are both 0 and
    // would already agree. The second half looks at open sessions only, so those that were cut do
    // not hold up the wait.
    EXPECT_TRUE(wait_until(
        [&] { return feed.added() >= added + SUBSCRIBERS && feed.filtered() == feed.size(); },
        std::chrono::seconds(60)))
        << feed.filtered() << " of " << feed.size() << " open subscribers filtered";
    EXPECT_EQ(http_post(svc.port(), "/telemetry/events", worker_post(3, list[0], ++checkpoint)).status, 200u);
    size_t served = 0;
    // A session that was cut gives an error instead of the event and adds nothing, so served is
    // the number of subscribers kept.
    for (auto& sub : subs) {
      const auto got = sub->read();
      served += got && got->find("\"WorkerEvent\"") != std::string::npos;
    }
    // Closed only after every read, so that no subscriber leaves while others are still being
    // counted. Errors are ignored because the cut sessions are closed already.
    for (auto& sub : subs) {
      boost::beast::error_code ec;
      sub->ws.close(boost::beast::websocket::close_code::normal, ec);
    }
    return served;
  };
  const size_t first = round();
  EXPECT_GT(first, 0u);
  EXPECT_LE(first * held, CEILING) << first << " subscribers kept, " << held << " bytes of filters each";
  // The second round must start with none of the first round's subscribers left, or their filters
  // would still take up room under the ceiling.
  ASSERT_TRUE(wait_until([&] { return svc.worker_feed().size() == 0; }, std::chrono::seconds(60)));
  const size_t again = round();
  std::printf("[filters in the account] %zu bytes of filters each: %zu of %zu subscribers kept, then %zu\n", held, first,
              SUBSCRIBERS, again);
  // Which sessions are cut depends on timing, so a quarter fewer is accepted: after 80 in the
  // first round, 60 are enough.
  EXPECT_GE(again, first * 3 / 4) << "after the first " << first << " left";
}
