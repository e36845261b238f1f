/*
 * Converts the witness variant to and from JSON, as an object whose one key is the variant's name
 * and whose value is its body. Reading turns the name into an index and decodes the alternative at
 * that index, so VARIANT_NAMES must follow the order of the variant's types.
 */
#include "vyn_data/zvk/state_cmd_witness.hpp"

namespace vyn_data::zvk {

namespace rec = vyn_core::record;

rec::Json ZVKStateCmdWitness::to_json() const {
  rec::Json j = rec::Json::object();
  std::visit(
      [&](const auto& v) {
        using V = std::remove_cvref_t<decltype(v)>;
        rec::Codec<V>::to_json(j[std::string(variant_name())], v);
      },
      value);
  return j;
}

namespace {
template <size_t I>
DataResult<ZVKStateCmdWitness> read_variant(size_t index, const rec::Json& j) {
  if constexpr (I < std::variant_size_v<ZVKStateCmdWitness::Value>) {
    if (index != I) return read_variant<I + 1>(index, j);
    using V = std::variant_alternative_t<I, ZVKStateCmdWitness::Value>;
    auto v = rec::Codec<V>::from_json(j);
    if (!v) return std::unexpected(DataError{DataErrorKind::Decode, v.error().what()});
    // Picks the alternative by position, which stays unambiguous even if two alternatives share a
    // type.
    return ZVKStateCmdWitness{ZVKStateCmdWitness::Value{std::in_place_index<I>, std::move(*v)}};
  } else {
    return std::unexpected(DataError{DataErrorKind::Decode, "unknown variant index"});
  }
}
}  // namespace

DataResult<ZVKStateCmdWitness> ZVKStateCmdWitness::from_json(const rec::Json& j) {
  if (!j.is_object() || j.size() != 1)
    return std::unexpected(DataError{DataErrorKind::Decode, "invalid type: expected an object with one variant member"});
  const auto it = j.begin();
  const std::string& name = it.key();
  const rec::Json& body = it.value();
  for (size_t i = 0; i < VARIANT_NAMES.size(); ++i)
    if (VARIANT_NAMES[i] == name) return read_variant<0>(i, body);
  std::string expected;
  for (size_t i = 0; i < VARIANT_NAMES.size(); ++i) expected += (i ? ", `" : "`") + std::string(VARIANT_NAMES[i]) + "`";
  return std::unexpected(DataError{DataErrorKind::Decode, "unknown variant `" + name + "`, expected one of " + expected});
}

}  // namespace vyn_data::zvk
