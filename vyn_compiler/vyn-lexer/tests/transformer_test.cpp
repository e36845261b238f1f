/*
 * Checks how GenericTokenTransformer tells a shift from two closing brackets: while its depth of
 * open < is above zero, it hands out >> as two > tokens. Most tests run source text through the
 * real lexer with filter and then compare the items and the final depth. The error test uses
 * Replay instead, which supplies items directly through the same next() interface.
 */
#include "vyn_lexer/transformer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vyn_lexer {
namespace {

using K = TokenKind;

struct Filtered {
  std::vector<Item> items;
  std::int32_t depth;
};

Filtered filter(std::string_view src) {
  GenericTokenTransformer t{Lexer(src)};
  Filtered out{{}, 0};
  while (auto item = t.next()) out.items.push_back(*item);
  // Asks once more after the end, since a drained transformer must keep returning nothing.
  EXPECT_FALSE(t.next().has_value());
  out.depth = t.depth();
  return out;
}

std::vector<TokenKind> kinds(const Filtered& f) {
  std::vector<TokenKind> out;
  for (const Item& i : f.items) {
    EXPECT_TRUE(i.has_value());
    // EXPECT_TRUE does not stop the test, so this check keeps an error item from being
    // dereferenced.
    if (i) out.push_back(i->token.kind());
  }
  return out;
}

// Feeds fixed items, to put errors where the lexer would not.
struct Replay {
  std::vector<Item> items;
  std::size_t at = 0;
  std::optional<Item> next() {
    if (at == items.size()) return std::nullopt;
    return items[at++];
  }
};

TEST(GenericTokenTransformer, SplitsShiftRightInsideBrackets) {
  // The >> covers 3 to 5 and is split at 4, so each half gets a one-character span and c still
  // starts at 5.
  const Filtered f = filter("a<b>>c");
  ASSERT_EQ(f.items.size(), 6u);
  EXPECT_EQ(*f.items[3], (Spanned{3, Token(K::OperatorGt), 4}));
  EXPECT_EQ(*f.items[4], (Spanned{4, Token(K::OperatorGt), 5}));
  EXPECT_EQ(*f.items[5], (Spanned{5, Token::ident("c"), 6}));
  EXPECT_EQ(f.depth, 1);  // the split halves do not close anything
}

TEST(GenericTokenTransformer, Cases) {
  // In A<B<C<D>>> the depth reaches 3; the split pair leaves it there and the single > lowers it
  // to 2. In A<B<C, 3>> the literal 3 clears the depth, so the shift stays whole. Two leading > do
  // not push the depth below 0, so the following < gives 1. Neither >>= nor << changes the depth.
  const struct {
    std::string_view src;
    std::vector<TokenKind> kinds;
    std::int32_t depth;
  } cases[] = {
      {"x >> 2", {K::Ident, K::OperatorShr, K::U64}, 0},
      {"a<b>>=c", {K::Ident, K::OperatorLt, K::Ident, K::OperatorBitShrAssign, K::Ident}, 1},
      {"A<B<C<D>>>",
       {K::Ident, K::OperatorLt, K::Ident, K::OperatorLt,
        K::Ident, K::OperatorLt, K::Ident, K::OperatorGt, K::OperatorGt, K::OperatorGt},
       2},
      {"A<B<C, 3>>",
       {K::Ident, K::OperatorLt, K::Ident, K::OperatorLt, K::Ident, K::Comma, K::U64,
        K::OperatorShr},
       0},
      {"> > <", {K::OperatorGt, K::OperatorGt, K::OperatorLt}, 1},
      {"a < b; c >> d", {K::Ident, K::OperatorLt, K::Ident, K::Semicolon, K::Ident,
                          K::OperatorShr, K::Ident}, 0},
      {"x<y<<z>>", {K::Ident, K::OperatorLt, K::Ident, K::OperatorShl, K::Ident,
                     K::OperatorGt, K::OperatorGt}, 1},
  };
  for (const auto& c : cases) {
    const Filtered f = filter(c.src);
    EXPECT_EQ(kinds(f), c.kinds) << c.src;
    EXPECT_EQ(f.depth, c.depth) << c.src;
  }
}

TEST(GenericTokenTransformer, EveryResettingKindClearsTheDepth) {
  const TokenKind resetting[] = {
      K::KeywordLet, K::KeywordReturn, K::KeywordIf, K::KeywordMatch, K::KeywordWhile,
      K::KeywordFor, K::LBrace, K::Assign, K::Semicolon, K::OperatorAdd, K::OperatorSub,
      K::OperatorMul, K::OperatorDiv, K::OperatorMod, K::OperatorEq, K::OperatorNeq,
      K::OperatorLte, K::OperatorGte, K::OperatorAnd, K::OperatorOr};
  for (TokenKind k : resetting) {
    // For let this gives a<b let c>>d: seven items with the shift at index 5. If the depth
    // survived, the shift would be split and there would be eight.
    const std::string src = "a<b " + std::string(spelling(k)) + " c>>d";
    const Filtered f = filter(src);
    ASSERT_EQ(f.items.size(), 7u) << src;
    EXPECT_EQ(f.items[5]->token.kind(), K::OperatorShr) << src;
  }
  for (std::string_view literal : {"1", "true", "2u32"}) {
    const Filtered f = filter("a<" + std::string(literal) + ">>d");
    EXPECT_EQ(f.items[3]->token.kind(), K::OperatorShr) << literal;
  }
  // Twenty kinds in the table plus the three literal kinds make 23. Counting over all kinds
  // catches a resetting kind that was added without being listed here.
  int count = 0;
  for (std::size_t i = 0; i < kTokenKindCount; ++i) count += resets_generic_depth(TokenKind(i));
  EXPECT_EQ(count, 23);
}

TEST(GenericTokenTransformer, ErrorsPassThroughWithoutChangingDepth) {
  const Token lt(K::OperatorLt);
  Replay replay{{Item(Spanned{0, lt, 1}), Item(std::unexpect, Error::invalid_token()),
                 Item(Spanned{2, Token(K::OperatorShr), 4})}};
  GenericTokenTransformer t{std::move(replay)};
  EXPECT_EQ(*t.next(), Item(Spanned{0, lt, 1}));
  EXPECT_EQ(*t.next(), Item(std::unexpect, Error::invalid_token()));
  // Read between the error and the shift: the depth is still 1, which is why the >> that follows
  // is split into 2 to 3 and 3 to 4.
  EXPECT_EQ(t.depth(), 1);
  EXPECT_EQ(*t.next(), Item(Spanned{2, Token(K::OperatorGt), 3}));
  EXPECT_EQ(*t.next(), Item(Spanned{3, Token(K::OperatorGt), 4}));
  EXPECT_FALSE(t.next());
}

}  // namespace
}  // namespace vyn_lexer
