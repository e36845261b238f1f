#pragma once
// Every key/value pair of an LMDB store directory, read with liblmdb's own cursor, so a
// comparison does not go through the store code it checks. Open no other handle of the
// directory in this process meanwhile: LMDB allows one per process.

#include <lmdb.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vyn_test {

inline std::map<std::vector<uint8_t>, std::vector<uint8_t>> lmdb_dump(const std::filesystem::path& dir) {
  MDB_env* env = nullptr;
  auto check = [&](int rc, const char* what) {
    if (rc != 0) {
      if (env) mdb_env_close(env);
      throw std::runtime_error(std::string(what) + ": " + mdb_strerror(rc));
    }
  };
  check(mdb_env_create(&env), "mdb_env_create");
  check(mdb_env_set_mapsize(env, size_t{1} << 32), "mdb_env_set_mapsize");
  check(mdb_env_open(env, dir.c_str(), MDB_RDONLY | MDB_NOTLS, 0644), "mdb_env_open");
  MDB_txn* txn = nullptr;
  check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
  MDB_dbi dbi = 0;
  check(mdb_dbi_open(txn, nullptr, 0, &dbi), "mdb_dbi_open");
  MDB_cursor* cur = nullptr;
  check(mdb_cursor_open(txn, dbi, &cur), "mdb_cursor_open");
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> out;
  MDB_val k, v;
  for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
    const auto* kp = static_cast<const uint8_t*>(k.mv_data);
    const auto* vp = static_cast<const uint8_t*>(v.mv_data);
    out.emplace(std::vector<uint8_t>(kp, kp + k.mv_size), std::vector<uint8_t>(vp, vp + v.mv_size));
  }
  mdb_cursor_close(cur);
  mdb_txn_abort(txn);
  mdb_env_close(env);
  return out;
}

}  // namespace vyn_test
