#pragma once
// The compiler utilities' error. Its one case comes from the topological walk of a graph;
// the parser driver, the type checker and the interpreter carry it in their own errors.

#include <iosfwd>
#include <string_view>

namespace vyn_common {

enum class ErrorKind { CycleGraph };

struct Error {
  ErrorKind kind = ErrorKind::CycleGraph;

  static constexpr Error cycle_graph() { return Error{ErrorKind::CycleGraph}; }

  // "graph has cycle"
  std::string_view what() const;
  // "CycleGraph"
  std::string_view debug() const;

  friend bool operator==(const Error&, const Error&) = default;
};

std::ostream& operator<<(std::ostream& os, const Error& e);

}  // namespace vyn_common
