/*
 * Fixes the byte sizes, hash inputs, JSON forms and store behaviour of the state records, so that
 * a changed layout or field order shows up as a wrong length, digest or text. Most records come
 * from small helpers whose fields count upwards, which makes the expected hash input a plain run
 * of numbers. The fixture test runs in memory and on LMDB and covers versioned leaves, hash helper
 * entries and public key records. Several cases use words at or above F::ORDER, where a stored
 * word and its canonical value differ.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kvv/shared_store.hpp"
#include "merkle_model_testing.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_core/data/verifier_data.hpp"
#include "vyn_data/vdata/records.hpp"

using namespace vyn_data::vdata;
using vyn_crypto::hash::two_to_one;
using vyn_crypto::hash::v_hash_many;
using F = field::GoldilocksField;

namespace {

VHashOut h(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) { return VHashOut::from_elements(a, b, c, d); }

// Numbered 1 to 13 in the order the fields enter the hash, so a swapped or dropped field changes
// the digest.
VYNUserLeaf user_leaf() { return {h(1, 2, 3, 4), h(5, 6, 7, 8), 9, 10, 11, 12, 13}; }

// Numbered 1 to 38 in hash order: eight counters and times, four seed elements, twelve in the
// three reward commitments and 14 challenge counters. A new field has to take its place in this
// run, or the expected list in the hash test no longer fits.
VYNCheckpointLeafStats stats() {
  VYNCheckpointLeafStats s;
  s.fees_collected = 1;
  s.user_ops_processed = 2;
  s.total_transactions = 3;
  s.slots_modified = 4;
  s.pm_jobs_completed = {5, 6, 7};
  s.block_time = 8;
  s.random_seed = h(9, 10, 11, 12);
  s.pm_rewards_commitment = {h(13, 14, 15, 16), h(17, 18, 19, 20), h(21, 22, 23, 24)};
  for (size_t i = 0; i < 14; ++i) s.da_challenges_claimed[i] = 25 + i;
  return s;
}

std::vector<F> felts(std::initializer_list<uint64_t> v) {
  std::vector<F> out;
  for (auto x : v) out.push_back(F{x});
  return out;
}

// Byte lengths of the compact binary and store forms.
TEST(StateRecords, ByteLengthTable) {
  ContractCodeDefinition empty_code;
  VYNCheckpointLeaf leaf{h(1), stats()};
  VYNUserPublicKeyRecord pk{h(1), h(2), h(3), 4, 5};
  // The sizes add up from their parts, with 72 bytes for a hash and 8 for a counter. A user leaf
  // is 2 * 72 + 5 * 8 = 184, the statistics are 8 * 8 + 4 * 72 + 14 * 8 = 464, and a checkpoint
  // leaf is 72 + 464 = 536.
  struct Row {
    const char* what;
    size_t got, want;
  } rows[] = {
      {"hash", [] {
         util::ByteWriter w;
         h(1).encode(w);
         return std::move(w).take().size();
       }(),
       72},
      {"user leaf", vyn_core::encode_record(user_leaf()).size(), 184},
      {"contract leaf", vyn_core::encode_record(VYNContractLeaf{}).size(), 152},
      {"public key record", vyn_core::encode_record(pk).size(), 232},
      {"public key key", pk.store_key().to_bytes().size(), 42},
      {"empty code definition", empty_code.to_bytes()->size(), 10},
      {"job stats", vyn_core::encode_record(PMJobsCompletedStats{}).size(), 24},
      {"reward commitment", vyn_core::encode_record(PMRewardCommitment{}).size(), 216},
      {"statistics", vyn_core::encode_record(stats()).size(), 464},
      {"checkpoint leaf", vyn_core::encode_record(leaf).size(), 536},
      {"block state", VYNL2BlockState{}.to_bytes()->size(), 60},
      {"block state in records", vyn_core::encode_record(VYNL2BlockState{}).size(), 60},
      {"helper value", VYNHashHelperResult{}.to_bytes()->size(), 17},
      {"helper key", VYNHashHelperKey{h(1)}.to_bytes().size(), 34},
      {"GUTA stats", vyn_core::encode_record(vyn_core::GUTAStats{}).size(), 32},
      {"user leaf key", VYNUserLeaf::store_key(1, 2).to_bytes().size(), 18},
      {"checkpoint leaf key", VYNCheckpointLeaf::store_key(1).to_bytes().size(), 10},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(StateRecords, Hash256FromHex) {
  std::string digits(64, 'A');
  auto ok = vyn_core::Hash256::from_hex_string(digits);
  ASSERT_TRUE(ok);
  // Two digits make one byte, and upper case is accepted.
  EXPECT_EQ(ok->bytes[0], 0xAA);
  // The prefix is refused, not skipped. These 66 characters are an even number, so the parser gets
  // as far as the characters and reports the 'x', with positions counted from 0.
  auto prefixed = vyn_core::Hash256::from_hex_string("0x" + std::string(64, '0'));
  ASSERT_FALSE(prefixed);
  EXPECT_EQ(prefixed.error().message, "Invalid character 'x' at position 1");
  EXPECT_EQ(vyn_core::Hash256::from_hex_string("abc").error().message, "Odd number of digits");
  EXPECT_FALSE(vyn_core::Hash256::from_hex_string(""));
  // Valid digits in an even number, but they make 2 bytes where 32 are needed.
  EXPECT_FALSE(vyn_core::Hash256::from_hex_string("abcd"));
}

TEST(StateRecords, HashStoreFormKeepsWordsTextFormReduces) {
  // The first 32 of the 40 bytes hold four words, lowest byte first: a 7 in byte 0 makes element 0
  // equal to 7.
  kvv::Bytes forty(40, 0);
  forty[0] = 7;
  for (size_t i = 8; i < 16; ++i) forty[i] = 0xFF;  // element 1 = 2^64 - 1, above the order
  forty[39] = 0x55;                                   // ignored
  auto v = VHashOut::from_bytes(forty);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->elements()[0].value, 7u);
  // Reading keeps the word as stored, although it is above the order. Code that compares raw words
  // must reckon with two forms of one element.
  EXPECT_EQ(v->elements()[1].value, ~uint64_t{0});
  // The text shows the reduced value: 2^64 - 1 minus the order 2^64 - 2^32 + 1 leaves 2^32 - 2.
  EXPECT_EQ(v->to_string(), h(7, ~uint64_t{0} - F::ORDER).to_string());
}

TEST(StateRecords, LeafHashesAreTheirCompositions) {
  const auto u = user_leaf();
  EXPECT_EQ(u.vfhash(), v_hash_many(felts({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})));
  EXPECT_EQ(VYNUserLeaf{}.vfhash(), v_hash_many(std::vector<F>(13)));
  // A default leaf hashes its 13 zeros, so it differs from the zero hash that stands for an empty
  // tree position.
  EXPECT_NE(VYNUserLeaf{}.vfhash(), VHashOut{});

  VYNContractLeaf c{h(1, 2, 3, 4), h(5, 6, 7, 8), 9};
  EXPECT_EQ(c.vfhash(), v_hash_many(felts({1, 2, 3, 4, 5, 6, 7, 8, 9})));

  auto s = stats();
  std::vector<F> want;
  for (uint64_t i = 1; i <= 38; ++i) want.push_back(F{i});
  EXPECT_EQ(s.to_vfelts(), want);
  EXPECT_EQ(s.vfhash(), v_hash_many(want));

  VYNCheckpointLeaf leaf{h(100, 101, 102, 103), s};
  const auto sh = s.vfhash().elements();
  // The leaf hashes 8 elements: the four of its root, then the four of the statistics' own hash.
  // The 38 statistics values are not fed in directly.
  EXPECT_EQ(leaf.vfhash(), v_hash_many(std::vector<F>{F{100}, F{101}, F{102}, F{103}, sh[0], sh[1], sh[2], sh[3]}));
  EXPECT_EQ(leaf.to_compact().vfhash(), leaf.vfhash());

  // Each challenge counter enters the hash.
  for (size_t i = 0; i < 14; ++i) {
    auto t = s;
    t.da_challenges_claimed[i] += 1;
    EXPECT_NE(t.vfhash(), s.vfhash()) << i;
    // The change has to carry through the statistics' hash into the leaf hash. The inner
    // parentheses keep the macro from splitting at the comma in the braces.
    EXPECT_NE((VYNCheckpointLeaf{leaf.global_chain_root, t}.vfhash()), leaf.vfhash()) << i;
  }

  VYNCheckpointGlobalStateRoots r{h(1), h(2), h(3), h(4), h(5)};
  // The first four roots form a balanced tree and the fifth joins at the top, so it lies one step
  // below the result and the others three.
  EXPECT_EQ(r.vfhash(), two_to_one(two_to_one(two_to_one(h(1), h(2)), two_to_one(h(3), h(4))), h(5)));
  auto swapped = r;
  std::swap(swapped.contract_tree_root, swapped.deposit_tree_root);
  EXPECT_NE(swapped.vfhash(), r.vfhash());
}

TEST(StateRecords, BlockStateStoreForm) {
  // The first value has eight different bytes, so a reversed order cannot go unnoticed.
  VYNL2BlockState b{0x0102030405060708, 2, 3, 4, 5, 6, 7, 0x0A0B0C0D};
  auto store = *b.to_bytes();
  auto record = vyn_core::encode_record(b);
  ASSERT_EQ(store.size(), 60u);
  ASSERT_EQ(record.size(), 60u);
  // The store form and the record form hold the first number in opposite byte orders. The other 52
  // bytes match, so the two forms have equal length but cannot be exchanged.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(store[i], record[7 - i]);
  EXPECT_TRUE(std::equal(store.begin() + 8, store.end(), record.begin() + 8));
  EXPECT_EQ(*VYNL2BlockState::from_bytes(store), b);
  // One byte short and one byte long: the length must be exactly 60, and extra bytes are not
  // ignored.
  for (size_t n : {59u, 61u}) {
    kvv::Bytes bad(n, 0);
    auto r = VYNL2BlockState::from_bytes(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "expected 60 bytes for deserializing VYNL2BlockState, got " + std::to_string(n) + " bytes");
  }
}

TEST(StateRecords, JsonFormsAndReaders) {
  auto j = vyn_core::to_json_value(user_leaf());
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"public_key", "user_state_tree_root", "balance", "nonce", "last_checkpoint_id",
                                            "event_index", "user_id"}));
  // Any key order, unknown keys skipped, a missing key refused.
  auto parsed = vyn_core::record::Json::parse(
      R"({"user_id":13,"extra":1,"balance":9,"nonce":10,"last_checkpoint_id":11,"event_index":12,)"
      R"("public_key":")" + h(1, 2, 3, 4).to_string() + R"(","user_state_tree_root":")" + h(5, 6, 7, 8).to_string() + "\"}");
  auto back = vyn_core::from_json_value<VYNUserLeaf>(parsed);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, user_leaf());
  parsed.erase("nonce");
  EXPECT_FALSE(vyn_core::from_json_value<VYNUserLeaf>(parsed));
  // A repeated key is refused while parsing.
  EXPECT_FALSE(vyn_core::parse_json_no_duplicate_keys(R"({"a":1,"a":2})"));

  ContractFunctionCodeDefinition f{1, 2, 3, 1, {0, 255, 7}};
  auto fj = vyn_core::to_json_value(f);
  // Code bytes are written as an array of numbers, not as a string. 0 and 255 cover both ends of
  // the byte range.
  ASSERT_TRUE(fj["code"].is_array());
  EXPECT_EQ(fj["code"].dump(), "[0,255,7]");
  ContractCodeDefinition code{16, {f}};
  auto rt = ContractCodeDefinition::from_bytes(*code.to_bytes());
  ASSERT_TRUE(rt);
  EXPECT_EQ(*rt, code);
  auto simple = SimpleContractCodeDefinition::from(code);
  EXPECT_EQ(vyn_core::to_json_string(simple),
            R"({"state_tree_height":16,"functions":[{"method_id":1,"num_inputs":2,"num_outputs":3,"vm_type":1}]})");

  auto bytes = *code.to_bytes();
  // An empty definition already takes 10 bytes, so cuts at 1 and 9 end before any function, and
  // the last cut loses one final byte. Each must fail rather than give a partial definition.
  for (size_t cut : {size_t{1}, size_t{9}, bytes.size() - 1})
    EXPECT_FALSE(ContractCodeDefinition::from_bytes(kvv::BytesView(bytes).first(cut))) << cut;
}

using vyn_data::kvv_merkle::testing::StoreKind;
class StoreFixture : public ::testing::TestWithParam<StoreKind> {
 protected:
  vyn_data::kvv_merkle::testing::StoreHolder holder_{GetParam()};
  // Points into holder_, which therefore has to be declared first.
  kvv::KVVBinaryStore* store_ = &holder_.store();
};

TEST_P(StoreFixture, UserLeafVersionsAndHelpers) {
  using Adapter = kvv::KVVStandardAdapter<kvv::KVVBinaryStore, kvv::KVVKeyIdPair, VYNUserLeaf>;
  auto a = user_leaf(), b = user_leaf();
  b.balance = 99;
  ASSERT_TRUE(Adapter::set(*store_, VYNUserLeaf::store_key(13, 5), a));
  ASSERT_TRUE(Adapter::set(*store_, VYNUserLeaf::store_key(13, 9), b));
  // The lookup itself succeeds and holds an empty value, because user 13 has no version before
  // checkpoint 5. The double dereference below unwraps the result and then the value.
  EXPECT_FALSE(*Adapter::get_leq(*store_, VYNUserLeaf::store_key(13, 4), 8));
  for (uint64_t c = 5; c <= 8; ++c) EXPECT_EQ(**Adapter::get_leq(*store_, VYNUserLeaf::store_key(13, c), 8), a) << c;
  EXPECT_EQ(**Adapter::get_leq(*store_, VYNUserLeaf::store_key(13, 9), 8), b);
  EXPECT_EQ(**Adapter::get_leq(*store_, VYNUserLeaf::store_key(13, 1000), 8), b);

  // Hash helpers: a non-canonical hash maps to the key of its canonical form; a later
  // checkpoint with the same root replaces the entry.
  const VHashOut root = h(5);
  // The same field element as 5 in a different word. The sum is 2^64 - 2^32 + 6, which still fits
  // in 64 bits.
  const VHashOut root_nc = h(5 + F::ORDER);
  EXPECT_EQ(VYNHashHelperKey{root}.to_bytes(), VYNHashHelperKey{root_nc}.to_bytes());
  // One call writes two entries, one under each hash, and both lead to checkpoint 7.
  ASSERT_TRUE(VYNCheckpointHashHelperModelCore::set_checkpoint_hash_helper_info(*store_, 7, h(70), root));
  ASSERT_TRUE(VYNCheckpointHashHelperModelCore::set_checkpoint_hash_helper_info(*store_, 9, h(90), root_nc));
  auto got = *VYNCheckpointHashHelperModelCore::get_checkpoint_hash_helper_info(*store_, root);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (VYNHashHelperResult{9, 9, 1}));
  // The second call used h(90) here, so the entry of h(70) is untouched. The last number tells
  // which of the two hashes was the key: 1 for the root, 2 for this one.
  EXPECT_EQ(**VYNCheckpointHashHelperModelCore::get_checkpoint_hash_helper_info(*store_, h(70)),
            (VYNHashHelperResult{7, 7, 2}));

  // Public key records: empty list writes nothing; the greatest user id wins.
  ASSERT_TRUE(VYNUserPublicKeyHelperModelCore::set_user_public_key_records(*store_, {}));
  const VHashOut pk = h(11, 12, 13, 14 + F::ORDER);
  // Both records have the same public key, with user ids 3 and 5. The key is stored with a word
  // above the order and looked up in canonical form.
  std::vector<VYNUserPublicKeyRecord> recs{{h(1), h(2), pk, 3, 1}, {h(1), h(2), pk, 5, 1}};
  ASSERT_TRUE(VYNUserPublicKeyHelperModelCore::set_user_public_key_records(*store_, recs));
  auto found = *VYNUserPublicKeyHelperModelCore::find_user_by_public_key(*store_, h(11, 12, 13, 14));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->user_id, 5u);
  // h(1) occurs in the records, but not as their public key, so the lookup succeeds with an empty
  // value.
  EXPECT_FALSE(*VYNUserPublicKeyHelperModelCore::find_user_by_public_key(*store_, h(1)));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreFixture, ::testing::Values(StoreKind::Memory, StoreKind::Lmdb),
                         vyn_data::kvv_merkle::testing::store_kind_name);

TEST(StateRecords, CheckpointErrorTexts) {
  EXPECT_EQ(CheckpointError::not_found().what(), "not found");
  EXPECT_EQ(CheckpointError::not_found().debug_string(), "NotFound");
  // The caller supplies both texts: what() returns the first as it is, and debug_string() wraps
  // the second in Other(...).
  auto o = CheckpointError::other("disk full", "Io(\"disk full\")");
  EXPECT_EQ(o.what(), "disk full");
  EXPECT_EQ(o.debug_string(), "Other(Io(\"disk full\"))");
}

}  // namespace
