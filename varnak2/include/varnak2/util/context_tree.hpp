#pragma once
// The named scopes that gadgets open while they add rows to a circuit builder, with the
// row count at each scope's opening and closing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varnak2/util/timing.hpp"

namespace varnak2 {

class ContextTree {
 public:
  // Root "root" at debug level, open, entered at row count 0.
  ContextTree() : ContextTree("root", LogLevel::Debug, 0) {}

  // Opens a child scope under the innermost open one, at the more verbose of `level`
  // and the open scopes' levels. Fatal "assertion failed: self.is_open()" once the root
  // closed.
  void push(std::string name, LogLevel level, uint64_t row_count);
  // Closes the innermost open scope (the root itself when no child is open).
  void pop(uint64_t row_count);

  // The names of the open path joined with " > "; empty once the root closed.
  std::string open_stack() const;

  bool is_open() const { return !rows_at_close_.has_value(); }
  const std::string& name() const { return name_; }
  LogLevel level() const { return level_; }
  uint64_t rows_at_open() const { return rows_at_open_; }
  std::optional<uint64_t> rows_at_close() const { return rows_at_close_; }
  const std::vector<ContextTree>& children() const { return children_; }

 private:
  ContextTree(std::string name, LogLevel level, uint64_t rows_at_open)
      : name_(std::move(name)), level_(level), rows_at_open_(rows_at_open) {}
  ContextTree& innermost_open(LogLevel* level);

  std::string name_;
  LogLevel level_;
  uint64_t rows_at_open_;
  std::optional<uint64_t> rows_at_close_;
  std::vector<ContextTree> children_;
};

}  // namespace varnak2
