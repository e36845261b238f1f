#include "vyn_prover/local/native/common_data.hpp"

namespace vyn_prover::local::native {

VCommonCircuitData common_circuit_data(const VHashOut& fingerprint, const varnak2::VerifierOnlyCircuitData& verifier) {
  return VCommonCircuitData{fingerprint, AltVerifierOnlyCircuitData::from(verifier)};
}

std::string common_circuits_data_text(const LocalCommonCircuitsData& data) { return vyn_core::to_json_string(data); }

std::expected<LocalCommonCircuitsData, std::string> common_circuits_data_from_text(std::string_view text) {
  auto json = vyn_core::parse_json_no_duplicate_keys(text);
  if (!json) return std::unexpected(json.error().message);
  auto data = vyn_core::from_json_value<LocalCommonCircuitsData>(*json);
  if (!data) return std::unexpected(data.error().message);
  return std::move(*data);
}

}  // namespace vyn_prover::local::native
