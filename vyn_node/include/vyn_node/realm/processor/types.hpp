#pragma once
// Records the realm processor's steps hand each other, and the slot clock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_core/job/graph.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_node/common/slot_clock.hpp"

namespace vyn_node::realm::processor {

using vyn_core::VProvingJobDataID;

// Slots of the network's slot clock; blocks only in odd slots.
using vyn_node::DEFAULT_SLOT_MS;
using vyn_node::next_slot_start;
using vyn_node::SLOT_EPOCH_MS;
using vyn_node::slot_ms;
using vyn_node::slot_of;

// The time source of the slots; it also sleeps, so that tests can run a fast one.
class Clock {
 public:
  virtual ~Clock() = default;
  // UTC milliseconds since the Unix epoch.
  virtual uint64_t get_current_timestamp() const = 0;
  virtual boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) const = 0;
};

// The wall clock, sleeping on a timer of the calling coroutine's executor.
class LocalClock final : public Clock {
 public:
  uint64_t get_current_timestamp() const override;
  boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) const override;
};

// The result of one checkpoint-sync attempt.
struct CheckpointSyncOutcome {
  uint64_t checkpoint_id = 0;
  uint64_t latest_checkpoint_id = 0;
  uint64_t remote_latest_slot = 0;
  vyn_core::VHashOut expected_realm_root;
  bool up_to_date = false;
  friend bool operator==(const CheckpointSyncOutcome&, const CheckpointSyncOutcome&) = default;
};
std::ostream& operator<<(std::ostream& os, const CheckpointSyncOutcome& o);

// What the end-cap aggregation hands to the block's planning.
struct EndCapAggregation {
  // Dependency levels, lowest first; the top job is the last entry of the last level.
  std::vector<std::vector<VProvingJobDataID>> job_levels;
  vyn_core::DeltaMerkleProofCore<> link_proof;
  vyn_core::GlobalUserTreeAggregatorHeader guta_header;
  vyn_core::JobGraph job_graph;
};

// What planning hands to the block step.
struct BlockPlan {
  std::vector<std::vector<VProvingJobDataID>> job_layers;
  vyn_core::JobGraph guta_graph;
  vyn_core::GlobalUserTreeAggregatorHeader final_header;
  vyn_core::DeltaMerkleProofCore<> top_line_proof;
};

}  // namespace vyn_node::realm::processor
