// Snippets of each grammar area against a compact dump of the tree they build.

#include "grammar_cases.hpp"
#include "parse_fixture.hpp"

namespace vyn_parser_test {
namespace {

void check(const std::vector<GrammarCase>& cases) {
  for (const GrammarCase& c : cases) {
    Parsed p(c.source);
    ASSERT_TRUE(p.module.has_value()) << c.source << ": " << p.module.error().debug();
    EXPECT_EQ(p.dump(), c.dump) << c.source;
  }
}

TEST(Grammar, Modules) { check(kModules); }
TEST(Grammar, Functions) { check(kFunctions); }
TEST(Grammar, TraitsAndImpls) { check(kTraitsAndImpls); }
TEST(Grammar, TypesAndPaths) { check(kTypesAndPaths); }
TEST(Grammar, BlocksAndStatements) { check(kBlocksAndStatements); }
TEST(Grammar, Expressions) { check(kExpressions); }
TEST(Grammar, Intrinsics) { check(kIntrinsics); }

}  // namespace
}  // namespace vyn_parser_test
