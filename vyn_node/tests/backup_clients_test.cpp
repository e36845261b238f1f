// The backup clients over a real S3-compatible server: change sets, the recovery index and
// the failures that must leave it alone.

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

#include "support/backup_await.hpp"
#include "support/s3_server_fixture.hpp"
#include "vyn_node/backup/clients.hpp"

using namespace vyn_node::backup;
namespace asio = boost::asio;

namespace {

using vyn_test::await;

bool stale(const BackupError& e) { return e.message == "Failed to read S3 response body"; }

template <class Make>
auto settled(Make make) {
  return vyn_test::settled(make, stale);
}

struct Fixture {
  std::unique_ptr<vyn_test::S3Server> s3 = vyn_test::S3Server::start("backups");
  S3Client raw{S3Settings{"us-east-1", s3->endpoint(), {vyn_test::S3Server::ACCESS_KEY, vyn_test::S3Server::SECRET_KEY, {}}}};

  template <class Side>
  S3BackupClient<Side> client(uint32_t realm = 0) {
    auto c = await(S3BackupClient<Side>::create("backups", raw, realm));
    EXPECT_TRUE(c) << c.error().display();
    return std::move(*c);
  }
  std::string object(const std::string& key) {
    return vyn_test::settled([&] { return raw.get_object("backups", key); },
                             [](const S3Error& e) { return e.code == "BadDigest"; })
        .value_or("<missing>");
  }
  void put(const std::string& key, const std::string& body) {
    ASSERT_TRUE(await(raw.put_object("backups", key, body, "application/json")));
  }
};

}  // namespace

TEST(BackupClients, ANewClientChecksTheBucket) {
  Fixture f;
  auto bad = await(CoordinatorS3BackupClient::create("no-such-bucket", f.raw));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().status, 404);
  EXPECT_TRUE(await(RealmS3BackupClient::create("backups", f.raw, 3)));
}

TEST(BackupClients, CoordinatorChangeSetsAndTheirIndex) {
  Fixture f;
  auto c = f.client<CoordinatorSide>();
  EXPECT_EQ(c.get_changes_key(0), "coordinator/changes/0.json");
  // The first backup into an empty bucket writes an index of just that checkpoint; an empty
  // change set is uploaded like any other.
  auto b5 = c.create_backup(5, {}, {});
  EXPECT_GT(b5.timestamp, 0u);
  ASSERT_TRUE(await(c.backup_checkpoint(b5)));
  EXPECT_EQ(checkpoint_backup_from_json(f.object("coordinator/changes/5.json")).value(), b5);
  auto info = settled([&] { return c.fetch_recovery_info(); }).value();
  EXPECT_EQ(info.latest_checkpoint, 5u);
  EXPECT_EQ(info.checkpoints_available, std::vector<uint64_t>{5});

  ASSERT_TRUE(await(c.backup_checkpoint(c.create_backup(9, {{{1, 2}, {9}}}, {{3, 4}}))));
  // Again at 5: the object is replaced, the list kept, latest follows.
  auto again = c.create_backup(5, {{{7}, {7}}}, {});
  ASSERT_TRUE(await(c.backup_checkpoint(again)));
  EXPECT_EQ(settled([&] { return c.fetch_checkpoint_backup(5); }).value(), again);
  ASSERT_TRUE(await(c.backup_checkpoint(c.create_backup(2, {}, {}))));
  info = settled([&] { return c.fetch_recovery_info(); }).value();
  EXPECT_EQ(info.latest_checkpoint, 2u);
  EXPECT_EQ(info.checkpoints_available, (std::vector<uint64_t>{2, 5, 9}));
  EXPECT_EQ(settled([&] { return c.fetch_checkpoint_backup(9); }).value().pair_to_set, (std::vector<Pair>{{{1, 2}, {9}}}));

  auto missing = await(c.fetch_checkpoint_backup(77));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to fetch checkpoint backup from S3");
}

TEST(BackupClients, RealmIndexesKeepTheirRealm) {
  Fixture f;
  auto r3 = f.client<RealmSide>(3);
  EXPECT_EQ(r3.get_changes_key(17), "realm3/changes/17.json");
  auto b = r3.create_backup(17, {}, {{1}});
  EXPECT_EQ(b.realm_id, 3u);
  ASSERT_TRUE(await(r3.backup_checkpoint(b)));
  EXPECT_EQ(realm_recovery_info_from_json(f.object("realm3/recovery_info.json")).value().realm_id, 3u);
  // A stored index naming another realm keeps that id when rewritten.
  f.put("realm4/recovery_info.json", R"({"realm_id":8,"latest_checkpoint":1,"last_update_timestamp":1,"checkpoints_available":[1]})");
  auto r4 = f.client<RealmSide>(4);
  ASSERT_TRUE(await(r4.update_recovery_info(2)));
  auto info = settled([&] { return r4.fetch_recovery_info(); }).value();
  EXPECT_EQ(info.realm_id, 8u);
  EXPECT_EQ(info.checkpoints_available, (std::vector<uint64_t>{1, 2}));
  auto r0 = f.client<RealmSide>(0);
  EXPECT_EQ(r0.get_recovery_info_key(), "realm0/recovery_info.json");
}

TEST(BackupClients, OnlyAMissingIndexStartsAFreshOne) {
  Fixture f;
  auto c = f.client<CoordinatorSide>();
  // An extra field is read; a missing one is an error.
  f.put("coordinator/recovery_info.json",
        R"({"latest_checkpoint":4,"last_update_timestamp":1,"checkpoints_available":[4],"note":"x"})");
  EXPECT_EQ(settled([&] { return c.fetch_recovery_info(); }).value().latest_checkpoint, 4u);
  const std::string broken = R"({"latest_checkpoint":4,"last_update_timestamp":1})";
  f.put("coordinator/recovery_info.json", broken);
  auto read = await(c.fetch_recovery_info());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Failed to deserialize recovery info");
  // The update fails and the stored index stays as it was; so does the backup.
  EXPECT_FALSE(await(c.update_recovery_info(6)));
  auto backup = await(c.backup_checkpoint(c.create_backup(6, {}, {})));
  ASSERT_FALSE(backup);
  EXPECT_EQ(backup.error().message, "Failed to deserialize recovery info");
  EXPECT_EQ(f.object("coordinator/recovery_info.json"), broken);

  // Storage down: the index read fails with the fetch's context, nothing is rewritten.
  const std::string whole = R"({"latest_checkpoint":4,"last_update_timestamp":1,"checkpoints_available":[4]})";
  f.put("coordinator/recovery_info.json", whole);
  // s3rver answers a put before its write of the object's bytes has ended: killed in between,
  // it keeps a cut file under the new digest. The kill comes once the object reads back whole.
  ASSERT_EQ(f.object("coordinator/recovery_info.json"), whole);
  f.s3->kill();
  auto down = await(c.update_recovery_info(7));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message, "Failed to fetch recovery info from S3");
  f.s3->restart();
  EXPECT_EQ(settled([&] { return c.fetch_recovery_info(); }).value().checkpoints_available, std::vector<uint64_t>{4});
}
