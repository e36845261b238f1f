/*
 * Checks how the genesis configuration is read from a file or a text, written back and refused.
 * Results have three outcomes: an error, success without a value when there is no genesis member
 * to read, and success with a configuration. The file tests work in a fresh directory for each
 * test, and the text tests wrap small bodies in a genesis member and change one thing at a time.
 * Maps must keep the order of the file, so the inputs list their keys unsorted or descending.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vyn_core/data/genesis.hpp"

using namespace vyn_core;

namespace {

// Text of a hash whose first element is e0 and whose other three are zero, so a test can name a
// hash by one number.
std::string hash_text(uint64_t e0) { return VHashOut::from_elements(e0, 0, 0, 0).to_string(); }

// Gives each test a new directory, so files and the exact paths in error messages cannot clash
// between tests.
class GenesisFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vyn_genesis_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the path as text, the form that the expected error messages are built from. Binary
  // mode keeps the bytes exactly as given.
  std::string write(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::filesystem::path dir_;
};

// A configuration with something of everything. The contract keys 5 and 1, the inner keys 9 and 2
// and the slots 3 and 0 all run downwards, so a reader that sorts them would be caught. Unknown
// members appear at several levels and must be ignored, and so must the repeated port outside
// genesis.
const std::string kFull = R"({
  "other_role": {"port": 1, "port": 2},
  "genesis": {
    "unknown_top": [1, 2, 3],
    "precompiles": [
      {"name": "b", "path": "contracts/b.vyn", "contract_name": "B", "method_names": ["mint", "burn"],
       "deployer": ")" + hash_text(7) + R"(", "extra": {"x": 1}},
      {"name": "a", "path": "contracts/a.vyn", "contract_name": "A", "method_names": []}
    ],
    "contracts": {
      "5": {"9": {"slots": {"3": ")" + hash_text(30) + R"(", "0": ")" + hash_text(0) + R"("}, "note": "x"},
            "2": {"slots": {}}},
      "1": {"18446744073709551615": {"slots": {"007": ""}}}
    },
    "users": [
      {"fingerprint": ")" + hash_text(2) + R"(", "public_key_param": ")" + hash_text(1) + R"("},
      {"public_key_param": "ab", "fingerprint": "01", "comment": true}
    ]
  }
})";

TEST_F(GenesisFile, ReadsEverythingInFileOrder) {
  // The result is an expected holding an optional, which is why success and presence are asserted
  // separately before the double dereference.
  auto r = GenesisConfig::from_path(write("config.json", kFull));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->has_value());
  const GenesisConfig& g = **r;

  ASSERT_EQ(g.precompiles.size(), 2u);
  EXPECT_EQ(g.precompiles[0].name, "b");
  EXPECT_EQ(g.precompiles[0].path, "contracts/b.vyn");
  EXPECT_EQ(g.precompiles[0].contract_name, "B");
  EXPECT_EQ(g.precompiles[0].method_names, (std::vector<std::string>{"mint", "burn"}));
  EXPECT_EQ(g.precompiles[0].deployer, VHashOut::from_elements(7, 0, 0, 0));
  EXPECT_EQ(g.precompiles[1].name, "a");
  EXPECT_TRUE(g.precompiles[1].method_names.empty());
  EXPECT_EQ(g.precompiles[1].deployer, VHashOut{});  // not given: all zero

  ASSERT_EQ(g.contracts.size(), 2u);
  // Entries are compared by position here: 5 comes before 1 because the file has it first.
  EXPECT_EQ(g.contracts.entries[0].first, 5u);
  EXPECT_EQ(g.contracts.entries[1].first, 1u);
  const auto& inner = g.contracts.entries[0].second;
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner.entries[0].first, 9u);
  EXPECT_EQ(inner.entries[1].first, 2u);
  const auto& slots = inner.entries[0].second.slots;
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots.entries[0].first, 3u);
  EXPECT_EQ(slots.entries[0].second, VHashOut::from_elements(30, 0, 0, 0));
  EXPECT_EQ(slots.entries[1].first, 0u);
  EXPECT_TRUE(inner.entries[1].second.slots.empty());
  // Lookup by key does not depend on position. The pointers are asserted first because find
  // reports an absent key as null.
  const auto* last = g.contracts.find(1);
  ASSERT_NE(last, nullptr);
  ASSERT_NE(last->find(UINT64_MAX), nullptr);
  // The file spells this slot key as 007; keys are read as decimal numbers, so leading zeros do
  // not count.
  EXPECT_EQ(last->find(UINT64_MAX)->slots.entries.at(0).first, 7u);

  ASSERT_EQ(g.users.size(), 2u);
  // The first user lists fingerprint first and the second lists it last, so the values 2 and 1
  // show that fields are matched by name.
  EXPECT_EQ(g.users[0].fingerprint, VHashOut::from_elements(2, 0, 0, 0));
  EXPECT_EQ(g.users[0].public_key_param, VHashOut::from_elements(1, 0, 0, 0));
  EXPECT_EQ(g.users[1].fingerprint, VHashOut::from_elements(1, 0, 0, 0));
  // A short text is accepted and fills the first element: the single byte ab becomes 0xab, with
  // the rest zero.
  EXPECT_EQ(g.users[1].public_key_param, VHashOut::from_elements(0xab, 0, 0, 0));
}

// Compares positions in the written text for order, then parses that text and expects an equal
// configuration.
TEST_F(GenesisFile, WrittenFormKeepsOrderAndReadsBack) {
  auto g = GenesisConfig::from_path(write("config.json", kFull));
  ASSERT_TRUE(g && g->has_value());
  std::string text = to_json_string(**g);
  EXPECT_LT(text.find("\"precompiles\""), text.find("\"contracts\""));
  EXPECT_LT(text.find("\"contracts\":{\"5\""), text.find("\"1\":{\"18446744073709551615\""));
  EXPECT_NE(text.find("\"slots\":{\"3\":"), std::string::npos);
  // The second precompile gave no deployer in the file, yet the written form spells out the zero
  // hash, so defaults become explicit after one round trip.
  EXPECT_NE(text.find("{\"name\":\"a\",\"path\":\"contracts/a.vyn\",\"contract_name\":\"A\",\"method_names\":[],"
                      "\"deployer\":\"" + hash_text(0) + "\"}"),
            std::string::npos);
  // The written text is the genesis value alone, without the enclosing member, so it is read as a
  // value and not as a whole configuration text.
  auto back = from_json_value<GenesisConfig>(record::Json::parse(text));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, **g);
}

// Input without a genesis member at the top level counts as nothing to read, not as an error. That
// covers a missing file, a top-level array and a genesis key nested under another member.
TEST_F(GenesisFile, NoneWhenNothingToRead) {
  // The byte 0xff cannot occur in UTF-8. Such a file is treated like an absent one, unlike the
  // broken JSON in the next test.
  std::string bad_utf8 = "{\"genesis\": \"\xff\"}";
  const std::string paths[] = {
      (dir_ / "missing.json").string(),
      write("empty_object.json", "{}"),
      write("array.json", "[{\"genesis\": {}}]"),
      write("other.json", "{\"coordinator\": {\"genesis\": 1}}"),
      write("bad_utf8.json", bad_utf8),
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    auto r = GenesisConfig::from_path(p);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->has_value());
  }
}

TEST_F(GenesisFile, ErrorsNameTheFileAndTheCause) {
  auto r = GenesisConfig::from_path(write("broken.json", "{\"genesis\": "));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Decode);
  EXPECT_NE(r.error().message.find("invalid JSON in \"" + (dir_ / "broken.json").string() + "\": "), std::string::npos)
      << r.error().message;
  EXPECT_NE(r.error().message.find("line 1"), std::string::npos) << r.error().message;

  auto dup = GenesisConfig::from_path(write("dup.json", R"({"genesis": {"precompiles": [], "precompiles": []}})"));
  ASSERT_FALSE(dup);
  // The whole message is compared, which fixes the order of its parts: file, cause, then the place
  // inside the document.
  EXPECT_EQ(dup.error().message, "invalid genesis configuration in \"" + (dir_ / "dup.json").string() +
                                     "\": duplicate key `precompiles` at genesis");
}

// Reading must end: a FIFO, a device or a directory is refused without reading, and
// so is a file over the limit.
TEST_F(GenesisFile, RefusesWhatIsNotARegularFileAndLargeFiles) {
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, while
  // /dev/zero would never reach an end. A reader that did not look at the file type first would
  // hang on either.
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& p : {fifo, std::string("/dev/zero"), dir_.string()}) {
    SCOPED_TRACE(p);
    auto r = GenesisConfig::from_path(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid genesis configuration in \"" + p + "\": not a regular file");
  }
  const std::string text = R"({"genesis": {"precompiles": [], "contracts": {}}})";
  const std::string path = write("small.json", text);
  // The limit is inclusive: a file of exactly text.size() bytes is read, and a limit one byte
  // lower refuses it.
  EXPECT_TRUE(GenesisConfig::from_path(path, text.size()));
  auto big = GenesisConfig::from_path(path, text.size() - 1);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, CoreErrorKind::InvalidLength);
  EXPECT_EQ(big.error().message, "invalid genesis configuration in \"" + path + "\": larger than " +
                                     std::to_string(text.size() - 1) + " bytes");
  // 64 << 20 is 67,108,864 bytes, or 64 MiB.
  EXPECT_EQ(GenesisConfig::DEFAULT_MAX_FILE_BYTES, size_t{64} << 20);
}

// Wraps a body in a complete document. Callers that put other members in front drop its opening
// brace with substr(1) and supply their own.
std::string genesis(const std::string& body) { return "{\"genesis\": {" + body + "}}"; }

// Large objects read in linear time, in file order, with repeated keys still caught.
TEST(GenesisConfigText, LargeObjectsAndDeepNesting) {
  constexpr size_t N = 40000;
  std::string text = R"({"genesis": {"precompiles": [], "contracts": {)";
  // Keys run down from 40000 to 1, so file order is the reverse of sorted order and the front and
  // back entries tell them apart.
  for (size_t i = 0; i < N; ++i) text += (i ? ",\"" : "\"") + std::to_string(N - i) + R"(": {"1": {"slots": {}}})";
  text += "}}}";
  auto r = GenesisConfig::from_config_text(text);
  ASSERT_TRUE(r && r->has_value()) << (r ? "none" : r.error().message);
  ASSERT_EQ((*r)->contracts.size(), N);
  EXPECT_EQ((*r)->contracts.entries.front().first, N);
  EXPECT_EQ((*r)->contracts.entries.back().first, 1u);

  std::string dup = text;
  // The text ends in three braces that close contracts, genesis and the document, so inserting
  // before them adds to contracts. Key 17 is already there, and its new value differs, so the key
  // alone must give it away.
  dup.insert(dup.size() - 3, R"(,"17": {})");
  auto d = GenesisConfig::from_config_text(dup);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "invalid genesis configuration: duplicate key `17` at genesis.contracts");

  // Nesting is bounded, with an error rather than unbounded memory.
  auto deep = GenesisConfig::from_config_text(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "invalid JSON: nesting deeper than 512 levels");
  // An object around 500 arrays is 501 levels deep, just under the limit, and the member holding
  // them is not even genesis. The configuration after it must still be read.
  std::string ok = "{\"x\": " + std::string(500, '[') + std::string(500, ']') + ", " + genesis(R"("precompiles": [], "contracts": {})").substr(1);
  EXPECT_TRUE(GenesisConfig::from_config_text(ok));
}


// The smallest valid forms of the two required members. Combining them lets a case below be wrong
// in just the part it is about.
const std::string kPre = R"("precompiles": [])";
const std::string kCon = R"("contracts": {})";

TEST(GenesisConfigText, Errors) {
  const std::string h = "\"" + hash_text(1) + "\"";
  struct Case {
    std::string text;
    std::string error;
  };
  // Places are given as a path of field names, list indexes and map keys joined by dots, so
  // genesis.contracts.1.2 is inner key 2 of contract key 1. Map keys are compared as numbers: 1
  // and 01 collide, and the message quotes the later spelling. Repeated keys are reported ahead of
  // missing fields, as the case with an empty first precompile shows. The 66 hexadecimal digits
  // make 33 bytes, one more than four 64-bit elements hold.
  const Case cases[] = {
      {"not json", "invalid JSON: "},
      {"{\"genesis\": null}", "invalid type: null, expected struct GenesisConfig at genesis"},
      {"{\"genesis\": 5}", "invalid type: integer `5`, expected struct GenesisConfig at genesis"},
      {genesis(kCon), "missing field `precompiles` at genesis"},
      {genesis(kPre), "missing field `contracts` at genesis"},
      {genesis(kCon + R"(, "precompiles": [{"name": "a", "path": "p", "contract_name": "c"}])"),
       "missing field `method_names` at genesis.precompiles.0"},
      {genesis(kCon + R"(, "precompiles": [{"name": "a", "path": "p", "contract_name": "c", "method_names": [1]}])"),
       "invalid type: integer `1`, expected a string at genesis.precompiles.0.method_names.0"},
      {genesis(kCon + R"(, "precompiles": [{"name": "a", "path": "p", "contract_name": "c", "method_names": [],
                                            "deployer": ")" + std::string(66, '1') + "\"}]"),
       "too long hexadecimal sequence at genesis.precompiles.0.deployer"},
      {genesis(kPre + R"(, "contracts": {"x": {}})"),
       "invalid map key \"x\", expected an unsigned 64-bit decimal number at genesis.contracts"},
      {genesis(kPre + R"(, "contracts": {"1": {"-2": {"slots": {}}}})"), "invalid map key \"-2\""},
      {genesis(kPre + R"(, "contracts": {"1": {"2": {"slots": {"18446744073709551616": "00"}}}})"),
       "invalid map key \"18446744073709551616\""},
      {genesis(kPre + R"(, "contracts": {"1": {"2": {"slots": {"1.5": "00"}}}})"), "invalid map key \"1.5\""},
      {genesis(kPre + R"(, "contracts": {"1": {"2": {"slots": {"": "00"}}}})"), "invalid map key \"\""},
      {genesis(kPre + R"(, "contracts": {"1": {"2": {}}})"), "missing field `slots` at genesis.contracts.1.2"},
      {genesis(kPre + R"(, "contracts": {"1": {"2": {"slots": {"0": "1"}}}})"),
       "Odd number of digits at genesis.contracts.1.2.slots.0"},
      {genesis(kPre + R"(, "contracts": {"1": {}, "01": {}})"), "duplicate key `01` at genesis.contracts"},
      {genesis(kPre + "," + kCon + R"(, "users": [{"fingerprint": 1, "public_key_param": "00"}])"),
       "invalid type: integer `1`, expected a hash text at genesis.users.0.fingerprint"},
      {genesis(kPre + "," + kCon + R"(, "users": [{"fingerprint": "00"}])"),
       "missing field `public_key_param` at genesis.users.0"},
      // Keys given twice, at each level of the member.
      {"{\"genesis\": {" + kPre + "," + kCon + "}, \"genesis\": {" + kPre + "," + kCon + "}}", "duplicate key `genesis`"},
      {genesis(kPre + "," + kCon + "," + kPre), "duplicate key `precompiles` at genesis"},
      {genesis(kCon + R"(, "precompiles": [{}, {"name": "a", "name": "b"}])"), "duplicate key `name` at genesis.precompiles.1"},
      {genesis(kPre + R"(, "contracts": {"1": {"2": {"slots": {"0": )" + h + ", \"0\": " + h + "}}}})"),
       "duplicate key `0` at genesis.contracts.1.2.slots"},
      {genesis(kPre + "," + kCon + R"(, "users": [{"fingerprint": "00", "public_key_param": "00", "fingerprint": "01"}])"),
       "duplicate key `fingerprint` at genesis.users.0"},
      // The positional form may not have more elements than the record has fields.
      {"{\"genesis\": [[], {}, [], 4]}", "invalid length 4, expected struct GenesisConfig with 3 elements at genesis"},
      {"{\"genesis\": [[]]}", "invalid length 1, expected struct GenesisConfig with 3 elements at genesis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = GenesisConfig::from_config_text(c.text);
    ASSERT_FALSE(r) << "accepted";
    // A search and not an equality, because some cases give just the start of the message, such as
    // the one whose ending comes from the JSON parser.
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }
}

TEST(GenesisConfigText, AcceptedShapes) {
  // Users may be left out; duplicates outside the member are another reader's concern.
  auto r = GenesisConfig::from_config_text("{\"edge\": {\"a\": 1, \"a\": 2}, " + genesis(kPre + "," + kCon).substr(1));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->has_value());
  EXPECT_TRUE((*r)->users.empty());
  EXPECT_TRUE((*r)->precompiles.empty());

  // The positional form, with the optional trailing field left out.
  auto p = GenesisConfig::from_config_text(
      R"({"genesis": [[["n", "p", "c", ["m"]]], {"4": {"5": [{"6": "0a"}]}}]})");
  ASSERT_TRUE(p) << p.error().message;
  ASSERT_TRUE(p->has_value());
  // Records may be arrays of their fields in order, while maps stay objects. The outer array holds
  // precompiles and contracts, and the contract entry is an array of one field, its slots.
  const GenesisConfig& g = **p;
  ASSERT_EQ(g.precompiles.size(), 1u);
  EXPECT_EQ(g.precompiles[0].method_names, std::vector<std::string>{"m"});
  // The precompile array stops after four fields, and the omitted deployer falls back to the zero
  // hash just as it does in the named form.
  EXPECT_EQ(g.precompiles[0].deployer, VHashOut{});
  // Walks contract key 4, inner key 5 and slot 6, whose text 0a is 10.
  EXPECT_EQ(g.contracts.find(4)->find(5)->slots.find(6)->elements()[0].value, 10u);
  EXPECT_TRUE(g.users.empty());
}

}  // namespace
