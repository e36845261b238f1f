/*
 * Turns the ABI document into JSON through overloads that nlohmann finds by argument-dependent
 * lookup, each writing one level and leaving nested values and lists to the others. Since
 * ordered_json keeps insertion order, the order of the assignments is the order of the keys in the
 * text.
 */
#include "vyn_abi/abi.hpp"

namespace vyn_abi {

bool operator==(const TypeAbiSpec::Array& a, const TypeAbiSpec::Array& b) {
  return a.inner_type == b.inner_type && a.length == b.length;
}

void to_json(nlohmann::ordered_json& j, const TypeAbiSpec& t) {
  if (const auto* simple = std::get_if<std::string>(&t.kind)) {
    j = *simple;
    return;
  }
  const auto& a = std::get<TypeAbiSpec::Array>(t.kind);
  j = nlohmann::ordered_json::object();
  j["type"] = "Array";
  j["inner_type"] = a.inner_type;
  j["length"] = a.length;
}

void to_json(nlohmann::ordered_json& j, const FieldAbiSpec& f) {
  j = nlohmann::ordered_json::object();
  j["name"] = f.name;
  j["type"] = f.type;
}

void to_json(nlohmann::ordered_json& j, const FunctionAbiSpec& f) {
  j = nlohmann::ordered_json::object();
  j["name"] = f.name;
  j["params"] = f.params;
  j["return"] = f.returns;
}

void to_json(nlohmann::ordered_json& j, const StructAbiSpec& s) {
  j = nlohmann::ordered_json::object();
  j["name"] = s.name;
  j["is_contract"] = s.is_contract;
  j["fields"] = s.fields;
  // An absent list drops the key entirely, whereas an empty fields list is still written as [].
  if (s.functions) j["functions"] = *s.functions;
}

void to_json(nlohmann::ordered_json& j, const SpecCompliantAbi& a) {
  j = nlohmann::ordered_json::object();
  j["version"] = a.version;
  j["structs"] = a.structs;
}

std::string to_compact_json(const SpecCompliantAbi& abi) { return nlohmann::ordered_json(abi).dump(); }

}  // namespace vyn_abi
