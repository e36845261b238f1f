// The api-services subcommand as a process over a real PostgreSQL: it serves, refuses the
// admin route without the token, and ends with status 0 on SIGTERM; what it keeps of
// retried telemetry, what it refuses, and the bounds of its options.

#include <algorithm>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <thread>

#include "node_client.hpp"
#include "postgres_fixture.hpp"
#include "run_cli.hpp"
#include "vyn_api_services/handlers.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_prover/wallet.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

using namespace rollup_cli_test;
namespace rpc = vyn_rollup_utils::rpc;

namespace {

long status_of(const std::string& method, const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  rpc::HttpCall call;
  call.method = method;
  call.url = url;
  call.headers = headers;
  call.timeout = std::chrono::milliseconds(5000);
  auto r = rpc::http_request(call);
  return r ? r->status : 0;
}

}  // namespace

TEST(NodeProgramApiServices, ServesOverPostgresAndStopsOnSigterm) {
  auto& pg = vyn_api_services::pgtest::PostgresServer::shared();
  const auto db = pg.create_database();
  const uint16_t port = vyn_api_services::pgtest::free_loopback_port();
  TempDir dir;
  // Without a telemetry token, or the open flag, it does not start.
  Child refused({"api-services", "--host", "127.0.0.1", "--port", std::to_string(port), "--database-url", pg.url(db)},
                dir.path());
  EXPECT_EQ(refused.finish(), 1);
  EXPECT_NE(refused.err.find("no telemetry token"), std::string::npos) << refused.err;
  Child c({"api-services", "--host", "127.0.0.1", "--port", std::to_string(port), "--database-url", pg.url(db),
           "--admin-token", "a-token"},
          dir.path(), {{"TELEMETRY_TOKEN", "t-token"}});
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  long stats = 0;
  for (int i = 0; i < 300 && stats != 200; ++i) {
    stats = status_of("GET", base + "/stats");
    if (stats != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(stats, 200) << c.out << c.err;
  EXPECT_EQ(status_of("GET", base + "/nothing"), 404);
  c.signal(SIGTERM);
  EXPECT_EQ(c.finish(), 0) << c.out << c.err;
  EXPECT_EQ(c.out.find("a-token"), std::string::npos) << "the admin token is never logged";
  EXPECT_EQ(c.out.find("t-token"), std::string::npos) << "the telemetry token is never logged";
}

namespace {

using vyn_api_services::pgtest::PostgresServer;

constexpr const char* TOKEN = "t-token";

// The built program serving on a free port over a database of its own, with the telemetry
// token; `extra` options after the common ones.
class ApiProgram {
 public:
  explicit ApiProgram(std::vector<std::string> extra = {})
      : pg_(PostgresServer::shared()), db_(pg_.create_database()), port_(vyn_api_services::pgtest::free_loopback_port()) {
    std::vector<std::string> args = {"api-services", "--host", "127.0.0.1", "--port", std::to_string(port_),
                                     "--database-url", pg_.url(db_)};
    args.insert(args.end(), extra.begin(), extra.end());
    child_ = std::make_unique<Child>(args, dir_.path(), Env{{"TELEMETRY_TOKEN", TOKEN}});
    long stats = 0;
    for (int i = 0; i < 300 && stats != 200; ++i) {
      stats = status_of("GET", base() + "/stats");
      if (stats != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (stats != 200) throw std::runtime_error("api-services did not answer");
  }
  ~ApiProgram() {
    child_->signal(SIGTERM);
    child_->finish();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }
  std::string scalar(const std::string& sql) const { return pg_.scalar(db_, sql); }
  void sql(const std::string& text) const { pg_.exec(db_, text); }
  std::string url() const { return pg_.url(db_); }
  // What the program wrote so far.
  std::string log() {
    child_->wait_for("\x01", std::chrono::seconds(1));
    return child_->out + child_->err;
  }

  // A telemetry post as a watcher makes it; a status of 0 is a transport failure (the
  // time-out included).
  rpc::ClientResult<rpc::HttpReply> post(const std::string& body,
                                         std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000)) const {
    return request("/telemetry/events", body, {{"Authorization", std::string("Bearer ") + TOKEN}}, timeout);
  }
  rpc::ClientResult<rpc::HttpReply> request(const std::string& path, const std::string& body,
                                            std::vector<std::pair<std::string, std::string>> headers = {},
                                            std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000)) const {
    rpc::HttpCall call;
    call.method = "POST";
    call.url = base() + path;
    call.headers = std::move(headers);
    call.headers.emplace_back("Content-Type", "application/json");
    call.body = body;
    call.timeout = timeout;
    return rpc::http_request(call);
  }

 private:
  PostgresServer& pg_;
  std::string db_;
  uint16_t port_;
  TempDir dir_;
  std::unique_ptr<Child> child_;
};

std::string worker_post(const std::string& event_id, int64_t checkpoint, const char* status = "COMPLETED") {
  return fmt::format(
      R"({{"worker_events":[{{"public_key":"worker-a","status":"{}","source":"REALM","realm_id":0,)"
      R"("job_id":[0,{},12,0,0,0,0,0],"checkpoint_id":{},"timestamp":"2025-01-01T00:00:00Z",)"
      R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z","event_id":"{}"}}]}})",
      status, checkpoint, checkpoint, event_id);
}

std::string user_post(const std::string& event_id, const char* tx_type, int64_t checkpoint) {
  return fmt::format(
      R"({{"user_events":[{{"user_id":"realm_0","public_key":"realm_0","tx_type":"{}","metadata":{{"checkpoint_id":{}}},)"
      R"("timestamp":"2025-01-01T00:00:00Z","created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z",)"
      R"("event_id":"{}"}}]}})",
      tx_type, checkpoint, event_id);
}

const std::string STORED_ONE = R"({"success":true,"processed_count":1})";

// Statements of the service waiting for the table lock the test holds.
std::string waiting_statements(const ApiProgram& api) {
  return api.scalar(
      "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()");
}

}  // namespace

// A watcher posts an event again when its post failed: the same id twice, and a retry
// that arrives while the service still stores the first (the client gave up at its time-
// out). Each event is stored, broadcast and paid once, and every post is answered stored.
TEST(NodeProgramApiServices, RetriedPostsAreStoredAndPaidOnce) {
  // No commit is posted: checkpoint 1 is paid by checkpoint 2's event at once.
  ApiProgram api({"--statement-timeout-ms", "60000", "--reward-deadline-secs", "0"});
  const std::string ws = "ws://127.0.0.1:" + std::to_string(api.port());
  vyn_api_services::pgtest::NodeWsClient workers(ws + "/ws/worker_event", 3);
  vyn_api_services::pgtest::NodeWsClient users(ws + "/ws/user_event", 2);
  ASSERT_TRUE(workers.wait_for("open"));
  ASSERT_TRUE(users.wait_for("open"));

  for (int i = 0; i < 2; ++i) {
    auto r = api.post(user_post("msg-guta", "GUTA", 1));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, STORED_ONE) << i;
  }

  PGconn* locker = PQconnectdb(api.url().c_str());
  PQclear(PQexec(locker, "BEGIN; LOCK TABLE worker_events IN ACCESS EXCLUSIVE MODE"));
  auto first = api.post(worker_post("msg-w1", 1), std::chrono::milliseconds(1000));
  EXPECT_FALSE(first) << "the first post outlasts its client";
  std::optional<rpc::ClientResult<rpc::HttpReply>> retried;
  std::thread retry([&] { retried = api.post(worker_post("msg-w1", 1)); });
  bool both_waiting = false;
  for (int i = 0; i < 1500 && !both_waiting; ++i) {
    both_waiting = waiting_statements(api) == "2";
    if (!both_waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  PQclear(PQexec(locker, "COMMIT"));
  PQfinish(locker);
  retry.join();
  ASSERT_TRUE(both_waiting) << "the retry came while the first post was being stored";
  ASSERT_TRUE(*retried) << retried->error().message;
  EXPECT_EQ((*retried)->status, 200);
  EXPECT_EQ((*retried)->body, STORED_ONE);

  // Checkpoint 1 is payable once checkpoint 2 has an event.
  ASSERT_EQ(api.post(worker_post("msg-w2", 2, "PENDING"))->body, STORED_ONE);
  EXPECT_EQ(api.scalar("SELECT COUNT(*) FROM worker_events WHERE checkpoint_id = 1"), "1");
  EXPECT_EQ(api.scalar("SELECT COUNT(*) FROM user_events"), "1");
  std::string paid;
  for (int i = 0; i < 300 && paid.empty(); ++i) {
    paid = api.scalar("SELECT reward_pool || ',' || rewarded_events FROM reward_checkpoints WHERE checkpoint_id = 1");
    if (paid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(paid, "5000000000,1");
  EXPECT_EQ(api.scalar("SELECT COUNT(*) || ',' || SUM(reward_amount) FROM worker_event_rewards"), "1,5000000000");

  // The feeds saw each stored event once: the next ones follow at once.
  ASSERT_EQ(api.post(worker_post("msg-w3", 2, "PENDING"))->body, STORED_ONE);
  ASSERT_EQ(api.post(user_post("msg-deploy", "DEPLOY_CONTRACT", 1))->body, STORED_ONE);
  workers.wait_end();
  users.wait_end();
  // Once each, in any order: the first post of msg-w1 broadcasts it after its commit, which
  // the retry's answer does not wait for, so msg-w2 may come first.
  const auto seen = [](vyn_api_services::pgtest::NodeWsClient& feed) {
    std::vector<std::string> ids;
    for (auto& m : feed.messages()) ids.push_back(m["data"].value("event_id", std::string("?")));
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(seen(workers), (std::vector<std::string>{"msg-w1", "msg-w2", "msg-w3"}));
  EXPECT_EQ(seen(users), (std::vector<std::string>{"msg-deploy", "msg-guta"}));
}

// The newest-checkpoint bound holds from the first event on, for GUTA user events too: a
// first event for the largest checkpoint id leaves the bound in place.
TEST(NodeProgramApiServices, TelemetryBeyondTheNewestKnownCheckpointIsRefused) {
  struct Case {
    std::string body;
    long status;
  };
  {
    ApiProgram api;
    const Case cases[] = {
        {worker_post("w-far", 9223372036854775807), 422},
        {user_post("g-far", "GUTA", 2), 422},
        {worker_post("w-1", 1), 200},
        {user_post("g-2", "GUTA", 2), 200},
        {worker_post("w-3", 3), 422},
        {worker_post("w-far", 9223372036854775807), 422},
    };
    for (const auto& c : cases) {
      auto r = api.post(c.body);
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->status, c.status) << c.body << "\n" << r->body;
    }
    EXPECT_EQ(api.scalar("SELECT string_agg(event_id, ',' ORDER BY event_id) FROM "
                         "(SELECT event_id FROM worker_events UNION ALL SELECT event_id FROM user_events) e"),
              "g-2,w-1");
  }
  // A service attached to a running network starts from the checkpoint it is given.
  ApiProgram later({"--newest-known-checkpoint", "5000"});
  EXPECT_EQ(later.post(worker_post("w-5002", 5002))->status, 422);
  EXPECT_EQ(later.post(worker_post("w-5001", 5001))->status, 200);
  EXPECT_EQ(later.post(user_post("g-5002", "GUTA", 5002))->status, 200);
}

// A registration is answered success only when its user and its event are both stored;
// one whose event the database refused leaves nothing and may be sent again.
TEST(NodeProgramApiServices, RegistrationIsKeptWholeOrNotAtAll) {
  ApiProgram api;
  api.sql("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'events refused'; END $$ "
          "LANGUAGE plpgsql; CREATE TRIGGER refuse BEFORE INSERT ON user_events FOR EACH ROW EXECUTE FUNCTION refuse()");
  const auto wallet = vyn_prover::Wallet::random();
  const std::string key = vyn_prover::secp_public_key_hash(wallet.compressed_public_key()).to_string();
  const std::string message = vyn_api_services::handlers::registration_message(key, "handle", "");
  auto sig = wallet.sign_message(std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
  ASSERT_TRUE(sig);
  std::string hex;
  for (uint8_t b : *sig) hex += fmt::format("{:02x}", b);
  const std::string body = nlohmann::json{{"public_key", key}, {"twitter_handle", "handle"}, {"label", ""},
                                          {"signature", hex}}.dump();
  auto refused = api.request("/register", body);
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(api.scalar("SELECT COUNT(*) FROM user_info"), "0");
  api.sql("DROP TRIGGER refuse ON user_events");
  auto again = api.request("/register", body);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->status, 200) << again->body;
  const auto reply = nlohmann::json::parse(again->body);
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(api.scalar("SELECT user_id FROM user_events WHERE tx_type = 'REGISTER_USER'"), reply["user_id"]);
}

// A loopback connection to `port`, or -1; reads wait at most 10 s.
int connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends a GET of `path` on `fd` and reads the whole answer (its head and a body of the
// length it declares): its status, 0 when none came. With `keep`, the connection stays open.
int get_status_on(int fd, const std::string& path, bool keep) {
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          (keep ? "" : "Connection: close\r\n") + "\r\n";
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  size_t head_end = std::string::npos;
  size_t want = 0;
  for (;;) {
    if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
      head_end += 4;
      std::string head = got.substr(0, head_end);
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = head.find("content-length:");
      want = head_end + (at == std::string::npos ? 0 : std::stoul(head.substr(at + 15)));
    }
    if (head_end != std::string::npos && got.size() >= want) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  if (got.size() > 12) std::sscanf(got.c_str(), "HTTP/1.1 %d", &status);
  return status;
}

// A request on a connection of its own (libcurl would reuse one it keeps): its status.
int fresh_get_status(uint16_t port, const std::string& path) {
  const int fd = connect_loopback(port);
  if (fd < 0) return 0;
  const int status = get_status_on(fd, path, false);
  ::close(fd);
  return status;
}

// Open connections are bounded by the option: one past it is answered 503 and holds no
// place; once places are free the service answers again.
TEST(NodeProgramApiServices, OpenConnectionsAreBounded) {
  ApiProgram api({"--max-http-connections", "4"});
  // Connections are opened until one is turned away; each kept has had a request answered,
  // so it holds a place (one the service had not yet taken up could lose its place to the
  // next). The fixture's own client may keep the fourth place with its pooled connection.
  std::vector<int> held;
  int over = 0;
  while (held.size() < 5 && over != 503) {
    const int fd = connect_loopback(api.port());
    ASSERT_GE(fd, 0);
    over = get_status_on(fd, "/stats", true);
    if (over == 200) {
      held.push_back(fd);
    } else {
      ::close(fd);
    }
    ASSERT_TRUE(over == 200 || over == 503) << over << api.log();
  }
  EXPECT_EQ(over, 503) << api.log();
  EXPECT_GE(held.size(), 3u);
  EXPECT_LE(held.size(), 4u);
  // The one turned away held no place: those kept are answered again.
  for (int fd : held) EXPECT_EQ(get_status_on(fd, "/stats", true), 200);
  for (int fd : held) ::close(fd);
  int back = 0;
  for (int i = 0; i < 100 && back != 200; ++i) {
    back = fresh_get_status(api.port(), "/stats");
    if (back != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(back, 200);
}
