// JSON forms of GoldilocksField and QuadraticExtension.

#include <nlohmann/json.hpp>
#include <string>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "field/json_errors.hpp"

namespace field {

namespace json_errors {

// Converts field elements to and from JSON as raw 64-bit words and builds the errors for input of
// the wrong shape. Neither direction reduces modulo the field order, so a non-canonical word
// survives a round trip. Both readers take their words through read_u64, which throws for anything
// but a non-negative integer; invalid_type uses kind_text to describe the offending value.
std::string kind_text(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(j.get<int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(j.get<uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + j.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + j.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

void invalid_type(const nlohmann::json& j, const std::string& expected) {
  throw nlohmann::json::type_error::create(302, "invalid type: " + kind_text(j) + ", expected " + expected, &j);
}

void invalid_length(const nlohmann::json& j, size_t len, const std::string& expected) {
  throw nlohmann::json::other_error::create(501, "invalid length " + std::to_string(len) + ", expected " + expected, &j);
}

}  // namespace json_errors

namespace {

using json_errors::invalid_length;
using json_errors::invalid_type;




uint64_t read_u64(const nlohmann::json& j) {
  // The unsigned test comes first because is_number_integer also holds for unsigned numbers: 2^64
  // - 1 read as int64_t would come out as -1 and be rejected.
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer()) {
    const int64_t v = j.get<int64_t>();
    // A non-negative number can still be stored as signed, for instance when the JSON value was
    // built from an int.
    if (v >= 0) return static_cast<uint64_t>(v);
    throw nlohmann::json::type_error::create(302, "invalid value: integer `" + std::to_string(v) + "`, expected u64", &j);
  }
  invalid_type(j, "u64");
}

}  // namespace

void to_json(nlohmann::json& j, const GoldilocksField& x) { j = x.value; }

void from_json(const nlohmann::json& j, GoldilocksField& x) { x = GoldilocksField{read_u64(j)}; }

void to_json(nlohmann::json& j, const QuadraticExtension& x) {
  j = nlohmann::json::array({x.value[0].value, x.value[1].value});
}

void from_json(const nlohmann::json& j, QuadraticExtension& x) {
  if (!j.is_array()) invalid_type(j, "an array of length 2");
  if (j.size() < 2) invalid_length(j, j.size(), "an array of length 2");
  if (j.size() > 2) invalid_length(j, j.size(), "fewer elements in array");
  // Both words are read before x is assigned, so a bad second element leaves x as it was.
  x = QuadraticExtension{GoldilocksField{read_u64(j[0])}, GoldilocksField{read_u64(j[1])}};
}

}  // namespace field
