#pragma once
// JSON text as the user's files hold it (batches of calls, job trackers), read into a tree
// that keeps every member of an object in text order, repeats included, and where each value
// ends in the text: readers decide what a repeat means and name the line and column of a
// value they refuse.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn_prover::local::args {

struct JsonNode {
  enum class Kind : uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t unsigned_value = 0;
  int64_t negative_value = 0;
  double float_value = 0;
  std::string text;
  std::vector<JsonNode> elements;
  std::vector<std::pair<std::string, JsonNode>> members;
  // Byte offset in the text just past the value (for arrays and objects, past the closing
  // bracket).
  size_t end = 0;
};

// The value as an error names it: "string \"x\"", "integer `-1`", "map", ...
std::string describe(const JsonNode& node);

// "line L column C" of a byte offset (both from 1).
std::string position_text(std::string_view text, size_t offset);

// The whole text as one value: at most 512 levels deep, nothing but blanks after it. A
// syntax error is the parser's message with its line and column.
std::expected<JsonNode, std::string> parse_json_text(std::string_view text);

// A file's whole content; the operating system's error text when it cannot be read.
std::expected<std::string, std::string> read_text_file(const std::string& path);

}  // namespace vyn_prover::local::args
