#include "vyn_core/cli/user_words.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/log_text.hpp"
#include "vyn_core/data/vhashout.hpp"

namespace vyn_core::cli {

namespace {

constexpr std::string_view FAILED = "rpc call failed `RpcError { code: ";
// The prove proxy's client says whose refusal it carries.
constexpr std::string_view PROXY = "prove proxy ";

// "VHashOut(HashOut { elements: [a, b, c, d] })" at `at`: the key's text and the length read.
std::optional<std::pair<std::string, size_t>> hash_at(std::string_view text, size_t at) {
  constexpr std::string_view open = "VHashOut(HashOut { elements: [";
  constexpr std::string_view close = "] })";
  if (text.substr(at, open.size()) != open) return std::nullopt;
  size_t p = at + open.size();
  std::array<uint64_t, 4> e{};
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.substr(p, 2) != ", ") return std::nullopt;
      p += 2;
    }
    const auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), e[i]);
    if (ec != std::errc{} || e[i] >= field::GoldilocksField::ORDER) return std::nullopt;
    p = static_cast<size_t>(end - text.data());
  }
  if (text.substr(p, close.size()) != close) return std::nullopt;
  return std::pair{vyn_core::VHashOut::from_elements(e[0], e[1], e[2], e[3]).to_string(), p + close.size() - at};
}

std::string keys_as_printed(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (auto h = hash_at(text, i)) {
      out += h->first;
      i += h->second;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The refusal at `at` (the start of FAILED): its message and data, and the length read.
struct Refusal {
  std::string message;
  std::string data;  // empty: none
  size_t length = 0;
};

std::optional<Refusal> refusal_at(std::string_view text, size_t at) {
  size_t p = at + FAILED.size();
  const size_t message = text.find(", message: \"", p);
  if (message == std::string_view::npos) return std::nullopt;
  p = message + 12;
  Refusal r;
  for (;; ++p) {
    if (p >= text.size()) return std::nullopt;
    if (text[p] == '\\' && p + 1 < text.size()) {
      r.message += text[++p];
      continue;
    }
    if (text[p] == '"') break;
    r.message += text[p];
  }
  ++p;
  constexpr std::string_view none = ", data: None }`", some = ", data: Some(";
  if (text.substr(p, none.size()) == none) {
    r.length = p + none.size() - at;
    return r;
  }
  if (text.substr(p, some.size()) != some) return std::nullopt;
  p += some.size();
  const size_t end = text.find(") }`", p);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string data(text.substr(p, end - p));
  const auto j = nlohmann::json::parse(data, nullptr, false);
  // A string's escapes are undone by the parse: its text is shown as text again.
  r.data = j.is_string() ? util::log_text(j.get<std::string>()) : j.is_null() ? std::string() : util::log_text(data);
  r.length = end + 4 - at;
  return r;
}

}  // namespace

std::string user_words(const std::string& text) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(FAILED); at != std::string::npos; at = text.find(FAILED, at + 1)) {
    auto r = refusal_at(text, at);
    if (!r) continue;
    // The client's operation name, or its "vyn", stands before: the refusal is said instead.
    size_t start = at;
    std::string who = "the node refused the call: ";
    const size_t word = text.rfind(' ', at >= 2 ? at - 2 : 0);
    const size_t word_start = word == std::string::npos || word < from ? from : word + 1;
    if (at >= from + PROXY.size() && std::string_view(text).substr(at - PROXY.size(), PROXY.size()) == PROXY) {
      start = at - PROXY.size();
      who = "the prove proxy refused the call: ";
    } else if (at > word_start && text[at - 1] == ' ') {
      const std::string_view op(text.data() + word_start, at - 1 - word_start);
      if (!op.empty() && op.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string_view::npos) {
        start = word_start;
        if (op != "vyn") who = "the node refused " + std::string(op) + ": ";
      }
    }
    out.append(text, from, start - from);
    out += who + r->message;
    if (!r->data.empty()) out += ": " + r->data;
    from = at + r->length;
    at = from - 1;
  }
  out.append(text, from, std::string::npos);
  return keys_as_printed(out);
}

ErrorReport user_words(ErrorReport report) {
  report.message = user_words(report.message);
  for (auto& c : report.causes) c = user_words(c);
  return report;
}

}  // namespace vyn_core::cli
