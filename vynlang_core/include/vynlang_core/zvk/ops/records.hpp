#pragma once
// The two small records of the compiled function format, with their JSON and CBOR forms.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vynlang_core/zvk/ops/cbor.hpp"
#include "vynlang_core/zvk/ops/op_type.hpp"

namespace vynlang_core {

struct ZVKIndexedVarDef {
  ZVKBuiltInDataType data_type = ZVKBuiltInDataType::Target;
  std::uint64_t index = 0;
  ZVKOpType op_type = ZVKOpType::Constant;
  std::vector<std::uint64_t> inputs;
  friend bool operator==(const ZVKIndexedVarDef&, const ZVKIndexedVarDef&) = default;
};

struct ZVKAssertEqInfoIndexed {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  std::string message;
  friend bool operator==(const ZVKAssertEqInfoIndexed&, const ZVKAssertEqInfoIndexed&) = default;
};

// A read-only view over a JSON value or a CBOR item, so that one reader serves both forms.
class SerdeValue {
 public:
  explicit SerdeValue(const nlohmann::ordered_json& j) : json_(&j) {}
  explicit SerdeValue(const cbor::Item& c) : cbor_(&c) {}

  bool is_map() const;
  bool is_array() const;
  bool is_unsigned() const;
  bool is_text() const;
  std::size_t size() const;             // elements of an array or pairs of a map
  SerdeValue at(std::size_t i) const;   // array element
  // Map pair i: key as text (text or byte-string keys; other keys give an empty optional).
  std::optional<std::string> key_text(std::size_t i) const;
  SerdeValue value(std::size_t i) const;
  std::uint64_t as_unsigned() const;
  std::string as_text() const;
  // The kind as named in type errors ("integer", "map", "sequence", "string", ...).
  std::string kind_name() const;
  bool is_cbor() const { return cbor_ != nullptr; }
  bool is_bytes() const { return cbor_ && cbor_->kind == cbor::Kind::Bytes; }
  // Map key i as a value (CBOR keys may be integers).
  SerdeValue key(std::size_t i) const;

 private:
  const nlohmann::ordered_json* json_ = nullptr;
  const cbor::Item* cbor_ = nullptr;
};

std::unexpected<ZVKError> invalid_type(const SerdeValue& v, std::string_view expected);
std::unexpected<ZVKError> missing_field(std::string_view name);
ZVKResult<std::uint64_t> read_u64(const SerdeValue& v);
ZVKResult<std::uint32_t> read_u32(const SerdeValue& v);
ZVKResult<std::string> read_text(const SerdeValue& v);
ZVKResult<std::vector<std::uint64_t>> read_u64_list(const SerdeValue& v);

ZVKResult<ZVKOpType> read_op_type(const SerdeValue& v);
ZVKResult<ZVKBuiltInDataType> read_data_type(const SerdeValue& v);
ZVKResult<ZVKIndexedVarDef> read_var_def(const SerdeValue& v);
ZVKResult<ZVKAssertEqInfoIndexed> read_assert_eq(const SerdeValue& v);

nlohmann::ordered_json to_json(const ZVKIndexedVarDef& d);
nlohmann::ordered_json to_json(const ZVKAssertEqInfoIndexed& a);

// One record as CBOR bytes, through the same ordered map as its JSON form.
std::vector<std::uint8_t> to_cbor(const nlohmann::ordered_json& j);

template <class T, class F>
ZVKResult<T> read_from_cbor(std::span<const std::uint8_t> bytes, F&& reader) {
  auto item = cbor::decode_one(bytes);
  if (!item) return std::unexpected(item.error());
  return reader(SerdeValue(*item));
}

}  // namespace vynlang_core
