#include "vyn_prover/local/native/common_data.hpp"

#include "vyn_rollup_utils/rpc/reply.hpp"

namespace vyn_prover::local::native {

VCommonCircuitData common_circuit_data(const VHashOut& fingerprint, const varnak2::VerifierOnlyCircuitData& verifier) {
  return VCommonCircuitData{fingerprint, AltVerifierOnlyCircuitData::from(verifier)};
}

std::string common_circuits_data_text(const LocalCommonCircuitsData& data) { return vyn_core::to_json_string(data); }

std::expected<LocalCommonCircuitsData, std::string> common_circuits_data_from_text(std::string_view text) {
  // The proxy's text, read once under the bounds of a request body: the record's size is
  // fixed by the circuits (some thousands of hash words), so a long string of anything else
  // is refused before its tree is built.
  namespace rpc = vyn_rollup_utils::rpc;
  auto json = rpc::read_reply_ordered_json(text, rpc::JsonBounds{});
  if (!json) return std::unexpected(std::move(json.error()));
  auto data = vyn_core::from_json_value<LocalCommonCircuitsData>(*json);
  if (!data) return std::unexpected(data.error().message);
  return std::move(*data);
}

}  // namespace vyn_prover::local::native
