#include <gtest/gtest.h>

#include "vyn_store/controllers/local/state_tracker.hpp"

using namespace vyn_store::controllers::local;
using vyn_core::VHashOut;

namespace {

VHashOut h(uint64_t a) { return VHashOut::from_elements(a, 0, 0, 0); }

// A write of `slot` from `old_value` to `new_value`; roots are numbered by the caller.
DeltaMerkleProofCore<> write(uint64_t slot, uint64_t old_value, uint64_t new_value, uint64_t old_root, uint64_t new_root) {
  return {h(old_root), h(old_value), h(new_root), h(new_value), slot, {}};
}

std::vector<uint64_t> slot_order(const VYNStateTrackerContractResult& r) {
  std::vector<uint64_t> out;
  for (const auto& u : r.slot_updates) out.push_back(u.slot_index);
  return out;
}

TEST(StateTrackerTest, NetChangesOfOneSlot) {
  VYNLocalStateTracker t;
  t.notify_update_slot_dmp(7, write(3, 10, 11, 100, 101));  // A -> B
  auto r = t.get_contract_result(7);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->slot_updates, (std::vector<TrackedSlotUpdate>{{h(10), h(11), 3}}));
  EXPECT_EQ(r->start_root, h(100));
  EXPECT_EQ(r->total_slots_modified, 1u);
  EXPECT_EQ(t.slots_modified, 1u);

  t.notify_update_slot_dmp(7, write(3, 11, 12, 101, 102));  // B -> C keeps A as the old value
  r = t.get_contract_result(7);
  EXPECT_EQ(r->slot_updates, (std::vector<TrackedSlotUpdate>{{h(10), h(12), 3}}));
  EXPECT_EQ(r->end_root, h(102));
  EXPECT_EQ(t.slots_modified, 1u);

  t.notify_update_slot_dmp(7, write(3, 12, 10, 102, 100));  // back to A: no net change
  r = t.get_contract_result(7);
  EXPECT_TRUE(r->slot_updates.empty());
  EXPECT_EQ(r->total_slots_modified, 0u);
  EXPECT_EQ(r->start_root, h(100));
  EXPECT_EQ(r->end_root, h(100));
  EXPECT_EQ(t.slots_modified, 0u);

  // The next write starts a fresh net change from its own old root and value.
  t.notify_update_slot_dmp(7, write(5, 0, 1, 200, 201));
  r = t.get_contract_result(7);
  EXPECT_EQ(r->start_root, h(200));
  EXPECT_EQ(r->slot_updates, (std::vector<TrackedSlotUpdate>{{h(0), h(1), 5}}));
  EXPECT_EQ(t.slots_modified, 1u);
}

TEST(StateTrackerTest, RevertMovesTheLastEntryIntoItsPlace) {
  VYNLocalStateTracker t;
  t.notify_update_slot_dmp(7, write(1, 0, 1, 0, 1));
  t.notify_update_slot_dmp(7, write(2, 0, 2, 1, 2));
  t.notify_update_slot_dmp(7, write(3, 0, 3, 2, 3));
  t.notify_update_slot_dmp(7, write(1, 1, 0, 3, 4));
  auto r = t.get_contract_result(7);
  EXPECT_EQ(slot_order(*r), (std::vector<uint64_t>{3, 2}));
  EXPECT_EQ(r->total_slots_modified, 2u);
  EXPECT_EQ(t.slots_modified, 2u);
  // Removing the last entry leaves the rest in place.
  t.notify_update_slot_dmp(7, write(2, 2, 0, 4, 5));
  EXPECT_EQ(slot_order(*t.get_contract_result(7)), (std::vector<uint64_t>{3}));
}

TEST(StateTrackerTest, ContractsInOrderOfFirstWrite) {
  VYNLocalStateTracker t;
  EXPECT_FALSE(t.get_contract_result(4));
  t.notify_update_slot_dmp(9, write(0, 0, 1, 0, 1));
  t.notify_update_slot_dmp(4, write(0, 0, 1, 0, 1));
  t.notify_update_slot_dmp(9, write(1, 0, 1, 1, 2));
  std::vector<uint64_t> order;
  for (const auto& [c, tracker] : t.trackers.entries()) order.push_back(c);
  EXPECT_EQ(order, (std::vector<uint64_t>{9, 4}));
  EXPECT_EQ(t.slots_modified, 3u);
  // A contract whose changes were all reverted keeps its tracker.
  t.notify_update_slot_dmp(4, write(0, 1, 0, 1, 0));
  auto r = t.get_contract_result(4);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->slot_updates.empty());
  EXPECT_EQ(t.slots_modified, 2u);
}

}  // namespace
