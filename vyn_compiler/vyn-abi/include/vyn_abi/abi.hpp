#pragma once
// The ABI document: the structs a package declares, their public fields and the public
// functions of their impl blocks.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyn_abi {

struct TypeAbiSpec {
  struct Array {
    std::string inner_type;
    std::uint32_t length = 0;
  };
  std::variant<std::string, Array> kind;  // Simple: the type's name

  friend bool operator==(const TypeAbiSpec&, const TypeAbiSpec&) = default;
};
bool operator==(const TypeAbiSpec::Array& a, const TypeAbiSpec::Array& b);

struct FieldAbiSpec {
  std::string name;
  TypeAbiSpec type;
};

struct FunctionAbiSpec {
  std::string name;
  std::vector<FieldAbiSpec> params;
  std::vector<TypeAbiSpec> returns;  // written as "return"; always empty
};

struct StructAbiSpec {
  std::string name;
  bool is_contract = false;
  std::vector<FieldAbiSpec> fields;
  std::optional<std::vector<FunctionAbiSpec>> functions;  // absent when none qualifies
};

struct SpecCompliantAbi {
  std::string version = "1.0.0";
  std::vector<StructAbiSpec> structs;

  void add_struct(StructAbiSpec entry) { structs.push_back(std::move(entry)); }
};

// Keys in declaration order.
void to_json(nlohmann::ordered_json& j, const TypeAbiSpec& t);
void to_json(nlohmann::ordered_json& j, const FieldAbiSpec& f);
void to_json(nlohmann::ordered_json& j, const FunctionAbiSpec& f);
void to_json(nlohmann::ordered_json& j, const StructAbiSpec& s);
void to_json(nlohmann::ordered_json& j, const SpecCompliantAbi& a);

// Compact JSON: no spaces, no line breaks. Throws nlohmann::json::exception on text that
// is not UTF-8.
std::string to_compact_json(const SpecCompliantAbi& abi);

}  // namespace vyn_abi
