#pragma once
// The language server's own error: what a request handler answers when it fails.

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

#include "framework.hpp"

namespace vyn_lsp {

// An owned error object of another component: its display and debug texts.
struct OtherError {
  std::string display;
  std::string debug;
};

class VLspError {
 public:
  struct InvalidUri { std::string text; };
  struct UriToPathError { std::string text; };
  struct FileIdNotFound { std::filesystem::path path; };
  struct Internal { std::string text; };
  struct Io { std::error_code error; };
  struct Other { OtherError error; };
  using Kind = std::variant<InvalidUri, UriToPathError, FileIdNotFound, Internal, Io, Other>;

  Kind kind;

  static VLspError invalid_uri(std::string t) { return {InvalidUri{std::move(t)}}; }
  static VLspError uri_to_path(std::string t) { return {UriToPathError{std::move(t)}}; }
  static VLspError file_id_not_found(std::filesystem::path p) { return {FileIdNotFound{std::move(p)}}; }
  static VLspError internal(std::string t) { return {Internal{std::move(t)}}; }
  static VLspError io(std::error_code e) { return {Io{e}}; }
  static VLspError other(OtherError e) { return {Other{std::move(e)}}; }

  std::string what() const;
  std::string debug() const;
  int code() const;
  // The response's error object: the code and the display text, no data.
  RpcError to_rpc() const { return RpcError{code(), what()}; }
};

// A text in double quotes, inner quotes and backslashes escaped.
std::string quote_text(std::string_view text);
// A path in its debug form: its text quoted.
std::string debug_path(const std::filesystem::path& path);

}  // namespace vyn_lsp
