#pragma once
// Opens every backend of the state store for the same test: the in-memory store, the
// LMDBX file store and the in-process TiKV client through the facade, and ScyllaDB
// through the facade against the CQL stand-in on a free loopback port.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cql_standin/standin.hpp"
#include "kvv/memory_store.hpp"
#include "vyn_store/store/tikv/memory_client.hpp"
#include "vyn_store/store/tikv/tikv_store.hpp"
#include "vyn_store/store/vyn_store.hpp"

namespace vyn_store_test {

using namespace vyn_store::store;

inline cql_standin::Server& standin() {
  static cql_standin::Server server(0, 2);
  return server;
}

inline std::string unique_name(const std::string& stem) {
  static std::atomic<int> n{0};
  return stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
}

inline ScyllaDBConfig standin_config(uint32_t pool_size = 2) {
  ScyllaDBConfig c;
  c.uri = "127.0.0.1:" + std::to_string(standin().port());
  c.keyspace = unique_name("ks");
  c.pool_size = pool_size;
  c.timeout_ms = 5000;
  return c;
}

struct OpenedStore {
  std::shared_ptr<kvv::KVVBinaryStore> store;
  std::string dir;  // removed at the end
  ~OpenedStore() {
    store.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

inline std::unique_ptr<OpenedStore> open_backend(const std::string& name) {
  auto out = std::make_unique<OpenedStore>();
  if (name == "memory") {
    out->store = std::make_shared<kvv::KVVMemoryStore>();
  } else if (name == "lmdbx") {
    char tmpl[] = "/tmp/vyn_store_test_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return nullptr;
    out->dir = tmpl;
    auto s = VYNStore::open(Backend{LmdbxConfig{out->dir, 1}});
    if (!s) {
      ADD_FAILURE() << s.error().message;
      return nullptr;
    }
    out->store = std::make_shared<VYNStore>(std::move(*s));
  } else if (name == "scylla") {
    auto s = VYNStore::open(Backend{standin_config()});
    if (!s) {
      ADD_FAILURE() << s.error().message;
      return nullptr;
    }
    out->store = std::make_shared<VYNStore>(std::move(*s));
  } else if (name == "tikv") {
    auto client = std::make_shared<tikv::MemoryTransactionClient>();
    out->store = std::make_shared<VYNStore>(VYNStore::from_tikv(tikv::TiKVStore::with_client(TiKVConfig{}, client)));
  }
  return out;
}

inline const std::vector<std::string>& backend_names() {
  static const std::vector<std::string> names = {"memory", "lmdbx", "scylla", "tikv"};
  return names;
}

}  // namespace vyn_store_test
