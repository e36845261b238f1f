#pragma once
// A circuit's verifier data (constants-sigmas cap and circuit digest) in the form that
// travels through JSON: {"constants_sigmas_cap": [hash, ...], "circuit_digest": hash}.

#include <string_view>
#include <tuple>
#include <vector>

#include "varnak2/plonk/circuit_data.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/vhashout.hpp"

namespace vyn_core {

struct AltVerifierOnlyCircuitData {
  std::vector<VHashOut> constants_sigmas_cap;
  VHashOut circuit_digest;

  static AltVerifierOnlyCircuitData from(const varnak2::VerifierOnlyCircuitData& data);
  varnak2::VerifierOnlyCircuitData to_verifier_data() const;

  static constexpr std::string_view record_name = "AltVerifierOnlyCircuitData";
  static constexpr auto fields() {
    using T = AltVerifierOnlyCircuitData;
    return std::tuple{record::field("constants_sigmas_cap", &T::constants_sigmas_cap),
                      record::field("circuit_digest", &T::circuit_digest)};
  }
  friend bool operator==(const AltVerifierOnlyCircuitData&, const AltVerifierOnlyCircuitData&) = default;
};

// Reads JSON text (object with the two keys in any order, unknown keys ignored, or the
// two-element array); a repeated key in any object is an error.
CoreResult<AltVerifierOnlyCircuitData> alt_verifier_data_from_json_text(std::string_view text);

// Parses JSON text, refusing a repeated key in any object (a parsed object keeps only
// one value per key, so this is seen only while parsing).
CoreResult<record::Json> parse_json_no_duplicate_keys(std::string_view text);

}  // namespace vyn_core
