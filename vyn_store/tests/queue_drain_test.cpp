/*
 * Checks the store's Redis-backed queues by pushing typed items through the store, reading them
 * back, and comparing the raw lists and keys through a second client, raw_. A read leaves its
 * items in the list, and a positioned read also saves a QueueOffsetState saying which positions it
 * covered. Committing that state trims those items from the head and deletes the saved state, so
 * items pushed between read and commit survive. The first tests cover the state's byte layout and
 * the metadata derived from an item; the later ones run this cycle over drain channels, bounded
 * slices and the pending-user queue.
 */
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/proof_store_fixture.hpp"

using namespace vyn_store::queue;
using namespace vyn_test;
using vyn_core::VHashOut;
using vyn_core::WithDrainQueueMetadata;
using vyn_core::ZKPublicKeyInfo;

namespace {

// The field modulus, used to build inputs at and above the canonical range: P + 5 still fits in 64
// bits and stands for the element 5.
constexpr uint64_t P = field::GoldilocksField::ORDER;

// Only the first element of each hash varies, because the derived item id is built from those two:
// key_info(3, 4) gives 3 + 4 = 7.
ZKPublicKeyInfo key_info(uint64_t a, uint64_t b) {
  return {VHashOut::from_elements(a, 11, 12, 13), VHashOut::from_elements(b, 21, 22, 23)};
}

// A payload whose encoded size grows with its name, which lets the slice test choose item sizes.
// decode must read the fields in the order encode writes them, and it passes on the reader's first
// error.
struct Deploy {
  uint64_t code = 0;
  std::string name;
  void encode(util::ByteWriter& w) const {
    w.put_u64(code);
    w.put_string(name);
  }
  static util::DecodeResult<Deploy> decode(util::ByteReader& r) {
    auto c = r.get_u64();
    if (!c) return std::unexpected(c.error());
    auto n = r.get_string();
    if (!n) return std::unexpected(n.error());
    return Deploy{*c, *n};
  }
  friend bool operator==(const Deploy&, const Deploy&) = default;
};
using DeployItem = WithDrainQueueMetadata<Deploy>;

// A pending user as the realm queues it: a Merkle proof of the user's leaf.
struct PendingUser {
  VHashOut root;
  VHashOut value;
  uint64_t index = 0;
  std::vector<VHashOut> siblings;

  static constexpr std::string_view record_name = "MerkleProofCore";
  // Pairs each record field name with its member. The pending queue stores users in this record
  // form, so a change here changes the stored bytes.
  static constexpr auto fields() {
    return std::tuple{vyn_core::record::field("root", &PendingUser::root),
                      vyn_core::record::field("value", &PendingUser::value),
                      vyn_core::record::field("index", &PendingUser::index),
                      vyn_core::record::field("siblings", &PendingUser::siblings)};
  }
  friend bool operator==(const PendingUser&, const PendingUser&) = default;
};

// Puts i in every part of the proof, so a mix-up between two users shows in a full comparison as
// well as in the index.
PendingUser user(uint64_t i) {
  return {VHashOut::from_elements(i, 0, 0, 0), VHashOut::from_elements(0, i, 0, 0), i,
          {VHashOut::from_elements(1, 2, 3, i)}};
}

std::vector<uint64_t> indices(const std::vector<PendingUser>& users) {
  std::vector<uint64_t> out;
  for (auto& u : users) out.push_back(u.index);
  return out;
}

}  // namespace

TEST(QueueOffsetStateTest, FortyLittleEndianBytes) {
  // Five 64-bit values: first position, last position, checkpoint, channel and count. The last
  // position is inclusive, so positions 0 to 4 make a count of 5.
  const QueueOffsetState s{0, 4, 12, 7, 5};
  const auto b = s.to_bytes();
  const std::array<uint8_t, 40> want = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0,
                                        0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(b, want);
  EXPECT_EQ(*QueueOffsetState::from_bytes(b), s);
  EXPECT_FALSE(QueueOffsetState::from_bytes(std::span<const uint8_t>(b).first(39)));
  // With nothing read, the last position is 0 + 0 - 1, which wraps to the largest 64-bit value.
  // Code that uses the end position has to look at the count first.
  EXPECT_EQ(QueueOffsetState::of_read(0, 9, 3), (QueueOffsetState{0, ~uint64_t{0}, 9, 3, 0}));
}

TEST(DrainMetadataTest, PerItemType) {
  EXPECT_EQ(drain_metadata(key_info(3, 4)), (DrainQueueMetadata{57511352751969106ULL, 0, 7}));
  // Canonical values, summed modulo 2^64.
  EXPECT_EQ(drain_metadata(key_info(P + 5, 6)).item_id, 11u);
  // The sum wraps as a plain integer, not as a field element: it comes to 2^64 - 2^33, where field
  // addition would give P - 2.
  EXPECT_EQ(drain_metadata(key_info(P - 1, P - 1)).item_id, (P - 1) + (P - 1));
  const DeployItem d{{1, "c"}, {5, 6, 7}};
  EXPECT_EQ(drain_metadata(d), (DrainQueueMetadata{5, 6, 7}));
}

TEST_F(ProofStoreTest, RegistrationsLandInTheirChannel) {
  vyn_test::LogCapture log("vyn_store::queue::redis_queue");
  ASSERT_TRUE(run(store().cdq_push_imm(key_info(1, 2))));
  ASSERT_TRUE(run(store().cdq_push_imm(key_info(3, 4))));
  // The channel number is spelled out so that the test pins the real key; a changed constant would
  // leave items already queued under the old key unread.
  const std::string key = "PSWQV1-abc-PSDQV1_-57511352751969106";
  EXPECT_TRUE(log.contains("debug|Pushing job id to queue: \"" + key + "\""));
  auto raw = raw_->strings({"LRANGE", key, "0", "-1"});
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0], text(vyn_core::encode_record(key_info(1, 2))));
  // Redis answers -1 for a key that exists without an expiry, so queued registrations do not time
  // out.
  EXPECT_EQ(raw_->integer({"TTL", key}), -1);
  auto items = run(store().cdq_peek_imm<ZKPublicKeyInfo>(REGISTER_USER_CHANNEL));
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ(*items, (std::vector{key_info(1, 2), key_info(3, 4)}));
  // A channel nobody pushed to reads as an empty list, not as an error.
  EXPECT_TRUE(run(store().cdq_peek_imm<ZKPublicKeyInfo>(99))->empty());
  EXPECT_EQ(raw_->integer({"LLEN", key}), 2);  // looking removes nothing
}

TEST_F(ProofStoreTest, WrappedItemsUseTheirHeaderForm) {
  const DeployItem d{{42, "counter"}, {7, 3, 9}};
  ASSERT_TRUE(run(store().cdq_push_imm(d)));
  auto raw = raw_->strings({"LRANGE", "PSWQV1-abc-PSDQV1_-7", "0", "-1"});
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0], text(*d.to_bytes()));
  // The header is three big-endian 64-bit values, unlike the little-endian offset state. The
  // explicit length 24 is needed because the literal starts with a zero byte, where a plain C
  // string would end.
  EXPECT_EQ(raw[0].substr(0, 24), std::string("\0\0\0\0\0\0\0\x07\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\x09", 24));
  auto items = run(store().cdq_peek_imm<DeployItem>(7));
  ASSERT_TRUE(items);
  EXPECT_EQ((*items)[0].data, d.data);
  EXPECT_EQ((*items)[0].metadata, d.metadata);

  // One short element spoils every read of the channel and is not removed.
  raw_->command({"RPUSH", "PSWQV1-abc-PSDQV1_-7", "short"});
  auto bad = run(store().cdq_peek_imm<DeployItem>(7));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "not enough bytes for deserializing WithDrainQueueMetadata<T>, need at least 24, got 5");
  EXPECT_FALSE(run(store().peek_with_position<DeployItem>(std::nullopt, 7, 1)));
  // The failed positioned read must not leave a saved state, or a later commit could trim items
  // that no caller received.
  EXPECT_EQ(raw_->integer({"EXISTS", "PSWQV1-abc-DRAIN_CONSUMPTION_STATE-7"}), 0);
  EXPECT_EQ(raw_->integer({"LLEN", "PSWQV1-abc-PSDQV1_-7"}), 2);
}

TEST_F(ProofStoreTest, ReadThenPushThenCommit) {
  vyn_test::LogCapture log("vyn_store::queue::redis_queue");
  const uint64_t ch = REGISTER_USER_CHANNEL;
  for (uint64_t i = 1; i <= 3; ++i) ASSERT_TRUE(run(store().cdq_push_imm(key_info(i, 0))));
  auto read = run(store().peek_with_position<ZKPublicKeyInfo>(2, ch, 12));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->first, (std::vector{key_info(1, 0), key_info(2, 0)}));
  // Two of the three queued items were read, so the range is 0 to 1 even though the limit and the
  // queue would allow different ends.
  EXPECT_EQ(read->second, (QueueOffsetState{0, 1, 12, ch, 2}));
  EXPECT_TRUE(log.contains("debug|Consumed redis 2 items from drain queue " + std::to_string(ch) + " for checkpoint 12"));
  const std::string saved_key = "PSWQV1-abc-DRAIN_CONSUMPTION_STATE-" + std::to_string(ch);
  const auto saved = raw_->get(saved_key);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, text(read->second.to_bytes()));
  // Kept until committed, however long the block waits.
  EXPECT_EQ(raw_->integer({"TTL", saved_key}), -1);

  // A second read returns the same head and replaces the saved read.
  auto again = run(store().peek_with_position<ZKPublicKeyInfo>(2, ch, 13));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first, read->first);
  EXPECT_EQ(run(store().get_last_peek_offset(ch))->value().checkpoint_id, 13u);

  // These land behind the items already read. The commit has to trim by the saved count, 2, and
  // not by the list's present length, 5, leaving items 3, 4 and 5.
  for (uint64_t i = 4; i <= 5; ++i) ASSERT_TRUE(run(store().cdq_push_imm(key_info(i, 0))));
  auto last = run(store().get_last_peek_offset(ch));
  ASSERT_TRUE(last && *last);
  // The server's counters are cumulative, so the check compares against values taken just before
  // the commit.
  const int64_t multi = raw_->command_calls("multi"), exec = raw_->command_calls("exec");
  ASSERT_TRUE(run(store().commit_offset(**last)));
  EXPECT_EQ(raw_->command_calls("multi"), multi + 1);  // trim and forget in one transaction
  EXPECT_EQ(raw_->command_calls("exec"), exec + 1);
  EXPECT_TRUE(log.contains("debug|Consumed redis 2 items for checkpoint 13"));
  EXPECT_EQ(*run(store().cdq_peek_imm<ZKPublicKeyInfo>(ch)), (std::vector{key_info(3, 0), key_info(4, 0), key_info(5, 0)}));
  // The outer result is a success and the optional inside it is empty: no read is waiting for a
  // commit.
  EXPECT_FALSE(*run(store().get_last_peek_offset(ch)));
  EXPECT_EQ(raw_->integer({"EXISTS", saved_key}), 0);
}

TEST_F(ProofStoreTest, EmptyAndUnlimitedReads) {
  const uint64_t ch = REGISTER_USER_CHANNEL;
  auto empty = run(store().peek_with_position<ZKPublicKeyInfo>(5, ch, 8));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->first.empty());
  EXPECT_EQ(empty->second, (QueueOffsetState{0, ~uint64_t{0}, 8, ch, 0}));
  // An empty read is saved as well, so its checkpoint can still be looked up.
  EXPECT_EQ(**run(store().get_last_peek_offset(ch)), empty->second);
  const int64_t calls = raw_->command_calls("ltrim") + raw_->command_calls("multi");
  ASSERT_TRUE(run(store().commit_offset(empty->second)));  // nothing read: nothing touched
  EXPECT_EQ(raw_->command_calls("ltrim") + raw_->command_calls("multi"), calls);
  // Committing an empty read returns early and leaves its saved state in place, unlike a commit
  // that trims items.
  EXPECT_TRUE(*run(store().get_last_peek_offset(ch)));

  for (uint64_t i = 1; i <= 4; ++i) ASSERT_TRUE(run(store().cdq_push_imm(key_info(i, 0))));
  // No limit, a limit of 0 and a limit above the queue's length all read the four items. In
  // peek_slice, by contrast, a limit of 0 reads none.
  for (std::optional<uint64_t> limit : {std::optional<uint64_t>{}, std::optional<uint64_t>{0}, std::optional<uint64_t>{9}}) {
    auto r = run(store().peek_with_position<ZKPublicKeyInfo>(limit, ch, 8));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.size(), 4u);
    EXPECT_EQ(r->second.consumed_count, 4u);
    EXPECT_EQ(r->second.end_position, 3u);
  }
  raw_->command({"SET", "PSWQV1-abc-DRAIN_CONSUMPTION_STATE-5", "garbage"});
  // The seven bytes of "garbage" are not a 40-byte state, which is an error, while the channel
  // below with no saved key gives a successful empty result.
  EXPECT_FALSE(run(store().get_last_peek_offset(5)));
  EXPECT_FALSE(*run(store().get_last_peek_offset(6)));
}

// A bounded read stops at its item limit or before the item that would take it past its
// byte bound, whichever comes first, but always reads the first item; it says whether
// more are queued, and decodes nothing past its slice.
TEST_F(ProofStoreTest, SlicesAreBoundedInItemsAndBytes) {
  const uint64_t ch = 7;
  auto none = run(store().peek_slice<DeployItem>(4, 1000, ch));
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->items.empty());
  EXPECT_FALSE(none->more);

  std::vector<DeployItem> queued;
  std::vector<uint64_t> size;
  for (uint64_t i = 0; i < 5; ++i) {
    // The third item is much larger than the others, so a byte bound that fits the first two stops
    // well before it.
    queued.push_back({{i, std::string(i == 2 ? 1000 : 100, 'x')}, {ch, 1, i}});
    size.push_back(encode_item(queued.back())->size());
    ASSERT_TRUE(run(store().cdq_push_imm(queued.back())));
  }
  const uint64_t all = size[0] + size[1] + size[2] + size[3] + size[4];
  struct Case {
    uint64_t limit, bytes;
    size_t items;
    bool more;
  };
  // The byte bound is inclusive: size[0] + size[1] admits two items and one byte less admits one.
  // A bound of 0 still yields the first item, so a reader can always advance, but an item limit of
  // 0 wins over that rule.
  const Case cases[] = {
      {10, all, 5, false},            {5, all, 5, false},          {3, all, 3, true},
      {10, size[0] + size[1], 2, true}, {10, size[0] + size[1] - 1, 1, true}, {10, 0, 1, true},
      {10, all - 1, 4, true},         {0, all, 0, true},
  };
  for (const auto& c : cases) {
    auto slice = run(store().peek_slice<DeployItem>(c.limit, c.bytes, ch));
    ASSERT_TRUE(slice) << slice.error().message;
    ASSERT_EQ(slice->items.size(), c.items) << c.limit << " items, " << c.bytes << " bytes";
    EXPECT_EQ(slice->more, c.more) << c.limit << " items, " << c.bytes << " bytes";
    for (size_t k = 0; k < c.items; ++k) EXPECT_EQ(slice->items[k].data, queued[k].data);
  }

  // A positioned slice saves what it read; an item past the slice that does not decode
  // spoils the whole read only.
  raw_->command({"RPUSH", "PSWQV1-abc-PSDQV1_-7", "short"});
  auto read = run(store().peek_slice_with_position<DeployItem>(10, size[0] + size[1], ch, 4));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->first.size(), 2u);
  EXPECT_EQ(read->second, (QueueOffsetState{0, 1, 4, ch, 2}));
  EXPECT_EQ(**run(store().get_last_peek_offset(ch)), read->second);
  // With both bounds out of the way the slice reaches the short sixth element, and the whole read
  // fails instead of returning the five good items.
  EXPECT_FALSE(run(store().peek_slice<DeployItem>(10, ~uint64_t{0}, ch)));
  EXPECT_EQ(run(store().cdq_len_imm(ch)).value(), 6u);
}

TEST_F(ProofStoreTest, PendingUsers) {
  vyn_test::LogCapture log("vyn_store::queue::redis_queue");
  const auto pending = store().pending_users();
  EXPECT_EQ(*run(pending.get_pending_users_count()), 0u);
  auto none = run(pending.peek_with_position<PendingUser>(3, 4));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->first.empty());
  // This queue has no channels of its own, so its states carry channel 0.
  EXPECT_EQ(none->second, (QueueOffsetState{0, ~uint64_t{0}, 4, 0, 0}));
  // The wrapped end position is printed as a signed number, so the range reads as 0, a dash, then
  // -1.
  EXPECT_TRUE(log.contains("debug|Consumed 0 users from positions 0--1 for checkpoint 4"));

  const int64_t pushes = raw_->command_calls("rpush");
  ASSERT_TRUE(run(pending.push_pending_users(std::span<const PendingUser>{})));
  EXPECT_EQ(raw_->command_calls("rpush"), pushes);
  std::vector<PendingUser> five = {user(1), user(2), user(3), user(4), user(5)};
  ASSERT_TRUE(run(pending.push_pending_users(std::span<const PendingUser>(five))));
  // One RPUSH is counted for each user, and the empty span above sends none.
  EXPECT_EQ(raw_->command_calls("rpush"), pushes + 5);
  EXPECT_EQ(raw_->strings({"LRANGE", "RMPUQ-abc-PENDING_USERS", "0", "0"})[0], text(vyn_core::encode_record(user(1))));

  auto read = run(pending.peek_with_position<PendingUser>(3, 21));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(indices(read->first), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(read->second, (QueueOffsetState{0, 2, 21, 0, 3}));
  EXPECT_EQ(raw_->get("RMPUQ-abc-CONSUMPTION_STATE"), text(read->second.to_bytes()));
  EXPECT_EQ(raw_->integer({"TTL", "RMPUQ-abc-CONSUMPTION_STATE"}), -1);
  EXPECT_TRUE(log.contains("debug|Consumed 3 users from positions 0-2 for checkpoint 21"));

  std::vector<PendingUser> two = {user(6), user(7)};
  ASSERT_TRUE(run(pending.push_pending_users(std::span<const PendingUser>(two))));
  auto last = run(pending.get_last_peek_offset());
  ASSERT_TRUE(last && *last);
  auto state = **last;
  // The commit works on this queue's own keys, so a foreign channel number in the state must not
  // redirect it.
  state.channel_id = 99;  // not looked at
  ASSERT_TRUE(run(pending.commit_offset(state)));
  EXPECT_TRUE(log.contains("debug|Committed consumption of 3 users for checkpoint 21"));
  EXPECT_EQ(*run(pending.get_pending_users_count()), 4u);
  // Here too a limit of 0 means all: seven users pushed less the three committed leaves users 4 to
  // 7, again numbered from position 0.
  auto rest = run(pending.peek_with_position<PendingUser>(0, 22));
  ASSERT_TRUE(rest);
  EXPECT_EQ(indices(rest->first), (std::vector<uint64_t>{4, 5, 6, 7}));
  EXPECT_EQ(rest->first[0], user(4));
  ASSERT_TRUE(run(pending.commit_offset(rest->second)));
  EXPECT_FALSE(*run(pending.get_last_peek_offset()));
  EXPECT_EQ(*run(pending.get_pending_users_count()), 0u);
}
