#pragma once
// What the tests that start an edge as a process share: its token secret, job ids, request
// bodies, and the start of a role on a free port.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run_cli.hpp"
#include "support/backup_await.hpp"
#include "support/realm_processor_world.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"

namespace rollup_cli_test {

inline constexpr const char* kEdgeSecret = "7f3c1d2e4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

inline vyn_core::VProvingJobDataID job(uint64_t goal, vyn_core::ProvingJobCircuitType t, uint32_t task) {
  vyn_core::VProvingJobDataID id;
  id.goal_id = goal;
  id.circuit_type = t;
  id.task_index = task;
  id.data_type = vyn_core::ProvingJobDataType::OutputProof;
  return id;
}

inline std::string request(int id, const std::string& method, const vyn_rollup_utils::rpc::Json& params) {
  return vyn_rollup_utils::rpc::Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

// Starts a role and waits until it serves; retried if the port was taken meanwhile.
inline std::unique_ptr<Child> start_role(std::vector<std::string> args, const fs::path& dir, const Env& env,
                                         const std::string& ready, uint16_t& port,
                                         vyn_testing::ChildOptions options = {}) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = vyn_test::RedisServer::free_port();
    std::vector<std::string> full = args;
    full.insert(full.end(), {"--listen-addr", "127.0.0.1:" + std::to_string(port)});
    auto c = std::make_unique<Child>(full, dir, env, options);
    if (c->wait_for(ready, 180s)) return c;
    c->finish();
    if (c->out.find("in use") == std::string::npos && c->out.find("cannot listen") == std::string::npos) {
      ADD_FAILURE() << "the role did not start:\n" << c->out << c->err;
      return nullptr;
    }
  }
  ADD_FAILURE() << "no free port for the role";
  return nullptr;
}

// The genesis store a coordinator edge serves, in `dir`/db.
inline void write_genesis_store(const fs::path& dir) {
  auto store = realm_test::open_lmdb(dir);
  auto journal = vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(store));
  auto init = vyn_test::await(vyn_node::coordinator::processor::initialize_store(*journal, vyn_core::GenesisConfig{}));
  if (!init || !journal->flush_simple()) throw std::runtime_error("genesis store");
}

// An edge role (`coordinator-edge`, `realm-edge`) over the store in `dir`/db and an open
// whitelist, with the token secret and no backups; `args` and `env` add to both.
inline std::unique_ptr<Child> start_edge(const std::string& role, const std::string& redis_url, const fs::path& dir,
                                         const std::vector<std::string>& args, const Env& env, const std::string& ready,
                                         uint16_t& port, vyn_testing::ChildOptions options = {}) {
  write_file(dir / "config.json", R"({"whitelist": {"enabled": false, "secp256k1": []}})");
  std::vector<std::string> full{role, "--redis-uri", redis_url};
  full.insert(full.end(), args.begin(), args.end());
  full.insert(full.end(), {"--config-path", "config.json", "--database", "lmdbx", "--lmdbx-path", (dir / "db").string(),
                           "--lmdbx-mmap-size-gb", "1"});
  Env all{{"JWT_SECRET", kEdgeSecret}, {"VYN_BACKUP_BUCKET", std::nullopt}};
  for (const auto& [k, v] : env) all[k] = v;
  return start_role(full, dir, all, ready, port, options);
}

}  // namespace rollup_cli_test
