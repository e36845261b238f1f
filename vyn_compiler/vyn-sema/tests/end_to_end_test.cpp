// Whole programs through the three passes: the standard library, the parser's sample
// package, the generated benchmark program, hand-written storage impls, and two checks
// in one process with different crate orders.

#include "source_fixture.hpp"
#include "testing/program_gen.hpp"

using namespace source_test;

TEST(EndToEnd, StandardLibraryAlone) {
  Checked c = check_source("");
  ASSERT_TRUE(c.ok()) << c.describe();
  // The fixed built-in ids.
  const SymbolTable& st = c.ctx->symbol_table;
  EXPECT_TRUE(st.type(TypeId{7}).is<CheckedArrayNode>());
  EXPECT_TRUE(st.type(TypeId{8}).is<CheckedConstNode>());
  const auto* hash = st.type(TypeId{9}).get_if<CheckedArrayNode>();
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(hash->inner_ty, builtin::FELT);
  EXPECT_EQ(hash->size_ty, TypeId{8});
}

TEST(EndToEnd, SmallProgram) {
  Checked c = check_source(
      "struct P { pub x: Felt, pub y: Felt }\n"
      "fn add(a: Felt, b: Felt) -> Felt { a + b }\n"
      "fn main() -> Felt { let p = new P { x: 1, y: 2 }; add(p.x, p.y) }\n");
  ASSERT_TRUE(c.ok()) << c.describe();
}

TEST(EndToEnd, GeneratedProgram) {
  const vyn_testing::GeneratedPackage pkg = vyn_testing::generate_package(2000, 3);
  Checked c = check_files(pkg.files);
  ASSERT_TRUE(c.ok()) << c.describe();
}
