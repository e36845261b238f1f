// Type checker hot paths: constant interning and generic instantiation.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vyn_sema/lib.hpp"

namespace vynlang_sema_bench {

namespace {

using namespace vyn_sema;

// Distinct constants of three kinds, interned into a fresh table.
void BM_GetOrAddConstant(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // Tables are dropped outside the timed part.
  std::optional<SymbolTable> table;
  for (auto _ : state) {
    state.PauseTiming();
    // Drops the table of the previous iteration here, with the timer paused, and not in the
    // emplace further down.
    table.reset();
    std::vector<CheckedValueRef> values;
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // No value repeats: case 0 gives multiples of 3, while in the default case i = 3k + 2 and
      // 7919 = 3 * 2639 + 2, so the product leaves remainder 1, as 2 * 7919 = 15838 = 3 * 5279 + 1
      // does. Case 1 differs by its type. The table therefore never meets a constant it already
      // holds.
      switch (i % 3) {
        case 0: values.push_back(CheckedValueRef::from_value(SymFeltRef::felt(i), builtin::FELT)); break;
        case 1: values.push_back(CheckedValueRef::from_value(SymFeltRef::u32(static_cast<std::uint32_t>(i)), builtin::U32)); break;
        default: values.push_back(CheckedValueRef::from_value(SymFeltRef::felt(i * 7919), builtin::FELT)); break;
      }
    }
    table.emplace();
    state.ResumeTiming();
    // The values are moved into the table, which is one more reason to rebuild them in each
    // iteration.
    for (auto& v : values) benchmark::DoNotOptimize(table->get_or_add_constant(std::move(v)));
    benchmark::DoNotOptimize(table->constants.size());
  }
  // One item is one constant, so the reported rate is constants per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_GetOrAddConstant)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// A checker state with the built-ins, a generic function `f<T>(x: T) -> T` whose body is
// a block of 20 statements over x, and `count` distinct structs to instantiate it for.
struct InstantiationState {
  std::unique_ptr<TypeCheckerVisitorContext> ctx;
  std::unique_ptr<TypeChecker> tc;
  // `generic` is the type of f and `t` that of its variable T; the benchmark binds t to a struct
  // and then substitutes in generic.
  TypeId generic, t;
  std::vector<TypeId> structs;

  explicit InstantiationState(std::size_t count) {
    SemaProgram p;
    vyn_ast::ModuleNode prim, main;
    prim.name = Identifier{p.interner.intern_ident("primitive"), {}};
    main.name = Identifier{p.interner.intern_ident("main"), {}};
    // The order counts: primitive comes first and main second, and the code below addresses them
    // by the ids 0 and 1.
    p.modules.add(prim);
    p.modules.add(main);
    // The program is moved into the context, so from here on the interner has to be reached
    // through ctx->program().
    ctx = std::make_unique<TypeCheckerVisitorContext>(std::move(p));
    tc = std::make_unique<TypeChecker>(CheckedProgram{}, std::make_unique<ConstantEvaluator>());
    SymbolTable& st = ctx->symbol_table;
    st.load_modules(ctx->program().modules);
    set_primitive_scope(ScopeId{0});
    for (const Type& ty : primitive_types()) (void)st.add_type(ScopeId{0}, ty.key(), ty);
    st.push_scope(ScopeId{1});
    st.module_stack.push_back(ModuleId{1});

    st.start_scope(ScopeKind::Function);
    // Read before pop_scope, since the nodes of f built later still refer to this scope.
    const ScopeId fs = *st.current_scope();
    t = *st.add_type_variable(ScopeKind::Function,
                              CheckedGenericParameter{{}, ctx->program().interner.intern_ident("T"), fs, {}});
    st.pop_scope();
    auto& exprs = tc->checked_program.expressions;
    // Each call allocates a new path node, so the 20 statements and the block's result have 21
    // separate expressions to substitute.
    auto x = [&] {
      return exprs.alloc_item(CheckedExprNode{CheckedExprNode::Path{CheckedPathNode{VarId{0}, {}, {}, {}, t, {}}}});
    };
    std::vector<StmtId> stmts;
    for (int i = 0; i < 20; ++i) {
      // Declares v0 to v19, each of type t and initialized with x, so that the whole body depends
      // on T.
      stmts.push_back(tc->checked_program.statements.alloc_item(CheckedStmtNode{CheckedStmtNode::Variable{
          {}, Identifier{ctx->program().interner.intern_ident(std::string("v").append(std::to_string(i))), {}}, t, x(), fs, {}, {}}}));
    }
    const ExprId body = exprs.alloc_item(CheckedExprNode{CheckedExprNode::BlockExpr{stmts, x(), fs, t, {}}});
    CheckedFunctionNode f;
    f.name = Identifier{ctx->program().interner.intern_ident("f"), {}};
    f.generic_parameters = {t};
    f.parameters = {CheckedFunctionParameter{Identifier{ctx->program().interner.intern_ident("x"), {}}, {}, t, {}}};
    f.return_type = t;
    f.body = body;
    f.scope_id = fs;
    // type_count() is taken as the id the next add_type will hand out, so f can carry its own id
    // before it is added. No other type may be added between these two steps.
    f.type_id = TypeId{st.type_count()};
    generic = *st.add_type(std::nullopt, f.name.id, Type{f});
    (void)tc->checked_program.definitions.alloc_item(CheckedDefinitionNode{f});
    (void)tc->register_instance(generic, generic, *ctx);

    // Each struct gets its own name and scope, so S0, S1 and so on are different types and each
    // asks for an instance of its own.
    for (std::size_t i = 0; i < count; ++i) {
      st.start_scope(ScopeKind::Struct);
      CheckedStructNode s;
      s.name = Identifier{ctx->program().interner.intern_ident(std::string("S").append(std::to_string(i))), {}};
      s.scope_id = *st.current_scope();
      s.fields.try_emplace(Identifier{ctx->program().interner.intern_ident("a"), {}},
                           CheckedStructField{builtin::FELT, {}, Visibility::Public, {}, {}});
      st.pop_scope();
      // Same rule as for f: the id is read just before the type that takes it is added.
      s.type_id = TypeId{st.type_count()};
      structs.push_back(*st.add_type(std::nullopt, s.name.id, Type{s}));
      (void)tc->register_instance(structs.back(), structs.back(), *ctx);
    }
  }
};

void BM_InstantiateGenericFunction(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::optional<InstantiationState> held;
  for (auto _ : state) {
    state.PauseTiming();
    // The old state, with all its instances, is destroyed while the timer is paused; a new one is
    // needed because instances that already exist would spare the work being measured.
    held.reset();
    InstantiationState& s = held.emplace(n);
    state.ResumeTiming();
    for (TypeId arg : s.structs) {
      // The scope confines the binding of t to this struct. Without it, the second unify would
      // find t still bound to the first one.
      s.tc->infer_ctx.enter_scope();
      (void)s.tc->unify(s.t, arg, *s.ctx);
      auto r = s.tc->substitute_type(s.generic, *s.ctx);
      if (!r) state.SkipWithError(r.error().what().c_str());
      benchmark::DoNotOptimize(r);
      s.tc->infer_ctx.exit_scope();
    }
    // Checks, untimed, that real instances were made: for n = 1000 there must be 1001 definitions.
    state.PauseTiming();
    // One definition for the generic and one per instance.
    if (s.tc->checked_program.definitions.size() != n + 1) state.SkipWithError("instances missing");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_InstantiateGenericFunction)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace vynlang_sema_bench
