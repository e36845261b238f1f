/*
 * Turns a parsed program back into source text, either as one module's file through
 * format_module_helper or as a nested dump of the program through visit_module. Both walks append
 * to the shared output member and hand definitions to emit_definition, which picks a printer by
 * kind. The emit_ printers append to a string they are given and return a Status, while the visit_
 * printers of definitions return their text. Indentation is shared state moved by raise and lower.
 * A definition's printer expects its caller to have indented the first line already and to add the
 * newline after the last.
 */
#pragma once
// Template bodies of the Formatter; included by formatter.hpp only.

#include <type_traits>
#include <variant>

#include "vyn_common/stack.hpp"

// Runs a printer; returns its error from the enclosing printer.
#define VYN_FMT_TRY(expr)                                         \
  do {                                                            \
    if (auto vyn_fmt_r_ = (expr); !vyn_fmt_r_) return vyn_fmt_r_; \
  } while (0)

namespace vyn_fmt {

namespace detail {
// One visitor made of several lambdas. visit_enum relies on it, so a new kind of variant without a
// matching lambda does not compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
}  // namespace detail

// ---- module level -----------------------------------------------------------------------

template <class F>
std::string Formatter<F>::module_comments(const ModuleNode& module) const {
  std::string out;
  // These are whole lines, indented first and closed by a newline, unlike the text of
  // visit_comments, which runs on into the item that follows.
  for (const Comment& c : module.comments) out += indentation() + c.text + "\n";
  return out;
}

// Prints a module as it stands in its own file: submodules first, then definitions, then the
// module's trailing comments. The text goes to output and the Status carries only an error. Blank
// lines between items carry the current indentation, so inside two nested inline modules a blank
// line holds eight spaces.
template <class F>
auto Formatter<F>::format_module_helper(ModuleId id, bool is_root, Context& ctx) -> Status {
  const ModuleTree& tree = ctx.program().modules;
  const ModuleNode& m = tree.value(id);
  // Checked before the module writes anything, because the recursion below goes one call deeper
  // for each level of inline modules.
  if (!vyn_common::stack_suffices()) return too_deep(m.location);
  const bool inline_module = is_inline_module(tree, id);

  // A submodule with a file of its own prints as a declaration and the walk stops there, leaving
  // its contents to a call that takes it as root. The root is exempt: its parent may lie in
  // another file, yet its contents are what the caller asked for.
  if (!is_root && !inline_module) {
    output += indentation() + visit_comments(m.declaration_comments) + vis(m.visibility) + "mod " + name(ctx, m.name) + ";\n";
    return {};
  }
  if (inline_module) {
    output += indentation() + vis(m.visibility) + "mod " + name(ctx, m.name) + " {\n";
    raise();
  }

  // The prelude import the parser adds is not the source's own; every other definition is.
  std::vector<DefId> defs;
  for (DefId d : m.definitions) {
    const auto* use = def(ctx, d).template get_if<UseNode>();
    if (use == nullptr || !use->is_implicit) defs.push_back(d);
  }

  const std::vector<ModuleId> children = tree[id].children;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (auto r = format_module_helper(children[i], false, ctx); !r) return r;
    const bool last = i + 1 == children.size();
    // With children a and b and no definitions, the blank line comes after a only; one definition
    // in the list adds it after b as well. The list decides, not the printed text, so a generated
    // definition counts here too.
    if (!last || !defs.empty()) output += indentation() + "\n";
  }

  bool wrote_definition = false;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    // mark is taken before the indentation and text_start after it. A generated struct or impl
    // writes nothing, so the size still equals text_start, and going back to mark removes
    // indentation that would otherwise end up in front of the next text.
    const std::size_t mark = output.size();
    output += indentation();
    const std::size_t text_start = output.size();
    VYN_FMT_TRY(emit_definition(defs[i], ctx, output));
    if (output.size() == text_start) {
      output.resize(mark);
      continue;
    }
    output += "\n";
    wrote_definition = true;
    if (i + 1 != defs.size()) output += indentation() + "\n";
  }

  // Comments after the last item belong to the module; they close its body.
  if (!m.comments.empty()) {
    // Definitions count only if one of them wrote text, so a module holding nothing but generated
    // ones starts straight with its comments.
    const bool wrote_body = wrote_definition || !children.empty();
    // A blank line may be there already, as when a generated definition follows the last printed
    // one. At root level the output then ends in two newlines, the check matches and no second
    // blank line is added.
    if (wrote_body && !output.ends_with("\n" + indentation() + "\n")) {
      output += indentation() + "\n";
    }
    output += module_comments(m);
  }

  if (inline_module) {
    // Pairs with the raise() after the opening line and comes before the brace, so that the brace
    // lines up with its mod.
    lower();
    output += indentation() + "}\n";
  }
  return {};
}

// Prints a module and its submodules as nested blocks, whether or not a submodule has its own
// file, with no blank lines between items. The text goes to output, so the string returned on
// success is empty.
template <class F>
auto Formatter<F>::visit_module(ModuleId id, Context& ctx) -> Result {
  if (!vyn_common::stack_suffices()) return too_deep(ctx.program().module(id).location);
  ctx.push_node(NodeId::module(id));
  const ModuleNode& m = ctx.program().module(id);
  const IdentId n = m.name.id;
  // Modules with these names are left out together with their children, at whatever depth they
  // stand. The node pushed above has to be popped on this path too, or it would stay on the
  // context for the modules that follow.
  if (n == predeclared::STD || n == predeclared::PRELUDE || n == predeclared::PRIMITIVE) {
    ctx.pop_node();
    return std::string();
  }
  output += indentation() + vis(m.visibility) + "mod " + name(ctx, m.name) + " {\n";
  raise();
  const std::vector<ModuleId> children = ctx.program().modules[id].children;
  for (ModuleId child : children) {
    if (auto r = visit_module(child, ctx); !r) return r;
  }
  const std::vector<DefId> defs = ctx.program().module(id).definitions;
  for (DefId d : defs) {
    const auto* use = def(ctx, d).template get_if<UseNode>();
    // Skipped before the indentation is written, so nothing has to be taken back from output.
    if (use != nullptr && use->is_implicit) continue;
    output += indentation();
    // emit_definition returns a Status and this function a Result, so the error is wrapped anew
    // instead of going through VYN_FMT_TRY.
    if (auto r = emit_definition(d, ctx, output); !r) return std::unexpected(r.error());
    output += "\n";
  }
  output += module_comments(ctx.program().module(id));
  lower();
  output += indentation() + "}\n";
  ctx.pop_node();
  return std::string();
}

// ---- shared pieces ----------------------------------------------------------------------

template <class F>
std::string Formatter<F>::visit_comments(const std::vector<Comment>& comments) const {
  std::string out;
  // The newline and indentation after a comment put whatever is appended next in the right column:
  // at level 1, "// doc" is followed by a newline and four spaces. Without comments the result is
  // empty and the indentation the caller wrote serves the item itself.
  for (const Comment& c : comments) out += c.text + "\n" + indentation();
  return out;
}

// An attribute takes a line of its own and, like a comment, leaves the next text indented. The
// name derive with properties A and B gives #[derive(A, B)]; without properties the parentheses
// are dropped.
template <class F>
std::string Formatter<F>::visit_attr(const std::vector<AttrNode>& attrs, Context& ctx) const {
  std::string out;
  for (const AttrNode& a : attrs) {
    out += "#[" + name(ctx, a.name);
    if (!a.properties.empty()) {
      out += "(";
      for (std::size_t i = 0; i < a.properties.size(); ++i) {
        if (i != 0) out += ", ";
        out += name(ctx, a.properties[i]);
      }
      out += ")";
    }
    out += "]\n" + indentation();
  }
  return out;
}

// T with constraints A and B, followed by a bare N, gives <T: A + B, N>. An empty list gives no
// brackets at all, so callers append the result without testing for it.
template <class F>
std::string Formatter<F>::visit_generic_parameters(const std::vector<GenericParameter>& ps,
                                                   Context& ctx) const {
  if (ps.empty()) return {};
  std::string out = "<";
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (i != 0) out += ", ";
    out += name(ctx, ps[i].name);
    if (!ps[i].constraints.empty()) {
      out += ": " + join_types(ctx.program().interner, ps[i].constraints, " + ", false);
    }
  }
  return out + ">";
}

template <class F>
std::string Formatter<F>::visit_unchecked_generic_parameters(
    const std::vector<UncheckedType>& types, Context& ctx) const {
  if (types.empty()) return {};
  return "<" + join_types(ctx.program().interner, types, ", ", false) + ">";
}

// The leading space and the arrow belong to the result, so a function without a return type leaves
// no gap after its parameters.
template <class F>
std::string Formatter<F>::visit_return_type(const std::optional<UncheckedType>& type,
                                            Context& ctx) const {
  if (!type) return {};
  return " -> " + visit_unchecked_type(*type, false, ctx);
}

// Writes the list without its parentheses, which emit_function adds. A mutable parameter reads mut
// x: Felt.
template <class F>
std::string Formatter<F>::params(const std::vector<FunctionParameter>& ps, Context& ctx) const {
  std::string out;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (i != 0) out += ", ";
    if (ps[i].qualifier.is_mutable) out += "mut ";
    out += name(ctx, ps[i].name) + ": " + visit_unchecked_type(ps[i].ty, false, ctx);
  }
  return out;
}

// ---- definitions ------------------------------------------------------------------------

template <class F>
auto Formatter<F>::emit_definition(DefId id, Context& ctx, std::string& out) -> Status {
  // Methods of an impl come back through here from emit_methods, so the check guards nested
  // definitions as well. It runs before the push and reports the location of the definition it
  // stopped at.
  if (!vyn_common::stack_suffices()) return too_deep(location_of(def(ctx, id)));
  ctx.push_node(NodeId::def(id));
  VYN_FMT_TRY(emit_definition_kind(id, ctx, out));
  ctx.pop_node();
  return {};
}

template <class F>
auto Formatter<F>::emit_definition_kind(DefId id, Context& ctx, std::string& out) -> Status {
  // Adapts the printers that return text to the Status used here. Kinds that can hold function
  // bodies or values write into out directly instead, so the text of an inner definition is not
  // copied again at each level around it.
  const auto append = [&](Result text) -> Status {
    if (!text) return std::unexpected(text.error());
    out += *text;
    return {};
  };
  // The numbers are positions in the variant of definition kinds and must follow its order. A kind
  // added at the end would fall into the default branch and be taken for a use.
  switch (def(ctx, id).kind.index()) {
    case 0: return emit_function(def_as<FunctionNode>(ctx, id), false, ctx, out);
    case 1: return append(visit_struct(id, ctx));
    case 2: return append(visit_enum(id, ctx));
    case 3: return emit_impl(id, ctx, out);
    case 4: return emit_trait_impl(id, ctx, out);
    case 5: return emit_trait(id, ctx, out);
    case 6: return append(visit_type_alias(id, ctx));
    case 7: return emit_const(id, ctx, out);
    default: return append(visit_use(id, ctx));
  }
}

// Without a body, a function ends in ; inside a trait and in { } elsewhere, which is how an extern
// function prints. in_trait has no other effect and is ignored when there is a body.
template <class F>
auto Formatter<F>::emit_function(const FunctionNode& f, bool in_trait, Context& ctx, std::string& out) -> Status {
  out += visit_comments(f.comments) + visit_attr(f.attrs, ctx) + vis(f.visibility) + quals(f.qualifier) + "fn " +
         name(ctx, f.name) + visit_generic_parameters(f.generic_parameters, ctx) + "(" + params(f.parameters, ctx) +
         ")" + visit_return_type(f.return_type, ctx);
  if (!f.body) {
    out += in_trait ? ";" : " { }";
    return {};
  }
  out += " ";
  return emit_block_expr(*f.body, ctx, out);
}

// Gives the emitter's output as a value, for callers that have no string to append to. The visit_
// forms of impls, traits and constants work the same way.
template <class F>
auto Formatter<F>::visit_function(DefId id, Context& ctx) -> Result {
  return text_of([&](std::string& out) { return emit_function(def_as<FunctionNode>(ctx, id), false, ctx, out); });
}

// Shared by structs and the struct variants of enums. The level is back where it was on return, so
// the caller writes the closing brace at its own level. An empty map gives an empty string.
template <class F>
std::string Formatter<F>::fields(const IdentMap<Identifier, StructField>& fs, Context& ctx) {
  std::string out;
  raise();
  for (const auto& [field_name, field] : fs) {
    out += indentation() + visit_comments(field.comments) + visit_attr(field.attrs, ctx) +
           vis(field.visibility) + name(ctx, field_name) + ": " +
           visit_unchecked_type(field.ty, false, ctx) + ",\n";
  }
  lower();
  return out;
}

template <class F>
auto Formatter<F>::visit_struct(DefId id, Context& ctx) -> Result {
  const auto& s = def_as<StructNode>(ctx, id);
  // The empty text is what format_module_helper recognises as nothing to print.
  if (s.is_generated) return std::string();
  std::string out = visit_comments(s.comments) + visit_attr(s.attrs, ctx) + vis(s.visibility) +
                    "struct " + name(ctx, s.name) +
                    visit_generic_parameters(s.generic_parameters, ctx) + " {\n";
  out += fields(s.fields, ctx);
  return out + indentation() + "}";
}

template <class F>
auto Formatter<F>::visit_enum(DefId id, Context& ctx) -> Result {
  const auto& e = def_as<EnumNode>(ctx, id);
  std::string out = visit_comments(e.comments) + vis(e.visibility) + "enum " + name(ctx, e.name) +
                    visit_generic_parameters(e.generic_parameters, ctx) + " {\n";
  raise();
  // Taken after raise(), so this is the indentation of the variants. fields() raises once more and
  // lowers again: in an enum at level 0, a struct variant starts at four spaces, its fields at
  // eight and its closing brace at four.
  const std::string inner = indentation();
  for (const EnumVariant& v : e.variants) {
    std::visit(detail::Overloaded{
                   [&](const EnumVariant::Basic& b) { out += inner + name(ctx, b.name) + ",\n"; },
                   [&](const EnumVariant::Tuple& t) {
                     out += inner + name(ctx, t.name) + "(" +
                            join_types(ctx.program().interner, t.types, ", ", false) + "),\n";
                   },
                   [&](const EnumVariant::Struct& s) {
                     out += inner + name(ctx, s.name) + " {\n" + fields(s.fields, ctx) + inner +
                            "},\n";
                   },
               },
               v.kind);
  }
  lower();
  return out + indentation() + "}";
}

// Writes lines such as type Out = Felt; one level deeper than the impl. Traits do not use it,
// because their associated types have constraints instead of values.
template <class F>
std::string Formatter<F>::associated_values(
    const IdentMap<Identifier, AssociatedTypeValue>& types, Context& ctx) {
  std::string out;
  raise();
  for (const auto& [type_name, value] : types) {
    out += indentation() + visit_comments(value.comments) + vis(value.visibility) + "type " +
           name(ctx, type_name) + " = " + visit_unchecked_type(value.ty, false, ctx) + ";\n";
  }
  lower();
  return out;
}

// Methods follow one another without blank lines, unlike the definitions of a module's file. Going
// through emit_definition gives a method its stack check and its node on the context.
template <class F>
auto Formatter<F>::emit_methods(const std::vector<DefId>& methods, Context& ctx, std::string& out) -> Status {
  raise();
  for (DefId m : methods) {
    out += indentation();
    VYN_FMT_TRY(emit_definition(m, ctx, out));
    out += "\n";
  }
  lower();
  return {};
}

template <class F>
auto Formatter<F>::emit_impl(DefId id, Context& ctx, std::string& out) -> Status {
  const auto& impl = def_as<ImplNode>(ctx, id);
  // Success with nothing appended; the caller can tell only by the unchanged size of out.
  if (impl.is_generated) return {};
  out += visit_comments(impl.comments) + "impl" + visit_generic_parameters(impl.generic_parameters, ctx) + " " +
         visit_unchecked_type(impl.target, false, ctx) + " {\n";
  // Associated types are kept apart from the methods in the tree, so they print ahead of them.
  out += associated_values(impl.associated_types, ctx);
  VYN_FMT_TRY(emit_methods(impl.methods, ctx, out));
  out += indentation() + "}";
  return {};
}

template <class F>
auto Formatter<F>::visit_impl(DefId id, Context& ctx) -> Result {
  return text_of([&](std::string& out) { return emit_impl(id, ctx, out); });
}

template <class F>
auto Formatter<F>::emit_trait_impl(DefId id, Context& ctx, std::string& out) -> Status {
  const auto& impl = def_as<TraitImplNode>(ctx, id);
  if (impl.is_generated) return {};
  out += visit_comments(impl.comments) + "impl" + visit_generic_parameters(impl.generic_parameters, ctx) + " " +
         visit_unchecked_type(impl.trait_type, false, ctx) + " for " + visit_unchecked_type(impl.target, false, ctx) +
         " {\n";
  out += associated_values(impl.associated_types, ctx);
  VYN_FMT_TRY(emit_methods(impl.methods, ctx, out));
  out += indentation() + "}";
  return {};
}

template <class F>
auto Formatter<F>::visit_trait_impl(DefId id, Context& ctx) -> Result {
  return text_of([&](std::string& out) { return emit_trait_impl(id, ctx, out); });
}

template <class F>
auto Formatter<F>::emit_trait(DefId id, Context& ctx, std::string& out) -> Status {
  const auto& t = def_as<TraitNode>(ctx, id);
  out += visit_comments(t.comments) + vis(t.visibility) + "trait " + name(ctx, t.name) +
         visit_generic_parameters(t.generic_parameters, ctx) + " {\n";
  raise();
  for (const auto& [type_name, assoc] : t.associated_types) {
    out += indentation() + visit_comments(assoc.comments) + vis(assoc.visibility) + "type " + name(ctx, type_name);
    if (!assoc.constraints.empty()) {
      out += ": " + join_types(ctx.program().interner, assoc.constraints, " + ", false);
    }
    out += ";\n";
  }
  // Separates the types from the methods. This blank line carries no indentation, unlike those
  // between the items of a module.
  if (!t.associated_types.empty()) out += "\n";
  for (DefId m : t.methods) {
    // emit_definition prints a function with in_trait false, which would end a bodiless method in
    // { }. Methods therefore call emit_function directly, and the stack check and node push that
    // emit_definition would have done are repeated here.
    if (!vyn_common::stack_suffices()) return too_deep(location_of(def(ctx, m)));
    out += indentation();
    ctx.push_node(NodeId::def(m));
    VYN_FMT_TRY(emit_function(def_as<FunctionNode>(ctx, m), true, ctx, out));
    ctx.pop_node();
    out += "\n";
  }
  lower();
  out += indentation() + "}";
  return {};
}

template <class F>
auto Formatter<F>::visit_trait(DefId id, Context& ctx) -> Result {
  return text_of([&](std::string& out) { return emit_trait(id, ctx, out); });
}

template <class F>
auto Formatter<F>::visit_type_alias(DefId id, Context& ctx) -> Result {
  const auto& a = def_as<TypeAliasNode>(ctx, id);
  return visit_comments(a.comments) + vis(a.visibility) + "type " + name(ctx, a.name) + " = " +
         visit_unchecked_type(a.ty, false, ctx) + ";";
}

template <class F>
auto Formatter<F>::emit_const(DefId id, Context& ctx, std::string& out) -> Status {
  const auto& c = def_as<ConstNode>(ctx, id);
  // No space follows the colon: a public X of type u32 with the value 5 prints as pub const X:u32
  // = 5u32;. The value can be a block with further constants inside.
  out += visit_comments(c.comments) + vis(c.visibility) + "const " + name(ctx, c.name) + ":" +
         visit_unchecked_type(c.ty, false, ctx) + " = ";
  VYN_FMT_TRY(emit_expr(c.value, ctx, out));
  out += ";";
  return {};
}

template <class F>
auto Formatter<F>::visit_const(DefId id, Context& ctx) -> Result {
  return text_of([&](std::string& out) { return emit_const(id, ctx, out); });
}

template <class F>
auto Formatter<F>::visit_use(DefId id, Context& ctx) -> Result {
  const auto& u = def_as<UseNode>(ctx, id);
  std::string path = name(ctx, u.first_segment);
  for (const Identifier& segment : u.path) path += "::" + name(ctx, segment);
  // An absent item stands for a glob: first segment a, path b and no item give use a::b::*;.
  const std::string item = u.item ? name(ctx, *u.item) : std::string("*");
  return visit_comments(u.comments) + vis(u.visibility) + "use " + path + "::" + item + ";";
}

}  // namespace vyn_fmt

#include "vyn_fmt/formatter_expr_impl.hpp"

#undef VYN_FMT_TRY
