/*
 * Gathers indented text in one buffer, and describes types by their TypeId through a context that
 * is held by reference and so must outlive the describing object.
 */
#pragma once
// Readable, indented descriptions of semantic types for reports.

#include <cstddef>
#include <string>

#include "vyn_sema/context.hpp"

namespace vyn_sema {

class IndentFormatter {
 public:
  void write_indent();
  void writeln(std::string line);
  void write(std::string_view text) { buffer_ += text; }
  void raise() { ++level_; }
  void lower() {
    // The level is unsigned, so without this check an unmatched lower would wrap it to a huge
    // value.
    if (level_ > 0) --level_;
  }
  std::size_t level() const { return level_; }
  // The buffer without its trailing newlines.
  std::string finish_without_new_line() &&;

 private:
  std::string buffer_;
  std::size_t level_ = 0;
};

class TypeCheckerVisitorVisualizerInner {
 public:
  explicit TypeCheckerVisitorVisualizerInner(const TypeCheckerVisitorContext& ctx) : ctx_(ctx) {}
  void debug_type(TypeId t, IndentFormatter& f) const;
  std::string get_type_name(TypeId t) const;

 private:
  const TypeCheckerVisitorContext& ctx_;
};

}  // namespace vyn_sema
