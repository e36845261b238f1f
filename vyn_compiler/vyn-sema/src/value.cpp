/*
 * Implements symbolic values as trees of shared cells, each guarded by its own reader-writer lock.
 * get_path and set_path walk such a tree: a constant index goes straight to one element, while a
 * symbolic index adds a bounds assertion to the execution context and involves every element
 * through conditional selects. select merges two values of the same shape and works with
 * select_values to recurse down to the scalar leaves. Arrays and structs are shared by reference,
 * tuples are copied when written, and scalars are replaced whole. A thread must not lock a cell
 * again while it still holds that cell's lock, which shapes eq, select and set_path.
 */
#include "vyn_sema/value.hpp"

#include <mutex>

#include "vyn_common/internal_error.hpp"
#include "vyn_sema/definition/definition.hpp"

namespace vyn_sema {

using vynlang_core::ZVKOpType;

namespace {

std::string felt_debug(const SymFeltRef& f) { return vyn_ast::debug_string(f); }

// The position a constant index element stands for, or none for a symbolic index.
std::optional<std::uint64_t> constant_position(const SymFeltRef& index) {
  // The decision rests on the operation type of the element, so an index built from operations
  // that did not reduce to a constant takes the symbolic route in get_path and set_path.
  switch (VExecContext::get_op_type(index)) {
    case ZVKOpType::ConstantTrue:
      // The canonical boolean true stands for position 1, without reading its value field; any
      // other element of this operation type uses its value. False works the same way with
      // position 0.
      return index == SymFeltRef::boolean(true) ? 1 : index.value;
    case ZVKOpType::ConstantFalse:
      return index == SymFeltRef::boolean(false) ? 0 : index.value;
    case ZVKOpType::Constant:
    case ZVKOpType::ConstantU32:
      return index.value;
    default:
      return std::nullopt;
  }
}

// With an explicit condition, a is the value taken when the condition holds and b the one kept
// otherwise. cset expects the two in the opposite order.
SymFeltRef leaf(VExecContext& ctx, const LeafRule& rule, const SymFeltRef& a, const SymFeltRef& b) {
  if (rule.kind == LeafRule::Kind::ConditionalSet) return ctx.cset(b, a);
  return ctx.op_select(rule.condition, a, b);
}

// The caller must already know that v is a Felt, Bool or U32, since the last line dereferences the
// U32 lookup without testing it. The reference points into v and lives no longer than v does.
const SymFeltRef& scalar_of(const CheckedValue& v) {
  if (const auto* f = v.get_if<CheckedValue::Felt>()) return f->value;
  if (const auto* b = v.get_if<CheckedValue::Bool>()) return b->value;
  return v.get_if<CheckedValue::U32>()->value;
}

// Builds a new value of the same shape as a and b, taking the type id from b. Both arguments are
// read in place, so the caller must keep their cells locked for the whole call. Children go back
// through CheckedValueRef::select, which locks them and skips those that are equal.
CheckedValue select_values(VExecContext& ctx, const CheckedValue& a, const CheckedValue& b,
                           const LeafRule& rule) {
  PELKO_CHECK(a.kind.index() == b.kind.index(),
             "select of values of different kinds: " + debug_string(a) + " and " +
                 debug_string(b));
  if (b.get_if<CheckedValue::Felt>()) {
    return CheckedValue{CheckedValue::Felt{leaf(ctx, rule, scalar_of(a), scalar_of(b))}};
  }
  if (b.get_if<CheckedValue::Bool>()) {
    return CheckedValue{CheckedValue::Bool{leaf(ctx, rule, scalar_of(a), scalar_of(b))}};
  }
  if (b.get_if<CheckedValue::U32>()) {
    return CheckedValue{CheckedValue::U32{leaf(ctx, rule, scalar_of(a), scalar_of(b))}};
  }
  if (const auto* bb = b.get_if<CheckedValue::Array>()) {
    const auto& aa = *a.get_if<CheckedValue::Array>();
    PELKO_CHECK_EQ(aa.elements.size(), bb->elements.size(), "select of arrays of different lengths");
    CheckedValue::Array out{bb->type_id, {}};
    out.elements.reserve(bb->elements.size());
    for (std::size_t i = 0; i < bb->elements.size(); ++i) {
      // Two elements that are equal come back as a clone, so only the positions that differ cost
      // an operation.
      out.elements.push_back(CheckedValueRef::select(ctx, aa.elements[i], bb->elements[i], rule));
    }
    return CheckedValue{std::move(out)};
  }
  if (const auto* bs = b.get_if<CheckedValue::Struct>()) {
    const auto& as = *a.get_if<CheckedValue::Struct>();
    PELKO_CHECK_EQ(as.fields.size(), bs->fields.size(), "select of structs of different fields");
    CheckedValue::Struct out{bs->type_id, {}};
    for (std::size_t i = 0; i < bs->fields.size(); ++i) {
      const auto& ea = as.fields.at_index(i);
      const auto& eb = bs->fields.at_index(i);
      // Fields are paired by position, so both structs must list the same identifiers in the same
      // order.
      PELKO_CHECK_EQ(ea.key.id.value, eb.key.id.value, "assertion `left == right` failed");
      out.fields.try_emplace(eb.key, CheckedValueRef::select(ctx, ea.value, eb.value, rule));
    }
    return CheckedValue{std::move(out)};
  }
  if (const auto* bt = b.get_if<CheckedValue::Tuple>()) {
    const auto& at = *a.get_if<CheckedValue::Tuple>();
    PELKO_CHECK_EQ(at.elements.size(), bt->elements.size(), "Tuple size mismatch");
    CheckedValue::Tuple out{bt->type_id, {}};
    for (std::size_t i = 0; i < bt->elements.size(); ++i) {
      out.elements.emplace_back(bt->elements[i].first,
                                CheckedValueRef::select(ctx, at.elements[i].second,
                                                        bt->elements[i].second, rule));
    }
    return CheckedValue{std::move(out)};
  }
  // Two type values get here only if they name different types, because select returns early on
  // equal ones. There is no way to choose between types with a symbolic condition.
  vyn_common::internal_error("select of type values " + debug_string(a) + " and " + debug_string(b));
}

// Appends the scalar leaves depth first, in element or field order: a tuple (f, [g, h]) yields f,
// g, h. Each parent stays locked for reading while its children are visited. On failure, out keeps
// whatever was appended before the error.
Status flatten(const CheckedValueRef& v, std::vector<SymFeltRef>& out) {
  auto guard = v.borrow();
  const CheckedValue& value = *guard;
  if (value.get_if<CheckedValue::Felt>() || value.get_if<CheckedValue::Bool>() ||
      value.get_if<CheckedValue::U32>()) {
    out.push_back(scalar_of(value));
    return {};
  }
  if (const auto* a = value.get_if<CheckedValue::Array>()) {
    for (const auto& e : a->elements) {
      if (auto r = flatten(e, out); !r) return r;
    }
    return {};
  }
  if (const auto* s = value.get_if<CheckedValue::Struct>()) {
    for (const auto& [k, e] : s->fields) {
      if (auto r = flatten(e, out); !r) return r;
    }
    return {};
  }
  if (const auto* t = value.get_if<CheckedValue::Tuple>()) {
    for (const auto& [ty, e] : t->elements) {
      if (auto r = flatten(e, out); !r) return r;
    }
    return {};
  }
  const TypeId t = value.get_if<CheckedValue::Type>()->type_id;
  // A VOID value takes up no field elements, so it adds nothing and is not an error, unlike other
  // type values.
  if (t == builtin::VOID) return {};
  return std::unexpected(Error::message("a type value has no field-element form: " +
                                        debug_string(t)));
}

}  // namespace

std::string debug_string(const IndexPath& step) {
  if (const auto* n = std::get_if<IndexPath::Normal>(&step.kind)) {
    return "Normal(" + std::to_string(n->index) + ")";
  }
  return "Felt(" + felt_debug(std::get<IndexPath::Felt>(step.kind).index) + ")";
}

// Takes the bare value and not its cell, so it can print a value whose cell the caller has locked.
// Children are printed through debug(), which locks each of them for reading.
std::string debug_string(const CheckedValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, CheckedValue::Felt>) return "Felt(" + felt_debug(v.value) + ")";
        else if constexpr (std::is_same_v<V, CheckedValue::Bool>) return "Bool(" + felt_debug(v.value) + ")";
        else if constexpr (std::is_same_v<V, CheckedValue::U32>) return "U32(" + felt_debug(v.value) + ")";
        else if constexpr (std::is_same_v<V, CheckedValue::Array>) {
          std::string out = "Array(" + debug_string(v.type_id) + ", [";
          for (std::size_t i = 0; i < v.elements.size(); ++i) {
            if (i) out += ", ";
            out += v.elements[i].debug();
          }
          return out + "])";
        } else if constexpr (std::is_same_v<V, CheckedValue::Struct>) {
          std::string out = "Struct(" + debug_string(v.type_id) + ", {";
          bool first = true;
          for (const auto& [k, e] : v.fields) {
            out += first ? "" : ", ";
            first = false;
            out += vyn_ast::debug_string(k) + ": " + e.debug();
          }
          return out + "})";
        } else if constexpr (std::is_same_v<V, CheckedValue::Tuple>) {
          std::string out = "Tuple { type_id: " + debug_string(v.type_id) + ", elements: [";
          for (std::size_t i = 0; i < v.elements.size(); ++i) {
            if (i) out += ", ";
            out += "(";
            out += debug_string(v.elements[i].first);
            out += ", ";
            out += v.elements[i].second.debug();
            out += ")";
          }
          return out + "] }";
        } else {
          return "Type(" + debug_string(v.type_id) + ")";
        }
      },
      value.kind);
}

CheckedValueRef CheckedValueRef::new_rc(CheckedValue value) {
  auto cell = std::make_shared<ValueCell>();
  cell->value = std::move(value);
  return CheckedValueRef(std::move(cell));
}

// Accepts only the type ids 2, 3 and 4, which are the positions of Bool, Felt and U32 in
// primitive_types(). Any other id ends in an internal error.
CheckedValueRef CheckedValueRef::from_value(SymFeltRef element, TypeId type_id) {
  switch (type_id.value) {
    case 2:
      return new_rc(CheckedValue{CheckedValue::Bool{element}});
    case 3:
      return new_rc(CheckedValue{CheckedValue::Felt{element}});
    case 4:
      return new_rc(CheckedValue{CheckedValue::U32{element}});
    default:
      vyn_common::internal_error("Expected felt/u32/bool");
  }
}

// type_id is the type of the whole array, not of its elements. Each element is wrapped as a Felt
// in a new cell, whatever that type says.
CheckedValueRef CheckedValueRef::from_vec(TypeId type_id, std::span<const SymFeltRef> elements) {
  CheckedValue::Array array{type_id, {}};
  array.elements.reserve(elements.size());
  for (const SymFeltRef& e : elements) array.elements.push_back(new_rc(CheckedValue{CheckedValue::Felt{e}}));
  return new_rc(CheckedValue{std::move(array)});
}

// The lock lasts as long as the guard. The guard receives only the lock and a plain pointer, so a
// handle to the cell must outlive it.
CheckedValueRef::ReadGuard CheckedValueRef::borrow() const {
  return ReadGuard(std::shared_lock(cell_->mutex), &cell_->value);
}

// Scalars store no type id, so theirs follows from the variant. For a type value the result is the
// type it holds.
TypeId CheckedValueRef::type_id() const {
  auto g = borrow();
  return std::visit(
      [](const auto& v) -> TypeId {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, CheckedValue::Felt>) return builtin::FELT;
        else if constexpr (std::is_same_v<V, CheckedValue::Bool>) return builtin::BOOL;
        else if constexpr (std::is_same_v<V, CheckedValue::U32>) return builtin::U32;
        else return v.type_id;
      },
      g->kind);
}

// Accepts any of the three scalar kinds, while to_felt, to_bool and to_u32 each insist on one and
// do not convert: to_felt on a Bool fails its check.
SymFeltRef CheckedValueRef::to_value() const {
  auto g = borrow();
  PELKO_CHECK(g->get_if<CheckedValue::Felt>() || g->get_if<CheckedValue::Bool>() ||
                 g->get_if<CheckedValue::U32>(),
             "Expected felt/u32/bool value");
  return scalar_of(*g);
}
SymFeltRef CheckedValueRef::to_felt() const {
  auto g = borrow();
  const auto* f = g->get_if<CheckedValue::Felt>();
  PELKO_CHECK(f != nullptr, "Expected felt value");
  return f->value;
}
SymFeltRef CheckedValueRef::to_bool() const {
  auto g = borrow();
  const auto* f = g->get_if<CheckedValue::Bool>();
  PELKO_CHECK(f != nullptr, "Expected bool value");
  return f->value;
}
SymFeltRef CheckedValueRef::to_u32() const {
  auto g = borrow();
  const auto* f = g->get_if<CheckedValue::U32>();
  PELKO_CHECK(f != nullptr, "Expected u32 value");
  return f->value;
}

// Every element must be a Felt; an array of U32 or of nested arrays fails the check in to_felt.
std::vector<SymFeltRef> CheckedValueRef::to_vec() const {
  auto g = borrow();
  const auto* a = g->get_if<CheckedValue::Array>();
  PELKO_CHECK(a != nullptr, "Expected array value");
  std::vector<SymFeltRef> out;
  out.reserve(a->elements.size());
  for (const auto& e : a->elements) out.push_back(e.to_felt());
  return out;
}

namespace {
std::string list_debug(const std::vector<SymFeltRef>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + vyn_ast::debug_string(v[i]);
  return out + "]";
}
}  // namespace

// The length must be exactly 4, and the elements must be Felts because they come through to_vec.
std::array<SymFeltRef, 4> CheckedValueRef::to_array() const {
  const auto v = to_vec();
  PELKO_CHECK(v.size() == 4, "expected 4 elements, found " + list_debug(v));
  return {v[0], v[1], v[2], v[3]};
}

// Reads the elements with to_u32, so to_vec cannot be used here: it would reject them. They are
// gathered in a vector first so that a wrong length can be reported along with the contents.
std::array<SymFeltRef, 16> CheckedValueRef::to_u32_array() const {
  auto g = borrow();
  const auto* a = g->get_if<CheckedValue::Array>();
  PELKO_CHECK(a != nullptr, "Expected array value");
  std::vector<SymFeltRef> v;
  for (const auto& e : a->elements) v.push_back(e.to_u32());
  PELKO_CHECK(v.size() == 16, "expected 16 elements, found " + list_debug(v));
  std::array<SymFeltRef, 16> out;
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

// Arrays and structs come back as the same cell, so a later set_path through one handle is seen
// through the others. Scalars and type values get a cell of their own.
CheckedValueRef CheckedValueRef::clone() const {
  auto g = borrow();
  return std::visit(
      [&](const auto& v) -> CheckedValueRef {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, CheckedValue::Array> || std::is_same_v<V, CheckedValue::Struct> ||
                      std::is_same_v<V, CheckedValue::Tuple>) {
          // A tuple is shared too: a write into one copies it first (see `set_path`), so a
          // read of a tuple of tuples costs nothing where a copy would double at each level.
          return *this;
        } else {
          return new_rc(CheckedValue{v});
        }
      },
      g->kind);
}

bool CheckedValueRef::eq(const CheckedValueRef& other) const {
  // One cell is read under one lock: a second shared lock by the same thread is not allowed.
  auto ga = borrow();
  // Filled only when the other handle refers to a different cell; otherwise b keeps pointing at
  // the value already locked by ga.
  std::optional<ReadGuard> gb_holder;
  const CheckedValue* b = &cell_->value;
  if (other.cell_ != cell_) {
    gb_holder.emplace(other.borrow());
    b = &**gb_holder;
  }
  const CheckedValue& a = *ga;
  // Kinds must match first, so a Bool and a Felt holding the same element are not equal.
  if (a.kind.index() != b->kind.index()) return false;
  if (a.get_if<CheckedValue::Felt>() || a.get_if<CheckedValue::Bool>() || a.get_if<CheckedValue::U32>()) {
    return scalar_of(a) == scalar_of(*b);
  }
  // Arrays and structs compare by identity: two separate arrays with identical elements are
  // unequal, and select then merges them element by element.
  if (a.get_if<CheckedValue::Array>() || a.get_if<CheckedValue::Struct>()) return cell_ == other.cell_;
  if (const auto* t = a.get_if<CheckedValue::Type>()) {
    return t->type_id == b->get_if<CheckedValue::Type>()->type_id;
  }
  return false;  // tuples are never equal
}

std::string CheckedValueRef::debug() const {
  auto g = borrow();
  return "CheckedValueRef(" + debug_string(*g) + ")";
}

CheckedValueRef CheckedValueRef::select(VExecContext& ctx, const CheckedValueRef& a,
                                        const CheckedValueRef& b, const LeafRule& rule) {
  // Equal operands need no operation. For arrays and structs this returns the shared cell itself,
  // whereas merging two different ones produces a new cell that later writes do not link to either
  // source.
  if (b.eq(a)) return b.clone();
  auto gb = b.borrow();
  // Only tuples reach this line, as they are unequal even to themselves. One guard serves both
  // sides, because locking the same cell twice on one thread is not allowed. Each leaf is then
  // paired with itself, so no operation is added.
  if (a.cell_ == b.cell_) return new_rc(select_values(ctx, *gb, *gb, rule));
  auto ga = a.borrow();
  return new_rc(select_values(ctx, *ga, *gb, rule));
}

// Has three outcomes: a value, an empty optional when a field or tuple position does not exist or
// the path goes on into a scalar, and an error for a bad array index. An array needs a Felt step
// and a struct or tuple a Normal step; the wrong sort fails a check.
Result<std::optional<CheckedValueRef>> CheckedValueRef::get_path(
    VExecContext& ctx, std::span<const IndexPath> path, const Location& location) const {
  if (path.empty()) return clone();
  auto g = borrow();
  const IndexPath& step = path.front();
  const auto rest = path.subspan(1);
  if (const auto* a = g->get_if<CheckedValue::Array>()) {
    const auto* felt = std::get_if<IndexPath::Felt>(&step.kind);
    PELKO_CHECK(felt != nullptr, "array accessed with path step " + debug_string(step));
    const std::uint64_t n = a->elements.size();
    if (auto p = constant_position(felt->index)) {
      // A constant index is tested right away, so no assertion is added to the context for it.
      if (*p >= n) return std::unexpected(Error(errors::IndexOutOfBounds{location, *p, n}));
      return a->elements[*p].get_path(ctx, rest, location);
    }
    const SymFeltRef x = felt->index;
    ctx.assert_true(ctx.op_lt(x, SymFeltRef::felt(n)), "felt index out of bounds");
    if (n == 0) {
      return std::unexpected(Error::message("felt index out of bounds: the array is empty"));
    }
    // Element 0 is the starting value and needs no comparison, because the assertion above limits
    // x to 0 through n - 1. With n = 3 and x = 2, running begins as element 0, stays so at i = 1
    // and becomes element 2 at i = 2.
    CheckedValueRef running = a->elements[0].clone();
    for (std::uint64_t i = 1; i < n; ++i) {
      const SymFeltRef cond = ctx.op_eq(SymFeltRef::felt(i), x);
      running = select(ctx, a->elements[i], running, LeafRule::explicit_condition(cond));
    }
    // The rest of the path is followed once, on the merged element. Whole elements are therefore
    // merged even if only one field of them is wanted.
    return running.get_path(ctx, rest, location);
  }
  if (const auto* s = g->get_if<CheckedValue::Struct>()) {
    const auto* normal = std::get_if<IndexPath::Normal>(&step.kind);
    PELKO_CHECK(normal != nullptr, "struct accessed with path step " + debug_string(step));
    // For a struct the step index is an identifier id, while for a tuple it is a position.
    const CheckedValueRef* field = s->fields.find(Identifier{vyn_ast::IdentId{normal->index}, {}});
    if (field == nullptr) return std::optional<CheckedValueRef>{};
    return field->get_path(ctx, rest, location);
  }
  if (const auto* t = g->get_if<CheckedValue::Tuple>()) {
    const auto* normal = std::get_if<IndexPath::Normal>(&step.kind);
    PELKO_CHECK(normal != nullptr, "tuple accessed with path step " + debug_string(step));
    if (normal->index >= t->elements.size()) return std::optional<CheckedValueRef>{};
    return t->elements[normal->index].second.get_path(ctx, rest, location);
  }
  return std::optional<CheckedValueRef>{};
}

// Writes value at the end of path, starting from slot, which is replaced or changed in place.
// conditions is a stack shared by the recursion: each symbolic index on the way adds one entry,
// and the write takes effect only where all of them hold. Callers get the stack back as they
// passed it.
Status CheckedValueRef::set_path(CheckedValueRef& slot, VExecContext& ctx,
                                 std::span<const IndexPath> path,
                                 std::vector<SymFeltRef>& conditions, CheckedValueRef value,
                                 const Location& location) {
  if (path.empty()) {
    if (conditions.empty()) {
      // Without conditions the old content is dropped. An array or struct written this way stays
      // shared with the handle it came from.
      slot = value.clone();
      return {};
    }
    SymFeltRef c = SymFeltRef::boolean(true);
    for (const SymFeltRef& cond : conditions) c = ctx.op_bool_and(cond, c);
    // The new value goes first because it is the one taken when c holds; otherwise the slot keeps
    // what it had.
    slot = select(ctx, value, slot, LeafRule::explicit_condition(c));
    return {};
  }
  // Hold our own handle so that the cell outlives the lock even if a nested step
  // replaces what the slot refers to.
  const std::shared_ptr<ValueCell> cell = slot.cell_;
  // Held through the nested calls for arrays and structs, because the child slots they update live
  // inside this cell.
  std::unique_lock lock(cell->mutex);
  CheckedValue& v = cell->value;
  const IndexPath& step = path.front();
  const auto rest = path.subspan(1);
  if (auto* a = v.get_if<CheckedValue::Array>()) {
    const auto* felt = std::get_if<IndexPath::Felt>(&step.kind);
    PELKO_CHECK(felt != nullptr, "array written with path step " + debug_string(step));
    const std::uint64_t n = a->elements.size();
    if (auto p = constant_position(felt->index)) {
      if (*p >= n) return std::unexpected(Error(errors::IndexOutOfBounds{location, *p, n}));
      // The element is passed by reference, so the nested call can replace the handle stored in
      // the array.
      return set_path(a->elements[*p], ctx, rest, conditions, std::move(value), location);
    }
    const SymFeltRef x = felt->index;
    ctx.assert_true(ctx.op_lt(x, SymFeltRef::felt(n)), "felt index out of bounds");
    // Which element is meant is unknown, so each one gets a conditional write. With n = 2, element
    // 0 becomes the new value if x is 0 and element 1 if x is 1. Nested symbolic indices multiply:
    // lengths 3 and 4 lead to 12 writes.
    for (std::uint64_t i = 0; i < n; ++i) {
      conditions.push_back(ctx.op_eq(SymFeltRef::felt(i), x));
      Status r = set_path(a->elements[i], ctx, rest, conditions, value.clone(), location);
      // Popped before the result is examined, so that an early return also leaves the stack as it
      // was.
      conditions.pop_back();
      if (!r) return r;
    }
    return {};
  }
  if (auto* s = v.get_if<CheckedValue::Struct>()) {
    const auto* normal = std::get_if<IndexPath::Normal>(&step.kind);
    PELKO_CHECK(normal != nullptr, "struct written with path step " + debug_string(step));
    CheckedValueRef* field = s->fields.find(Identifier{vyn_ast::IdentId{normal->index}, {}});
    // Writing to an absent field, or to a tuple position past the end, changes nothing and returns
    // success.
    if (field == nullptr) return {};
    return set_path(*field, ctx, rest, conditions, std::move(value), location);
  }
  if (auto* t = v.get_if<CheckedValue::Tuple>()) {
    const auto* normal = std::get_if<IndexPath::Normal>(&step.kind);
    PELKO_CHECK(normal != nullptr, "tuple written with path step " + debug_string(step));
    if (normal->index >= t->elements.size()) return {};
    // Tuples have value semantics but are shared on reads: the slot gets its own copy, one
    // level deep (the elements stay shared until a write reaches them).
    CheckedValue::Tuple own = *t;
    // The old cell is not changed after this point, so its lock can go before the slot is pointed
    // at the copy. Other holders of the old tuple keep seeing the old elements.
    lock.unlock();
    slot = new_rc(CheckedValue{std::move(own)});
    // The position must be looked up again in the new cell, since t still points into the old
    // tuple. The cell was just created for this slot, so it is used without taking its lock.
    auto& mine = std::get<CheckedValue::Tuple>(slot.cell_->value.kind);
    return set_path(mine.elements[normal->index].second, ctx, rest, conditions, std::move(value), location);
  }
  // Reached when path steps remain but the value is a scalar or a type value. It prints v
  // directly, because slot.debug() would lock a cell that this thread already holds exclusively.
  vyn_common::internal_error("write path into a scalar value " + debug_string(v));
}

// Gives either the complete list of leaves or the error; a list cut short by a failure in flatten
// is discarded.
Result<std::vector<SymFeltRef>> CheckedValueRef::to_felts() const {
  std::vector<SymFeltRef> out;
  if (auto r = flatten(*this, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace vyn_sema
