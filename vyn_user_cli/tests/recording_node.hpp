/*
 * Requests arrive on the server's side while the test reads the list, so mu_ guards calls_ and
 * readers get copies. Both constructors end in start(), which wraps each handler so that a call is
 * recorded before it is answered; once a client has its answer, the call is in the list.
 */
#pragma once
// A JSON-RPC node on a free loopback port that answers each method from a table (a fixed
// answer or a function of the params) and records every call.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vyn_rollup_utils/rpc/server.hpp"

namespace user_cli_test {

namespace rpc = vyn_rollup_utils::rpc;
using rpc::Json;

class RecordingNode {
 public:
  using Handler = std::function<rpc::MethodResult(const Json& params)>;

  explicit RecordingNode(std::map<std::string, rpc::MethodResult> answers) {
    std::map<std::string, Handler> handlers;
    // The answer is copied into the handler and again on each call, so it can be given any number
    // of times.
    for (auto& [name, answer] : answers) handlers[name] = [a = answer](const Json&) { return a; };
    start(std::move(handlers));
  }
  explicit RecordingNode(std::map<std::string, Handler> handlers) { start(std::move(handlers)); }

  std::string url() const { return server_->url(); }
  std::vector<std::pair<std::string, Json>> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<Json> calls_of(const std::string& method) const {
    std::vector<Json> out;
    for (auto& [name, params] : calls())
      if (name == method) out.push_back(params);
    return out;
  }

 private:
  void start(std::map<std::string, Handler> handlers) {
    rpc::MethodTable t;
    for (auto& [name, handler] : handlers) {
      // The handler keeps a pointer to this node, so the node must stay at one address while it
      // serves.
      EXPECT_TRUE(t.add_sync(name, [this, name = name, h = handler](const Json& params) -> rpc::MethodResult {
        {
          std::lock_guard lock(mu_);
          calls_.push_back({name, params});
        }
        // The lock is released first, so a handler may itself read calls() without a deadlock.
        return h(params);
      }));
    }
    auto s = rpc::BackgroundServer::start({}, std::move(t));
    EXPECT_TRUE(s);
    server_ = std::move(*s);
  }

  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Json>> calls_;
  // Declared last and so destroyed first, while the mutex and list its handlers use still exist.
  std::unique_ptr<rpc::BackgroundServer> server_;
};

// The "network" member of a configuration with one realm and one coordinator.
inline Json network_config(const std::string& realm_url, const std::string& coordinator_url, uint64_t users_per_realm = 1u << 20) {
  // The default of 1048576 users equals the leaf count of a tree of height 20.
  return Json{{"users_per_realm", users_per_realm},
              {"global_user_tree_height", 32},
              {"realm_user_tree_height", 20},
              {"realm_configs", Json::array({Json{{"id", 0}, {"rpc_url", {realm_url}}}})},
              {"coordinator_configs", Json::array({Json{{"id", 0}, {"rpc_url", {coordinator_url}}}})}};
}

}  // namespace user_cli_test
