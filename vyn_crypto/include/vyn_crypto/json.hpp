/*
 * Parses the text to a JSON value, then builds the record from that value; a failure in either
 * step comes back as a Decode error carrying that step's own message.
 */
#pragma once
// Reading records from JSON text with repeated keys refused.

#include <string_view>

#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/verifier_data.hpp"
#include "vyn_crypto/error.hpp"

namespace vyn_crypto {

template <vyn_core::record::Record T>
CryptoResult<T> record_from_json_text(std::string_view text) {
  auto j = vyn_core::parse_json_no_duplicate_keys(text);
  if (!j) return crypto_error(CryptoErrorKind::Decode, j.error().message);
  auto v = vyn_core::from_json_value<T>(*j);
  if (!v) return crypto_error(CryptoErrorKind::Decode, v.error().message);
  return std::move(*v);
}

}  // namespace vyn_crypto
