/*
 * Exercises the Redis client pool against a live server, and against a scripted peer where a
 * refusal has to come at an exact point. The pool's calls are coroutines: a test runs one to its
 * end on an AsioRunner, or spawns several with use_future so that they overlap. A raw connection
 * to the admin port observes the server directly, so many checks do not rest on the pool's own
 * answers. The fixture shares one server and empties it before each test, while the test that
 * kills its server starts its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "support/scripted_server.hpp"
#include "vyn_store/queue/rilo_pool.hpp"

using namespace vyn_store::queue;
using namespace vyn_test;
using namespace std::chrono_literals;

namespace {

// Sets or clears VYN_ROLE for one test.
class RoleEnv {
 public:
  explicit RoleEnv(const char* value) {
    // The old value is copied before setenv runs, since the pointer from getenv may not survive a
    // change of the environment.
    if (const char* old = std::getenv("VYN_ROLE")) old_ = old;
    if (value) ::setenv("VYN_ROLE", value, 1);
    else ::unsetenv("VYN_ROLE");
  }
  ~RoleEnv() {
    if (old_) ::setenv("VYN_ROLE", old_->c_str(), 1);
    else ::unsetenv("VYN_ROLE");
  }

 private:
  // Without a value the variable was unset before, and the destructor unsets it again instead of
  // leaving it empty.
  std::optional<std::string> old_;
};

// The names of the server's clients that carry one, from CLIENT LIST.
std::set<std::string> client_names(RawRedis& raw) {
  std::set<std::string> out;
  const std::string list = raw.command({"CLIENT", "LIST"}).str;
  size_t at = 0;
  // The leading space ties the match to the field itself, so a field such as lib-name= does not
  // count.
  while ((at = list.find(" name=", at)) != std::string::npos) {
    // " name=" is six characters long, so at now stands on the value. For an unnamed client the
    // next space is right there and the name comes out empty.
    at += 6;
    const size_t end = list.find(' ', at);
    std::string name = list.substr(at, end - at);
    if (!name.empty()) out.insert(name);
  }
  return out;
}

class RiloPoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->flush_all();
    raw_ = std::make_unique<RawRedis>(server_->admin_port());
  }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return runner_.run(std::move(op));
  }

  static inline RedisServer* server_ = nullptr;
  AsioRunner runner_{2};
  std::unique_ptr<RawRedis> raw_;
};

}  // namespace

TEST_F(RiloPoolTest, NamesEveryClientByRoleAndPlace) {
  {
    RoleEnv role(nullptr);
    auto pool = run(new_rilo_pool(server_->url(), 3));
    ASSERT_TRUE(pool) << pool.error().message;
    EXPECT_EQ(client_names(*raw_), (std::set<std::string>{"vyn-unknown-role-client-0", "vyn-unknown-role-client-1",
                                                           "vyn-unknown-role-client-2"}));
  }
  {
    RoleEnv role("coordinator");
    auto pool = run(new_rilo_pool(server_->url(), 1));
    ASSERT_TRUE(pool) << pool.error().message;
    // Membership rather than equality: connections of the pool destroyed just before may still be
    // listed.
    EXPECT_TRUE(client_names(*raw_).contains("vyn-coordinator-client-0"));
  }
  {
    RoleEnv role("\xff\xfe");  // not valid text
    auto pool = run(new_rilo_pool(server_->url(), 1));
    ASSERT_TRUE(pool) << pool.error().message;
  }
}

TEST_F(RiloPoolTest, RefusesWhatCannotBeBuilt) {
  auto zero = run(new_rilo_pool(server_->url(), 0));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, RedisErrorKind::InvalidSetting);

  auto bad_url = run(new_rilo_pool("http://127.0.0.1:1", 2));
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().kind, RedisErrorKind::InvalidUrl);

  // Nothing listens on a port just freed.
  auto unreachable = run(new_rilo_pool("redis://127.0.0.1:" + std::to_string(RedisServer::free_port()), 2));
  ASSERT_FALSE(unreachable);
  // The URL itself parses, so the failure has to come from connecting; which other kind it gets is
  // left open.
  EXPECT_NE(unreachable.error().kind, RedisErrorKind::InvalidUrl);
}

TEST_F(RiloPoolTest, NamingFailureNamesTheClient) {
  // Redis refuses client names that contain spaces, and the role becomes part of the name, so the
  // first client already fails.
  RoleEnv role("has space");
  auto pool = run(new_rilo_pool(server_->url(), 2));
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().kind, RedisErrorKind::Server);
  // rfind with position 0 is a prefix test. It fixes the text up to "ERR " and leaves the server's
  // own wording after it open.
  EXPECT_EQ(pool.error().message.rfind("Failed to set client name for client 0: RedisError { kind: Server, message: \"ERR ", 0), 0u)
      << pool.error().message;

  // A server that refuses the third name: the first two clients were named first.
  std::mutex m;
  std::vector<std::string> named;
  ScriptedServer scripted([&](ScriptedPeer& peer) {
    std::vector<std::string> args;
    if (!peer.read_command(args)) return;
    // CLIENT SETNAME with its name is three words, so the name is the last. Any other command is
    // recorded as "?" and breaks the comparison at the end.
    const std::string name = args.size() == 3 ? args[2] : "?";
    if (name.ends_with("-client-2")) {
      peer.send("-ERR no names today\r\n");
    } else {
      {
        std::lock_guard lock(m);
        named.push_back(name);
      }
      peer.send("+OK\r\n");
    }
    peer.hold();
  });
  RoleEnv other("realm");
  // Four clients are asked for and the third is refused. The exact list below also shows that the
  // fourth was not named after the refusal.
  auto refused = run(new_rilo_pool(scripted.redis_url(), 4));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Failed to set client name for client 2: RedisError { kind: Server, message: \"ERR no names today\" }");
  std::lock_guard lock(m);
  EXPECT_EQ(named, (std::vector<std::string>{"vyn-realm-client-0", "vyn-realm-client-1"}));
}

TEST_F(RiloPoolTest, DealsCommandsInTurn) {
  auto pool = run(new_rilo_pool(server_->url(), 3));
  ASSERT_TRUE(pool) << pool.error().message;
  std::vector<int64_t> ids;
  for (int i = 0; i < 6; ++i) {
    // CLIENT ID answers with the id of the connection that carried it. Each command finishes
    // before the next is sent, so six commands on three clients must give a pattern such as 5 6 7
    // 5 6 7, whichever client starts.
    auto r = run(pool->command(RedisCommand("CLIENT").arg("ID")));
    ASSERT_TRUE(r) << r.error().message;
    ids.push_back(r->integer);
  }
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ids[i], ids[i + 3]);
}

TEST_F(RiloPoolTest, ManyTasksShareFewClientsAndTransactionsStayWhole) {
  auto pool = run(new_rilo_pool(server_->url(), 2));
  ASSERT_TRUE(pool) << pool.error().message;
  const RiloPool p = *pool;
  constexpr int TASKS = 64;
  std::vector<std::future<bool>> done;
  for (int t = 0; t < TASKS; ++t) {
    // The pool handle and the task number are captured by value, and co_spawn keeps its own copy
    // of the closure while the coroutine runs. The loop's local closure may therefore go out of
    // scope.
    auto task = [p, t]() -> boost::asio::awaitable<bool> {
      const std::string key = "k" + std::to_string(t), value = "v" + std::to_string(t);
      for (int i = 0; i < 20; ++i) {
        auto n = co_await p.command(std::move(RedisCommand("INCR").arg("shared")));
        if (!n || n->type != RedisReply::Type::Integer) co_return false;
        RedisCommand tx[] = {std::move(RedisCommand("SET").arg(key).arg(value)), std::move(RedisCommand("GET").arg(key))};
        auto replies = co_await p.transaction(tx);
        // Each task has its own key and value, while 64 tasks share two connections. A reply that
        // belonged to another task would show here as a foreign value.
        if (!replies || replies->size() != 2 || (*replies)[1].str != value) co_return false;
      }
      co_return true;
    };
    done.push_back(boost::asio::co_spawn(runner_.io(), task, boost::asio::use_future));
  }
  for (auto& f : done) EXPECT_TRUE(f.get());
  // 64 tasks times 20 rounds is 1280: no increment was lost or sent twice.
  EXPECT_EQ(raw_->get("shared"), std::to_string(TASKS * 20));

  // An error reply answers its own command only.
  RedisCommand mixed[] = {std::move(RedisCommand("SET").arg("a").arg("1")), std::move(RedisCommand("INCR").arg("k0")),
                          std::move(RedisCommand("GET").arg("a"))};
  // k0 holds "v0" from the first task, so INCR on it is refused. The pipeline as a whole still
  // succeeds and carries the error in slot 1, whereas the same command sent alone below returns it
  // as its own failure.
  auto replies = run(p.pipeline(mixed));
  ASSERT_TRUE(replies);
  EXPECT_TRUE((*replies)[1].is_error());
  EXPECT_EQ((*replies)[2].str, "1");
  auto refused = run(p.command(RedisCommand("INCR").arg("k0")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RedisErrorKind::Server);
  // A transaction refused while queueing fails whole.
  RedisCommand bad_tx[] = {std::move(RedisCommand("SET").arg("b").arg("1")), std::move(RedisCommand("NOSUCHCOMMAND"))};
  // Redis discards a transaction when one of its commands was refused at queueing, so the valid
  // SET of b must leave no trace.
  EXPECT_FALSE(run(p.transaction(bad_tx)));
  EXPECT_EQ(raw_->get("b"), std::nullopt);
}

TEST(RiloReconnectDelayTest, DoublesFromTheFirstDelayUpToTheCap) {
  const RiloPoolSettings s;
  struct Case {
    uint32_t attempt, jitter;
    int64_t want_ms;
  };
  // The delay is 100 ms doubled per further attempt, plus the jitter, and the cap applies to the
  // sum. Attempt 4 gives 100 * 8 = 800, attempt 9 gives 25600 + 99 = 25699, and attempt 10 would
  // be 51200 and is cut to 30000. Very large attempt numbers must stay at the cap and not
  // overflow.
  const Case cases[] = {{1, 0, 100},    {1, 99, 199},   {2, 50, 250},       {4, 0, 800},
                        {9, 99, 25699}, {10, 0, 30000}, {1000, 99, 30000}, {~0u, 0, 30000}};
  for (const auto& c : cases)
    EXPECT_EQ(rilo_reconnect_delay(s, c.attempt, c.jitter).count(), c.want_ms) << c.attempt << " " << c.jitter;
}

// The server dies under the pool and comes back on its port: what was in flight fails at
// once, what is sent meanwhile waits, and every client reconnects by itself.
TEST(RiloPoolReliabilityTest, InFlightCommandsFailAndTheClientsReconnect) {
  auto server = RedisServer::start({.persistent = true});
  AsioRunner runner(2);
  {
    auto pool = runner.run(new_rilo_pool(server->url(), 2));
    ASSERT_TRUE(pool) << pool.error().message;
    ASSERT_TRUE(runner.run(pool->command(RedisCommand("SET").arg("kept").arg("1"))));

    // A blocking read on each client stays in flight until the server goes.
    RedisCommand blpop("BLPOP");
    blpop.arg("nothing").arg("25");
    // command_on picks the client by index, so that both clients have a command in flight.
    auto blocked0 = boost::asio::co_spawn(runner.io(), pool->command_on(0, blpop), boost::asio::use_future);
    auto blocked1 = boost::asio::co_spawn(runner.io(), pool->command_on(1, blpop), boost::asio::use_future);
    {
      RawRedis raw(server->admin_port());
      const auto until = std::chrono::steady_clock::now() + 30s;
      // The server has to report both reads as blocked before it is killed. A command not yet sent
      // at that moment would wait for the reconnect instead of failing.
      while (raw.command({"INFO", "clients"}).str.find("blocked_clients:2") == std::string::npos &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    }
    server->kill_now();
    auto r0 = blocked0.get();
    auto r1 = blocked1.get();
    ASSERT_FALSE(r0);
    ASSERT_FALSE(r1);
    EXPECT_EQ(r0.error().kind, RedisErrorKind::Io);

    // Sent while the server is down: waits for the reconnect.
    RedisCommand get("GET");
    get.arg("kept");
    auto later = boost::asio::co_spawn(runner.io(), pool->command(get), boost::asio::use_future);
    server->restart();
    auto got = later.get();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->str, "1");
    for (size_t i = 0; i < 2; ++i) {
      // Commands are dealt in turn, so two of them reach both clients. Once both have answered,
      // both reconnects are finished and the status below is settled.
      auto r = runner.run(pool->command(RedisCommand("PING")));
      ASSERT_TRUE(r) << r.error().message;
    }
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_TRUE(pool->status(i).connected);
      EXPECT_EQ(pool->status(i).reconnects, 1u);
    }
  }
}
