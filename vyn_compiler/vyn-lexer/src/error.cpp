/*
 * Renders lexical errors in two forms: message() and what() give readable sentences, debug() gives
 * the nested names. Error builds its texts on those of ParseIntError, and reads its integer member
 * only when the kind is not InvalidToken.
 */
#include "vyn_lexer/error.hpp"

namespace vyn_lexer {
namespace {

std::string_view int_error_kind_name(IntErrorKind kind) {
  switch (kind) {
    case IntErrorKind::Empty: return "Empty";
    case IntErrorKind::InvalidDigit: return "InvalidDigit";
    case IntErrorKind::PosOverflow: return "PosOverflow";
    case IntErrorKind::NegOverflow: return "NegOverflow";
    case IntErrorKind::Zero: return "Zero";
  }
  // A value that matches no case ends up here and is named Empty; message() answers the same
  // situation with an empty text.
  return "Empty";
}

}  // namespace

std::string_view ParseIntError::message() const {
  switch (kind) {
    case IntErrorKind::Empty: return "cannot parse integer from empty string";
    case IntErrorKind::InvalidDigit: return "invalid digit found in string";
    case IntErrorKind::PosOverflow: return "number too large to fit in target type";
    case IntErrorKind::NegOverflow: return "number too small to fit in target type";
    case IntErrorKind::Zero: return "number would be zero for non-zero type";
  }
  return "";
}

std::string ParseIntError::debug() const {
  return "ParseIntError { kind: " + std::string(int_error_kind_name(kind)) + " }";
}

std::string Error::what() const {
  if (kind == ErrorKind::InvalidToken) return "invalid token";
  return "invalid integer: `" + std::string(integer.message()) + "`";
}

std::string Error::debug() const {
  if (kind == ErrorKind::InvalidToken) return "InvalidToken";
  return "InvalidInteger(" + integer.debug() + ")";
}

std::optional<ParseIntError> Error::cause() const {
  // For an invalid token there is no underlying error to report, so the result is empty.
  if (kind == ErrorKind::InvalidInteger) return integer;
  return std::nullopt;
}

}  // namespace vyn_lexer
