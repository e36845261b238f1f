/*
 * Runs the lexer over short sources and compares everything it yields with tables of expected
 * items. lex_all drives a Lexer to its end and records each token or error with its span, and the
 * small builders tok, bad and bad_int write the expected side in the same form. All positions are
 * byte offsets, so a character outside ASCII advances them by more than one. The last tests look
 * at the error texts and at where text values point.
 */
#include "vyn_lexer/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn_lexer {
namespace {

// One item with the span the lexer reports for it (errors included).
struct Lexed {
  std::size_t start;
  // lex_all and the builders set exactly one of token and error, so a comparison also tells a
  // token from an error at the same span.
  std::optional<Token> token;  // nothing for an error
  std::optional<Error> error;
  std::size_t end;

  friend bool operator==(const Lexed&, const Lexed&) = default;
};

// GoogleTest uses this to print mismatches, which then read like (0, KeywordLet, 3) or (0, Err
// InvalidToken, 4).
std::ostream& operator<<(std::ostream& os, const Lexed& l) {
  os << '(' << l.start << ", ";
  if (l.token) os << *l.token;
  if (l.error) os << "Err " << l.error->debug();
  return os << ", " << l.end << ')';
}

std::vector<Lexed> lex_all(std::string_view src) {
  Lexer lexer(src);
  std::vector<Lexed> out;
  // Two layers are tested in turn: the optional ends the loop when the text is used up, and the
  // expected inside it tells a token from an error.
  while (auto item = lexer.next()) {
    if (*item) {
      // A token's own span and the one the lexer reports must agree. This is checked here, so each
      // source passed to lex_all covers it.
      EXPECT_EQ((*item)->start, lexer.token_start());
      EXPECT_EQ((*item)->end, lexer.token_end());
      out.push_back({(*item)->start, (*item)->token, std::nullopt, (*item)->end});
    } else {
      // Error items carry no position, so the span is read from the lexer before the next call to
      // next() replaces it.
      out.push_back({lexer.token_start(), std::nullopt, item->error(), lexer.token_end()});
    }
  }
  // The loop has already seen the end once; this further call makes sure the end is final.
  EXPECT_FALSE(lexer.next().has_value()) << "lexer yields again after the end";
  return out;
}

Lexed tok(std::size_t s, Token t, std::size_t e) { return {s, t, std::nullopt, e}; }
// Token(k) accepts only kinds without a value; the overload above takes a finished token for the
// others.
Lexed tok(std::size_t s, TokenKind k, std::size_t e) { return {s, Token(k), std::nullopt, e}; }
Lexed bad(std::size_t s, std::size_t e) { return {s, std::nullopt, Error::invalid_token(), e}; }
Lexed bad_int(std::size_t s, IntErrorKind k, std::size_t e) {
  return {s, std::nullopt, Error::invalid_integer({k}), e};
}
Token id(std::string_view s) { return Token::ident(s); }

TEST(Lexer, EveryFixedSpellingAloneIsItsKind) {
  // Casting the index to a kind works because the enumerators run from 0 without gaps, so a new
  // row in the token list is covered without touching this test.
  for (std::size_t i = 0; i < kTokenKindCount; ++i) {
    const auto kind = static_cast<TokenKind>(i);
    if (has_value(kind)) continue;
    const std::string src(spelling(kind));
    EXPECT_EQ(lex_all(src), (std::vector{tok(0, kind, src.size())})) << src;
  }
}

TEST(Lexer, WordsRunningOnPastASpellingAreIdentifiers) {
  for (std::size_t i = 0; i < kTokenKindCount; ++i) {
    const auto kind = static_cast<TokenKind>(i);
    const std::string_view sp = spelling(kind);
    // has_value comes first so that kinds with an empty spelling are skipped before sp[0] is
    // looked at. What remains is narrowed to words: "let" becomes "letx", and the placeholder "_"
    // becomes "_x".
    if (has_value(kind) || !(std::isalpha(sp[0]) || sp[0] == '_')) continue;
    const std::string src = std::string(sp) + "x";
    EXPECT_EQ(lex_all(src), (std::vector{tok(0, id(src), src.size())})) << src;
  }
}

TEST(Lexer, WordTable) {
  // Words are case-sensitive and must match in full: "Self" and "self" are different kinds, "BOOL"
  // is a plain identifier, and "true" is a Bool literal while "True" is not. Unknown names with
  // two leading underscores are ordinary identifiers.
  const std::pair<std::string_view, Token> cases[] = {
      {"Self", Token(TokenKind::TypeSelf)},  {"self", Token(TokenKind::KeywordSelf)},
      {"bool", Token(TokenKind::TypeBool)},  {"Bool", id("Bool")},
      {"BOOL", id("BOOL")},                  {"u64", id("u64")},
      {"felt", id("felt")},                  {"Felt", Token(TokenKind::TypeFelt)},
      {"true", Token::boolean(true)},        {"false", Token::boolean(false)},
      {"True", id("True")},                  {"__hash", id("__hash")},
      {"__assert", id("__assert")},          {"__ctx_get", id("__ctx_get")},
      {"__sum_bits2", id("__sum_bits2")},    {"letter", id("letter")},
      {"assert_", id("assert_")},            {"assert_eq2", id("assert_eq2")},
      {"u32x", id("u32x")},                  {"_", Token(TokenKind::Placeholder)},
      {"__", id("__")},                      {"_x", id("_x")},
      {"_1", id("_1")},                      {"x1F", id("x1F")},
  };
  for (const auto& [src, token] : cases) {
    EXPECT_EQ(lex_all(src), (std::vector{tok(0, token, src.size())})) << src;
  }
}

struct Case {
  std::string_view src;
  std::vector<Lexed> items;
};

void check(const std::vector<Case>& cases) {
  // The source is added to the message because a failing comparison shows only the two item lists.
  for (const auto& c : cases) EXPECT_EQ(lex_all(c.src), c.items) << "source: " << c.src;
}

// Operators take the longest spelling that fits and then start afresh: in "<<==" the first three
// bytes form "<<=" and a lone "=" is left over. ">>>" gives ">>" and ">" here, as the lexer does
// not look at brackets.
TEST(Lexer, Sequences) {
  check({
      {"", {}},
      {" \t\r\n\v\f", {}},
      {"let x = 5;",
       {tok(0, TokenKind::KeywordLet, 3), tok(4, id("x"), 5), tok(6, TokenKind::Assign, 7),
        tok(8, Token::u64(5), 9), tok(9, TokenKind::Semicolon, 10)}},
      {"...", {tok(0, TokenKind::DoubleDot, 2), tok(2, TokenKind::Dot, 3)}},
      {"===", {tok(0, TokenKind::OperatorEq, 2), tok(2, TokenKind::Assign, 3)}},
      {"**=", {tok(0, TokenKind::OperatorPow, 2), tok(2, TokenKind::Assign, 3)}},
      {"&&=", {tok(0, TokenKind::OperatorAnd, 2), tok(2, TokenKind::Assign, 3)}},
      {">>>", {tok(0, TokenKind::OperatorShr, 2), tok(2, TokenKind::OperatorGt, 3)}},
      {"<<==", {tok(0, TokenKind::OperatorBitShlAssign, 3), tok(3, TokenKind::Assign, 4)}},
      {"a::b->c=>d",
       {tok(0, id("a"), 1), tok(1, TokenKind::DoubleColon, 3), tok(3, id("b"), 4),
        tok(4, TokenKind::Arrow, 6), tok(6, id("c"), 7), tok(7, TokenKind::FatArrow, 9),
        tok(9, id("d"), 10)}},
      {"|||=", {tok(0, TokenKind::OperatorOr, 2), tok(2, TokenKind::OperatorBitOrAssign, 4)}},
  });
}

// A number starting with 0 ends after that digit, so "007" is three tokens and "00u32" is 0
// followed by 0u32. The suffix u32 belongs to the literal only when it follows directly, and it
// lowers the limit from 18446744073709551615 to 4294967295. A literal that is too large is one
// error over all its bytes, suffix included, and lexing goes on behind it.
TEST(Lexer, IntegerLiterals) {
  check({
      {"18446744073709551615", {tok(0, Token::u64(18446744073709551615ull), 20)}},
      {"18446744073709551616 x",
       {bad_int(0, IntErrorKind::PosOverflow, 20), tok(21, id("x"), 22)}},
      {"4294967295u32", {tok(0, Token::u32(4294967295u), 13)}},
      {"4294967296u32", {bad_int(0, IntErrorKind::PosOverflow, 13)}},
      {"00u32", {tok(0, Token::u64(0), 1), tok(1, Token::u32(0), 5)}},
      {"0u32", {tok(0, Token::u32(0), 4)}},
      {"u32", {tok(0, TokenKind::TypeU32, 3)}},
      {"1u", {tok(0, Token::u64(1), 1), tok(1, id("u"), 2)}},
      {"1u3", {tok(0, Token::u64(1), 1), tok(1, id("u3"), 3)}},
      {"1u32x", {tok(0, Token::u32(1), 4), tok(4, id("x"), 5)}},
      {"1u322", {tok(0, Token::u32(1), 4), tok(4, Token::u64(2), 5)}},
      {"1 u32", {tok(0, Token::u64(1), 1), tok(2, TokenKind::TypeU32, 5)}},
      {"1_u32", {tok(0, Token::u64(1), 1), tok(1, id("_u32"), 5)}},
      {"007",
       {tok(0, Token::u64(0), 1), tok(1, Token::u64(0), 2), tok(2, Token::u64(7), 3)}},
      {"-1", {tok(0, TokenKind::OperatorSub, 1), tok(1, Token::u64(1), 2)}},
      {"1_000", {tok(0, Token::u64(1), 1), tok(1, id("_000"), 5)}},
      {"0x1F", {tok(0, Token::u64(0), 1), tok(1, id("x1F"), 4)}},
      {"1.5",
       {tok(0, Token::u64(1), 1), tok(1, TokenKind::Dot, 2), tok(2, Token::u64(5), 3)}},
      // U+0661, the Arabic-Indic digit one, is a decimal digit but not ASCII.
      {"1\u0661", {bad_int(0, IntErrorKind::InvalidDigit, 3)}},
      {"1\u0661u32 x", {bad_int(0, IntErrorKind::InvalidDigit, 6), tok(7, id("x"), 8)}},
      {"0\u0661", {tok(0, Token::u64(0), 1), bad(1, 3)}},
      {"\u0661", {bad(0, 2)}},
      // The overflow is met before the bad digit, as the conversion reads left to right.
      {"99999999999999999999\u0661", {bad_int(0, IntErrorKind::PosOverflow, 22)}},
  });
}

// The value is the raw text between the quotes, with backslashes kept. In the three-byte source of
// quote, backslash, quote, the escape uses up the last quote, so the string never closes and one
// error covers it all. A backslash before a line feed is no escape: the error stops in front of
// the backslash, which becomes an error of its own. A bare line feed inside a string is allowed.
TEST(Lexer, Strings) {
  check({
      {R"("")", {tok(0, Token::string(""), 2)}},
      {R"("a\"b")", {tok(0, Token::string(R"(a\"b)"), 6)}},
      {R"("\\")", {tok(0, Token::string(R"(\\)"), 4)}},
      {"\"two\nlines\"", {tok(0, Token::string("two\nlines"), 11)}},
      {"\"\\\r\u00e9\\\u00e9\"", {tok(0, Token::string("\\\r\u00e9\\\u00e9"), 9)}},
      {R"("\")", {bad(0, 3)}},
      {"\"abc", {bad(0, 4)}},
      {"\"a\\\nb\"", {bad(0, 2), bad(2, 3), tok(4, id("b"), 5), bad(5, 6)}},
      {"\"a\\", {bad(0, 2), bad(2, 3)}},
      {"'a'", {bad(0, 1), tok(1, id("a"), 2), bad(2, 3)}},
      {std::string_view("\"\0\"", 3), {tok(0, Token::string(std::string_view("\0", 1)), 3)}},
  });
}

TEST(Lexer, Comments) {
  check({
      {"// a\rb", {tok(0, Token::line_comment("// a"), 4), tok(5, id("b"), 6)}},
      {"/// doc\n//! inner",
       {tok(0, Token::line_comment("/// doc"), 7), tok(8, Token::line_comment("//! inner"), 17)}},
      {"//", {tok(0, Token::line_comment("//"), 2)}},
      {"/**/", {tok(0, Token::block_comment("/**/"), 4)}},
      {"/***/", {tok(0, Token::block_comment("/***/"), 5)}},
      {"/*/", {bad(0, 3)}},
      {"/* a", {bad(0, 4)}},
      {"a/*b", {tok(0, id("a"), 1), bad(1, 4)}},
      {"/* a /* b */ c */",
       {tok(0, Token::block_comment("/* a /* b */"), 12), tok(13, id("c"), 14),
        tok(15, TokenKind::OperatorMul, 16), tok(16, TokenKind::OperatorDiv, 17)}},
      {"/* x\n** y **/z", {tok(0, Token::block_comment("/* x\n** y **/"), 13), tok(13, id("z"), 14)}},
  });
}

// Unicode spaces separate tokens as ASCII ones do: U+00A0 takes two bytes, so b starts at 3.
// U+FEFF and U+200B do not count as white space, and each gives one error over its three bytes. An
// unexpected character is reported whole, as with the four bytes of U+1F600.
TEST(Lexer, WhiteSpaceAndInvalidCharacters) {
  check({
      {"a\u00a0b\u2028c\u3000d\u0085e",
       {tok(0, id("a"), 1), tok(3, id("b"), 4), tok(7, id("c"), 8), tok(11, id("d"), 12),
        tok(14, id("e"), 15)}},
      {"\ufeffx", {bad(0, 3), tok(3, id("x"), 4)}},
      {"\u200bx", {bad(0, 3), tok(3, id("x"), 4)}},
      {"\u00e9", {bad(0, 2)}},
      {"ab\u00e9c", {tok(0, id("ab"), 2), bad(2, 4), tok(4, id("c"), 5)}},
      {"$?~@`\\", {bad(0, 1), bad(1, 2), bad(2, 3), bad(3, 4), bad(4, 5), bad(5, 6)}},
      {std::string_view("\0\x01", 2), {bad(0, 1), bad(1, 2)}},
      {"\U0001F600", {bad(0, 4)}},
      // Bytes that are not UTF-8 are rejected one at a time.
      {"\xff\xc3x", {bad(0, 1), bad(1, 2), tok(2, id("x"), 3)}},
  });
}

TEST(LexerError, Texts) {
  const Error token = Error::invalid_token();
  const Error digit = Error::invalid_integer({IntErrorKind::InvalidDigit});
  const Error large = Error::invalid_integer({IntErrorKind::PosOverflow});
  EXPECT_EQ(token.what(), "invalid token");
  EXPECT_EQ(token.debug(), "InvalidToken");
  // Only an integer error has a cause, so the optional must be empty here.
  EXPECT_FALSE(token.cause());
  EXPECT_EQ(digit.what(), "invalid integer: `invalid digit found in string`");
  EXPECT_EQ(large.what(), "invalid integer: `number too large to fit in target type`");
  EXPECT_EQ(large.debug(), "InvalidInteger(ParseIntError { kind: PosOverflow })");
  // ASSERT leaves the test at once on failure, so the next line does not dereference an empty
  // optional.
  ASSERT_TRUE(large.cause());
  EXPECT_EQ(large.cause()->kind, IntErrorKind::PosOverflow);
  EXPECT_EQ(ParseIntError{IntErrorKind::Empty}.message(), "cannot parse integer from empty string");
  EXPECT_EQ(ParseIntError{IntErrorKind::NegOverflow}.message(),
            "number too small to fit in target type");
  EXPECT_EQ(ParseIntError{IntErrorKind::Zero}.message(), "number would be zero for non-zero type");
}

TEST(Lexer, TextValuesAreViewsIntoTheSource) {
  // Holds just an identifier, a string and a line comment, so text() is valid for each token. The
  // named string outlives the lexer, and its address range is what the views are compared with: a
  // copied text would normally lie outside it.
  const std::string src = "name \"s\" // c";
  Lexer lexer(src);
  while (auto item = lexer.next()) {
    ASSERT_TRUE(*item);
    const std::string_view text = (*item)->token.text();
    EXPECT_GE(text.data(), src.data());
    EXPECT_LE(text.data() + text.size(), src.data() + src.size());
  }
}

}  // namespace
}  // namespace vyn_lexer
