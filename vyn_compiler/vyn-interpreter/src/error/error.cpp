/*
 * Turns interpreter errors into text and into chains of causes. Two visitors over the error
 * variant give a short display form and a fuller debug form with locations; what() and debug()
 * pick between them. source() takes out the text of a wrapped parse, io or sema error, and
 * GeneralError::from uses both texts to build a message with its cause, which detailed() joins
 * into one string.
 */
#include "vyn_interpreter/error.hpp"

#include <sstream>

namespace vyn_interpreter {

namespace {

// Escapes quotes, backslashes and newlines so that the end of a message stays clear in the debug
// form: a"b gives "a\"b". Other control characters go through as they are.
std::string quote_text_(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string debug_location(const std::optional<Location>& l) {
  return l ? "Some(" + vyn_ast::debug_string(*l) + ")" : "None";
}

// std::visit needs an overload for each alternative of the variant, so a new error kind must be
// added here and in Debug before this compiles.
struct Display {
  std::string operator()(const errors::ParseError& e) const { return "parse error: " + e.error.what(); }
  std::string operator()(const errors::IoError& e) const { return "io error: " + e.error.message(); }
  std::string operator()(const errors::SemaError& e) const { return "sema error: " + e.error.what(); }
  std::string operator()(const errors::UndefinedFunction&) const { return "undefined function"; }
  std::string operator()(const errors::UncertainLoopCondition&) const { return "uncertain loop condition"; }
  std::string operator()(const errors::AssertionFailure& e) const { return "assertion failure: " + e.message; }
  std::string operator()(const errors::InvalidProgram& e) const { return e.message; }
};

struct Debug {
  std::string operator()(const errors::ParseError& e) const { return "ParseError(" + e.error.debug() + ")"; }
  std::string operator()(const errors::IoError& e) const {
    return "IoError(" + quote_text_(e.error.message()) + ")";
  }
  std::string operator()(const errors::SemaError& e) const { return "SemaError(" + e.error.debug() + ")"; }
  std::string operator()(const errors::UndefinedFunction&) const { return "UndefinedFunction"; }
  std::string operator()(const errors::UncertainLoopCondition& e) const {
    return "UncertainLoopCondition { loop_location: " + vyn_ast::debug_string(e.loop_location) + " }";
  }
  std::string operator()(const errors::AssertionFailure& e) const {
    return "AssertionFailure { message: " + quote_text_(e.message) + ", location: " + debug_location(e.location) + " }";
  }
  std::string operator()(const errors::InvalidProgram& e) const {
    return "InvalidProgram { message: " + quote_text_(e.message) + ", location: " + debug_location(e.location) + " }";
  }
};

}  // namespace

std::string Error::what() const { return std::visit(Display{}, kind); }
std::string Error::debug() const { return std::visit(Debug{}, kind); }

// Empty for the kinds that wrap no other error, which makes GeneralError::from leave out the
// cause.
std::optional<std::string> Error::source() const {
  if (const auto* e = get_if<errors::ParseError>()) return e->error.what();
  if (const auto* e = get_if<errors::IoError>()) return e->error.message();
  if (const auto* e = get_if<errors::SemaError>()) return e->error.what();
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.what(); }

GeneralError GeneralError::from(const Error& e) {
  // A wrapped io error with text X gives the message "io error: X" with X as its cause, so
  // detailed() reads "io error: X: X".
  if (auto inner = e.source()) return GeneralError(e.what(), GeneralError(*inner));
  return GeneralError(e.what());
}

std::string GeneralError::detailed() const {
  std::string out = message;
  for (const GeneralError* c = cause.get(); c != nullptr; c = c->cause.get()) out += ": " + c->message;
  return out;
}

}  // namespace vyn_interpreter
