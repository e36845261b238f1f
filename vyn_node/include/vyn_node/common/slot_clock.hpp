#pragma once
// The slot clock both processors of a network run on: slots from a fixed epoch, six seconds
// long unless the network's configuration file sets another length ("network"."slot_ms"),
// so that every role of one network, reading the same file, runs on the same slots.

#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "vyn_node/common/error.hpp"

namespace vyn_node {

// 2025-07-30 16:00:00 UTC.
inline constexpr uint64_t SLOT_EPOCH_MS = 1753891200000ULL;
inline constexpr uint64_t DEFAULT_SLOT_MS = 6000;
// A slot shorter than this leaves a block no time to start in.
inline constexpr uint64_t MIN_SLOT_MS = 500;

namespace detail {
inline std::atomic<uint64_t> slot_ms{DEFAULT_SLOT_MS};
}

// The slot length this process runs on.
inline uint64_t slot_ms() { return detail::slot_ms.load(std::memory_order_relaxed); }
// Set once at a processor's start, before its clock runs.
inline void set_slot_ms(uint64_t ms) { detail::slot_ms.store(ms, std::memory_order_relaxed); }

inline uint64_t slot_of(uint64_t now_ms) { return (now_ms - SLOT_EPOCH_MS) / slot_ms(); }
// The start of the slot after the one `now_ms` lies in.
inline uint64_t next_slot_start(uint64_t now_ms) { return now_ms - (now_ms - SLOT_EPOCH_MS) % slot_ms() + slot_ms(); }

// The slot length a network's configuration sets: its "network"."slot_ms", the default
// when absent (or when no file is named).
NodeResult<uint64_t> slot_ms_from_json(const nlohmann::json& root);
NodeResult<uint64_t> slot_ms_from_config(const std::string& config_path);

}  // namespace vyn_node
