// The backup objects: their compact JSON, the strict readers, keys and the index update.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/memory_peak.hpp"
#include "vyn_node/backup/records.hpp"

using namespace vyn_node::backup;

// Compares whole strings, so member order and the absence of spaces are part of the format. Keys
// and values are written as arrays of decimal bytes: key {1,2} with value {9} gives [[1,2],[9]].
TEST(BackupRecords, CompactJsonInFieldOrder) {
  CheckpointBackup c{17, 1700000000, {{{1, 2}, {9}}}, {{3, 4}}};
  EXPECT_EQ(to_json(c),
            R"({"checkpoint_id":17,"timestamp":1700000000,"pair_to_set":[[[1,2],[9]]],"removed_keys":[[3,4]]})");
  EXPECT_EQ(to_json(CheckpointBackup{}), R"({"checkpoint_id":0,"timestamp":0,"pair_to_set":[],"removed_keys":[]})");
  // The edges of the byte arrays: an empty key, the largest byte 255, and a removed list holding
  // one empty key. That list prints as [[]], distinct from the [] of an empty list.
  RealmCheckpointBackup r{5, 3, 9, {{{}, {255, 0}}}, {{}}};
  EXPECT_EQ(to_json(r), R"({"checkpoint_id":5,"realm_id":3,"timestamp":9,"pair_to_set":[[[],[255,0]]],"removed_keys":[[]]})");
  EXPECT_EQ(to_json(RecoveryInfo{4, 8, {1, 4}}),
            R"({"latest_checkpoint":4,"last_update_timestamp":8,"checkpoints_available":[1,4]})");
  EXPECT_EQ(to_json(RealmRecoveryInfo{2, 4, 8, {}}),
            R"({"realm_id":2,"latest_checkpoint":4,"last_update_timestamp":8,"checkpoints_available":[]})");
  // Reading back what was written must give an equal record, which ties the readers to the exact
  // strings above.
  EXPECT_EQ(checkpoint_backup_from_json(to_json(c)).value(), c);
  EXPECT_EQ(realm_checkpoint_backup_from_json(to_json(r)).value(), r);
}

TEST(BackupRecords, ReadersRefuseWhatIsNotTheRecord) {
  struct Case {
    const char* text;
    const char* needle;
  };
  // Each needle is a fragment looked for anywhere in the error. Numbers are not coerced: "1" in
  // quotes is not converted and 1.5 is not truncated.
  const Case cases[] = {
      {R"({"latest_checkpoint":1,"last_update_timestamp":2})", "struct RecoveryInfo: missing field `checkpoints_available`"},
      {R"({"latest_checkpoint":1,"latest_checkpoint":1,"last_update_timestamp":2,"checkpoints_available":[]})",
       "duplicate field"},
      {R"({"latest_checkpoint":-1,"last_update_timestamp":2,"checkpoints_available":[]})", "struct RecoveryInfo"},
      {R"({"latest_checkpoint":"1","last_update_timestamp":2,"checkpoints_available":[]})", "invalid type: string"},
      {R"({"latest_checkpoint":1.5,"last_update_timestamp":2,"checkpoints_available":[]})", "invalid type"},
      {R"({"latest_checkpoint":1,"last_update_timestamp":2,"checkpoints_available":[1,"2"]})", "invalid type"},
      {"[1,2]", "invalid type: sequence, expected struct RecoveryInfo"},
      {"{", "struct RecoveryInfo"},
  };
  for (const auto& c : cases) {
    auto r = recovery_info_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.needle), std::string::npos) << c.text << " -> " << r.error();
  }
  // One flaw in each text: a byte of 256, a pair with one element, a pair with three, a negative
  // byte, and no removed_keys. The error has to name the record type whichever flaw it met.
  for (const char* text : {R"({"checkpoint_id":1,"timestamp":1,"pair_to_set":[[[256],[1]]],"removed_keys":[]})",
                           R"({"checkpoint_id":1,"timestamp":1,"pair_to_set":[[[1]]],"removed_keys":[]})",
                           R"({"checkpoint_id":1,"timestamp":1,"pair_to_set":[[[1],[2],[3]]],"removed_keys":[]})",
                           R"({"checkpoint_id":1,"timestamp":1,"pair_to_set":[],"removed_keys":[[-1]]})",
                           R"({"checkpoint_id":1,"timestamp":1,"pair_to_set":[]})"}) {
    auto r = checkpoint_backup_from_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find("struct CheckpointBackup"), std::string::npos) << r.error();
  }
  // 4294967296 is 2^32, one more than a 32-bit realm id can hold. Cut to 32 bits it would become 0
  // and pass for realm 0, so it must be refused.
  EXPECT_FALSE(realm_checkpoint_backup_from_json(
      R"({"checkpoint_id":1,"realm_id":4294967296,"timestamp":1,"pair_to_set":[],"removed_keys":[]})"));
  // Other fields are ignored.
  auto extra = recovery_info_from_json(
      R"({"latest_checkpoint":1,"extra":{"x":[1]},"last_update_timestamp":2,"checkpoints_available":[1]})");
  // The unknown member holds a nested object and sits between known ones, so the reader has to
  // skip a whole value and still find the fields after it.
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(extra->checkpoints_available, std::vector<uint64_t>{1});
}

// Change sets are read straight from their text; that path must read what the value
// path reads, and decline (leaving it to the value path) whatever it does not take.
TEST(BackupRecords, TextPathReadsWhatTheValuePathReads) {
  struct Case {
    const char* text;
    bool taken;  // by the text path
  };
  // The second text is taken although it has spaces, reversed members and the largest 64-bit
  // timestamp, so neither layout nor order makes the text path decline. An unknown or repeated
  // member does.
  const Case cases[] = {
      {R"({"checkpoint_id":17,"timestamp":1700000000,"pair_to_set":[[[1,2],[9]]],"removed_keys":[[3,4]]})", true},
      {R"( { "removed_keys" : [ [ ] ] , "pair_to_set":[[[],[255,0]]],"timestamp":18446744073709551615,"checkpoint_id":0 } )",
       true},
      {R"({"checkpoint_id":1,"timestamp":1,"pair_to_set":[],"removed_keys":[],"extra":1})", false},
      {R"({"checkpoint_id":1,"timestamp":1,"pair_to_set":[],"removed_keys":[],"timestamp":2})", false},
      {R"({"checkpoint_id":-0,"timestamp":1,"pair_to_set":[],"removed_keys":[]})", false},
      {R"({"checkpoint_id":1,"timestamp":1,"pair_to_set":[[[256],[1]]],"removed_keys":[]})", false},
      {R"({"checkpoint_id":1,"timestamp":1,"pair_to_set":[[[1],[2],[3]]],"removed_keys":[]})", false},
      {R"({"checkpoint_id":1,"timestamp":1,"pair_to_set":[]})", false},
      {R"({"checkpoint_id":1,"timestamp":1,"pair_to_set":[],"removed_keys":[]}x)", false},
  };
  for (const auto& c : cases) {
    const auto fast = detail::checkpoint_backup_from_json_fast(c.text);
    const auto tree = detail::checkpoint_backup_from_json_tree(c.text);
    // Checks the decision itself. The public reader falls back to the value path, so a text path
    // that declined everything would otherwise go unnoticed.
    EXPECT_EQ(fast.has_value(), c.taken) << c.text;
    // If the value path refused a text that the text path took, value() would throw and the test
    // would fail.
    if (fast) EXPECT_EQ(*fast, tree.value()) << c.text;
    const auto whole = checkpoint_backup_from_json(c.text);
    // The public reader must accept exactly what the value path accepts and fail with the same
    // words, so a caller cannot tell which path ran.
    EXPECT_EQ(whole.has_value(), tree.has_value()) << c.text;
    if (!whole) EXPECT_EQ(whole.error(), tree.error());
  }
  // UINT32_MAX is the highest realm id and is still taken; the next number, 4294967296, is
  // declined below.
  const RealmCheckpointBackup realm{5, UINT32_MAX, 9, {{{1}, {2}}}, {}};
  // A result that holds no record never equals one, so this comparison also proves that the text
  // path took the writer's own output.
  EXPECT_EQ(detail::realm_checkpoint_backup_from_json_fast(to_json(realm)), realm);
  EXPECT_FALSE(detail::realm_checkpoint_backup_from_json_fast(
      R"({"checkpoint_id":1,"realm_id":4294967296,"timestamp":1,"pair_to_set":[],"removed_keys":[]})"));
  const RealmRecoveryInfo index{7, 4, 8, {1, 4}};
  EXPECT_EQ(detail::realm_recovery_info_from_json_fast(to_json(index)), index);
  EXPECT_EQ(detail::recovery_info_from_json_fast(to_json(RecoveryInfo{4, 8, {1, 4}})), (RecoveryInfo{4, 8, {1, 4}}));
}

// Covers object names and the in-place update of an index. Realm 0 has a prefix of its own and
// does not share the coordinator's.
TEST(BackupRecords, KeysAndIndexUpdates) {
  EXPECT_EQ(coordinator_changes_key(0), "coordinator/changes/0.json");
  EXPECT_EQ(coordinator_recovery_info_key(), "coordinator/recovery_info.json");
  EXPECT_EQ(realm_changes_key(3, 17), "realm3/changes/17.json");
  EXPECT_EQ(realm_recovery_info_key(0), "realm0/recovery_info.json");

  RecoveryInfo info;
  record_checkpoint(info, 5, 100);
  EXPECT_EQ(info, (RecoveryInfo{5, 100, {5}}));
  record_checkpoint(info, 5, 101);  // again: the list stays, latest and time anew
  EXPECT_EQ(info, (RecoveryInfo{5, 101, {5}}));
  // After 5 and 9 the list is {5, 9}, and recording 2 makes it {2, 5, 9} with latest 2. The latest
  // checkpoint is the one recorded last, so it can differ from the list's final entry, here 9.
  record_checkpoint(info, 9, 102);
  record_checkpoint(info, 2, 103);  // lower: latest follows it, the id goes to its place
  EXPECT_EQ(info, (RecoveryInfo{2, 103, {2, 5, 9}}));
  // The realm form of the update must leave realm_id as it was.
  RealmRecoveryInfo realm{7, 0, 0, {}};
  record_checkpoint(realm, 1, 1);
  EXPECT_EQ(realm.realm_id, 7u);
  // Needs a machine whose clock is set later than this second.
  EXPECT_GT(unix_seconds_now(), 1700000000u);
}

// A recovery index handed back as megabytes of objects is refused before any tree of it is
// built, and a parser's words quoting the text are cut.
TEST(BackupRecords, AHostileIndexIsRefusedByItsTreeBound) {
  // Each further element costs three bytes of text, so 16 MiB holds about 5.6 million of them. A
  // tree spending even 16 bytes on each would take some 85 MiB.
  std::string index = R"({"latest_checkpoint":1,"last_update_timestamp":2,"checkpoints_available":[{})";
  index.reserve(16 << 20);
  while (index.size() < (16 << 20)) index += ",{}";
  index += "]}";
  for (const bool realm : {false, true}) {
    std::string text = index;
    // Position 1 is just after the opening brace, so the same flood becomes a realm index. Only
    // the copy is changed.
    if (realm) text.insert(1, R"("realm_id":1,)");
    // The text is built before the measurement starts, so the growth is what the reader itself
    // adds.
    const auto p = vyn_testing::peak_of([&] {
      const auto r = realm ? realm_recovery_info_from_json(text).error() : recovery_info_from_json(text).error();
      EXPECT_NE(r.find("at most"), std::string::npos) << r.substr(0, 300);
    });
    // A sanitized build skips only the memory check, since its resident peaks do not reflect what
    // the reader holds. The refusal is checked in every build.
    if (std::getenv("VYN_SANITIZED") == nullptr)
      EXPECT_LT(p.grown_bytes(), 2 * text.size()) << "peak " << p.peak_kib / 1024 << " MiB from " << p.before_kib / 1024 << " MiB";
  }
  // A string of 1 MiB that is never closed. An error quoting it whole would be over a million
  // bytes long, and the limit below is 2048.
  const std::string unterminated = R"({"latest_checkpoint":")" + std::string(1 << 20, 'a');
  const auto cut = recovery_info_from_json(unterminated);
  ASSERT_FALSE(cut);
  EXPECT_LT(cut.error().size(), 2048u);
}

// A change set the straight reader declines (a member it does not know) is read through a
// value tree only up to its bound: a larger one is refused at about its own size.
TEST(BackupRecords, ALargeChangeSetNotInTheWritersFormIsRefusedNearItsSize) {
  // An entry is 21 characters, 22 with its comma, and the loop stops at the first size past the
  // bound. The pairs alone are therefore too large, whatever the surrounding members add.
  std::string pairs;
  pairs.reserve(MAX_CHANGE_SET_TREE_TEXT_BYTES + (1 << 20));
  while (pairs.size() <= MAX_CHANGE_SET_TREE_TEXT_BYTES) pairs += (pairs.empty() ? "" : ",") + std::string("[[0,200,1],[7,7,7,7]]");
  for (const bool realm : {false, true}) {
    // The leading unknown member makes the straight reader decline. The rest is well formed, which
    // leaves the size as the reason for refusal.
    const std::string text = std::string(R"({"extra":0,"checkpoint_id":1,)") + (realm ? R"("realm_id":0,)" : "") +
                             R"("timestamp":2,"pair_to_set":[)" + pairs + R"(],"removed_keys":[]})";
    const auto p = vyn_testing::peak_of([&] {
      // This value stays only if the reader accepts the text. The search below then fails and
      // prints "read" as the outcome.
      std::string e = "read";
      if (realm) {
        if (auto r = realm_checkpoint_backup_from_json(text); !r) e = r.error();
      } else if (auto r = checkpoint_backup_from_json(text); !r) {
        e = r.error();
      }
      EXPECT_NE(e.find("not in the writer's form"), std::string::npos) << e.substr(0, 300);
    });
    // Allows growth of less than twice the text, so the refusal has to come before a value tree of
    // these pairs is built.
    if (std::getenv("VYN_SANITIZED") == nullptr)
      EXPECT_LT(p.grown_bytes(), 2 * text.size()) << "peak " << p.peak_kib / 1024 << " MiB from " << p.before_kib / 1024 << " MiB";
  }
}
