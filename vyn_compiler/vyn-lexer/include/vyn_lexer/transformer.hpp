#pragma once
// Splits ">>" into two ">" while the stream is inside generic angle brackets, so that the
// grammar can close two generic argument lists at once. Kept apart from the lexer: the
// lexer itself has no notion of brackets.

#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>

#include "vyn_lexer/lexer.hpp"

namespace vyn_lexer {

template <class I>
concept ItemSource = requires(I& inner) {
  { inner.next() } -> std::same_as<std::optional<Item>>;
};

// Kinds that cannot stand inside a generic argument list: seeing one means any "<"
// before it was a comparison, so the bracket depth starts over.
constexpr bool resets_generic_depth(TokenKind kind) {
  switch (kind) {
    case TokenKind::KeywordLet:
    case TokenKind::KeywordReturn:
    case TokenKind::KeywordIf:
    case TokenKind::KeywordMatch:
    case TokenKind::KeywordWhile:
    case TokenKind::KeywordFor:
    case TokenKind::U64:
    case TokenKind::Bool:
    case TokenKind::U32:
    case TokenKind::LBrace:
    case TokenKind::Assign:
    case TokenKind::Semicolon:
    case TokenKind::OperatorAdd:
    case TokenKind::OperatorSub:
    case TokenKind::OperatorMul:
    case TokenKind::OperatorDiv:
    case TokenKind::OperatorMod:
    case TokenKind::OperatorEq:
    case TokenKind::OperatorNeq:
    case TokenKind::OperatorLte:
    case TokenKind::OperatorGte:
    case TokenKind::OperatorAnd:
    case TokenKind::OperatorOr:
      return true;
    default:
      return false;
  }
}

template <ItemSource Inner>
class GenericTokenTransformer {
 public:
  explicit GenericTokenTransformer(Inner inner) : inner_(std::move(inner)) {}

  std::optional<Item> next() {
    if (pending_) return std::exchange(pending_, std::nullopt);
    std::optional<Item> item = inner_.next();
    if (!item || !item->has_value()) return item;
    Spanned& s = **item;
    switch (s.token.kind()) {
      case TokenKind::OperatorLt:
        ++depth_;
        break;
      case TokenKind::OperatorGt:
        if (depth_ > 0) --depth_;
        break;
      case TokenKind::OperatorShr:
        if (depth_ > 0) {
          const Token gt(TokenKind::OperatorGt);
          pending_ = Item(Spanned{s.start + 1, gt, s.end});
          return Item(Spanned{s.start, gt, s.start + 1});
        }
        break;
      default:
        if (resets_generic_depth(s.token.kind())) depth_ = 0;
        break;
    }
    return item;
  }

  std::int32_t depth() const { return depth_; }

 private:
  Inner inner_;
  std::optional<Item> pending_;
  std::int32_t depth_ = 0;
};

template <class Inner>
GenericTokenTransformer(Inner) -> GenericTokenTransformer<Inner>;

}  // namespace vyn_lexer
