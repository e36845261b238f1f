/*
 * Checks three parts of the realm processor that need no store or proof: its configuration, the
 * backup channel and the slot arithmetic. The configuration tests compare values derived from a
 * realm id with literals, the circuit library and the Poseidon zero hashes. The channel tests
 * drive a sender and receiver pair, then a byte budget that the two sides share. The slot tests
 * use a length held outside any object, so the test that changes it has to put the default back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_node/realm/processor/backup.hpp"
#include "vyn_node/realm/processor/config.hpp"
#include "vyn_node/realm/processor/types.hpp"

namespace {

using namespace vyn_node::realm::processor;

TEST(RealmProcessorConfig, StandardConstants) {
  const RealmConfig c0 = RealmConfig::get_standard(0);
  const RealmConfig c3 = RealmConfig::get_standard(3);
  // The decimal literal equals 0x22475554414652, the base used for realm 3 below; a realm's
  // channel is that base plus its id.
  EXPECT_EQ(c0.guta_channel_id, 9648581019518546ULL);
  EXPECT_EQ(c3.guta_channel_id, 0x22475554414652ULL + 3);
  EXPECT_EQ(c3.guta_channel_id - c0.guta_channel_id, 3u);
  EXPECT_EQ(c0.state_update_channel_tag, 0x22435354555044ULL);
  EXPECT_EQ(c3.users_per_realm, 1048576u);
  EXPECT_EQ(c3.realm_id, 3u);
  EXPECT_EQ(c3.realm_level, 4);
  EXPECT_EQ(c3.first_user_id(), 3u * 1048576u);
  // Realm 3 holds the half-open range 3145728 to 4194303: the last id is inside, 4194304 belongs
  // to the next realm and 3145727 to the one before.
  EXPECT_TRUE(c3.holds_user(4u * 1048576u - 1));
  EXPECT_FALSE(c3.holds_user(4u * 1048576u));
  EXPECT_FALSE(c3.holds_user(3u * 1048576u - 1));
  EXPECT_EQ(c0.guta_whitelist_root, c3.guta_whitelist_root);
  EXPECT_EQ(STATE_UPDATE_CHANNEL_ID, 1053495u);
}

TEST(RealmProcessorConfig, WhitelistRootIsTheLibrarysTwoGutaRoot) {
  using vyn_core::ProvingJobCircuitType;
  const auto library = vyn_crypto::common::get_cached_circuit_library();
  auto p = library.get_group_inclusion_proof(ProvingJobCircuitType::GUTATwoGUTA, ProvingJobCircuitType::GUTATwoGUTA);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(RealmConfig::get_standard(7).guta_whitelist_root, p->root);
  // Without this, the equality above would also pass if both roots were left at their default.
  EXPECT_NE(p->root, vyn_core::VHashOut{});
}

TEST(RealmProcessorConfig, RegistrationHashIsTheEmptyUserTreeRoot) {
  // Height 24 is the realm level 4 plus the 20 levels that hold 1048576 users per realm.
  const auto expected = vyn_crypto::hash::PoseidonHash::get_zero_hash<vyn_core::VHashOut>(24);
  EXPECT_EQ(RealmConfig::get_standard(1).registration_constant_hash, expected);
  EXPECT_EQ(registration_constant_hash(), expected);
}

TEST(RealmProcessorBackupChannel, SendsInOrderAndCloses) {
  auto [tx, rx] = RealmBackupChannel::create();
  EXPECT_FALSE(rx.try_receive().has_value());
  using vyn_node::backup::HandOver;
  for (uint64_t i = 1; i <= 3; ++i) {
    RealmBackupRequest r{{}, {{1, 2}}, i};
    EXPECT_EQ(tx.try_send(r, 10), HandOver::Sent);
  }
  for (uint64_t i = 1; i <= 3; ++i) {
    auto r = rx.try_receive();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->checkpoint_id, i);
  }
  std::thread t([s = tx] {
    RealmBackupRequest r{{}, {}, 9};
    (void)s.try_send(r, 10);
  });
  auto r = rx.receive_for(std::chrono::seconds(30));
  // The join also ends the thread's copy of the sender. Moving `tx` into `dropped` then destroys
  // the last one, which the closed check below depends on.
  t.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->checkpoint_id, 9u);
  { auto dropped = std::move(tx); }
  EXPECT_TRUE(rx.closed_and_empty());
  EXPECT_FALSE(rx.receive_for(std::chrono::seconds(30)).has_value());
}

// The room is shared with the task: a request that does not fit stays with the sender,
// whole, until the task gives room back; one larger than the bound goes alone.
TEST(RealmProcessorBackupChannel, ARequestGoesInOnceItsBytesFit) {
  using vyn_node::backup::HandOver;
  auto room = std::make_shared<vyn_node::backup::BackupRoom>(100);
  auto [tx, rx] = RealmBackupChannel::create(room);
  RealmBackupRequest a{{}, {{1}}, 1}, b{{}, {{2}}, 2}, big{{}, {{3}}, 3};
  EXPECT_EQ(tx.try_send(a, 60), HandOver::Sent);
  EXPECT_EQ(tx.try_send(b, 60), HandOver::NoRoom);
  // A refused request must not have been moved from, since the sender offers the same object
  // again.
  EXPECT_EQ(b.checkpoint_id, 2u);
  EXPECT_EQ(b.removed_keys.size(), 1u);
  EXPECT_EQ(room->held(), 60u);
  ASSERT_TRUE(rx.try_receive());
  EXPECT_EQ(tx.try_send(b, 60), HandOver::NoRoom) << "taking a request off the channel gives no room back";
  // The receiver's side gives the bytes back explicitly: 60 held plus 60 asked exceeds 100, and
  // only this release makes the second request fit.
  room->release(60);
  EXPECT_EQ(tx.try_send(b, 60), HandOver::Sent);
  room->release(60);
  // 500 exceeds the bound of 100 but is taken because nothing is held after the release above; the
  // peak then records 500.
  EXPECT_EQ(tx.try_send(big, 500), HandOver::Sent);
  EXPECT_EQ(room->peak(), 500u);
}

TEST(RealmProcessorBackupChannel, SendAfterReceiverGoneIsDropped) {
  auto ch = RealmBackupChannel::create();
  auto tx = std::move(ch.first);
  { auto rx = std::move(ch.second); }
  RealmBackupRequest r;
  // Zero bytes fit any room, so the refusal can come only from the missing receiver.
  EXPECT_EQ(tx.try_send(r, 0), vyn_node::backup::HandOver::Closed);
}

}  // namespace

namespace {

using namespace vyn_node::realm::processor;

TEST(RealmProcessorSlots, BoundariesAndNextStart) {
  // (time, slot, next slot start)
  struct Case {
    uint64_t t, slot, next;
  };
  // A slot includes its first millisecond and excludes its end: epoch + 6000 is already slot 1,
  // whose next start is epoch + 12000, never the time given.
  const Case cases[] = {
      {SLOT_EPOCH_MS, 0, SLOT_EPOCH_MS + 6000},
      {SLOT_EPOCH_MS + 1, 0, SLOT_EPOCH_MS + 6000},
      {SLOT_EPOCH_MS + 5999, 0, SLOT_EPOCH_MS + 6000},
      {SLOT_EPOCH_MS + 6000, 1, SLOT_EPOCH_MS + 12000},
      {SLOT_EPOCH_MS + 6000 * 1000 + 17, 1000, SLOT_EPOCH_MS + 6000 * 1001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slot_of(c.t), c.slot) << c.t;
    EXPECT_EQ(next_slot_start(c.t), c.next) << c.t;
  }
  for (uint64_t k : {0ULL, 1ULL, 2ULL, 12345ULL}) EXPECT_EQ(slot_of(SLOT_EPOCH_MS + 6000 * k), k);
}

// A network's configuration file sets the slot length both processors run on; what is not
// a length a block can start in is refused.
TEST(RealmProcessorSlots, TheNetworksConfigurationSetsTheSlotLength) {
  // The process id keeps test processes running side by side out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("vyn-slot-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto with = [&](const std::string& text) {
    const auto path = dir / "config.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read back.
    std::ofstream(path) << text;
    return vyn_node::slot_ms_from_config(path.string());
  };
  EXPECT_EQ(vyn_node::slot_ms_from_config(""), DEFAULT_SLOT_MS);
  EXPECT_EQ(with(R"({"genesis":{}})"), DEFAULT_SLOT_MS);
  EXPECT_EQ(with(R"({"network":{"chain_id":7}})"), DEFAULT_SLOT_MS);
  EXPECT_EQ(with(R"({"network":{"slot_ms":1500}})"), 1500u);
  for (const char* bad : {R"({"network":{"slot_ms":0}})", R"({"network":{"slot_ms":499}})", R"({"network":{"slot_ms":-6000}})",
                          R"({"network":{"slot_ms":"6000"}})", R"({"network":{"slot_ms":1.5}})", R"({"network":{"slot_ms":3600001}})"}) {
    const auto r = with(bad);
    // Stops here if a bad value is accepted, because the next line reads the error.
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message.find("network.slot_ms"), std::string::npos) << r.error().message;
  }
  // A named file that is absent is an error, unlike a file that merely lacks the key, which gives
  // the default.
  EXPECT_FALSE(vyn_node::slot_ms_from_config((dir / "absent.json").string()));
  std::filesystem::remove_all(dir);

  // The slots follow the length set, and the default comes back.
  vyn_node::set_slot_ms(1500);
  EXPECT_EQ(slot_of(SLOT_EPOCH_MS + 1499), 0u);
  EXPECT_EQ(slot_of(SLOT_EPOCH_MS + 1500 * 7 + 3), 7u);
  // 1500 * 7 + 3 = 10503 lies in slot 7, so the next start is 12000 after the epoch.
  EXPECT_EQ(next_slot_start(SLOT_EPOCH_MS + 1500 * 7 + 3), SLOT_EPOCH_MS + 1500 * 8);
  // The length is shared by the whole process; left at 1500, it would break the tests that count
  // in 6000 ms slots.
  vyn_node::set_slot_ms(DEFAULT_SLOT_MS);
  EXPECT_EQ(slot_of(SLOT_EPOCH_MS + 6000 * 7 + 3), 7u);
}

TEST(RealmProcessorSlots, LocalClockReadsTheWallClock) {
  const LocalClock clock;
  const uint64_t t = clock.get_current_timestamp();
  EXPECT_GT(t, SLOT_EPOCH_MS);
  const auto sys = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The system clock is read second, so it can't be behind `t` unless the wall clock is set back
  // in between.
  EXPECT_LE(t, static_cast<uint64_t>(sys));
}

}  // namespace
