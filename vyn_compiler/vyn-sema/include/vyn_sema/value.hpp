#pragma once
// Compile-time values over symbolic field elements. A CheckedValueRef is a shared handle
// to one cell; copying the C++ handle shares the cell, and `clone` decides per kind
// whether a new cell is made (arrays, structs and tuples stay shared, scalars are copied;
// a write into a shared tuple copies it first, so tuples keep value semantics).

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vyn_ast/ident.hpp"
#include "vyn_ast/sym_felt.hpp"
#include "vyn_common/indexmap.hpp"
#include "vyn_common/meter.hpp"
#include "vyn_sema/error.hpp"
#include "vyn_sema/ids.hpp"
#include "vynlang_core/exec_context.hpp"

namespace vyn_sema {

using vyn_ast::Identifier;
using vyn_ast::SymFeltRef;
using vynlang_core::VExecContext;

class TypeCheckerVisitorContext;
struct CheckedValue;
struct ValueCell;

// One step of a path into a compound value.
struct IndexPath {
  struct Normal {
    std::uint64_t index = 0;  // a tuple position or a field's IdentId
  };
  struct Felt {
    SymFeltRef index;  // an array index, constant or symbolic
  };
  std::variant<Normal, Felt> kind;

  static IndexPath normal(std::uint64_t i) { return IndexPath{Normal{i}}; }
  static IndexPath felt(SymFeltRef f) { return IndexPath{Felt{f}}; }
};

std::string debug_string(const IndexPath& step);

// How `select` combines two leaf elements.
struct LeafRule {
  enum class Kind : std::uint8_t { ConditionalSet, ExplicitCondition };
  Kind kind = Kind::ConditionalSet;
  SymFeltRef condition{};

  // cset(old = b, new = a) under the context's open branch condition.
  static LeafRule conditional_set() { return {}; }
  static LeafRule explicit_condition(SymFeltRef c) { return {Kind::ExplicitCondition, c}; }
};

class CheckedValueRef {
 public:
  // Read access that keeps the read side of the cell held while it lives.
  class ReadGuard {
   public:
    const CheckedValue& operator*() const { return *value_; }
    const CheckedValue* operator->() const { return value_; }

   private:
    friend class CheckedValueRef;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const CheckedValue* value)
        : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const CheckedValue* value_;
  };

  static CheckedValueRef new_rc(CheckedValue value);
  // A scalar of type bool (2), felt (3) or u32 (4); any other type is fatal.
  static CheckedValueRef from_value(SymFeltRef element, TypeId type_id);
  // An array of felts.
  static CheckedValueRef from_vec(TypeId type_id, std::span<const SymFeltRef> elements);

  ReadGuard borrow() const;
  TypeId type_id() const;
  SymFeltRef to_value() const;
  SymFeltRef to_felt() const;
  SymFeltRef to_bool() const;
  SymFeltRef to_u32() const;
  std::vector<SymFeltRef> to_vec() const;
  std::array<SymFeltRef, 4> to_array() const;
  std::array<SymFeltRef, 16> to_u32_array() const;

  CheckedValueRef clone() const;
  bool eq(const CheckedValueRef& other) const;
  bool same_cell(const CheckedValueRef& other) const { return cell_ == other.cell_; }
  long use_count() const { return cell_.use_count(); }
  const void* cell_address() const { return cell_.get(); }

  std::string debug() const;

  // ---- merging and path access -------------------------------------------------------

  // a where the rule's condition holds, b elsewhere, element by element.
  static CheckedValueRef select(VExecContext& ctx, const CheckedValueRef& a,
                                const CheckedValueRef& b, const LeafRule& rule);
  // The clone of the part the path reaches, or none for a missing field, a tuple position
  // out of range or steps into a scalar. A constant array index past the end fails with
  // IndexOutOfBounds at `location`.
  Result<std::optional<CheckedValueRef>> get_path(VExecContext& ctx,
                                                  std::span<const IndexPath> path,
                                                  const Location& location) const;
  // Writes `value` at the path inside the value held by `slot`, under the open conditions;
  // each tuple on the path is replaced by its own copy first.
  static Status set_path(CheckedValueRef& slot, VExecContext& ctx,
                         std::span<const IndexPath> path, std::vector<SymFeltRef>& conditions,
                         CheckedValueRef value, const Location& location);

  // ---- flat form ---------------------------------------------------------------------

  // The field elements that carry the value, in order. A type value other than void has
  // no flat form and fails.
  Result<std::vector<SymFeltRef>> to_felts() const;
  // A new value of the type from its flat form; shapes the encoding cannot carry, and
  // element counts that do not match the type, fail. With a meter, each value made is a
  // step of it, and a refused step fails the decode.
  static Result<CheckedValueRef> decode_felts(std::span<const SymFeltRef> elements,
                                              const TypeCheckerVisitorContext& ctx,
                                              TypeId type_id, vyn_common::Meter* meter = nullptr);

 private:
  explicit CheckedValueRef(std::shared_ptr<ValueCell> cell) : cell_(std::move(cell)) {}
  std::shared_ptr<ValueCell> cell_;
};

struct CheckedValue {
  struct Felt {
    SymFeltRef value;
  };
  struct Bool {
    SymFeltRef value;
  };
  struct U32 {
    SymFeltRef value;
  };
  struct Array {
    TypeId type_id;
    std::vector<CheckedValueRef> elements;
  };
  struct Struct {
    TypeId type_id;
    vyn_common::IndexMap<Identifier, CheckedValueRef> fields;
  };
  struct Tuple {
    TypeId type_id;
    std::vector<std::pair<TypeId, CheckedValueRef>> elements;
  };
  struct Type {
    TypeId type_id;
  };
  std::variant<Felt, Bool, U32, Array, Struct, Tuple, Type> kind;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&kind);
  }
};

std::string debug_string(const CheckedValue& value);

struct ValueCell {
  mutable std::shared_mutex mutex;
  CheckedValue value;
};

}  // namespace vyn_sema
