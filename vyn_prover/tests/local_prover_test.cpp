// The local prover over stand-in nodes and backend: the API key (header, preflight,
// refusal), parameter forms, errors that leave it serving, the bounded wait of
// "vyn_prove_contract_calls", start-up checks, and no key in any log record.
#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "vyn_prover/local/wallet/local_prover.hpp"
#include "wallet_stand_in.hpp"

using namespace wallet_stand_in;

namespace {

// Apart from the start-up checks, each test runs its own prover server on a loopback port picked
// by the system and talks to it over HTTP with JSON-RPC bodies, so key check, parameter reading,
// pool and session are tried together. Test and server live in one process and share the state in
// Prover: a test takes the session lock to stall a job, or watches the pool to see it fill. Tests
// that replace something process-wide, the OpenSSL random method or the default logger, put it
// back before they end.
const std::string API_KEY = std::string(60, 'a') + "0F19";

// Members are destroyed in reverse order, after the destructor has stopped the server: first the
// server, then the state its handlers work on, then the network.
struct Prover {
  Network net;
  wallet::LocalProverState state;
  std::unique_ptr<rpc::BackgroundServer> server;

  // Tests shorten the timeout to see a wait run out, or shrink the queue to 1 so that a single
  // waiting job fills the pool.
  explicit Prover(std::chrono::milliseconds timeout = std::chrono::milliseconds(60'000),
                  size_t queue = native::DEFAULT_BLOCKING_QUEUE) {
    // The session moves out of net here, so later code must reach it through state.session.
    state.session = std::shared_ptr<const wallet::WalletSession>(std::move(net.session));
    state.pool = std::make_shared<native::BlockingPool>(4, queue);
    state.prove_calls_timeout = timeout;
    auto config = wallet::local_prover_server_config("127.0.0.1:0", API_KEY);
    EXPECT_TRUE(config.has_value());
    auto s = rpc::BackgroundServer::start(*config, wallet::local_prover_rpc(state));
    EXPECT_TRUE(s.has_value());
    server = std::move(*s);
  }
  ~Prover() { server->stop(); }

  // Sends one body with a new client. An empty key means no x-api-key header at all, which differs
  // from a wrong one. A refusal such as 401 still arrives as a reply; only a failed exchange
  // records a test failure and gives back a default reply.
  rpc::HttpReply post(const std::string& body, std::optional<std::string> key = API_KEY) const {
    rpc::ClientConfig c;
    if (key) c.headers.emplace_back("x-api-key", *key);
    auto client = rpc::HttpClient::create(server->url(), c);
    auto r = client->post(body);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : rpc::HttpReply{};
  }
  // Parsing runs with exceptions off, so a body that is not JSON gives a discarded value and the
  // caller's expectations fail instead of the test throwing.
  Json call(const std::string& method, const Json& params, std::optional<std::string> key = API_KEY) const {
    const auto r = post(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", 1}}.dump(), key);
    return Json::parse(r.body, nullptr, false);
  }
};

// Every record at every level, kept for the test to read.
class CapturedLog {
 public:
  // The old logger is saved before it is replaced. The level is set to trace because a new logger
  // starts at info and would drop debug and trace records.
  CapturedLog() : saved_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    auto logger = std::make_shared<spdlog::logger>("captured", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  // The old logger must be back before out_ is destroyed, since the sink writes to out_ by
  // reference.
  ~CapturedLog() { spdlog::set_default_logger(saved_); }
  std::string text() const { return out_.str(); }

 private:
  std::shared_ptr<spdlog::logger> saved_;
  std::ostringstream out_;
};

}  // namespace

TEST(LocalProver, TheApiKeyIsCheckedBeforeAnythingElse) {
  Prover p;
  const std::string body = Json{{"jsonrpc", "2.0"}, {"method", "vyn_get_random_keypair"}, {"id", 1}}.dump();
  // No key, a wrong key of the right length and a key too short get the same status and the same
  // error, so the reply does not tell which check failed.
  for (std::optional<std::string> key : {std::optional<std::string>{}, std::optional<std::string>{std::string(64, 'b')},
                                         std::optional<std::string>{"short"}}) {
    const auto r = p.post(body, key);
    EXPECT_EQ(r.status, 401);
    const Json j = Json::parse(r.body, nullptr, false);
    EXPECT_EQ(j["error"]["code"], -32001) << r.body;
    EXPECT_EQ(j["error"]["message"], "invalid or missing API key");
  }
  // Either letter case of the configured key passes.
  std::string upper = API_KEY;
  // Turns the 60 letters 'a' into 'A' and leaves "0F19" as it is. The cast to unsigned char is
  // needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(p.call("vyn_get_random_keypair", Json::array(), upper).contains("result"));

  // A browser's preflight does not carry the key, so OPTIONS has to be answered without one. The
  // check is skipped where curl is not installed.
  if (std::system("command -v curl > /dev/null 2>&1") == 0) {
    const std::string cmd = "curl -s -o /dev/null -w '%{http_code}' -m 30 -X OPTIONS -H 'Origin: http://example.test' "
                            "-H 'Access-Control-Request-Method: POST' -H 'Access-Control-Request-Headers: x-api-key' '" +
                            p.server->url() + "'";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[64];
      while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
      pclose(f);
    }
    EXPECT_EQ(out, "204");
  }
}

// A random source that keeps failing ends the request with an error (it used to draw for
// ever, holding a pool thread); the server serves on once the source recovers.
TEST(LocalProver, ARandomSourceThatKeepsFailingIsAnError) {
  Prover p;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // OpenSSL keeps the pointer, not a copy, so the table is static. A return of 0 from bytes
  // reports failure.
  static RAND_METHOD failing{};
  failing.bytes = [](unsigned char*, int) { return 0; };
  failing.status = [] { return 0; };
  const RAND_METHOD* saved = RAND_get_rand_method();
  ASSERT_EQ(RAND_set_rand_method(&failing), 1);
  const Json refused = p.call("vyn_get_random_keypair", Json::array());
  // Restored before the first assertion on the reply: ASSERT_TRUE leaves the test when it fails,
  // and later tests would then run with the failing source.
  RAND_set_rand_method(saved);
#pragma GCC diagnostic pop
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["error"]["message"], "the system's random source failed 3 times in a row");
  EXPECT_TRUE(p.call("vyn_get_random_keypair", Json::array()).contains("result"));
}

TEST(LocalProver, ParameterFormsAndKeyPairs) {
  Prover p;
  const Json pair = p.call("vyn_get_random_keypair", Json{{"ignored", 1}})["result"];
  ASSERT_TRUE(pair.is_object());
  const Json key = pair["private_key"];
  const Json snake = p.call("vyn_get_zk_public_key", Json{{"private_key", key}, {"extra", 2}});
  const Json camel = p.call("vyn_get_zk_public_key", Json{{"privateKey", key}});
  const Json positional = p.call("vyn_get_zk_public_key", Json::array({key}));
  EXPECT_EQ(snake["result"], pair["public_key"]) << snake.dump();
  EXPECT_EQ(camel["result"], snake["result"]);
  EXPECT_EQ(positional["result"], snake["result"]);

  // The length is right, 2 + 62 = 64 characters, but 'z' is no hex digit, so the digits are what
  // gets refused.
  const std::string secret = "zz" + std::string(62, '7');
  const Json bad = p.call("vyn_get_zk_public_key", Json::array({secret}));
  EXPECT_EQ(bad["error"]["code"], -32602);
  EXPECT_EQ(bad["error"]["message"], "Invalid params");
  // Searches the whole reply, not just the message, so the rejected key may not come back in any
  // other field either.
  EXPECT_EQ(bad.dump().find(secret), std::string::npos);
}

TEST(LocalProver, SessionErrorsAnswerCodeOneAndServingGoesOn) {
  Prover p;
  const std::string stranger = VHashOut::from_elements(9, 9, 9, 9).to_string();
  for (const auto& [method, params] :
       std::vector<std::pair<std::string, Json>>{{"vyn_start_session", Json::array({stranger})},
                                                 {"vyn_sign_and_submit", Json{{"publicKey", stranger}}},
                                                 {"vyn_prove_contract_call",
                                                  Json{{"public_key", stranger},
                                                       {"contract_call_arg", {{"contract_id", 6}, {"method_name", "mint"}, {"inputs", {1}}}}}},
                                                 {"vyn_exec_contract_call", Json::array({stranger, Json::array()})}}) {
    const Json r = p.call(method, params);
    EXPECT_EQ(r["error"]["code"], 1) << method << ": " << r.dump();
    EXPECT_EQ(r["error"]["message"], "user " + stranger + " not found") << method;
  }
  // Registering alone creates no session state; adding does.
  const std::string key = VHashOut::from_elements(5, 0, 0, 0).to_string();
  const Json reg = p.call("vyn_register_user", Json::array({key}));
  ASSERT_TRUE(reg["result"].is_string()) << reg.dump();
  EXPECT_EQ(p.call("vyn_start_session", Json::array({reg["result"]}))["error"]["code"], 1);
  // Adding a key that was registered before is no error, and both calls give the same public key
  // for it.
  EXPECT_EQ(p.call("vyn_add_user", Json{{"privateKey", key}})["result"], reg["result"]);
}

TEST(LocalProver, ProvingCallsIsAwaitedAtMostItsBound) {
  Prover p(std::chrono::milliseconds(300));
  const std::string stranger = VHashOut::from_elements(9, 9, 9, 9).to_string();
  std::unique_lock held(*p.state.lock);  // a long proof holds the session
  const Json r = p.call("vyn_prove_contract_calls", Json::array({stranger, Json::array()}));
  EXPECT_EQ(r["error"]["code"], 1);
  // The text is fixed: it says 60 seconds although the bound here is 300 ms.
  EXPECT_EQ(r["error"]["message"], "Timeout: prove_contract_calls took longer than 60 seconds");
  held.unlock();
  // Once the lock is free the next request runs.
  const Json next = p.call("vyn_prove_contract_calls", Json::array({stranger, Json::array()}));
  EXPECT_EQ(next["error"]["message"], "user " + stranger + " not found");
}

// Past the pool's bound a request is answered "busy" at once, before its parameters are
// read; the job inside goes on and the prover serves again once it is done.
TEST(LocalProver, PastItsBoundARequestIsAnsweredBusyAtOnce) {
  Prover p(std::chrono::milliseconds(60'000), 1);
  std::unique_lock held(*p.state.lock);  // the queued job waits for the session
  Json first;
  std::thread waiting([&] { first = p.call("vyn_get_random_keypair", Json::array()); });
  while (!p.state.pool->full()) std::this_thread::yield();
  const auto asked = std::chrono::steady_clock::now();
  // The parameter is deliberately no key: were it read first, the answer would be about the
  // parameter and not "busy".
  const Json busy = p.call("vyn_register_user", Json::array({"not a key"}));
  // The bound is loose for slow machines, yet far below the 60 seconds a waiting request could
  // take.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_EQ(busy["error"]["code"], native::BUSY_ERROR_CODE) << busy.dump();
  EXPECT_EQ(busy["error"]["message"], "busy: too many requests are waiting, try again later") << busy.dump();
  // Unlock before joining: the thread waits for its reply, and the job behind that reply waits for
  // this lock.
  held.unlock();
  waiting.join();
  EXPECT_TRUE(first["result"].contains("private_key")) << first.dump();
  EXPECT_TRUE(p.call("vyn_get_random_keypair", Json::array())["result"].contains("private_key"));
}

TEST(LocalProver, NoKeyReachesAnyLogRecord) {
  Prover p;
  // Created after the prover, so it records the requests and not the start-up, and it is gone
  // before the server stops.
  CapturedLog log;
  // The last eight digits are easy to find, so searching for them alone also catches a key logged
  // in shortened form.
  const std::string key = "00000000000000000000000000000000000000000000000000000000deadbeef";
  ASSERT_TRUE(p.call("vyn_add_user", Json::array({key})).contains("result"));
  ASSERT_TRUE(p.call("vyn_get_zk_public_key", Json::array({key})).contains("result"));
  (void)p.call("vyn_start_session", Json::array({key}));
  const std::string text = log.text();
  // With no records at all, the searches below would pass without proving anything.
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find("deadbeef"), std::string::npos) << text;
  EXPECT_EQ(text.find(API_KEY.substr(0, 16)), std::string::npos);
}

TEST(LocalProver, StartUpChecksKeyAndConfiguration) {
  // Only 64 hex digits make a key: these lengths lie on both sides of 64, and the next case has
  // the right length with one letter past 'f'.
  for (size_t n : {62u, 63u, 65u, 66u}) EXPECT_FALSE(wallet::parse_api_key(std::string(n, 'a')).has_value()) << n;
  EXPECT_FALSE(wallet::parse_api_key(std::string(63, 'a') + "g").has_value());
  EXPECT_TRUE(wallet::parse_api_key(API_KEY).has_value());
  EXPECT_FALSE(wallet::local_prover_server_config("localhost:8888", API_KEY).has_value());

  const auto dir = std::filesystem::temp_directory_path() / ("vyn_lp_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read back.
  std::ofstream(dir / "no-network.json") << R"({"genesis": {}})";
  auto missing = wallet::read_network_config((dir / "no-network.json").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("network"), std::string::npos);
  EXPECT_FALSE(wallet::read_network_config((dir / "absent.json").string()).has_value());
  wallet::ProverArgs args;
  args.rpc_config = (dir / "no-network.json").string();
  args.listen_addr = "127.0.0.1:0";
  args.api_key = API_KEY;
  EXPECT_FALSE(wallet::run_server(args, 1).has_value());
  args.api_key = "12";
  EXPECT_FALSE(wallet::run_server(args, 1).has_value());
  std::filesystem::remove_all(dir);
}
