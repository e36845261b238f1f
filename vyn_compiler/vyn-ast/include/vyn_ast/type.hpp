#pragma once
// Types as written in the source, paths, and the small records of signatures.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vyn_ast/box.hpp"
#include "vyn_ast/ident.hpp"

namespace vyn_ast {

enum class Visibility : std::uint8_t { Public = 0, Private = 1 };

struct Qualifier {
  bool is_extern = false;
  bool is_const = false;
  Location location{};
};

struct TypeQualifier {
  bool is_mutable = false;
  Location location{};
};

// A constant in type position, such as an array length.
struct ConstValue {
  struct Felt {
    std::uint64_t value = 0;
  };
  struct U32 {
    std::uint32_t value = 0;
  };
  struct Bool {
    bool value = false;
  };
  std::variant<Felt, U32, Bool> value;
};

std::string to_string(const ConstValue& value);

struct UncheckedType;

struct FunctionSignature {
  std::vector<UncheckedType> parameters;
  std::optional<Box<UncheckedType>> return_type;
};

// root::segments::target, in source order.
struct PathNode {
  std::optional<Box<UncheckedType>> root;
  std::vector<UncheckedType> segments;
  Box<UncheckedType> target;
  Location location{};

  // The path of one part: no root, no segments, the type's location.
  static PathNode from_target(UncheckedType type);
  // A lone `self`: the method receiver.
  bool is_receiver() const;
};

struct UncheckedType {
  struct Basic {
    Identifier name;
  };
  struct Const {
    ConstValue value;
    Location location{};
  };
  struct Generic {
    Identifier name;
    std::vector<UncheckedType> args;
    Location location{};
  };
  struct Array {
    Box<UncheckedType> element;
    std::uint32_t length = 0;
    Location location{};
  };
  struct Tuple {
    std::vector<UncheckedType> elements;
    Location location{};
  };
  struct FunctionSignature {
    vyn_ast::FunctionSignature signature;
    Location location{};
  };
  struct Path {
    PathNode path;
  };
  struct TraitCast {
    Box<UncheckedType> type;
    Box<UncheckedType> trait;
    Location location{};
  };
  struct Unknown {};

  using Kind =
      std::variant<Basic, Const, Generic, Array, Tuple, FunctionSignature, Path, TraitCast, Unknown>;
  Kind kind = Unknown{};

  // The span the type was written at; the zero location for Unknown.
  Location location() const;
  bool is_unknown() const { return std::holds_alternative<Unknown>(kind); }
};

std::string debug_string(const Visibility& visibility);
std::string debug_string(const Qualifier& qualifier);
std::string debug_string(const TypeQualifier& qualifier);
std::string debug_string(const ConstValue& value);
std::string debug_string(const UncheckedType& type);
std::string debug_string(const PathNode& path);
std::string debug_string(const FunctionSignature& signature);

struct GenericParameter {
  Identifier name;
  std::vector<UncheckedType> constraints;
};

struct FunctionParameter {
  Identifier name;
  TypeQualifier qualifier;
  UncheckedType ty;
  Location location{};
};

std::string debug_string(const FunctionParameter& parameter);

}  // namespace vyn_ast
