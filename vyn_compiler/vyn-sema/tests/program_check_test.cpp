// Whole checks of a small hand-built program through the three passes, as the program
// rule runs them: two checks of one program give the same tables, also on two threads.

#include <gtest/gtest.h>

#include <thread>

#include "sema_fixture.hpp"
#include "vyn_sema/lib.hpp"

using namespace sema_test;
using vyn_ast::UncheckedType;

namespace {

// Lets the body of f check as a Felt, which is also its declared return type.
struct FeltRules : NodeRules {
  Result<CheckedExprNode> visit_expr(TypeChecker&, ExprId, Ctx&) override {
    return CheckedExprNode{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::Felt{SymFeltRef::felt(1), {}}}}};
  }
};

// Builds the same program on each call, with a fresh interner and definition list, so two checks
// share no input. Each name gets its own offset and a span as long as its text: "Point" at 10
// covers 10 to 15.
SemaProgram make_source() {
  SemaProgram p = make_program({{"primitive"}, {"main"}});
  auto name = [&](std::string_view t, std::uint64_t at) {
    return Identifier{p.interner.intern_ident(t), loc(at, at + t.size())};
  };
  auto felt = UncheckedType{UncheckedType::Basic{Identifier{IdentId{3}, {}}}};
  auto def = [&](vyn_ast::DefinitionNode n) { return p.definitions.alloc_item(std::move(n)); };
  vyn_ast::StructNode point;
  point.name = name("Point", 10);
  point.visibility = Visibility::Public;
  vyn_ast::FunctionNode m1, m2, f, g;
  m1.name = name("one", 30);
  m2.name = name("two", 40);
  f.name = name("f", 50);
  f.parameters = {vyn_ast::FunctionParameter{name("a", 52), {}, felt, loc(52, 60)}};
  f.return_type = felt;
  f.body = ExprId{0};
  g.name = name("g", 70);
  // T is declared at 72 and used as the type of x at 78; the shape test looks up the second place.
  g.generic_parameters = {vyn_ast::GenericParameter{name("T", 72), {}}};
  g.parameters = {vyn_ast::FunctionParameter{name("x", 75), {},
                                             UncheckedType{UncheckedType::Basic{name("T", 78)}}, loc(75, 80)}};
  vyn_ast::TraitNode tr;
  tr.name = name("Tr", 20);
  // The methods are allocated but not listed in the module, so the walk reaches them only through
  // the trait. Braced lists evaluate left to right, which keeps the definition ids the same from
  // run to run.
  tr.methods = {def({m1}), def({m2})};
  std::vector<DefId> defs = {def({point}), def({tr}), def({f}), def({g})};
  p.module(ModuleId{1}).definitions = defs;
  return p;
}

// Walks the module tree three times: pass 0 predeclares, pass 1 checks signatures and registers
// struct instances, pass 2 checks bodies. A full walk per pass means f and g are known by name
// before any signature is read. On an error it returns at once with the inference contexts still
// open, so the checker should not be used further.
Status run_passes(TypeChecker& tc, Ctx& ctx) {
  for (int pass = 0; pass < 3; ++pass) {
    tc.infer_ctx.enter_context();
    tc.infer_ctx.enter_scope();
    auto r = tc.traverse_module_tree(ctx, [pass](TypeChecker& t, ModuleId, const ModuleNode& m, Ctx& c) -> Status {
      for (DefId d : m.definitions) {
        c.push_node(NodeId::def(d));
        const auto& node = c.program().definitions[d];
        Status s;
        if (node.get_if<vyn_ast::FunctionNode>()) {
          if (pass == 0) {
            auto r = t.typecheck_function_predecl(d, ScopeKind::Function, c);
            if (!r) s = std::unexpected(r.error());
          } else {
            // Each signature and each body gets a nested inference context, closed again even when
            // the step fails.
            t.infer_ctx.enter_context();
            s = pass == 1 ? t.typecheck_function_signature(d, ScopeKind::Function, c) : t.typecheck_function_body(d, c);
            t.infer_ctx.exit_context();
          }
        } else if (node.get_if<vyn_ast::StructNode>()) {
          // Called in every pass, relying on predeclaration to return the existing definition
          // after the first. Pass 1 needs that id to register the struct as an instance of itself.
          auto r = t.typecheck_struct_predecl(d, c);
          if (!r) s = std::unexpected(r.error());
          else if (pass == 1) {
            const TypeId ty = t.checked_program.definition_as<CheckedStructNode>(*r).type_id;
            s = t.register_instance(ty, ty, c);
          }
        } else if (node.get_if<vyn_ast::TraitNode>() && pass == 0) {
          auto r = t.typecheck_trait_predecl(d, c);
          if (!r) s = std::unexpected(r.error());
        }
        // Popped before the status is examined, so every push has its pop on the error path too.
        c.pop_node();
        if (!s) return s;
      }
      return {};
    });
    if (!r) return r;
    tc.infer_ctx.exit_scope();
    tc.infer_ctx.exit_context();
  }
  return {};
}

// Everything a check produced, as text.
std::string check_dump() {
  // Everything is built anew inside the call, which is what lets two threads run it side by side.
  // Modules are loaded before the builtins are registered in module 0, and both come before the
  // passes.
  Ctx ctx(make_source());
  TypeChecker tc(CheckedProgram{}, std::make_unique<ConstantEvaluator>());
  FeltRules rules;
  tc.rules = &rules;
  ctx.symbol_table.load_modules(ctx.program().modules);
  register_builtins(ctx, ModuleId{0});
  // A failure is returned as text with this prefix, so the caller can tell it from a dump without
  // making assertions on another thread.
  if (auto r = run_passes(tc, ctx); !r) return "error: " + r.error().debug();
  std::string out;
  for (const Type& t : ctx.symbol_table.types) out += debug_string(t) + "\n";
  for (const auto& d : tc.checked_program.definitions) {
    std::visit([&](const auto& n) {
      using N = std::decay_t<decltype(n)>;
      // Only functions, structs and traits are written out; other definition kinds are passed
      // over.
      if constexpr (std::is_same_v<N, CheckedFunctionNode> || std::is_same_v<N, CheckedStructNode> ||
                    std::is_same_v<N, CheckedTraitNode>) {
        out += debug_string(n) + "\n";
      }
    }, d.kind);
  }
  for (const auto& e : tc.checked_program.expressions) out += debug_string(e.ty()) + "\n";
  out += "refs " + std::to_string(ctx.reference_graph.node_count()) + "\n";
  return out;
}

}  // namespace

TEST(SemaProgramCheck, TwoChecksGiveIdenticalTables) {
  const std::string first = check_dump();
  // Searching backwards from position 0 can match only at the very start, so "error" further
  // inside a dump does no harm.
  ASSERT_EQ(first.rfind("error", 0), std::string::npos) << first;
  EXPECT_NE(first.find("CheckedFunctionNode"), std::string::npos);
  EXPECT_EQ(check_dump(), first);
  std::string a, b;
  // Each thread writes a string of its own, and both are joined before the strings are read.
  std::thread ta([&] { a = check_dump(); });
  std::thread tb([&] { b = check_dump(); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, first);
  EXPECT_EQ(b, first);
}

TEST(SemaProgramCheck, ShapeOfTheCheckedProgram) {
  Ctx ctx(make_source());
  TypeChecker tc(CheckedProgram{}, std::make_unique<ConstantEvaluator>());
  FeltRules rules;
  tc.rules = &rules;
  ctx.symbol_table.load_modules(ctx.program().modules);
  register_builtins(ctx, ModuleId{0});
  ASSERT_TRUE(run_passes(tc, ctx));
  // Scope 1 is the scope of the main module, where f and g were predeclared.
  const auto f = ctx.symbol_table.get_type_id(ScopeId{1}, ctx.program().interner.intern_ident("f"));
  ASSERT_TRUE(f);
  const auto* fn = ctx.symbol_table.type(*f).get_if<CheckedFunctionNode>();
  EXPECT_EQ(fn->return_type, builtin::FELT);
  ASSERT_TRUE(fn->body.has_value());
  const auto g = ctx.symbol_table.get_type_id(ScopeId{1}, ctx.program().interner.intern_ident("g"));
  const auto* gn = ctx.symbol_table.type(*g).get_if<CheckedFunctionNode>();
  ASSERT_EQ(gn->generic_parameters.size(), 1u);
  // The parameter's type is the very type variable of T, not a copy under another id.
  EXPECT_EQ(gn->parameters[0].ty, gn->generic_parameters[0]);
  EXPECT_TRUE(ctx.symbol_table.scope_stack.empty());
  // The name of g's generic parameter refers to the type variable.
  EXPECT_TRUE(ctx.location_indices.lookup(vyn_common::FileId{0}, 78).has_value());
}
