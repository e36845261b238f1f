#pragma once
// Lexical errors. An error item carries no position: the text it covered only decides
// where lexing resumes.

#include <optional>
#include <string>
#include <string_view>

namespace vyn_lexer {

// Why a text did not convert to an integer. The lexer only produces InvalidDigit and
// PosOverflow; the other kinds complete the conversion's own vocabulary.
enum class IntErrorKind { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };

struct ParseIntError {
  IntErrorKind kind;

  // "invalid digit found in string", "number too large to fit in target type", ...
  std::string_view message() const;
  // "ParseIntError { kind: InvalidDigit }"
  std::string debug() const;

  friend bool operator==(const ParseIntError&, const ParseIntError&) = default;
};

enum class ErrorKind { InvalidInteger, InvalidToken };

struct Error {
  ErrorKind kind;
  ParseIntError integer{IntErrorKind::Empty};  // meaningful for InvalidInteger only

  static Error invalid_token() { return {ErrorKind::InvalidToken, {IntErrorKind::Empty}}; }
  static Error invalid_integer(ParseIntError e) { return {ErrorKind::InvalidInteger, e}; }

  // "invalid token", or "invalid integer: `<conversion message>`".
  std::string what() const;
  // "InvalidToken", or "InvalidInteger(<conversion debug form>)".
  std::string debug() const;
  // The conversion error behind an InvalidInteger; nothing for InvalidToken.
  std::optional<ParseIntError> cause() const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.kind == b.kind && (a.kind == ErrorKind::InvalidToken || a.integer == b.integer);
  }
};

}  // namespace vyn_lexer
