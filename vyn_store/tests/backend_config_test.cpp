/*
 * Tests how backend settings are built from command-line options, environment variables and
 * defaults, and how they print. Most tests go through parse, which sets up a fresh parser, runs it
 * over the given arguments and returns either a config or an error message. The others build a
 * parser or a config directly, to reach cases that parse can't produce. Environment variables
 * belong to the whole process, so tests that set them must not run at the same time in one
 * process.
 */
#include <cstdlib>
#include <sstream>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "vyn_store/store/backend.hpp"

using namespace vyn_store::store;

namespace {

// Parses a command line with the backend options; environment variables are set for the
// call only.
ArgsResult<BackendConfig> parse(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  CLI::App app("test");
  BackendConfig::augment_args(app);
  // The first entry takes the place of the program name, which the parser skips. The others point
  // into args, which must stay unchanged until parsing is over.
  std::vector<const char*> argv = {"test"};
  for (const auto& a : args) argv.push_back(a.c_str());
  ArgsResult<BackendConfig> out = std::unexpected(ArgsError{"not parsed"});
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    out = BackendConfig::from_arg_matches(app);
  } catch (const CLI::Error& e) {
    // Parser exceptions become the same error type that from_arg_matches returns, so a test checks
    // both in one way. Catching them here also lets the variables be unset after a failed parse.
    out = std::unexpected(ArgsError{e.what()});
  }
  for (const auto& [k, v] : env) unsetenv(k.c_str());
  return out;
}

// Holds only if the process environment carries none of the options' variables, such as
// LMDBX_PATH.
TEST(BackendConfig, DefaultsSelectScyllaWithItsDefaults) {
  auto c = parse({});
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->database, DatabaseKind::Scylla);
  EXPECT_EQ(c->lmdbx.lmdbx_path, "db");
  EXPECT_EQ(c->lmdbx.lmdbx_mmap_size_gb, 100u);
  EXPECT_EQ(c->scylla, ScyllaDBConfig{});
  EXPECT_EQ(c->tikv, TiKVConfig{});
  auto b = c->to_backend();
  ASSERT_EQ(b.kind(), DatabaseKind::Scylla);
  EXPECT_EQ(std::get<ScyllaDBConfig>(b.settings), ScyllaDBConfig{});
  // Comparing against a default-built config can't notice a changed default, so these two are
  // pinned as numbers.
  EXPECT_EQ(ScyllaDBConfig{}.timeout_ms, 30000u);
  EXPECT_EQ(ScyllaDBConfig{}.pool_size, 10u);
}

// DATABASE_KIND loses to the --database option, while LMDBX_PATH has no option against it and so
// takes effect.
TEST(BackendConfig, CommandLineWinsOverEnvironment) {
  auto c = parse({"--database", "lmdbx"}, {{"DATABASE_KIND", "tikv"}, {"LMDBX_PATH", "/data/x"}});
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->database, DatabaseKind::Lmdbx);
  EXPECT_EQ(c->lmdbx.lmdbx_path, "/data/x");
  auto b = c->to_backend();
  ASSERT_EQ(b.kind(), DatabaseKind::Lmdbx);
  EXPECT_EQ(std::get<LmdbxConfig>(b.settings).lmdbx_path, "/data/x");
}

// The kind stays at its ScyllaDB default, yet the LMDBX and TiKV options are read and kept as
// well.
TEST(BackendConfig, EveryGroupIsParsedWhateverTheKind) {
  auto c = parse({"--lmdbx-mmap-size-gb", "1", "--scylla-keyspace", "other", "--scylla-pool-size", "3",
                  "--tikv-namespace", "ns", "--tikv-timeout", "9"},
                 {{"SCYLLA_REPLICATION_FACTOR", "3"}, {"SCYLLA_CONSISTENCY_LEVEL", "QUORUM"}});
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->database, DatabaseKind::Scylla);
  EXPECT_EQ(c->lmdbx.lmdbx_mmap_size_gb, 1u);
  EXPECT_EQ(c->scylla.keyspace, "other");
  EXPECT_EQ(c->scylla.pool_size, 3u);
  EXPECT_EQ(c->scylla.replication_factor, 3u);
  EXPECT_EQ(c->scylla.consistency_level, "QUORUM");
  EXPECT_EQ(c->tikv.namespace_, "ns");
  EXPECT_EQ(c->tikv.timeout, 9u);
  // The ScyllaDB case carries only its own group.
  EXPECT_EQ(std::get<ScyllaDBConfig>(c->to_backend().settings).keyspace, "other");
}

TEST(BackendConfig, BadValuesAreRefusedByTheParser) {
  auto bad_kind = parse({"--database", "postgres"});
  ASSERT_FALSE(bad_kind);
  // The input doesn't contain "scylla", so finding it shows that the message names an accepted
  // kind.
  EXPECT_NE(bad_kind.error().message.find("scylla"), std::string::npos) << bad_kind.error().message;
  // The refused numbers cover a negative value, a word, 2^32 as the first value too large for 32
  // bits, and a fraction.
  EXPECT_FALSE(parse({"--lmdbx-mmap-size-gb", "-1"}));
  EXPECT_FALSE(parse({"--lmdbx-mmap-size-gb", "ten"}));
  EXPECT_FALSE(parse({"--scylla-pool-size", "4294967296"}));  // above u32
  EXPECT_FALSE(parse({"--tikv-timeout", "1.5"}));
}

// Neither parser has run or has the full set of options. The error names the underscore id,
// lmdbx_path, rather than the dashed option.
TEST(BackendConfig, MissingOptionsNameTheirArgumentId) {
  CLI::App app("bare");
  auto c = BackendConfig::from_arg_matches(app);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "the following required argument was not provided: database");
  CLI::App only_kind("kind");
  // Gives the kind a value without parsing, so the lookup gets past database. The ScyllaDB group
  // is registered too, which leaves lmdbx_path as the first one reported, ahead of the TiKV
  // options that are also absent.
  only_kind.add_option("--database")->default_str("lmdbx");
  ScyllaDBConfig::augment_args(only_kind);
  c = BackendConfig::from_arg_matches(only_kind);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "the following required argument was not provided: lmdbx_path");
}

// Compression is on by default and the bare flag can only turn it on, so the variable is the way
// shown here to switch it off.
TEST(BackendConfig, GzipFlagAndItsVariable) {
  auto def = parse({});
  ASSERT_TRUE(def);
  EXPECT_TRUE(def->tikv.enable_grpc_gzip_compression);
  auto off = parse({}, {{"TIKV_ENABLE_GRPC_GZIP_COMPRESSION", "false"}});
  ASSERT_TRUE(off) << off.error().message;
  EXPECT_FALSE(off->tikv.enable_grpc_gzip_compression);
  auto on = parse({"--tikv-enable-grpc-gzip-compression"});
  ASSERT_TRUE(on) << on.error().message;
  EXPECT_TRUE(on->tikv.enable_grpc_gzip_compression);
  // On the command line the flag takes no value.
  EXPECT_FALSE(parse({"--tikv-enable-grpc-gzip-compression=false"}));
}

TEST(TiKVConfig, EndpointList) {
  struct Case {
    std::string setting;
    std::vector<std::string> expected;
  };
  // Entries are trimmed and blank ones dropped: " a:1 ,, b:2 ," gives two endpoints. A setting of
  // only blanks and a comma gives an empty list and doesn't fall back to the defaults.
  const std::vector<Case> cases = {
      {"127.0.0.1:2379,127.0.0.1:2381,127.0.0.1:2383", {"127.0.0.1:2379", "127.0.0.1:2381", "127.0.0.1:2383"}},
      {" a:1 ,, b:2 ,", {"a:1", "b:2"}},
      {"", {"127.0.0.1:2379", "127.0.0.1:2381", "127.0.0.1:2383"}},
      {" , ", {}},
  };
  for (const auto& c : cases) {
    TiKVConfig t;
    t.pd_endpoints = c.setting;
    // The quotes in the failure text make leading and trailing blanks visible.
    EXPECT_EQ(t.get_pd_endpoints(), c.expected) << "'" << c.setting << "'";
  }
}

TEST(BackendConfig, DebugForms) {
  std::ostringstream os;
  os << BackendConfig{}.to_backend();
  // rfind with position 0 can match only at the start, so this checks how the text begins and
  // leaves the later fields open. The check below compares the whole text.
  EXPECT_EQ(os.str().rfind("Scylla(ScyllaDBConfig { uri: \"127.0.0.1:9042\", keyspace: \"vyn_storage\"", 0), 0u) << os.str();
  std::ostringstream l;
  l << LmdbxConfig{} << ' ' << DatabaseKind::TiKV;
  EXPECT_EQ(l.str(), "LmdbxConfig { lmdbx_path: \"db\", lmdbx_mmap_size_gb: 100 } TiKV");
}

}  // namespace
