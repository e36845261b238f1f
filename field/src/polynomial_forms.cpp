// Error texts of the PolynomialCoeffs reader, worded like the rest of the JSON forms.

#include <nlohmann/json.hpp>
#include <string>

#include "field/json_errors.hpp"
#include "field/polynomial.hpp"

namespace field::detail {

void polynomial_coeffs_invalid_type(const nlohmann::json& j) {
  json_errors::invalid_type(j, "struct PolynomialCoeffs");
}

void polynomial_coeffs_invalid_length(const nlohmann::json& j, size_t len) {
  json_errors::invalid_length(j, len, "struct PolynomialCoeffs with 1 element");
}

void polynomial_coeffs_missing_field(const nlohmann::json& j) {
  throw nlohmann::json::other_error::create(501, "missing field `coeffs`", &j);
}

void check_coefficient_sequence(const nlohmann::json& j) {
  if (!j.is_array())
    json_errors::invalid_type(j, "a sequence");
}

}  // namespace field::detail
