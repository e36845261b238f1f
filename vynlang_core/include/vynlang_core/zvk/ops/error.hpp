#pragma once
// The error value of the contract machine: compiled functions come from deployed contracts,
// so every refusal is a value with its message, never an abort.

#include <expected>
#include <string>

namespace vynlang_core {

enum class ZVKErrorKind {
  Message,  // a refused operation or input: the text is all there is
  Decode,   // a serialised form that does not read
};

struct ZVKError {
  ZVKErrorKind kind = ZVKErrorKind::Message;
  std::string message;

  const std::string& what() const { return message; }
  friend bool operator==(const ZVKError&, const ZVKError&) = default;

  static ZVKError msg(std::string m) { return {ZVKErrorKind::Message, std::move(m)}; }
  static ZVKError decode(std::string m) { return {ZVKErrorKind::Decode, std::move(m)}; }
};

template <class T>
using ZVKResult = std::expected<T, ZVKError>;

inline std::unexpected<ZVKError> zvk_error(std::string message) {
  return std::unexpected(ZVKError::msg(std::move(message)));
}
inline std::unexpected<ZVKError> zvk_decode_error(std::string message) {
  return std::unexpected(ZVKError::decode(std::move(message)));
}

}  // namespace vynlang_core
