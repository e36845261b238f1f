/*
 * Three X-macro lists hold the names and numbers, and the enum definitions are expanded from them.
 * The generic helpers work on any of the three enums through enum_values: a raw byte becomes an
 * enum value by being looked up among the valid ones, and the same list supplies the error text.
 * Binary coding goes through encode_enum and decode_enum, while JSON, stream output and fmt have
 * one overload or specialisation per enum.
 */
#pragma once
// The one-byte enumerations of proving work: the circuit a job proves, the kind of
// job, and which piece of a job's data an identifier names. The byte values are wire
// and storage formats.

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "util/codec.hpp"
#include "vyn_core/error.hpp"

namespace vyn_core {

// A new circuit type is one more X(name, value) entry, with a backslash on every entry but the
// last. Because the numbers are stored and sent, existing ones must not be changed or reused. The
// compiler accepts a number used twice, and the two names would then be equal. The numbering has
// gaps, for example from 21 to 32, so a range check cannot tell whether a byte is valid.
#define VYN_CIRCUIT_TYPES(X)                        \
  X(AppendUserRegistrationTree, 0)                  \
  X(AppendUserRegistrationTreeAggregate, 1)         \
  X(AddL1Deposit, 2)                                \
  X(AddL1DepositAggregate, 3)                       \
  X(ClaimL1Deposit, 4)                              \
  X(ClaimL1DepositAggregate, 5)                     \
  X(UserEndCap, 6)                                  \
  X(GUTATwoEndCap, 7)                               \
  X(GUTATwoGUTA, 8)                                 \
  X(GUTALeftEndCapRightGUTA, 9)                     \
  X(GUTALeftGUTARightEndCap, 10)                    \
  X(GUTASingleEndCap, 11)                           \
  X(GUTARegisterUsers, 12)                          \
  X(GUTAVerifyToCap, 13)                            \
  X(GUTAOnlyRegisterUsers, 14)                      \
  X(GUTANoChange, 15)                               \
  X(AddL1Withdrawal, 16)                            \
  X(AddL1WithdrawalAggregate, 17)                   \
  X(BatchDeployContracts, 18)                       \
  X(BatchDeployContractsAggregate, 19)              \
  X(ProcessL1Withdrawal, 20)                        \
  X(ProcessL1WithdrawalAggregate, 21)               \
  X(GenerateRollupStateTransitionProof, 32)         \
  X(GenerateSigHashIntrospectionProof, 33)          \
  X(GenerateFinalSigHashProof, 34)                  \
  X(GenerateFinalSigHashProofGroth16, 35)           \
  X(WrapFinalSigHashProofBLS12381, 36)              \
  X(AggUserRegisterDeployContractsGUTA, 40)         \
  X(AggAddProcessL1WithdrawalAddL1Deposit, 41)      \
  X(DummyAppendUserRegistrationTreeAggregate, 48)   \
  X(DummyAddL1DepositAggregate, 49)                 \
  X(DummyClaimL1DepositAggregate, 50)               \
  X(DummyGUTA, 51)                                  \
  X(DummyAddL1WithdrawalAggregate, 52)              \
  X(DummyProcessL1WithdrawalAggregate, 53)          \
  X(DummyBatchDeployContractsAggregate, 54)         \
  X(GUTATwoGUTAWithCheckpointUpgrade, 55)           \
  X(GUTAVerifyToCapWithCheckpointUpgrade, 56)       \
  X(WrappedSignatureProof, 64)                      \
  X(Secp256K1SignatureProof, 65)                    \
  X(NotifyRealmComplete, 192)                       \
  X(TypeA, 224)                                     \
  X(TypeB, 225)                                     \
  X(TypeC, 226)                                     \
  X(TypeD, 227)                                     \
  X(TypeE, 228)                                     \
  X(TypeF, 229)                                     \
  X(Unknown, 255)

// NotifyRealmComplete is 4 here but 192 among the circuit types. The enums are scoped, so the
// names do not clash, but the raw bytes are not interchangeable.
#define VYN_JOB_TOPICS(X)        \
  X(GenerateStandardProof, 0)    \
  X(GenerateGroth16Proof, 1)     \
  X(BlockUserSignatureProof, 2)  \
  X(NotifyCoordinatorComplete, 3) \
  X(NotifyRealmComplete, 4)      \
  X(AggregateJobs, 5)

#define VYN_JOB_DATA_TYPES(X) \
  X(InputWitness, 0)          \
  X(BaseInputProof, 1)        \
  X(OutputProof, 8)           \
  X(Counter, 16)

// Turns one list entry into one enumerator. The comma it leaves after the last entry is legal in
// an enum. This helper is undefined again below, while the list macros stay defined for further
// expansions.
#define VYN_ENUM_CASE(name, value) name = value,
// The uint8_t base makes a listed value above 255 a compile error. std::hash of VProvingJobDataID
// also depends on it, since it packs each of these enums into an 8-bit slot.
enum class ProvingJobCircuitType : uint8_t { VYN_CIRCUIT_TYPES(VYN_ENUM_CASE) };
enum class VJobTopic : uint8_t { VYN_JOB_TOPICS(VYN_ENUM_CASE) };
enum class ProvingJobDataType : uint8_t { VYN_JOB_DATA_TYPES(VYN_ENUM_CASE) };
#undef VYN_ENUM_CASE

// Every valid value of each enumeration, ascending.
template <class E>
std::span<const E> enum_values();
// These specialisations have to be declared before the templates below use them. The primary
// template has no definition here, so another enum needs its own specialisation before the helpers
// can serve it.
template <>
std::span<const ProvingJobCircuitType> enum_values<ProvingJobCircuitType>();
template <>
std::span<const VJobTopic> enum_values<VJobTopic>();
template <>
std::span<const ProvingJobDataType> enum_values<ProvingJobDataType>();

// The variant name (display and debug text).
std::string_view name(ProvingJobCircuitType t);
std::string_view name(VJobTopic t);
std::string_view name(ProvingJobDataType t);

template <class E>
constexpr uint8_t to_u8(E e) {
  return static_cast<uint8_t>(e);
}

// Searches the valid values instead of casting, since a cast would accept any byte. For
// ProvingJobCircuitType, 21 gives ProcessL1WithdrawalAggregate and 22 gives nullopt.
template <class E>
std::optional<E> enum_from_u8(uint8_t b) {
  for (E e : enum_values<E>())
    if (to_u8(e) == b) return e;
  return std::nullopt;
}

// "invalid value: <b>, expected one of: <every valid value>": the serialised forms' reader error.
template <class E>
std::string invalid_enum_value_text(uint8_t b) {
  // decode_enum cuts off the first 15 characters, exactly the length of "invalid value: ", so a
  // change to this prefix must change that offset too. For VJobTopic and byte 9 the full text is
  // "invalid value: 9, expected one of: 0, 1, 2, 3, 4, 5".
  std::string s = "invalid value: " + std::to_string(b) + ", expected one of: ";
  bool first = true;
  for (E e : enum_values<E>()) {
    if (!first) s += ", ";
    first = false;
    s += std::to_string(to_u8(e));
  }
  return s;
}

// "Invalid ProvingJobCircuitType value: <b>".
CoreResult<ProvingJobCircuitType> circuit_type_try_from(uint8_t b);
// Both return a CoreResult, so a caller has to test for an error before using the type.
// tree_parent_circuit_type returns a bare value and cannot report failure that way.
CoreResult<ProvingJobCircuitType> get_agg_leaf_circuit_type_or_err(ProvingJobCircuitType t);
CoreResult<ProvingJobCircuitType> get_agg_circuit_type_or_err(ProvingJobCircuitType t);
// The circuit type of a job's parent in an aggregation tree.
ProvingJobCircuitType tree_parent_circuit_type(ProvingJobCircuitType t);

// Compact binary: one byte. The reader accepts exactly the enumeration's values.
template <class E>
void encode_enum(util::ByteWriter& w, E e) {
  // Writes the byte without checking it: a value cast from an unlisted number would be written,
  // then refused by decode_enum.
  w.put_u8(to_u8(e));
}
template <class E>
util::DecodeResult<E> decode_enum(util::ByteReader& r) {
  auto b = r.get_u8();
  // A failed read keeps the reader's own error; InvalidValue is only for a byte that was read but
  // is not listed, such as 2 for ProvingJobDataType.
  if (!b) return std::unexpected(b.error());
  auto e = enum_from_u8<E>(*b);
  // DecodeError prints "invalid value: " before the detail.
  if (!e) return std::unexpected(util::DecodeError{util::DecodeErrorKind::InvalidValue,
                                                   invalid_enum_value_text<E>(*b).substr(15)});
  return *e;
}

// JSON: the byte value as a number.
void to_json(nlohmann::json& j, ProvingJobCircuitType t);
// nlohmann::json finds these overloads by argument-dependent lookup, so they must stay in the
// enums' namespace. Without them its built-in enum conversion would apply, which casts numbers
// unchecked.
void to_json(nlohmann::json& j, VJobTopic t);
void to_json(nlohmann::json& j, ProvingJobDataType t);
void from_json(const nlohmann::json& j, ProvingJobCircuitType& t);
void from_json(const nlohmann::json& j, VJobTopic& t);
void from_json(const nlohmann::json& j, ProvingJobDataType& t);

// Scoped enums do not convert to integers implicitly, so streaming one needs its own overload.
inline std::ostream& operator<<(std::ostream& os, ProvingJobCircuitType t) { return os << name(t); }
inline std::ostream& operator<<(std::ostream& os, VJobTopic t) { return os << name(t); }
inline std::ostream& operator<<(std::ostream& os, ProvingJobDataType t) { return os << name(t); }

}  // namespace vyn_core

// The display form is the name formatted as a string: width, fill and alignment apply.
template <>
struct fmt::formatter<vyn_core::ProvingJobCircuitType> : fmt::formatter<std::string_view> {
  // The inherited parse stores the format options in the base, so formatting must go through the
  // base as well. With "{:>10}", Counter comes out as three spaces and the name.
  auto format(vyn_core::ProvingJobCircuitType t, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(vyn_core::name(t), ctx);
  }
};
template <>
struct fmt::formatter<vyn_core::VJobTopic> : fmt::formatter<std::string_view> {
  auto format(vyn_core::VJobTopic t, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(vyn_core::name(t), ctx);
  }
};
template <>
struct fmt::formatter<vyn_core::ProvingJobDataType> : fmt::formatter<std::string_view> {
  auto format(vyn_core::ProvingJobDataType t, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(vyn_core::name(t), ctx);
  }
};
