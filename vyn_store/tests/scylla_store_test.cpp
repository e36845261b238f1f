// The ScyllaDB backend against the CQL stand-in: statement texts, batching, routing and
// what the client applies (consistency, time-out, re-prepare, paging).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/detached.hpp>
#include <future>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend_harness.hpp"
#include "kvv/testing/fuzzy_cases.hpp"
#include "vyn_store/store/scylla/clustering_store.hpp"
#include "vyn_store/store/scylla/kvv_store.hpp"
#include "vyn_store/store/scylla/scylla_store.hpp"

using namespace vyn_store_test;
using namespace vyn_store::store::scylla;
using cql_standin::LogEntry;
using kvv::Bytes;
using kvv::testing::text;
using kvv::testing::versioned;

namespace {

struct ScyllaFixture : ::testing::Test {
  void SetUp() override {
    config = standin_config();
    auto s = ScyllaStore::open(config);
    ASSERT_TRUE(s) << s.error().message;
    store = *s;
    standin().clear_log();
  }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    // The coroutine runs on the store's runtime while the test thread waits for its result.
    // Operations of another store must go through that store's own runtime(), not through this
    // helper.
    return store->runtime()->block_on(std::move(op));
  }
  // Keeps the logged order, so callers can check the sequence as well as the number of requests.
  std::vector<LogEntry> log_of(LogEntry::Kind kind) {
    std::vector<LogEntry> out;
    for (auto& e : standin().log())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  std::string table(const char* name) { return config.keyspace + "." + name; }

  vyn_store::store::ScyllaDBConfig config;
  std::shared_ptr<ScyllaStore> store;
};

// Builds an 18-byte key: 10 bytes of prefix, then the 8 bytes of the checkpoint. The leading 0x00
// 0x01 routes it to table type 1. Just the low 16 bits of the index are kept, high byte first:
// index 300 gives 0x01 0x2C. Keys that differ in the checkpoint alone share a partition.
Bytes node(uint64_t index, uint64_t checkpoint) { return versioned({0x00, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                    static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)},
                                                                   checkpoint); }
// 0x00 0x10 is table type 16, the table with a single `key` column and no clustering key. The key
// is 2 + 8 = 10 bytes long.
Bytes helper(uint64_t id) { return versioned({0x00, 0x10}, id); }
// A function of its own because the restart test has a local variable `node`, which hides the
// node() helper there.
Bytes node_key_for_restart() { return versioned({0x00, 0x02}, 77); }

TEST(ScyllaTexts, SchemaAndReplicationTexts) {
  // The descending clustering order is what makes `clustering_key <= ? LIMIT 1` return the newest
  // version not above the bound; with ascending order the same query would return the oldest one.
  EXPECT_EQ(ScyllaClusteringStore::schema_text("ks.t"),
            "CREATE TABLE IF NOT EXISTS ks.t (\n"
            "                        partition_key blob,\n"
            "                        clustering_key blob,\n"
            "                        value blob,\n"
            "                        PRIMARY KEY (partition_key, clustering_key)\n"
            "                    ) WITH CLUSTERING ORDER BY (clustering_key DESC)");
  // The class name is matched case-sensitively: the exact spelling NetworkTopologyStrategy gets a
  // per-datacenter count, and any other spelling, such as the lower-case one below, falls back to
  // replication_factor.
  EXPECT_EQ(replication_text("NetworkTopologyStrategy", 3), "{'class': 'NetworkTopologyStrategy', 'datacenter1': 3}");
  EXPECT_EQ(replication_text("SimpleStrategy", 1), "{'class': 'SimpleStrategy', 'replication_factor': 1}");
  EXPECT_EQ(replication_text("networktopologystrategy", 2),
            "{'class': 'networktopologystrategy', 'replication_factor': 2}");
  EXPECT_EQ(ScyllaKVVStore::placeholders(15), "?,?,?,?,?,?,?,?,?,?,?,?,?,?,?");
}

TEST(ScyllaOpen, NamesPastedIntoStatementsAreChecked) {
  struct Case {
    std::string keyspace, cls;
    bool ok;
  };
  // Keyspace and class names can't be bound as parameters, so they are checked before they become
  // part of a statement. The second and third rows mark the length limit: 1 + 47 = 48 characters
  // pass, 49 do not. Dots are allowed in the class, which may be a full Java class name.
  const std::vector<Case> cases = {
      {"vyn_storage", "SimpleStrategy", true},
      {"a" + std::string(47, 'b'), "org.apache.cassandra.locator.SimpleStrategy", true},
      {"a" + std::string(48, 'b'), "SimpleStrategy", false},
      {"1ks", "SimpleStrategy", false},
      {"ks; DROP KEYSPACE x", "SimpleStrategy", false},
      {"ks", "SimpleStrategy'}; DROP", false},
      {"ks", "", false},
  };
  for (const auto& c : cases) {
    // The two checks are joined, so each refused row spoils just one of its two names; otherwise a
    // failing row would not tell which check let it through.
    EXPECT_EQ(valid_keyspace_name(c.keyspace) && valid_replication_class(c.cls), c.ok) << c.keyspace << " " << c.cls;
  }
  auto cfg = standin_config();
  cfg.keyspace = "bad-name";
  auto s = ScyllaStore::open(cfg);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("Invalid keyspace name"), std::string::npos);
  cfg = standin_config();
  // An unknown consistency level is refused when the store is opened, not at the first request
  // that would use it.
  cfg.consistency_level = "SOMETIMES";
  EXPECT_FALSE(ScyllaStore::open(cfg));
}

TEST(ScyllaOpen, UnreachableNodeFails) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. Closing the acceptor afterwards leaves a port number
  // on which nothing listens, so the connection attempt is refused.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = a.local_endpoint().port();
  a.close();
  auto cfg = standin_config();
  cfg.uri = "127.0.0.1:" + std::to_string(port);
  auto s = ScyllaStore::open(cfg);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("cannot connect"), std::string::npos) << s.error().message;
}

TEST(ScyllaOpen, ARequestNeverHangs) {
  // A node that accepts and never answers: the handshake times out.
  boost::asio::io_context io;
  // The test never calls accept(): the kernel completes the TCP connection from the listen backlog
  // by itself. The client therefore gets connected and then waits for a handshake reply that does
  // not come, a different path from the refused connection above.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto cfg = standin_config();
  cfg.uri = "127.0.0.1:" + std::to_string(a.local_endpoint().port());
  cfg.timeout_ms = 200;
  cfg.pool_size = 1;
  auto t0 = std::chrono::steady_clock::now();
  auto s = ScyllaStore::open(cfg);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("timed out"), std::string::npos) << s.error().message;
  // The limit is 15 times the configured 200 ms, which leaves room for a slow machine yet still
  // catches an open that ignores timeout_ms.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(ScyllaFixture, OpeningAgainKeepsTablesAndRows) {
  ASSERT_TRUE(run(store->set(node(1, 5), text("n"))));
  auto again = ScyllaStore::open(config);
  ASSERT_TRUE(again) << again.error().message;
  // Read through the second store and its own runtime: the row was written by the first one, so
  // finding it shows that the second open did not recreate the table.
  EXPECT_EQ(*(*again)->runtime()->block_on((*again)->get_exact(node(1, 5))), text("n"));
  // Every statement went out byte for byte as the registry prescribes.
  std::set<std::string> prepared;
  // The log was cleared after the first open, so it covers the second. This test sends no request
  // to the hash helper table, so the statements on it, including both IN forms, must have been
  // prepared during opening.
  for (auto& e : log_of(LogEntry::Kind::Prepare)) prepared.insert(e.text);
  const std::string t = table("checkpoint_trees"), h = table("checkpoint_hash_helpers");
  for (const auto& text : {
           "INSERT INTO " + t + " (partition_key, clustering_key, value) VALUES (?, ?, ?)",
           "SELECT value FROM " + t + " WHERE partition_key = ? AND clustering_key = ?",
           "DELETE FROM " + t + " WHERE partition_key = ? AND clustering_key = ?",
           "SELECT clustering_key, value FROM " + t + " WHERE partition_key = ?",
           "SELECT clustering_key, value FROM " + t + " WHERE partition_key = ? AND clustering_key <= ? LIMIT 1",
           "INSERT INTO " + h + " (key, value) VALUES (?, ?)",
           "SELECT value FROM " + h + " WHERE key = ?",
           "DELETE FROM " + h + " WHERE key = ?",
           "SELECT key, value FROM " + h + " WHERE key IN (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
           "DELETE FROM " + h + " WHERE key IN (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
       })
    EXPECT_TRUE(prepared.count(text)) << text;
  // The keyspace statement has to come first because the table statements name the keyspace.
  auto queries = log_of(LogEntry::Kind::Query);
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries[0].text, "CREATE KEYSPACE IF NOT EXISTS " + config.keyspace +
                                 " WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1}");
  EXPECT_EQ(queries.size(), 1u + 17 + 1);  // keyspace, registry, snapshots
}

TEST_F(ScyllaFixture, Routing) {
  struct Case {
    Bytes key;
    std::string error;
  };
  // The first two key bytes are the table type, high byte first: 0x00 0x12 is 18 and 0xFF 0xFF is
  // 65535. Slot 49 is the last one, so an unused 49 reports that no store is registered, while 50
  // already reports the maximum. Keys with fewer than two bytes have no type at all.
  const std::vector<Case> cases = {
      {Bytes{0x01}, "Key too short to extract table type"},
      {Bytes{}, "Key too short to extract table type"},
      {versioned({0x00, 0x00}, 1), "No store registered for table type 0"},
      {versioned({0x00, 0x12}, 1), "No store registered for table type 18"},
      {versioned({0x00, 0x31}, 1), "No store registered for table type 49"},
      {versioned({0x00, 0x32}, 1), "Table type 50 exceeds maximum of 49"},
      {versioned({0xFF, 0xFF}, 1), "Table type 65535 exceeds maximum of 49"},
  };
  for (const auto& c : cases) {
    auto g = run(store->get_exact(c.key));
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message, c.error);
    auto s = run(store->set(c.key, text("v")));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, c.error);
    auto d = run(store->delete_(c.key));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, c.error);
  }
  EXPECT_EQ((*store->get_store(16))->table_name(), table("checkpoint_hash_helpers"));
  EXPECT_EQ((*store->get_store(1))->table_name(), table("checkpoint_trees"));
  // Through the facade too.
  auto facade = vyn_store::store::VYNStore::from_scylla(store);
  auto e = facade.get_exact(versioned({0x00, 0x12}, 1));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "No store registered for table type 18");
  // delete_many stops at the first bad key; the keys before it are deleted.
  ASSERT_TRUE(run(store->set(node(2, 1), text("x"))));
  // 0x00 0x13 is table type 19, which has no store. node(3, 1) stands behind it and is not
  // reached.
  const std::vector<Bytes> keys = {node(2, 1), versioned({0x00, 0x13}, 1), node(3, 1)};
  ASSERT_FALSE(run(store->delete_many(keys)));
  EXPECT_FALSE(*run(store->get_exact_if_exists(node(2, 1))));
  // Writes that fail delete nothing.
  ASSERT_TRUE(run(store->set(node(4, 1), text("keep"))));
  // Table type 32 has no store, so the write part fails. The delete part must then be skipped, or
  // the caller would lose node(4, 1) without getting the new pair.
  const Bytes bad = versioned({0x00, 0x20}, 1);
  std::vector<kvv::KVVPairRef> pairs = {{bad, bad}};
  const std::vector<Bytes> del = {node(4, 1)};
  ASSERT_FALSE(facade.set_and_delete_many(pairs, del));
  EXPECT_EQ(*facade.get_exact(node(4, 1)), text("keep"));
}

TEST_F(ScyllaFixture, SnapshotKeysHaveATableOfTheirOwn) {
  auto facade = vyn_store::store::VYNStore::from_scylla(store);
  // Read as a table type, the letters C and A would give 0x4341 = 17217, far above 49. The key can
  // only be stored because its prefix is recognised before the table type is looked at.
  const Bytes key = text("CACHE_SNAPSHOT:realm:7");
  ASSERT_TRUE(facade.set(key, text("snapshot bytes")));
  EXPECT_EQ(*facade.get_exact(key), text("snapshot bytes"));
  EXPECT_EQ(standin().rows(table("journal_snapshots")), 1);
  // Another text key is still refused by the router.
  EXPECT_FALSE(facade.set(text("OTHER:1"), text("v")));
}

// A flush writes its pairs in key order, one at a time: a sync's record sorts before the
// kept backup copy of its change set. A write failing between them (here a key of no
// table) must not leave the record without its copy, which nothing would make again.
TEST_F(ScyllaFixture, AFlushThatFailsHalfWayNeverLeavesARecordWithoutItsKeptCopy) {
  auto facade = vyn_store::store::VYNStore::from_scylla(store);
  const Bytes record = versioned({0x00, 0x0F}, 3);
  const Bytes unroutable = versioned({0x00, 0x20}, 3);
  const Bytes kept = text("CACHE_SNAPSHOT:BACKUP:00000000000000000003:0");
  // The scenario depends on this order: the key that fails must sort between the record and its
  // copy. The leading bytes are 0x00 0x0F, then 0x00 0x20, then the letter C (0x43).
  ASSERT_TRUE(kvv::key_less(record, unroutable) && kvv::key_less(unroutable, kept));
  const Bytes record_value = text("record"), copy_value = text("copy");
  const std::vector<kvv::KVVPairRef> pairs = {{record, record_value}, {unroutable, record_value}, {kept, copy_value}};
  ASSERT_FALSE(facade.set_and_delete_many(pairs, {}));
  auto written = facade.get_exact_if_exists(record);
  ASSERT_TRUE(written);
  // Two outcomes are allowed: no record at all, or a record together with its copy. value_or turns
  // a failed read of the copy into an empty value, so the comparison fails with the message
  // instead of dereferencing an error.
  if (*written) {
    EXPECT_EQ(facade.get_exact(kept).value_or(Bytes{}), copy_value) << "the record was written without its copy";
  }

  // The copy goes before the rest on the other write calls too.
  standin().clear_log();
  // The record is listed first on purpose, here and in the split form below, so the expected order
  // can only come from the store moving the copy forward.
  std::vector<kvv::KVVPairBytes> owned = {{versioned({0x00, 0x0F}, 4), text("record")}, {text("CACHE_SNAPSHOT:BACKUP:4"), text("copy")}};
  ASSERT_TRUE(facade.set_many_vec(owned));
  const std::vector<Bytes> keys = {versioned({0x00, 0x0F}, 5), text("CACHE_SNAPSHOT:BACKUP:5")};
  const std::vector<Bytes> values = {text("record"), text("copy")};
  ASSERT_TRUE(facade.set_many_split_ref(keys, values));
  std::vector<std::string> order;
  for (auto& e : log_of(LogEntry::Kind::Execute))
    order.push_back(e.text.find("journal_snapshots") != std::string::npos ? "copy" : "record");
  // The exact match on four entries also shows that each pair went out as an Execute of its own; a
  // pair sent inside a Batch would be absent from this list.
  EXPECT_EQ(order, (std::vector<std::string>{"copy", "record", "copy", "record"}));
  EXPECT_EQ(*facade.get_exact(versioned({0x00, 0x0F}, 4)), text("record"));
  EXPECT_EQ(*facade.get_exact(text("CACHE_SNAPSHOT:BACKUP:5")), text("copy"));
}

TEST_F(ScyllaFixture, BatchesOfFifteen) {
  auto s = *store->get_store(1);
  std::vector<kvv::KVVPairBytes> pairs;
  // 31 pairs split into 15 + 15 + 1, which covers full batches and a remainder of one.
  for (uint64_t i = 0; i < 31; ++i) pairs.push_back({node(i, 1), text("v" + std::to_string(i))});
  ASSERT_TRUE(run(s->set_many_vec(pairs)));
  std::vector<size_t> sizes;
  for (auto& e : log_of(LogEntry::Kind::Batch)) sizes.push_back(e.batch_size);
  // Sorted because the check concerns the sizes, not the order in which the batches reach the
  // server.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 15, 15}));
  EXPECT_EQ(standin().rows(table("checkpoint_trees")), 31);

  // A short key as the last of 20 pairs: nothing is sent, nothing written.
  standin().clear_log();
  // The first 15 pairs would form a valid batch of their own. That nothing is logged proves the
  // whole list is checked before the first batch is sent, so a bad key can't leave a half-written
  // list.
  std::vector<kvv::KVVPairBytes> bad;
  for (uint64_t i = 100; i < 119; ++i) bad.push_back({node(i, 1), text("w")});
  bad.push_back({Bytes{0x00, 0x01, 0x02}, text("short")});
  auto r = run(s->set_many_vec(bad));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Key too short: expected at least 8 bytes, got 3");
  EXPECT_TRUE(log_of(LogEntry::Kind::Batch).empty());
  EXPECT_EQ(standin().rows(table("checkpoint_trees")), 31);

  // Deletes batch alike.
  standin().clear_log();
  std::vector<Bytes> keys;
  for (auto& p : pairs) keys.push_back(p.key);
  auto flags = run(s->delete_many(keys));
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags, std::vector<bool>(31, true));
  EXPECT_EQ(log_of(LogEntry::Kind::Batch).size(), 3u);
  EXPECT_EQ(standin().rows(table("checkpoint_trees")), 0);
  // Empty lists send nothing.
  standin().clear_log();
  // An empty list succeeds with an empty result and no request.
  EXPECT_TRUE(run(s->set_many_vec({})));
  EXPECT_TRUE(run(s->delete_many({}))->empty());
  EXPECT_TRUE(run(s->get_many_exact({}))->empty());
  EXPECT_TRUE(standin().log().empty());
}

TEST_F(ScyllaFixture, PlainTableChunks) {
  auto s = *store->get_store(16);
  std::vector<kvv::KVVPairBytes> pairs;
  for (uint64_t i = 0; i < 20; ++i) pairs.push_back({helper(i), text("h" + std::to_string(i))});
  ASSERT_TRUE(run(s->set_many_vec(pairs)));
  standin().clear_log();
  std::vector<Bytes> keys;
  for (uint64_t i = 0; i < 16; ++i) keys.push_back(helper(i));
  // This makes 17 keys: 0 to 14 fill the prepared IN of fifteen, while 15 and the repeated 3 go
  // into a second query. The expected `IN (?,?)` shows that repeats are not removed before
  // chunking; with 16 distinct keys the rest would be a single placeholder.
  keys.push_back(helper(3));  // a repeated key is answered at each occurrence
  auto got = run(s->get_many_exact(keys));
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ((*got)[i], *run(s->get_exact(keys[i])));
  auto execs = log_of(LogEntry::Kind::Execute);
  // The get_exact calls in the loop above are logged as Execute too, so only texts with an IN list
  // are collected.
  std::set<std::string> in_texts;
  for (auto& e : execs)
    if (e.text.find(" IN (") != std::string::npos) in_texts.insert(e.text);
  EXPECT_EQ(in_texts, (std::set<std::string>{
                          "SELECT key, value FROM " + table("checkpoint_hash_helpers") + " WHERE key IN (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                          "SELECT key, value FROM " + table("checkpoint_hash_helpers") + " WHERE key IN (?,?)"}));
  // One key without a row fails the whole call; there is no partial result for the 17 keys that do
  // exist.
  keys.push_back(helper(99));
  auto missing = run(s->get_many_exact(keys));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Key not found");

  standin().clear_log();
  // Of the 20 keys, 15 match the prepared `DELETE ... IN` statement and do not appear as a Batch;
  // the remaining 5 are sent as a batch of single deletes. The clustering table differs: there
  // every chunk is a batch.
  std::vector<Bytes> del;
  for (auto& p : pairs) del.push_back(p.key);
  ASSERT_TRUE(run(s->delete_many(del)));
  EXPECT_EQ(log_of(LogEntry::Kind::Batch).size(), 1u);  // the short chunk of 5
  EXPECT_EQ(log_of(LogEntry::Kind::Batch)[0].batch_size, 5u);
  EXPECT_EQ(standin().rows(table("checkpoint_hash_helpers")), 0);
}

TEST_F(ScyllaFixture, ShortKeysAreRefusedOnEveryRead) {
  auto s = *store->get_store(1);
  const Bytes seven(7, 0x00);
  // A fuzzy length of 8 exceeds the 7-byte key, a case that gives an empty answer for longer keys.
  // The length check must come first, so the short key is still reported as an error.
  for (size_t f : {0u, 3u, 8u}) {
    auto r = run(s->get_leq(seven, f));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Key too short: expected at least 8 bytes, got 7");
  }
  // A key of exactly L bytes has an empty partition key.
  auto cs = std::dynamic_pointer_cast<ScyllaClusteringStore>(s);
  auto split = cs->split_key(Bytes(8, 1));
  ASSERT_TRUE(split);
  EXPECT_TRUE(split->first.empty());
  EXPECT_EQ(split->second.size(), 8u);
  // No query for a fuzzy length above the key.
  standin().clear_log();
  // node() keys have 18 bytes, so 19 is the first length that is too large. The result is a
  // success holding nothing, not an error.
  EXPECT_FALSE(*run(s->get_leq(node(1, 1), 19)));
  EXPECT_TRUE(run(s->get_fuzzy_range_leq_kv(node(1, 1), 19))->empty());
  EXPECT_TRUE(standin().log().empty());
}

TEST_F(ScyllaFixture, FuzzyReadsStayOnOneQueryAndNeverUseTokens) {
  auto s = *store->get_store(1);
  ASSERT_TRUE(run(s->set(node(1, 3), text("a"))));
  standin().clear_log();
  // With a fuzzy length of up to 8, only bytes of the clustering key may vary, so all candidates
  // lie in one partition. Checkpoint 9 finds the row at 3 with one request per call, three in
  // total, and no scan across partitions by token.
  ASSERT_TRUE(*run(s->get_leq(node(1, 9), 8)));
  ASSERT_TRUE(*run(s->get_leq_kv(node(1, 9), 8)));
  ASSERT_TRUE(*run(s->get_leq(node(1, 9), 3)));
  EXPECT_EQ(standin().log().size(), 3u);
  for (auto& e : standin().log()) EXPECT_EQ(e.text.find("token"), std::string::npos);
}

TEST_F(ScyllaFixture, ConsistencyIsApplied) {
  auto cfg = standin_config(1);
  cfg.consistency_level = "LOCAL_QUORUM";
  auto s = ScyllaStore::open(cfg);
  ASSERT_TRUE(s);
  standin().clear_log();
  ASSERT_TRUE((*s)->runtime()->block_on((*s)->set(node(1, 1), text("v"))));
  std::vector<kvv::KVVPairBytes> pairs = {{node(2, 1), text("w")}};
  ASSERT_TRUE((*s)->runtime()->block_on((*(*s)->get_store(1))->set_many_vec(pairs)));
  // One entry is the Execute of the single set, the other the Batch. Each kind of CQL request
  // carries its own consistency field, so both are checked; 6 is the protocol code of
  // LOCAL_QUORUM.
  ASSERT_EQ(standin().log().size(), 2u);
  for (auto& e : standin().log()) EXPECT_EQ(e.consistency, 6u);
}

TEST_F(ScyllaFixture, ForgottenPreparedIdsArePreparedAgainOnce) {
  ASSERT_TRUE(run(store->set(node(5, 1), text("v"))));
  // The server now answers the old statement ids as unknown. The client has to prepare the text
  // again and repeat the request without the caller noticing.
  standin().forget_prepared();
  standin().clear_log();
  EXPECT_EQ(*run(store->get_exact(node(5, 1))), text("v"));
  std::vector<kvv::KVVPairBytes> pairs = {{node(6, 1), text("w")}};
  ASSERT_TRUE(run((*store->get_store(1))->set_many_vec(pairs)));
  // One Prepare for the SELECT and one for the INSERT inside the batch; a higher count would mean
  // that a statement was prepared more than once.
  EXPECT_EQ(log_of(LogEntry::Kind::Prepare).size(), 2u);
}

TEST_F(ScyllaFixture, PagesAreFollowed) {
  auto session = store->session();
  vyn_store::store::scylla::cql::SessionOptions opts = session->options();
  // Ten rows in one partition at three per page arrive as 3 + 3 + 3 + 1, so the client must follow
  // the paging state three times to collect them all.
  opts.page_size = 3;
  auto paged = run(cql::Session::connect(store->runtime()->executor(), opts));
  ASSERT_TRUE(paged);
  for (uint64_t cp = 0; cp < 10; ++cp) ASSERT_TRUE(run(store->set(node(8, cp), text(std::to_string(cp)))));
  auto stmt = run((*paged)->prepare("SELECT clustering_key, value FROM " + table("checkpoint_trees") + " WHERE partition_key = ?"));
  ASSERT_TRUE(stmt);
  const Bytes key = node(8, 0);
  // The partition key is the key without its last 8 bytes. It is a view into `key`, which has to
  // stay alive until the execute below has finished.
  const kvv::BytesView pk[] = {kvv::BytesView(key).first(key.size() - 8)};
  auto rows = run((*paged)->execute(*stmt, pk));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows.size(), 10u);
}

TEST_F(ScyllaFixture, ServerErrorsComeBackAsErrors) {
  auto bad = run(store->session()->query("SELECT * FROM nowhere WHERE token(x) > 0"));
  ASSERT_FALSE(bad);
  // 0x2000 is the CQL protocol's code for a syntax error; the client must pass the server's code
  // on in its error text.
  EXPECT_NE(bad.error().what().find("0x2000"), std::string::npos) << bad.error().what();
}

using ScyllaDeathTest = ScyllaFixture;
// Googletest runs suites whose names end in DeathTest before the others, which is why the fixture
// has this alias.
TEST_F(ScyllaDeathTest, BlockingFromTheStoresOwnThreadIsFatal) {
  // The store already has threads running, and forking a multi-threaded process can deadlock the
  // child. The threadsafe style starts the test binary anew for the death statement instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto blocking = store->blocking();
  // The handler runs on the store's own I/O context and would wait there for work that needs the
  // thread it occupies. The process is expected to abort with this message rather than deadlock.
  // Waiting on `done` keeps the statement from ending before the handler has run.
  EXPECT_DEATH(
      {
        std::promise<void> done;
        boost::asio::post(store->runtime()->context(), [&] {
          (void)blocking->get_exact(node(1, 1));
          done.set_value();
        });
        done.get_future().wait();
      },
      "blocking store call made from a thread of the store's own I/O context");
}

}  // namespace

namespace {

// A role's own runtime: one of its threads blocks in a facade call while another keeps
// serving its tasks.
TEST_F(ScyllaFixture, BlockingCallFromAnotherRuntimeLeavesItServing) {
  auto facade = std::make_shared<vyn_store::store::VYNStore>(vyn_store::store::VYNStore::from_scylla(store));
  ASSERT_TRUE(facade->set(node(9, 1), text("v")));
  boost::asio::io_context role(2);
  // Without the guard both run() calls could return before anything is posted, and the tasks below
  // would stay in the queue.
  auto guard = boost::asio::make_work_guard(role);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { role.run(); });
  std::atomic<int> ticks{0};
  std::promise<kvv::KVVResult<Bytes>> got;
  // Occupies one of the two threads with 21 blocking reads in a row, leaving the other to run the
  // ticks.
  boost::asio::post(role, [&] {
    for (int i = 0; i < 20; ++i) (void)facade->get_exact(node(9, 1));
    got.set_value(facade->get_exact(node(9, 1)));
  });
  for (int i = 0; i < 5; ++i) boost::asio::post(role, [&] { ++ticks; });
  auto r = got.get_future().get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, text("v"));
  // The other runtime thread serves its work meanwhile; on a loaded machine it may still
  // be on its way, so give it time rather than a race.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ticks.load() < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ticks.load(), 5);
  // Dropping the guard lets run() return once the queue is empty; join() would otherwise wait
  // forever.
  guard.reset();
  for (auto& t : threads) t.join();
}

TEST(ScyllaOpen, AsynchronousOpenThroughTheFacade) {
  boost::asio::io_context io;
  std::optional<kvv::KVVResult<vyn_store::store::VYNStore>> opened;
  // (Named: GCC 12 mishandles braced temporaries inside a co_await expression.)
  const vyn_store::store::Backend backend{standin_config()};
  // `detached` discards the coroutine's outcome, including an exception. An empty `opened` after
  // io.run() therefore means that create() did not finish, as opposed to finishing with an error.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> { opened = co_await vyn_store::store::VYNStore::create(backend); },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(opened);
  auto& s = *opened;
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->kind(), vyn_store::store::DatabaseKind::Scylla);
  // io.run() has returned by now and nobody drives `io` any more. The blocking call still works
  // because the store has a runtime of its own and does not depend on the context it was opened
  // from.
  ASSERT_TRUE(s->set(node(1, 1), text("v")));
  // The asynchronous interface of the same backend.
  auto async = s->async();
  auto v = std::get<0>(s->handle())->runtime()->block_on(async->get_exact(node(1, 1)));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, text("v"));
}

}  // namespace

namespace {

TEST_F(ScyllaFixture, RegistrationAboveTheLastSlotCreatesNothing) {
  auto r = run(store->register_clustering_table(50, "extra_table", 8));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Table type 50 exceeds maximum of 49");
  auto k = run(store->register_kvv_table(50, "extra_table"));
  ASSERT_FALSE(k);
  // rows() gives -1 for a table that does not exist, as distinct from 0 for an empty one. The slot
  // must be checked before the table is created, or a refused registration would leave a table
  // behind.
  EXPECT_EQ(standin().rows(table("extra_table")), -1);
  EXPECT_TRUE(standin().log().empty());
  // A free slot below the limit takes a new table.
  ASSERT_TRUE(run(store->register_kvv_table(30, "extra_table")));
  EXPECT_EQ((*store->get_store(30))->table_name(), table("extra_table"));
}

}  // namespace

namespace {

// The node restarts: the connections it closed are opened again, and the statements it
// forgot are prepared again; no request waits or fails for good.
TEST(ScyllaRestart, ConnectionsComeBackAfterTheNodeRestarts) {
  auto node = std::make_unique<cql_standin::Server>(0, 1);
  const uint16_t port = node->port();
  auto cfg = standin_config(2);
  cfg.uri = "127.0.0.1:" + std::to_string(port);
  auto s = ScyllaStore::open(cfg);
  ASSERT_TRUE(s) << s.error().message;
  auto facade = vyn_store::store::VYNStore::from_scylla(*s);
  ASSERT_TRUE(facade.set(node_key_for_restart(), text("before")));

  // The old server must be gone before the new one can bind the same port, and the port must stay
  // the same because the open store keeps connecting to the address in its configuration.
  node.reset();
  node = std::make_unique<cql_standin::Server>(port, 1);
  // The restarted node has lost its tables: a second store creates them again.
  ASSERT_TRUE(ScyllaStore::open(cfg));
  bool written = false;
  // The first attempts may still meet connections closed by the restart, so failures are tolerated
  // for up to 50 tries with 20 ms between them, about one second of waiting. The store itself is
  // not reopened; it has to recover on its own.
  for (int attempt = 0; attempt < 50 && !written; ++attempt) {
    written = facade.set(node_key_for_restart(), text("after")).has_value();
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(written);
  EXPECT_EQ(*facade.get_exact(node_key_for_restart()), text("after"));
}

}  // namespace

namespace {

TEST_F(ScyllaFixture, PlainTableIgnoresKeysOfAnotherLength) {
  auto s = *store->get_store(16);
  // An 11-byte key that sorts between helper(6) and helper(7). Without a length check it would be
  // the closest match at or below helper(7) and would displace helper(5), and the range would hold
  // two rows instead of one.
  Bytes longer = helper(6);
  longer.push_back(0x00);
  ASSERT_TRUE(run(s->set(helper(5), text("h5"))));
  ASSERT_TRUE(run(s->set(longer, text("longer"))));
  auto kv = run(s->get_leq_kv(helper(7), 8));
  ASSERT_TRUE(kv && *kv);
  EXPECT_EQ((*kv)->key, helper(5));
  auto range = run(s->get_fuzzy_range_leq_kv(helper(7), 8));
  ASSERT_TRUE(range);
  ASSERT_EQ(range->size(), 1u);
  // Deleting keys that were never written succeeds.
  EXPECT_EQ(*run(s->delete_(helper(1234))), true);
  EXPECT_EQ(*run((*store->get_store(1))->delete_(node(1234, 1))), true);
  const std::vector<Bytes> never = {helper(1000), helper(1001)};
  EXPECT_EQ(*run(s->delete_many(never)), std::vector<bool>(2, true));
}

}  // namespace
