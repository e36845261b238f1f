/*
 * Evaluates the checked expression and statement trees of a program into values whose scalars are
 * symbolic field elements. Control enters at `function`, which opens a scope, binds the arguments
 * and evaluates the body; from there `expr` charges a step and `node` dispatches on the kind of
 * expression, while `block` runs statements one after another. A value whose static type is
 * unknown goes through `meet` and `conform`, which hold it to the type declared where it is used.
 * The branches of an `if` or a patterned `match` are all evaluated, and `merge` joins their
 * results. Work is charged to `meter`, and running out becomes a budget error that carries a
 * location where one is known. Frames, the `results` stack and the call depth are shared by nested
 * calls, so `function` puts them back on success and on error alike.
 */
#include "eval.hpp"

#include <algorithm>

namespace vyn_interpreter {

using vyn_ast::BinaryOperator;
using vyn_ast::UnaryOperator;
using vyn_sema::IndexPath;
using vyn_sema::LeafRule;
namespace builtin = vyn_sema::builtin;

// There is no separate void kind: the absence of a value is a type value that carries
// `builtin::VOID`. `conform_part` recognises it by that id, and `scalar_kind` gives None for it.
CheckedValueRef void_value() { return CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{builtin::VOID}}); }
CheckedValueRef felt_value(SymFeltRef f) { return CheckedValueRef::new_rc(CheckedValue{CheckedValue::Felt{f}}); }
CheckedValueRef bool_value(SymFeltRef f) { return CheckedValueRef::new_rc(CheckedValue{CheckedValue::Bool{f}}); }
CheckedValueRef u32_value(SymFeltRef f) { return CheckedValueRef::new_rc(CheckedValue{CheckedValue::U32{f}}); }

// Strict: a bool or a u32 is an error here and is not converted, unlike `Eval::felt_of`, which
// casts them. The error has no location of its own; `locate` adds one as it passes up through
// `expr`.
Result<SymFeltRef> as_felt(const CheckedValueRef& v) {
  auto g = v.borrow();
  if (const auto* x = g->get_if<CheckedValue::Felt>()) return x->value;
  return std::unexpected(Error::invalid("Expected felt value"));
}
Result<SymFeltRef> as_bool(const CheckedValueRef& v) {
  auto g = v.borrow();
  if (const auto* x = g->get_if<CheckedValue::Bool>()) return x->value;
  return std::unexpected(Error::invalid("Expected bool value"));
}
Result<SymFeltRef> as_u32(const CheckedValueRef& v) {
  auto g = v.borrow();
  if (const auto* x = g->get_if<CheckedValue::U32>()) return x->value;
  return std::unexpected(Error::invalid("Expected u32 value"));
}
// Drops the kind of the scalar. A caller that must tell a felt from a u32 asks `scalar_kind` on
// the value as well, as `binary` and `assignment` do.
Result<SymFeltRef> as_scalar(const CheckedValueRef& v) {
  auto g = v.borrow();
  if (const auto* x = g->get_if<CheckedValue::Felt>()) return x->value;
  if (const auto* x = g->get_if<CheckedValue::Bool>()) return x->value;
  if (const auto* x = g->get_if<CheckedValue::U32>()) return x->value;
  return std::unexpected(Error::invalid("Expected felt/u32/bool value"));
}
// Charges nothing for the elements it makes; `Eval::flat` is the form that pays for them first.
Result<std::vector<SymFeltRef>> flatten(const CheckedValueRef& v) {
  auto r = v.to_felts();
  if (!r) return std::unexpected(Error::invalid("value has no field elements: " + v.debug()));
  return std::move(*r);
}

namespace {

// None stands for everything that is not a single field element: arrays, structs, tuples and type
// values, void among them. Two None values are therefore not of one kind, and callers test for
// None besides comparing kinds.
enum class Scalar { Felt, Bool, U32, None };

Scalar scalar_kind(const CheckedValueRef& v) {
  auto g = v.borrow();
  if (g->get_if<CheckedValue::Felt>()) return Scalar::Felt;
  if (g->get_if<CheckedValue::Bool>()) return Scalar::Bool;
  if (g->get_if<CheckedValue::U32>()) return Scalar::U32;
  return Scalar::None;
}

// Any type other than bool and u32 gives a felt. `binary` passes the node's result type, not the
// operands' kind, so comparing two u32 values yields a bool.
CheckedValueRef of_type(TypeId t, SymFeltRef f) {
  if (t == builtin::BOOL) return bool_value(f);
  if (t == builtin::U32) return u32_value(f);
  return felt_value(f);
}

}  // namespace

namespace {

// Spends one of `visits` per value walked: a struct whose fields share one value is a
// walk of every path to it. UINT64_MAX once they are spent. The leaves of `v`, or with
// `compounds` every value of it, the compound ones as well as their leaves.
std::uint64_t count_values(const CheckedValueRef& v, std::uint64_t& visits, bool compounds) {
  // UINT64_MAX doubles as "too many to count": the sums and products below saturate to it, so a
  // walk cut short deep inside makes the whole count read as too large.
  if (visits == 0) return UINT64_MAX;
  --visits;
  auto g = v.borrow();
  if (g->get_if<CheckedValue::Felt>() || g->get_if<CheckedValue::Bool>() || g->get_if<CheckedValue::U32>()) return 1;
  // An empty part is an element to walk like a leaf: values made of empty structs cost
  // what they hold, not nothing.
  if (const auto* a = g->get_if<CheckedValue::Array>()) {
    if (a->elements.empty()) return 1;
    // Only the first element is walked and its count is multiplied by the length, so a long array
    // costs no more visits than one element. For an array of 3 pairs of felts the leaves are 3 * 2
    // = 6, and with `compounds` each pair is 3 values and the array 1 + 3 * 3 = 10.
    const std::uint64_t each = count_values(a->elements.front(), visits, compounds);
    const std::uint64_t n = a->elements.size();
    // With `compounds` a count is at least 1, since the value itself is counted, so the division
    // cannot be by zero. The limit is UINT64_MAX - 1 to leave room for the 1 added for the array.
    if (compounds) return each == UINT64_MAX || n > (UINT64_MAX - 1) / each ? UINT64_MAX : 1 + n * each;
    // Here `each` may be 0, because a type value has no leaves; it is tested before the division
    // for that reason.
    return each != 0 && n > UINT64_MAX / each ? UINT64_MAX : n * each;
  }
  if (const auto* s = g->get_if<CheckedValue::Struct>(); s != nullptr && s->fields.empty()) return 1;
  if (const auto* t = g->get_if<CheckedValue::Tuple>(); t != nullptr && t->elements.empty()) return 1;
  // A type value reaches this line and matches neither branch below: it counts as 0 leaves, or as
  // 1 value with `compounds`.
  std::uint64_t total = compounds ? 1 : 0;
  // Adds one part and says whether to go on. Once the total saturates the loops stop, because no
  // further part could change the answer.
  const auto add = [&](const CheckedValueRef& e) {
    const std::uint64_t c = count_values(e, visits, compounds);
    total = c > UINT64_MAX - total ? UINT64_MAX : total + c;
    return total != UINT64_MAX;
  };
  if (const auto* s = g->get_if<CheckedValue::Struct>()) {
    for (const auto& [name, field] : s->fields) {
      if (!add(field)) break;
    }
  } else if (const auto* t = g->get_if<CheckedValue::Tuple>()) {
    for (const auto& [ty, e] : t->elements) {
      if (!add(e)) break;
    }
  }
  return total;
}

// What a value is, in a few words: a value's own text may be megabytes.
std::string shape_name(const CheckedValueRef& v) {
  auto g = v.borrow();
  if (g->get_if<CheckedValue::Felt>()) return "a Felt";
  if (g->get_if<CheckedValue::Bool>()) return "a bool";
  if (g->get_if<CheckedValue::U32>()) return "a u32";
  if (const auto* a = g->get_if<CheckedValue::Array>()) return "an array of " + std::to_string(a->elements.size());
  if (const auto* s = g->get_if<CheckedValue::Struct>()) return "a struct of " + std::to_string(s->fields.size()) + " fields";
  if (const auto* t = g->get_if<CheckedValue::Tuple>()) return "a tuple of " + std::to_string(t->elements.size());
  return "a type value";
}

// The first pair of parts of different shapes a merge of `a` into `b` would meet, if any: a
// value of unknown type (a checkpoint getter's, a storage range read's) may stand where the
// program declared another. It walks what the merge walks, and stops where the merge would share.
using ShapeMismatch = std::optional<std::pair<CheckedValueRef, CheckedValueRef>>;
ShapeMismatch shape_mismatch(const CheckedValueRef& a, const CheckedValueRef& b) {
  // As deep as the merge's own walk goes, which has no check of its own.
  if (b.eq(a) || !vyn_common::stack_suffices()) return std::nullopt;
  auto ga = a.borrow();
  auto gb = b.borrow();
  const CheckedValue& x = *ga;
  const CheckedValue& y = *gb;
  // The pair keeps the argument order: first the part of `a`, second the part of `b`. Callers rely
  // on it when they name the two shapes in an error.
  const ShapeMismatch here = std::pair{a, b};
  // Past this check both sides are of the same kind, which is why the `get_if` results on `x` are
  // dereferenced below without a null test.
  if (x.kind.index() != y.kind.index()) return here;
  if (const auto* ya = y.get_if<CheckedValue::Array>()) {
    const auto& xa = *x.get_if<CheckedValue::Array>();
    if (xa.elements.size() != ya->elements.size()) return here;
    for (std::size_t i = 0; i < xa.elements.size(); ++i) {
      // Repeats share their element: a pair met just before is not walked again.
      if (i > 0 && xa.elements[i].same_cell(xa.elements[i - 1]) && ya->elements[i].same_cell(ya->elements[i - 1])) continue;
      if (auto m = shape_mismatch(xa.elements[i], ya->elements[i])) return m;
    }
    return std::nullopt;
  }
  if (const auto* ys = y.get_if<CheckedValue::Struct>()) {
    const auto& xs = *x.get_if<CheckedValue::Struct>();
    // Structs are compared position by position, so the same fields in another order count as a
    // mismatch, reported at the struct and not at a field.
    if (xs.fields.size() != ys->fields.size()) return here;
    for (std::size_t i = 0; i < xs.fields.size(); ++i) {
      const auto& ea = xs.fields.at_index(i);
      const auto& eb = ys->fields.at_index(i);
      if (ea.key.id.value != eb.key.id.value) return here;
      if (auto m = shape_mismatch(ea.value, eb.value)) return m;
    }
    return std::nullopt;
  }
  if (const auto* yt = y.get_if<CheckedValue::Tuple>()) {
    const auto& xt = *x.get_if<CheckedValue::Tuple>();
    if (xt.elements.size() != yt->elements.size()) return here;
    for (std::size_t i = 0; i < yt->elements.size(); ++i) {
      // Only the values are compared; the type ids stored beside the elements play no part.
      if (auto m = shape_mismatch(xt.elements[i].second, yt->elements[i].second)) return m;
    }
    return std::nullopt;
  }
  // Scalars of one kind merge; type values only when they are equal (`eq` above).
  if (y.get_if<CheckedValue::Type>() != nullptr) return here;
  return std::nullopt;
}

// Every value of `v`, compound ones too; more than `cap` once the count passes it.
std::uint64_t part_count(const CheckedValueRef& v, std::uint64_t cap) {
  // Each value walked is a part counted at least once.
  std::uint64_t visits = cap == UINT64_MAX ? cap : cap + 1;
  return count_values(v, visits, true);
}

}  // namespace

// Exact while the visits last; the result may exceed `cap`, so the caller must compare. UINT64_MAX
// can also mean that the visits ran out, with few leaves found.
std::uint64_t leaf_count(const CheckedValueRef& v, std::uint64_t cap) {
  // A value has at most as many compound parts as leaves, give or take empty ones.
  std::uint64_t visits = cap > UINT64_MAX / 2 - 8 ? UINT64_MAX : 2 * cap + 16;
  return count_values(v, visits, false);
}

Error over_budget(const vyn_common::Meter& meter, std::optional<Location> location) {
  // `conform_part` can get here when its own visit count is spent although the meter has refused
  // nothing yet; steps are what those visits stand for, hence the fallback.
  const vyn_common::Resource r = meter.exhausted().value_or(vyn_common::Resource::Steps);
  return Error::budget(meter.message(r), vyn_common::Meter::setting(r), location);
}

// Meant to be called before the elements are made, so that a length beyond the budget is refused
// without first reserving memory for it.
Status make_elements(vyn_common::Meter& meter, std::uint64_t n, const Location& location) {
  if (!meter.charge(vyn_common::Resource::Elements, n)) return std::unexpected(over_budget(meter, location));
  return {};
}

namespace {
// Steps per element of a read at a symbolic index (a write is twice that). A write over
// an array at the repeat bound leaves half a gigabyte of circuit nodes and values: at this
// weight the first one runs out the default step budget.
constexpr std::uint64_t kSymbolicRead = 4;
}  // namespace

bool Interpreter::is_constant(const SymFeltRef& element) { return element.is_constant_type(); }

// The pointer leads into the type table, and evaluating an expression may add types to it. Code
// that evaluates something while it needs the type copies the parts it wants first, as `function`
// does with the parameters.
Result<const vyn_sema::Type*> Eval::type_of(TypeId id) {
  if (id.value >= st().type_count()) return std::unexpected(Error::invalid("type id outside the type table"));
  return &st().type(id);
}

// Asks for the literal constant true. A symbolic condition gives false here whatever it would turn
// out to be, so a true result means the current code runs unconditionally.
bool Eval::condition_is_true() const {
  return cx.current_block_condition().op_type() == vyn_ast::SymOpType::ConstantTrue;
}

Status Eval::charge(std::uint64_t n, const Location& location) {
  if (!meter.charge(vyn_common::Resource::Steps, n)) return std::unexpected(over_budget(meter, location));
  return {};
}

Status Eval::write_text(std::uint64_t bytes, const Location& location) {
  if (!meter.charge(vyn_common::Resource::Bytes, bytes)) return std::unexpected(over_budget(meter, location));
  return {};
}

Status Eval::charge_leaves(const CheckedValueRef& v, std::uint64_t per, const Location& location) {
  // Divides the steps left by the price of a leaf to get the most leaves the run can pay for;
  // `per` must not be 0. With 100 steps left and `per` 4 the cap is 25: 20 leaves cost 80 steps.
  const std::uint64_t cap = meter.left(vyn_common::Resource::Steps) / per;
  const std::uint64_t n = leaf_count(v, cap);
  // Over the cap the product is not formed, since it could overflow. UINT64_MAX is asked for
  // instead, more than the steps left can cover.
  return charge(n > cap ? UINT64_MAX : n * per, location);
}

// The charge comes first because `flatten` makes one element per leaf, and a small value with
// shared parts can have a very large number of leaves.
Result<std::vector<SymFeltRef>> Eval::flat(const CheckedValueRef& v, const Location& location) {
  VYN_CHECK(charge_leaves(v, 1, location));
  return flatten(v);
}

// Takes an array of scalars only. Bools and u32s among the elements are cast to felts by
// `felt_of`; a nested array, struct or tuple is an error, not something to be flattened.
Result<std::vector<SymFeltRef>> Eval::felt_list_of(const CheckedValueRef& v, const Location& location) {
  VYN_CHECK(charge_leaves(v, 1, location));
  std::vector<SymFeltRef> out;
  auto g = v.borrow();
  const auto* a = g->get_if<CheckedValue::Array>();
  if (a == nullptr) return std::unexpected(Error::invalid("Expected array value", location));
  out.reserve(a->elements.size());
  for (const auto& e : a->elements) {
    auto f = felt_of(e);
    // Errors from `felt_of` say nothing about where they arose, so the text is kept and wrapped in
    // an error at `location`.
    if (!f) return std::unexpected(Error::invalid(f.error().what(), location));
    out.push_back(*f);
  }
  return out;
}

Result<SymFeltRef> Eval::felt_of(const CheckedValueRef& v) {
  SymFeltRef e;
  {
    // The borrow lasts only for this inner scope. The element is copied into `e`, so the cast
    // below runs after the value has been released.
    auto g = v.borrow();
    if (const auto* x = g->get_if<CheckedValue::Felt>()) return x->value;
    if (const auto* x = g->get_if<CheckedValue::Bool>()) e = x->value;
    else if (const auto* x = g->get_if<CheckedValue::U32>()) e = x->value;
    else return std::unexpected(Error::invalid("Expected felt value"));
  }
  return zv(cx.op_cast_felt(e));
}

// Rebuilds a decoded value with a cast on each u32 and bool in it, keeping the type ids, field
// keys and order. The casts matter because decoding yields plain field elements, which may be
// larger than the declared kind holds.
Result<CheckedValueRef> Eval::cast_decoded(const CheckedValueRef& v, std::size_t depth, const Location& location) {
  // Decoded values nest no deeper than their type, which the checker bounded.
  if (depth > 256 || !vyn_common::stack_suffices()) return std::unexpected(Error::invalid("decoded value nests too deeply", location));
  auto g = v.borrow();
  const CheckedValue& x = *g;
  const bool u32 = x.get_if<CheckedValue::U32>() != nullptr;
  if (u32 || x.get_if<CheckedValue::Bool>() != nullptr) {
    const SymFeltRef e = u32 ? x.get_if<CheckedValue::U32>()->value : x.get_if<CheckedValue::Bool>()->value;
    // A constant has a number that can be judged now: 4294967296 is refused for a u32 and 2 for a
    // bool, with the number in the message. A symbolic element has none, so for it the cast alone
    // does the checking.
    if (e.is_constant_type() && numeric(e) > (u32 ? 0xFFFF'FFFFull : 1ull)) {
      return std::unexpected(Error::invalid("a field element of " + std::to_string(numeric(e)) + " decoded where " +
                                                (u32 ? "a u32" : "a bool") + " is declared",
                                            location));
    }
    if (u32) {
      VYN_TRY(r, zv(cx.op_cast_u32(e)));
      return u32_value(r);
    }
    VYN_TRY(r, zv(cx.op_cast_bool(e)));
    return bool_value(r);
  }
  if (const auto* a = x.get_if<CheckedValue::Array>()) {
    CheckedValue::Array out{a->type_id, {}};
    out.elements.reserve(a->elements.size());
    for (const auto& e : a->elements) {
      VYN_TRY(c, cast_decoded(e, depth + 1, location));
      out.elements.push_back(std::move(c));
    }
    return CheckedValueRef::new_rc(CheckedValue{std::move(out)});
  }
  if (const auto* s = x.get_if<CheckedValue::Struct>()) {
    CheckedValue::Struct out{s->type_id, {}};
    for (std::size_t i = 0; i < s->fields.size(); ++i) {
      const auto& entry = s->fields.at_index(i);
      VYN_TRY(c, cast_decoded(entry.value, depth + 1, location));
      out.fields.insert_or_assign(entry.key, std::move(c));
    }
    return CheckedValueRef::new_rc(CheckedValue{std::move(out)});
  }
  if (const auto* t = x.get_if<CheckedValue::Tuple>()) {
    CheckedValue::Tuple out{t->type_id, {}};
    out.elements.reserve(t->elements.size());
    for (const auto& [ty, e] : t->elements) {
      VYN_TRY(c, cast_decoded(e, depth + 1, location));
      out.elements.emplace_back(ty, std::move(c));
    }
    return CheckedValueRef::new_rc(CheckedValue{std::move(out)});
  }
  // Felts need no range and type values hold no elements, so both come back as the value that was
  // passed in.
  return v;
}

// A merge of compound values selects element by element: it makes a value for every part
// of the old one, compound parts too, and a part shared by several paths once for each. They
// are steps and elements of the run, taken before any is made (a merge of a tuple doubled
// twenty times made about a gigabyte within the step budget when only its leaves were steps).
Result<CheckedValueRef> Eval::merge(const CheckedValueRef& fresh, const CheckedValueRef& old, const Location& location) {
  // A scalar makes a single value, so nothing is counted or charged for it here; the step of the
  // expression that led here covers it.
  if (scalar_kind(old) == Scalar::None) {
    // The smaller of the two budgets bounds the count, so the walk stops as soon as either would
    // be exceeded. With 50 steps and 20 elements left, an old value of 31 parts passes the cap of
    // 20 and is refused on elements, without counting further.
    const std::uint64_t cap =
        std::min(meter.left(vyn_common::Resource::Steps), meter.left(vyn_common::Resource::Elements));
    const std::uint64_t n = part_count(old, cap);
    // The nearer bound is the one a refusal names.
    if (meter.left(vyn_common::Resource::Steps) <= meter.left(vyn_common::Resource::Elements)) {
      VYN_CHECK(charge(n, location));
      VYN_CHECK(make_elements(meter, n, location));
    } else {
      VYN_CHECK(make_elements(meter, n, location));
      VYN_CHECK(charge(n, location));
    }
  }
  // Run before `select`, so that values of different shapes end in an error naming both parts.
  // `m->second` comes from the old value and is named first in the message.
  if (auto m = shape_mismatch(fresh, old)) {
    return std::unexpected(Error::invalid("merge of values of different shapes: " + shape_name(m->second) + " and " +
                                          shape_name(m->first) + " (a value of unknown type taken for another)", location));
  }
  return CheckedValueRef::select(cx, fresh, old, LeafRule::conditional_set());
}

// Tells whether a type is unknown or holds an unknown part, which is when a value of that type has
// to be looked at during the run.
bool Eval::unknown_in(TypeId t) {
  // One byte per type id: 0 is not worked out yet, 1 is fully known, 2 contains something unknown.
  // The answers outlive this call, so each type is normally walked once.
  auto& known = in.unknown_types_;
  if (t.value < known.size() && known[t.value] != 0) return known[t.value] == 2;
  // Types nest as deep as the checker let them; a walk that goes deeper takes the type as fixed.
  const auto walk = [&](auto&& self, TypeId id, std::size_t depth) -> bool {
    // These cut-offs return without writing to the table: an answer given only because of the
    // depth is not remembered for that type.
    if (id.value >= st().type_count() || depth > 256) return false;
    if (id.value < known.size() && known[id.value] != 0) return known[id.value] == 2;
    const vyn_sema::Type& type = st().type(id);
    bool unknown = false;
    // An array literal with an element of unknown type is an array of the built-in's parameter.
    if (type.is<vyn_sema::Type::Unknown>() || type.is<vyn_sema::CheckedGenericParameter>()) {
      unknown = true;
    } else if (const auto* a = type.get_if<vyn_sema::CheckedArrayNode>()) {
      // A length that is a generic parameter is known only in the instance.
      unknown = !array_length(*a, ctx) || self(self, a->inner_ty, depth + 1);
    } else if (const auto* s = type.get_if<vyn_sema::CheckedStructNode>()) {
      for (const auto& [name, field] : s->fields) {
        // The assignment inside the condition is intended: `unknown` keeps the answer for the code
        // below, and the first unknown part ends the loop.
        if ((unknown = self(self, field.ty, depth + 1))) break;
      }
    } else if (const auto* tu = type.get_if<vyn_sema::Type::Tuple>()) {
      for (TypeId e : tu->elements) {
        if ((unknown = self(self, e, depth + 1))) break;
      }
    }
    // The table grows to the current number of types, because types may have been added since it
    // was last sized. `known` refers to the vector and not to its storage, so it stays valid when
    // a nested walk resizes it.
    if (known.size() <= id.value) known.resize(st().type_count(), 0);
    known[id.value] = unknown ? 2 : 1;
    return unknown;
  };
  return walk(walk, t, 0);
}

namespace {

// What a declared type is, in the words `shape_name` gives values.
std::string declared_name(const vyn_sema::Type& t, const Ctx& ctx) {
  if (t.is<vyn_sema::Type::Felt>()) return "a Felt";
  if (t.is<vyn_sema::Type::Bool>()) return "a bool";
  if (t.is<vyn_sema::Type::U32>()) return "a u32";
  if (t.is<vyn_sema::Type::Void>()) return "no value";
  if (const auto* a = t.get_if<vyn_sema::CheckedArrayNode>()) {
    // A length that cannot be resolved in this instance is left out of the text instead of failing
    // while an error is being written.
    auto n = array_length(*a, ctx);
    return n ? "an array of " + std::to_string(*n) : std::string("an array");
  }
  if (const auto* s = t.get_if<vyn_sema::CheckedStructNode>()) return "a struct of " + std::to_string(s->fields.size()) + " fields";
  if (const auto* tu = t.get_if<vyn_sema::Type::Tuple>()) return "a tuple of " + std::to_string(tu->elements.size());
  return "another type";
}

}  // namespace

// Holds `v` to `declared` only when there is a reason to: `from` is the expression that produced
// `v`, and its static type decides. If that type is fully known, or is the declared one, `v`
// passes without a walk or a charge. Callers pass `builtin::UNKNOWN` when they have no type to
// hold the value to.
Result<CheckedValueRef> Eval::meet(CheckedValueRef v, ExprId from, TypeId declared, const Location& location) {
  if (from.value >= prog.expressions.size()) return v;
  const TypeId own = prog.expressions[from].ty();
  if (own == declared || !unknown_in(own)) return v;
  return conform(v, declared, location);
}

Result<CheckedValueRef> Eval::conform(const CheckedValueRef& v, TypeId declared, const Location& location) {
  // Each part walked is a step: parts shared by several paths are walked once for each.
  std::uint64_t visits = meter.left(vyn_common::Resource::Steps);
  // The walk starts with as many visits as there are steps left, so it cannot spend more than the
  // run can pay. What it used is charged in one go afterwards: starting at 100 and ending at 93
  // costs 7 steps.
  const std::uint64_t before = visits;
  VYN_TRY(out, conform_part(v, declared, 0, visits, location));
  VYN_CHECK(charge(before - visits, location));
  return out ? std::move(*out) : v;
}

// Nothing when `v` is taken as it is, else the value with its field elements taken as the
// scalar kinds declared.
Result<std::optional<CheckedValueRef>> Eval::conform_part(const CheckedValueRef& v, TypeId declared, std::size_t depth,
                                                          std::uint64_t& visits, const Location& location) {
  using Out = std::optional<CheckedValueRef>;
  if (visits == 0) return std::unexpected(over_budget(meter, location));
  --visits;
  if (declared.value >= st().type_count() || depth > 256 || !vyn_common::stack_suffices()) return Out{};
  const vyn_sema::Type& t = st().type(declared);
  auto g = v.borrow();
  const CheckedValue& x = *g;
  // Builds the error for a part that does not fit, for example "a tuple of 2 where an array of 3
  // is declared". `detail` carries the number of a constant out of range, as in "a Felt of 300
  // where a bool is declared".
  auto refuse = [&](const CheckedValueRef& part, std::string detail = {}) -> Result<Out> {
    return std::unexpected(Error::invalid(shape_name(part) + detail + " where " + declared_name(t, ctx) +
                                              " is declared (a value of unknown type taken for another)",
                                          location));
  };
  if (t.is<vyn_sema::Type::Felt>()) {
    // Conversion goes one way only: a felt may be taken as a u32 or a bool below, but a u32 or a
    // bool is not taken as a felt.
    if (x.get_if<CheckedValue::Felt>() == nullptr) return refuse(v);
    return Out{};
  }
  if (t.is<vyn_sema::Type::U32>() || t.is<vyn_sema::Type::Bool>()) {
    const bool u32 = t.is<vyn_sema::Type::U32>();
    // An element that already has the declared kind needs no second cast, so no new value is made
    // for it.
    if (u32 ? x.get_if<CheckedValue::U32>() != nullptr : x.get_if<CheckedValue::Bool>() != nullptr) return Out{};
    const auto* f = x.get_if<CheckedValue::Felt>();
    // Only a felt can still become the declared scalar. A bool where a u32 is declared, or the
    // reverse, is refused, as is any compound value.
    if (f == nullptr) return refuse(v);
    // A field element taken as a u32 or a bool is one: a constant is looked at now, any
    // other is cast, which the machine and the circuit check.
    const SymFeltRef e = f->value;
    if (e.is_constant_type() && numeric(e) > (u32 ? 0xFFFF'FFFFull : 1ull)) return refuse(v, " of " + std::to_string(numeric(e)));
    if (u32) {
      VYN_TRY(r, zv(cx.op_cast_u32(e)));
      return Out{u32_value(r)};
    }
    VYN_TRY(r, zv(cx.op_cast_bool(e)));
    return Out{bool_value(r)};
  }
  if (t.is<vyn_sema::Type::Void>()) {
    // Void is a type value, so the kind alone is not enough: another type's value in this place is
    // refused by its id.
    const auto* ty = x.get_if<CheckedValue::Type>();
    if (ty == nullptr || ty->type_id != builtin::VOID) return refuse(v);
    return Out{};
  }
  if (const auto* at = t.get_if<vyn_sema::CheckedArrayNode>()) {
    const auto* a = x.get_if<CheckedValue::Array>();
    if (a == nullptr) return refuse(v);
    const vyn_sema::CheckedArrayNode arr = *at;  // the walk below may intern types
    // The built-in array's own type has a parameter for its length: any length is one.
    if (auto n = array_length(arr, ctx); n && a->elements.size() != *n) return refuse(v);
    // Stays empty until an element has to be converted. In an array of three where the second is
    // the first to change, element 0 is copied at that moment, then the converted one is added,
    // then the third as it is or converted. If nothing changes, the caller keeps the original
    // value and its sharing.
    std::optional<CheckedValue::Array> changed;
    for (std::size_t i = 0; i < a->elements.size(); ++i) {
      // Repeats share their element: one met just before is taken as it was.
      if (i > 0 && a->elements[i].same_cell(a->elements[i - 1])) {
        // A repeat takes the result made for the element before it, so a run of 1000 shared felts
        // costs one cast and the rebuilt array still shares one element.
        if (changed) changed->elements.push_back(changed->elements.back());
        continue;
      }
      VYN_TRY(e, conform_part(a->elements[i], arr.inner_ty, depth + 1, visits, location));
      if (e && !changed) {
        // The rebuilt array carries the declared type id; the struct and tuple cases below keep
        // the id the value came with.
        changed.emplace(CheckedValue::Array{declared, {}});
        changed->elements.reserve(a->elements.size());
        changed->elements.insert(changed->elements.end(), a->elements.begin(),
                                 a->elements.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (changed) changed->elements.push_back(e ? std::move(*e) : a->elements[i]);
    }
    if (!changed) return Out{};
    return Out{CheckedValueRef::new_rc(CheckedValue{std::move(*changed)})};
  }
  if (const auto* stype = t.get_if<vyn_sema::CheckedStructNode>()) {
    const auto* sv = x.get_if<CheckedValue::Struct>();
    if (sv == nullptr || sv->fields.size() != stype->fields.size()) return refuse(v);
    // The names and types are copied out because the walk of a field may add to the type table
    // while this list is still in use.
    std::vector<std::pair<vyn_ast::Identifier, TypeId>> fields;
    fields.reserve(stype->fields.size());
    for (const auto& [name, field] : stype->fields) fields.emplace_back(name, field.ty);
    std::optional<CheckedValue::Struct> changed;
    for (std::size_t i = 0; i < sv->fields.size(); ++i) {
      const auto& entry = sv->fields.at_index(i);
      // Fields are matched by identifier, so their order in the value may differ from the
      // declaration. The equal counts checked above, together with each field being found here,
      // rule out missing and extra fields.
      const auto declared_field = std::find_if(fields.begin(), fields.end(),
                                               [&](const auto& f) { return f.first.id == entry.key.id; });
      if (declared_field == fields.end()) return refuse(v);
      VYN_TRY(e, conform_part(entry.value, declared_field->second, depth + 1, visits, location));
      if (e && !changed) {
        changed.emplace(CheckedValue::Struct{sv->type_id, {}});
        // Fields before the first converted one were accepted as they are, so they are copied over
        // now; later ones follow in the order of the value.
        for (std::size_t j = 0; j < i; ++j) changed->fields.insert_or_assign(sv->fields.at_index(j).key, sv->fields.at_index(j).value);
      }
      if (changed) changed->fields.insert_or_assign(entry.key, e ? std::move(*e) : entry.value);
    }
    if (!changed) return Out{};
    return Out{CheckedValueRef::new_rc(CheckedValue{std::move(*changed)})};
  }
  if (const auto* tt = t.get_if<vyn_sema::Type::Tuple>()) {
    const auto* tv = x.get_if<CheckedValue::Tuple>();
    if (tv == nullptr || tv->elements.size() != tt->elements.size()) return refuse(v);
    // Copied for the same reason as the struct's fields: the walk below may add types.
    const std::vector<TypeId> elements = tt->elements;
    std::optional<CheckedValue::Tuple> changed;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      VYN_TRY(e, conform_part(tv->elements[i].second, elements[i], depth + 1, visits, location));
      if (e && !changed) {
        changed.emplace(CheckedValue::Tuple{tv->type_id, {}});
        changed->elements.insert(changed->elements.end(), tv->elements.begin(),
                                 tv->elements.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (changed) changed->elements.emplace_back(elements[i], e ? std::move(*e) : tv->elements[i].second);
    }
    if (!changed) return Out{};
    return Out{CheckedValueRef::new_rc(CheckedValue{std::move(*changed)})};
  }
  // Unknown, generic and callable types take any value.
  return Out{};
}

// Overwrites a variable in a scope that is already open, in the running frame only. The search
// goes from the innermost scope outwards, so when a scope id is open more than once the latest one
// takes the value. `for_loop` uses it to bind and advance its variable.
Status Eval::rebind(ScopeId scope, const Identifier& name, CheckedValueRef value) {
  if (st().frames.empty()) return std::unexpected(Error::invalid("no running function"));
  auto& scopes = st().frames.back().scopes;
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    if (it->scope == scope) {
      it->values.insert_or_assign(name.id, std::move(value));
      return {};
    }
  }
  return std::unexpected(Error::invalid("variable scope is not open"));
}

// ---- functions ------------------------------------------------------------------------------

Result<CheckedValueRef> Eval::function(TypeId fn, std::vector<CheckedValueRef> args) {
  VYN_TRY(t, type_of(fn));
  ScopeId scope;
  ExprId body;
  std::vector<vyn_sema::CheckedFunctionParameter> params;
  bool lambda = false;
  TypeId result_type = builtin::UNKNOWN;
  Location where;
  // Everything needed later is copied out of the type here, because running the body may add to
  // the type table that `t` points into.
  if (const auto* f = t->get_if<vyn_sema::CheckedFunctionNode>()) {
    if (!f->body) return std::unexpected(Error::invalid("function without a body cannot run", f->location));
    scope = f->scope_id, body = *f->body, params = f->parameters, result_type = f->return_type, where = f->location;
  } else if (const auto* l = t->get_if<vyn_sema::CheckedLambdaFunctionNode>()) {
    scope = l->scope_id, body = l->body, params = l->parameters, lambda = true;
    result_type = l->return_type, where = l->location;
  } else {
    return std::unexpected(Error::invalid("called value is not a function: " + vyn_sema::debug_string(*t)));
  }
  // The counts must agree exactly. For a member call the receiver is already the first of `args`.
  if (params.size() != args.size()) {
    return std::unexpected(Error::invalid("expected " + std::to_string(params.size()) +
                                          " parameters for main function, got " + std::to_string(args.size())));
  }
  if (lambda && st().frames.empty()) return std::unexpected(Error::invalid("lambda called outside a function"));
  // Restore the frame depth whatever happens inside, errors included.
  const std::size_t frames = st().frames.size();
  // A lambda runs on top of the scopes of the frame that called it, so it is undone by cutting
  // that frame back to its earlier number of scopes. A function is undone by dropping the frames
  // above the earlier count. This also clears blocks that an error left open.
  const std::size_t scopes = lambda ? st().frames.back().scopes.size() : 0;
  auto restore = [&] {
    if (lambda) {
      // The frame is looked up again by index and not held by reference, since the body may have
      // pushed frames and moved the vector's storage.
      auto& s = st().frames[frames - 1].scopes;
      s.erase(s.begin() + static_cast<std::ptrdiff_t>(scopes), s.end());
    } else {
      st().frames.erase(st().frames.begin() + static_cast<std::ptrdiff_t>(frames), st().frames.end());
    }
  };
  // Tested before anything is changed, so this exit has nothing to undo. Every exit after the
  // lines below must call `leave`.
  if (in.call_depth_ >= kMaxCallDepth) {
    return std::unexpected(Error::invalid("calls nest deeper than " + std::to_string(kMaxCallDepth)));
  }
  ++in.call_depth_;
  st().enter_function(scope);
  // The top of this stack is the type that a `return` statement in the body holds its value to.
  results.push_back(result_type);
  auto leave = [&] {
    restore();
    results.pop_back();
    --in.call_depth_;
  };
  for (std::size_t i = 0; i < params.size(); ++i) {
    // The scope must already list the parameter by name; binding gives a value to a declared
    // variable and does not declare one.
    if (!st().scope(scope).variables.contains(params[i].name.id)) {
      leave();
      return std::unexpected(Error::invalid("parameter is not declared in the function's scope"));
    }
    if (auto r = st().set_variable(scope, params[i].name.id, std::move(args[i])); !r) {
      leave();
      return std::unexpected(Error::sema(r.error()));
    }
  }
  // The outcome is kept instead of returned at once, so that `leave` runs on an error too.
  auto result = expr(body);
  // What the body ends with meets the declared result type (a `return` meets it where it is).
  if (result) {
    // A mismatch with the declared result is reported at the body expression, or at the function
    // itself when the body's id is outside the arena.
    const Location at = body.value < prog.expressions.size() ? prog.expressions[body].location() : where;
    result = meet(std::move(*result), body, result_type, at);
  }
  leave();
  return result;
}

// ---- expressions ----------------------------------------------------------------------------

void locate(Error& e, const std::optional<Location>& at) {
  // Fills in a place only where none is set. Errors travel outwards through `expr`, so the
  // innermost expression with a known location wins. A free-form error becomes a `RunError` with a
  // position, after which outer calls no longer match it.
  if (!at) return;
  if (auto* invalid = std::get_if<errors::InvalidProgram>(&e.kind)) {
    if (!invalid->location) invalid->location = at;
  } else if (auto* s = std::get_if<errors::SemaError>(&e.kind); s != nullptr && s->error.is<vyn_sema::errors::FreeFormError>()) {
    s->error = vyn_sema::Error(vyn_sema::errors::RunError{*at, s->error.what()});
  }
}

Result<CheckedValueRef> Eval::expr(ExprId id) {
  if (id.value >= prog.expressions.size()) return std::unexpected(Error::invalid("expression id outside the arena"));
  // The step is paid before the expression is looked at, so nested and repeated evaluation always
  // makes progress towards the limit.
  if (!meter.charge(vyn_common::Resource::Steps, 1)) [[unlikely]] return std::unexpected(over_budget(meter));
  try {
    auto r = node(prog.expressions[id]);
    // A value of another shape than the one an operation takes (a value of unknown type)
    // is reported at the innermost expression that met it.
    if (!r) [[unlikely]] locate(r.error(), prog.expressions[id].known_location());
    return r;
  } catch (const std::bad_alloc&) {
    // The run's account refused a block past its hard cap: reported where it was made.
    if (meter.ok()) throw;
    return std::unexpected(over_budget(meter, prog.expressions[id].known_location()));
  }
}

Result<CheckedValueRef> Eval::node(const CheckedExprNode& n) {
  // Evaluation recurses through here for each nested expression, so the stack is checked at this
  // point and too deep a program ends in an error.
  if (!vyn_common::stack_suffices()) return std::unexpected(Error::invalid(std::string(vyn_common::NESTS_TOO_DEEPLY), n.known_location()));
  using E = CheckedExprNode;
  auto r = std::visit(
      [&](const auto& k) -> Result<CheckedValueRef> {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, E::Path>) return path(k);
        else if constexpr (std::is_same_v<T, E::Value>) return value(k);
        else if constexpr (std::is_same_v<T, E::Binary>) return binary(k);
        else if constexpr (std::is_same_v<T, E::Unary>) return unary(k);
        else if constexpr (std::is_same_v<T, E::Cast>) return cast(k);
        else if constexpr (std::is_same_v<T, E::Call>) return call(k.callee, k.args, std::nullopt);
        else if constexpr (std::is_same_v<T, E::MemberCall>) return call(k.callee, k.args, k.receiver);
        else if constexpr (std::is_same_v<T, E::IndexAccess>) return index_access(k);
        else if constexpr (std::is_same_v<T, E::TupleAccess>) {
          // Tuple elements are addressed by position through the same kind of step that struct
          // fields use with their name's id; `read_path` relies on this to tell them from array
          // indexes.
          VYN_TRY(target, expr(k.target));
          return read_path(target, IndexPath::normal(k.index), k.location);
        } else if constexpr (std::is_same_v<T, E::MemberAccess>) return member_access(k);
        else if constexpr (std::is_same_v<T, E::Intrinsic>) {
          // What an intrinsic returns costs a step per element, whichever intrinsic it is.
          VYN_TRY(v, intrinsic(k.node));
          VYN_CHECK(charge_leaves(v, 1, k.node.location));
          return v;
        }
        else if constexpr (std::is_same_v<T, E::LambdaFunction>)
          return CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{k.node.type_id}});
        else if constexpr (std::is_same_v<T, E::BlockExpr>) return block(k);
        else if constexpr (std::is_same_v<T, E::IfExpr>) return if_expr(k);
        else {
          // Makes a newly added kind of expression fail to compile here, instead of being treated
          // as a match.
          static_assert(std::is_same_v<T, E::Match>);
          return match(k);
        }
      },
      n.kind);
  // A budget that ran out in a sub-expression is reported where that was evaluated (the
  // count of expressions is past its limit only once it ran out).
  if (!r) [[unlikely]] {
    auto* stop = std::get_if<errors::InvalidProgram>(&r.error().kind);
    if (stop != nullptr && !stop->location && stop->setting != nullptr) stop->location = n.location();
  }
  return r;
}

// A name resolves in one of three ways: a variable to its current value, a constant to its stored
// value, anything else to a type value. The last is how the name of a function reaches `call`,
// which reads the type id back from the value.
Result<CheckedValueRef> Eval::path(const CheckedExprNode::Path& n) {
  if (n.path.variable) {
    if (n.path.variable->value >= st().variables.size()) return std::unexpected(Error::invalid("variable id outside the table"));
    const auto& var = st().variable(*n.path.variable);
    // Only the innermost frame is searched, so a called function does not see its caller's
    // variables. A lambda does, because it runs in the caller's frame.
    const CheckedValueRef* v = st().frames.empty() ? nullptr : st().frames.back().get_value(var.scope_id, var.name.id);
    if (v == nullptr) {
      return std::unexpected(Error::invalid(
          "variable " + ctx.program().interner[var.name.id].str() + " has no value in the running function",
          n.path.location));
    }
    return v->clone();
  }
  VYN_TRY(t, type_of(n.path.type_id));
  if (const auto* c = t->get_if<vyn_sema::CheckedConstNode>()) {
    if (c->value.value >= st().constants.size()) return std::unexpected(Error::invalid("constant id outside the table"));
    return st().get_constant_value(c->value).clone();
  }
  return CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{n.path.type_id}});
}

Result<CheckedValueRef> Eval::value(const CheckedExprNode::Value& n) {
  using V = vyn_sema::CheckedValueNode;
  return std::visit(
      [&](const auto& k) -> Result<CheckedValueRef> {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, V::Felt>) return felt_value(k.value);
        else if constexpr (std::is_same_v<T, V::Bool>) return bool_value(k.value);
        else if constexpr (std::is_same_v<T, V::U32>) return u32_value(k.value);
        else if constexpr (std::is_same_v<T, V::Array>) {
          // Charged from the number of elements written in the literal, before room for them is
          // reserved.
          VYN_CHECK(make_elements(meter, k.elements.size(), k.location));
          CheckedValue::Array a{k.type_id, {}};
          a.elements.reserve(k.elements.size());
          for (ExprId e : k.elements) {
            VYN_TRY(v, expr(e));
            a.elements.push_back(std::move(v));
          }
          // Elements of unknown type meet the array's element type.
          const vyn_sema::Type* at = nullptr;
          // If the type cannot be looked up, `at` stays null and the elements are kept as they
          // were evaluated.
          if (auto t = type_of(k.type_id); t) at = *t;
          const auto* arr = at != nullptr ? at->get_if<vyn_sema::CheckedArrayNode>() : nullptr;
          // When the element type itself has an unknown part, nothing definite is declared to hold
          // the elements to, so this pass is skipped.
          if (arr != nullptr && !unknown_in(arr->inner_ty)) {
            // Copied because meeting an element may add types, after which `arr` might no longer
            // point at the node.
            const TypeId inner = arr->inner_ty;
            for (std::size_t i = 0; i < k.elements.size(); ++i) {
              VYN_TRY(m, meet(std::move(a.elements[i]), k.elements[i], inner, k.location));
              a.elements[i] = std::move(m);
            }
          }
          return CheckedValueRef::new_rc(CheckedValue{std::move(a)});
        } else if constexpr (std::is_same_v<T, V::Tuple>) {
          VYN_CHECK(make_elements(meter, k.elements.size(), k.location));
          CheckedValue::Tuple t{k.type_id, {}};
          // Elements are evaluated from left to right and kept as they come; no declared type is
          // applied to them here.
          for (const auto& [ty, e] : k.elements) {
            VYN_TRY(v, expr(e));
            t.elements.emplace_back(ty, std::move(v));
          }
          return CheckedValueRef::new_rc(CheckedValue{std::move(t)});
        } else if constexpr (std::is_same_v<T, V::Struct>) {
          VYN_CHECK(make_elements(meter, k.fields.size(), k.location));
          CheckedValue::Struct s{k.type_id, {}};
          for (const auto& [field, e] : k.fields) {
            VYN_TRY(v0, expr(e));
            CheckedValueRef v = std::move(v0);
            // A field of unknown type meets the field's declared type.
            if (unknown_in(prog.expressions[e].ty())) {
              VYN_TRY(t, type_of(k.type_id));
              const vyn_sema::Type* declared = t;
              const auto* sn = declared->get_if<vyn_sema::CheckedStructNode>();
              const vyn_sema::CheckedStructField* f = sn != nullptr ? sn->fields.find(field) : nullptr;
              // A field that the struct type does not list is met with `builtin::UNKNOWN`, which
              // leaves its value as it is.
              VYN_TRY(m, meet(std::move(v), e, f != nullptr ? f->ty : builtin::UNKNOWN, k.location));
              v = std::move(m);
            }
            s.fields.insert_or_assign(field, std::move(v));
          }
          return CheckedValueRef::new_rc(CheckedValue{std::move(s)});
        } else {
          return CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{k.type_id}});
        }
      },
      n.value.kind);
}

// Both operands are evaluated, left before right, for every operator. `And` and `Or` do not skip
// the right side, so whatever it does happens in any case.
Result<CheckedValueRef> Eval::binary(const CheckedExprNode::Binary& n) {
  VYN_TRY(lhs0, expr(n.lhs));
  VYN_TRY(rhs0, expr(n.rhs));
  // An operand of unknown type meets the other operand's type.
  const TypeId tl = prog.expressions[n.lhs].ty(), tr = prog.expressions[n.rhs].ty();
  // The other operand's type is used only when it is itself known. An unknown left operand holding
  // the felt 7 beside a u32 becomes the u32 7, and an addition then uses the u32 operation. With
  // two unknown operands neither is changed and their kinds must agree by themselves.
  VYN_TRY(lhs, meet(std::move(lhs0), n.lhs, unknown_in(tr) ? builtin::UNKNOWN : tr, n.location));
  VYN_TRY(rhs, meet(std::move(rhs0), n.rhs, unknown_in(tl) ? builtin::UNKNOWN : tl, n.location));
  const Scalar kl = scalar_kind(lhs), kr = scalar_kind(rhs);
  // Nothing is converted implicitly between two known scalars: a felt and a u32 together are an
  // error, as are compound values.
  if (kl != kr || kl == Scalar::None) {
    return std::unexpected(Error::invalid("unsupported operands of a binary operator: " + shape_name(lhs) + " and " +
                                          shape_name(rhs), n.location));
  }
  VYN_TRY(a, as_scalar(lhs));
  VYN_TRY(b, as_scalar(rhs));
  // Starts out as an error. An operator whose guard below rejects the operand kind leaves it
  // untouched, so adding two bools ends with this message.
  vynlang_core::ZVKResult<SymFeltRef> r = vynlang_core::zvk_error("operator not allowed on these operands");
  using B = BinaryOperator;
  const bool felt = kl == Scalar::Felt, u32 = kl == Scalar::U32, boolean = kl == Scalar::Bool;
  switch (n.op) {
    case B::Add: if (!boolean) r = felt ? cx.op_add(a, b) : cx.op_u32_add(a, b); break;
    case B::Sub: if (!boolean) r = felt ? cx.op_sub(a, b) : cx.op_u32_sub(a, b); break;
    case B::Mul: if (!boolean) r = felt ? cx.op_mul(a, b) : cx.op_u32_mul(a, b); break;
    case B::Div: if (!boolean) r = felt ? cx.op_div(a, b) : cx.op_u32_div(a, b); break;
    case B::Pow: if (!boolean) r = felt ? cx.op_exp(a, b) : cx.op_u32_exp(a, b); break;
    case B::Mod: if (!boolean) r = felt ? cx.op_mod(a, b) : cx.op_u32_mod(a, b); break;
    // Shifts and the bitwise operators have no felt form here: for felt operands too the u32
    // operation is used, and the node's type then decides the kind of the result.
    case B::BitShr: if (!boolean) r = cx.op_u32_shr(a, b); break;
    case B::BitShl: if (!boolean) r = cx.op_u32_shl(a, b); break;
    case B::BitAnd: if (!boolean) r = cx.op_u32_and(a, b); break;
    case B::BitOr: if (!boolean) r = cx.op_u32_or(a, b); break;
    case B::BitXor: r = boolean ? cx.op_bool_xor(a, b) : cx.op_u32_xor(a, b); break;
    case B::And: if (boolean) r = cx.try_op_bool_and(a, b); break;
    case B::Or: if (boolean) r = cx.op_bool_or(a, b); break;
    // Equality and inequality carry no guard, so they work for all three scalar kinds; the
    // ordering operators refuse bools.
    case B::Eq: r = cx.try_op_eq(a, b); break;
    case B::Neq: r = cx.op_neq(a, b); break;
    case B::Lt: if (!boolean) r = cx.try_op_lt(a, b); break;
    case B::Lte: if (!boolean) r = cx.op_lte(a, b); break;
    case B::Gt: if (!boolean) r = cx.op_gt(a, b); break;
    case B::Gte: if (!boolean) r = cx.op_gte(a, b); break;
  }
  (void)u32;
  VYN_TRY(out, zv(std::move(r)));
  return of_type(n.type_id, out);
}

Result<CheckedValueRef> Eval::unary(const CheckedExprNode::Unary& n) {
  VYN_TRY(v, expr(n.rhs));
  const Scalar k = scalar_kind(v);
  // On a felt, `Neg` negates and any other operator goes to the logical not, with the result still
  // a felt. A bool accepts only `Not`, and a u32 has no unary operator, so it ends in the error at
  // the bottom.
  if (k == Scalar::Felt) {
    VYN_TRY(a, as_felt(v));
    VYN_TRY(r, zv(n.op == UnaryOperator::Neg ? cx.op_neg(a) : cx.op_bool_not(a)));
    return felt_value(r);
  }
  if (k == Scalar::Bool && n.op == UnaryOperator::Not) {
    VYN_TRY(a, as_bool(v));
    VYN_TRY(r, zv(cx.op_bool_not(a)));
    return bool_value(r);
  }
  return std::unexpected(Error::invalid("unsupported operand of a unary operator: " + shape_name(v), n.location));
}

Result<CheckedValueRef> Eval::cast(const CheckedExprNode::Cast& n) {
  VYN_TRY(v, expr(n.value));
  VYN_TRY(a, as_scalar(v));
  // A constant out of range is reported at the cast as written: 4294967296 to u32, or 2 to bool. A
  // symbolic operand has no number to look at and goes straight to the cast operation.
  if (a.is_constant_type()) {
    const std::uint64_t c = numeric(a);
    if (n.type_id == builtin::U32 && c > 0xFFFF'FFFFull) {
      return std::unexpected(Error::sema(vyn_sema::errors::InvalidCast{
          n.location, "cast to u32", "value " + std::to_string(c) + " > 0xffffffffu64"}));
    }
    if (n.type_id == builtin::BOOL && c > 1) {
      return std::unexpected(
          Error::sema(vyn_sema::errors::InvalidCast{n.location, "cast to bool", "value " + std::to_string(c) + " > 1"}));
    }
  }
  if (n.type_id == builtin::U32) {
    VYN_TRY(r, zv(cx.op_cast_u32(a)));
    return u32_value(r);
  }
  if (n.type_id == builtin::FELT) {
    VYN_TRY(r, zv(cx.op_cast_felt(a)));
    return felt_value(r);
  }
  if (n.type_id == builtin::BOOL) {
    VYN_TRY(r, zv(cx.op_cast_bool(a)));
    return bool_value(r);
  }
  return std::unexpected(Error::invalid("cast to a type other than Felt, bool or u32", n.location));
}

// Evaluates the callee, then the receiver, then the arguments from left to right. The receiver
// goes in front of the others, so it fills the function's first parameter.
Result<CheckedValueRef> Eval::call(ExprId callee, const std::vector<ExprId>& args, std::optional<ExprId> receiver) {
  VYN_TRY(f, expr(callee));
  std::vector<CheckedValueRef> values;
  values.reserve(args.size() + 1);
  bool unknown = false;
  if (receiver) {
    VYN_TRY(r, expr(*receiver));
    values.push_back(std::move(r));
    unknown = unknown_in(prog.expressions[*receiver].ty());
  }
  for (ExprId a : args) {
    VYN_TRY(v, expr(a));
    values.push_back(std::move(v));
    unknown = unknown || unknown_in(prog.expressions[a].ty());
  }
  // Arguments of unknown type meet the parameters' types.
  if (unknown) {
    // The parameter types are looked up only when some argument's type is unknown. If the callee
    // is not a function, `params` stays empty and `function` reports the error.
    VYN_TRY(t, type_of(f.type_id()));
    std::vector<TypeId> params;
    if (const auto* fn = t->get_if<vyn_sema::CheckedFunctionNode>()) {
      for (const auto& p : fn->parameters) params.push_back(p.ty);
    } else if (const auto* l = t->get_if<vyn_sema::CheckedLambdaFunctionNode>()) {
      for (const auto& p : l->parameters) params.push_back(p.ty);
    }
    // Stops at the shorter of the two lists, because a wrong number of arguments is left for
    // `function` to report.
    for (std::size_t i = 0; i < values.size() && i < params.size(); ++i) {
      // Finds the expression behind a value. With a receiver the arguments are shifted by one, so
      // `values[2]` came from `args[1]`; without one the indexes agree.
      const ExprId from = receiver ? (i == 0 ? *receiver : args[i - 1]) : args[i];
      VYN_TRY(m, meet(std::move(values[i]), from, params[i], prog.expressions[from].location()));
      values[i] = std::move(m);
    }
  }
  return function(f.type_id(), std::move(values));
}

// Reads one step below `base`, never a whole path. Nested accesses come about by evaluating the
// target first and reading one step from its value.
Result<CheckedValueRef> Eval::read_path(const CheckedValueRef& base, const IndexPath& step, const Location& l) {
  // An array is read at an index, a struct or a tuple at a field: a value of unknown type
  // taken for another shape meets the wrong step here.
  {
    // The borrow ends with this block, before `get_path` works on the value.
    auto g = base.borrow();
    const bool at_index = std::holds_alternative<IndexPath::Felt>(step.kind);
    if ((g->get_if<CheckedValue::Array>() != nullptr && !at_index) ||
        ((g->get_if<CheckedValue::Struct>() != nullptr || g->get_if<CheckedValue::Tuple>() != nullptr) && at_index)) {
      return std::unexpected(Error::invalid(std::string(at_index ? "an index" : "a field") + " read of " +
                                            shape_name(base) + " (a value of unknown type taken for another)", l));
    }
    // At a symbolic index the elements are merged into one.
    const auto* a = g->get_if<CheckedValue::Array>();
    // An array that got this far has an index step, or the check above would have refused it, so
    // `std::get` finds the alternative it asks for. A constant index selects a single element, so
    // elements of mixed shape do not matter to it.
    if (a != nullptr && !std::get<IndexPath::Felt>(step.kind).index.is_constant_type()) {
      // Comparing each element with the one before it is enough, since sameness of shape carries
      // along the array: 4 elements take 3 comparisons.
      for (std::size_t i = 1; i < a->elements.size(); ++i) {
        if (auto m = shape_mismatch(a->elements[i], a->elements[i - 1])) {
          return std::unexpected(Error::invalid("an index read of elements of different shapes: " +
                                                shape_name(m->second) + " and " + shape_name(m->first) +
                                                " (a value of unknown type taken for another)", l));
        }
      }
    }
  }
  // There are two ways to fail: the call itself reports an error, or it succeeds with an empty
  // result, which means that there is no element at this step.
  auto r = base.get_path(cx, std::span<const IndexPath>(&step, 1), l);
  if (!r) return std::unexpected(Error::sema(std::move(r).error()));
  if (!*r) return std::unexpected(Error::invalid("no element at " + vyn_sema::debug_string(step) + " of " + shape_name(base), l));
  return std::move(**r);
}

Result<CheckedValueRef> Eval::index_access(const CheckedExprNode::IndexAccess& n) {
  VYN_TRY(target, expr(n.target));
  VYN_TRY(index, expr(n.index));
  // The index has to be a felt; a u32 is refused and not converted.
  VYN_TRY(i, as_felt(index));
  // At a symbolic index every element is compared and selected: two steps each, and two
  // more for the circuit nodes and values this leaves behind, which outlive the step.
  if (!i.is_constant_type()) VYN_CHECK(charge_leaves(target, kSymbolicRead, n.location));
  return read_path(target, IndexPath::felt(i), n.location);
}

Result<CheckedValueRef> Eval::member_access(const CheckedExprNode::MemberAccess& n) {
  VYN_TRY(target, expr(n.target));
  VYN_TRY(t, type_of(n.type_id));
  // A member that is a function is not stored in the value. It yields a type value for `call` to
  // run, and the target has been evaluated by then in any case.
  if (t->is<vyn_sema::CheckedFunctionNode>()) return CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{n.type_id}});
  return read_path(target, IndexPath::normal(n.field.id.value), n.location);
}

// ---- blocks and statements ------------------------------------------------------------------

Result<CheckedValueRef> Eval::block(const CheckedExprNode::BlockExpr& n) {
  if (st().frames.empty()) return std::unexpected(Error::invalid("block outside a running function", n.location));
  // Opens the scope that the block's variables live in. An early error return leaves it open, and
  // `function` cuts it away when it restores the frames.
  st().enter_block(n.scope_id);
  std::optional<CheckedValueRef> result;
  for (StmtId s : n.stmts) {
    VYN_TRY(c, statement(s));
    // A statement that returns ends this block at once: its value becomes the block's value, and
    // neither the later statements nor the closing expression is evaluated.
    if (c.is_return) {
      result = std::move(c.value);
      break;
    }
  }
  if (!result) {
    // Evaluated before the scope is popped, because the closing expression may use the block's own
    // variables.
    if (n.expr) {
      VYN_TRY(v, expr(*n.expr));
      result = std::move(v);
    } else {
      result = void_value();
    }
  }
  st().frames.back().pop_scope();
  return std::move(*result);
}

namespace {

// Where a statement is written, when it says.
std::optional<Location> statement_location(const vyn_sema::CheckedStmtNode& s, const vyn_sema::CheckedProgram& prog) {
  using S = vyn_sema::CheckedStmtNode;
  if (const auto* e = s.get_if<S::Expression>()) {
    return e->expr.value < prog.expressions.size() ? prog.expressions[e->expr].known_location() : std::nullopt;
  }
  if (const auto* i = s.get_if<S::Intrinsic>()) {
    return std::visit([](const auto& k) -> std::optional<Location> { return k.location; }, i->stmt.kind);
  }
  return std::visit(
      [](const auto& k) -> std::optional<Location> {
        // Picks the statement kinds that have a `location` member at compile time; the others
        // report no place.
        if constexpr (requires { k.location; }) return k.location;
        else return std::nullopt;
      },
      s.kind);
}

}  // namespace

Result<Control> Eval::statement(StmtId id) {
  auto r = run_statement(id);
  // An error raised without a place of its own is reported at its statement.
  if (!r) [[unlikely]] {
    if (auto* invalid = std::get_if<errors::InvalidProgram>(&r.error().kind); invalid != nullptr && !invalid->location &&
                                                                              id.value < prog.statements.size())
      invalid->location = statement_location(prog.statements[id], prog);
  }
  return r;
}

Result<Control> Eval::run_statement(StmtId id) {
  using S = vyn_sema::CheckedStmtNode;
  if (id.value >= prog.statements.size()) return std::unexpected(Error::invalid("statement id outside the arena"));
  // Every statement is a step, those without an expression too (state commands, definitions).
  if (!meter.charge(vyn_common::Resource::Steps, 1)) [[unlikely]] return std::unexpected(over_budget(meter));
  const S& s = prog.statements[id];
  // The result of any statement that lets the block go on. The void value in it is not read by
  // `block`.
  auto cont = [] { return Control{false, void_value()}; };
  if (const auto* e = s.get_if<S::Expression>()) {
    // The expression is evaluated for its effects and its value is dropped; only an error matters
    // here.
    VYN_CHECK(expr(e->expr));
    return cont();
  }
  if (const auto* v = s.get_if<S::Variable>()) {
    VYN_TRY(value0, expr(v->value));
    // Held to the variable's declared type before it is stored, so later reads find a value of
    // that type even if the initialiser's type was unknown.
    VYN_TRY(value, meet(std::move(value0), v->value, v->type_id, v->location));
    if (!st().scope(v->scope_id).variables.contains(v->name.id)) {
      return std::unexpected(Error::invalid("variable is not declared in its scope", v->location));
    }
    VYN_CHECK(sema(st().set_variable(v->scope_id, v->name.id, value.clone())));
    return cont();
  }
  if (s.get_if<S::Definition>()) return cont();
  if (const auto* r = s.get_if<S::Return>()) {
    if (!r->value) return cont();
    VYN_TRY(value0, expr(*r->value));
    // Uses the result type of the innermost running function, pushed by `function`. With no
    // function running there is nothing to hold the value to.
    VYN_TRY(value, meet(std::move(value0), *r->value, results.empty() ? builtin::UNKNOWN : results.back(), r->location));
    return Control{true, std::move(value)};
  }
  if (const auto* i = s.get_if<S::Intrinsic>()) {
    VYN_CHECK(intrinsic_statement(i->stmt));
    return cont();
  }
  if (const auto* w = s.get_if<S::While>()) {
    VYN_CHECK(while_loop(*w));
    return cont();
  }
  if (const auto* f = s.get_if<S::For>()) {
    VYN_CHECK(for_loop(*f));
    return cont();
  }
  // Whatever did not match above is taken to be an assignment; `std::get` throws for any other
  // alternative, so a new kind of statement needs its own case before this line.
  const auto& a = std::get<S::Assignment>(s.kind);
  VYN_CHECK(assignment(a));
  return cont();
}

// Loops are unrolled while evaluating: the predicate is evaluated anew before each pass and must
// be constant then, because a symbolic one would leave the number of passes undecided.
Status Eval::while_loop(const vyn_sema::CheckedStmtNode::While& s) {
  for (std::uint64_t n = 0;; ++n) {
    VYN_TRY(cv, expr(s.predicate));
    VYN_TRY(c, as_bool(cv));
    if (!c.is_constant_type()) return std::unexpected(Error(errors::UncertainLoopCondition{s.location}));
    // A constant truth has two representations, the dedicated true constant and a general constant
    // of value 1. Testing just one of them would end some loops too early.
    const bool holds = c.op_type() == vyn_ast::SymOpType::ConstantTrue ||
                       (c.op_type() == vyn_ast::SymOpType::Constant && c.value == 1);
    if (!holds) return {};
    // Comes after the predicate, so a loop that ends after exactly `kMaxLoopIterations` passes is
    // accepted and only the start of one more is refused.
    if (n == kMaxLoopIterations) {
      return std::unexpected(Error::invalid("loop exceeds " + std::to_string(kMaxLoopIterations) + " iterations", s.location));
    }
    VYN_CHECK(expr(s.body));
  }
}

Status Eval::for_loop(const vyn_sema::CheckedStmtNode::For& s) {
  // Start and end are evaluated once, before the loop's scope is opened. What the body does later
  // does not move the end.
  VYN_TRY(start_v, expr(s.start));
  VYN_TRY(end_v, expr(s.end));
  VYN_TRY(start, as_scalar(start_v));
  VYN_TRY(end, as_scalar(end_v));
  if (!start.is_constant_type() || !end.is_constant_type()) {
    return std::unexpected(Error(errors::UncertainLoopCondition{s.location}));
  }
  // The start value decides whether the loop variable is a felt or a u32, and with it the addition
  // used to advance it.
  const bool felt = scalar_kind(start_v) == Scalar::Felt;
  if (!felt && scalar_kind(start_v) != Scalar::U32) return std::unexpected(Error::invalid("Expected u32 value", s.location));
  if (st().frames.empty()) return std::unexpected(Error::invalid("loop outside a running function", s.location));
  st().enter_block(s.scope_id);
  if (!st().scope(s.scope_id).variables.contains(s.variable.id)) {
    return std::unexpected(Error::invalid("loop variable is not declared in its scope", s.location));
  }
  VYN_CHECK(rebind(s.scope_id, s.variable, felt ? felt_value(start) : u32_value(start)));
  // The end is exclusive: from 2 to 5 the body runs for 2, 3 and 4. With a start at or past the
  // end it does not run at all.
  const std::uint64_t last = numeric(end);
  for (std::uint64_t n = 0;; ++n) {
    // The variable is read back on each pass and not kept in a local, because the body may assign
    // to it.
    const auto var = st().get_variable(s.scope_id, s.variable.id);
    if (!var) return std::unexpected(Error::invalid("loop variable not found", s.location));
    const auto current = st().get_value(*var);
    if (!current) return std::unexpected(Error::invalid("loop variable has no value", s.location));
    VYN_TRY(i, felt ? as_felt(*current) : as_u32(*current));
    // A body that gives the variable a symbolic value is stopped here, since the end could no
    // longer be decided.
    if (!i.is_constant_type()) return std::unexpected(Error(errors::UncertainLoopCondition{s.location}));
    if (numeric(i) >= last) break;
    if (n == kMaxLoopIterations) {
      return std::unexpected(Error::invalid("loop exceeds " + std::to_string(kMaxLoopIterations) + " iterations", s.location));
    }
    VYN_CHECK(expr(s.body));
    const auto after = st().get_value(*var);
    if (!after) return std::unexpected(Error::invalid("loop variable has no value", s.location));
    // The next value is counted from what the body left behind: if the body sets the variable to
    // 4, the following pass sees 5.
    VYN_TRY(j, felt ? as_felt(*after) : as_u32(*after));
    VYN_TRY(next, zv(felt ? cx.op_add(j, SymFeltRef::felt(1)) : cx.op_u32_add(j, SymFeltRef::u32(1))));
    VYN_CHECK(rebind(s.scope_id, s.variable, felt ? felt_value(next) : u32_value(next)));
  }
  st().exit_block();
  return {};
}

// Evaluates the right side, then finds the target, noting the steps to it and its current value.
// The new value is merged with the current one, put at those steps into the whole variable, and
// the whole variable is stored again. For `a.b[2] = 5` the variable is `a` and the steps are field
// `b`, then index 2.
Status Eval::assignment(const vyn_sema::CheckedStmtNode::Assignment& s) {
  using A = vyn_ast::AssignmentOperator;
  VYN_TRY(rhs0, expr(s.value));
  VYN_TRY(rhs, meet(std::move(rhs0), s.value, s.type_id, s.location));
  std::vector<IndexPath> steps;
  VYN_TRY(target, assignment_target(s.target, steps));
  auto& [var, current] = target;
  CheckedValueRef fresh = rhs.clone();
  if (s.op != A::Assign) {
    const Scalar k = scalar_kind(current);
    // A compound operator needs a felt or a u32 on both sides, and the same one on both.
    if (k != scalar_kind(rhs) || (k != Scalar::Felt && k != Scalar::U32)) {
      return std::unexpected(Error::invalid("compound assignment on " + shape_name(current) + " and " + shape_name(rhs), s.location));
    }
    VYN_TRY(a, as_scalar(current));
    VYN_TRY(b, as_scalar(rhs));
    const bool felt = k == Scalar::Felt;
    vynlang_core::ZVKResult<SymFeltRef> r = vynlang_core::zvk_error("unknown assignment operator");
    switch (s.op) {
      case A::AddAssign: r = felt ? cx.op_add(a, b) : cx.op_u32_add(a, b); break;
      case A::SubAssign: r = felt ? cx.op_sub(a, b) : cx.op_u32_sub(a, b); break;
      case A::MulAssign: r = felt ? cx.op_mul(a, b) : cx.op_u32_mul(a, b); break;
      case A::DivAssign: r = felt ? cx.op_div(a, b) : cx.op_u32_div(a, b); break;
      case A::ModAssign: r = felt ? cx.op_mod(a, b) : cx.op_u32_mod(a, b); break;
      // The bitwise and shift forms use the u32 operations for felts as well; the result is
      // wrapped in the target's own kind below.
      case A::BitAndAssign: r = cx.op_u32_and(a, b); break;
      case A::BitOrAssign: r = cx.op_u32_or(a, b); break;
      case A::BitXorAssign: r = cx.op_u32_xor(a, b); break;
      case A::BitShlAssign: r = cx.op_u32_shl(a, b); break;
      case A::BitShrAssign: r = cx.op_u32_shr(a, b); break;
      // Leaves the error that `r` started with, so an operator without a case is refused and the
      // variable is not changed.
      default: break;
    }
    VYN_TRY(out, zv(std::move(r)));
    fresh = felt ? felt_value(out) : u32_value(out);
  }
  // Plain assignment merges too. Every branch body is evaluated, so an assignment inside a branch
  // must keep the old value for the case that the branch is not taken.
  VYN_TRY(merged, merge(fresh, current, s.location));
  // Fetched only now, after the right side and the index expressions have been evaluated, so
  // anything they assigned to the same variable is kept when the whole value is written back.
  auto root = st().get_value(var);
  if (!root) return std::unexpected(Error::invalid("assigned variable has no value", s.location));
  std::vector<SymFeltRef> conditions;
  VYN_CHECK(sema(CheckedValueRef::set_path(*root, cx, steps, conditions, std::move(merged), s.location)));
  return sema(st().set_value(var, std::move(*root)));
}

// Recurses to the variable at the root of the target and works back outwards, so `steps` runs from
// the variable inwards. Returned are that variable and the current value at the target, which
// `assignment` needs for compound operators and for the merge.
Result<std::pair<vyn_sema::VarId, CheckedValueRef>> Eval::assignment_target(ExprId target,
                                                                           std::vector<IndexPath>& steps) {
  using E = CheckedExprNode;
  if (target.value >= prog.expressions.size()) return std::unexpected(Error::invalid("expression id outside the arena"));
  const E& n = prog.expressions[target];
  if (const auto* p = n.get_if<E::Path>()) {
    // The root must be a variable; a constant or the name of a function cannot be assigned to.
    if (!p->path.variable) return std::unexpected(Error::invalid("assignment target is not a variable", p->path.location));
    VYN_TRY(v, path(*p));
    return std::pair{*p->path.variable, std::move(v)};
  }
  if (const auto* ia = n.get_if<E::IndexAccess>()) {
    VYN_TRY(base, assignment_target(ia->target, steps));
    VYN_TRY(index, expr(ia->index));
    VYN_TRY(i, as_felt(index));
    // At a symbolic index the current element is read (every element compared and
    // selected), then every element is written under its own condition.
    if (!i.is_constant_type()) VYN_CHECK(charge_leaves(base.second, 2 * kSymbolicRead, ia->location));
    // Added only after the recursive call above has put in the outer steps; pushing first would
    // reverse the path.
    steps.push_back(IndexPath::felt(i));
    VYN_TRY(v, read_path(base.second, steps.back(), ia->location));
    return std::pair{base.first, std::move(v)};
  }
  if (const auto* ta = n.get_if<E::TupleAccess>()) {
    VYN_TRY(base, assignment_target(ta->target, steps));
    steps.push_back(IndexPath::normal(ta->index));
    VYN_TRY(v, read_path(base.second, steps.back(), ta->location));
    return std::pair{base.first, std::move(v)};
  }
  if (const auto* ma = n.get_if<E::MemberAccess>()) {
    VYN_TRY(base, assignment_target(ma->target, steps));
    steps.push_back(IndexPath::normal(ma->field.id.value));
    VYN_TRY(v, read_path(base.second, steps.back(), ma->location));
    return std::pair{base.first, std::move(v)};
  }
  return std::unexpected(Error::invalid("unsupported assignment target"));
}

// ---- if and match ---------------------------------------------------------------------------

TypeId Eval::branches_type(TypeId own, std::span<const ExprId> bodies) {
  // A type that is already fully known stands. Otherwise the first body in written order with a
  // known type decides, so an unknown branch followed by a u32 branch gives u32. If no body is
  // known, the original type is returned and values pass as they are.
  if (!unknown_in(own)) return own;
  for (ExprId b : bodies) {
    if (const TypeId t = prog.expressions[b].ty(); !unknown_in(t)) return t;
  }
  return own;
}

Result<CheckedValueRef> Eval::if_expr(const CheckedExprNode::IfExpr& n) {
  // A branch of unknown type meets the type of the others.
  TypeId type = n.type_id;
  if (unknown_in(type)) {
    std::vector<ExprId> bodies{n.if_branch.body};
    for (const auto& branch : n.elseif_branches) bodies.push_back(branch.body);
    if (n.else_branch) bodies.push_back(*n.else_branch);
    type = branches_type(n.type_id, bodies);
  }
  VYN_TRY(cv, expr(n.if_branch.predicate));
  VYN_TRY(c, as_bool(cv));
  // Without an else there is no value for the case that the condition fails, so an `if` used as a
  // value needs a condition that is the constant true.
  if (!n.else_branch && n.type_id != builtin::VOID && c.op_type() != vyn_ast::SymOpType::ConstantTrue) {
    return std::unexpected(Error::invalid("if without else has no value when its condition does not hold", n.location));
  }
  // Opened before the body is evaluated, so that assignments in the body are merged under this
  // branch's condition.
  VYN_CHECK(zv(cx.start_if_block(c)));
  VYN_TRY(first, expr(n.if_branch.body));
  // The first branch's value is the starting result; there is nothing earlier to merge it with.
  VYN_TRY(result, meet(std::move(first), n.if_branch.body, type, n.location));
  for (const auto& branch : n.elseif_branches) {
    VYN_TRY(bv, expr(branch.predicate));
    VYN_TRY(b, as_bool(bv));
    VYN_CHECK(zv(cx.start_else_if_block(b)));
    VYN_TRY(v0, expr(branch.body));
    VYN_TRY(v, meet(std::move(v0), branch.body, type, n.location));
    // Done before the next block is opened, while this branch's block is still the current one.
    // `v` is the fresh value and `result` holds what the earlier branches gave.
    VYN_TRY(m, merge(v, result, n.location));
    result = std::move(m);
  }
  if (n.else_branch) {
    VYN_CHECK(zv(cx.start_else_block()));
    VYN_TRY(v0, expr(*n.else_branch));
    VYN_TRY(v, meet(std::move(v0), *n.else_branch, type, n.location));
    VYN_TRY(m, merge(v, result, n.location));
    result = std::move(m);
  }
  // Closes the whole chain of branches once, after the last merge, whatever number of else-if
  // blocks was opened.
  VYN_CHECK(zv(cx.end_if_block()));
  return result;
}

// Turns an arm into a condition: the pattern is evaluated like any expression and compared with
// the scrutinee for equality. Both must be scalars of the same kind, so compound values cannot be
// matched by a pattern.
Result<SymFeltRef> Eval::match_pattern(ExprId pattern, const CheckedValueRef& scrutinee) {
  VYN_TRY(p, expr(pattern));
  const Scalar ks = scalar_kind(scrutinee), kp = scalar_kind(p);
  if (ks != kp || ks == Scalar::None) {
    return std::unexpected(
        Error::invalid("Unsupported match pattern between " + shape_name(scrutinee) + " and " + shape_name(p)));
  }
  VYN_TRY(a, as_scalar(scrutinee));
  VYN_TRY(b, as_scalar(p));
  return zv(cx.try_op_eq(a, b));
}

Result<CheckedValueRef> Eval::match(const CheckedExprNode::Match& n) {
  VYN_TRY(scrutinee, expr(n.scrutinee));
  const vyn_sema::CheckedMatchArm* wildcard = nullptr;
  std::vector<const vyn_sema::CheckedMatchArm*> patterned;
  for (const auto& arm : n.arms) {
    if (arm.pattern) {
      patterned.push_back(&arm);
    } else if (wildcard != nullptr) {
      return std::unexpected(Error::sema(vyn_sema::errors::DuplicateWildcard{arm.location}));
    } else {
      // The wildcard is set aside wherever it is written and evaluated last, as the else block. An
      // arm written after it is therefore still tried.
      wildcard = &arm;
    }
  }
  // Only a bool has few enough values to be covered by patterns alone; for any other scrutinee a
  // wildcard is required.
  const bool is_bool = scrutinee.type_id() == builtin::BOOL;
  if (wildcard == nullptr && !is_bool) {
    return std::unexpected(Error::sema(vyn_sema::errors::IncompleteMatch{n.location, "need a \"_\" for match"}));
  }
  // Without pattern arms nothing is chosen: no block of our own is opened.
  if (patterned.empty()) {
    // With a wildcard alone its body is the result, evaluated under whatever block is already
    // open.
    if (wildcard != nullptr) return expr(wildcard->body);
    if (n.type_id != builtin::VOID) return std::unexpected(Error::invalid("match without arms has no value", n.location));
    return void_value();
  }
  TypeId type = n.type_id;
  if (unknown_in(type)) {
    std::vector<ExprId> bodies;
    for (const auto& arm : n.arms) bodies.push_back(arm.body);
    type = branches_type(n.type_id, bodies);
  }
  bool saw_true = false, saw_false = false;
  // A placeholder: `patterned` is not empty here, so the first pass of the loop replaces it before
  // any merge reads it.
  CheckedValueRef result = void_value();
  for (std::size_t i = 0; i < patterned.size(); ++i) {
    VYN_TRY(c, match_pattern(*patterned[i]->pattern, scrutinee));
    if (is_bool) {
      // The pattern is evaluated a second time to see which constant it is, since `match_pattern`
      // returns only the comparison. A pattern that is not a literal true or false sets neither
      // flag.
      VYN_TRY(pv, expr(*patterned[i]->pattern));
      VYN_TRY(pf, as_scalar(pv));
      saw_true |= pf.op_type() == vyn_ast::SymOpType::ConstantTrue;
      saw_false |= pf.op_type() == vyn_ast::SymOpType::ConstantFalse;
    }
    if (i == 0) {
      // The first pattern opens the chain and the others continue it as else-if blocks, so an arm
      // applies only when those before it did not match.
      VYN_CHECK(zv(cx.start_if_block(c)));
      VYN_TRY(v0, expr(patterned[i]->body));
      VYN_TRY(v, meet(std::move(v0), patterned[i]->body, type, n.location));
      result = std::move(v);
    } else {
      VYN_CHECK(zv(cx.start_else_if_block(c)));
      VYN_TRY(v0, expr(patterned[i]->body));
      VYN_TRY(v, meet(std::move(v0), patterned[i]->body, type, n.location));
      VYN_TRY(m, merge(v, result, n.location));
      result = std::move(m);
    }
  }
  if (wildcard != nullptr) {
    VYN_CHECK(zv(cx.start_else_block()));
    VYN_TRY(v0, expr(wildcard->body));
    VYN_TRY(v, meet(std::move(v0), wildcard->body, type, n.location));
    VYN_TRY(m, merge(v, result, n.location));
    result = std::move(m);
  } else if (n.type_id != builtin::VOID && !(saw_true && saw_false)) {
    // Reached when a match over a bool is used as a value with, say, only a `true` arm: the other
    // case would have no value. A void match may leave a case uncovered.
    return std::unexpected(Error::invalid("match over bool without _ has no value unless it covers true and false", n.location));
  }
  VYN_CHECK(zv(cx.end_if_block()));
  return result;
}

}  // namespace vyn_interpreter
