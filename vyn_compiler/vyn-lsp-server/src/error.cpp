/*
 * Turns a VLspError into its display text, its debug text and its JSON-RPC code. Both texts visit
 * the variant and choose a form by the alternative held, with quote_text escaping the strings that
 * the debug forms embed. The code depends only on the alternative's position in the variant.
 */
#include "error.hpp"

#include <cstdio>

namespace vyn_lsp {

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes of 0x80 and above are not negative and taken for control characters;
  // UTF-8 text passes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_path(const std::filesystem::path& path) { return quote_text(path.string()); }

namespace {

std::string io_debug(const std::error_code& e) {
  return "Os { code: " + std::to_string(e.value()) + ", message: " + quote_text(e.message()) + " }";
}

}  // namespace

std::string VLspError::what() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        // The final else stands for Other, so a new alternative without a branch of its own lands
        // there and compiles only if it has a matching error.display.
        if constexpr (std::is_same_v<K, InvalidUri>) return "Invalid URI: " + k.text;
        else if constexpr (std::is_same_v<K, UriToPathError>) return "Failed to convert URI to file path: " + k.text;
        else if constexpr (std::is_same_v<K, FileIdNotFound>) return "Failed to resolve file_id for path: " + debug_path(k.path);
        else if constexpr (std::is_same_v<K, Internal>) return "Internal error: " + k.text;
        else if constexpr (std::is_same_v<K, Io>) return "I/O error: " + k.error.message();
        else return "Other error: " + k.error.display;
      },
      kind);
}

std::string VLspError::debug() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, InvalidUri>) return "InvalidUri(" + quote_text(k.text) + ")";
        else if constexpr (std::is_same_v<K, UriToPathError>) return "UriToPathError(" + quote_text(k.text) + ")";
        else if constexpr (std::is_same_v<K, FileIdNotFound>) return "FileIdNotFound(" + debug_path(k.path) + ")";
        else if constexpr (std::is_same_v<K, Internal>) return "Internal(" + quote_text(k.text) + ")";
        else if constexpr (std::is_same_v<K, Io>) return "Io(" + io_debug(k.error) + ")";
        else return "Other(" + k.error.debug + ")";
      },
      kind);
}

int VLspError::code() const {
  // Indices 0 to 2 are InvalidUri, UriToPathError and FileIdNotFound, which blame the request's
  // parameters. Reordering Kind changes the codes without a compile error.
  return kind.index() <= 2 ? rpc::kInvalidParams : rpc::kInternalError;
}

}  // namespace vyn_lsp
