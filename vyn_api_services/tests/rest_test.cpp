// The REST routes over real HTTP on a real PostgreSQL.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <boost/asio/io_context.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "log_capture.hpp"
#include "node_client.hpp"
#include "service_fixture.hpp"
#include "vyn_api_services/handlers.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_prover/wallet.hpp"

using namespace vyn_api_services;
using namespace vyn_api_services::pgtest;
using models::Json;
namespace bhttp = boost::beast::http;

namespace {

PostgresServer& pg() { return PostgresServer::shared(); }

// A worker event row: checkpoint, status, realm, key, age in seconds, duration, topic, circuit type.
std::string worker_row(int64_t checkpoint, const char* status, std::string realm = "NULL", std::string key = "'w1'",
                       int age_s = 10, std::string duration = "NULL", int topic = 0, int circuit = 12,
                       const char* source = "REALM") {
  return fmt::format(
      "INSERT INTO worker_events (realm_id, public_key, status, source, job_id, topic, circuit_type, checkpoint_id, "
      "duration, metadata, \"timestamp\") VALUES ({}, {}, '{}', '{}', "
      "'{{\"topic\":{},\"goal_id\":{},\"circuit_type\":{},\"group_id\":0,\"sub_group_id\":0,\"task_index\":0,"
      "\"data_type\":0,\"data_index\":0}}', {}, {}, {}, {}, '{{}}', now() - interval '{} seconds');",
      realm, key, status, source, topic, checkpoint, circuit, topic, circuit, checkpoint, duration, age_s);
}

Json parse(const std::string& s) { return Json::parse(s); }

}  // namespace

TEST(Routes, MethodsPathsAndCrossOrigin) {
  ServiceFixture svc(pg());
  auto r = http_get(svc.port(), "/register");
  EXPECT_EQ(r.status, 405u);
  EXPECT_TRUE(r.body.empty());
  r = http_get(svc.port(), "/");
  EXPECT_EQ(r.status, 404u);
  EXPECT_TRUE(r.body.empty());
  r = http_get(svc.port(), "/stats/realms/7/extra");
  EXPECT_EQ(r.status, 404u);
  r = http_request(svc.port(), bhttp::verb::options, "/worker_events", "", "",
                   {{"Origin", "http://x.example"}, {"Access-Control-Request-Method", "GET"},
                    {"Access-Control-Request-Headers", "x-custom"}});
  EXPECT_LT(r.status, 300u);
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "*");
  r = http_request(svc.port(), bhttp::verb::head, "/stats");
  EXPECT_EQ(r.status, 200u);
  EXPECT_TRUE(r.body.empty());
  r = http_get(svc.port(), "/stats");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(svc.stop());
}

TEST(Telemetry, IngestionCountsStoresAndRefusesBadBodies) {
  ServiceFixture svc(pg(), [](Config& c) { c.newest_known_checkpoint = 6; });
  const std::string worker =
      R"({"status":"COMPLETED","source":"REALM","realm_id":3,"topic":5,"circuit_type":9,"job_id":{"topic":2,"goal_id":7,)"
      R"("circuit_type":192,"group_id":0,"sub_group_id":0,"task_index":0,"data_type":0,"data_index":0},"checkpoint_id":7,)"
      R"("timestamp":"2025-06-15T10:30:00+02:00","created_at":"2025-06-15T08:30:00Z","updated_at":"2025-06-15T08:30:00Z"})";
  const std::string user =
      R"({"user_id":"u1","public_key":"k1","tx_type":"GUTA","metadata":{"checkpoint_id":7},)"
      R"("timestamp":"2025-06-15T08:30:00Z","created_at":"2025-06-15T08:30:00Z","updated_at":"2025-06-15T08:30:00Z"})";
  auto r = http_post(svc.port(), "/telemetry/events", "{}");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"({"success":true,"processed_count":0})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");

  r = http_post(svc.port(), "/telemetry/events",
                R"({"worker_events":[)" + worker + R"(],"user_events":[)" + user + "," + user + "]}");
  EXPECT_EQ(r.body, R"({"success":true,"processed_count":3})");
  EXPECT_EQ(svc.scalar("SELECT topic || ',' || circuit_type || ',' || metadata::text || ',' || "
                       "(realm_id IS NULL)::text FROM worker_events"),
            "2,192,{},false");
  EXPECT_EQ(svc.scalar("SELECT \"timestamp\" FROM worker_events"), "2025-06-15 08:30:00+00");
  EXPECT_EQ(svc.scalar("SELECT COUNT(*) FROM user_events WHERE metadata->>'checkpoint_id' = '7'"), "2");

  // Refusals: nothing of the body is stored.
  struct Case {
    std::string body, content_type;
    unsigned status;
    std::string prefix;
  } cases[] = {
      {"{}", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
      {"{", "application/json", 400, "Failed to parse the request body as JSON"},
      {R"({"worker_events":[{"status":"processing"}]})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: worker_events[0].status: unknown variant"},
      {R"({"user_events":null,"user_events":null})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `user_events`"},
  };
  for (auto& c : cases) {
    r = http_request(svc.port(), bhttp::verb::post, "/telemetry/events", c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body.substr(0, c.prefix.size()), c.prefix) << r.body;
  }
  auto missing = parse(worker);
  missing.erase("created_at");
  r = http_post(svc.port(), "/telemetry/events", R"({"worker_events":[)" + worker + "," + missing.dump() + "]}");
  EXPECT_EQ(r.status, 422u);
  EXPECT_NE(r.body.find("worker_events[1]: missing field `created_at`"), std::string::npos) << r.body;
  r = http_request(svc.port(), bhttp::verb::post, "/telemetry/events", std::string(2 * 1024 * 1024 + 1, ' '),
                   "application/json");
  EXPECT_EQ(r.status, 413u);
  EXPECT_EQ(svc.scalar("SELECT COUNT(*) FROM worker_events"), "1");
  // The service still serves after the refusals.
  EXPECT_EQ(http_post(svc.port(), "/telemetry/events", "{}").status, 200u);
}

TEST(Telemetry, LogOrderAndEmptyVersusAbsentLists) {
  LogCapture logs;
  ServiceFixture svc(pg());
  const std::string w =
      R"({"status":"PENDING","source":"COORDINATOR","job_id":[0,1,2,0,0,0,0,0],"checkpoint_id":1,)"
      R"("timestamp":"2025-01-01T00:00:00Z","created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"})";
  const std::string u =
      R"({"user_id":"u","public_key":"k","tx_type":"DEPLOY_CONTRACT","timestamp":"2025-01-01T00:00:00Z",)"
      R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"})";
  const size_t from = logs.size();
  EXPECT_EQ(http_post(svc.port(), "/telemetry/events", R"({"user_events":[)" + u + R"(],"worker_events":[)" + w + "]}").body,
            R"({"success":true,"processed_count":2})");
  const int order[] = {logs.find("Telemetry events received: worker_events=1, user_events=1", from),
                       logs.find("Processing worker event 1/1", from),
                       logs.find("Worker event inserted successfully", from),
                       logs.find("Processing user event 1/1", from),
                       logs.find("User event inserted successfully: user_id=u, tx_type=DeployContract", from),
                       logs.find("Broadcasting 1 worker events to WebSocket subscribers", from),
                       logs.find("Broadcasting 1 user events to WebSocket subscribers", from),
                       logs.find("Telemetry processing completed successfully: processed 2 events", from)};
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_GE(order[i], 0) << i;
    if (i) EXPECT_LT(order[i - 1], order[i]) << i;
  }
  // An empty list is present, null is not.
  const size_t second = logs.size();
  EXPECT_EQ(http_post(svc.port(), "/telemetry/events", R"({"worker_events":[],"user_events":null})").body,
            R"({"success":true,"processed_count":0})");
  EXPECT_GE(logs.find("Processing 0 worker events", second), 0);
  EXPECT_GE(logs.find("Broadcasting 0 worker events to WebSocket subscribers", second), 0);
  EXPECT_LT(logs.find("Processing 0 user events", second), 0);
  EXPECT_EQ(svc.scalar("SELECT metadata::text FROM user_events"), "{}");
}

TEST(Telemetry, AFailingInsertMakesAPartialAnswer) {
  ServiceFixture svc(pg());
  svc.sql(
      "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF NEW.checkpoint_id = 4 THEN RAISE EXCEPTION 'refused'; "
      "END IF; RETURN NEW; END $$ LANGUAGE plpgsql; CREATE TRIGGER refuse BEFORE INSERT ON worker_events FOR EACH ROW "
      "EXECUTE FUNCTION refuse();");
  auto ev = [](int cp) {
    return fmt::format(
        R"({{"status":"PENDING","source":"COORDINATOR","job_id":[0,{},2,0,0,0,0,0],"checkpoint_id":{},)"
        R"("timestamp":"2025-01-01T00:00:00Z","created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"}})",
        cp, cp);
  };
  auto r = http_post(svc.port(), "/telemetry/events", R"({"worker_events":[)" + ev(1) + "," + ev(2) + "]}");
  EXPECT_EQ(r.status, 200u);
  r = http_post(svc.port(), "/telemetry/events", R"({"worker_events":[)" + ev(3) + "," + ev(4) + "]}");
  EXPECT_EQ(r.status, 207u);
  auto j = parse(r.body);
  EXPECT_EQ(j["success"], false);
  EXPECT_EQ(j["processed_count"], 1);
  EXPECT_NE(j["error"].get<std::string>().find("refused"), std::string::npos) << r.body;
  // None stored: 503, which the watcher retries.
  r = http_post(svc.port(), "/telemetry/events", R"({"worker_events":[)" + ev(4) + "]}");
  EXPECT_EQ(r.status, 503u);
  EXPECT_EQ(parse(r.body)["processed_count"], 0);
  EXPECT_EQ(svc.scalar("SELECT string_agg(checkpoint_id::text, ',' ORDER BY checkpoint_id) FROM worker_events"), "1,2,3");
}

TEST(Telemetry, OnlyTheBearerOfTheTokenMayPost) {
  ServiceFixture svc(pg(), [](Config& c) {
    c.telemetry_open = false;
    c.telemetry_token = "w4tcher-secret";
  });
  const std::string body =
      R"({"user_events":[{"user_id":"u","public_key":"attackerkey","tx_type":"GUTA","metadata":{"checkpoint_id":1},)"
      R"("timestamp":"2025-01-01T00:00:00Z","created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"}]})";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  } cases[] = {
      {{}, 401},
      {{{"Authorization", "Bearer w4tcher-secreT"}}, 401},
      {{{"Authorization", "Bearer w4tcher-secret-and-more"}}, 401},
      {{{"Authorization", "w4tcher-secret"}}, 401},
      {{{"Authorization", "Bearer w4tcher-secret"}}, 200},
  };
  for (const auto& c : cases) {
    auto r = http_post(svc.port(), "/telemetry/events", body, c.headers);
    EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "no header" : c.headers[0].second);
  }
  EXPECT_EQ(svc.scalar("SELECT COUNT(*) FROM user_events"), "1");
}

TEST(Telemetry, WithoutATokenTheServiceStartsOnlyWhenOpen) {
  LogCapture logs;
  auto& server = pg();
  Config c;
  c.server.host = "127.0.0.1";
  c.database.url = server.url(server.create_database());
  boost::asio::io_context ioc;
  for (const std::optional<std::string>& token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    c.telemetry_token = token;
    auto r = boost::asio::co_spawn(ioc, run(c), boost::asio::use_future);
    ioc.restart();
    ioc.run();
    auto result = r.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.rfind("no telemetry token: set --telemetry-token (TELEMETRY_TOKEN)", 0), 0u);
  }
  EXPECT_LT(logs.find("Creating database connection pool"), 0);
  ServiceFixture open(server);
  EXPECT_GE(logs.find("Telemetry ingestion is open"), 0);
}

// The bound holds from the first event on: with no worker event stored, the newest known
// checkpoint is the configured one (0 by default), and GUTA user events, which fill the
// pools, are bounded too.
TEST(Telemetry, CheckpointsBeyondTheNewestPlusOneAreRefused) {
  ServiceFixture svc(pg());
  NodeWsClient feed(fmt::format("ws://127.0.0.1:{}/ws/worker_event", svc.port()), 4);
  ASSERT_TRUE(feed.wait_for("open"));
  auto ev = [](int64_t cp) {
    return fmt::format(
        R"({{"status":"COMPLETED","source":"REALM","public_key":"attackerkey","job_id":[0,1,12,0,0,0,0,0],)"
        R"("checkpoint_id":{},"timestamp":"2025-01-01T00:00:00Z","created_at":"2025-01-01T00:00:00Z",)"
        R"("updated_at":"2025-01-01T00:00:00Z"}})",
        cp);
  };
  auto post = [&](int64_t cp) { return http_post(svc.port(), "/telemetry/events", R"({"worker_events":[)" + ev(cp) + "]}"); };
  auto far = post(9223372036854775807);
  EXPECT_EQ(far.status, 422u);
  EXPECT_EQ(parse(far.body)["error"], "checkpoint_id 9223372036854775807 is beyond the newest known checkpoint 0 + 1");
  EXPECT_EQ(post(2).status, 422u);
  EXPECT_EQ(post(1).status, 200u);
  EXPECT_EQ(post(3).status, 422u);
  EXPECT_EQ(post(2).status, 200u);
  EXPECT_EQ(post(-7).status, 200u);
  EXPECT_EQ(post(9223372036854775807).status, 422u);
  EXPECT_EQ(svc.scalar("SELECT string_agg(checkpoint_id::text, ',' ORDER BY checkpoint_id) FROM worker_events"),
            "-7,1,2");
  // A GUTA user event is bounded by the checkpoint its pool would count it in; one whose
  // checkpoint matches no pool's text is stored as it comes.
  struct Case {
    std::string checkpoint_json;
    unsigned status;
  } cases[] = {{"3", 200},        {"\"3\"", 200},       {"4", 422},  {"\"4\"", 422},   {"4.0", 422},
               {"1e300", 200},    {"\"04\"", 200},      {"\"+4\"", 200}, {"18446744073709551615", 200},
               {"-9223372036854775808", 200}, {"null", 200}};
  for (const auto& c : cases) {
    const std::string body = fmt::format(
        R"({{"user_events":[{{"user_id":"realm_0","public_key":"realm_0","tx_type":"GUTA",)"
        R"("metadata":{{"checkpoint_id":{}}},"timestamp":"2025-01-01T00:00:00Z","created_at":"2025-01-01T00:00:00Z",)"
        R"("updated_at":"2025-01-01T00:00:00Z"}}]}})",
        c.checkpoint_json);
    auto r = http_post(svc.port(), "/telemetry/events", body);
    EXPECT_EQ(r.status, c.status) << c.checkpoint_json << " " << r.body;
  }
  EXPECT_EQ(svc.scalar("SELECT COUNT(*) FROM user_events WHERE metadata->>'checkpoint_id' = '4'"), "0");
  // Another service's events count: the database is read before an event is refused.
  svc.sql("INSERT INTO worker_events (status, source, job_id, checkpoint_id, \"timestamp\") VALUES "
          "('PENDING', 'REALM', '[0,10,12,0,0,0,0,0]', 10, now())");
  EXPECT_EQ(post(11).status, 200u);
  // Refused events reach no feed.
  feed.wait_end();
  auto got = feed.messages();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]["data"]["checkpoint_id"], 1);
  EXPECT_EQ(got[1]["data"]["checkpoint_id"], 2);
  EXPECT_EQ(got[2]["data"]["checkpoint_id"], -7);
  EXPECT_EQ(got[3]["data"]["checkpoint_id"], 11);
}

// A checkpoint's commit comes with the watchers' token, is bounded by the newest known
// checkpoint like an event, is stored once (its first form kept), and makes its checkpoint
// known.
TEST(Telemetry, ACheckpointCommitIsStoredOnceWithTheToken) {
  ServiceFixture svc(pg(), [](Config& c) {
    c.telemetry_open = false;
    c.telemetry_token = "w4tcher-secret";
  });
  const std::vector<std::pair<std::string, std::string>> token = {{"Authorization", "Bearer w4tcher-secret"}};
  // `extra`: the realms a coordinator's commit names, or the realm id of a realm's own.
  auto body = [](int64_t cp, std::string aggregates, std::string event_id, std::string extra = "") {
    return fmt::format(
        R"({{"checkpoint_commits":[{{"checkpoint_id":{},"completed_jobs":[[0,{},8,0,0,3,0,0]],"aggregates":{},)"
        R"("timestamp":"2025-01-01T00:00:00Z","event_id":"{}"{}}}]}})",
        cp, cp, aggregates, event_id, extra);
  };
  EXPECT_EQ(http_post(svc.port(), "/telemetry/events", body(1, "2", "e1")).status, 401u);
  const std::string ok = R"({"success":true,"processed_count":1})";
  struct Case {
    int64_t checkpoint;
    std::string aggregates, event_id;
    unsigned status;
    std::string reply;
    std::string extra = "";
  } cases[] = {
      {2, "2", "e0", 422, "beyond the newest known checkpoint 0 + 1"},
      {1, "-1", "e1", 422, "checkpoint_commits[0].aggregates: invalid value: integer `-1`"},
      {1, "2", "r0", 422, "checkpoint_commits[0].realms[1]: invalid value: integer `-4`", R"(,"realms":[1,-4])"},
      {1, "0", "r0", 422, "checkpoint_commits[0].realm_id: invalid value: integer `-1`", R"(,"realm_id":-1)"},
      // A realm's commit may come before the coordinator's, and is its own.
      {1, "0", "r1", 200, ok, R"(,"realm_id":1)"},
      {1, "2", "e1", 200, ok, R"(,"realms":[1,2])"},
      {1, "2", "e1", 200, ok, R"(,"realms":[1,2])"},
      {1, "5", "e9", 200, ok},
      {1, "0", "r2", 200, ok, R"(,"realm_id":2)"},
      {1, "0", "r3", 200, ok, R"(,"realm_id":2)"},
      {2, "1", "e2", 200, ok},
      {4, "0", "r4", 422, "beyond the newest known checkpoint 2 + 1", R"(,"realm_id":1)"},
  };
  for (const auto& c : cases) {
    auto r = http_post(svc.port(), "/telemetry/events", body(c.checkpoint, c.aggregates, c.event_id, c.extra), token);
    EXPECT_EQ(r.status, c.status) << c.event_id << " " << r.body;
    EXPECT_NE(r.body.find(c.reply), std::string::npos) << c.event_id << " " << r.body;
  }
  EXPECT_EQ(svc.scalar("SELECT string_agg(checkpoint_id || ':' || aggregates || ':' || event_id || ':' || "
                       "(completed_jobs->0->>'task_index') || ':' || realms, ' ' ORDER BY checkpoint_id) "
                       "FROM checkpoint_commits"),
            "1:2:e1:3:[1, 2] 2:1:e2:3:[]");
  EXPECT_EQ(svc.scalar("SELECT string_agg(checkpoint_id || ':' || realm_id || ':' || event_id || ':' || "
                       "(completed_jobs->0->>'task_index'), ' ' ORDER BY realm_id) FROM realm_checkpoint_commits"),
            "1:1:r1:3 1:2:r2:3");
}

// A service attached to a network far past genesis starts from the configured checkpoint.
TEST(Telemetry, TheConfiguredNewestCheckpointHoldsUntilNewerEventsArrive) {
  ServiceFixture svc(pg(), [](Config& c) { c.newest_known_checkpoint = 5000; });
  auto post = [&](int64_t cp) {
    return http_post(svc.port(), "/telemetry/events",
                     fmt::format(R"({{"worker_events":[{{"status":"PENDING","source":"REALM","job_id":[0,1,2,0,0,0,0,0],)"
                                 R"("checkpoint_id":{},"timestamp":"2025-01-01T00:00:00Z",)"
                                 R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"}}]}})",
                                 cp))
        .status;
  };
  EXPECT_EQ(post(5002), 422u);
  EXPECT_EQ(post(5001), 200u);
  EXPECT_EQ(post(5002), 200u);
  EXPECT_EQ(post(7), 200u);
  EXPECT_EQ(post(5004), 422u);
}

TEST(Queries, ANulInATextParameterIsRefused) {
  ServiceFixture svc(pg());
  svc.sql("INSERT INTO user_events (user_id, public_key, tx_type, metadata, \"timestamp\") VALUES "
          "('a', 'k', 'GUTA', '{}', now())");
  svc.sql("INSERT INTO worker_event_rewards VALUES (gen_random_uuid(), 'k', 4, 10, now())");
  for (const char* target : {"/user_events?user_id=a%00b", "/user_info?public_key=k%00", "/rewards/k%00x?checkpoint_id=9",
                             "/stats/workers/k%00", "/rewards_aggregations/k%00?bucket=1d"}) {
    auto r = http_get(svc.port(), target);
    EXPECT_EQ(r.status, 400u) << target << " " << r.body;
  }
  EXPECT_EQ(parse(http_get(svc.port(), "/rewards/k?checkpoint_id=9").body)["total_rewards"], 10);
}

TEST(WorkerEvents, QueryStringTable) {
  ServiceFixture svc(pg());
  svc.sql(worker_row(10, "COMPLETED", "-1") + worker_row(10, "FAILED", "3", "'w1'", 5) +
          worker_row(11, "COMPLETED", "3", "'w2'", 10, "NULL", 0, 255) +
          worker_row(12, "PROCESSING", "NULL", "NULL", 10, "NULL", 1, 192));
  svc.sql("INSERT INTO worker_events (status, source, job_id, checkpoint_id, \"timestamp\") VALUES "
          "('PENDING', 'REALM', '\"text\"', 1, now())");
  struct Case {
    std::string query;
    unsigned status;
    std::string checkpoints;  // of the reply, in order
  } cases[] = {
      {"", 200, "12,11,10,10,1"},
      {"?limit=1&offset=100&source=COORDINATOR&public_key=zz", 200, "12,11,10,10,1"},
      {"?status=completed", 400, ""},
      {"?status=COMPLETED", 200, "11,10"},
      {"?status=FAILED&status=FAILED", 400, ""},
      {"?realm_id=-1", 400, ""},
      {"?realm_id=18446744073709551615", 200, "10"},
      {"?topic=6", 400, ""},
      {"?topic=1", 200, "12"},
      {"?circuit_type=22", 400, ""},
      {"?circuit_type=255", 200, "11"},
      {"?circuit_type=192", 200, "12"},
      {"?from_checkpoint_id=10&to_checkpoint_id=10", 200, "10,10"},
      {"?from_checkpoint_id=11&to_checkpoint_id=10", 200, ""},
      {"?realm_id=", 400, ""},
  };
  for (const auto& c : cases) {
    auto r = http_get(svc.port(), "/worker_events" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query << " " << r.body;
    if (r.status != 200) {
      EXPECT_EQ(r.body.rfind("Failed to deserialize query string: ", 0), 0u) << r.body;
      continue;
    }
    std::string got;
    for (const auto& e : parse(r.body)) got += (got.empty() ? "" : ",") + std::to_string(e["checkpoint_id"].get<int64_t>());
    EXPECT_EQ(got, c.checkpoints) << c.query;
  }
  auto r = http_get(svc.port(), "/worker_events?topic=9");
  EXPECT_EQ(r.body, "Failed to deserialize query string: topic: invalid value: 9, expected one of: 0, 1, 2, 3, 4, 5");
  // The unreadable stored job id lists with the fallback id; newest of a checkpoint first.
  auto all = parse(http_get(svc.port(), "/worker_events").body);
  EXPECT_EQ(all[4]["job_id"].dump(),
            R"({"topic":0,"goal_id":0,"circuit_type":2,"group_id":0,"sub_group_id":0,"task_index":0,"data_type":0,"data_index":0})");
  EXPECT_EQ(all[2]["status"], "FAILED");
  EXPECT_EQ(all[0].begin().key(), "id");
}

TEST(UserEvents, FiltersAndInclusiveBounds) {
  ServiceFixture svc(pg());
  svc.sql("INSERT INTO user_events (user_id, public_key, tx_type, metadata, \"timestamp\") VALUES "
          "('a', 'k', 'GUTA', '{}', '2025-01-01T00:00:00Z'), ('b', 'k', 'REGISTER_USER', NULL, '2025-01-02T00:00:00Z'),"
          "('', 'k', 'DEPLOY_CONTRACT', '{}', '2025-01-03T00:00:00Z')");
  struct Case {
    std::string query;
    unsigned status;
    size_t n;
  } cases[] = {{"", 200, 3},
               {"?start_time=2025-01-02T00:00:00Z&end_time=2025-01-03T00:00:00Z", 200, 2},
               {"?start_time=2025-01-02T01:00:00%2B01:00", 200, 2},
               {"?start_time=2025-01-02T01:00:00+01:00", 400, 0},
               {"?user_id=", 200, 1},
               {"?user_id=a&tx_type=GUTA", 200, 1},
               {"?tx_type=guta", 400, 0}};
  for (const auto& c : cases) {
    auto r = http_get(svc.port(), "/user_events" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    if (r.status == 200) EXPECT_EQ(parse(r.body).size(), c.n) << c.query;
  }
  auto first = parse(http_get(svc.port(), "/user_events").body)[1];
  EXPECT_TRUE(first["metadata"].is_null());
  EXPECT_EQ(first["timestamp"], "2025-01-02T00:00:00Z");
}

TEST(Aggregations, BucketTableAndBounds) {
  ServiceFixture svc(pg());
  svc.sql(worker_row(1, "COMPLETED", "1", "'w'", 0, "100") + worker_row(1, "COMPLETED", "1", "'w'", 0, "NULL"));
  auto r = http_get(svc.port(), "/worker_events_aggregations?bucket=1h&realm_id=9");
  ASSERT_EQ(r.status, 200u);
  auto rows = parse(r.body);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["count"], 2);
  EXPECT_EQ(rows[0]["avg_duration_ms"], 100);
  EXPECT_EQ(rows[0].begin().key(), "bucket");
  for (const char* bad : {"1H", "hour", ""}) {
    r = http_get(svc.port(), std::string("/user_events_aggregations?bucket=") + bad);
    EXPECT_EQ(r.status, 400u);
    EXPECT_TRUE(r.body.empty());
  }
  r = http_get(svc.port(), "/worker_events_aggregations");
  EXPECT_EQ(r.body, "Failed to deserialize query string: missing field `bucket`");
  r = http_get(svc.port(), "/user_events_aggregations?bucket=all_time");
  EXPECT_EQ(r.body, "[]");
}

TEST(Stats, CapsUserEventsAndWritesTheOffset) {
  ServiceFixture svc(pg());
  auto empty = parse(http_get(svc.port(), "/stats?realm_id=1").body);
  EXPECT_EQ(empty["status"], "ok");
  EXPECT_EQ(empty["worker_events_24h"], 0);
  EXPECT_EQ(empty["user_events_24h"], 0);
  EXPECT_EQ(empty["block_height"], 0);
  EXPECT_TRUE(empty["timestamp"].get<std::string>().ends_with("+00:00"));
  svc.sql("INSERT INTO user_events (user_id, public_key, tx_type, metadata, \"timestamp\") "
          "SELECT 'u', 'k', 'GUTA', '{}', now() - interval '1 second' FROM generate_series(1, 1500)");
  svc.sql(worker_row(5, "PENDING", "NULL", "'w'", 200000) + worker_row(3, "PENDING") +
          "INSERT INTO worker_events (status, source, job_id, checkpoint_id, \"timestamp\") VALUES "
          "('PENDING', 'REALM', '{}', 4, now() + interval '1 hour')");
  auto s = parse(http_get(svc.port(), "/stats").body);
  EXPECT_EQ(s["user_events_24h"], 1000);
  EXPECT_EQ(s["worker_events_24h"], 1);
  EXPECT_EQ(s["block_height"], 5);
}

// A caller repeats a route's notes only as fast as the gate lets them through: each at most
// once a second, what was held back counted into the next. (Five lines a call let a stranger
// rotate the service's history out within seconds.)
TEST(Stats, NotesRepeatedPerCallAreHeldBack) {
  LogCapture logs;
  ServiceFixture svc(pg());
  const char* const notes[] = {"Stats request received", "Generating stats for period", "Worker events count (24h)",
                               "User events count (24h)", "Stats generated successfully"};
  const auto all_seen = [&] {
    return std::ranges::all_of(notes, [&](const char* note) { return logs.count(note) > 0; });
  };
  // At least 200 calls, and on until each note has come through once (an earlier test's
  // calls may have had the gate's turn of this second).
  const auto t0 = std::chrono::steady_clock::now();
  int calls = 0;
  for (; calls < 200 || (!all_seen() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)); ++calls)
    ASSERT_EQ(http_get(svc.port(), "/stats").status, 200);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
  for (const char* note : notes) {
    SCOPED_TRACE(note);
    EXPECT_GE(logs.count(note), 1u);
    EXPECT_LE(logs.count(note), static_cast<size_t>(seconds) + 2) << calls << " calls";
  }
}

TEST(RealmStats, PathValuesAndCounts) {
  ServiceFixture svc(pg());
  svc.sql(worker_row(1, "PROCESSING", "7", "'w1'") + worker_row(1, "COMPLETED", "7", "'w2'", 10, "NULL", 0, 12, "COORDINATOR") +
          worker_row(1, "PROCESSING", "NULL", "'w3'") + worker_row(1, "COMPLETED", "8", "'w1'", 7200));
  auto g = parse(http_get(svc.port(), "/stats/realms").body);
  EXPECT_EQ(g["total_processing_tasks"], 2);
  EXPECT_EQ(g["active_workers_1h"], 3);
  EXPECT_EQ(g["active_realms_1h"], 1);
  EXPECT_EQ(g["active_realms_24h"], 2);
  for (const char* path : {"7", "+7", "007"}) {
    auto r = parse(http_get(svc.port(), std::string("/stats/realms/") + path).body);
    EXPECT_EQ(r["realm_id"], 7);
    EXPECT_EQ(r["processing_tasks"], 1);
    EXPECT_EQ(r["active_workers_1h"], 2);
    EXPECT_EQ(r["active_users_1h"], 1);
  }
  for (const char* bad : {"abc", "7.5", "9223372036854775808"}) {
    auto r = http_get(svc.port(), std::string("/stats/realms/") + bad);
    EXPECT_EQ(r.status, 400u);
    EXPECT_NE(r.body.find(bad), std::string::npos);
  }
  EXPECT_EQ(parse(http_get(svc.port(), "/stats/realms/-3").body)["processing_tasks"], 0);
}

TEST(WorkerStats, CountsRewardsAndRoundedMean) {
  ServiceFixture svc(pg());
  auto none = parse(http_get(svc.port(), "/stats/workers/nobody").body);
  EXPECT_TRUE(none["username"].is_null());
  EXPECT_EQ(none["processing_tasks"].dump(), "{}");
  EXPECT_TRUE(none["last_completed_block_height"].is_null());
  svc.sql("INSERT INTO user_info (public_key, twitter_handle, label) VALUES ('w', '', 'x')");
  svc.sql(worker_row(4, "COMPLETED", "1", "'w'", 10, "1") + worker_row(9, "COMPLETED", "1", "'w'", 100, "2") +
          worker_row(2, "COMPLETED", "1", "'w'", 200000, "NULL", 1) + worker_row(1, "PROCESSING", "0", "'w'") +
          worker_row(1, "PROCESSING", "NULL", "'w'") + worker_row(1, "FAILED", "1", "'w'", 4000));
  auto s = parse(http_get(svc.port(), "/stats/workers/w").body);
  EXPECT_TRUE(s["username"].is_null());
  EXPECT_EQ(s["processing_tasks"]["realm0"], 1);
  EXPECT_EQ(s["processing_tasks"]["realm_unknown"], 1);
  EXPECT_EQ(s["total_processing_tasks"], 2);
  EXPECT_EQ(s["completed_24h"], 2);
  EXPECT_EQ(s["total_proofs"], 2);
  EXPECT_EQ(s["total_completed"], 3);
  EXPECT_EQ(s["failed_1h"], 0);
  EXPECT_EQ(s["failed_24h"], 1);
  EXPECT_EQ(s["total_rewards_24h"], 10000000000);
  EXPECT_EQ(s["total_rewards"], 10000000000);
  EXPECT_EQ(s["avg_proof_time"], 2);  // (1 + 2) / 2 rounded away from zero
  EXPECT_EQ(s["last_completed_block_height"], 4);  // the latest timestamp, not the largest checkpoint
  svc.sql("UPDATE worker_events SET duration = duration + 1 WHERE duration IS NOT NULL");
  EXPECT_EQ(parse(http_get(svc.port(), "/stats/workers/w").body)["avg_proof_time"], 3);
}

TEST(Rewards, SplitAtTheCheckpointAndTheFallbackChain) {
  ServiceFixture svc(pg());
  auto empty = parse(http_get(svc.port(), "/rewards/k?checkpoint_id=5").body);
  EXPECT_EQ(empty["total_rewards"], 0);
  EXPECT_EQ(empty["worker_public_key"], "k");
  EXPECT_EQ(http_get(svc.port(), "/rewards/k").status, 400u);
  EXPECT_EQ(http_get(svc.port(), "/rewards_aggregations/k?bucket=1d").body, "[]");
  svc.sql("INSERT INTO worker_event_rewards VALUES "
          "(gen_random_uuid(), 'k', 4, 10, now() - interval '1 hour'),"
          "(gen_random_uuid(), 'k', 5, 20, now() - interval '10 days'),"
          "(gen_random_uuid(), 'k', 6, 40, now() - interval '40 days'),"
          "(gen_random_uuid(), 'other', 6, 1000, now())");
  auto w = parse(http_get(svc.port(), "/rewards/k?checkpoint_id=5").body);
  EXPECT_EQ(w["claimed_proofs"], 1);
  EXPECT_EQ(w["unclaimed_proofs"], 2);
  EXPECT_EQ(w["claimed_rewards"], 10);
  EXPECT_EQ(w["unclaimed_rewards"], 60);
  EXPECT_EQ(w["total_rewards_24h"], 10);
  EXPECT_EQ(w["total_rewards_7d"], 10);
  EXPECT_EQ(w["total_rewards_30d"], 30);
  // Views not refreshed yet: the raw rows, newest first.
  auto raw = parse(http_get(svc.port(), "/rewards_aggregations/k?bucket=1m&limit=5000").body);
  ASSERT_GE(raw.size(), 2u);
  EXPECT_GT(raw[0]["bucket"].get<std::string>(), raw[1]["bucket"].get<std::string>());
  EXPECT_EQ(parse(http_get(svc.port(), "/rewards_aggregations/k?bucket=1d&limit=0").body).size(), 1u);
  // A range that excludes every row: one bucket over all of them.
  auto single = parse(http_get(svc.port(), "/rewards_aggregations/k?bucket=1d&start_time=2000-01-01T00:00:00Z"
                                           "&end_time=2000-01-02T00:00:00Z").body);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0]["completed_proofs"], 3);
  EXPECT_EQ(single[0]["max_checkpoint"], 6);
  for (const char* bad : {"1D", "day", ""})
    EXPECT_EQ(http_get(svc.port(), std::string("/rewards_aggregations/k?bucket=") + bad).status, 400u);
  // After a refresh the aggregate answers.
  svc.sql("REFRESH MATERIALIZED VIEW worker_rewards_1d");
  auto agg = parse(http_get(svc.port(), "/rewards_aggregations/k?bucket=1d").body);
  EXPECT_EQ(agg.size(), 3u);
}

TEST(Leaderboard, RanksTiesAndLimits) {
  ServiceFixture svc(pg());
  EXPECT_EQ(http_get(svc.port(), "/leaderboard/workers").body, "[]");
  svc.sql("INSERT INTO user_info (public_key, twitter_handle) VALUES ('b', '')");
  svc.sql(worker_row(1, "COMPLETED", "1", "'b'") + worker_row(1, "COMPLETED", "1", "'a'") +
          worker_row(1, "COMPLETED", "1", "'c'") + worker_row(1, "COMPLETED", "1", "'c'") +
          worker_row(1, "FAILED", "1", "'d'") + worker_row(1, "COMPLETED", "1", "'e'", 90000));
  auto rows = parse(http_get(svc.port(), "/leaderboard/workers").body);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["worker_public_key"], "c");
  EXPECT_EQ(rows[0]["rewards_24h"], 10000000000);
  EXPECT_EQ(rows[1]["worker_public_key"], "a");
  EXPECT_TRUE(rows[1]["twitter_username"].is_null());
  EXPECT_EQ(rows[2]["twitter_username"], "");
  EXPECT_EQ(rows[2]["rank"], 3);
  EXPECT_EQ(parse(http_get(svc.port(), "/leaderboard/workers?limit=-3").body).size(), 1u);
  EXPECT_EQ(http_get(svc.port(), "/leaderboard/workers?limit=abc").status, 400u);
}

TEST(Refresh, AdminTokenTypesAndMemberOrder) {
  ServiceFixture svc(pg(), "t0ken");
  const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer t0ken"}};
  EXPECT_EQ(http_post(svc.port(), "/admin/refresh_aggregates", "{}").status, 401u);
  EXPECT_EQ(http_post(svc.port(), "/admin/refresh_aggregates", "{}", {{"Authorization", "Bearer t0kem"}}).status, 401u);
  auto r = http_post(svc.port(), "/admin/refresh_aggregates", "null", auth);
  ASSERT_EQ(r.status, 200u);
  auto j = parse(r.body);
  std::string keys, views;
  for (auto it = j.begin(); it != j.end(); ++it) keys += it.key() + ",";
  for (auto it = j["results"].begin(); it != j["results"].end(); ++it) views += it.key() + "=" + it.value().get<std::string>() + ",";
  EXPECT_EQ(keys, "failure_count,message,results,success_count,timestamp,");
  EXPECT_EQ(views, "worker_rewards_1d=success,worker_rewards_1m=success,worker_rewards_1w=success,");
  EXPECT_EQ(j["success_count"], 3);
  EXPECT_TRUE(j["timestamp"].get<std::string>().ends_with("+00:00"));
  r = http_post(svc.port(), "/admin/refresh_aggregates", R"({"aggregate_type":"1w"})", auth);
  EXPECT_EQ(parse(r.body)["results"].size(), 1u);
  for (const char* bad : {"ALL", "", "7d", "1h"}) {
    r = http_post(svc.port(), "/admin/refresh_aggregates", fmt::format(R"({{"aggregate_type":"{}"}})", bad), auth);
    EXPECT_EQ(r.status, 400u);
    EXPECT_TRUE(r.body.empty());
  }
  EXPECT_EQ(http_post(svc.port(), "/admin/refresh_aggregates", "", auth).status, 415u);
}

TEST(Refresh, NoTokenConfiguredRefusesEveryone) {
  ServiceFixture svc(pg());
  EXPECT_EQ(http_post(svc.port(), "/admin/refresh_aggregates", "{}", {{"Authorization", "Bearer "}}).status, 401u);
}

TEST(Register, SignatureExistingKeyAndUserInfo) {
  ServiceFixture svc(pg());
  const auto wallet = vyn_prover::Wallet::random();
  const std::string key = vyn_prover::secp_public_key_hash(wallet.compressed_public_key()).to_string();
  auto sign = [&](const std::string& msg) {
    auto sig = wallet.sign_message(std::span(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()));
    std::string hex;
    for (uint8_t b : *sig) hex += fmt::format("{:02x}", b);
    return hex;
  };
  auto body = [&](const std::string& handle, const std::string& label, const std::string& sig) {
    return Json{{"public_key", key}, {"twitter_handle", handle}, {"label", label}, {"signature", sig}}.dump();
  };
  EXPECT_EQ(http_get(svc.port(), "/user_info?public_key=" + key).status, 404u);
  EXPECT_EQ(http_post(svc.port(), "/register", body("", "", "x")).status, 400u);
  EXPECT_EQ(http_post(svc.port(), "/register", body("h", "", "")).status, 400u);
  // Signed over another handle, or by another key.
  EXPECT_EQ(http_post(svc.port(), "/register", body("h", "", sign(handlers::registration_message(key, "g", "")))).status, 400u);
  EXPECT_EQ(http_post(svc.port(), "/register", body("h", "", std::string(130, '0'))).status, 400u);
  EXPECT_EQ(http_post(svc.port(), "/register", R"({"public_key":"k"})").status, 422u);

  auto r = http_post(svc.port(), "/register", body("h", "", sign(handlers::registration_message(key, "h", ""))));
  ASSERT_EQ(r.status, 200u) << r.body;
  auto reply = parse(r.body);
  EXPECT_EQ(reply["success"], true);
  const std::string user_id = reply["user_id"];
  EXPECT_EQ(user_id.size(), 36u);
  auto again = parse(http_post(svc.port(), "/register", body("", "", "")).body);
  EXPECT_EQ(again["success"], false);
  EXPECT_TRUE(again["user_id"].is_null());
  auto info = parse(http_get(svc.port(), "/user_info?public_key=" + key).body);
  EXPECT_EQ(info["id"], user_id);
  EXPECT_EQ(info["label"], "");
  EXPECT_EQ(svc.scalar("SELECT tx_type || metadata::text || user_id FROM user_events"), "REGISTER_USER{}" + user_id);
  EXPECT_EQ(http_get(svc.port(), "/user_info").status, 400u);
}

TEST(Database, UnreachableAnswersErrors) {
  LogCapture logs;
  PostgresServer own;
  auto svc = std::make_unique<ServiceFixture>(own);
  NodeWsClient feed(fmt::format("ws://127.0.0.1:{}/ws/user_event", svc->port()), 1);
  ASSERT_TRUE(feed.wait_for("open"));
  ASSERT_GE(logs.wait_for("Total active user event connections: 1"), 0);
  own.kill9();
  EXPECT_EQ(http_get(svc->port(), "/worker_events").status, 500u);
  EXPECT_EQ(http_get(svc->port(), "/stats/realms").status, 500u);
  auto s = http_get(svc->port(), "/stats");
  EXPECT_EQ(s.status, 503u);
  EXPECT_TRUE(s.body.empty());
  const std::string event =
      R"({"user_events":[{"user_id":"u","public_key":"k","tx_type":"GUTA","timestamp":"2025-01-01T00:00:00Z",)"
      R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"}]})";
  auto t = http_post(svc->port(), "/telemetry/events", event);
  EXPECT_EQ(t.status, 503u);
  auto j = parse(t.body);
  EXPECT_EQ(j["success"], false);
  EXPECT_EQ(j["processed_count"], 0);
  EXPECT_TRUE(j["error"].is_string());
  EXPECT_GE(logs.find("Broadcasting 0 user events to WebSocket subscribers"), 0);
  own.start();
  unsigned status = 0;
  for (int i = 0; i < 3 && status != 200; ++i) status = http_get(svc->port(), "/worker_events").status;
  EXPECT_EQ(status, 200u);
  // What was not stored was not broadcast: the feed's one message is the event stored now.
  EXPECT_EQ(http_post(svc->port(), "/telemetry/events", event).status, 200u);
  feed.wait_end();
  EXPECT_EQ(feed.messages().size(), 1u);
  EXPECT_TRUE(svc->stop());
}

// A statement blocked on a lock ends at the statement time-out, with its request.
TEST(Database, AStatementTimeOutEndsABlockedRequest) {
  ServiceFixture svc(pg(), [](Config& c) { c.database.statement_timeout = std::chrono::milliseconds(300); });
  PGconn* locker = PQconnectdb(pg().url(svc.db()).c_str());
  PQclear(PQexec(locker, "BEGIN; LOCK TABLE worker_events IN ACCESS EXCLUSIVE MODE"));
  std::promise<unsigned> status;
  std::thread request([&] { status.set_value(http_get(svc.port(), "/worker_events").status); });
  auto answered = status.get_future();
  const bool in_time = answered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  PQclear(PQexec(locker, "COMMIT"));
  PQfinish(locker);
  request.join();
  ASSERT_TRUE(in_time);
  EXPECT_EQ(answered.get(), 500u);
  EXPECT_EQ(http_get(svc.port(), "/worker_events").status, 200u);
}

// Bodies of up to the body limit are never logged whole: sizes and ids at info, a cut body at debug.
TEST(Logs, LargeBodiesAreCut) {
  LogCapture logs;
  ServiceFixture svc(pg());
  NodeWsClient feed(fmt::format("ws://127.0.0.1:{}/ws/worker_event", svc.port()), 1,
                    {R"({"filters":{},"padding":")" + std::string(100'000, 'p') + R"("})"});
  ASSERT_TRUE(feed.wait_for("open"));
  ASSERT_GE(logs.wait_for("Updated worker event filters for connection"), 0);
  const std::string body =
      R"({"worker_events":[{"status":"COMPLETED","source":"REALM","job_id":[0,1,12,0,0,0,0,0],"checkpoint_id":1,)"
      R"("metadata":{"blob":")" + std::string(1'500'000, 'x') + R"("},"timestamp":"2025-01-01T00:00:00Z",)"
      R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"}]})";
  EXPECT_EQ(http_post(svc.port(), "/telemetry/events", body).status, 200u);
  feed.wait_end();
  ASSERT_EQ(feed.messages().size(), 1u) << models::Json(feed.lines()).dump().substr(0, 500);
  size_t longest = 0;
  for (const auto& l : logs.lines()) longest = std::max(longest, l.size());
  EXPECT_LT(longest, 2048u);
  EXPECT_GE(logs.find("Received worker event text message from connection"), 0);
  EXPECT_GE(logs.find("debug Telemetry payload: TelemetryPayload"), 0);
}

// Text a client sent is cut in every record at info and above: a handle registered once is not written whole
// by each lookup, nor a key in a path or query, a bucket name or a filter.
TEST(Logs, ClientTextIsCutInEveryRecord) {
  LogCapture logs;
  ServiceFixture svc(pg(), "adm1n");
  const std::string big(20'000, 'x');
  svc.sql("INSERT INTO user_info (public_key, twitter_handle, label) VALUES ('k', '" + std::string(100'000, 'h') +
          "', '" + std::string(100'000, 'l') + "')");
  EXPECT_EQ(http_get(svc.port(), "/user_info?public_key=k").status, 200u);
  // A route's note is written at most once a second: the long key's comes once the gate
  // lets it through.
  const auto first = std::chrono::steady_clock::now();
  do EXPECT_LT(http_get(svc.port(), "/user_info?public_key=" + big).status, 500u);
  while (logs.find("User info request for public_key: xxx") < 0 &&
         std::chrono::steady_clock::now() - first < std::chrono::seconds(10));
  for (const std::string target : {"/user_info?public_key=" + big, "/stats/workers/" + big,
                                   "/rewards/" + big + "?checkpoint_id=1", "/rewards_aggregations/" + big + "?bucket=1d",
                                   "/rewards_aggregations/k?bucket=" + big, "/worker_events?public_key=" + big,
                                   "/user_events?user_id=" + big, "/worker_events_aggregations?bucket=" + big,
                                   "/user_events_aggregations?bucket=" + big})
    EXPECT_LT(http_get(svc.port(), target).status, 500u) << target.substr(0, 40);
  const Json reg{{"public_key", big}, {"twitter_handle", std::string(100'000, 'h')}, {"label", ""}, {"signature", "00"}};
  EXPECT_EQ(http_post(svc.port(), "/register", reg.dump()).status, 400u);
  EXPECT_EQ(http_post(svc.port(), "/admin/refresh_aggregates", Json{{"aggregate_type", big}}.dump(),
                      {{"Authorization", "Bearer adm1n"}})
                .status,
            400u);
  NodeWsClient feed(fmt::format("ws://127.0.0.1:{}/ws/user_event", svc.port()), 0,
                    {Json{{"filters", {{"user_id", std::string(50'000, 'u')}}}}.dump(), R"({"filters":{"user_id":7}})"});
  ASSERT_GE(logs.wait_for("Updated user event filters for connection"), 0);
  ASSERT_GE(logs.wait_for("Failed to parse user event filter configuration"), 0);
  std::string longest;
  for (const auto& l : logs.lines())
    if (l.size() > longest.size() && !l.starts_with("debug") && !l.starts_with("trace")) longest = l;
  // Each text at most 1 KiB; a record holds two at most.
  EXPECT_LT(longest.size(), 2 * 1024u + 256) << longest.substr(0, 200);
  for (const char* entry : {"User info found: UserInfo", "User info request for public_key: xxx", "Worker stats request",
                            "Worker rewards request", "Worker rewards aggregations request", "Invalid bucket parameter",
                            "Worker events query", "User events query", "User events aggregations query",
                            "User registration request received", "Invalid aggregate type requested", "New filters: "})
    EXPECT_GE(logs.find(entry), 0) << entry;
}

// Every REST route, called again and again the ways a stranger can (refused, unknown,
// malformed, answered), logs at info and above only as fast as the gate lets each kind
// through; the rest is at debug. The routes are the service's own table: one it gains
// without a row here fails. (A warning or two a request let 2,000 requests write 1.9 MB in
// under a second.)
TEST(Logs, EveryRestRouteIsQuietUnderRepeatedCalls) {
  using V = bhttp::verb;
  struct Call {
    V method;
    std::string target, body;
    std::vector<std::pair<std::string, std::string>> headers = {};
  };
  const std::vector<std::pair<std::string, std::string>> admin = {{"Authorization", "Bearer adm1n"}};
  const auto reg = [](const char* key, const char* handle, const char* signature) {
    return Json{{"public_key", key}, {"twitter_handle", handle}, {"label", ""}, {"signature", signature}}.dump();
  };
  const std::map<std::string, std::vector<Call>> calls = {
      {"/register",
       {{V::post, "/register", reg("k", "h", "")},
        {V::post, "/register", reg("fresh", "", "x")},
        {V::post, "/register", reg("fresh", "h", "")},
        {V::post, "/register", reg("fresh", "h", "00")},
        {V::post, "/register", R"({"public_key":"k"})"}}},
      {"/user_info", {{V::get, "/user_info?public_key=k", ""}, {V::get, "/user_info?public_key=none", ""}}},
      {"/worker_events", {{V::get, "/worker_events", ""}, {V::get, "/worker_events?limit=x", ""}}},
      {"/user_events", {{V::get, "/user_events", ""}, {V::get, "/user_events?limit=x", ""}}},
      {"/worker_events_aggregations",
       {{V::get, "/worker_events_aggregations?bucket=1h", ""}, {V::get, "/worker_events_aggregations?bucket=x", ""}}},
      {"/user_events_aggregations",
       {{V::get, "/user_events_aggregations?bucket=1h", ""}, {V::get, "/user_events_aggregations?bucket=x", ""}}},
      {"/stats", {{V::get, "/stats", ""}}},
      {"/stats/realms", {{V::get, "/stats/realms", ""}}},
      {"/stats/realms/*", {{V::get, "/stats/realms/7", ""}, {V::get, "/stats/realms/x", ""}}},
      {"/stats/workers/*", {{V::get, "/stats/workers/k", ""}}},
      {"/rewards/*", {{V::get, "/rewards/k", ""}, {V::get, "/rewards/k?checkpoint_id=x", ""}}},
      {"/rewards_aggregations/*",
       {{V::get, "/rewards_aggregations/k?bucket=1d", ""}, {V::get, "/rewards_aggregations/k?bucket=x", ""}}},
      {"/leaderboard/workers", {{V::get, "/leaderboard/workers", ""}}},
      {"/admin/refresh_aggregates",
       {{V::post, "/admin/refresh_aggregates", "{}"},
        {V::post, "/admin/refresh_aggregates", R"({"aggregate_type":"x"})", admin},
        {V::post, "/admin/refresh_aggregates", R"({"aggregate_type":"1d"})", admin}}},
  };
  boost::asio::io_context io;
  Router listed;
  ASSERT_TRUE(handlers::create_router(listed, ApiService::create({}, io.get_executor(), {})));
  ASSERT_FALSE(listed.http_routes().empty());

  LogCapture logs;
  ServiceFixture svc(pg(), "adm1n");
  svc.sql("INSERT INTO user_info (public_key, twitter_handle, label) VALUES ('k', 'h', '')");
  const auto loud = [&] {
    size_t n = 0;
    for (const auto& l : logs.lines()) n += !l.starts_with("debug ") && !l.starts_with("trace ");
    return n;
  };
  constexpr int ROUNDS = 200;
  for (const auto& route : listed.http_routes()) {
    SCOPED_TRACE(route.pattern);
    const auto it = calls.find(route.pattern);
    ASSERT_NE(it, calls.end()) << "a route without a row";
    for (const Call& c : it->second) {
      SCOPED_TRACE(c.target + " " + c.body);
      const size_t before = loud();
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < ROUNDS; ++i)
        ASSERT_NE(http_request(svc.port(), c.method, c.target, c.body, "application/json", c.headers).status, 0u);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
      // A few kinds of line a call, each at most once a second and once more at the edges.
      EXPECT_LE(loud() - before, 8 * (static_cast<size_t>(seconds) + 2)) << ROUNDS << " calls in " << seconds << " s";
    }
  }
}
