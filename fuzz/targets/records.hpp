#pragma once
// The vyn_core records that arrive from outside, selected by the first input byte, and
// the round-trip check every record target shares.

#include <tuple>

#include "driver.hpp"
#include "vyn_core/data/genesis.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/sync_records.hpp"

namespace vyn_fuzz {

using RecordTypes = std::tuple<vyn_core::SubTreeNodeStateTransition, vyn_core::GUTAStats,
                               vyn_core::GlobalUserTreeAggregatorHeader, vyn_core::VYNL2BlockState,
                               vyn_core::PMJobsCompletedStats, vyn_core::PMRewardCommitment,
                               vyn_core::VYNCheckpointLeafStats, vyn_core::VYNCheckpointGlobalStateRoots,
                               vyn_core::VYNCheckpointSyncInfoCompact, vyn_core::CheckpointSyncInfo,
                               vyn_core::UPSEndCapResultCompact, vyn_core::SubmitGUTARealmResultAPINoProofInput,
                               vyn_core::ContractConfig, vyn_core::GenesisUserContractState, vyn_core::GenesisConfig>;
inline constexpr size_t RECORD_TYPES = std::tuple_size_v<RecordTypes>;

// Calls f.template operator()<T>() for the type numbered `index` in the tuple `Types`.
template <class Types, class F, size_t I = 0>
void with_tuple_type(size_t index, F&& f) {
  if constexpr (I < std::tuple_size_v<Types>) {
    if (index == I) return f.template operator()<std::tuple_element_t<I, Types>>();
    with_tuple_type<Types, F, I + 1>(index, std::forward<F>(f));
  }
}
template <class F>
void with_record_type(size_t index, F&& f) {
  with_tuple_type<RecordTypes>(index, std::forward<F>(f));
}

// A value that was read survives both forms unchanged.
template <class T>
void check_round_trips(const T& v) {
  auto bin = vyn_core::decode_record<T>(vyn_core::encode_record(v));
  if (!bin || !(*bin == v)) fault("a read record does not survive its binary form");
  auto json = vyn_core::from_json_value<T>(vyn_core::to_json_value(v));
  if (!json || !(*json == v)) fault("a read record does not survive its JSON form");
}

}  // namespace vyn_fuzz
