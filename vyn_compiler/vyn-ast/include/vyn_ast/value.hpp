#pragma once
// Literal values. Scalars hold constants of the contract machine's field-element type F.

#include <cstdint>
#include <variant>
#include <vector>

#include "vyn_ast/ident.hpp"
#include "vyn_ast/type.hpp"
#include "vyn_common/indexmap.hpp"

namespace vyn_ast {

template <class K, class V>
using IdentMap = vyn_common::IndexMap<K, V>;

template <class F>
struct ValueNode {
  struct Felt {
    F value;
    Location location{};
  };
  struct Bool {
    F value;
    Location location{};
  };
  struct U32 {
    F value;
    Location location{};
  };
  struct Array {
    std::uint32_t count = 0;  // always elements.size()
    std::vector<ExprId> elements;
    Location location{};
  };
  struct Struct {
    ExprId path{};  // a Path expression naming the struct
    std::vector<UncheckedType> generic_parameters;
    IdentMap<Identifier, ExprId> fields;
    Location location{};
  };

  std::variant<Felt, Bool, U32, Array, Struct> value;
};

}  // namespace vyn_ast
