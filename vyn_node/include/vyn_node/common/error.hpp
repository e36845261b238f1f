#pragma once
// The node roles' error: a message with a chain of causes. The display form is the
// message alone; the debug form adds the causes, outermost first.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vyn_node {

// The coordinator edge's answer to a realm aggregate whose base checkpoint is stored but not
// yet published to the edges: state that passes, so the realm's sender tries again.
inline constexpr int64_t BASE_NOT_PUBLISHED_CODE = -32008;

struct NodeError {
  std::string message;
  std::vector<std::string> causes;

  NodeError() = default;
  explicit NodeError(std::string msg) : message(std::move(msg)) {}
  NodeError(std::string msg, const NodeError& cause) : message(std::move(msg)) {
    causes.push_back(cause.message);
    causes.insert(causes.end(), cause.causes.begin(), cause.causes.end());
  }
  NodeError(std::string msg, std::string cause) : message(std::move(msg)) { causes.push_back(std::move(cause)); }

  const std::string& what() const { return message; }
  // "message: caused by: cause 1: caused by: cause 2"
  std::string debug() const {
    std::string out = message;
    for (const auto& c : causes) out += ": caused by: " + c;
    return out;
  }
};

template <class T>
using NodeResult = std::expected<T, NodeError>;

}  // namespace vyn_node
