#pragma once
// Turns one source file's text into spanned tokens. A single pass of a deterministic
// automaton over the bytes; allocates nothing.

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "vyn_lexer/error.hpp"
#include "vyn_lexer/token.hpp"

namespace vyn_lexer {

// A token with its half-open byte span in the source text.
struct Spanned {
  std::size_t start;
  Token token;
  std::size_t end;

  friend bool operator==(const Spanned&, const Spanned&) = default;
};

// What the lexer and the filter yield: a spanned token or a lexical error.
using Item = std::expected<Spanned, Error>;

std::ostream& operator<<(std::ostream& os, const Spanned& s);
std::ostream& operator<<(std::ostream& os, const Error& e);
std::ostream& operator<<(std::ostream& os, const Item& item);

class Lexer {
 public:
  // The source must outlive the lexer and every token it yields.
  explicit Lexer(std::string_view source) : source_(source) {}

  // The next item, or nothing at the end of the text (and on every call after it).
  // After an error, lexing goes on behind the text the error covered.
  std::optional<Item> next();

  // The span of the last item yielded: for a token the same as its own span, for an
  // error the text it covered (error items carry no position themselves).
  std::size_t token_start() const { return token_start_; }
  std::size_t token_end() const { return token_end_; }

 private:
  std::string_view source_;
  std::size_t token_start_ = 0;
  std::size_t token_end_ = 0;
};

}  // namespace vyn_lexer
