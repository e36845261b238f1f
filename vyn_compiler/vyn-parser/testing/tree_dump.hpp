/*
 * Turns a parsed Program into one line of text by walking it recursively. module_node starts from
 * a module and reaches definitions, statements and expressions through their ids, looking each one
 * up in the program's arenas; types, paths and names are printed from the nodes that hold them.
 * Most helpers end in span, which, like the id prefixes, obeys the DumpOptions, so one switch
 * affects the whole dump. The text is meant for comparing trees and is not valid source: it adds
 * brackets and short tags where they make the shape plain.
 */
#pragma once
// A compact text form of parsed trees for tests and benchmarks: every node with its kind
// and children, following ids through the arenas. Ids and spans can be left out, so that
// two trees of the same source shape compare equal whatever their offsets and numbering.

#include <string>
#include <variant>

#include "vyn_ast/program.hpp"
#include "vyn_ast/sym_felt.hpp"
#include "vyn_fmt/formatter.hpp"

namespace vyn_testing {

using namespace vyn_ast;  // NOLINT

// The defaults print everything. Turn off ids and spans to compare the shape of two trees, and
// implicit_uses as well when just one of them has been through Parser::parse, which inserts the
// prelude import.
struct DumpOptions {
  bool ids = true;
  bool spans = true;
  bool implicit_uses = true;  // the prelude import the driver adds
};

// Holds the program by reference and copies nothing from it, so the program must outlive the dump
// and must not be a temporary. The methods are const and build new strings, so one object can dump
// any number of nodes.
class TreeDump {
 public:
  using P = Program<SymFeltRef>;
  explicit TreeDump(const P& program, DumpOptions options = {}) : p_(program), o_(options) {}

  // The one place that decides whether offsets are shown. A location from 4 to 9 gives @4..9, or
  // nothing when spans are off. The file id is left out, so equal trees from two files can match
  // even with spans on.
  std::string span(const Location& l) const {
    return o_.spans ? "@" + std::to_string(l.start) + ".." + std::to_string(l.end) : "";
  }
  std::string name(const Identifier& i) const { return p_.interner[i.id].str() + span(i.location); }
  std::string vis(Visibility v) const { return v == Visibility::Public ? "pub " : ""; }

  // Each comment ends in a space, so the result can be put straight before a node and an empty
  // list leaves no trace.
  std::string comments(const std::vector<Comment>& cs) const {
    std::string out;
    for (const Comment& c : cs) out += "c\"" + c.text + "\"" + span(c.location) + " ";
    return out;
  }
  // An attribute a with the properties b and c gives #[a(b,c)], followed by a space as for
  // comments. The brackets are printed even when there are no properties.
  std::string attrs(const std::vector<AttrNode>& as) const {
    std::string out;
    for (const AttrNode& a : as) {
      out += "#[" + name(a.name) + "(";
      for (std::size_t i = 0; i < a.properties.size(); ++i) {
        out += (i ? "," : "") + name(a.properties[i]);
      }
      out += ")]" + span(a.location) + " ";
    }
    return out;
  }

  // Prints a type as written, before any checking. It and path call each other, since a path is
  // made of types and a type can be a path. A kind without a branch here prints as a question mark
  // and does not stop the build, so a new kind needs its own branch to show up in comparisons.
  std::string type(const UncheckedType& t) const {
    return std::visit(
        [&](const auto& k) -> std::string {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, UncheckedType::Basic>) {
            return name(k.name);
          } else if constexpr (std::is_same_v<K, UncheckedType::Const>) {
            return std::visit(
                       [](const auto& v) -> std::string {
                         using V = std::decay_t<decltype(v)>;
                         if constexpr (std::is_same_v<V, ConstValue::Bool>) {
                           return v.value ? "true" : "false";
                         } else if constexpr (std::is_same_v<V, ConstValue::U32>) {
                           // The suffix keeps a u32 constant apart from the other numeric kind: 5
                           // prints as 5u32 here and as plain 5 in the last branch.
                           return std::to_string(v.value) + "u32";
                         } else {
                           return std::to_string(v.value);
                         }
                       },
                       k.value.value) +
                   span(k.location);
          } else if constexpr (std::is_same_v<K, UncheckedType::Generic>) {
            return name(k.name) + "<" + types(k.args) + ">" + span(k.location);
          } else if constexpr (std::is_same_v<K, UncheckedType::Array>) {
            return "[" + type(*k.element) + "; " + std::to_string(k.length) + "]" +
                   span(k.location);
          } else if constexpr (std::is_same_v<K, UncheckedType::Tuple>) {
            return "(" + types(k.elements) + ")" + span(k.location);
          } else if constexpr (std::is_same_v<K, UncheckedType::FunctionSignature>) {
            return "fn(" + types(k.signature.parameters) + ")" +
                   (k.signature.return_type ? " -> " + type(**k.signature.return_type) : "") +
                   span(k.location);
          } else if constexpr (std::is_same_v<K, UncheckedType::Path>) {
            // The angle brackets keep a path used as a type apart from a plain name, so a lone
            // segment a reads as <a> here and as a in the basic case.
            return "<" + path(k.path) + ">";
          } else if constexpr (std::is_same_v<K, UncheckedType::TraitCast>) {
            return "<" + type(*k.type) + " as " + type(*k.trait) + ">" + span(k.location);
          } else {
            return "?";
          }
        },
        t.kind);
  }
  std::string types(const std::vector<UncheckedType>& ts) const {
    std::string out;
    for (std::size_t i = 0; i < ts.size(); ++i) out += (i ? ", " : "") + type(ts[i]);
    return out;
  }
  // Root and segments each get a trailing double colon and the target comes last, so segments a
  // and b with target c give a::b::c. The target is dereferenced without a test and must be set.
  std::string path(const PathNode& p) const {
    std::string out;
    if (p.root) out += type(**p.root) + "::";
    for (const UncheckedType& s : p.segments) out += type(s) + "::";
    return out + type(*p.target) + span(p.location);
  }
  std::string generics(const std::vector<GenericParameter>& gs) const {
    // An empty list gives no brackets, so a plain item and a generic one differ in the text.
    if (gs.empty()) return "";
    std::string out = "<";
    for (std::size_t i = 0; i < gs.size(); ++i) {
      out += (i ? ", " : "") + name(gs[i].name);
      if (!gs[i].constraints.empty()) out += ": " + types(gs[i].constraints);
    }
    return out + ">";
  }
  std::string params(const std::vector<FunctionParameter>& ps) const {
    std::string out;
    for (std::size_t i = 0; i < ps.size(); ++i) {
      const FunctionParameter& q = ps[i];
      out += (i ? ", " : "") + std::string(q.qualifier.is_mutable ? "mut " : "") + name(q.name) +
             ": " + type(q.ty) + span(q.location);
    }
    return out;
  }
  // Prints the expressions behind the ids, not the numbers alone.
  std::string ids(const std::vector<ExprId>& es) const {
    std::string out;
    for (std::size_t i = 0; i < es.size(); ++i) out += (i ? ", " : "") + expr(es[i]);
    return out;
  }
  std::string fields(const IdentMap<Identifier, StructField>& fs) const {
    std::string out;
    // Follows the map's own iteration order, so the order of the fields is part of what is
    // compared.
    for (const auto& e : fs) {
      out += comments(e.value.comments) + attrs(e.value.attrs) + vis(e.value.visibility) +
             name(e.key) + ": " + type(e.value.ty) + span(e.value.location) + "; ";
    }
    return out;
  }

  // Looks the id up and lets std::visit choose the node overload for its kind. An overload has to
  // fit every kind, or the visit does not compile, so a new expression kind cannot be forgotten
  // here. Id 7 gives the prefix #7: when ids are on. A node reached from two places is printed
  // twice, and a cycle of ids would never end.
  std::string expr(ExprId id) const {
    const ExprNode<SymFeltRef>& e = p_.expressions[id];
    std::string head = o_.ids ? "#" + std::to_string(id.value) + ":" : "";
    return head + std::visit([&](const auto& k) { return node(k); }, e.kind);
  }

  // Statement ids get the prefix s and definition ids the prefix d, which keeps the numbers of the
  // separate arenas apart.
  std::string stmt(StmtId id) const {
    const StmtNode& s = p_.statements[id];
    std::string head = o_.ids ? "s" + std::to_string(id.value) + ":" : "";
    return head + std::visit(
                      [&](const auto& k) -> std::string {
                        using K = std::decay_t<decltype(k)>;
                        if constexpr (std::is_same_v<K, WhileNode>) {
                          return comments(k.comments) + "while " + expr(k.condition) + " " +
                                 expr(k.body) + span(k.location);
                        } else if constexpr (std::is_same_v<K, ForNode>) {
                          return comments(k.comments) + "for " + name(k.variable) + " in " +
                                 expr(k.start) + ".." + expr(k.end) + " " + expr(k.body) +
                                 span(k.location);
                        } else if constexpr (std::is_same_v<K, AssignmentNode>) {
                          return comments(k.comments) + expr(k.lhs) + " " +
                                 std::string(to_string(k.op)) + " " + expr(k.rhs) + ";" +
                                 span(k.location);
                        } else if constexpr (std::is_same_v<K, VariableNode>) {
                          return comments(k.comments) + "let " +
                                 (k.qualifier.is_mutable ? "mut" + span(k.qualifier.location) + " "
                                                         : std::string()) +
                                 name(k.name) + ": " + type(k.ty) + " = " + expr(k.value) + ";" +
                                 span(k.location);
                        } else if constexpr (std::is_same_v<K, DefId>) {
                          // A definition inside a block gets both prefixes, such as s4:d2:, and
                          // prints its own comments.
                          return definition(k);
                        } else if constexpr (std::is_same_v<K, ExprId>) {
                          // An expression statement is just an id with no room for comments, so
                          // they are read from the statement node around it.
                          return comments(s.comments) + expr(k) + ";";
                        } else if constexpr (std::is_same_v<K, ReturnNode>) {
                          return comments(k.comments) + "return" +
                                 (k.value ? " " + expr(*k.value) : std::string()) + ";" +
                                 span(k.location);
                        } else {
                          return std::visit(
                              [&](const auto& i) -> std::string {
                                using I = std::decay_t<decltype(i)>;
                                // Computed before the branches, and so for every intrinsic kind;
                                // this is why message needs an overload for the one that takes no
                                // message.
                                const std::string msg = message(i);
                                if constexpr (std::is_same_v<I, IntrinsicStmtNode::Assert>) {
                                  return comments(i.comments) + "assert(" + expr(i.expr) + msg +
                                         ")" + span(i.location);
                                } else if constexpr (std::is_same_v<I,
                                                                    IntrinsicStmtNode::AssertEq>) {
                                  return comments(i.comments) + "assert_eq(" + expr(i.lhs) + ", " +
                                         expr(i.rhs) + msg + ")" + span(i.location);
                                } else {
                                  return comments(i.comments) + "clear()" + span(i.location);
                                }
                              },
                              k.kind);
                        }
                      },
                      s.kind);
  }

  // Overload resolution prefers this exact match to the template below, whose body reads a message
  // member.
  static std::string message(const IntrinsicStmtNode::ClearEntireTree&) { return ""; }
  template <class I>
  static std::string message(const I& i) {
    return i.message ? ", \"" + *i.message + "\"" : "";
  }

  // The order is fixed: comments, attributes, visibility, qualifiers, signature, body. A function
  // without a body, such as a method declared in a trait, ends in a semicolon, so it cannot be
  // mistaken for one with an empty block.
  std::string function(const FunctionNode& f) const {
    return comments(f.comments) + attrs(f.attrs) + vis(f.visibility) +
           (f.qualifier.is_const ? "const " : "") + (f.qualifier.is_extern ? "extern " : "") +
           "fn " + name(f.name) + generics(f.generic_parameters) + "(" + params(f.parameters) +
           ")" + (f.return_type ? " -> " + type(*f.return_type) : "") +
           (f.body ? " " + expr(*f.body) : std::string(";")) + span(f.location);
  }
  // Methods are definitions in the arena like any other, so they go back through definition and
  // get their own ids.
  std::string methods(const std::vector<DefId>& ms) const {
    std::string out;
    for (DefId m : ms) out += " " + definition(m);
    return out;
  }

  // Prints any item by its id, at module level, inside a block or as a method. The last branch
  // takes whatever is left as a use, so a new kind must get its own branch before it.
  std::string definition(DefId id) const {
    const DefinitionNode& d = p_.definitions[id];
    const std::string head = o_.ids ? "d" + std::to_string(id.value) + ":" : "";
    return head + std::visit(
                      [&](const auto& k) -> std::string {
                        using K = std::decay_t<decltype(k)>;
                        if constexpr (std::is_same_v<K, FunctionNode>) {
                          return function(k);
                        } else if constexpr (std::is_same_v<K, StructNode>) {
                          return comments(k.comments) + attrs(k.attrs) + vis(k.visibility) +
                                 "struct " + name(k.name) + generics(k.generic_parameters) +
                                 " { " + fields(k.fields) + "}" + span(k.location);
                        } else if constexpr (std::is_same_v<K, EnumNode>) {
                          std::string out = comments(k.comments) + vis(k.visibility) + "enum " +
                                            name(k.name) + generics(k.generic_parameters) + " { ";
                          // Each variant is followed by a comma and a space, the last one
                          // included, which spares a test for the final element.
                          for (const EnumVariant& v : k.variants) {
                            out += std::visit(
                                [&](const auto& x) -> std::string {
                                  using X = std::decay_t<decltype(x)>;
                                  if constexpr (std::is_same_v<X, EnumVariant::Basic>) {
                                    return name(x.name);
                                  } else if constexpr (std::is_same_v<X, EnumVariant::Tuple>) {
                                    return name(x.name) + "(" + types(x.types) + ")";
                                  } else {
                                    return name(x.name) + " { " + fields(x.fields) + "}";
                                  }
                                },
                                v.kind);
                            out += ", ";
                          }
                          return out + "}" + span(k.location);
                        } else if constexpr (std::is_same_v<K, ImplNode> ||
                                             std::is_same_v<K, TraitImplNode>) {
                          std::string out = comments(k.comments) + "impl" +
                                            generics(k.generic_parameters) + " ";
                          if constexpr (std::is_same_v<K, TraitImplNode>) {
                            out += type(k.trait_type) + " for ";
                          }
                          out += type(k.target) + " {";
                          for (const auto& e : k.associated_types) {
                            out += " " + comments(e.value.comments) + vis(e.value.visibility) +
                                   "type " + name(e.key) + " = " + type(e.value.ty) +
                                   span(e.value.location) + ";";
                          }
                          return out + methods(k.methods) + " }" + span(k.location);
                        } else if constexpr (std::is_same_v<K, TraitNode>) {
                          std::string out = comments(k.comments) + vis(k.visibility) + "trait " +
                                            name(k.name) + generics(k.generic_parameters) + " {";
                          for (const auto& e : k.associated_types) {
                            out += " " + comments(e.value.comments) + vis(e.value.visibility) +
                                   "type " + name(e.key) +
                                   (e.value.constraints.empty() ? "" : ": " + types(e.value.constraints)) +
                                   span(e.value.location) + ";";
                          }
                          return out + methods(k.methods) + " }" + span(k.location);
                        } else if constexpr (std::is_same_v<K, TypeAliasNode>) {
                          return comments(k.comments) + vis(k.visibility) + "type " +
                                 name(k.name) + " = " + type(k.ty) + ";" + span(k.location);
                        } else if constexpr (std::is_same_v<K, ConstNode>) {
                          return comments(k.comments) + vis(k.visibility) + "const " +
                                 name(k.name) + ": " + type(k.ty) + " = " + expr(k.value) + ";" +
                                 span(k.location);
                        } else {
                          std::string out = comments(k.comments) + vis(k.visibility) +
                                            (k.is_implicit ? "implicit " : "") + "use " +
                                            name(k.first_segment);
                          for (const Identifier& s : k.path) out += "::" + name(s);
                          // A use without an item is a glob and ends in a star, so the import
                          // added by the parser reads as implicit use std::prelude::*; when spans
                          // are off.
                          return out + "::" + (k.item ? name(*k.item) : std::string("*")) + ";" +
                                 span(k.location);
                        }
                      },
                      d.kind);
  }

  // The usual entry point for a whole module. Declared file modules appear only by name, because
  // their contents are separate modules of the program, while inline modules are printed in full
  // by recursion. Definitions come last, in stored order.
  std::string module_node(const ModuleNode& m) const {
    std::string out = comments(m.comments) + vis(m.visibility) + "mod " + name(m.name) +
                      span(m.location) + " {";
    for (const ModuleDeclaration& d : m.module_declarations) {
      out += " " + vis(d.visibility) + "mod " + name(d.name) + ";" + span(d.location);
    }
    for (const ModuleNode& s : m.inline_modules) out += " " + module_node(s);
    for (DefId d : m.definitions) {
      const auto* use = p_.definitions[d].get_if<UseNode>();
      // Skips only imports marked as implicit; a prelude import written in the source stays in the
      // dump.
      if (!o_.implicit_uses && use != nullptr && use->is_implicit) continue;
      out += " " + definition(d);
    }
    return out + " }";
  }

 private:
  std::string node(const PathNode& k) const { return path(k); }
  // Literals come in three forms here: arrays, struct values, and single values that go through
  // debug_string.
  std::string node(const ValueNode<SymFeltRef>& v) const {
    return std::visit(
        [&](const auto& x) -> std::string {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, typename ValueNode<SymFeltRef>::Array>) {
            return "[" + ids(x.elements) + "]" + span(x.location);
          } else if constexpr (std::is_same_v<X, typename ValueNode<SymFeltRef>::Struct>) {
            std::string out = "new " + expr(x.path) +
                              (x.generic_parameters.empty() ? "" : "#<" + types(x.generic_parameters) + ">") +
                              " {";
            // Fields are printed in the map's order, each with its name, its span if enabled, and
            // the full expression of its value.
            for (const auto& f : x.fields) out += " " + name(f.key) + ": " + expr(f.value);
            return out + " }" + span(x.location);
          } else {
            return debug_string(x.value) + span(x.location);
          }
        },
        v.value);
  }
  // The brackets make the grouping visible: a tree where b * c is the right side of a + prints as
  // (a + (b * c)) when ids and spans are off. Two parses that differ in precedence thus give
  // different text.
  std::string node(const BinaryNode& k) const {
    return "(" + expr(k.lhs) + " " + std::string(to_string(k.op)) + " " + expr(k.rhs) + ")" +
           span(k.location);
  }
  std::string node(const UnaryNode& k) const {
    return "(" + std::string(to_string(k.op)) + expr(k.rhs) + ")" + span(k.location);
  }
  std::string node(const CallNode& k) const {
    return "call " + expr(k.callee) +
           (k.generic_parameters.empty() ? "" : "#<" + types(k.generic_parameters) + ">") + "(" +
           ids(k.args) + ")" + span(k.location);
  }
  // The receiver is shown as a reference and is not expanded here. When ids are off the fixed word
  // recv takes its place, since a number would make trees with different numbering compare
  // unequal.
  std::string node(const MemberCallNode& k) const {
    return "mcall " + expr(k.callee) + " on " + (o_.ids ? "#" + std::to_string(k.receiver.value) : std::string("recv")) +
           (k.generic_parameters.empty() ? "" : "#<" + types(k.generic_parameters) + ">") + "(" +
           ids(k.args) + ")" + span(k.location);
  }
  std::string node(const CastNode& k) const {
    return "(" + expr(k.value) + " as " + type(k.target_type) + ")" + span(k.location);
  }
  std::string node(const IndexAccessNode& k) const {
    return expr(k.target) + "[" + expr(k.index) + "]" + span(k.location);
  }
  std::string node(const MemberAccessNode& k) const {
    return expr(k.target) + "." + name(k.field) + span(k.location);
  }
  // Statements come first, then the comments before the final expression, then that expression.
  // Only the final one lacks a semicolon, so a block that yields a value differs from one that
  // ends in an expression statement.
  std::string node(const BlockExprNode& k) const {
    std::string out = "{";
    for (StmtId s : k.stmts) out += " " + stmt(s);
    if (!k.expr_comments.empty()) out += " " + comments(k.expr_comments);
    if (k.expr) out += " " + expr(*k.expr);
    return out + " }" + span(k.location);
  }
  // One condition with its block, shared by the if branch and the elif branches.
  std::string cas(const Case& c) const {
    return expr(c.predicate) + " " + expr(c.body) + span(c.location);
  }
  // The elif branches are a flat list in the node and are printed as one, which keeps them apart
  // from an if nested inside an else block.
  std::string node(const IfExprNode& k) const {
    std::string out = "if " + cas(k.if_branch);
    for (const Case& c : k.elseif_branches) out += " elif " + cas(c);
    if (k.else_branch) out += " else " + expr(*k.else_branch);
    return out + span(k.location);
  }
  // Type arguments and the bit count are not expressions, so exprs() does not supply them and the
  // branches before and after the argument list add them by kind.
  std::string node(const IntrinsicExprNode& k) const {
    return std::visit(
        [&](const auto& i) -> std::string {
          using I = std::decay_t<decltype(i)>;
          // The name comes from the formatter's own table, so the dump and the formatted source
          // spell an intrinsic alike.
          std::string out(vyn_fmt::intrinsic_spelling(k.kind));
          if constexpr (std::is_same_v<I, IntrinsicExprNode::MemTransmute>) {
            out += "#<" + type(i.target_type) + ">";
          } else if constexpr (std::is_same_v<I, IntrinsicExprNode::MemSizeOf>) {
            out += "#<" + type(i.query_type) + ">";
          } else if constexpr (std::is_same_v<I, IntrinsicExprNode::InvokeSync>) {
            out += "#<" + type(i.return_type) + ">";
          }
          out += "(";
          const auto args = i.exprs();
          for (std::size_t j = 0; j < args.size(); ++j) out += (j ? ", " : "") + expr(args[j]);
          if constexpr (std::is_same_v<I, IntrinsicExprNode::SplitBits>) {
            // The bit count is a plain number in the node, so it goes after the expressions:
            // splitting a into 8 bits ends in (a, 8) when ids and spans are off.
            out += ", " + std::to_string(i.num_bits);
          }
          return out + ")" + span(i.location);
        },
        k.kind);
  }
  std::string node(const LambdaFunctionNode& k) const {
    return "|" + params(k.parameters) + "|" + (k.return_type ? " -> " + type(*k.return_type) : "") +
           " " + expr(k.body) + span(k.location);
  }
  // The comma before the closing bracket is always there, so a tuple of one prints as (a,) and
  // cannot be confused with a parenthesised (a).
  std::string node(const TupleExprNode& k) const {
    return "(" + ids(k.elements) + ",)" + span(k.location);
  }
  std::string node(const TupleAccessNode& k) const {
    return expr(k.target) + "." + std::to_string(k.index) + span(k.location);
  }
  std::string node(const MatchNode& k) const {
    std::string out = "match " + expr(k.scrutinee) + " {";
    // Arms keep their order. A value pattern prints its expression, and the other pattern prints
    // as an underscore.
    for (const MatchArm& a : k.arms) {
      out += " " + std::visit(
                       [&](const auto& pat) -> std::string {
                         using Q = std::decay_t<decltype(pat)>;
                         if constexpr (std::is_same_v<Q, MatchPattern::Value>) {
                           return expr(pat.expr) + span(pat.location);
                         } else {
                           return "_" + span(pat.location);
                         }
                       },
                       a.pattern.pattern) +
             " => " + expr(a.body) + span(a.location) + ",";
    }
    return out + " }" + span(k.location);
  }
  // Parentheses are a node of their own and appear in the dump, so (a) and a are different trees
  // even when ids and spans are off.
  std::string node(const ParenthesesNode& k) const { return "(" + expr(k.expr) + ")"; }

  // A reference member, so the class cannot be assigned to, and it reads the program as it is at
  // the time of each call.
  const P& p_;
  DumpOptions o_;
};

}  // namespace vyn_testing
