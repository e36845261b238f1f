// The fault seam: which command it strikes, what reaches the store, and that it strikes once.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_store/fault.hpp"
#include "vyn_store/queue/pool.hpp"
#include "vyn_store/store/vyn_store.hpp"

namespace fault = vyn_store::fault;
using namespace vyn_store::queue;

namespace {

class FaultSeamRedis : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vyn_test::RedisServerOptions options;
    options.password = "seam-pass";  // the session's AUTH must not count
    server_ = vyn_test::RedisServer::start(options).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    fault::disarm();
    raw_.emplace(server_->admin_port(), server_->password());
    raw_->command({"FLUSHALL"});
    pool_ = runner_.run(new_redis_async_pool(server_->url(), 2));
    ASSERT_TRUE(pool_) << pool_.error().what();
  }
  void TearDown() override { fault::disarm(); }

  enum class Form { Command, Pipeline, Transaction };

  // INCR of a, b and c in the given form; the error text when the call failed.
  std::optional<std::string> incr_abc(Form form) {
    return runner_.run([](RedisPool pool, Form form) -> boost::asio::awaitable<std::optional<std::string>> {
      auto conn = co_await pool.get();
      if (!conn) co_return conn.error().what();
      std::vector<RedisCommand> cmds;
      for (const char* k : {"a", "b", "c"}) cmds.push_back(std::move(RedisCommand("INCR").arg(k)));
      if (form == Form::Command) {
        for (const auto& c : cmds)
          if (auto r = co_await (*conn)->command(c); !r) co_return r.error().what();
        co_return std::nullopt;
      }
      RedisResult<std::vector<RedisReply>> r;
      if (form == Form::Pipeline) r = co_await (*conn)->pipeline(cmds);
      else r = co_await (*conn)->transaction(cmds);
      if (!r) co_return r.error().what();
      co_return std::nullopt;
    }(*pool_, form));
  }
  std::string applied() {
    std::string out;
    for (const char* k : {"a", "b", "c"})
      if (raw_->get(k)) out += k;
    return out;
  }

  static vyn_test::RedisServer* server_;
  vyn_test::AsioRunner runner_{2};
  std::optional<vyn_test::RawRedis> raw_;
  RedisResult<RedisPool> pool_{std::unexpected(RedisError{RedisErrorKind::Connect, ""})};
};

vyn_test::RedisServer* FaultSeamRedis::server_ = nullptr;

TEST_F(FaultSeamRedis, StrikesTheNthCommandOnceAndAppliesWhatWasSent) {
  struct Case {
    Form form;
    uint64_t nth;
    fault::Mode mode;
    const char* applied;  // keys written once the call returned
  };
  using M = fault::Mode;
  const Case cases[] = {
      {Form::Command, 1, M::Refuse, ""},          {Form::Command, 2, M::Refuse, "a"},
      {Form::Command, 2, M::LoseReply, "ab"},     {Form::Command, 3, M::LoseReply, "abc"},
      {Form::Pipeline, 1, M::Refuse, ""},         {Form::Pipeline, 3, M::Refuse, "ab"},
      {Form::Pipeline, 1, M::LoseReply, "a"},     {Form::Pipeline, 2, M::LoseReply, "ab"},
      {Form::Transaction, 2, M::Refuse, ""},      {Form::Transaction, 1, M::LoseReply, "abc"},
      {Form::Transaction, 3, M::LoseReply, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(c.form) << ", nth " << c.nth << ", mode "
                                      << static_cast<int>(c.mode));
    raw_->command({"FLUSHALL"});
    fault::arm(c.nth, c.mode);
    EXPECT_FALSE(fault::fired());
    auto err = incr_abc(c.form);
    ASSERT_TRUE(err.has_value());
    EXPECT_NE(err->find("Redis connection error"), std::string::npos) << *err;
    EXPECT_TRUE(fault::fired());
    EXPECT_EQ(applied(), c.applied);
    // The broken connection is dropped; the next call is served and nothing strikes twice.
    raw_->command({"FLUSHALL"});
    EXPECT_EQ(incr_abc(c.form), std::nullopt);
    EXPECT_EQ(applied(), "abc");
    fault::disarm();
  }
}

TEST_F(FaultSeamRedis, CountsEachCommandOfABatchButNotTheSession) {
  fault::reset_count();
  ASSERT_EQ(incr_abc(Form::Command), std::nullopt);  // a new connection: AUTH is sent first
  EXPECT_EQ(fault::count(), 3u);
  ASSERT_EQ(incr_abc(Form::Pipeline), std::nullopt);
  ASSERT_EQ(incr_abc(Form::Transaction), std::nullopt);
  EXPECT_EQ(fault::count(), 9u);
  // Armed past the end, or disarmed, nothing strikes; arm() restarts the count.
  fault::arm(4, fault::Mode::Refuse);
  EXPECT_EQ(incr_abc(Form::Pipeline), std::nullopt);
  EXPECT_EQ(fault::count(), 3u);
  fault::disarm();
  EXPECT_EQ(incr_abc(Form::Pipeline), std::nullopt);
  EXPECT_FALSE(fault::fired());
}

TEST(FaultSeamKeyValue, EachRequestCountsAndALostReplyIsApplied) {
  const auto dir = std::filesystem::temp_directory_path() / ("fault-seam-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    auto store = vyn_store::store::VYNStore::open(
        vyn_store::store::Backend{vyn_store::store::LmdbxConfig{(dir / "db").string(), 1}});
    ASSERT_TRUE(store) << store.error().what();
    const kvv::Bytes k1{1}, k2{2}, v{7};
    fault::reset_count();
    ASSERT_TRUE(store->set(k1, v));
    ASSERT_TRUE(store->get_exact(k1));
    EXPECT_EQ(fault::count(), 2u);

    fault::arm(1, fault::Mode::Refuse);
    EXPECT_FALSE(store->set(k2, v));
    EXPECT_TRUE(fault::fired());
    EXPECT_EQ(*store->get_exact_if_exists(k2), std::nullopt);

    fault::arm(2, fault::Mode::LoseReply);
    EXPECT_TRUE(store->get_exact(k1));
    auto lost = store->delete_(k1);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind, kvv::KVVErrorKind::Backend);
    EXPECT_EQ(*store->get_exact_if_exists(k1), std::nullopt);  // applied all the same
    EXPECT_TRUE(store->set(k1, v));                            // once only
    fault::disarm();

    // A write of several pairs and deletions counts one request each and is struck half
    // way: refused at the 3rd, two are written; with the 3rd's reply lost, three.
    const kvv::Bytes keys[] = {{10}, {11}, {12}, {13}};
    const kvv::KVVPairRef pairs[] = {{keys[0], v}, {keys[1], v}, {keys[2], v}};
    const kvv::Bytes gone[] = {k1};
    fault::reset_count();
    ASSERT_TRUE(store->set_and_delete_many(pairs, std::span<const kvv::Bytes>()));
    EXPECT_EQ(fault::count(), 3u);
    for (const auto mode : {fault::Mode::Refuse, fault::Mode::LoseReply}) {
      ASSERT_TRUE(store->delete_many(std::span<const kvv::Bytes>(keys, 3)));
      ASSERT_TRUE(store->set(k1, v));
      fault::arm(3, mode);
      EXPECT_FALSE(store->set_and_delete_many(pairs, gone));
      EXPECT_TRUE(fault::fired());
      fault::disarm();
      EXPECT_TRUE(store->get_exact_if_exists(keys[1])->has_value());
      EXPECT_EQ(store->get_exact_if_exists(keys[2])->has_value(), mode == fault::Mode::LoseReply);
      EXPECT_TRUE(store->get_exact_if_exists(k1)->has_value());  // the deletion comes after
    }
    fault::arm(4, fault::Mode::Refuse);
    EXPECT_FALSE(store->set_and_delete_many(pairs, gone));
    fault::disarm();
    EXPECT_TRUE(store->get_exact_if_exists(keys[2])->has_value());
    EXPECT_TRUE(store->get_exact_if_exists(k1)->has_value());

    // Down at the 2nd request (its reply lost): it is applied, and every later one is
    // refused until the disarm, as after a kill.
    ASSERT_TRUE(store->delete_many(std::span<const kvv::Bytes>(keys, 4)));
    fault::arm_down(2, fault::Mode::LoseReply);
    EXPECT_FALSE(store->set_many_ref(pairs));
    EXPECT_FALSE(store->set(keys[3], v));
    EXPECT_FALSE(store->get_exact_if_exists(keys[0]));
    fault::disarm();
    EXPECT_TRUE(store->get_exact_if_exists(keys[1])->has_value());
    EXPECT_FALSE(store->get_exact_if_exists(keys[2])->has_value());
    EXPECT_FALSE(store->get_exact_if_exists(keys[3])->has_value());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
