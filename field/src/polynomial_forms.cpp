// Error texts of the PolynomialCoeffs reader, worded like the rest of the JSON forms.

#include <nlohmann/json.hpp>
#include <string>

#include "field/polynomial.hpp"

namespace field::detail {

namespace {

std::string unexpected_text(const nlohmann::json& j) {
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

}  // namespace

void polynomial_coeffs_invalid_type(const nlohmann::json& j) {
  throw nlohmann::json::type_error::create(
      302, "invalid type: " + unexpected_text(j) + ", expected struct PolynomialCoeffs", &j);
}

void polynomial_coeffs_invalid_length(const nlohmann::json& j, size_t len) {
  throw nlohmann::json::other_error::create(
      501, "invalid length " + std::to_string(len) + ", expected struct PolynomialCoeffs with 1 element", &j);
}

void polynomial_coeffs_missing_field(const nlohmann::json& j) {
  throw nlohmann::json::other_error::create(501, "missing field `coeffs`", &j);
}

void check_coefficient_sequence(const nlohmann::json& j) {
  if (!j.is_array())
    throw nlohmann::json::type_error::create(302, "invalid type: " + unexpected_text(j) + ", expected a sequence", &j);
}

}  // namespace field::detail
