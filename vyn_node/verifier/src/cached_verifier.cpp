/*
 * Builds a generic proof verifier from data compiled into the program. The description text is
 * parsed and decoded, the four look-alike circuits are built in the order of SHAPES, and
 * from_serialized puts their common data together with the description's digests. The verifier
 * then joins that result with the cached circuit library. The common data is not kept between
 * calls, so each call builds the circuits again, and a description that fails any step ends the
 * process through fatal.
 */
#include "vyn_node/verifier/cached_verifier.hpp"

#include <cstdio>
#include <cstdlib>

#include "vyn_common_circuit/circuits/lookalike.hpp"
#include "vyn_core/data/record_codec.hpp"

namespace vyn_node::verifier::detail {
// Written by vyn_gen_circuit_library into verifier/data/common_data_library.json.
extern const char COMMON_DATA_DESCRIPTION[];
}  // namespace vyn_node::verifier::detail

namespace vyn_node::verifier {

using namespace vyn_crypto::common;

namespace {

// Look-alike (kind, degree bits, public inputs) of each group, in group order.
struct Shape {
  uint8_t kind;
  size_t degree_bits;
  size_t public_inputs;
};
// The order must match the groups in the description, because the circuits' common data is handed
// over as a plain list without labels.
constexpr Shape SHAPES[4] = {{2, 13, 15}, {3, 13, 19}, {4, 12, 4}, {5, 12, 19}};

[[noreturn]] void fatal(const std::string& what) {
  std::fprintf(stderr, "fatal: cached generic verifier: %s\n", what.c_str());
  std::abort();
}

}  // namespace

std::string_view builtin_common_data_description() { return detail::COMMON_DATA_DESCRIPTION; }

GenericCircuitCommonDataLibrary build_common_data_library(std::string_view description) {
  // With exceptions turned off, broken text gives a discarded value, which the next line turns
  // into a fatal message.
  const auto json = vyn_core::record::Json::parse(description, nullptr, false);
  if (json.is_discarded()) fatal("the built-in description is not JSON");
  auto info = vyn_core::from_json_value<SerializedGenericCircuitCommonDataLibraryInfo>(json);
  if (!info) fatal("malformed built-in description: " + info.error().message);
  std::vector<varnak2::CommonCircuitData> items;
  items.reserve(4);
  // Each circuit is dropped down to its common data before the next is built.
  for (const auto& s : SHAPES)
    items.push_back(vyn_common_circuit::circuits::get_lookalike_custom(s.kind, s.degree_bits, s.public_inputs).common_data);
  auto common = GenericCircuitCommonDataLibrary::from_serialized(*info, std::move(items));
  if (!common) fatal(common.error().message);
  return std::move(*common);
}

GenericCircuitCommonDataLibrary get_cached_common_data_library() {
  return build_common_data_library(builtin_common_data_description());
}

GenericCircuitVerifier get_cached_generic_verifier() {
  SimpleCircuitLibrary library = get_cached_circuit_library();
  return GenericCircuitVerifier(std::move(library), get_cached_common_data_library());
}

}  // namespace vyn_node::verifier
