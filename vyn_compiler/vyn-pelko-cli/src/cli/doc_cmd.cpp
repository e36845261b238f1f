#include "cli/doc_cmd.hpp"

#include <algorithm>
#include <array>

namespace pelko::doc_cmd {

namespace {

constexpr std::uint64_t kFieldOrder = 0xFFFFFFFF00000001ULL;

// Unicode white space as UTF-8 sequences, the ASCII ones first.
bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

std::size_t space_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (ascii_space(c)) return 1;
  static constexpr std::array<std::string_view, 19> kWide = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view w : kWide) {
    if (s.substr(i, w.size()) == w) return w.size();
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  for (std::size_t n; !s.empty() && (n = space_at(s, 0)) > 0;) s.remove_prefix(n);
  while (!s.empty()) {
    std::size_t cut = 0;
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      if (space_at(s, s.size() - len) == len) {
        cut = len;
        break;
      }
    }
    if (cut == 0) break;
    s.remove_suffix(cut);
  }
  return s;
}

// Digits of one base with an optional leading '+' and underscores anywhere but first.
std::optional<mpz_class> big_number(std::string_view s, int base) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '_') return std::nullopt;
  std::string digits;
  for (char c : s) {
    if (c == '_') continue;
    const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!ok) return std::nullopt;
    digits.push_back(c);
  }
  if (digits.empty()) return std::nullopt;
  return mpz_class(digits, base);
}

std::vector<CommentParamValue> values_after(const vyn_ast::Comment& c, std::string_view prefix) {
  const std::string text = normalised(c.text);
  if (!std::string_view(text).starts_with(prefix)) return {};
  std::string_view rest = trim(std::string_view(text).substr(prefix.size()));
  std::vector<CommentParamValue> out;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = trim(rest.substr(0, comma));
    if (!piece.empty()) out.push_back(parse_value(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr std::array<std::string_view, 6> kStandardKeys = {"description", "author", "version",
                                                           "tags",        "complexity", "example"};

}  // namespace

std::uint64_t CommentParamValue::to_field_u64() const {
  if (const auto* b = std::get_if<Bool>(&kind)) return b->value ? 1 : 0;
  if (const auto* u = std::get_if<U32>(&kind)) return u->value;
  mpz_class r = std::get<Big>(kind).value % mpz_class(std::to_string(kFieldOrder));
  return std::stoull(r.get_str());
}

bool operator==(const CommentParamValue& a, const CommentParamValue& b) {
  if (a.kind.index() != b.kind.index()) return false;
  if (const auto* x = std::get_if<CommentParamValue::Bool>(&a.kind)) {
    return x->value == std::get<CommentParamValue::Bool>(b.kind).value;
  }
  if (const auto* x = std::get_if<CommentParamValue::U32>(&a.kind)) {
    return x->value == std::get<CommentParamValue::U32>(b.kind).value;
  }
  return std::get<CommentParamValue::Big>(a.kind).value == std::get<CommentParamValue::Big>(b.kind).value;
}

std::string normalised(std::string_view text) {
  std::string_view s = trim(text);
  if (s.size() >= 2 && s.starts_with("//")) s = trim(s.substr(2));
  return std::string(s);
}

bool is_metadata_comment(const vyn_ast::Comment& c, std::string_view key) {
  const std::string text = normalised(c.text);
  return text.size() > key.size() && std::string_view(text).starts_with(key) && text[key.size()] == ':';
}

std::optional<std::string> parse_metadata_content(const vyn_ast::Comment& c, std::string_view key) {
  if (!is_metadata_comment(c, key)) return std::nullopt;
  const std::string text = normalised(c.text);
  return std::string(trim(std::string_view(text).substr(key.size() + 1)));
}

std::vector<CommentParamValue> parse_input_values(const vyn_ast::Comment& c) { return values_after(c, "input:"); }
std::vector<CommentParamValue> parse_output_values(const vyn_ast::Comment& c) { return values_after(c, "output:"); }

CommentParamValue parse_value(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  if (lower == "true") return {CommentParamValue::Bool{true}};
  if (lower == "false") return {CommentParamValue::Bool{false}};
  if (text.starts_with("0x") || text.starts_with("0X")) {
    if (auto v = big_number(text.substr(2), 16)) return {CommentParamValue::Big{*v}};
  }
  {
    std::string_view d = text;
    if (!d.empty() && d.front() == '+') d.remove_prefix(1);
    if (!d.empty() && std::all_of(d.begin(), d.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      std::uint64_t v = 0;
      bool fits = true;
      for (char ch : d) {
        v = v * 10 + std::uint64_t(ch - '0');
        if (v > UINT32_MAX) {
          fits = false;
          break;
        }
      }
      if (fits) return {CommentParamValue::U32{std::uint32_t(v)}};
    }
  }
  if (auto v = big_number(text, 10)) return {CommentParamValue::Big{*v}};
  return {CommentParamValue::Big{mpz_class(0)}};
}

std::vector<CommentParamValue> FunctionNode::get_input_parameters_from_comments() const {
  std::vector<CommentParamValue> out;
  for (const auto& c : comments) {
    auto v = parse_input_values(c);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

std::vector<CommentParamValue> FunctionNode::get_output_parameters_from_comments() const {
  std::vector<CommentParamValue> out;
  for (const auto& c : comments) {
    auto v = parse_output_values(c);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

std::unordered_map<std::string, std::string> FunctionNode::get_all_metadata() const {
  std::unordered_map<std::string, std::string> map;
  for (std::string_view key : kStandardKeys) {
    for (const auto& c : comments) {
      if (auto v = parse_metadata_content(c, key)) {
        map.emplace(std::string(key), std::move(*v));
        break;
      }
    }
  }
  for (const auto& c : comments) {
    const std::string text = normalised(c.text);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) continue;
    const std::string key(trim(std::string_view(text).substr(0, colon)));
    if (std::find(kStandardKeys.begin(), kStandardKeys.end(), key) != kStandardKeys.end() || key == "input" ||
        key == "output" || !std::all_of(key.begin(), key.end(), is_key_char)) {
      continue;
    }
    if (auto v = parse_metadata_content(c, key)) map[key] = std::move(*v);
  }
  return map;
}

std::unordered_map<std::string, FunctionNode> extract_function_metadata_from_context(
    vyn_sema::TypeCheckerVisitorContext& ctx, const std::vector<std::string>& names) {
  std::unordered_map<std::string, FunctionNode> out;
  for (const std::string& name : names) {
    const auto id = ctx.program().interner.intern_ident(name);
    if (ctx.symbol_table.modules.empty()) continue;
    const auto scope = ctx.symbol_table.modules.front().scope_id;
    const auto type_id = ctx.symbol_table.get_type_id(scope, id);
    if (!type_id) continue;
    const auto* fn = ctx.symbol_table.type(*type_id).get_if<vyn_sema::CheckedFunctionNode>();
    if (fn == nullptr) continue;
    FunctionNode node{fn->comments, fn->parameters, fn->attrs};
    const bool has_input = std::any_of(node.comments.begin(), node.comments.end(), [](const vyn_ast::Comment& c) {
      return normalised(c.text).starts_with("input:");
    });
    if (!has_input) continue;
    out.insert_or_assign(name, std::move(node));
  }
  return out;
}

}  // namespace pelko::doc_cmd
