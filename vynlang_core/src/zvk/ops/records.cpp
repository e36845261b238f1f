/*
 * Turns parsed JSON or CBOR values into indexed definition and assertion records, and writes those
 * records back as JSON. SerdeValue puts one interface over both parsers' trees, so a reader is
 * written once for the two formats. The small readers check kind and range before converting, and
 * the record readers reach them through for_each_member. Failures are returned as ZVKError values,
 * and the first one ends the read. The to_json functions write the same member names the record
 * readers look for, so both sides must change together.
 */
#include "vynlang_core/zvk/ops/records.hpp"

namespace vynlang_core {

// The accessors test json_ first and fall back to cbor_ without a check, so a SerdeValue must have
// at least one of the two set.
bool SerdeValue::is_map() const { return json_ ? json_->is_object() : cbor_->kind == cbor::Kind::Map; }
bool SerdeValue::is_array() const { return json_ ? json_->is_array() : cbor_->kind == cbor::Kind::Array; }
bool SerdeValue::is_unsigned() const {
  // JSON can hold a non-negative number under the signed type as well, for example when a tree was
  // built from a signed integer, so 5 is accepted under either type and -5 is not.
  if (json_) return json_->is_number_unsigned() || (json_->is_number_integer() && json_->get<std::int64_t>() >= 0);
  return cbor_->kind == cbor::Kind::Unsigned;
}
bool SerdeValue::is_text() const { return json_ ? json_->is_string() : cbor_->kind == cbor::Kind::Text; }
std::size_t SerdeValue::size() const {
  if (json_) return json_->size();
  // For a CBOR map, items holds keys and values alternately, so the entry count comes from
  // map_size() and not from items.size().
  return cbor_->kind == cbor::Kind::Map ? cbor_->map_size() : cbor_->items.size();
}
SerdeValue SerdeValue::at(std::size_t i) const {
  return json_ ? SerdeValue((*json_)[i]) : SerdeValue(cbor_->items[i]);
}
// Gives the name of member i, or nullopt when a CBOR key is neither text nor bytes. Callers treat
// nullopt as an unknown member. The index must be below size().
std::optional<std::string> SerdeValue::key_text(std::size_t i) const {
  if (json_) {
    auto it = json_->begin();
    // JSON object iterators do not support offsets, so std::advance walks to member i one step at
    // a time.
    std::advance(it, static_cast<std::ptrdiff_t>(i));
    return it.key();
  }
  // Entry i has its key at 2 * i and its value right after it: entry 1 is items[2] and items[3].
  const cbor::Item& k = cbor_->items[2 * i];
  if (k.kind == cbor::Kind::Text || k.kind == cbor::Kind::Bytes) return k.bytes;
  return std::nullopt;
}
SerdeValue SerdeValue::key(std::size_t i) const {
  if (json_) {
    auto it = json_->begin();
    std::advance(it, static_cast<std::ptrdiff_t>(i));
    return SerdeValue(it.value());  // JSON keys are only ever read as text
  }
  return SerdeValue(cbor_->items[2 * i]);
}
SerdeValue SerdeValue::value(std::size_t i) const {
  if (json_) {
    auto it = json_->begin();
    std::advance(it, static_cast<std::ptrdiff_t>(i));
    return SerdeValue(it.value());
  }
  return SerdeValue(cbor_->items[2 * i + 1]);
}
// Does not check the kind itself. Callers test is_unsigned() first, since for another CBOR kind
// this would just hand back the number field.
std::uint64_t SerdeValue::as_unsigned() const {
  return json_ ? json_->get<std::uint64_t>() : cbor_->number;
}
std::string SerdeValue::as_text() const { return json_ ? json_->get<std::string>() : cbor_->bytes; }
std::string SerdeValue::kind_name() const {
  if (cbor_) return std::string(cbor_->kind_name());
  switch (json_->type()) {
    case nlohmann::ordered_json::value_t::number_unsigned: return "integer";
    case nlohmann::ordered_json::value_t::number_integer:
      // Splits signed numbers by sign, so that an error about -1 says "negative integer" while 1
      // reads the same as an unsigned number.
      return json_->get<std::int64_t>() < 0 ? "negative integer" : "integer";
    case nlohmann::ordered_json::value_t::number_float: return "floating point";
    case nlohmann::ordered_json::value_t::string: return "string";
    case nlohmann::ordered_json::value_t::array: return "sequence";
    case nlohmann::ordered_json::value_t::object: return "map";
    case nlohmann::ordered_json::value_t::boolean: return "boolean";
    case nlohmann::ordered_json::value_t::null: return "null";
    default: return "value";
  }
}

std::unexpected<ZVKError> invalid_type(const SerdeValue& v, std::string_view expected) {
  return zvk_decode_error("invalid type: " + v.kind_name() + ", expected " + std::string(expected));
}
std::unexpected<ZVKError> missing_field(std::string_view name) {
  return zvk_decode_error("missing field `" + std::string(name) + "`");
}

ZVKResult<std::uint64_t> read_u64(const SerdeValue& v) {
  if (!v.is_unsigned()) return invalid_type(v, "u64");
  return v.as_unsigned();
}
ZVKResult<std::uint32_t> read_u32(const SerdeValue& v) {
  if (!v.is_unsigned()) return invalid_type(v, "u32");
  const std::uint64_t n = v.as_unsigned();
  // The full 64-bit value is compared before narrowing: 4294967295 passes, while 4294967296 would
  // otherwise be cut down to 0.
  if (n > 0xFFFF'FFFFull) return zvk_decode_error("invalid value: integer `" + std::to_string(n) + "`, expected u32");
  return static_cast<std::uint32_t>(n);
}
ZVKResult<std::string> read_text(const SerdeValue& v) {
  if (!v.is_text()) return invalid_type(v, "a string");
  return v.as_text();
}
// Stops at the first element that is not a u64 and returns that element's error, so no partial
// list gets out. An empty array gives an empty list.
ZVKResult<std::vector<std::uint64_t>> read_u64_list(const SerdeValue& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::uint64_t> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto n = read_u64(v.at(i));
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
  }
  return out;
}

namespace {

// Calls f with the key and value of each member whose key can be read as text, in stored order,
// and stops at f's first error. It does not track keys: one that occurs twice reaches f twice, and
// noticing absent members is left to the caller.
template <class F>
ZVKResult<bool> for_each_member(const SerdeValue& v, std::string_view expected, F&& f) {
  if (!v.is_map()) return invalid_type(v, expected);
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto key = v.key_text(i);
    if (!key) continue;  // unknown member: skipped with its value
    if (auto r = f(*key, v.value(i)); !r) return std::unexpected(r.error());
  }
  return true;
}

}  // namespace

ZVKResult<ZVKOpType> read_op_type(const SerdeValue& v) {
  if (!v.is_unsigned()) return invalid_type(v, "u16");
  const std::uint64_t n = v.as_unsigned();
  // The range check must come before the cast below: 65537 would narrow to 1 and be looked up as a
  // different op code.
  if (n > 0xFFFF) return zvk_decode_error("invalid value: integer `" + std::to_string(n) + "`, expected u16");
  if (!is_known_op_code(static_cast<std::uint16_t>(n))) {
    // The message is built from valid_op_codes(), so it follows that table without edits here.
    std::string m = "invalid value: " + std::to_string(n) + ", expected one of: ";
    bool first = true;
    for (std::uint16_t c : valid_op_codes()) {
      if (!first) m += ", ";
      m += std::to_string(c);
      first = false;
    }
    return zvk_decode_error(std::move(m));
  }
  return static_cast<ZVKOpType>(n);
}

ZVKResult<ZVKBuiltInDataType> read_data_type(const SerdeValue& v) {
  if (!v.is_unsigned()) return invalid_type(v, "u8");
  const std::uint64_t n = v.as_unsigned();
  // As with op codes, the range is checked before narrowing; 256 would otherwise turn into 0.
  if (n > 0xFF) return zvk_decode_error("invalid value: integer `" + std::to_string(n) + "`, expected u8");
  auto t = data_type_from(static_cast<std::uint8_t>(n));
  // This list of codes is a literal, so it has to be kept in step with data_type_from by hand.
  if (!t) return zvk_decode_error("invalid value: " + std::to_string(n) + ", expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 63");
  return *t;
}

ZVKResult<ZVKIndexedVarDef> read_var_def(const SerdeValue& v) {
  ZVKIndexedVarDef d;
  // The flags record presence, because an index of 0 or an empty inputs list is a valid value and
  // cannot be told from an absent member by looking at d.
  bool has_dt = false, has_index = false, has_op = false, has_inputs = false;
  // Keys that match no branch fall through to success, so unknown members are ignored whatever
  // their value is.
  auto r = for_each_member(v, "struct ZVKIndexedVarDef", [&](const std::string& k, const SerdeValue& m) -> ZVKResult<bool> {
    if (k == "data_type") {
      auto t = read_data_type(m);
      if (!t) return std::unexpected(t.error());
      d.data_type = *t;
      has_dt = true;
    } else if (k == "index") {
      auto n = read_u64(m);
      if (!n) return std::unexpected(n.error());
      d.index = *n;
      has_index = true;
    } else if (k == "op_type") {
      auto o = read_op_type(m);
      if (!o) return std::unexpected(o.error());
      d.op_type = *o;
      has_op = true;
    } else if (k == "inputs") {
      auto l = read_u64_list(m);
      if (!l) return std::unexpected(l.error());
      d.inputs = std::move(*l);
      has_inputs = true;
    }
    return true;
  });
  if (!r) return std::unexpected(r.error());
  // Missing members are reported one at a time in this fixed order: if both index and inputs are
  // absent, the error names index.
  if (!has_dt) return missing_field("data_type");
  if (!has_index) return missing_field("index");
  if (!has_op) return missing_field("op_type");
  if (!has_inputs) return missing_field("inputs");
  return d;
}

ZVKResult<ZVKAssertEqInfoIndexed> read_assert_eq(const SerdeValue& v) {
  ZVKAssertEqInfoIndexed a;
  bool has_l = false, has_r = false, has_m = false;
  auto r = for_each_member(v, "struct ZVKAssertEqInfoIndexed", [&](const std::string& k, const SerdeValue& m) -> ZVKResult<bool> {
    // Both sides are plain u64 refs, so one branch reads them and the key picks the target field
    // and its flag.
    if (k == "left" || k == "right") {
      auto n = read_u64(m);
      if (!n) return std::unexpected(n.error());
      (k == "left" ? a.left : a.right) = *n;
      (k == "left" ? has_l : has_r) = true;
    } else if (k == "message") {
      auto t = read_text(m);
      if (!t) return std::unexpected(t.error());
      a.message = std::move(*t);
      has_m = true;
    }
    return true;
  });
  if (!r) return std::unexpected(r.error());
  if (!has_l) return missing_field("left");
  if (!has_r) return missing_field("right");
  if (!has_m) return missing_field("message");
  return a;
}

// ordered_json keeps insertion order, so the order of these assignments is the member order in the
// output. Enums go out as their numeric codes, which read_data_type and read_op_type turn back.
nlohmann::ordered_json to_json(const ZVKIndexedVarDef& d) {
  nlohmann::ordered_json j;
  j["data_type"] = static_cast<std::uint64_t>(d.data_type);
  j["index"] = d.index;
  j["op_type"] = static_cast<std::uint64_t>(d.op_type);
  j["inputs"] = d.inputs;
  return j;
}

nlohmann::ordered_json to_json(const ZVKAssertEqInfoIndexed& a) {
  nlohmann::ordered_json j;
  j["left"] = a.left;
  j["right"] = a.right;
  j["message"] = a.message;
  return j;
}

std::vector<std::uint8_t> to_cbor(const nlohmann::ordered_json& j) { return nlohmann::ordered_json::to_cbor(j); }

}  // namespace vynlang_core
