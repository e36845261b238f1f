/*
 * Converts state commands between the flat ZVKStateCmdU64 record and tagged JSON or CBOR, driven
 * by one table that gives the fields and operand counts of each kind. On reading, the tag selects
 * a table row, then the fields are collected in that row's order and flattened into one operand
 * vector. Writing walks the same row and cuts the vector up again, so both directions rely on one
 * layout: scalar operands first, list elements last. Failures come back as decode errors in the
 * ZVKResult.
 */
#include "vynlang_core/zvk/contract/state_cmd.hpp"

namespace vynlang_core {

namespace {

using F = StateFieldKind;
constexpr StateFieldSpec COND{"condition", F::Operand};

// A row's position is the numeric value of its ZVKStateCmdKind, because indexes are cast to kinds
// and back, so rows can't be reordered on their own. After the fields come the field count, the
// number of operands that aren't list elements, and whether a list is present.
// SetContractStateSlotHash has 3 fields but 6 scalar operands: condition and slot_index take 1
// each and value takes 4. Lengths, output counts and tree heights have their own members and add
// nothing to the operand count.
constexpr StateCmdSpec kSpecs[STATE_CMD_VARIANTS] = {
    {"SetContractStateSlotHash", {COND, {"slot_index", F::Operand}, {"value", F::Value4}}, 3, 6, false},
    {"SetContractStateSlotSingle", {COND, {"sub_slot_index", F::Operand}, {"value", F::Operand}}, 3, 3, false},
    {"SetContractStateSlotRange", {COND, {"sub_slot_index", F::Operand}, {"value", F::List}}, 3, 2, true},
    {"ClearEntireTree", {COND}, 1, 1, false},
    {"InvokeExternalContractFunctionSync",
     {COND, {"contract_id", F::Operand}, {"method_id", F::Operand}, {"input_args", F::List}, {"num_outputs", F::NumOutputs}},
     5, 3, true},
    {"InvokeExternalContractFunctionDeferred",
     {COND, {"contract_id", F::Operand}, {"method_id", F::Operand}, {"input_args", F::List}}, 4, 3, true},
    {"GetSelfUserCurrentContractStateSlotHash", {{"slot_index", F::Operand}}, 1, 1, false},
    {"GetSelfUserCurrentContractStateSlotSingle", {{"sub_slot_index", F::Operand}}, 1, 1, false},
    {"GetSelfUserCurrentContractStateSlotRange", {{"sub_slot_index", F::Operand}, {"length", F::Length}}, 2, 1, false},
    {"GetSelfUserExternalContractStateSlotHash",
     {{"contract_id", F::Operand}, {"slot_index", F::Operand}, {"contract_state_tree_height", F::TreeHeight}}, 3, 2, false},
    {"GetSelfUserExternalContractStateSlotSingle",
     {{"contract_id", F::Operand}, {"sub_slot_index", F::Operand}, {"contract_state_tree_height", F::TreeHeight}}, 3, 2,
     false},
    {"GetSelfUserExternalContractStateSlotRange",
     {{"contract_id", F::Operand}, {"sub_slot_index", F::Operand}, {"length", F::Length},
      {"contract_state_tree_height", F::TreeHeight}},
     4, 2, false},
    {"GetOtherUserContractStateSlotHash",
     {{"user_id", F::Operand}, {"contract_id", F::Operand}, {"slot_index", F::Operand},
      {"contract_state_tree_height", F::TreeHeight}},
     4, 3, false},
    {"GetOtherUserContractStateSlotSingle",
     {{"user_id", F::Operand}, {"contract_id", F::Operand}, {"sub_slot_index", F::Operand},
      {"contract_state_tree_height", F::TreeHeight}},
     4, 3, false},
    {"GetOtherUserContractStateSlotRange",
     {{"user_id", F::Operand}, {"contract_id", F::Operand}, {"sub_slot_index", F::Operand}, {"length", F::Length},
      {"contract_state_tree_height", F::TreeHeight}},
     5, 3, false},
    {"GetCheckpointLeafStats", {{"checkpoint_id", F::Operand}}, 1, 1, false},
};

std::string variant_list() {
  std::string m;
  for (std::size_t i = 0; i < STATE_CMD_VARIANTS; ++i) {
    if (i) m += ", ";
    m += "`" + std::string(kSpecs[i].name) + "`";
  }
  return m;
}

// Accepts the variant's name or, in CBOR, also its index, so the unsigned integer 3 selects
// ClearEntireTree. An integer tag in JSON falls through to the type error.
ZVKResult<ZVKStateCmdKind> read_tag(const SerdeValue& t) {
  if (t.is_text() || t.is_bytes()) {
    const std::string name = t.as_text();
    for (std::size_t i = 0; i < STATE_CMD_VARIANTS; ++i)
      if (kSpecs[i].name == name) return static_cast<ZVKStateCmdKind>(i);
    return zvk_decode_error("unknown variant `" + name + "`, expected one of " + variant_list());
  }
  if (t.is_cbor() && t.is_unsigned()) {
    const std::uint64_t n = t.as_unsigned();
    if (n >= STATE_CMD_VARIANTS)
      return zvk_decode_error("invalid value: integer `" + std::to_string(n) + "`, expected variant index 0 <= i < 16");
    return static_cast<ZVKStateCmdKind>(n);
  }
  return invalid_type(t, "variant identifier");
}

struct FieldValues {
  std::array<const SerdeValue*, 5> slot{};
};

// Reads one field into the command.
ZVKResult<bool> read_field(const StateFieldSpec& f, const SerdeValue& v, ZVKStateCmdU64& cmd,
                           std::vector<std::uint64_t>& list) {
  switch (f.kind) {
    case F::Operand: {
      auto n = read_u64(v);
      if (!n) return std::unexpected(n.error());
      cmd.operands.push_back(*n);
      return true;
    }
    case F::Value4: {
      auto l = read_u64_list(v);
      if (!l) return std::unexpected(l.error());
      // The count must be exact, since the writer steps over four operands for this field and
      // another count would shift whatever follows.
      if (l->size() != 4)
        return zvk_decode_error("invalid length " + std::to_string(l->size()) + ", expected an array of length 4");
      cmd.operands.insert(cmd.operands.end(), l->begin(), l->end());
      return true;
    }
    case F::List: {
      auto l = read_u64_list(v);
      if (!l) return std::unexpected(l.error());
      list = std::move(*l);
      return true;
    }
    case F::Length:
    case F::NumOutputs: {
      auto n = read_u32(v);
      if (!n) return std::unexpected(n.error());
      (f.kind == F::Length ? cmd.length : cmd.num_outputs) = *n;
      return true;
    }
    case F::TreeHeight: {
      auto n = read_u64(v);
      if (!n) return std::unexpected(n.error());
      // The value is read as 64 bits and tested before narrowing; 256 would otherwise be stored as
      // 0.
      if (*n > 0xFF) return zvk_decode_error("invalid value: integer `" + std::to_string(*n) + "`, expected u8");
      cmd.contract_state_tree_height = static_cast<std::uint8_t>(*n);
      return true;
    }
  }
  return true;
}

// Expects values in the row's field order with at least field_count entries. Both paths of
// read_state_cmd establish that first, as there is no bounds check here. The first field that
// fails ends the read and the partly filled command is dropped.
ZVKResult<ZVKStateCmdU64> read_fields(ZVKStateCmdKind kind, const std::vector<SerdeValue>& values) {
  const auto& spec = kSpecs[static_cast<std::size_t>(kind)];
  ZVKStateCmdU64 cmd;
  cmd.kind = kind;
  std::vector<std::uint64_t> list;
  for (std::size_t i = 0; i < spec.field_count; ++i)
    if (auto r = read_field(spec.fields[i], values[i], cmd, list); !r) return std::unexpected(r.error());
  // The list was held apart until now so that it lands after the scalars. For
  // SetContractStateSlotRange with condition 1, sub_slot_index 8 and value [5, 6], operands
  // becomes 1, 8, 5, 6; scalar_operands is 2, which is where the writer looks for the list.
  cmd.operands.insert(cmd.operands.end(), list.begin(), list.end());
  return cmd;
}

std::string record_name(const StateCmdSpec& spec) { return "struct ZVKStateCmd" + std::string(spec.name); }

}  // namespace

// The modulo keeps an out-of-range kind inside the table: with 16 rows, 17 yields row 1.
const StateCmdSpec& state_cmd_spec(ZVKStateCmdKind kind) { return kSpecs[static_cast<std::size_t>(kind) % STATE_CMD_VARIANTS]; }
std::string_view state_cmd_name(ZVKStateCmdKind kind) { return state_cmd_spec(kind).name; }

// Rebuilds the tagged object with `type` first and the fields in row order, which ordered_json
// preserves. `at` walks the scalar operands, while lengths, output counts and heights come from
// their own members and leave it alone. A command with too few operands still gives its scalar
// fields, with 0 in the gaps.
nlohmann::ordered_json to_json(const ZVKStateCmdU64& cmd) {
  const auto& spec = state_cmd_spec(cmd.kind);
  nlohmann::ordered_json j;
  j["type"] = spec.name;
  std::size_t at = 0;
  for (std::size_t i = 0; i < spec.field_count; ++i) {
    const auto& f = spec.fields[i];
    const std::string name(f.name);
    switch (f.kind) {
      case F::Operand: j[name] = at < cmd.operands.size() ? cmd.operands[at] : 0; ++at; break;
      case F::Value4: {
        auto arr = nlohmann::ordered_json::array();
        for (int k = 0; k < 4; ++k, ++at) arr.push_back(at < cmd.operands.size() ? cmd.operands[at] : 0);
        j[name] = std::move(arr);
        break;
      }
      case F::List: {
        auto arr = nlohmann::ordered_json::array();
        // The list runs from the end of the scalars to the end of operands, so it doesn't use
        // `at`; with no elements it becomes an empty array.
        for (std::size_t k = spec.scalar_operands; k < cmd.operands.size(); ++k) arr.push_back(cmd.operands[k]);
        j[name] = std::move(arr);
        break;
      }
      case F::Length: j[name] = cmd.length; break;
      case F::NumOutputs: j[name] = cmd.num_outputs; break;
      case F::TreeHeight: j[name] = cmd.contract_state_tree_height; break;
    }
  }
  return j;
}

std::string to_json_compact(const ZVKStateCmdU64& cmd) { return to_json(cmd).dump(); }
std::string to_json_pretty(const ZVKStateCmdU64& cmd) { return to_json(cmd).dump(2); }
std::vector<std::uint8_t> to_cbor(const ZVKStateCmdU64& cmd) { return nlohmann::ordered_json::to_cbor(to_json(cmd)); }

// Takes two shapes: an array with the tag first and the fields by position, or a map with the tag
// under `type` and the fields in whatever order. Both end in read_fields with values in row order,
// so equal content yields equal operands.
ZVKResult<ZVKStateCmdU64> read_state_cmd(const SerdeValue& v) {
  if (v.is_array()) {
    if (v.size() == 0) return zvk_decode_error("invalid length 0, expected internally tagged enum ZVKStateCmd");
    auto kind = read_tag(v.at(0));
    if (!kind) return std::unexpected(kind.error());
    const auto& spec = kSpecs[static_cast<std::size_t>(*kind)];
    const std::size_t n = v.size() - 1;
    if (n < spec.field_count)
      return zvk_decode_error("invalid length " + std::to_string(n) + ", expected " + record_name(spec) + " with " +
                              std::to_string(spec.field_count) + (spec.field_count == 1 ? " element" : " elements"));
    if (n > spec.field_count)
      return zvk_decode_error("invalid length " + std::to_string(n) + ", expected " + std::to_string(spec.field_count) +
                              " elements in sequence");
    std::vector<SerdeValue> values;
    for (std::size_t i = 0; i < n; ++i) values.push_back(v.at(i + 1));
    return read_fields(*kind, values);
  }
  if (!v.is_map()) return invalid_type(v, "internally tagged enum ZVKStateCmd");
  // The tag may come after the fields, and field names mean nothing until the kind is known, so
  // one pass finds the tag and a second reads the rest.
  std::optional<std::size_t> tag_at;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto k = v.key_text(i);
    // An unsigned CBOR key is a field position and isn't considered as the tag.
    if (k && *k == "type" && (!v.is_cbor() || !v.key(i).is_unsigned())) {
      if (tag_at) return zvk_decode_error("duplicate field `type`");
      tag_at = i;
    }
  }
  if (!tag_at) return zvk_decode_error("missing field `type`");
  auto kind = read_tag(v.value(*tag_at));
  if (!kind) return std::unexpected(kind.error());
  const auto& spec = kSpecs[static_cast<std::size_t>(*kind)];
  std::vector<std::optional<SerdeValue>> found(spec.field_count);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i == *tag_at) continue;
    std::optional<std::size_t> pos;
    if (v.is_cbor() && v.key(i).is_unsigned()) {
      // The tag's own key takes no position; fields are numbered from 0.
      const std::uint64_t n = v.key(i).as_unsigned();
      if (n < spec.field_count) pos = static_cast<std::size_t>(n);
    } else if (auto k = v.key_text(i)) {
      for (std::size_t f = 0; f < spec.field_count; ++f)
        if (spec.fields[f].name == *k) pos = f;
    }
    // Unknown names and positions past the last field are ignored, not refused.
    if (!pos) continue;
    // Position and name share a slot, so a CBOR map holding both key 0 and `condition` for
    // SetContractStateSlotSingle counts as a duplicate.
    if (found[*pos]) return zvk_decode_error("duplicate field `" + std::string(spec.fields[*pos].name) + "`");
    found[*pos] = v.value(i);
  }
  std::vector<SerdeValue> values;
  for (std::size_t f = 0; f < spec.field_count; ++f) {
    if (!found[f]) return missing_field(spec.fields[f].name);
    values.push_back(*found[f]);
  }
  return read_fields(*kind, values);
}

// The duplicate check covers objects at each nesting depth, including those under keys that
// read_state_cmd would ignore. A syntax error is reported ahead of a duplicate.
ZVKResult<ZVKStateCmdU64> read_state_cmd_json(std::string_view text) {
  // The JSON parser keeps only the last of repeated keys; a repeated field is an error here.
  std::vector<std::vector<std::string>> keys;
  std::string duplicate;
  auto cb = [&](int, nlohmann::ordered_json::parse_event_t ev, nlohmann::ordered_json& parsed) {
    using E = nlohmann::ordered_json::parse_event_t;
    // Each open object has its own key list, so {"a":{"b":1},"b":2} holds no duplicate: the inner
    // b is popped with its object.
    if (ev == E::object_start) keys.emplace_back();
    if (ev == E::object_end && !keys.empty()) keys.pop_back();
    if (ev == E::key && !keys.empty() && duplicate.empty()) {
      const std::string k = parsed.get<std::string>();
      for (const auto& seen : keys.back())
        if (seen == k) duplicate = k;
      keys.back().push_back(k);
    }
    return true;
  };
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(text, cb);
  } catch (const nlohmann::json::exception& e) {  // syntax errors and numbers out of range alike
    return zvk_decode_error(e.what());
  }
  if (!duplicate.empty()) return zvk_decode_error("duplicate field `" + duplicate + "`");
  return read_state_cmd(SerdeValue(j));
}

// No separate key scan is needed here: the decoder keeps repeated map pairs, so read_state_cmd
// sees both and refuses repeated fields itself.
ZVKResult<ZVKStateCmdU64> read_state_cmd_cbor(std::span<const std::uint8_t> bytes) {
  auto item = cbor::decode_one(bytes);
  if (!item) return std::unexpected(item.error());
  return read_state_cmd(SerdeValue(*item));
}

}  // namespace vynlang_core
