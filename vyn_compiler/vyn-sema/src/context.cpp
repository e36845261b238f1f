/*
 * Implements the type checker's context over a program it owns: adding nodes, measuring types in
 * field elements, recording references, printing a module's source and rebuilding values from
 * their flat form. Measuring and decoding belong together, since the decoder cuts its input by the
 * sizes that size_of reports and both walk fields in the same order. References live in a graph
 * whose edges run from a use to its definition, with one map to find a definition's node and one
 * index to find a use by location. Expected failures come back as error results, while a bad
 * ancestor index trips a check.
 */
#include "vyn_sema/context.hpp"

#include <system_error>
#include <unordered_map>

#include "vyn_common/internal_error.hpp"
#include "vyn_fmt/formatter.hpp"

namespace vyn_sema {

TypeCheckerVisitorContext::TypeCheckerVisitorContext(SemaProgram program)
    : program_(std::move(program)) {}

// Counts outward from the top of the node stack, so n = 0 is the innermost node. With five nodes
// on the stack, n = 1 reads index 5 - 1 - 1 = 3. The check must come first because the subtraction
// is unsigned and would wrap for n >= k.
vyn_ast::NodeType TypeCheckerVisitorContext::ancestor_node_type(std::size_t n) {
  const std::size_t k = node_stack.size();
  PELKO_CHECK(n < k, "ancestor " + std::to_string(n) + " out of range of a node stack of " +
                        std::to_string(k));
  return vyn_ast::node_type_of(program_, node_stack[k - 1 - n]);
}

StmtId TypeCheckerVisitorContext::alloc_statement(vyn_ast::StmtNode node) {
  return program_.statements.alloc_item(std::move(node));
}
DefId TypeCheckerVisitorContext::alloc_definition(vyn_ast::DefinitionNode node) {
  return program_.definitions.alloc_item(std::move(node));
}
ExprId TypeCheckerVisitorContext::alloc_expression(vyn_ast::ExprNode<vyn_ast::SymFeltRef> node) {
  return program_.expressions.alloc_item(std::move(node));
}
void TypeCheckerVisitorContext::insert_definition(vyn_ast::DefinitionNode node,
                                                  vyn_ast::InsertPosition position) {
  vyn_ast::DefaultVisitorContext<vyn_ast::SymFeltRef> inner(program_);
  // The helper context gets a copy of the stack, so changes it makes to its own stack do not reach
  // this context.
  inner.node_stack = node_stack;
  inner.insert_definition(std::move(node), std::move(position));
}

// Adds up sizes recursively and passes on the first failure of a part. A struct of one felt and an
// array of three (u32, bool) tuples takes 1 + 3 * 2 = 7 elements; a struct or tuple without
// members takes 0.
Result<std::uint64_t> TypeCheckerVisitorContext::size_of(TypeId type_id) const {
  const Type& t = symbol_table.type(type_id);
  if (t.is<Type::Felt>() || t.is<Type::Bool>() || t.is<Type::U32>()) return 1;
  if (const auto* s = t.get_if<CheckedStructNode>()) {
    std::uint64_t total = 0;
    for (const auto& [name, field] : s->fields) {
      auto r = size_of(field.ty);
      if (!r) return r;
      total += *r;
    }
    return total;
  }
  if (const auto* tu = t.get_if<Type::Tuple>()) {
    std::uint64_t total = 0;
    for (TypeId e : tu->elements) {
      auto r = size_of(e);
      if (!r) return r;
      total += *r;
    }
    return total;
  }
  if (const auto* a = t.get_if<CheckedArrayNode>()) {
    // An array's length is itself a type. It has a number only once it is a constant type, so an
    // array whose length is still a generic parameter has no size yet.
    const auto* size = symbol_table.type(a->size_ty).get_if<CheckedConstNode>();
    if (size == nullptr) {
      return std::unexpected(Error::message("array length of " + debug_string(type_id) +
                                            " is not a constant"));
    }
    auto inner = size_of(a->inner_ty);
    if (!inner) return inner;
    return *inner * symbol_table.get_constant_value(size->value).to_value().value;
  }
  // Reached by every kind not handled above, such as void, enums, functions and traits.
  return std::unexpected(Error::message("type " + debug_string(t) + " has no field-element size"));
}

// Uses of one target share a single definition node, while each call adds a new site node, even
// for a location seen before.
void TypeCheckerVisitorContext::add_reference(ReferenceId target, const Location& location,
                                              bool is_self) {
  std::uint32_t d;
  if (auto it = definition_nodes.find(target); it != definition_nodes.end()) {
    d = it->second;
  } else {
    d = reference_graph.add_node(target);
    // The target is moved into the map only after the graph has taken it from the same variable;
    // swapping the two lines would hand the graph a moved-from value.
    definition_nodes.emplace(std::move(target), d);
  }
  const std::uint32_t u = reference_graph.add_node(ReferenceId::site(is_self, location));
  // The edge runs from use to definition, which is why references_to reads the incoming side.
  reference_graph.add_edge(u, d);
  location_indices.insert_span(location, u);
}

std::optional<std::uint32_t> TypeCheckerVisitorContext::definition_node(
    const ReferenceId& target) const {
  auto it = definition_nodes.find(target);
  if (it == definition_nodes.end()) return std::nullopt;
  return it->second;
}

std::vector<Location> TypeCheckerVisitorContext::references_to(std::uint32_t definition,
                                                               bool include_self) const {
  std::vector<Location> out;
  for (std::uint32_t u : reference_graph.incoming(definition)) {
    // std::get throws if the node is not a site. This relies on add_reference, which gives
    // definitions incoming edges from site nodes only.
    const auto& site = std::get<ReferenceId::Site>(reference_graph.node(u).kind);
    if (site.is_self && !include_self) continue;
    out.push_back(site.location);
  }
  return out;
}

Result<std::string> TypeCheckerVisitorContext::format_file(const std::filesystem::path& path, vyn_common::Meter* meter) const {
  std::error_code ec;
  // Resolves links and relative parts so that the lookup below uses one spelling of the path; it
  // reports an error for a path that does not exist.
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(Error::message(ec.message()));
  const std::string shown = vyn_ast::display_path(canonical);
  const auto file = program_.file_resolver.resolve_id(canonical);
  if (!file) return std::unexpected(Error::message("cant resolve file `" + shown + "`"));
  std::optional<ModuleId> module;
  // Modules are searched by file id in order, and the first match is the one formatted.
  for (const auto& node : program_.modules) {
    if (node.value.file_id == *file) {
      module = node.id;
      break;
    }
  }
  if (!module) return std::unexpected(Error::message("cant resolve module file `" + shown + "`"));
  // The formatter only reads the program; it takes a mutable context by interface.
  SemaProgram& program = const_cast<SemaProgram&>(program_);
  vyn_ast::DefaultVisitorContext<vyn_ast::SymFeltRef> dctx(program);
  vyn_fmt::Formatter<vyn_ast::SymFeltRef> formatter;
  formatter.meter = meter;
  if (auto r = formatter.format_module_helper(*module, true, dctx); !r) return std::unexpected(Error(r.error()));
  std::string text = std::move(formatter.output);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// ---- flat form decoding --------------------------------------------------------------------

namespace {

// One decode: every value it makes is a step of the run's meter, and each type's size is
// walked once (a deep array type would be walked again at every element and level).
struct Decoder {
  // Held by reference, and the meter by plain pointer, so both must outlive the decode.
  const TypeCheckerVisitorContext& ctx;
  vyn_common::Meter* meter;
  std::unordered_map<std::uint64_t, std::uint64_t> sizes;

  Result<std::uint64_t> size_of(TypeId t) {
    if (const auto it = sizes.find(t.value); it != sizes.end()) return it->second;
    auto n = ctx.size_of(t);
    // Only successful sizes are remembered; a failed one ends the decode anyway.
    if (n) sizes.emplace(t.value, *n);
    return n;
  }
  Result<CheckedValueRef> decode(std::span<const SymFeltRef> e, TypeId t);
};

// Turns exactly the elements of one value into a new cell, calling itself on a subspan for each
// part. The parts are charged as well as the whole, so an array of three felts costs four steps.
Result<CheckedValueRef> Decoder::decode(std::span<const SymFeltRef> e, TypeId t) {
  // Charged before any other work, so a refused step stops the recursion at once. A null meter
  // means no limit.
  if (meter != nullptr && !meter->charge(vyn_common::Resource::Steps, 1)) [[unlikely]] {
    return std::unexpected(Error::message("decoding " + debug_string(t) + " passed the run's budget"));
  }
  const Type& type = ctx.symbol_table.type(t);
  auto scalar = [&](CheckedValue v) -> Result<CheckedValueRef> {
    if (e.size() != 1) {
      return std::unexpected(Error::message("cannot decode " + std::to_string(e.size()) +
                                            " elements as a scalar of " + debug_string(t)));
    }
    return CheckedValueRef::new_rc(std::move(v));
  };
  // The argument is built before scalar checks the count, so the empty case needs a placeholder
  // here to avoid reading e[0]; scalar then rejects it.
  if (type.is<Type::Felt>()) return scalar(CheckedValue{CheckedValue::Felt{e.empty() ? SymFeltRef{} : e[0]}});
  if (type.is<Type::Bool>()) return scalar(CheckedValue{CheckedValue::Bool{e.empty() ? SymFeltRef{} : e[0]}});
  if (type.is<Type::U32>()) return scalar(CheckedValue{CheckedValue::U32{e.empty() ? SymFeltRef{} : e[0]}});
  if (const auto* a = type.get_if<CheckedArrayNode>()) {
    auto s = size_of(a->inner_ty);
    if (!s) return std::unexpected(s.error());
    auto total = size_of(t);
    if (!total) return std::unexpected(total.error());
    // The loop below advances by this size and would never end with a step of 0 on non-empty
    // input.
    if (*s == 0) {
      return std::unexpected(Error::message("cannot decode an array of zero-sized elements"));
    }
    // The total is the length times the element size, so once the counts match every subspan below
    // is in range. For three elements of size 2, e holds 6 and the parts start at 0, 2 and 4. An
    // array of length zero takes no elements and yields an empty array.
    if (e.size() != *total) {
      return std::unexpected(Error::message(
          "cannot decode " + std::to_string(e.size()) + " elements as " + debug_string(t) +
          ", which holds " + std::to_string(*total)));
    }
    CheckedValue::Array out{t, {}};
    for (std::size_t m = 0; m < e.size(); m += *s) {
      auto v = decode(e.subspan(m, *s), a->inner_ty);
      if (!v) return v;
      out.elements.push_back(std::move(*v));
    }
    return CheckedValueRef::new_rc(CheckedValue{std::move(out)});
  }
  auto too_short = [&](std::size_t need) {
    return Error::message("cannot decode " + std::to_string(e.size()) + " elements as " +
                          debug_string(t) + ", which needs " + std::to_string(need));
  };
  if (const auto* st = type.get_if<CheckedStructNode>()) {
    CheckedValue::Struct out{t, {}};
    std::size_t m = 0;
    for (const auto& [name, field] : st->fields) {
      auto s = size_of(field.ty);
      if (!s) return std::unexpected(s.error());
      // Checked before the cut because subspan does not check its bounds. With two elements given
      // and fields of size 1 and 2, the second field needs 1 + 2 = 3 and the decode fails.
      if (m + *s > e.size()) return std::unexpected(too_short(m + *s));
      auto v = decode(e.subspan(m, *s), field.ty);
      if (!v) return v;
      out.fields.try_emplace(name, std::move(*v));
      m += *s;
    }
    return CheckedValueRef::new_rc(CheckedValue{std::move(out)});
  }
  if (const auto* tu = type.get_if<Type::Tuple>()) {
    CheckedValue::Tuple out{t, {}};
    std::size_t m = 0;
    for (TypeId et : tu->elements) {
      auto s = size_of(et);
      if (!s) return std::unexpected(s.error());
      if (m + *s > e.size()) return std::unexpected(too_short(m + *s));
      auto v = decode(e.subspan(m, *s), et);
      if (!v) return v;
      // Each element's type is stored beside its value, as the tuple form requires.
      out.elements.emplace_back(et, std::move(*v));
      m += *s;
    }
    return CheckedValueRef::new_rc(CheckedValue{std::move(out)});
  }
  return std::unexpected(Error::message("values of type " + debug_string(type) +
                                        " cannot be decoded from field elements"));
}

}  // namespace

Result<CheckedValueRef> CheckedValueRef::decode_felts(std::span<const SymFeltRef> elements,
                                                      const TypeCheckerVisitorContext& ctx,
                                                      TypeId type_id, vyn_common::Meter* meter) {
  // The size cache starts empty and lives for this one decode.
  Decoder d{ctx, meter, {}};
  return d.decode(elements, type_id);
}

}  // namespace vyn_sema
