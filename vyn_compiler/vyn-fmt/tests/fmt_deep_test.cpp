// Deep and long sources: printing costs what is printed, and a walk that runs short of
// stack stops with a located error.

#include <chrono>

#include "fmt_fixture.hpp"
#include "vyn_common/meter.hpp"
#include "vyn_common/stack.hpp"

namespace vyn_test {
namespace {

using Deep = FmtFixture;

// `const C: Felt = { const C: Felt = { ... 1 }; 1 };` as the statements of a function body.
DefId nested_constants(Builder& b, std::size_t depth) {
  ExprId value = b.block({}, b.felt(1));
  for (std::size_t i = 0; i < depth; ++i) {
    const DefId c = b.d(DefinitionNode{ConstNode{b.id("C"), b.ty("Felt"), value, Visibility::Private, {}, {}}});
    value = b.block({b.s(StmtNode{c})}, b.felt(1));
  }
  return b.d(DefinitionNode{b.fn_node("main", value)});
}

// Every level's text was once copied into each level above it: 800 levels took 13 s and
// 3,000 nested impls several minutes. Now the time follows the length of the text.
TEST_F(Deep, NestedDefinitionsPrintInTimeLinearInTheirText) {
  const ModuleId root = b.module("main", {nested_constants(b, 1500)});
  const auto start = std::chrono::steady_clock::now();
  const std::string text = vyn_common::run_with_large_stack([&] { return file(root); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A few lines a level, each level one deeper: some 13 MB.
  EXPECT_GT(text.size(), std::size_t{12} << 20);
  EXPECT_TRUE(text.starts_with("fn main() {\n    const C:Felt = {\n        const C:Felt = {\n"));
  EXPECT_TRUE(text.ends_with("        1\n    };\n\n    1\n}\n")) << text.substr(text.size() - 200);
  EXPECT_LT(seconds, 5.0);
}

// A sum of many terms is one level of the source, but the printer recurses along it.
TEST_F(Deep, WalkShortOfStackStopsAtTheConstructItWasOn) {
  ExprId sum = b.path("x");
  for (std::size_t i = 0; i < 200000; ++i) {
    sum = b.bin(sum, BinaryOperator::Add, b.path("x"));
    b.p.expressions[sum].template get_if<BinaryNode>()->location = Location{FileId{3}, 10, 20 + i};
  }
  const ModuleId root = b.module("main", {b.d(DefinitionNode{b.fn_node("main", b.block({}, sum))})});

  // On a small stack the walk stops with the error, never a signal...
  const auto shallow = vyn_common::run_with_large_stack(
      [&] {
        Ctx ctx(b.p);
        Fmt f;
        return f.format_module_helper(root, true, ctx);
      },
      std::size_t{4} << 20);
  ASSERT_FALSE(shallow);
  EXPECT_EQ(shallow.error().kind, vyn_common::ErrorKind::NestsTooDeeply);
  EXPECT_EQ(shallow.error().what(), "the program nests too deeply here");
  EXPECT_EQ(shallow.error().file, 3u);
  EXPECT_EQ(shallow.error().start, 10u);
  EXPECT_GT(shallow.error().end, 20u);

  // ...and the large stack prints it whole.
  const std::string text = vyn_common::run_with_large_stack([&] { return file(root); });
  EXPECT_EQ(text.size(), std::string("fn main() {\n    x\n}\n").size() + 200000 * 4);
}

// The text a formatter writes is held to the run's meter: a repeat's copies share their
// element in the tree but are each written, and blocks nested around many statements
// indent every one.
TEST_F(Deep, TextPastTheMetersBytesStopsAtTheConstruct) {
  std::vector<ExprId> copies(10000, b.bin(b.path("x"), BinaryOperator::Add, b.path("x")));
  const ExprId array = b.e(E{V{typename V::Array{10000, copies, {}}}});
  const ModuleId root = b.module("main", {b.d(DefinitionNode{b.fn_node("main", b.block({}, array))})});
  vyn_common::Meter meter(vyn_common::MeterLimits{.bytes = 4096});
  Ctx ctx(b.p);
  Fmt f;
  f.meter = &meter;
  auto r = f.format_module_helper(root, true, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vyn_common::ErrorKind::TextTooLong);
  EXPECT_EQ(r.error().message(), "the program writes more than 4096 bytes of text (a budget set by PELKO_MAX_TEXT_BYTES)");
  EXPECT_LT(f.output.size(), std::size_t{8192});
  // Without a meter the default bound holds, far above this text.
  EXPECT_GT(file(root).size(), std::size_t{10000 * 5});
}

}  // namespace
}  // namespace vyn_test
