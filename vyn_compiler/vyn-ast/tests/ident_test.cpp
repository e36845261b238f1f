#include "vyn_ast/ident.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "vyn_common/internal_error.hpp"

namespace vyn_ast {
namespace {

TEST(Interner, HoldsThePredeclaredNamesInOrder) {
  Interner interner;
  ASSERT_EQ(interner.size(), 21u);
  const char* expected[] = {"unknown", "void",  "bool",      "Felt",   "u32",  "Array",
                            "Tuple",   "Hash",  "Self",      "self",   "super", "crate",
                            "std",     "prelude", "primitive", "derive", "new", "test",
                            "should_panic", "T", "N"};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(interner[IdentId{i}].text(), expected[i]) << i;
  }
  EXPECT_EQ(interner[predeclared::FELT].text(), "Felt");
  EXPECT_EQ(interner[predeclared::N].text(), "N");
  EXPECT_EQ(interner.intern_ident("Felt"), predeclared::FELT);
  EXPECT_EQ(interner.size(), 21u);
}

TEST(Interner, NewTextsGetTheNextIdOnce) {
  Interner interner;
  EXPECT_EQ(interner.intern_ident("balance"), IdentId{21});
  EXPECT_EQ(interner.intern_ident(Ident("balance")), IdentId{21});
  EXPECT_EQ(interner.intern_ident(std::string("other")), IdentId{22});
  EXPECT_EQ(interner.size(), 23u);
  interner[IdentId{22}] = Ident("renamed");
  EXPECT_EQ(interner[IdentId{22}].text(), "renamed");
}

TEST(Interner, EveryLambdaGetsAFreshIdAndTheLookupFollowsTheNewest) {
  Interner interner;
  EXPECT_EQ(interner.intern_lambda(), IdentId{21});
  EXPECT_EQ(interner.intern_lambda(), IdentId{22});
  EXPECT_EQ(interner[IdentId{21}].text(), "__LAMBDA_FUNCTON__");
  EXPECT_EQ(interner[IdentId{22}].text(), "__LAMBDA_FUNCTON__");
  EXPECT_EQ(interner.intern_ident("__LAMBDA_FUNCTON__"), IdentId{22});
  EXPECT_EQ(interner.size(), 23u);
}

TEST(InternerMisuse, IndexOutOfRangeIsAnInternalError) {
  Interner interner;
  EXPECT_THAT([&] { (void)interner[IdentId{21}]; },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("out of bounds")));
}

TEST(Identifier, ComparesAndHashesByIdAlone) {
  const Identifier a{IdentId{5}, Location{FileId{0}, 1, 2}};
  const Identifier b{IdentId{5}, Location{FileId{3}, 10, 20}};
  const Identifier c{IdentId{6}, Location{FileId{0}, 1, 2}};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(std::hash<Identifier>{}(a), std::hash<Identifier>{}(b));
}

TEST(Ident, DisplayAndDebugForms) {
  EXPECT_EQ(Ident("").text(), "");
  EXPECT_EQ(Ident().text(), "");
  EXPECT_EQ(debug_string(Ident("a\"b")), "Ident(\"a\\\"b\")");
  EXPECT_EQ(debug_string(IdentId{3}), "IdentId(3)");
  EXPECT_EQ(debug_string(Identifier{IdentId{3}, Location{FileId{1}, 4, 9}}),
            "Identifier { id: IdentId(3), location: Location { file_id: FileId(1), start: 4, "
            "end: 9 } }");
}

}  // namespace
}  // namespace vyn_ast
