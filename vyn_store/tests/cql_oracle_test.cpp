// The standard Python CQL driver as an oracle: it reads what our client wrote to the
// stand-in with the same statements, and our client reads what it wrote.

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "backend_harness.hpp"
#include "vyn_store/store/scylla/scylla_store.hpp"

using namespace vyn_store_test;
using kvv::Bytes;

namespace {

// Big-endian, so that comparing keys byte by byte orders them by number: 5 becomes seven zero
// bytes and then a 5, which sorts before 9.
Bytes be64(uint64_t v) {
  Bytes b;
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes txt(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(CqlOracle, PythonDriverAgreesWithOurClient) {
  if (std::system("/usr/bin/python3 -c 'import cassandra' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-cassandra missing";
  auto cfg = standin_config();
  auto s = VYNStore::open(Backend{cfg});
  ASSERT_TRUE(s) << s.error().message;
  std::vector<kvv::KVVPairBytes> pairs;
  // Twelve keys, four prefixes at three numbers each; the twenty added after them bring the list
  // to 32, and the two writes below split it at 12.
  for (uint8_t i = 0; i < 4; ++i)
    for (uint64_t cp : {1, 5, 9})
      pairs.push_back({cat(Bytes{0, 1, 0x43, i}, be64(cp)), txt("c" + std::to_string(i) + "@" + std::to_string(cp))});
  for (uint8_t i = 0; i < 20; ++i) pairs.push_back({Bytes{0, 0x10, 0x48, i}, txt("h" + std::to_string(i))});
  // Through a table store (batches) and through the facade (key by key).
  auto scylla = std::get<0>(s->handle());
  // A table store goes by the number in a key's first two bytes: 0, 1 belongs to store 1, and the
  // 0, 0x10 keys further down to store 16.
  ASSERT_TRUE(scylla->runtime()->block_on((*scylla->get_store(1))->set_many_vec({pairs.begin(), pairs.begin() + 12})));
  ASSERT_TRUE(s->set_many_vec({pairs.begin() + 12, pairs.end()}));

  const std::string cmd = std::string("/usr/bin/python3 ") + VYN_STORE_TEST_SUPPORT_DIR + "/cql_oracle.py " +
                          std::to_string(standin().port()) + " " + cfg.keyspace + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // The pipe is read to its end before this, so the script is not cut off while it still writes;
  // the status is 0 only if it exited with 0.
  const int rc = pclose(p);
  ASSERT_EQ(rc, 0) << out;

  for (uint8_t i = 0; i < 3; ++i) {
    // The last 8 bytes of the key found may be lower than those asked for: 3 finds the entry at 2,
    // and 100 the one at 4.
    auto v = s->get_leq(cat(Bytes{0, 1, 0x50, i}, be64(3)), 8);
    ASSERT_TRUE(v && *v);
    EXPECT_EQ(**v, txt("p" + std::to_string(i) + "@2"));
    auto kv = s->get_leq_kv(cat(Bytes{0, 1, 0x50, i}, be64(100)), 8);
    ASSERT_TRUE(kv && *kv);
    EXPECT_EQ((*kv)->key, cat(Bytes{0, 1, 0x50, i}, be64(4)));
  }
  std::vector<Bytes> keys;
  for (uint8_t i = 0; i < 4; ++i) keys.push_back(Bytes{0, 0x10, 0x51, i});
  auto many = scylla->runtime()->block_on((*scylla->get_store(16))->get_many_exact(keys));
  ASSERT_TRUE(many) << many.error().message;
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ((*many)[i], txt("q" + std::to_string(i)));
  // An absent key is a successful read without a value.
  EXPECT_FALSE(*s->get_exact_if_exists(Bytes{0, 0x10, 0x51, 4}));
}

}  // namespace
