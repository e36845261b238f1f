/*
 * Pins the debug text, JSON and binary forms of the sync records, and the public key hash of a
 * registered user, against literals and sizes written out by hand. The small builders at the top
 * give records whose set values are easy to trace, and the tests send those through the writers,
 * compare the output exactly, then read it back and compare with the start. The same output is
 * then damaged in one place at a time to pin the readers' error messages. The tests share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "varnak2/hash/poseidon.hpp"
#include "vyn_core/data/sync_records.hpp"

using namespace vyn_core;
using field::GoldilocksField;

namespace {

// Only the first of the four words is set, so a small number identifies a hash in the expected
// texts. `ht` gives the same hash as text, which keeps the expected JSON in step with the records
// built from `h`.
VHashOut h(uint64_t e0) { return VHashOut::from_elements(e0, 0, 0, 0); }
std::string ht(uint64_t e0) { return h(e0).to_string(); }

// The last value has four different bytes, so a wrong byte order shows: it reads 16909060 in
// decimal texts and 04 03 02 01 in the encoding.
VYNL2BlockState block_state() { return {1, 2, 3, 4, 5, 6, 7, 0x01020304}; }

// Sets at least one field in each nested record and leaves the others at their defaults, so the
// expected JSON below shows zeros between the set values. The hashes all differ, so two fields
// exchanged by a writer cannot cancel out. Changing a number here means changing the expected text
// of the JSON test too.
VYNCheckpointSyncInfoCompact compact_info() {
  VYNCheckpointSyncInfoCompact c;
  c.l2_block_state = block_state();
  c.stats.fees_collected = 11;
  c.stats.pm_jobs_completed.gutas_completed = 3;
  c.stats.random_seed = h(12);
  c.stats.pm_rewards_commitment.deploy_contracts_root = h(13);
  // Index 13 is the last of the 14 slots, so the JSON must show 13 zeros before the 14.
  c.stats.da_challenges_claimed[13] = 14;
  c.state_roots.user_registration_tree_root = h(15);
  c.checkpoint_tree_update_siblings = {h(16), h(17)};
  c.regsitered_users_start_pivot_siblings = {h(18)};
  // The outer braces make the list and the inner ones its single user, as fingerprint then public
  // key parameter.
  c.registered_users = {{h(19), h(20)}};
  c.old_checkpoint_leaf_hash = h(21);
  c.slot = 22;
  return c;
}

TEST(SyncRecords, DebugForms) {
  EXPECT_EQ(debug_string(block_state()),
            "VYNL2BlockState { checkpoint_id: 1, next_add_withdrawal_id: 2, next_process_withdrawal_id: 3, "
            "next_deposit_id: 4, total_deposits_claimed_epoch: 5, next_user_id: 6, end_balance: 7, "
            "next_contract_id: 16909060 }");

  GlobalUserTreeAggregatorHeader header{
      h(1), VHashOut::from_elements(0, 0, 0, 2),
      // A non-canonical level word shows as its canonical value.
      SubTreeNodeStateTransition{h(3), h(4), GoldilocksField{5}, GoldilocksField{GoldilocksField::ORDER + 6}},
      GUTAStats{GoldilocksField{7}, GoldilocksField{8}, GoldilocksField{9}, GoldilocksField{10}}};
  EXPECT_EQ(debug_string(header),
            "GlobalUserTreeAggregatorHeader { "
            "guta_circuit_whitelist: VHashOut(HashOut { elements: [1, 0, 0, 0] }), "
            "checkpoint_tree_root: VHashOut(HashOut { elements: [0, 0, 0, 2] }), "
            "state_transition: SubTreeNodeStateTransition { "
            "old_node_value: VHashOut(HashOut { elements: [3, 0, 0, 0] }), "
            "new_node_value: VHashOut(HashOut { elements: [4, 0, 0, 0] }), node_index: 5, node_level: 6 }, "
            "stats: GUTAStats { fees_collected: 7, user_ops_processed: 8, total_transactions: 9, slots_modified: 10 } }");

  CheckpointSyncInfo info;
  info.description = "a \"b\"";
  // With a start position of 0, `rfind` can match only at the beginning, so this is a prefix test.
  // The text after the opening of `compact` is left unpinned; the quotes inside the description
  // must come out escaped.
  EXPECT_EQ(debug_string(info).rfind("CheckpointSyncInfo { latest_checkpoint_id: 0, description: Some(\"a \\\"b\\\"\"), "
                                    "source_coordinator_edge_id: None, sync_timestamp: 0, compact: VYNCheckpointSyncInfoCompact { ",
                                    0),
            0u)
      << debug_string(info);
}

TEST(SyncRecords, CheckpointSyncInfoJson) {
  CheckpointSyncInfo info{9, "checkpoint 9", std::nullopt, 1700000000, compact_info(), h(23)};
  std::string text = to_json_string(info);
  std::string stats =
      "{\"fees_collected\":11,\"user_ops_processed\":0,\"total_transactions\":0,\"slots_modified\":0,"
      "\"pm_jobs_completed\":{\"deploy_contracts_completed\":0,\"register_users_completed\":0,\"gutas_completed\":3},"
      "\"block_time\":0,\"random_seed\":\"" + ht(12) + "\","
      "\"pm_rewards_commitment\":{\"register_users_root\":\"" + ht(0) + "\",\"gutas_root\":\"" + ht(0) +
      "\",\"deploy_contracts_root\":\"" + ht(13) + "\"},"
      "\"da_challenges_claimed\":[0,0,0,0,0,0,0,0,0,0,0,0,0,14]}";
  std::string roots = "{\"contract_tree_root\":\"" + ht(0) + "\",\"deposit_tree_root\":\"" + ht(0) +
                      "\",\"user_tree_root\":\"" + ht(0) + "\",\"withdrawal_tree_root\":\"" + ht(0) +
                      "\",\"user_registration_tree_root\":\"" + ht(15) + "\"}";
  std::string expected =
      "{\"latest_checkpoint_id\":9,\"description\":\"checkpoint 9\",\"source_coordinator_edge_id\":null,"
      "\"sync_timestamp\":1700000000,\"compact\":{"
      "\"l2_block_state\":{\"checkpoint_id\":1,\"next_add_withdrawal_id\":2,\"next_process_withdrawal_id\":3,"
      "\"next_deposit_id\":4,\"total_deposits_claimed_epoch\":5,\"next_user_id\":6,\"end_balance\":7,"
      "\"next_contract_id\":16909060},"
      "\"stats\":" + stats + ",\"state_roots\":" + roots +
      ",\"checkpoint_tree_update_siblings\":[\"" + ht(16) + "\",\"" + ht(17) + "\"],"
      "\"regsitered_users_start_pivot_siblings\":[\"" + ht(18) + "\"],"
      "\"registered_users\":[{\"fingerprint\":\"" + ht(19) + "\",\"public_key_param\":\"" + ht(20) + "\"}],"
      "\"old_checkpoint_leaf_hash\":\"" + ht(21) + "\",\"slot\":22},"
      "\"realm_root\":\"" + ht(23) + "\"}";
  // Comparing whole strings pins key order, spelling and the absence of spaces, as well as the
  // values. A renamed or reordered field fails here even if reading back still works.
  EXPECT_EQ(text, expected);

  auto back = from_json_value<CheckpointSyncInfo>(record::Json::parse(text));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, info);

  // Any key order, unknown keys skipped, optional texts may be left out.
  auto j = record::Json::parse(text);
  // `source_coordinator_edge_id` is the key left out; it must read as empty, just as the explicit
  // null did, for the result to equal `info`.
  record::Json shuffled = {{"realm_root", j["realm_root"]},   {"future", 1},
                           {"compact", j["compact"]},         {"sync_timestamp", 1700000000},
                           {"latest_checkpoint_id", 9},       {"description", "checkpoint 9"}};
  back = from_json_value<CheckpointSyncInfo>(shuffled);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, info);

  // Unlike the optional texts, a plain field must be present. The message gives the path of the
  // object that lacks the key, while a bad value is reported with the path of the key itself.
  j["compact"]["stats"].erase("block_time");
  auto missing = from_json_value<CheckpointSyncInfo>(j);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `block_time` at compact.stats");
}

TEST(SyncRecords, JsonReaderRejectsBadScalars) {
  auto base = to_json_value(block_state());
  struct Case {
    const char* key;
    record::Json value;
    std::string error;
  };
  // 4294967296 is 2^32, one more than 32 bits can hold. The first two cases are numbers out of
  // range and so "invalid value"; the last two are of the wrong kind and so "invalid type", which
  // also shows that the string "6" is not converted.
  const Case cases[] = {
      {"next_contract_id", 4294967296ull, "invalid value: 4294967296, expected an unsigned 32-bit integer at next_contract_id"},
      {"checkpoint_id", -1, "invalid value: -1, expected an unsigned 64-bit integer at checkpoint_id"},
      {"end_balance", 1.5, "invalid type: floating point `1.5`, expected an unsigned 64-bit integer at end_balance"},
      {"next_user_id", "6", "invalid type: string \"6\", expected an unsigned 64-bit integer at next_user_id"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's bad value from causing the next one's error.
    auto j = base;
    j[c.key] = c.value;
    auto r = from_json_value<VYNL2BlockState>(j);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().message, c.error);
  }
  auto stats = to_json_value(VYNCheckpointLeafStats{});
  stats["da_challenges_claimed"].erase(0);
  auto r = from_json_value<VYNCheckpointLeafStats>(stats);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid length 13, expected an array of length 14 at da_challenges_claimed");
}

TEST(SyncRecords, CompactBinary) {
  // Inside records the block state is 60 bytes, all little-endian.
  auto bs = encode_record(block_state());
  // Seven 8-byte words and one 4-byte word: 7 * 8 + 4 = 60, so `next_contract_id` starts at byte
  // 56.
  ASSERT_EQ(bs.size(), 60u);
  EXPECT_EQ(bs[0], 1);
  EXPECT_EQ(bs[7], 0);
  EXPECT_EQ(std::vector<uint8_t>(bs.begin() + 56, bs.end()), (std::vector<uint8_t>{4, 3, 2, 1}));
  // Four hashes of 72 bytes make 288, and 4 + 3 + 1 + 14 = 22 words of 8 bytes make 176, together
  // 464. That leaves no room for a length before the fixed array of 14.
  EXPECT_EQ(encode_record(VYNCheckpointLeafStats{}).size(), 464u);
  EXPECT_EQ(encode_record(GUTAStats{}).size(), 32u);
  EXPECT_EQ(encode_record(VYNCheckpointGlobalStateRoots{}).size(), 5u * 72);

  CheckpointSyncInfo info{9, std::nullopt, "edge-1", 5, compact_info(), h(23)};
  auto bytes = encode_record(info);
  // u64, none tag, some tag + length + 6 bytes, u64, then the compact record.
  EXPECT_EQ(bytes[8], 0);
  EXPECT_EQ(bytes[9], 1);
  // The id takes bytes 0 to 7, the two tags bytes 8 and 9, and the length bytes 10 to 17, so the
  // six letters are bytes 18 to 23. The edits to bytes 8 and 18 below rely on the same offsets.
  EXPECT_EQ(std::string(bytes.begin() + 18, bytes.begin() + 24), "edge-1");
  auto back = decode_record<CheckpointSyncInfo>(bytes);
  ASSERT_TRUE(back) << back.error().what();
  EXPECT_EQ(*back, info);

  // Input that ends early names the innermost record being read.
  auto compact = encode_record(compact_info());
  // Dropping four bytes cuts into `slot`, a direct field of the outer record, so the outer record
  // is the one named.
  auto cut = decode_record<VYNCheckpointSyncInfoCompact>(std::span(compact).first(compact.size() - 4));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().what(), "unexpected end of input: struct VYNCheckpointSyncInfoCompact with 8 elements");
  // Byte 30 lies within the 60 bytes of the block state, in its fourth word, so the nested record
  // is named instead.
  auto cut_inner = decode_record<VYNCheckpointSyncInfoCompact>(std::span(compact).first(30));
  ASSERT_FALSE(cut_inner);
  EXPECT_EQ(cut_inner.error().what(), "unexpected end of input: struct VYNL2BlockState with 8 elements");

  // Decoded text may hold any bytes; the JSON writer still yields valid JSON.
  std::vector<uint8_t> raw = bytes;
  // Replaces the "e" of "edge-1" with a byte that never occurs in UTF-8. The edit is made on a
  // copy because `bytes` is damaged separately below.
  raw[18] = 0xff;
  auto odd = decode_record<CheckpointSyncInfo>(raw);
  ASSERT_TRUE(odd);
  // The writer puts U+FFFD, three bytes in UTF-8, in place of the bad byte. The literal is split
  // because a hex escape takes as many hex digits as follow, and the "d" of "dge-1" would be read
  // as one.
  EXPECT_EQ(record::Json::parse(to_json_string(*odd))["source_coordinator_edge_id"], "\xEF\xBF\xBD" "dge-1");

  // A bad option tag is rejected, not read as a value.
  bytes[8] = 2;
  EXPECT_FALSE(decode_record<CheckpointSyncInfo>(bytes));
}

TEST(SyncRecords, RealmResultAndEndCap) {
  SubmitGUTARealmResultAPINoProofInput in{
      3, 4, GUTAStats{GoldilocksField{1}, GoldilocksField{2}, GoldilocksField{3}, GoldilocksField{4}},
      DeltaMerkleProofCore{h(5), h(6), h(7), h(8), 9, {h(10)}}, h(11), ProvingJobCircuitType::GUTATwoGUTA};
  auto j = to_json_value(in);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Iteration must give the keys in the order they were written, so this list pins the field
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"realm_id", "checkpoint_id", "guta_stats", "top_line_proof",
                                            "checkpoint_tree_root", "circuit_type"}));
  EXPECT_EQ(j["circuit_type"], 8);
  EXPECT_EQ(j["top_line_proof"].dump(), "{\"old_root\":\"" + ht(5) + "\",\"old_value\":\"" + ht(6) +
                                            "\",\"new_root\":\"" + ht(7) + "\",\"new_value\":\"" + ht(8) +
                                            "\",\"index\":9,\"siblings\":[\"" + ht(10) + "\"]}");
  auto back = from_json_value<SubmitGUTARealmResultAPINoProofInput>(j);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, in);
  auto bin = decode_record<SubmitGUTARealmResultAPINoProofInput>(encode_record(in));
  ASSERT_TRUE(bin);
  EXPECT_EQ(*bin, in);

  // Only the start of the message is compared, so the list of accepted numbers can grow after 0
  // and 1 without breaking this.
  j["circuit_type"] = 22;
  auto bad = from_json_value<SubmitGUTARealmResultAPINoProofInput>(j);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.rfind("invalid value: 22, expected one of: 0, 1, ", 0), 0u) << bad.error().message;

  // Field elements are written as their canonical word; a reader refuses any other word.
  UPSEndCapResultCompact ec{h(1), h(2), h(3), GoldilocksField{GoldilocksField::ORDER + 7}};
  const std::string ec_text = "{\"start_user_leaf_hash\":\"" + ht(1) + "\",\"end_user_leaf_hash\":\"" + ht(2) +
                              "\",\"checkpoint_tree_root_hash\":\"" + ht(3) + "\",\"user_id\":7}";
  EXPECT_EQ(to_json_string(ec), ec_text);
  auto ec_json = record::Json::parse(ec_text);
  ec_json["user_id"] = GoldilocksField::ORDER + 7;
  auto refused = from_json_value<UPSEndCapResultCompact>(ec_json);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "invalid value: non-canonical field element 18446744069414584328, expected a word below p at user_id");
  auto ec_bytes = encode_record(ec);
  const uint64_t forged = GoldilocksField::ORDER + 7;
  // The encoder writes the reduced word 7, so a non-canonical one has to be put into the bytes by
  // hand. `user_id` is the last field, hence the last 8 bytes; the copy uses the host's byte
  // order, which matches the encoding on a little-endian machine.
  std::memcpy(ec_bytes.data() + ec_bytes.size() - 8, &forged, 8);
  auto refused_bin = decode_record<UPSEndCapResultCompact>(ec_bytes);
  ASSERT_FALSE(refused_bin);
  EXPECT_EQ(refused_bin.error().what(), "invalid value: non-canonical field element 18446744069414584328 in `user_id`");
}

TEST(SyncRecords, RegisterUserPublicKey) {
  VBCRegisterUser u{VHashOut::from_elements(1, 2, 3, 4), VHashOut::from_elements(5, 6, 7, 8)};
  varnak2::PoseidonState s{};
  // Rebuilds the expected key from the permutation itself: the fingerprint's words 1 to 4 fill the
  // first four places, the parameter's words 5 to 8 the next four, and the rest stay zero. One
  // permutation follows, and the first four words of the state are the key.
  for (size_t i = 0; i < 8; ++i) s[i] = GoldilocksField{i + 1};
  s = varnak2::Permuter<GoldilocksField>::permute(s);
  EXPECT_EQ(u.get_public_key(), VHashOut::from_elements(s[0].value, s[1].value, s[2].value, s[3].value));
  // The two hashes take different places in the state, so exchanging them must give another key.
  VBCRegisterUser swapped{u.public_key_param, u.fingerprint};
  EXPECT_NE(swapped.get_public_key(), u.get_public_key());
  EXPECT_EQ(VBCRegisterUser::from_info(ZKPublicKeyInfo{u.fingerprint, u.public_key_param}), u);
  EXPECT_EQ(debug_string(ZKPublicKeyInfo{h(1), h(2)}),
            "ZKPublicKeyInfo { fingerprint: VHashOut(HashOut { elements: [1, 0, 0, 0] }), "
            "public_key_param: VHashOut(HashOut { elements: [2, 0, 0, 0] }) }");
}

}  // namespace
