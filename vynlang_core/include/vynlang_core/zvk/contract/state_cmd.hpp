#pragma once
// State commands: how a contract function reads or writes state outside its own
// computation. A command is its variant plus its operands in operand order (a list field
// last), so operand access and rebuilding are the same for every variant; the record
// shapes live in one schema table that the serialised forms follow.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vynlang_core/zvk/ops/records.hpp"

namespace vynlang_core {

enum class ZVKStateCmdKind : std::uint8_t {
  SetContractStateSlotHash = 0,
  SetContractStateSlotSingle = 1,
  SetContractStateSlotRange = 2,
  ClearEntireTree = 3,
  InvokeExternalContractFunctionSync = 4,
  InvokeExternalContractFunctionDeferred = 5,
  GetSelfUserCurrentContractStateSlotHash = 6,
  GetSelfUserCurrentContractStateSlotSingle = 7,
  GetSelfUserCurrentContractStateSlotRange = 8,
  GetSelfUserExternalContractStateSlotHash = 9,
  GetSelfUserExternalContractStateSlotSingle = 10,
  GetSelfUserExternalContractStateSlotRange = 11,
  GetOtherUserContractStateSlotHash = 12,
  GetOtherUserContractStateSlotSingle = 13,
  GetOtherUserContractStateSlotRange = 14,
  GetCheckpointLeafStats = 15,
};

inline constexpr std::size_t STATE_CMD_VARIANTS = 16;

enum class StateFieldKind : std::uint8_t { Operand, Value4, List, Length, NumOutputs, TreeHeight };

struct StateFieldSpec {
  std::string_view name;
  StateFieldKind kind;
};

struct StateCmdSpec {
  std::string_view name;
  StateFieldSpec fields[5];
  std::uint8_t field_count;
  std::uint8_t scalar_operands;  // operands before any list field (Value4 counts four)
  bool has_list;
};

const StateCmdSpec& state_cmd_spec(ZVKStateCmdKind kind);
std::string_view state_cmd_name(ZVKStateCmdKind kind);

template <class T>
struct ZVKStateCmd {
  ZVKStateCmdKind kind = ZVKStateCmdKind::ClearEntireTree;
  std::vector<T> operands;  // in the order get_inputs lists them
  std::uint32_t length = 0;
  std::uint32_t num_outputs = 0;
  std::uint8_t contract_state_tree_height = 0;

  std::vector<T> get_inputs() const { return operands; }

  // Same variant and fixed-width fields, operands from the entries (a list field takes the rest).
  ZVKResult<ZVKStateCmd<std::uint64_t>> convert_to_u64(std::span<const std::uint64_t> entries) const {
    const auto& spec = state_cmd_spec(kind);
    if (entries.size() < spec.scalar_operands)
      return zvk_error("state command " + std::string(spec.name) + " needs " + std::to_string(spec.scalar_operands) +
                       " operands, got " + std::to_string(entries.size()));
    ZVKStateCmd<std::uint64_t> out;
    out.kind = kind;
    out.length = length;
    out.num_outputs = num_outputs;
    out.contract_state_tree_height = contract_state_tree_height;
    const std::size_t n = spec.has_list ? entries.size() : spec.scalar_operands;
    out.operands.assign(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }

  // The number of results the command yields to the function; GetCheckpointLeafStats yields
  // `checkpoint_stats_len` values.
  std::size_t result_count(std::size_t checkpoint_stats_len) const {
    switch (kind) {
      case ZVKStateCmdKind::SetContractStateSlotSingle:
      case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotSingle:
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotSingle:
      case ZVKStateCmdKind::GetOtherUserContractStateSlotSingle: return 1;
      case ZVKStateCmdKind::SetContractStateSlotRange: return operands.size() - 2;
      case ZVKStateCmdKind::InvokeExternalContractFunctionSync: return num_outputs;
      case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotRange:
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotRange:
      case ZVKStateCmdKind::GetOtherUserContractStateSlotRange: return length;
      case ZVKStateCmdKind::GetCheckpointLeafStats: return checkpoint_stats_len;
      default: return 4;
    }
  }

  friend bool operator==(const ZVKStateCmd&, const ZVKStateCmd&) = default;
};

using ZVKStateCmdU64 = ZVKStateCmd<std::uint64_t>;

nlohmann::ordered_json to_json(const ZVKStateCmdU64& cmd);
std::string to_json_compact(const ZVKStateCmdU64& cmd);
std::string to_json_pretty(const ZVKStateCmdU64& cmd);
std::vector<std::uint8_t> to_cbor(const ZVKStateCmdU64& cmd);

// One reader for both forms; the CBOR-only tag and key forms are accepted from CBOR items.
ZVKResult<ZVKStateCmdU64> read_state_cmd(const SerdeValue& v);
ZVKResult<ZVKStateCmdU64> read_state_cmd_json(std::string_view text);
ZVKResult<ZVKStateCmdU64> read_state_cmd_cbor(std::span<const std::uint8_t> bytes);

}  // namespace vynlang_core
