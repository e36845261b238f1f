// Error texts of the PolynomialCoeffs reader, worded like the rest of the JSON forms.

#include <nlohmann/json.hpp>
#include <string>

#include "field/json_errors.hpp"
#include "field/polynomial.hpp"

namespace field::detail {

// Throws the errors for malformed polynomial JSON and supplies checks that parsing alone does not
// make, such as whether a top-level key was repeated or whether a field word is below the field
// order.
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

// A parsed object keeps one entry per key, so {"k":1,"k":2} shows its repeat only here, as count
// raised by 2. Depth 1 limits this to the outermost object. count is added to, not reset, and
// malformed text yields a discarded value instead of an exception.
nlohmann::json parse_counting_top_key(std::string_view text, std::string_view key, size_t& count) {
  nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.get_ref<const std::string&>() == key) ++count;
    return true;
  };
  return nlohmann::json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
}

bool is_canonical_element(const GoldilocksField& x) { return x.value < GoldilocksField::ORDER; }
bool is_canonical_element(const QuadraticExtension& x) {
  return is_canonical_element(x.value[0]) && is_canonical_element(x.value[1]);
}

}  // namespace field::detail
