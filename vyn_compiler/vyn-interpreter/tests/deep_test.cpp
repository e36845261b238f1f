// Calls times nesting: the call bound multiplies the nesting bound, so the interpreter
// checks the stack it has left at every expression and stops with a located error.

#include "interp_fixture.hpp"
#include "vyn_common/stack.hpp"

using namespace interp_test;

namespace {

using vynlang_testing::times;

// `f` calls itself inside `depth` nested blocks.
std::string recursion_in_blocks(std::size_t depth) {
  return "fn f(n: Felt) -> Felt " + times("{ ", depth) + "f(n)" + times(" }", depth) +
         "\nfn main(x: Felt) -> Felt { f(x) }\n";
}

// Runs `main` of the checked file on the calling thread.
Result<CheckedValueRef> run_main(const fs::path& file) {
  Interpreter in;
  auto checked = Interpreter::typecheck_single(in.context, file);
  if (!checked) return std::unexpected(Error::invalid(checked.error().message));
  Ctx& ctx = *checked->visitor_context;
  const auto scope = ctx.symbol_table.module(vyn_ast::ModuleId{0}).scope_id;
  const auto main = ctx.symbol_table.get_type_id(scope, vyn_sema::TypeKey::named(ctx.program().interner.intern_ident("main")));
  if (!main) return std::unexpected(Error(errors::UndefinedFunction{}));
  auto x = in.to_input(vyn_sema::builtin::FELT, ctx);
  if (!x) return std::unexpected(x.error());
  return in.interpret_function(*checked->type_checker, *main, {*x}, ctx);
}

}  // namespace

// On a stack too small for what the bounds admit, the walk stops where it was.
TEST(Deep, EvaluationShortOfStackStopsWithALocatedError) {
  TempDir dir;
  const std::string source = recursion_in_blocks(60);
  const fs::path file = dir.write("app/src/main.vyn", source);
  auto r = vyn_common::run_with_large_stack([&] { return run_main(file); }, std::size_t{4} << 20);
  ASSERT_FALSE(r);
  const auto* e = r.error().get_if<errors::InvalidProgram>();
  ASSERT_NE(e, nullptr) << r.error().debug();
  EXPECT_EQ(e->message, "the program nests too deeply here");
  ASSERT_TRUE(e->location.has_value());
  EXPECT_GE(e->location->start, source.find('{'));
  EXPECT_LT(e->location->end, source.find("fn main"));
}

// The dump of the checked program is the first walk of a long chain: where it runs short of
// stack, the report shows the place.
TEST(Deep, DumpShortOfStackReportsWhereItStopped) {
  TempDir dir;
  const fs::path file = dir.write("app/src/main.vyn", "fn main(x: Felt) -> Felt {\n    x" + times(" + x", 200000) + "\n}\n");
  auto checked = vyn_common::run_with_large_stack(
      [&] {
        VExecContext context;
        return Interpreter::typecheck_single(context, file);
      },
      std::size_t{4} << 20);
  ASSERT_FALSE(checked);
  const std::string& report = checked.error().message;
  EXPECT_TRUE(report.starts_with("error[NestsTooDeeply]\n")) << report.substr(0, 300);
  EXPECT_NE(report.find("--> " + file.string() + ":2:"), std::string::npos) << report.substr(0, 300);
  EXPECT_NE(report.find("the program nests too deeply here."), std::string::npos);
}
