/*
 * Pins the texts and the case order of the semantic Error type. One table pairs each case with its
 * display text and its position in the underlying variant, and further tests fix the debug form
 * and the source() of selected cases. The shared constants for location, identifier and type feed
 * the expected strings, so changing one of them means changing those strings too.
 */
#include "vyn_sema/error.hpp"

#include <gtest/gtest.h>

using namespace vyn_sema;
using namespace vyn_sema::errors;

namespace {

// File 0, start 10, end 14, identifier 3 and type 2 reappear literally in the expected strings
// below. The different numbers make a swapped field visible there.
const Location L{vyn_common::FileId{0}, 10, 14};
const IdentId I{3};
const TypeId T{2};

}  // namespace

TEST(SemaError, DisplayTextsOfEveryCase) {
  // The order of the rows matters, because each row's position is compared with index(). Most
  // display texts leave the payload out, which is why placeholder strings such as "a" and "b" will
  // do. ModuleNotFound is different: its text contains the debug form of the identifier and the
  // location.
  const std::vector<std::pair<Error, std::string>> cases = {
      {Error::message("Type already defined"), "Type already defined"},
      {CommonError{vyn_common::Error::cycle_graph()}, "CycleGraph"},
      {TypeMismatch{L, {T}, T}, "type mismatch"},
      {InvalidPathSegment{L, "s"}, "invalid path segment"},
      {UnresolvedType{L, I}, "unresolved type"},
      {VariableAlreadyDefined{L, I}, "variable already defined"},
      {ImmutableVariable{L, I}, "immutable variable"},
      {UnresolvedMember{L, I}, "unresolved member"},
      {UnresolvedTraitMethod{L, I, I}, "unresolved trait method"},
      {InvalidGenericArguments{L, "2 generic parameters", "1"}, "invalid generic arguments"},
      {InvalidFunctionArguments{L, T, "a", "b"}, "invalid function arguments"},
      {InvalidReturn{L, "m"}, "invalid return"},
      {InvalidGenericConstraint{L}, "invalid generic constraint"},
      {UnreachableExpression{L}, "unreachable expression"},
      {TypeAlreadyDefined{L, I}, "type already defined"},
      {MemberNotPublic{L, T, I}, "member not public"},
      {ModuleNotPublic{L, I}, "module not public"},
      {TypeNotPublic{L, T}, "type not public"},
      {TraitAlreadyImplemented{L, T, T}, "trait already implemented"},
      {MissingAssociatedType{L, I, I}, "missing associated type"},
      {IndexOutOfBounds{L, 5, 3}, "index out of bounds"},
      {InvalidCast{L, "a", "b"}, "invalid cast"},
      {NoParentModule{L}, "no parent module"},
      {ModuleNotFound{L, I},
       "module not found: module: IdentId(3), location: Location { file_id: FileId(0), start: 10, "
       "end: 14 }"},
      {DuplicateWildcard{L}, "unreachable code"},
      {IncompleteMatch{L, "m"}, "Incomplete Match"},
      {SpecializationNotAllowed{L}, "Specialization not allowed"},
      {NestsTooDeeply{L}, "the program nests too deeply here"},
  };
  // A row lost from the table would otherwise go unnoticed, since the loop checks just the rows it
  // finds.
  ASSERT_EQ(cases.size(), 28u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A case inserted in the middle of the variant shifts index() for all later ones, so its row
    // must go in at the same position.
    EXPECT_EQ(cases[i].first.index(), i);
    // case_name() tells which row failed, because the loop reports one source line for them all.
    EXPECT_EQ(cases[i].first.what(), cases[i].second) << cases[i].first.case_name();
  }
}

TEST(SemaError, DebugForms) {
  EXPECT_EQ(Error(TypeMismatch{L, {TypeId{3}, TypeId{1}}, T}).debug(),
            "TypeMismatch { location: Location { file_id: FileId(0), start: 10, end: 14 }, "
            "expected: [TypeId(3), TypeId(1)], found: TypeId(2) }");
  // The two names get different ids, 3 and 4, so exchanging method_name and trait_name would
  // change the text. The display table can use the same id twice because that text shows neither.
  EXPECT_EQ(Error(UnresolvedTraitMethod{L, I, IdentId{4}}).debug(),
            "UnresolvedTraitMethod { method_location: Location { file_id: FileId(0), start: 10, "
            "end: 14 }, method_name: IdentId(3), trait_name: IdentId(4) }");
  // String fields are printed in quotes with inner quotes escaped, so the segment Ident("a") comes
  // out as "Ident(\"a\")".
  EXPECT_EQ(Error(InvalidPathSegment{L, "Ident(\"a\")"}).debug(),
            "InvalidPathSegment { location: Location { file_id: FileId(0), start: 10, end: 14 }, "
            "segment: \"Ident(\\\"a\\\")\" }");
  EXPECT_EQ(Error(IndexOutOfBounds{L, 5, 3}).debug(),
            "IndexOutOfBounds { location: Location { file_id: FileId(0), start: 10, end: 14 }, "
            "index: 5, length: 3 }");
  EXPECT_EQ(Error(CommonError{vyn_common::Error::cycle_graph()}).debug(),
            "CommonError(CycleGraph)");
  EXPECT_EQ(Error::message("x not found").debug(), "FreeFormError(\"x not found\")");
}

TEST(SemaError, SourceOnlyForWrappingCases) {
  // A case that describes itself has no source, while the free-form and common cases return the
  // text of what they wrap.
  EXPECT_FALSE(Error(TypeMismatch{L, {T}, T}).source().has_value());
  EXPECT_EQ(Error::message("boom").source(), std::optional<std::string>("boom"));
  EXPECT_EQ(Error(CommonError{vyn_common::Error::cycle_graph()}).source(),
            std::optional<std::string>("CycleGraph"));
  // A chained general error renders its causes after the message.
  Error chained(FreeFormError{GeneralError("outer", GeneralError("inner"))});
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. How
  // the inner cause is separated from the outer message is left open.
  EXPECT_EQ(chained.what().rfind("outer", 0), 0u);
  EXPECT_NE(chained.what().find("inner"), std::string::npos);
}
