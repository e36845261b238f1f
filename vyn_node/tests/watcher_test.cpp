/*
 * Pins down the byte form of watcher messages and the client that puts them on a Redis queue. The
 * first three tests need no server: they compare sizes and single bytes, send all nine kinds of
 * event through the encoder and back, and try cut or damaged input. Sender and receiver share
 * nothing but these bytes, so a change of layout has to show here. The last test starts its own
 * Redis server, sends through the client, then reads the queue directly and decodes what it finds.
 */
#include <gtest/gtest.h>

#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_node/watcher_service/watcher.hpp"

using namespace vyn_node::watcher_service;
using namespace std::chrono;

namespace {

UtcTime at(int64_t secs, int64_t nanos = 0) { return UtcTime(seconds(secs) + nanoseconds(nanos)); }

// A fixed id with recognisable values. It takes 24 bytes in a message, which the sizes below count
// on.
vyn_core::VProvingJobDataID some_id() {
  vyn_core::VProvingJobDataID id;
  id.goal_id = 77;
  id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
  id.task_index = 5;
  return id;
}

}  // namespace

TEST(WatcherMessage, TimesAndLayouts) {
  const int64_t t0 = 1754049600;  // 2025-08-01T12:00:00Z
  EXPECT_EQ(rfc3339(at(t0)), "2025-08-01T12:00:00Z");
  // A fraction is written with three, six or nine digits, whichever is the fewest that loses
  // nothing: 250 ms gives .250, one more microsecond .250001, and a single nanosecond needs all
  // nine.
  EXPECT_EQ(rfc3339(at(t0, 250'000'000)), "2025-08-01T12:00:00.250Z");
  EXPECT_EQ(rfc3339(at(t0, 250'001'000)), "2025-08-01T12:00:00.250001Z");
  EXPECT_EQ(rfc3339(at(t0, 1)), "2025-08-01T12:00:00.000000001Z");
  EXPECT_EQ(parse_rfc3339("2025-08-01T12:00:00.250Z"), at(t0, 250'000'000));
  // Years a nanosecond count cannot hold are refused, not wrapped.
  EXPECT_EQ(parse_rfc3339("9999-12-31T23:59:59Z"), std::nullopt);
  // A signed 64-bit count of nanoseconds reaches about 292 years either side of 1970, roughly 1677
  // to 2262. Both 1600 and 9999 fall outside, while the end of 2261 still fits.
  EXPECT_EQ(parse_rfc3339("1600-01-01T00:00:00Z"), std::nullopt);
  EXPECT_TRUE(parse_rfc3339("2261-12-31T23:59:59.999999999Z"));

  auto bytes = encode_watcher_message(JobCompletedEvent{some_id(), std::nullopt, 1, 2, 1});
  // The tag takes 4 bytes, the job id 24, the flag for the missing worker 1 and the three numbers
  // 8 each: 4 + 24 + 1 + 24 = 53.
  ASSERT_EQ(bytes.size(), 53u);
  EXPECT_EQ(bytes[0], 4);
  // The flag comes right after tag and job id, at offset 4 + 24, and 0 means that no worker
  // follows. With "w" the flag is followed by an 8-byte length and one character, so the size
  // grows by 9 to 62.
  EXPECT_EQ(bytes[28], 0);
  EXPECT_EQ(encode_watcher_message(JobCompletedEvent{some_id(), "w", 1, 2, 1}).size(), 62u);
  EXPECT_EQ(encode_watcher_message(JobTimeoutEvent{some_id(), std::nullopt, 1, 2}).size(), 45u);
  EXPECT_EQ(encode_watcher_message(JobStartedEvent{some_id(), "abc", 9, vyn_core::TaskId::new_random()}).size(), 71u);
  EXPECT_EQ(encode_watcher_message(UserRegistrationEvent{"", at(t0)}).size(), 20u + 20u);
  UserGutaSubmissionMetadata md{3, 8, {"a", "b", "c", "d"}, {1, 2, 3}, "", "coordinator"};
  // The 85 bytes are the tag, the numbers and the length prefixes. Added to them are the four
  // one-letter strings, the 11 letters of "coordinator", three inputs of 8 bytes and the 20
  // characters of the time.
  EXPECT_EQ(encode_watcher_message(UserGutaSubmissionEvent{1, md, at(t0)}).size(), 85u + 4 + 11 + 24 + 20);
}

TEST(WatcherMessage, RoundTripsAndRefusals) {
  const std::vector<WatcherMessage> all = {
      UserRegistrationEvent{"pk", at(1754049600, 5)},
      UserDeployContractEvent{"dep", {16, 3, "root", "", "coordinator"}, at(1754049600)},
      UserGutaSubmissionEvent{4, {3, 8, {"a", "b", "c", "d"}, {1, 2}, "n", "coordinator"}, at(1, 250'000'000)},
      JobStartedEvent{some_id(), "w", 10, vyn_core::TaskId::new_random()},
      JobCompletedEvent{some_id(), "w", 10, 20, 10},
      JobTimeoutEvent{some_id(), std::nullopt, 10, 30},
      BackupProofEvent{some_id(), {1, 2, 3}, 4, 5},
      BackupWitnessEvent{some_id(), {}, 4, 5},
      CheckpointCommittedEvent{7, {some_id(), some_id()}, 2, at(1754049600, 5), {}, std::nullopt},
      CheckpointCommittedEvent{8, {}, 0, at(1754049600), {}, std::nullopt},
      CheckpointCommittedEvent{9, {some_id()}, 2, at(1754049600), {0, 3}, std::nullopt},
      CheckpointCommittedEvent{9, {some_id()}, 0, at(1754049600), {}, 3},
  };
  for (const auto& m : all) {
    const auto bytes = encode_watcher_message(m);
    auto back = decode_watcher_message(bytes);
    ASSERT_TRUE(back) << m.index() << ": " << back.error().debug();
    EXPECT_EQ(*back, m);
    // A commit read up to its time is one of the form without realms, whole.
    size_t whole_before = bytes.size();
    // For other messages whole_before stays at the full size, which no cut reaches, so each
    // shorter piece has to be refused. A commit with realms or a realm id has one exception: cut
    // right after its time, it is a complete commit of the older form.
    if (const auto* c = std::get_if<CheckpointCommittedEvent>(&m); c && (!c->realms.empty() || c->realm_id))
      whole_before = encode_watcher_message(CheckpointCommittedEvent{c->checkpoint_id, c->completed_jobs, c->aggregates,
                                                                     c->timestamp, {}, std::nullopt})
                         .size();
    for (size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_EQ(decode_watcher_message(std::span(bytes).first(cut)).has_value(), cut == whole_before)
          << m.index() << " cut at " << cut;
  }
  // Tags run from 0 to 8, so 9 is the first one out of range.
  const std::vector<uint8_t> tag9 = {9, 0, 0, 0};
  auto bad = decode_watcher_message(tag9);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().debug().find("expected variant index 0 <= i < 9"), std::string::npos);
}

// A commit's bytes as senders wrote them: kept and queued commits from before realms were
// named end at their time and read as naming none; the realms and the realm id follow it.
TEST(WatcherMessage, CommitLayouts) {
  // Built by hand and not with the encoder, so that a change made to encoder and decoder alike
  // still fails here. Numbers are little-endian, the tag in 4 bytes and the checkpoint in 8.
  std::vector<uint8_t> base = {8, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};  // tag 8, checkpoint 5
  for (uint8_t b : {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}) base.push_back(b);  // no jobs, 2 aggregates
  const std::string t = "2025-08-01T12:00:00Z";
  // The length of the time text, 20, as an 8-byte number: the low byte here, then seven zeros.
  base.push_back(static_cast<uint8_t>(t.size()));
  for (int i = 0; i < 7; ++i) base.push_back(0);
  base.insert(base.end(), t.begin(), t.end());
  // Works on a copy, so each case gets the same untouched beginning.
  const auto with = [&](std::vector<uint8_t> tail) {
    auto b = base;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<CheckpointCommittedEvent> read;  // nothing: refused
  };
  const CheckpointCommittedEvent old{5, {}, 2, at(1754049600), {}, std::nullopt};
  // The tail is a count of realms in 8 bytes, the realms in 8 bytes each, then a flag and, if it
  // is 1, the realm id. Two realms thus take 8 + 16 + 1 = 25 bytes. Once a tail has begun it must
  // be complete: a missing flag, a flag other than 0 or 1, and a count of 9 with only 9 bytes left
  // are all refused.
  const std::vector<Case> cases = {
      {"an old commit", base, old},
      {"realms 1 and 4, no realm id",
       with({2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}),
       CheckpointCommittedEvent{5, {}, 2, at(1754049600), {1, 4}, std::nullopt}},
      {"a realm's commit", with({0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0}),
       CheckpointCommittedEvent{5, {}, 2, at(1754049600), {}, 3}},
      {"realms without the realm id's flag", with({0, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
      {"a realm id's flag of 2", with({0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
      {"more realms than bytes", with({9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = decode_watcher_message(c.bytes);
    ASSERT_EQ(m.has_value(), c.read.has_value()) << (m ? "" : m.error().debug());
    if (!c.read) continue;
    EXPECT_EQ(std::get<CheckpointCommittedEvent>(*m), *c.read);
    // Encoding has to give back the very same bytes, so a commit that names no realms is still
    // written in the older, shorter form.
    EXPECT_EQ(encode_watcher_message(*m), c.bytes);
  }
}

TEST(WatcherClient, SendsOntoTheQueue) {
  // Declared first so that it is destroyed last, after the runner and the client that use it.
  auto server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner;
  auto client = runner.run(WatcherClient::create(server->url()));
  ASSERT_TRUE(client) << client.error().debug();
  client->set_node_id("3");
  ASSERT_TRUE(runner.run(client->register_user("pk-1")));
  const WatcherMessage done = JobCompletedEvent{some_id(), "w", 1, 2, 1};
  // An event built by the caller takes the same way onto the queue as one made by a helper such as
  // register_user.
  ASSERT_TRUE(runner.run(client->send_event(done)));
  // Over the queue's 64 KiB bound.
  EXPECT_FALSE(runner.run(client->send_event(BackupProofEvent{some_id(), std::vector<uint8_t>(70000, 1), 0, 0})));

  // A second, separate connection to the queue by its name, so the check sees what is really in
  // Redis and not what the client remembers.
  auto q = runner.run(vyn_store::queue::RsmqQueue::create(server->url(), "watcher_rsmq", 2)).value();
  const auto id = vyn_store::queue::QueueId::named("watcher_rsmq");
  // The 30 s of visibility hide the first message from the next receive, which therefore returns
  // the second one. Nothing is deleted in between.
  auto first = runner.run(q->receive_message_with_id(id, seconds(30))).value();
  ASSERT_TRUE(first);
  auto m1 = decode_watcher_message(first->message).value();
  ASSERT_TRUE(std::holds_alternative<UserRegistrationEvent>(m1));
  EXPECT_EQ(std::get<UserRegistrationEvent>(m1).public_key, "pk-1");
  auto second = runner.run(q->receive_message_with_id(id, seconds(30))).value();
  ASSERT_TRUE(second);
  EXPECT_EQ(decode_watcher_message(second->message).value(), done);
}
