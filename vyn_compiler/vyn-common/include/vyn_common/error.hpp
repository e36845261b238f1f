#pragma once
// The compiler utilities' error: the topological walk of a graph found a cycle, or a walk
// over a program's tree ran short of stack. The parser driver, the type checker and the
// interpreter carry it in their own errors.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vyn_common {

enum class ErrorKind { CycleGraph, NestsTooDeeply, TextTooLong };

struct Error {
  ErrorKind kind = ErrorKind::CycleGraph;
  // NestsTooDeeply, TextTooLong: the file number and byte span of the construct the walk
  // stopped at.
  std::uint64_t file = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // TextTooLong: the bytes a walk may write.
  std::uint64_t bound = 0;

  static constexpr Error cycle_graph() { return Error{ErrorKind::CycleGraph}; }
  static constexpr Error nests_too_deeply(std::uint64_t file, std::uint64_t start, std::uint64_t end) {
    return Error{ErrorKind::NestsTooDeeply, file, start, end};
  }
  static constexpr Error text_too_long(std::uint64_t file, std::uint64_t start, std::uint64_t end,
                                       std::uint64_t bound) {
    return Error{ErrorKind::TextTooLong, file, start, end, bound};
  }

  // "graph has cycle", "the program nests too deeply here", "the program writes more text
  // than its budget"
  std::string_view what() const;
  // The text with the bound and its setting where there is one.
  std::string message() const;
  // "CycleGraph", "NestsTooDeeply", "TextTooLong"
  std::string_view debug() const;

  friend bool operator==(const Error&, const Error&) = default;
};

std::ostream& operator<<(std::ostream& os, const Error& e);

}  // namespace vyn_common
