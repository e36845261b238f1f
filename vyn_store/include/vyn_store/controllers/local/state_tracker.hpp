#pragma once
// The net slot changes of a proving session: per contract, the slots whose value now
// differs from their value before the session's first write to them, with the old and
// the latest value and the state roots around them. Maps keep insertion order; removing
// an entry moves the last one into its place.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_data/guta/end_cap_input.hpp"

namespace vyn_store::controllers::local {

using vyn_core::DeltaMerkleProofCore;
using vyn_core::VHashOut;

// Insertion order with swap removal, keyed by a u64.
template <class V>
class SwapOrderedMap {
 public:
  using Entry = std::pair<uint64_t, V>;

  V* find(uint64_t key) {
    auto it = pos_.find(key);
    return it == pos_.end() ? nullptr : &entries_[it->second].second;
  }
  const V* find(uint64_t key) const {
    auto it = pos_.find(key);
    return it == pos_.end() ? nullptr : &entries_[it->second].second;
  }
  V& insert(uint64_t key, V value) {
    pos_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
    return entries_.back().second;
  }
  void swap_remove(uint64_t key) {
    auto it = pos_.find(key);
    if (it == pos_.end()) return;
    const size_t at = it->second;
    pos_.erase(it);
    if (at + 1 != entries_.size()) {
      entries_[at] = std::move(entries_.back());
      pos_[entries_[at].first] = at;
    }
    entries_.pop_back();
  }
  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<uint64_t, size_t> pos_;
};

struct TrackedSlotUpdate {
  VHashOut old_value;
  VHashOut new_value;
  uint64_t slot_index = 0;
  friend bool operator==(const TrackedSlotUpdate&, const TrackedSlotUpdate&) = default;
};

struct VYNStateTrackerContractResult {
  std::vector<TrackedSlotUpdate> slot_updates;
  uint64_t contract_id = 0;
  VHashOut start_root;
  VHashOut end_root;
  uint32_t total_slots_modified = 0;
  friend bool operator==(const VYNStateTrackerContractResult&, const VYNStateTrackerContractResult&) = default;
};

class VYNContractStateTracker {
 public:
  explicit VYNContractStateTracker(uint64_t contract_id) : contract_id(contract_id) {}

  // The change of the slot count: +1, 0 or -1. The proof is trusted as it comes.
  int notify_update_slot_dmp(const DeltaMerkleProofCore<>& proof);

  SwapOrderedMap<std::pair<VHashOut, VHashOut>> slot_updates;  // slot -> (old, new)
  uint64_t contract_id = 0;
  VHashOut start_root;
  VHashOut current_root;
  uint32_t total_slots_modified = 0;
};

class VYNLocalStateTracker {
 public:
  void notify_update_slot_dmp(uint64_t contract_id, const DeltaMerkleProofCore<>& proof);
  std::optional<VYNStateTrackerContractResult> get_contract_result(uint64_t contract_id) const;

  SwapOrderedMap<VYNContractStateTracker> trackers;
  uint32_t slots_modified = 0;
};

// The session's net changes, ready for its end cap.
struct VYNUserSessionUpdateHistory {
  std::vector<vyn_data::guta::end_cap_input::VYNContractStateUpdateHistory> contract_state_updates;
  uint32_t slots_modified = 0;
  friend bool operator==(const VYNUserSessionUpdateHistory&, const VYNUserSessionUpdateHistory&) = default;
};

}  // namespace vyn_store::controllers::local
