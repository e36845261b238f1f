#pragma once
// File URIs, trace lines, protocol positions, errors as diagnostics and the queries of
// the reference index.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "frontend.hpp"
#include "framework.hpp"
#include "vyn_ast/ident.hpp"

namespace vyn_lsp {

using vyn_ast::Location;
using vyn_common::FileId;
using Ctx = vyn_sema::TypeCheckerVisitorContext;

// ---- URIs ------------------------------------------------------------------------------

// A parsed URI: scheme in lower case, path with dot segments removed (still encoded).
struct Url {
  std::string scheme;
  std::optional<std::string> host;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string text() const;
  // Lists the parts, as in: Url { scheme: "file", host: None, path: "/a.vyn", ... }
  std::string debug() const;
};

std::optional<Url> parse_url(std::string_view text);
// The longest URI that can name a local file: "file://localhost" and the longest path with
// every byte percent-encoded. A longer one is refused where it is read, never copied.
inline constexpr std::size_t kMaxUriBytes = 16 + 3 * 4096;
// The local path of a file URI (host empty or localhost), or nothing.
std::optional<std::filesystem::path> uri_to_path(std::string_view uri);
// As uri_to_path, with a trace line when the URI is no local file.
std::optional<std::filesystem::path> try_uri_to_path(std::string_view uri,
                                                     std::source_location loc = std::source_location::current());
// The file URI of an absolute path, or nothing.
std::optional<std::string> path_to_uri(const std::filesystem::path& path);
// The URI as a URL parser would print it (for comparing two spellings); itself when unparsable.
std::string normalize_uri(std::string_view uri);
// The URI's debug form: its parts when it parses, else the text quoted.
std::string uri_debug(std::string_view uri);

// ---- traces ----------------------------------------------------------------------------

// What a line of standard error holds of a value at most: a message's text may be as long
// as the message.
inline constexpr std::size_t kTraceBound = 4096;
// `text` cut to `max` bytes (not inside a UTF-8 sequence), with the count of bytes left out.
std::string cut_text(std::string_view text, std::size_t max = kTraceBound);

// "[file:line:column] label = value" on standard error, the value cut to the bound.
void trace(std::string_view label, std::string_view value,
           std::source_location loc = std::source_location::current());
// A plain line on standard error, cut to the bound.
void err_line(std::string_view text);

// ---- positions -------------------------------------------------------------------------

struct LspPosition {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  friend bool operator==(const LspPosition&, const LspPosition&) = default;
};
struct LspRange {
  LspPosition start, end;
  friend bool operator==(const LspRange&, const LspRange&) = default;
};
json to_json(const LspPosition& p);
json to_json(const LspRange& r);

// A query position: zero-based line and byte column in one file.
struct Position {
  FileId file_id{};
  std::size_t line = 0;
  std::size_t column = 0;
};
std::string debug_string(const Position& p);

LspPosition offset_to_position(std::uint64_t offset, std::string_view text);
LspRange span_to_range(const Location& location, std::string_view text);

// The line ends of a text, found once: positions of many offsets of one text (a references
// answer) in log time each, as offset_to_position gives them.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  LspPosition position(std::uint64_t offset) const;
  LspRange range(const Location& location) const { return {position(location.start), position(location.end)}; }

 private:
  // Where each line's counted end lies (its length plus one line-end byte after its start).
  std::vector<std::uint64_t> ends_;
};
std::uint64_t offset_from_position(std::string_view text, const Position& position);

// ---- errors as diagnostics -------------------------------------------------------------

std::string format_expected_pretty(const std::vector<std::string>& expected);

struct ErrorDiagnostic {
  std::string message;
  std::optional<std::filesystem::path> path;
  std::optional<LspRange> range;
};

ErrorDiagnostic parse_error_to_diagnostic(const vyn_parser::Error& error, const frontend::Program& program);
ErrorDiagnostic typecheck_error_to_diagnostic(const vyn_sema::Error& error, const Ctx& ctx);

// The failure of the editor check.
struct LspCheckError {
  enum class Kind : std::uint8_t { Parse, Message, Type };
  Kind kind = Kind::Message;
  ErrorDiagnostic diagnostic;  // Parse, Type
  std::string message;         // Message
  // The check stopped for memory: it may fit once the context kept is let go.
  bool ran_out_of_memory = false;
};

// The published diagnostic: range, severity 1, source "vyn-lsp", message (cut to
// kMaxAnswerText).
json make_diagnostic(const LspRange& range, const std::string& message);

// ---- bounds of answers -----------------------------------------------------------------

// A text of an answer that grows with the source (a hover of a large type, a message that
// shows a value) is cut here, at a character boundary, and ends with an ellipsis.
inline constexpr std::size_t kMaxAnswerText = std::size_t{64} << 10;
std::string bounded_text(std::string text, std::size_t max = kMaxAnswerText);

// The most locations a references answer lists, and the setting that changes it.
inline constexpr std::size_t kDefaultMaxReferences = 10000;
inline constexpr const char* kMaxReferencesSetting = "PELKO_MAX_REFERENCES";
// The setting where it reads as a decimal above 0, else the default.
std::size_t max_references_from_environment();

// ---- the reference index ---------------------------------------------------------------

// Whether a check filled the context (some table of its symbol table is non-empty).
bool is_populated(const Ctx& ctx);
std::optional<std::uint32_t> resolve_node_at(const vyn_sema::LocationIndices& indices, const Location& location);
Location reference_location(const Ctx& ctx, const vyn_sema::ReferenceId& id);
std::optional<Location> goto_definition(const Ctx& ctx, const Location& location);
// Each location once, in the order first met, and at most `max` of them.
std::optional<std::vector<Location>> find_all_references(const Ctx& ctx, const Location& location,
                                                         bool include_declaration, bool include_marked,
                                                         std::size_t max = SIZE_MAX);
std::optional<std::string> hover(const Ctx& ctx, const Location& location);

// The text and path the file resolver holds under an id.
std::optional<std::string_view> file_text(const Ctx& ctx, FileId id);
std::optional<std::filesystem::path> file_path(const Ctx& ctx, FileId id);

}  // namespace vyn_lsp
