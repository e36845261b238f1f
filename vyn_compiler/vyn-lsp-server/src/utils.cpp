#include "utils.hpp"

#include <algorithm>

#include <cstdlib>
#include <unordered_set>

#include <cstdio>

#include "error.hpp"
#include "vyn_sema/visualizer.hpp"

namespace vyn_lsp {

namespace fs = std::filesystem;

// ---- URIs ------------------------------------------------------------------------------

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Invalid escapes stay as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool keep_in_path(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

std::string percent_encode_path(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (keep_in_path(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// RFC 3986 dot-segment removal on a decoded absolute path.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t i = 1;
  bool trailing = false;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view seg = path.substr(i, j - i);
    trailing = false;
    if (seg == ".") {
      trailing = true;
    } else if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      trailing = true;
    } else {
      segments.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : segments) {
    out += '/';
    out += seg;
  }
  if (out.empty() || trailing) out += '/';
  return out;
}

std::string option_debug(const std::optional<std::string>& v) {
  return v ? "Some(" + quote_text(*v) + ")" : "None";
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Url url;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    url.scheme += c;
  }
  std::string_view rest = text.substr(colon + 1);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string host(rest.substr(0, slash));
    for (char& c : host) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    url.host = std::move(host);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  url.path = percent_decode(rest);
  if (url.scheme == "file") {
    if (url.path.empty()) url.path = "/";
    if (url.path.front() == '/') url.path = remove_dot_segments(url.path);
  }
  return url;
}

std::string Url::text() const {
  std::string out = scheme + ":";
  if (host) out += "//" + *host;
  out += percent_encode_path(path);
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::debug() const {
  return "Url { scheme: " + quote_text(scheme) + ", host: " + option_debug(host) + ", path: " +
         quote_text(percent_encode_path(path)) + ", query: " + option_debug(query) +
         ", fragment: " + option_debug(fragment) + " }";
}

std::optional<fs::path> uri_to_path(std::string_view uri) {
  if (uri.size() > kMaxUriBytes) return std::nullopt;
  auto url = parse_url(uri);
  if (!url || url->scheme != "file") return std::nullopt;
  if (url->host && !url->host->empty() && *url->host != "localhost") return std::nullopt;
  if (url->path.empty() || url->path.front() != '/') return std::nullopt;
  if (url->path.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(url->path);
}

std::optional<fs::path> try_uri_to_path(std::string_view uri, std::source_location loc) {
  auto path = uri_to_path(uri);
  if (!path) trace("uri", quote_text(uri_debug(uri) + " to_file_path error"), loc);
  return path;
}

std::optional<std::string> path_to_uri(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  const std::string& s = path.native();
  if (s.find('\0') != std::string::npos) return std::nullopt;
  return "file://" + percent_encode_path(s);
}

std::string normalize_uri(std::string_view uri) {
  auto url = parse_url(uri);
  return url ? url->text() : std::string(uri);
}

std::string uri_debug(std::string_view uri) {
  if (uri.size() > kTraceBound) return quote_text(cut_text(uri));
  auto url = parse_url(uri);
  return url ? url->debug() : quote_text(uri);
}

// ---- traces ----------------------------------------------------------------------------

std::string cut_text(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size() - cut) + " more bytes)";
}

void trace(std::string_view label, std::string_view value, std::source_location loc) {
  std::string line = "[";
  line += loc.file_name();
  line += ":" + std::to_string(loc.line()) + ":" + std::to_string(loc.column()) + "] ";
  line += label;
  line += " = ";
  line += cut_text(value);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void err_line(std::string_view text) {
  std::string line = cut_text(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// ---- positions -------------------------------------------------------------------------

json to_json(const LspPosition& p) { return json{{"line", p.line}, {"character", p.character}}; }
json to_json(const LspRange& r) { return json{{"start", to_json(r.start)}, {"end", to_json(r.end)}}; }

std::string debug_string(const Position& p) {
  return "Position { file_id: " + vyn_common::to_string(p.file_id) + ", line: " + std::to_string(p.line) +
         ", column: " + std::to_string(p.column) + " }";
}

namespace {

// Walks the lines as a standard line iterator yields them: (start in bytes, length
// without the line end). Stops when `f` returns true.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  std::size_t index = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::size_t len = (nl == std::string_view::npos ? text.size() : nl) - pos;
    if (nl != std::string_view::npos && len > 0 && text[pos + len - 1] == '\r') --len;
    if (f(index, len)) return;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
    ++index;
  }
}

}  // namespace

LspPosition offset_to_position(std::uint64_t offset, std::string_view text) {
  // Every line end counts as one byte, as in offset_from_position.
  std::uint64_t s = 0;
  std::uint64_t lines = 0;
  std::optional<LspPosition> found;
  for_each_line(text, [&](std::size_t i, std::size_t len) {
    lines = i + 1;
    const std::uint64_t e = s + len + 1;
    if (offset < e) {
      found = LspPosition{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(offset - s)};
      return true;
    }
    s = e;
    return false;
  });
  if (found) return *found;
  return LspPosition{static_cast<std::uint32_t>(lines), 0};
}

LspRange span_to_range(const Location& location, std::string_view text) {
  return LspRange{offset_to_position(location.start, text), offset_to_position(location.end, text)};
}

LineIndex::LineIndex(std::string_view text) {
  std::uint64_t s = 0;
  for_each_line(text, [&](std::size_t, std::size_t len) {
    s += len + 1;
    ends_.push_back(s);
    return false;
  });
}

LspPosition LineIndex::position(std::uint64_t offset) const {
  const auto it = std::upper_bound(ends_.begin(), ends_.end(), offset);
  const auto line = static_cast<std::size_t>(it - ends_.begin());
  if (it == ends_.end()) return LspPosition{static_cast<std::uint32_t>(line), 0};
  const std::uint64_t start = line == 0 ? 0 : ends_[line - 1];
  return LspPosition{static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(offset - start)};
}

std::uint64_t offset_from_position(std::string_view text, const Position& position) {
  std::uint64_t before = 0;
  std::optional<std::uint64_t> found;
  for_each_line(text, [&](std::size_t i, std::size_t len) {
    if (i == position.line) {
      found = before + std::min<std::uint64_t>(position.column, len);
      return true;
    }
    before += len + 1;
    return false;
  });
  return found ? *found : text.size();
}

// ---- errors as diagnostics -------------------------------------------------------------

std::string format_expected_pretty(const std::vector<std::string>& expected) {
  if (expected.empty()) return "(no expected tokens)";
  std::vector<std::string> names;
  names.reserve(expected.size());
  for (std::string_view name : expected) {
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    std::string clean;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == '"') continue;
      clean += name[i];
    }
    names.push_back(std::move(clean));
  }
  if (names.size() == 1) return names[0];
  std::string out;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out + " or " + names.back();
}

namespace {

template <class P>
void locate(ErrorDiagnostic& d, const Location& location, const P& program) {
  const auto& files = program.file_resolver;
  const auto path = files.path(location.file_id);
  const std::string_view text = path ? files.text(location.file_id) : std::string_view{};
  d.path = path;
  d.range = span_to_range(location, text);
}

}  // namespace

ErrorDiagnostic parse_error_to_diagnostic(const vyn_parser::Error& error, const frontend::Program& program) {
  using K = vyn_parser::ErrorKind;
  ErrorDiagnostic d;
  switch (error.kind) {
    case K::InvalidToken: d.message = "Invalid token"; break;
    case K::UnrecognizedEof:
      d.message = "Unexpected EOF. Expected one of: " + format_expected_pretty(error.expected);
      break;
    case K::UnrecognizedToken:
      d.message = "Unrecognized token '" + error.token + "', expected one of: " + format_expected_pretty(error.expected);
      break;
    case K::ExtraToken: d.message = "Extra token '" + error.token + "'"; break;
    case K::NestingTooDeep:
    case K::RepeatTooLarge:
    case K::TooManyNodes: d.message = error.what(); break;
    default:
      d.message = error.what();
      return d;
  }
  locate(d, error.location, program);
  return d;
}

namespace {

std::optional<Location> location_of(const vyn_sema::Error& error) {
  return std::visit(
      [](const auto& k) -> std::optional<Location> {
        using K = std::decay_t<decltype(k)>;
        namespace e = vyn_sema::errors;
        if constexpr (std::is_same_v<K, e::FreeFormError> || std::is_same_v<K, e::CommonError>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<K, e::UnresolvedTraitMethod>) {
          return k.method_location;
        } else {
          return k.location;
        }
      },
      error.kind);
}

}  // namespace

ErrorDiagnostic typecheck_error_to_diagnostic(const vyn_sema::Error& error, const Ctx& ctx) {
  namespace e = vyn_sema::errors;
  const auto& interner = ctx.program().interner;
  auto name = [&](vyn_ast::IdentId id) { return std::string(interner[id].text()); };
  ErrorDiagnostic d;
  if (const auto* m = error.get_if<e::TypeMismatch>()) {
    std::string expected;
    for (std::size_t i = 0; i < m->expected.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += ctx.debug_type(m->expected[i]);
    }
    d.message = "Type mismatch. Expected " + expected + ", found " + ctx.debug_type(m->found) + ".";
  } else if (const auto* s = error.get_if<e::InvalidPathSegment>()) {
    d.message = "Invalid path segment: " + s->segment;
  } else if (const auto* u = error.get_if<e::UnresolvedType>()) {
    d.message = "Unresolved type: " + name(u->resolved_type);
  } else if (const auto* v = error.get_if<e::VariableAlreadyDefined>()) {
    d.message = "Variable already defined: " + name(v->variable);
  } else if (const auto* iv = error.get_if<e::ImmutableVariable>()) {
    d.message = "Variable " + name(iv->variable) + " is immutable";
  } else if (const auto* r = error.get_if<e::InvalidReturn>()) {
    d.message = "Invalid return: " + r->message;
  } else {
    d.message = error.what();
  }
  // Every error that carries a location is shown there.
  if (auto location = location_of(error)) locate(d, *location, ctx.program());
  return d;
}

json make_diagnostic(const LspRange& range, const std::string& message) {
  return json{{"range", to_json(range)}, {"severity", 1}, {"source", "vyn-lsp"}, {"message", bounded_text(message)}};
}

std::string bounded_text(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t cut = max;
  // Not inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\u2026";
  return text;
}

std::size_t max_references_from_environment() {
  const char* v = std::getenv(kMaxReferencesSetting);
  if (v == nullptr || *v == '\0') return kDefaultMaxReferences;
  std::size_t n = 0;
  for (const char* p = v; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || n > (SIZE_MAX - 9) / 10) return kDefaultMaxReferences;
    n = n * 10 + static_cast<std::size_t>(*p - '0');
  }
  return n > 0 ? n : kDefaultMaxReferences;
}

// ---- the reference index ---------------------------------------------------------------

bool is_populated(const Ctx& ctx) {
  const auto& t = ctx.symbol_table;
  return !t.scopes.empty() || !t.scope_stack.empty() || !t.frames.empty() || !t.types.empty() ||
         !t.constants.empty() || !t.variables.empty() || !t.modules.empty() || !t.module_stack.empty();
}

std::optional<std::uint32_t> resolve_node_at(const vyn_sema::LocationIndices& indices, const Location& location) {
  if (indices.files.empty()) return std::nullopt;
  auto it = indices.files.find(location.file_id);
  if (it == indices.files.end()) return std::nullopt;
  if (auto n = it->second.get(location.start)) return n;
  if (location.start > 0) return it->second.get(location.start - 1);
  return std::nullopt;
}

Location reference_location(const Ctx& ctx, const vyn_sema::ReferenceId& id) {
  return std::visit(
      [&](const auto& k) -> Location {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, vyn_ast::ModuleId>) {
          return ctx.symbol_table.module(k).location;
        } else if constexpr (std::is_same_v<K, vyn_sema::TypeId>) {
          return std::visit(
              [](const auto& t) -> Location {
                using T = std::decay_t<decltype(t)>;
                if constexpr (std::is_same_v<T, vyn_sema::CheckedStructNode> ||
                              std::is_same_v<T, vyn_sema::CheckedEnumNode> ||
                              std::is_same_v<T, vyn_sema::CheckedFunctionNode> ||
                              std::is_same_v<T, vyn_sema::CheckedTraitNode> ||
                              std::is_same_v<T, vyn_sema::CheckedLambdaFunctionNode> ||
                              std::is_same_v<T, vyn_sema::CheckedGenericParameter>) {
                  return t.location;
                } else {
                  return Location{};
                }
              },
              ctx.symbol_table.type(k).kind);
        } else if constexpr (std::is_same_v<K, vyn_sema::VarId>) {
          return ctx.symbol_table.variable(k).location;
        } else {
          return k.location;
        }
      },
      id.kind);
}

namespace {

// The node a node stands for: a use site leads to its definition.
std::optional<std::uint32_t> target_of(const Ctx& ctx, std::uint32_t node) {
  const auto& graph = ctx.reference_graph;
  if (!std::holds_alternative<vyn_sema::ReferenceId::Site>(graph.node(node).kind)) return node;
  const auto& out = graph.outgoing(node);
  if (out.empty()) return std::nullopt;
  return out.front();
}

std::optional<std::uint32_t> target_at(const Ctx& ctx, const Location& location) {
  auto node = resolve_node_at(ctx.location_indices, location);
  if (!node) return std::nullopt;
  return target_of(ctx, *node);
}

bool is_marked_site(const vyn_sema::ReferenceId& id) {
  const auto* site = std::get_if<vyn_sema::ReferenceId::Site>(&id.kind);
  return site != nullptr && site->is_self;
}

}  // namespace

std::optional<Location> goto_definition(const Ctx& ctx, const Location& location) {
  auto target = target_at(ctx, location);
  if (!target) return std::nullopt;
  return reference_location(ctx, ctx.reference_graph.node(*target));
}

std::optional<std::vector<Location>> find_all_references(const Ctx& ctx, const Location& location,
                                                         bool include_declaration, bool include_marked,
                                                         std::size_t max) {
  auto target = target_at(ctx, location);
  if (!target) return std::nullopt;
  const auto& graph = ctx.reference_graph;
  const auto& target_id = graph.node(*target);
  std::vector<Location> out;
  // A use inside a repeat or an instance is recorded once per copy, all at one place.
  struct LocationHash {
    std::size_t operator()(const Location& l) const {
      std::size_t h = std::hash<std::uint64_t>{}(l.file_id.value);
      h = h * 1000003u ^ std::hash<std::uint64_t>{}(l.start);
      return h * 1000003u ^ std::hash<std::uint64_t>{}(l.end);
    }
  };
  std::unordered_set<Location, LocationHash> seen;
  const auto add = [&](const Location& l) {
    if (out.size() < max && seen.insert(l).second) out.push_back(l);
  };
  if (include_declaration && (include_marked || !is_marked_site(target_id))) add(reference_location(ctx, target_id));
  const auto& incoming = graph.incoming(*target);
  for (auto it = incoming.rbegin(); it != incoming.rend() && out.size() < max; ++it) {
    const auto& source = graph.node(*it);
    if (!include_marked && is_marked_site(source)) continue;
    add(reference_location(ctx, source));
  }
  return out;
}

std::optional<std::string> hover(const Ctx& ctx, const Location& location) {
  auto target = target_at(ctx, location);
  if (!target) return std::nullopt;
  const auto& id = ctx.reference_graph.node(*target);
  const auto& interner = ctx.program().interner;
  if (const auto* m = std::get_if<vyn_ast::ModuleId>(&id.kind)) {
    const auto& module = ctx.symbol_table.module(*m);
    std::string text = module.visibility == vyn_ast::Visibility::Public ? "pub " : "";
    return text + "mod " + std::string(interner[module.name.id].text());
  }
  if (const auto* v = std::get_if<vyn_sema::VarId>(&id.kind)) {
    const auto& var = ctx.symbol_table.variable(*v);
    return std::string(interner[var.name.id].text()) + " : " + ctx.debug_type(var.ty);
  }
  if (const auto* t = std::get_if<vyn_sema::TypeId>(&id.kind)) return ctx.debug_type(*t);
  return std::nullopt;
}

std::optional<std::string_view> file_text(const Ctx& ctx, FileId id) {
  const auto& files = ctx.program().file_resolver;
  if (!files.path(id)) return std::nullopt;
  return files.text(id);
}

std::optional<fs::path> file_path(const Ctx& ctx, FileId id) { return ctx.program().file_resolver.path(id); }

}  // namespace vyn_lsp
