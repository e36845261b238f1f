#pragma once
// The values and node builders of the grammar actions. Every builder follows one rule of
// the grammar: which child goes where, in which order nodes enter the arenas, and which
// span becomes the node's location.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vyn_ast/program.hpp"
#include "vyn_common/internal_error.hpp"
#include "vyn_ast/sym_felt.hpp"
#include "vyn_lexer/lexer.hpp"
#include "vyn_parser/error.hpp"
#include "vyn_parser/parser.hpp"

namespace vyn_parser::detail {

using namespace vyn_ast;  // NOLINT: the actions speak the tree's vocabulary throughout

using F = SymFeltRef;
using ENode = ExprNode<F>;
using Value = ValueNode<F>;
using Program = vyn_ast::Program<F>;

// A half-open byte span of the text; the location type of the machine.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t token = 0;  // for a token: its index in the file's token list
};

using Comments = std::vector<Comment>;
using Attrs = std::vector<AttrNode>;
using Idents = std::vector<Identifier>;
using Items = std::vector<ModuleItemNode>;
using Generics = std::vector<GenericParameter>;
using Types = std::vector<UncheckedType>;
using Params = std::vector<FunctionParameter>;
using FieldPair = std::pair<Identifier, StructField>;
using FieldList = std::vector<FieldPair>;
using Variants = std::vector<EnumVariant>;
using Functions = std::vector<FunctionNode>;
using AssocDecl = std::pair<Identifier, AssociatedType>;
using AssocDecls = std::vector<AssocDecl>;
using AssocDef = std::pair<Identifier, AssociatedTypeValue>;
using AssocDefs = std::vector<AssocDef>;
using Stmts = std::vector<StmtNode>;
using LetBinding = std::pair<Identifier, UncheckedType>;
using ENodes = std::vector<ENode>;
using FieldInit = std::pair<Identifier, ExprId>;
using FieldInits = std::vector<FieldInit>;
using Cases = std::vector<Case>;
using Arms = std::vector<MatchArm>;
// An expression that may be absent (a block's tail, a return value); empty when absent.
template <class T>
struct Slot {
  std::optional<T> v;
  Slot() = default;
  Slot(std::nullopt_t) {}                       // NOLINT: an absent optional part
  Slot(T&& value) : v(std::move(value)) {}     // NOLINT: converts like the node
  operator T&&() && {                          // NOLINT: hands the node on
    PELKO_CHECK(v.has_value(), "symbol type mismatch");
    return std::move(*v);
  }
};
using EVal = Slot<ENode>;

using OptIdent = std::optional<Identifier>;
using OptType = std::optional<UncheckedType>;
using OptBlock = std::optional<BlockExprNode>;
using OptExpr = EVal;  // empty when absent
using OptText = std::optional<std::string_view>;

struct UsePath {
  Identifier root;
  Idents segments;
  OptIdent leaf;  // nothing for `*`
};

struct ParseState {
  ParseState(std::string_view text, FileId file_id, Identifier module_name, Program& program,
             Visibility visibility, const void* exec_context,
             const std::vector<vyn_lexer::Spanned>& tokens, const ParseLimits& limits)
      : text(text), file_id(file_id), module_name(module_name), program(program),
        visibility(visibility), exec_context(exec_context), tokens(tokens), limits(limits),
        first_expr(program.expressions.size()) {
    std::get<std::vector<ENode>>(stacks).reserve(64);
  }

  std::string_view text;
  FileId file_id;
  Identifier module_name;
  Program& program;
  Visibility visibility;
  const void* exec_context;
  const std::vector<vyn_lexer::Spanned>& tokens;
  const ParseLimits& limits;
  std::size_t next = 0;  // index of the next token to hand out

  // Of each expression this file added (by id, from first_expr on): its nesting depth, and
  // how many array elements it holds in all (1 for anything but an array literal). Both
  // saturate past the limits, which stop the parse anyway.
  std::size_t first_expr;
  std::vector<std::uint32_t> expr_depths;
  std::vector<std::uint32_t> expr_elements;

  std::optional<ModuleNode> result;
  std::optional<MachineError> failure;
  // Identifier texts seen in this file, so each distinct text is interned once.
  std::unordered_map<std::string_view, IdentId> names;

  Location loc(Span s) const { return Location{file_id, s.begin, s.end}; }

  // The side stacks of the semantic values, one per value type (see the grammar).
  using Stacks = std::tuple<
      std::vector<Items>, std::vector<ModuleItemNode>, std::vector<ModuleDeclaration>,
      std::vector<ModuleNode>, std::vector<DefinitionNode>, std::vector<StructNode>,
      std::vector<EnumNode>, std::vector<FieldPair>, std::vector<FieldList>,
      std::vector<EnumVariant>, std::vector<Variants>, std::vector<UseNode>,
      std::vector<UsePath>, std::vector<Identifier>, std::vector<OptIdent>, std::vector<Idents>,
      std::vector<Visibility>, std::vector<AttrNode>, std::vector<Attrs>, std::vector<Comment>,
      std::vector<Comments>, std::vector<FunctionNode>, std::vector<Functions>,
      std::vector<Qualifier>, std::vector<Generics>, std::vector<GenericParameter>,
      std::vector<Types>, std::vector<FunctionParameter>, std::vector<Params>,
      std::vector<TypeQualifier>, std::vector<UncheckedType>, std::vector<AssocDecl>,
      std::vector<AssocDecls>, std::vector<AssocDef>, std::vector<AssocDefs>,
      std::vector<TraitNode>, std::vector<ImplNode>, std::vector<TraitImplNode>,
      std::vector<PathNode>, std::vector<BlockExprNode>, std::vector<Stmts>,
      std::vector<StmtNode>, std::vector<LetBinding>, std::vector<ENode>, std::vector<ENodes>,
      std::vector<Case>, std::vector<Cases>, std::vector<ExprId>,
      std::vector<std::optional<MatchArm>>, std::vector<Arms>,
      std::vector<std::optional<MatchPattern>>, std::vector<FieldInit>,
      std::vector<FieldInits>>;
  Stacks stacks;

  // Every type the grammar builds passes here, so its nesting is checked once it is whole.
  template <class T>
  void push(T&& value) {
    if constexpr (std::is_same_v<std::decay_t<T>, UncheckedType>) check_type_depth(value);
    std::get<std::vector<std::decay_t<T>>>(stacks).push_back(std::forward<T>(value));
  }
  template <class T>
  void put(T value) {
    if constexpr (std::is_same_v<T, UncheckedType>) check_type_depth(value);
    std::get<std::vector<T>>(stacks).push_back(std::move(value));
  }
  template <class T>
  T& top() {
    std::vector<T>& stack = std::get<std::vector<T>>(stacks);
    PELKO_CHECK(!stack.empty(), "symbol type mismatch");
    return stack.back();
  }
  template <class T>
  T pop() {
    std::vector<T>& stack = std::get<std::vector<T>>(stacks);
    PELKO_CHECK(!stack.empty(), "symbol type mismatch");
    T value = std::move(stack.back());
    stack.pop_back();
    return value;
  }

  // Token values, found through the token index of the token's span.
  const vyn_lexer::Token& token(const Span& s) const { return tokens[s.token].token; }
  std::string_view tok_text(const Span& s) const { return token(s).text(); }
  bool tok_bool(const Span& s) const { return token(s).bool_value(); }
  std::uint64_t tok_u64(const Span& s) const { return token(s).u64_value(); }
  std::uint32_t tok_u32(const Span& s) const { return token(s).u32_value(); }

  // ---- arenas --------------------------------------------------------------------------
  ExprId add(ENode&& e) {
    const std::uint32_t depth = depth_of(e);
    if (depth > limits.max_nesting) fail_limit(MachineErrorKind::NestingTooDeep, location_of(e), limits.max_nesting);
    if (nodes_made() >= limits.max_nodes) [[unlikely]] {
      fail_limit(MachineErrorKind::TooManyNodes, location_of(e), limits.max_nodes);
    }
    expr_depths.push_back(std::min(depth, limits.max_nesting + 1));
    expr_elements.push_back(elements_of(e));
    return program.expressions.alloc_item(std::move(e));
  }
  ExprId add_block(BlockExprNode&& b) { return add(ENode{std::move(b)}); }
  DefId add_def(DefinitionNode&& d) { return program.definitions.alloc_item(std::move(d)); }
  std::vector<ExprId> add_all(ENodes&& nodes) {
    std::vector<ExprId> ids;
    ids.reserve(nodes.size());
    for (ENode& n : nodes) ids.push_back(add(std::move(n)));
    return ids;
  }

  // ---- failures ------------------------------------------------------------------------
  // The first failure is the one reported: a limit may be passed in a reduction that does
  // not stop the machine at once (the next token does).
  void fail(ActionErrorKind kind) {
    if (failure) return;
    MachineError e;
    e.kind = MachineErrorKind::User;
    e.user.kind = kind;
    failure = std::move(e);
  }
  // A literal too large for the field it goes into.
  void fail_literal(Span s) {
    if (failure) return;
    MachineError e;
    e.kind = MachineErrorKind::InvalidToken;
    e.location = s.begin;
    e.end = s.end;
    failure = std::move(e);
  }
  void fail_limit(MachineErrorKind kind, Location at, std::uint64_t bound) {
    if (failure) return;
    MachineError e;
    e.kind = kind;
    e.location = at.start;
    e.end = std::max(at.end, at.start + 1);
    e.bound = bound;
    failure = std::move(e);
  }

  // ---- limits --------------------------------------------------------------------------
  std::uint64_t nodes_made() const { return program.expressions.size() + program.statements.size(); }
  std::uint32_t depth_of(ExprId id) const {
    return id.index() >= first_expr ? expr_depths[id.index() - first_expr] : 0;
  }
  std::uint32_t elements_of(ExprId id) const {
    return id.index() >= first_expr ? expr_elements[id.index() - first_expr] : 1;
  }
  std::uint32_t depth_of(const StmtNode& s) const {
    std::uint32_t d = 0;
    auto child = [&](ExprId id) { d = std::max(d, depth_of(id)); };
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, WhileNode>) {
            child(k.condition), child(k.body);
          } else if constexpr (std::is_same_v<K, ForNode>) {
            child(k.start), child(k.end), child(k.body);
          } else if constexpr (std::is_same_v<K, AssignmentNode>) {
            child(k.lhs), child(k.rhs);
          } else if constexpr (std::is_same_v<K, VariableNode>) {
            child(k.value);
          } else if constexpr (std::is_same_v<K, DefId>) {
            // A definition in a block nests what it holds there: a function its body, a
            // constant its value, an impl or a trait its methods.
            d = std::max(d, definition_depth(k));
          } else if constexpr (std::is_same_v<K, ExprId>) {
            child(k);
          } else if constexpr (std::is_same_v<K, ReturnNode>) {
            if (k.value) child(*k.value);
          } else {
            std::visit(
                [&](const auto& i) {
                  using I = std::decay_t<decltype(i)>;
                  if constexpr (std::is_same_v<I, IntrinsicStmtNode::Assert>) child(i.expr);
                  if constexpr (std::is_same_v<I, IntrinsicStmtNode::AssertEq>) child(i.lhs), child(i.rhs);
                },
                k.kind);
          }
        },
        s.kind);
    return d + 1;
  }
  std::uint32_t definition_depth(DefId id) const {
    std::uint32_t d = 0;
    auto function = [&](DefId f) {
      const auto* fn = program.definitions[f].template get_if<FunctionNode>();
      if (fn != nullptr && fn->body) d = std::max(d, depth_of(*fn->body));
    };
    auto methods = [&](const std::vector<DefId>& ms) {
      for (DefId m : ms) function(m);
    };
    const DefinitionNode& def = program.definitions[id];
    if (def.template get_if<FunctionNode>() != nullptr) function(id);
    if (const auto* c = def.template get_if<ConstNode>()) d = depth_of(c->value);
    if (const auto* i = def.template get_if<ImplNode>()) methods(i->methods);
    if (const auto* t = def.template get_if<TraitImplNode>()) methods(t->methods);
    if (const auto* t = def.template get_if<TraitNode>()) methods(t->methods);
    return d;
  }
  // One more than the deepest child. The left operand of a binary operator is the same
  // level: a long sum is a chain, not nesting.
  std::uint32_t depth_of(const ENode& e) const {
    std::uint32_t d = 0;
    auto child = [&](ExprId id) { d = std::max(d, depth_of(id)); };
    auto children = [&](const std::vector<ExprId>& ids) {
      for (ExprId id : ids) child(id);
    };
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Value>) {
            if (const auto* a = std::get_if<typename Value::Array>(&k.value)) children(a->elements);
            if (const auto* st = std::get_if<typename Value::Struct>(&k.value)) {
              child(st->path);
              for (const auto& [name, v] : st->fields) child(v);
            }
          } else if constexpr (std::is_same_v<K, BinaryNode>) {
            child(k.rhs);
            if (const std::uint32_t left = depth_of(k.lhs); left > 0) d = std::max(d, left - 1);
          } else if constexpr (std::is_same_v<K, UnaryNode>) {
            child(k.rhs);
          } else if constexpr (std::is_same_v<K, CallNode> || std::is_same_v<K, MemberCallNode>) {
            child(k.callee), children(k.args);
          } else if constexpr (std::is_same_v<K, CastNode>) {
            child(k.value);
          } else if constexpr (std::is_same_v<K, IndexAccessNode>) {
            child(k.target), child(k.index);
          } else if constexpr (std::is_same_v<K, MemberAccessNode> || std::is_same_v<K, TupleAccessNode>) {
            child(k.target);
          } else if constexpr (std::is_same_v<K, BlockExprNode>) {
            for (StmtId s : k.stmts) d = std::max(d, depth_of(program.statements[s]));
            if (k.expr) child(*k.expr);
          } else if constexpr (std::is_same_v<K, IfExprNode>) {
            child(k.if_branch.predicate), child(k.if_branch.body);
            for (const Case& c : k.elseif_branches) child(c.predicate), child(c.body);
            if (k.else_branch) child(*k.else_branch);
          } else if constexpr (std::is_same_v<K, IntrinsicExprNode>) {
            std::visit([&](const auto& i) { for (ExprId id : i.exprs()) child(id); }, k.kind);
          } else if constexpr (std::is_same_v<K, LambdaFunctionNode>) {
            child(k.body);
          } else if constexpr (std::is_same_v<K, TupleExprNode>) {
            children(k.elements);
          } else if constexpr (std::is_same_v<K, MatchNode>) {
            child(k.scrutinee);
            for (const MatchArm& arm : k.arms) {
              if (const auto* v = std::get_if<MatchPattern::Value>(&arm.pattern.pattern)) child(v->expr);
              child(arm.body);
            }
          } else if constexpr (std::is_same_v<K, ParenthesesNode>) {
            child(k.expr);
          }
        },
        e.kind);
    return d + 1;
  }
  // Array elements in all: nested array literals count their elements, anything else one.
  std::uint32_t elements_of(const ENode& e) const {
    if (const auto* p = e.get_if<ParenthesesNode>()) return elements_of(p->expr);
    const auto* v = e.get_if<Value>();
    const auto* a = v != nullptr ? std::get_if<typename Value::Array>(&v->value) : nullptr;
    if (a == nullptr) return 1;
    std::uint64_t n = 0;
    for (ExprId id : a->elements) n = std::min<std::uint64_t>(n + elements_of(id), UINT32_MAX);
    return static_cast<std::uint32_t>(n);
  }
  // The child ids a copy of the node copies along with it.
  static std::size_t shallow_size(const ENode& e) {
    return std::visit(
        [](const auto& k) -> std::size_t {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Value>) {
            if (const auto* a = std::get_if<typename Value::Array>(&k.value)) return a->elements.size();
            if (const auto* st = std::get_if<typename Value::Struct>(&k.value)) return st->fields.size();
            return 0;
          } else if constexpr (std::is_same_v<K, CallNode> || std::is_same_v<K, MemberCallNode>) {
            return k.args.size();
          } else if constexpr (std::is_same_v<K, TupleExprNode>) {
            return k.elements.size();
          } else if constexpr (std::is_same_v<K, BlockExprNode>) {
            return k.stmts.size();
          } else if constexpr (std::is_same_v<K, IfExprNode>) {
            return k.elseif_branches.size();
          } else if constexpr (std::is_same_v<K, MatchNode>) {
            return k.arms.size();
          } else {
            return 0;
          }
        },
        e.kind);
  }
  Location location_of(const ENode& e) const { return vyn_ast::location_of(program, e); }
  // Nesting of a type, counted no further than one past the limit.
  static std::uint32_t type_depth(const UncheckedType& t, std::uint32_t budget) {
    if (budget == 0) return 1;
    std::uint32_t d = 0;
    auto child = [&](const UncheckedType& c) { d = std::max(d, type_depth(c, budget - 1)); };
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, UncheckedType::Generic>) {
            for (const UncheckedType& a : k.args) child(a);
          } else if constexpr (std::is_same_v<K, UncheckedType::Array>) {
            child(*k.element);
          } else if constexpr (std::is_same_v<K, UncheckedType::Tuple>) {
            for (const UncheckedType& a : k.elements) child(a);
          } else if constexpr (std::is_same_v<K, UncheckedType::FunctionSignature>) {
            for (const UncheckedType& a : k.signature.parameters) child(a);
            if (k.signature.return_type) child(**k.signature.return_type);
          } else if constexpr (std::is_same_v<K, UncheckedType::Path>) {
            if (k.path.root) child(**k.path.root);
            for (const UncheckedType& a : k.path.segments) child(a);
            child(*k.path.target);
          } else if constexpr (std::is_same_v<K, UncheckedType::TraitCast>) {
            child(*k.type), child(*k.trait);
          }
        },
        t.kind);
    return d + 1;
  }
  void check_type_depth(const UncheckedType& t) {
    if (std::holds_alternative<UncheckedType::Basic>(t.kind)) return;
    if (type_depth(t, limits.max_nesting) > limits.max_nesting) {
      fail_limit(MachineErrorKind::NestingTooDeep, t.location(), limits.max_nesting);
    }
  }
  static std::uint32_t module_depth(const ModuleNode& m, std::uint32_t budget) {
    if (budget == 0) return 1;
    std::uint32_t d = 0;
    for (const ModuleNode& sub : m.inline_modules) d = std::max(d, module_depth(sub, budget - 1));
    return d + 1;
  }

  // ---- names ---------------------------------------------------------------------------
  Identifier ident(std::string_view text, Span s) {
    auto [it, fresh] = names.try_emplace(text, IdentId{});
    if (fresh) it->second = program.interner.intern_ident(text);
    return Identifier{it->second, loc(s)};
  }
  Identifier fixed(IdentId id, Span s) const { return Identifier{id, loc(s)}; }
  UncheckedType basic(Identifier name) const { return UncheckedType{UncheckedType::Basic{name}}; }
  UncheckedType basic(IdentId id, Span s) const { return basic(fixed(id, s)); }

  static Comment comment(CommentKind kind, std::string_view text, Location l) {
    return Comment{kind, std::string(text), l};
  }

  template <class V>
  static IdentMap<Identifier, V> map_of(std::vector<std::pair<Identifier, V>>&& pairs) {
    IdentMap<Identifier, V> out;
    out.reserve(pairs.size());
    for (auto& [k, v] : pairs) out.insert_or_assign(k, std::move(v));
    return out;
  }

  static Comments concat(Comments&& a, Comments&& b) {
    if (a.empty()) return std::move(b);
    for (Comment& c : b) a.push_back(std::move(c));
    return std::move(a);
  }

  // ---- modules and items ---------------------------------------------------------------
  void module(Items&& items, Comments&& comments, Location l) {
    result = ModuleNode::make(module_name, file_id, visibility, std::move(items),
                              std::move(comments), l);
  }
  ModuleNode inline_module(Comments lead, Visibility vis, Identifier name, Items items,
                           Comments inner, Span s) {
    ModuleNode m = ModuleNode::make(name, file_id, vis, std::move(items),
                                    concat(std::move(lead), std::move(inner)), loc(s));
    if (module_depth(m, limits.max_nesting) > limits.max_nesting) {
      fail_limit(MachineErrorKind::NestingTooDeep, loc(s), limits.max_nesting);
    }
    return m;
  }
  UseNode use_decl(Comments c, Visibility vis, UsePath path, Span s) {
    UseNode u;
    u.first_segment = path.root;
    u.path = std::move(path.segments);
    u.item = path.leaf;
    u.visibility = vis;
    u.comments = std::move(c);
    u.location = loc(s);
    return u;
  }
  DefinitionNode const_def(Comments c, Visibility vis, Identifier name, UncheckedType ty,
                           ENode value, Span s) {
    const ExprId id = add(std::move(value));
    return DefinitionNode{ConstNode{name, std::move(ty), id, vis, std::move(c), loc(s)}};
  }
  DefinitionNode type_alias(Comments c, Visibility vis, Identifier name, UncheckedType ty,
                            Span s) {
    return DefinitionNode{TypeAliasNode{name, std::move(ty), vis, std::move(c), loc(s)}};
  }
  StructNode struct_def(Comments c, Attrs a, Visibility vis, Identifier name, Generics g,
                        FieldList fields, Span s) {
    StructNode n;
    n.name = name;
    n.generic_parameters = std::move(g);
    n.fields = map_of(std::move(fields));
    n.attrs = std::move(a);
    n.visibility = vis;
    n.comments = std::move(c);
    n.location = loc(s);
    return n;
  }
  FieldPair struct_field(Comments c, Attrs a, Visibility vis, Identifier name, UncheckedType ty,
                         Span s) {
    return {name, StructField{std::move(ty), std::move(a), vis, std::move(c), loc(s)}};
  }
  EnumNode enum_def(Comments c, Visibility vis, Identifier name, Generics g, Variants v,
                    Span s) {
    return EnumNode{name, std::move(g), std::move(v), vis, std::move(c), loc(s)};
  }

  // ---- functions -----------------------------------------------------------------------
  FunctionNode function(Comments c, Attrs a, Visibility vis, Qualifier q, Identifier name,
                        Generics g, Params p, OptType ret, OptBlock body, Span s) {
    FunctionNode f;
    f.name = name;
    f.generic_parameters = std::move(g);
    f.parameters = std::move(p);
    f.return_type = std::move(ret);
    if (body) f.body = add_block(std::move(*body));
    f.qualifier = q;
    f.visibility = vis;
    f.attrs = std::move(a);
    f.comments = std::move(c);
    f.location = loc(s);
    return f;
  }
  static bool is_receiver(const FunctionParameter& p) {
    if (p.name.id == predeclared::SELF_VALUE) return true;
    const auto* b = std::get_if<UncheckedType::Basic>(&p.ty.kind);
    return b != nullptr && b->name.id == predeclared::SELF_TYPE;
  }
  // Module and block functions need a body and take no receiver.
  bool check_free_function(const FunctionNode& f) {
    if (!f.body) {
      fail(ActionErrorKind::FunctionBodyMissing);
      return false;
    }
    for (const FunctionParameter& p : f.parameters) {
      if (is_receiver(p)) {
        fail(ActionErrorKind::InvalidSelfParameter);
        return false;
      }
    }
    return true;
  }
  // Impl functions need a body; only the first parameter may be `self`.
  bool check_impl_functions(const Functions& fs) {
    for (const FunctionNode& f : fs) {
      if (!f.body) {
        fail(ActionErrorKind::FunctionBodyMissing);
        return false;
      }
    }
    for (const FunctionNode& f : fs) {
      for (std::size_t i = 1; i < f.parameters.size(); ++i) {
        if (f.parameters[i].name.id == predeclared::SELF_VALUE) {
          fail(ActionErrorKind::InvalidSelfParameter);
          return false;
        }
      }
    }
    return true;
  }
  std::vector<DefId> add_functions(Functions&& fs) {
    std::vector<DefId> ids;
    ids.reserve(fs.size());
    for (FunctionNode& f : fs) ids.push_back(add_def(DefinitionNode{std::move(f)}));
    return ids;
  }
  FunctionParameter param(TypeQualifier m, Identifier name, UncheckedType ty, Span s) {
    return FunctionParameter{name, m, std::move(ty), loc(s)};
  }

  // ---- traits and impls ----------------------------------------------------------------
  AssocDecl assoc_decl(Comments c, Visibility vis, GenericParameter gp, Span s) {
    return {gp.name, AssociatedType{std::move(gp.constraints), vis, std::move(c), loc(s)}};
  }
  AssocDef assoc_def(Comments c, Visibility vis, Identifier name, UncheckedType ty, Span s) {
    return {name, AssociatedTypeValue{std::move(ty), vis, std::move(c), loc(s)}};
  }
  TraitNode trait_def(Comments lead, Visibility vis, Identifier name, Generics g,
                      AssocDecls types, Functions fs, Comments trail, Span s) {
    TraitNode t;
    t.name = name;
    t.generic_parameters = std::move(g);
    t.associated_types = map_of(std::move(types));
    t.methods = add_functions(std::move(fs));
    t.visibility = vis;
    t.comments = concat(std::move(lead), std::move(trail));
    t.location = loc(s);
    return t;
  }
  std::optional<ImplNode> impl_def(Comments lead, Generics g, UncheckedType ty, AssocDefs types,
                                   Functions fs, Comments trail, Span s) {
    if (!check_impl_functions(fs)) return std::nullopt;
    ImplNode n;
    n.generic_parameters = std::move(g);
    n.target = std::move(ty);
    n.associated_types = map_of(std::move(types));
    n.methods = add_functions(std::move(fs));
    n.comments = concat(std::move(lead), std::move(trail));
    n.location = loc(s);
    return n;
  }
  std::optional<TraitImplNode> trait_impl_def(Comments lead, Generics g, UncheckedType trait,
                                              UncheckedType ty, AssocDefs types, Functions fs,
                                              Comments trail, Span s) {
    if (!check_impl_functions(fs)) return std::nullopt;
    TraitImplNode n;
    n.generic_parameters = std::move(g);
    n.trait_type = std::move(trait);
    n.target = std::move(ty);
    n.associated_types = map_of(std::move(types));
    n.methods = add_functions(std::move(fs));
    n.comments = concat(std::move(lead), std::move(trail));
    n.location = loc(s);
    return n;
  }

  // ---- types and paths -----------------------------------------------------------------
  static UncheckedType path_type(PathNode&& p) {
    return UncheckedType{UncheckedType::Path{std::move(p)}};
  }
  PathNode path(std::optional<UncheckedType> root, Types segments, UncheckedType target,
                Span s) {
    PathNode p;
    if (root) p.root = Box<UncheckedType>(std::move(*root));
    p.segments = std::move(segments);
    p.target = Box<UncheckedType>(std::move(target));
    p.location = loc(s);
    return p;
  }
  PathNode single_path(Identifier name) {
    PathNode p;
    p.target = Box<UncheckedType>(basic(name));
    p.location = name.location;
    return p;
  }

  // ---- blocks and statements -----------------------------------------------------------
  BlockExprNode block(Stmts stmts, Comments c, OptExpr tail, Span s) {
    BlockExprNode b;
    // One by one: a batch append reserves exactly and would regrow the arena every block.
    b.stmts.reserve(stmts.size());
    for (StmtNode& st : stmts) b.stmts.push_back(program.statements.alloc_item(std::move(st)));
    if (tail.v) b.expr = add(std::move(*tail.v));
    b.expr_comments = std::move(c);
    b.location = loc(s);
    return b;
  }
  StmtNode let_stmt(Comments c, TypeQualifier m, LetBinding b, ENode value, Span s) {
    const ExprId v = add(std::move(value));
    return StmtNode{VariableNode{b.first, m, std::move(b.second), v, std::move(c), loc(s)}};
  }
  StmtNode assign(Comments c, ENode lhs, AssignmentOperator op, ENode rhs, Span s) {
    const ExprId l = add(std::move(lhs));
    const ExprId r = add(std::move(rhs));
    return StmtNode{AssignmentNode{l, op, r, std::move(c), loc(s)}};
  }
  StmtNode ret(Comments c, OptExpr value, Span s) {
    std::optional<ExprId> v;
    if (value.v) v = add(std::move(*value.v));
    return StmtNode{ReturnNode{v, std::move(c), loc(s)}};
  }
  StmtNode while_stmt(Comments c, ENode cond, BlockExprNode body, Span s) {
    const ExprId cd = add(std::move(cond));
    const ExprId b = add_block(std::move(body));
    return StmtNode{WhileNode{cd, b, std::move(c), loc(s)}};
  }
  StmtNode for_stmt(Comments c, Identifier var, ENode start, ENode end, BlockExprNode body,
                    Span s) {
    const ExprId a = add(std::move(start));
    const ExprId e = add(std::move(end));
    const ExprId b = add_block(std::move(body));
    return StmtNode{ForNode{var, a, e, b, std::move(c), loc(s)}};
  }
  StmtNode expr_stmt(Comments c, ENode e, Span) {
    StmtNode n{add(std::move(e))};
    n.comments = std::move(c);
    return n;
  }
  StmtNode assert_stmt(Comments c, ENode cond, OptText message, Span s) {
    IntrinsicStmtNode::Assert a;
    a.expr = add(std::move(cond));
    if (message) a.message = std::string(*message);
    a.comments = std::move(c);
    a.location = loc(s);
    return StmtNode{IntrinsicStmtNode{std::move(a)}};
  }
  StmtNode assert_eq_stmt(Comments c, ENode lhs, ENode rhs, OptText message, Span s) {
    IntrinsicStmtNode::AssertEq a;
    a.lhs = add(std::move(lhs));
    a.rhs = add(std::move(rhs));
    if (message) a.message = std::string(*message);
    a.comments = std::move(c);
    a.location = loc(s);
    return StmtNode{IntrinsicStmtNode{std::move(a)}};
  }
  StmtNode clear_tree(Comments c, Span s) {
    return StmtNode{IntrinsicStmtNode{IntrinsicStmtNode::ClearEntireTree{std::move(c), loc(s)}}};
  }

  // ---- expressions ---------------------------------------------------------------------
  ENode binary(ENode&& lhs, BinaryOperator op, ENode&& rhs, Span s) {
    const ExprId l = add(std::move(lhs));
    const ExprId r = add(std::move(rhs));
    return ENode{BinaryNode{l, op, r, loc(s)}};
  }
  ENode unary(UnaryOperator op, ENode&& operand, Span s) {
    return ENode{UnaryNode{op, add(std::move(operand)), loc(s)}};
  }
  // A call of a member access is a method call on the access's target.
  ENode call(ENode&& callee, Types&& generics, ENodes&& args, Span s) {
    if (const auto* access = callee.get_if<MemberAccessNode>()) {
      const ExprId receiver = access->target;
      const ExprId c = add(std::move(callee));
      std::vector<ExprId> a = add_all(std::move(args));
      return ENode{MemberCallNode{c, receiver, std::move(generics), std::move(a), loc(s)}};
    }
    const ExprId c = add(std::move(callee));
    std::vector<ExprId> a = add_all(std::move(args));
    return ENode{CallNode{c, std::move(generics), std::move(a), loc(s)}};
  }
  ENode array(ENodes&& elements, Span s) {
    const auto count = static_cast<std::uint32_t>(elements.size());
    return ENode{Value{typename Value::Array{count, add_all(std::move(elements)), loc(s)}}};
  }
  // Each repetition is a shallow copy: copies share the element's sub-expressions. A
  // repeat whose elements in all, or the program's repeats' copies together (every file's),
  // would pass the limit is refused before anything is copied.
  ENode repeat(ENode&& element, std::uint64_t count, Span s) {
    const std::uint64_t bound = limits.max_repeat_elements;
    const std::uint64_t each = elements_of(element);
    const std::uint64_t cost = std::max<std::uint64_t>(1, shallow_size(element));
    const std::uint64_t total_bound = bound > UINT64_MAX / 2 ? UINT64_MAX : 2 * bound;
    std::uint64_t& copies = program.repeat_copies;
    if (each != 0 && count > bound / each) {
      fail_limit(MachineErrorKind::RepeatTooLarge, loc(s), bound);
      count = 0;
    } else if (count > (total_bound - std::min(copies, total_bound)) / cost) {
      fail_limit(MachineErrorKind::RepeatTooLarge, loc(s), total_bound);
      count = 0;
    } else if (count > limits.max_nodes - std::min(nodes_made(), limits.max_nodes)) {
      fail_limit(MachineErrorKind::TooManyNodes, loc(s), limits.max_nodes);
      count = 0;
    }
    copies += count * cost;
    std::vector<ExprId> ids;
    ids.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) ids.push_back(add(ENode(element)));
    return ENode{Value{typename Value::Array{static_cast<std::uint32_t>(count), std::move(ids),
                                             loc(s)}}};
  }
  ENode struct_init(PathNode&& p, Types&& generics, FieldInits&& fields, Span s) {
    const ExprId path_id = add(ENode{std::move(p)});
    typename Value::Struct v;
    v.path = path_id;
    v.generic_parameters = std::move(generics);
    v.fields = map_of(std::move(fields));
    v.location = loc(s);
    return ENode{Value{std::move(v)}};
  }
  ENode if_expr(Case head, Cases elseifs, std::optional<ExprId> else_block, Span s) {
    return ENode{IfExprNode{head, std::move(elseifs), else_block, loc(s)}};
  }
  Case if_case(ENode&& cond, BlockExprNode&& body, Span s) {
    const ExprId p = add(std::move(cond));
    const ExprId b = add_block(std::move(body));
    return Case{p, b, loc(s)};
  }
  ENode lambda(Params p, OptType ret, BlockExprNode body, Span s) {
    const ExprId b = add_block(std::move(body));
    return ENode{LambdaFunctionNode{std::move(p), b, std::move(ret), loc(s)}};
  }
  template <class K>
  ENode intrinsic(K&& node) {
    return ENode{IntrinsicExprNode{std::forward<K>(node)}};
  }
};

}  // namespace vyn_parser::detail
