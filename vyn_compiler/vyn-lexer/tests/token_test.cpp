/*
 * Pins down the token vocabulary that the lexer's users rely on: the number, spelling and name of
 * kinds, the printed form of tokens, and how tokens compare. The kind tests walk the numeric range
 * up to kTokenKindCount, so they depend on the numbering being dense from 0. The token tests build
 * values through the factories and check them as text or with ==. The last test checks that using
 * a token against its kind throws.
 */
#include "vyn_lexer/token.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "vyn_common/internal_error.hpp"

namespace vyn_lexer {
namespace {

// The table samples the edges of runs of kinds, such as 17/18 and 53/54. A kind inserted in the
// middle shifts every later number, so the first failing row shows roughly where it went in.
// BlockComment is last at 120, hence a count of 121.
TEST(TokenKind, NumbersFollowDeclarationOrder) {
  const std::pair<TokenKind, int> cases[] = {
      {TokenKind::KeywordConst, 0},       {TokenKind::KeywordType, 17},
      {TokenKind::IntrinsicAssert, 18},   {TokenKind::IntrinsicSplitBits, 53},
      {TokenKind::KeywordNew, 54},        {TokenKind::KeywordSelf, 58},
      {TokenKind::TypeSelf, 66},          {TokenKind::Ident, 67},
      {TokenKind::String, 71},            {TokenKind::Placeholder, 73},
      {TokenKind::OperatorOr, 102},       {TokenKind::OperatorBitOr, 104},
      {TokenKind::OperatorBitOrAssign, 114}, {TokenKind::OperatorBitAndAssign, 115},
      {TokenKind::OperatorBitShrAssign, 118}, {TokenKind::BlockComment, 120},
  };
  for (auto [kind, number] : cases) EXPECT_EQ(static_cast<int>(kind), number) << kind;
  EXPECT_EQ(kTokenKindCount, 121u);
}

TEST(TokenKind, SpellingsAreDistinctAndOnlyValueKindsHaveNone) {
  std::set<std::string_view> seen;
  int value_kinds = 0;
  for (std::size_t i = 0; i < kTokenKindCount; ++i) {
    const auto kind = static_cast<TokenKind>(i);
    // A kind has an empty spelling exactly when it carries a value, since its text then varies
    // from token to token.
    EXPECT_EQ(spelling(kind).empty(), has_value(kind)) << kind;
    if (has_value(kind)) {
      ++value_kinds;
    } else {
      // The set stores views, so spelling must return text that outlives the loop; insert reports
      // false for a repeated spelling.
      EXPECT_TRUE(seen.insert(spelling(kind)).second) << spelling(kind);
    }
  }
  EXPECT_EQ(value_kinds, 7);
  EXPECT_EQ(spelling(TokenKind::OperatorOr), "||");
  EXPECT_EQ(spelling(TokenKind::OperatorBitOrAssign), "|=");
  EXPECT_EQ(spelling(TokenKind::IntrinsicCtxGetOtherUserContractStateHashAt),
            "__ctx_get_other_user_contract_state_hash_at");
  EXPECT_EQ(kind_name(TokenKind::OperatorBitShrAssign), "OperatorBitShrAssign");
}

// Kinds without a value print as their bare name, the others as Name(value). The U64 row is the
// largest 64-bit value, which a signed conversion would print as -1. The raw string \n is two
// characters, a backslash and an n, so only the backslash is doubled; the apostrophe in it's stays
// as it is.
TEST(Token, TextForm) {
  const std::pair<Token, std::string_view> cases[] = {
      {Token(TokenKind::KeywordLet), "KeywordLet"},
      {Token(TokenKind::OperatorBitShrAssign), "OperatorBitShrAssign"},
      {Token::ident("x"), R"(Ident("x"))"},
      {Token::u32(7), "U32(7)"},
      {Token::u64(18446744073709551615ull), "U64(18446744073709551615)"},
      {Token::boolean(false), "Bool(false)"},
      {Token::boolean(true), "Bool(true)"},
      {Token::string(""), R"(String(""))"},
      {Token::string(R"(\n)"), R"(String("\\n"))"},
      {Token::string(R"(say "hi")"), R"(String("say \"hi\""))"},
      {Token::line_comment("// it's"), R"(LineComment("// it's"))"},
      {Token::block_comment("/*\ta\r\n*/"), R"(BlockComment("/*\ta\r\n*/"))"},
  };
  for (const auto& [token, text] : cases) EXPECT_EQ(to_string(token), text);
}

TEST(Token, EscapedFormOfUnicode) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {std::string_view("a\0b", 3), R"(a\0b)"},
      {"caf\u00e9 \u4e16", "caf\u00e9 \u4e16"},      // printable, plain space kept
      {"e\u0301", R"(e\u{301})"},                    // Grapheme_Extend
      {"\u00a0", R"(\u{a0})"},                       // Zs other than space
      {"\u200b\ufeff", R"(\u{200b}\u{feff})"},       // Cf
      {"\u2028\u2029", R"(\u{2028}\u{2029})"},       // Zl, Zp
      {"\x7f\x01", R"(\u{7f}\u{1})"},                // Cc
      {"\ue000", R"(\u{e000})"},                     // Co
      {"\u0378", R"(\u{378})"},                      // Cn
      {"\U0001F600", "\U0001F600"},
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(escape_debug(raw), escaped);
}

TEST(Token, EqualityComparesValues) {
  // Two separate strings with the same content, so equality has to compare the text and not where
  // it is stored.
  const std::string a = "name";
  const std::string b = "name";
  EXPECT_EQ(Token::ident(a), Token::ident(b));
  EXPECT_NE(Token::ident(a), Token::string(b));
  EXPECT_NE(Token::u64(1), Token::u32(1));
  EXPECT_NE(Token::boolean(true), Token::boolean(false));
  EXPECT_EQ(Token(TokenKind::Comma), Token(TokenKind::Comma));
}

TEST(TokenMisuse, ValueAccessOfWrongKind) {
  EXPECT_THAT([&] { (void)Token::u64(1).text(); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("token carries no text")));
  // The one-argument constructor refuses a kind that needs a value, so an Ident without text
  // cannot be built this way.
  EXPECT_THAT([&] { (void)Token(TokenKind::Ident); }, ::testing::ThrowsMessage<vyn_common::InternalError>(
                                                          ::testing::ContainsRegex("token kind carries a value")));
}

}  // namespace
}  // namespace vyn_lexer
