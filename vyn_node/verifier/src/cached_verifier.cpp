#include "vyn_node/verifier/cached_verifier.hpp"

#include <cstdio>
#include <cstdlib>

#include "vyn_common_circuit/circuits/lookalike.hpp"
#include "vyn_core/data/record_codec.hpp"

namespace vyn_node::verifier {

using namespace vyn_crypto::common;

namespace {

// Look-alike (kind, degree bits, public inputs) of each group, in group order.
struct Shape {
  uint8_t kind;
  size_t degree_bits;
  size_t public_inputs;
};
constexpr Shape SHAPES[4] = {{2, 13, 15}, {3, 13, 19}, {4, 12, 4}, {5, 12, 19}};

constexpr std::string_view DESCRIPTION =
    R"({"common_data_hashes":["6daedb18aa22ebbd8425d4cf9cc0c351b496eca9e31df81176378dadde5dc0c5",)"
    R"("420ebc9526015d351d38427a4ebb7642740431dac1377d8e59fd8bac69ca4686",)"
    R"("2b05b0767416f244c10306318cfd009ba92cc7bc66b54069df6776f4ee1e761a",)"
    R"("b875301d3c928bb65fed7d0b2e90c9dbac78c252292695a42fe4984506fae5bc"],)"
    R"("common_circuit_list":[[11,14,226,56,9,12,8,13,15,7,10,55],[0,18,54,19,227,48,32,1],[228,6],[40,229]]})";

[[noreturn]] void fatal(const std::string& what) {
  std::fprintf(stderr, "fatal: cached generic verifier: %s\n", what.c_str());
  std::abort();
}

}  // namespace

std::string_view builtin_common_data_description() { return DESCRIPTION; }

GenericCircuitVerifier get_cached_generic_verifier() {
  SimpleCircuitLibrary library = get_cached_circuit_library();
  auto info = vyn_core::from_json_value<SerializedGenericCircuitCommonDataLibraryInfo>(
      vyn_core::record::Json::parse(DESCRIPTION));
  if (!info) fatal("malformed built-in description: " + info.error().message);
  std::vector<varnak2::CommonCircuitData> items;
  items.reserve(4);
  for (const auto& s : SHAPES)
    items.push_back(vyn_common_circuit::circuits::get_lookalike_custom(s.kind, s.degree_bits, s.public_inputs).common_data);
  auto common = GenericCircuitCommonDataLibrary::from_serialized(*info, std::move(items));
  if (!common) fatal(common.error().message);
  return GenericCircuitVerifier(std::move(library), std::move(*common));
}

}  // namespace vyn_node::verifier
