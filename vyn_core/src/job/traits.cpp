/*
 * Maps the three job enums to and from their byte values, names and JSON numbers, and relates
 * circuit types to one another for aggregation. The value arrays and the name switches expand from
 * the same macro lists, so an entry added to a list reaches both. JSON reading throws on a bad
 * value, while the lookups on circuit types that can fail return a CoreResult.
 */
#include "vyn_core/job/traits.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace vyn_core {

namespace {

// Both macros spell the enum as E, so a function that expands a list must first declare E.
#define VYN_VALUE(name, value) E::name,
#define VYN_NAME_CASE(name, value) \
  case E::name:                    \
    return #name;

using PJCT = ProvingJobCircuitType;

template <class E>
void enum_to_json(nlohmann::json& j, E e) {
  j = to_u8(e);
}

// The target is assigned last, so a failed read leaves it as it was.
template <class E>
void enum_from_json(const nlohmann::json& j, E& out) {
  if (!j.is_number_integer() && !j.is_number_unsigned())
    throw nlohmann::json::type_error::create(302, std::string("invalid type: ") + j.type_name() + ", expected u8", &j);
  auto v = j.get<int64_t>();
  // Unsigned numbers are compared as uint64_t because one above INT64_MAX turns negative in v:
  // 18446744073709551615 gives v = -1. Signed numbers are checked at both ends, so -1 and 256 are
  // both refused before the cast to a byte could wrap them.
  if (j.is_number_unsigned() ? j.get<uint64_t>() > 255 : (v < 0 || v > 255))
    throw nlohmann::json::out_of_range::create(406, "invalid value: integer `" + j.dump() + "`, expected u8", &j);
  auto e = enum_from_u8<E>(static_cast<uint8_t>(v));
  if (!e) throw nlohmann::json::other_error::create(501, invalid_enum_value_text<E>(static_cast<uint8_t>(v)), &j);
  out = *e;
}

}  // namespace

template <>
std::span<const ProvingJobCircuitType> enum_values<ProvingJobCircuitType>() {
  using E = ProvingJobCircuitType;
  // Static storage is required, since the returned span merely points at the array. Its size is
  // deduced from the expanded list.
  static constexpr std::array values{VYN_CIRCUIT_TYPES(VYN_VALUE)};
  return values;
}
template <>
std::span<const VJobTopic> enum_values<VJobTopic>() {
  using E = VJobTopic;
  static constexpr std::array values{VYN_JOB_TOPICS(VYN_VALUE)};
  return values;
}
template <>
std::span<const ProvingJobDataType> enum_values<ProvingJobDataType>() {
  using E = ProvingJobDataType;
  static constexpr std::array values{VYN_JOB_DATA_TYPES(VYN_VALUE)};
  return values;
}

std::string_view name(ProvingJobCircuitType t) {
  using E = ProvingJobCircuitType;
  switch (t) { VYN_CIRCUIT_TYPES(VYN_NAME_CASE) }
  // Reached when t holds a number that matches no enumerator, which a cast can produce.
  return "";
}
std::string_view name(VJobTopic t) {
  using E = VJobTopic;
  switch (t) { VYN_JOB_TOPICS(VYN_NAME_CASE) }
  return "";
}
std::string_view name(ProvingJobDataType t) {
  using E = ProvingJobDataType;
  switch (t) { VYN_JOB_DATA_TYPES(VYN_NAME_CASE) }
  return "";
}

CoreResult<ProvingJobCircuitType> circuit_type_try_from(uint8_t b) {
  auto e = enum_from_u8<ProvingJobCircuitType>(b);
  if (!e)
    return std::unexpected(CoreError{CoreErrorKind::InvalidValue, "Invalid ProvingJobCircuitType value: " + std::to_string(b)});
  return *e;
}

namespace {
// The leaf/aggregate pair of a type, for the six paired families (0-5, 16-21).
std::optional<std::pair<PJCT, PJCT>> agg_pair(PJCT t) {
  uint8_t v = to_u8(t);
  if (v <= 5 || (v >= 16 && v <= 21)) {
    // Pairs start at even values, so clearing the low bit finds the leaf from either member: 16
    // and 17 both give (16, 17).
    uint8_t leaf = v & ~uint8_t{1};
    return std::pair{PJCT(leaf), PJCT(leaf + 1)};
  }
  return std::nullopt;
}
}  // namespace

// A leaf type yields itself, and an aggregate yields the leaf one value below it.
CoreResult<ProvingJobCircuitType> get_agg_leaf_circuit_type_or_err(ProvingJobCircuitType t) {
  if (auto p = agg_pair(t)) return p->first;
  return std::unexpected(CoreError{CoreErrorKind::Unsupported,
                                   "circuit type " + std::string(name(t)) + " does not have a leaf type"});
}

CoreResult<ProvingJobCircuitType> get_agg_circuit_type_or_err(ProvingJobCircuitType t) {
  if (auto p = agg_pair(t)) return p->second;
  return std::unexpected(CoreError{CoreErrorKind::Unsupported,
                                   "circuit type " + std::string(name(t)) + " does not have a aggregated circuit type"});
}

// Cannot fail. A leaf moves up to its aggregate and a paired aggregate is its own parent, so
// applying this repeatedly settles on one type. The dummy aggregates in the switch pass to their
// real counterparts, and other types come back unchanged.
ProvingJobCircuitType tree_parent_circuit_type(ProvingJobCircuitType t) {
  if (auto p = agg_pair(t)) return p->second;
  switch (t) {
    case PJCT::DummyAppendUserRegistrationTreeAggregate: return PJCT::AppendUserRegistrationTreeAggregate;
    case PJCT::DummyAddL1DepositAggregate: return PJCT::AddL1DepositAggregate;
    case PJCT::DummyClaimL1DepositAggregate: return PJCT::ClaimL1DepositAggregate;
    case PJCT::DummyAddL1WithdrawalAggregate: return PJCT::AddL1WithdrawalAggregate;
    case PJCT::DummyProcessL1WithdrawalAggregate: return PJCT::ProcessL1WithdrawalAggregate;
    default: return t;
  }
}

// nlohmann::json finds these overloads by argument-dependent lookup. Without them it would convert
// the enums as plain integers and accept unknown values on reading.
void to_json(nlohmann::json& j, ProvingJobCircuitType t) { enum_to_json(j, t); }
void to_json(nlohmann::json& j, VJobTopic t) { enum_to_json(j, t); }
void to_json(nlohmann::json& j, ProvingJobDataType t) { enum_to_json(j, t); }
void from_json(const nlohmann::json& j, ProvingJobCircuitType& t) { enum_from_json(j, t); }
void from_json(const nlohmann::json& j, VJobTopic& t) { enum_from_json(j, t); }
void from_json(const nlohmann::json& j, ProvingJobDataType& t) { enum_from_json(j, t); }

}  // namespace vyn_core
