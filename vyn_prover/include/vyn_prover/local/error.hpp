#pragma once
// The error value of the network client: a message that callers show as it stands,
// with the kind of failure for callers that branch on it.

#include <expected>
#include <optional>
#include <string>

namespace vyn_prover::local {

enum class ProviderErrorKind {
  Config,     // the configuration file or record
  Route,      // no URL for the realm or coordinator asked for: nothing was sent
  Transport,  // the HTTP client's error (connection, time-out, reply cap), unchanged
  NotSent,    // the same where no byte of the request left (no connection, no time left)
  Json,       // a reply or file that does not decode, the JSON reader's text unchanged
  Rpc,        // the node answered with a JSON-RPC error object
  Verify,     // a joined proof that does not verify
};

struct ProviderError {
  ProviderErrorKind kind = ProviderErrorKind::Config;
  std::string message;

  const std::string& what() const { return message; }
  friend bool operator==(const ProviderError&, const ProviderError&) = default;

  static ProviderError config(std::string m) { return {ProviderErrorKind::Config, std::move(m)}; }
  static ProviderError route(std::string m) { return {ProviderErrorKind::Route, std::move(m)}; }
  static ProviderError transport(std::string m) { return {ProviderErrorKind::Transport, std::move(m)}; }
  static ProviderError not_sent(std::string m) { return {ProviderErrorKind::NotSent, std::move(m)}; }
  static ProviderError json(std::string m) { return {ProviderErrorKind::Json, std::move(m)}; }
  static ProviderError rpc(std::string m) { return {ProviderErrorKind::Rpc, std::move(m)}; }
  static ProviderError verify(std::string m) { return {ProviderErrorKind::Verify, std::move(m)}; }
};

template <class T>
using ProviderResult = std::expected<T, ProviderError>;

}  // namespace vyn_prover::local
