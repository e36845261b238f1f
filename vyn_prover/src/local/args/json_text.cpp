/*
 * Parses JSON text into a tree whose nodes remember the offset at which they ended, so later
 * checks can still name a line and column. The nlohmann parser reads through CountingIterator and
 * sends its events to TreeBuilder; both share one cursor owned by parse_json_text. position_text
 * and describe supply the wording for messages, and read_text_file loads a file with system-style
 * errors.
 */
#include "vyn_prover/local/args/json_text.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_prover::local::args {

namespace {

// A character iterator that leaves, where the reader can see it, how far the parser has
// read: SAX events carry no position of their own.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // A pointer to a cursor outside the iterator: the parser works on its own copies, whose p the
  // builder could not see.
  const char** cursor = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    *cursor = p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  // Compares the position alone, since both ends of a range share the cursor.
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p == b.p; }
};

// Builds the tree. An open container lives at the back of its parent's list, which grows
// only once the container is closed, so the pointers on the stack stay valid.
class TreeBuilder {
 public:
  TreeBuilder(JsonNode& root, const char* begin, const char** cursor) : root_(root), begin_(begin), cursor_(cursor) {}

  bool null() { return scalar(JsonNode{}); }
  bool boolean(bool v) {
    JsonNode n;
    n.kind = JsonNode::Kind::Bool;
    n.boolean = v;
    return scalar(std::move(n));
  }
  bool number_integer(int64_t v) {
    JsonNode n;
    // The parser uses this event for numbers written with a minus sign. "-0" arrives as 0 and so
    // becomes Unsigned.
    if (v >= 0) {
      n.kind = JsonNode::Kind::Unsigned;
      n.unsigned_value = static_cast<uint64_t>(v);
    } else {
      n.kind = JsonNode::Kind::Negative;
      n.negative_value = v;
    }
    return scalar(std::move(n));
  }
  bool number_unsigned(uint64_t v) {
    JsonNode n;
    n.kind = JsonNode::Kind::Unsigned;
    n.unsigned_value = v;
    return scalar(std::move(n));
  }
  // Integers too large for 64 bits also arrive here, so 18446744073709551616 becomes a Float and
  // is later refused as a wrong type, not as out of range.
  bool number_float(double v, const std::string&) {
    JsonNode n;
    n.kind = JsonNode::Kind::Float;
    n.float_value = v;
    return scalar(std::move(n));
  }
  bool string(std::string& v) {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    n.text = std::move(v);
    return scalar(std::move(n));
  }
  // JSON text cannot contain binary values; returning false would stop the parser.
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    JsonNode n;
    n.kind = JsonNode::Kind::Object;
    stack_.push_back(place(std::move(n)));
    return true;
  }
  bool key(std::string& k) {
    // Adds an empty node that place fills when the value arrives. Repeated keys stay as separate
    // members, which is how Reader can notice duplicates.
    stack_.back()->members.emplace_back(std::move(k), JsonNode{});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    JsonNode n;
    n.kind = JsonNode::Kind::Array;
    stack_.push_back(place(std::move(n)));
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    // The parser's own prefix names its exception type, not the reader's fault.
    if (const auto p = error_.find("] "); error_.starts_with("[json.exception.") && p != std::string::npos)
      error_.erase(0, p + 2);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  // Counts what the parser has read, which for a number includes the character that ended it: in
  // "[12,3]" the 12 gets offset 4, past the comma.
  size_t offset() const { return static_cast<size_t>(*cursor_ - begin_); }

  JsonNode* place(JsonNode n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return &root_;
    }
    JsonNode* parent = stack_.back();
    if (parent->kind == JsonNode::Kind::Object) {
      // key has already made the slot, so the value goes into the last member; an array gets a new
      // element instead.
      parent->members.back().second = std::move(n);
      return &parent->members.back().second;
    }
    parent->elements.push_back(std::move(n));
    return &parent->elements.back();
  }
  bool scalar(JsonNode n) {
    n.end = offset();
    place(std::move(n));
    return true;
  }
  bool close() {
    // Set when the closing bracket has been read, replacing the default the node had while open.
    stack_.back()->end = offset();
    stack_.pop_back();
    return true;
  }

  JsonNode& root_;
  const char* begin_;
  const char** cursor_;
  std::vector<JsonNode*> stack_;
  std::string error_;
};

}  // namespace

std::string describe(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Bool: return fmt::format("boolean `{}`", node.boolean);
    case JsonNode::Kind::Unsigned: return fmt::format("integer `{}`", node.unsigned_value);
    case JsonNode::Kind::Negative: return fmt::format("integer `{}`", node.negative_value);
    case JsonNode::Kind::Float: return fmt::format("floating point `{}`", node.float_value);
    // Dumped as JSON, so the text is quoted and its line breaks are escaped, keeping the message
    // on one line.
    case JsonNode::Kind::String: return "string " + nlohmann::json(node.text).dump();
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
  }
  return "value";
}

std::string position_text(std::string_view text, size_t offset) {
  // Clamped so that the loop cannot read past the text.
  offset = std::min(offset, text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return fmt::format("line {} column {}", line, offset - line_start);
}

std::expected<JsonNode, std::string> parse_json_text(std::string_view text) {
  // The tree's destructor recurses: the depth is bounded before anything is built.
  if (vyn_rollup_utils::rpc::json_nesting_depth(text) > vyn_rollup_utils::rpc::MAX_JSON_DEPTH)
    return std::unexpected(fmt::format("JSON nested deeper than {} levels", vyn_rollup_utils::rpc::MAX_JSON_DEPTH));
  JsonNode root;
  const char* cursor = text.data();
  TreeBuilder builder(root, text.data(), &cursor);
  CountingIterator first{text.data(), &cursor};
  CountingIterator last{text.data() + text.size(), &cursor};
  // The last argument asks for strict parsing, so anything but blanks after the value is an error:
  // "[] x" fails.
  if (!nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true))
    return std::unexpected(builder.error().empty() ? std::string("invalid JSON text") : builder.error());
  return root;
}

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  std::error_code ec;
  // Tested first because on Linux a directory can be opened as a stream and fail only when read.
  // With ec given, a missing path gives false instead of throwing, and the open below reports it.
  if (std::filesystem::is_directory(path, ec))
    return std::unexpected(fmt::format("cannot read {}: {} (os error {})", path, std::strerror(EISDIR), EISDIR));
  // Cleared so that an older error is not blamed on this open; if the stream fails without setting
  // it, ENOENT is assumed.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int e = errno != 0 ? errno : ENOENT;
    return std::unexpected(fmt::format("cannot read {}: {} (os error {})", path, std::strerror(e), e));
  }
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}: {} (os error {})", path, std::strerror(EIO), EIO));
  return out.str();
}

}  // namespace vyn_prover::local::args
