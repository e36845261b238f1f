#pragma once
// The admission of a request body: one linear pass over its text, before anything parses
// it or acts on it, that takes exactly the texts the JSON parser takes (a leading UTF-8
// byte-order mark, the four JSON white-space bytes) and bounds what a value tree built
// from it may hold: each object, array and string, and the whole tree, whose bytes it
// estimates from every value it meets. Every body a server takes goes through it.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_rollup_utils::rpc {

// Far above what the system's own clients send (at most 14 levels, 12 names in an object,
// 1,280 values in an array and 130 bytes in a string: a contract deployment, a proof, a
// telemetry post, a signed request). One object, array or string within them stays small,
// but many of them may not: the tree bound is the body's whole. It passes the largest body
// the system itself takes, a function of the most operations a prover builds (65,536, some
// 36 MB as a tree), and keeps what any body costs a server, its tree and the text around
// it, well under 100 MB (a tree's peak is about 1.25 times its estimate, while it is freed).
inline constexpr size_t DEFAULT_MAX_MEMBERS = 256;            // names in one object
inline constexpr size_t DEFAULT_MAX_ELEMENTS = 262'144;       // values in one array below the top
inline constexpr size_t DEFAULT_MAX_STRING_BYTES = 65'536;    // one string as written, quotes left out
inline constexpr size_t DEFAULT_MAX_TREE_BYTES = 40 * 1024 * 1024;  // the whole body's value tree, estimated

struct JsonBounds {
  size_t max_depth = MAX_JSON_DEPTH;  // nested arrays and objects
  size_t max_members = DEFAULT_MAX_MEMBERS;
  size_t max_elements = DEFAULT_MAX_ELEMENTS;
  size_t max_string_bytes = DEFAULT_MAX_STRING_BYTES;
  size_t max_tree_bytes = DEFAULT_MAX_TREE_BYTES;
};

enum class AdmissionFault {
  NotJson,          // the parser would refuse the text
  TooDeep,          // "JSON nested deeper than N levels"
  TooManyMembers,   // "an object holds at most N members"
  TooManyElements,  // "an array holds at most N elements"
  TooManyRequests,  // the top-level array over its own bound: "a batch holds at most N requests"
  StringTooLong,    // "a string holds at most N bytes"
  TreeTooLarge,     // "a body's values take at most N bytes as a value tree"
};

struct AdmissionError {
  AdmissionFault fault;
  size_t bound = 0;   // the bound passed; 0 for NotJson
  size_t offset = 0;  // the byte where it showed
  size_t tree_bytes = 0;  // the tree's estimate up to there (a parser that stops there builds no more)
  // The display text: "invalid JSON at byte N" or the bound's sentence above.
  std::string what() const;
};

// What an admitted text would cost as a value tree: the bytes its values, containers,
// member nodes and string buffers take on the heap, from the parser's layout and the
// allocator's (within a few per cent of what it hands out).
struct Admitted {
  size_t tree_bytes = 0;
};

// Admits `text` under `bounds`; `top_elements`, when set, bounds the top-level array in
// place of `max_elements` (a JSON-RPC batch). The first fault met, left to right, is the
// answer, so a text refused for a bound may also not be JSON further on; a text admitted
// is JSON but for repeated member names, which the parsers find. Stops at the fault.
std::expected<Admitted, AdmissionError> admit_json(std::string_view text, const JsonBounds& bounds,
                                                   std::optional<size_t> top_elements = std::nullopt);

}  // namespace vyn_rollup_utils::rpc
