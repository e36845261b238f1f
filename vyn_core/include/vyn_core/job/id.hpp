#pragma once
// The job data identifier: one piece of data of one proving job. Its 24-byte fixed
// form (integers little-endian) is the proof-store key, the queue message and the
// job-graph node.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "kvv/traits.hpp"
#include "util/codec.hpp"
#include "vyn_core/job/traits.hpp"

namespace vyn_core {

struct VProvingJobDataID {
  VJobTopic topic = VJobTopic::GenerateStandardProof;
  uint64_t goal_id = 0;
  ProvingJobCircuitType circuit_type = ProvingJobCircuitType::AppendUserRegistrationTree;
  uint32_t group_id = 0;
  uint32_t sub_group_id = 0;
  uint32_t task_index = 0;
  ProvingJobDataType data_type = ProvingJobDataType::InputWitness;
  uint8_t data_index = 0;

  static constexpr size_t SIZE = 24;

  std::array<uint8_t, SIZE> to_fixed_bytes() const;
  static CoreResult<VProvingJobDataID> try_from_byte_vec(std::span<const uint8_t> bytes);
  std::string to_hex_string() const;
  // VJob[topic=..., goal=..., ...]
  std::string to_display_string() const;
  // VProvingJobDataID { topic: ..., goal_id: ..., ... }
  std::string debug_string() const;

  // The input of the parent job in a binary aggregation tree.
  VProvingJobDataID get_tree_parent_proof_input_id() const;
  // The same job with another data type and index.
  VProvingJobDataID with_data(ProvingJobDataType type, uint8_t index) const {
    VProvingJobDataID id = *this;
    id.data_type = type;
    id.data_index = index;
    return id;
  }

  // Store form and compact binary form: the fixed 24 bytes.
  kvv::KVVResult<kvv::Bytes> to_bytes() const;
  static kvv::KVVResult<VProvingJobDataID> from_bytes(kvv::BytesView bytes);
  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<VProvingJobDataID> decode(util::ByteReader& r);

  friend bool operator==(const VProvingJobDataID&, const VProvingJobDataID&) = default;
  friend auto operator<=>(const VProvingJobDataID&, const VProvingJobDataID&) = default;
};

void to_json(nlohmann::json& j, const VProvingJobDataID& id);
// Accepts the object form (any key order, unknown keys ignored) or the array of the
// eight values; throws the JSON framework's exception otherwise.
void from_json(const nlohmann::json& j, VProvingJobDataID& id);
std::ostream& operator<<(std::ostream& os, const VProvingJobDataID& id);  // display form

// The checkpoint history queue's item.
struct ProvingJobDataId {
  uint64_t checkpoint_id = 0;
  VProvingJobDataID job_id;

  // checkpoint_id as 8 bytes little-endian, then the job id's fixed form: 32 bytes.
  kvv::KVVResult<kvv::Bytes> to_bytes() const;
  static kvv::KVVResult<ProvingJobDataId> from_bytes(kvv::BytesView bytes);
  std::string debug_string() const;
  friend bool operator==(const ProvingJobDataId&, const ProvingJobDataId&) = default;
};

}  // namespace vyn_core

template <>
struct std::hash<vyn_core::VProvingJobDataID> {
  // Every field mixed in place: ids key the large maps of job graphs and proof stores.
  size_t operator()(const vyn_core::VProvingJobDataID& id) const noexcept {
    auto mix = [](uint64_t x) {
      x ^= x >> 32;
      x *= 0xd6e8feb86659fd93ULL;
      x ^= x >> 32;
      return x;
    };
    const uint64_t small = uint64_t(id.sub_group_id) | uint64_t(static_cast<uint8_t>(id.topic)) << 32 |
                           uint64_t(static_cast<uint8_t>(id.circuit_type)) << 40 |
                           uint64_t(static_cast<uint8_t>(id.data_type)) << 48 | uint64_t(id.data_index) << 56;
    return mix(mix(id.goal_id) ^ (uint64_t(id.task_index) | uint64_t(id.group_id) << 32)) ^ mix(small + 0x9E3779B97F4A7C15ULL);
  }
};

// "{}" is the display form, "{:#}" the hex form.
template <>
struct fmt::formatter<vyn_core::VProvingJobDataID> {
  bool alternate = false;
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      alternate = true;
      ++it;
    }
    return it;
  }
  auto format(const vyn_core::VProvingJobDataID& id, format_context& ctx) const {
    auto s = alternate ? id.to_hex_string() : id.to_display_string();
    return fmt::format_to(ctx.out(), "{}", s);
  }
};
