#include "vyn_core/data/verifier_data.hpp"

#include <set>
#include <string>
#include <vector>

namespace vyn_core {

AltVerifierOnlyCircuitData AltVerifierOnlyCircuitData::from(const varnak2::VerifierOnlyCircuitData& data) {
  AltVerifierOnlyCircuitData out;
  out.constants_sigmas_cap.reserve(data.constants_sigmas_cap.hashes.size());
  for (const auto& h : data.constants_sigmas_cap.hashes) out.constants_sigmas_cap.push_back(VHashOut{h});
  out.circuit_digest = VHashOut{data.circuit_digest};
  return out;
}

varnak2::VerifierOnlyCircuitData AltVerifierOnlyCircuitData::to_verifier_data() const {
  varnak2::VerifierOnlyCircuitData out;
  out.constants_sigmas_cap.hashes.reserve(constants_sigmas_cap.size());
  for (const auto& h : constants_sigmas_cap) out.constants_sigmas_cap.hashes.push_back(h.hash);
  out.circuit_digest = circuit_digest.hash;
  return out;
}

CoreResult<record::Json> parse_json_no_duplicate_keys(std::string_view text) {
  std::vector<std::set<std::string>> keys;  // one set per open object
  std::string repeated;
  auto cb = [&](int /*depth*/, record::Json::parse_event_t ev, record::Json& parsed) {
    using E = record::Json::parse_event_t;
    if (ev == E::object_start) keys.emplace_back();
    else if (ev == E::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (ev == E::key && !keys.empty() && repeated.empty()) {
      std::string k = parsed.get<std::string>();
      if (!keys.back().insert(k).second) repeated = k;
    }
    return true;
  };
  record::Json j = record::Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::unexpected(CoreError{CoreErrorKind::Decode, "invalid JSON text"});
  if (!repeated.empty()) return std::unexpected(CoreError{CoreErrorKind::Decode, "duplicate field `" + repeated + "`"});
  return j;
}

CoreResult<AltVerifierOnlyCircuitData> alt_verifier_data_from_json_text(std::string_view text) {
  auto j = parse_json_no_duplicate_keys(text);
  if (!j) return std::unexpected(j.error());
  return from_json_value<AltVerifierOnlyCircuitData>(*j);
}

}  // namespace vyn_core
