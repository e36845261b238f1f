/*
 * Tracks the net slot changes of each contract from the delta proofs of its writes. The outer
 * tracker routes a proof to its contract's tracker, which returns +1, 0 or -1 for the change in
 * its count of modified slots. The outer tracker adds that to a session-wide total, so both counts
 * move together. Proofs must arrive in write order, since the latest one sets the current root.
 */
#include "vyn_store/controllers/local/state_tracker.hpp"

#include <spdlog/spdlog.h>

#include "varnak2/util/timing.hpp"
#include "vyn_core/data/record_codec.hpp"

namespace vyn_store::controllers::local {

namespace {
spdlog::logger& tracker_log() {
  static const auto log = varnak2::target_logger("vyn_store::controllers::local::state_tracker");
  return *log;
}
}  // namespace

int VYNContractStateTracker::notify_update_slot_dmp(const DeltaMerkleProofCore<>& d) {
  auto& log = tracker_log();
  const uint64_t slot = d.index;
  if (log.should_log(spdlog::level::debug)) {
    log.debug("notify_update_slot_dmp: contract_id = {}, slot_index = {}, total_slots_modified = {}", contract_id, slot,
              total_slots_modified);
    log.debug("State tracker DMP: {}", vyn_core::to_json_string(d));
  }
  int change = 0;
  if (total_slots_modified == 0) {
    // First write, or every earlier change undone: the net change starts here.
    start_root = d.old_root;
    current_root = d.new_root;
    if (slot_updates.find(slot) == nullptr) slot_updates.insert(slot, {d.old_value, d.new_value});
    total_slots_modified = 1;
    return 1;
  }
  if (auto* entry = slot_updates.find(slot)) {
    // The first value stays as it was before the slot's first change. Writes 0 to 7, 7 to 9 and 9
    // to 0 return 1, 0 and -1, and the last one drops the entry.
    entry->second = d.new_value;
    if (entry->second == entry->first) {
      slot_updates.swap_remove(slot);
      change = -1;
    }
  } else {
    slot_updates.insert(slot, {d.old_value, d.new_value});
    change = 1;
  }
  total_slots_modified = static_cast<uint32_t>(static_cast<int64_t>(total_slots_modified) + change);
  current_root = d.new_root;
  return change;
}

void VYNLocalStateTracker::notify_update_slot_dmp(uint64_t contract_id, const DeltaMerkleProofCore<>& proof) {
  int change;
  if (auto* t = trackers.find(contract_id)) {
    change = t->notify_update_slot_dmp(proof);
  } else {
    VYNContractStateTracker fresh(contract_id);
    change = fresh.notify_update_slot_dmp(proof);
    trackers.insert(contract_id, std::move(fresh));
  }
  slots_modified = static_cast<uint32_t>(static_cast<int64_t>(slots_modified) + change);
}

std::optional<VYNStateTrackerContractResult> VYNLocalStateTracker::get_contract_result(uint64_t contract_id) const {
  const auto* t = trackers.find(contract_id);
  // A contract whose changes were all undone still has a tracker, so it yields a result with no
  // updates, not nullopt. The result is a copy that later writes don't alter.
  if (!t) return std::nullopt;
  VYNStateTrackerContractResult r;
  r.slot_updates.reserve(t->slot_updates.size());
  for (const auto& [slot, values] : t->slot_updates.entries()) r.slot_updates.push_back({values.first, values.second, slot});
  r.contract_id = t->contract_id;
  r.start_root = t->start_root;
  r.end_root = t->current_root;
  r.total_slots_modified = t->total_slots_modified;
  return r;
}

}  // namespace vyn_store::controllers::local
