/*
 * Checks that reads of state trees and leaf records, taken as of a checkpoint, return what was
 * written to a key-value store in memory or in LMDB. The store tests write through the tree model,
 * the whitelist helper, the record adapter or the raw store, then read through a
 * KVVStoreStateReader that borrows the same store, so later writes are visible to it. A counting
 * wrapper around that reader sits under the command cache and shows which lookups get past it. The
 * last two tests use no store: they cover the JSON and debug text of witnesses and the equality
 * and hashing of commands.
 */
#include <gtest/gtest.h>

#include "kvv/adapters/standard.hpp"
#include "merkle_model_testing.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_data/vblock/simple_block_processor.hpp"
#include "vyn_data/vstore/cached_store.hpp"
#include "vyn_data/zvk/state_cmd_witness.hpp"

using namespace vyn_data;
using namespace vyn_data::vstore;
using vyn_crypto::hash::get_zero_hash;
using vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
using vyn_data::kvv_merkle::testing::StoreKind;
using F = field::GoldilocksField;

namespace {

// The last two elements are zero. The tests write nonzero hashes, because a leaf that nobody wrote
// reads as VHashOut{} and a zero write would look the same.
VHashOut h(uint64_t a, uint64_t b = 0) { return VHashOut::from_elements(a, b, 0, 0); }

// Shares the holder's store without owning it.
std::shared_ptr<kvv::KVVBinaryStore> borrow(kvv::KVVBinaryStore& s) { return {&s, [](kvv::KVVBinaryStore*) {}}; }

// Counts reader calls to show what the cache saves.
class CountingReader final : public VTreeDataStoreReaderSync, public VMetaDataStoreReaderSync {
 public:
  explicit CountingReader(KVVStoreStateReader inner) : inner_(std::move(inner)), calls_(std::make_shared<int>(0)) {}
  int calls() const { return *calls_; }

  // In this and the reads below, the comma operator raises the count first and then returns the
  // inner result, so a read that fails is counted too. The total of 4 in the cache test depends on
  // that.
  DataResult<VHashOut> get_user_contract_state_tree_root(uint64_t a, uint64_t b, uint32_t c) const override { return ++*calls_, inner_.get_user_contract_state_tree_root(a, b, c); }
  DataResult<VHashOut> get_user_contract_state_tree_leaf_hash(uint64_t a, uint64_t b, uint32_t c, uint8_t d, uint64_t e) const override { return ++*calls_, inner_.get_user_contract_state_tree_leaf_hash(a, b, c, d, e); }
  DataResult<MerkleProofCore<>> get_user_contract_state_tree_merkle_proof(uint64_t a, uint64_t b, uint32_t c, uint8_t d, uint64_t e) const override { return ++*calls_, inner_.get_user_contract_state_tree_merkle_proof(a, b, c, d, e); }
  DataResult<VHashOut> get_user_contract_tree_root(uint64_t a, uint64_t b) const override { return ++*calls_, inner_.get_user_contract_tree_root(a, b); }
  DataResult<VHashOut> get_user_contract_tree_leaf_hash(uint64_t a, uint64_t b, uint32_t c) const override { return ++*calls_, inner_.get_user_contract_tree_leaf_hash(a, b, c); }
  DataResult<MerkleProofCore<>> get_user_contract_tree_merkle_proof(uint64_t a, uint64_t b, uint32_t c) const override { return ++*calls_, inner_.get_user_contract_tree_merkle_proof(a, b, c); }
  DataResult<VHashOut> get_user_tree_root(uint64_t a) const override { return ++*calls_, inner_.get_user_tree_root(a); }
  DataResult<VHashOut> get_user_tree_leaf_hash(uint64_t a, uint64_t b) const override { return ++*calls_, inner_.get_user_tree_leaf_hash(a, b); }
  DataResult<MerkleProofCore<>> get_user_tree_merkle_proof(uint64_t a, uint64_t b) const override { return ++*calls_, inner_.get_user_tree_merkle_proof(a, b); }
  DataResult<VHashOut> get_contract_function_tree_root(uint64_t a, uint32_t b) const override { return ++*calls_, inner_.get_contract_function_tree_root(a, b); }
  DataResult<VHashOut> get_contract_function_tree_leaf_hash(uint64_t a, uint32_t b, uint32_t c) const override { return ++*calls_, inner_.get_contract_function_tree_leaf_hash(a, b, c); }
  DataResult<MerkleProofCore<>> get_contract_function_tree_merkle_proof(uint64_t a, uint32_t b, uint32_t c) const override { return ++*calls_, inner_.get_contract_function_tree_merkle_proof(a, b, c); }
  DataResult<VHashOut> get_contract_tree_root(uint64_t a) const override { return ++*calls_, inner_.get_contract_tree_root(a); }
  DataResult<VHashOut> get_contract_tree_leaf_hash(uint64_t a, uint32_t b) const override { return ++*calls_, inner_.get_contract_tree_leaf_hash(a, b); }
  DataResult<MerkleProofCore<>> get_contract_tree_merkle_proof(uint64_t a, uint32_t b) const override { return ++*calls_, inner_.get_contract_tree_merkle_proof(a, b); }
  DataResult<VHashOut> get_deposit_tree_root(uint64_t a) const override { return ++*calls_, inner_.get_deposit_tree_root(a); }
  DataResult<VHashOut> get_deposit_tree_leaf_hash(uint64_t a, uint32_t b) const override { return ++*calls_, inner_.get_deposit_tree_leaf_hash(a, b); }
  DataResult<MerkleProofCore<>> get_deposit_tree_merkle_proof(uint64_t a, uint32_t b) const override { return ++*calls_, inner_.get_deposit_tree_merkle_proof(a, b); }
  DataResult<VHashOut> get_withdrawal_tree_root(uint64_t a) const override { return ++*calls_, inner_.get_withdrawal_tree_root(a); }
  DataResult<VHashOut> get_withdrawal_tree_leaf_hash(uint64_t a, uint32_t b) const override { return ++*calls_, inner_.get_withdrawal_tree_leaf_hash(a, b); }
  DataResult<MerkleProofCore<>> get_withdrawal_tree_merkle_proof(uint64_t a, uint32_t b) const override { return ++*calls_, inner_.get_withdrawal_tree_merkle_proof(a, b); }
  DataResult<VHashOut> get_checkpoint_tree_root(uint64_t a) const override { return ++*calls_, inner_.get_checkpoint_tree_root(a); }
  DataResult<VHashOut> get_checkpoint_tree_leaf_hash(uint64_t a, uint64_t b) const override { return ++*calls_, inner_.get_checkpoint_tree_leaf_hash(a, b); }
  DataResult<MerkleProofCore<>> get_checkpoint_tree_merkle_proof(uint64_t a, uint64_t b) const override { return ++*calls_, inner_.get_checkpoint_tree_merkle_proof(a, b); }
  DataResult<VHashOut> get_user_registration_tree_root(uint64_t a) const override { return ++*calls_, inner_.get_user_registration_tree_root(a); }
  DataResult<VHashOut> get_user_registration_tree_leaf_hash(uint64_t a, uint64_t b) const override { return ++*calls_, inner_.get_user_registration_tree_leaf_hash(a, b); }
  DataResult<MerkleProofCore<>> get_user_registration_tree_merkle_proof(uint64_t a, uint64_t b) const override { return ++*calls_, inner_.get_user_registration_tree_merkle_proof(a, b); }
  DataResult<VHashOut> get_latest_checkpoint_tree_root() const override { return ++*calls_, inner_.get_latest_checkpoint_tree_root(); }
  DataResult<MerkleProofCore<>> get_user_sub_tree_merkle_proof(uint64_t a, uint8_t b, uint8_t c, uint64_t d) const override { return ++*calls_, inner_.get_user_sub_tree_merkle_proof(a, b, c, d); }
  DataResult<VYNUserLeaf> get_user_leaf_data(uint64_t a, uint64_t b) const override { return ++*calls_, inner_.get_user_leaf_data(a, b); }
  DataResult<VYNContractLeaf> get_contract_leaf_data(uint64_t a) const override { return ++*calls_, inner_.get_contract_leaf_data(a); }
  DataResult<VYNCheckpointLeaf> get_checkpoint_leaf_data(uint64_t a) const override { return ++*calls_, inner_.get_checkpoint_leaf_data(a); }
  DataResult<ContractCodeDefinition> get_contract_code_definition(uint64_t a) const override { return ++*calls_, inner_.get_contract_code_definition(a); }
  DataResult<VYNL2BlockState> get_latest_l2_block_state() const override { return ++*calls_, inner_.get_latest_l2_block_state(); }
  DataResult<VYNL2BlockState> get_l2_block_state(uint64_t a) const override { return ++*calls_, inner_.get_l2_block_state(a); }

 private:
  KVVStoreStateReader inner_;
  // Held by pointer so that the const reads can change it. Copies of the reader share the one
  // count, so a call on a copy also shows up in the original's calls().
  std::shared_ptr<int> calls_;
};

// gtest builds a new fixture for each test and store kind, so every test body works on its own
// StoreHolder.
class ReaderTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  // Declaration order matters here. Members are built from top to bottom, so the store exists
  // before the reader borrows it, and destroyed in reverse, so the reader goes first. The borrowed
  // pointer does not keep the store alive.
  vyn_data::kvv_merkle::testing::StoreHolder holder_{GetParam()};
  kvv::KVVBinaryStore& store_ = holder_.store();
  KVVStoreStateReader reader_{borrow(store_)};

  template <class K, class V>
  void put(const K& key, const V& v) {
    // The extra parentheses keep the macro from splitting its argument at the template commas. A
    // failed ASSERT returns from put() and not from the test, which then carries on without the
    // record.
    ASSERT_TRUE((kvv::KVVStandardAdapter<kvv::KVVBinaryStore, K, V>::set_ref(store_, key, v)));
  }
};

// A tree with nothing stored reads as one full of zero leaves, so its root is the zero hash for
// its height: 32 levels for checkpoints, 24 for users, 16 for contract functions.
TEST_P(ReaderTest, EmptyTreesReadAsZeroHashes) {
  EXPECT_EQ(*reader_.get_checkpoint_tree_root(5), get_zero_hash(32));
  EXPECT_EQ(*reader_.get_user_tree_root(5), get_zero_hash(24));
  EXPECT_EQ(*reader_.get_contract_function_tree_root(5, 3), get_zero_hash(16));
  // The caller passes the height, 8, so this read works although contract 2 has no leaf yet. The
  // root read further down gets no height and has to find it in the contract leaf.
  EXPECT_EQ(*reader_.get_user_contract_state_tree_leaf_hash(5, 1, 2, 8, 77), VHashOut{});
  EXPECT_EQ(*reader_.get_deposit_tree_leaf_hash(5, 9), VHashOut{});
  auto p = *reader_.get_user_tree_merkle_proof(5, 3);
  // One sibling per level, even when all of them are zero hashes.
  EXPECT_EQ(p.siblings.size(), 24u);
  EXPECT_EQ(p.root, get_zero_hash(24));
  // A state tree's empty root takes the contract's height.
  EXPECT_EQ(reader_.get_user_contract_state_tree_root(5, 1, 2).error().message, "Contract not found");
  // Contract 2 is stored at checkpoint 0 with height 8. The read at checkpoint 5 finds that older
  // version and takes its height for the empty root.
  put(VYNContractLeaf::store_key(2, 0), VYNContractLeaf{h(1), h(2), 8});
  EXPECT_EQ(*reader_.get_user_contract_state_tree_root(5, 1, 2), get_zero_hash(8));
}

TEST_P(ReaderTest, TreeReadsAsOfCheckpoints) {
  // A user tree leaf written at checkpoint 3, changed at 6.
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(store_, {2, 2, 0, 0, 24, 9, 3}, h(1)));
  // In these keys 24 is the tree height, 9 the leaf index and the last number the checkpoint. The
  // result carries the roots before and after the write, which the root reads below are compared
  // with.
  auto dmp = KVVMerkleTreeModelCore::set_leaf(store_, {2, 2, 0, 0, 24, 9, 6}, h(2));
  ASSERT_TRUE(dmp);
  // A read takes the newest version at or before its checkpoint: nothing at 2, the write from 3 at
  // checkpoint 5, and the write from 6 at checkpoint 6 itself.
  EXPECT_EQ(*reader_.get_user_tree_leaf_hash(2, 9), VHashOut{});
  EXPECT_EQ(*reader_.get_user_tree_leaf_hash(5, 9), h(1));
  EXPECT_EQ(*reader_.get_user_tree_leaf_hash(6, 9), h(2));
  EXPECT_EQ(*reader_.get_user_tree_root(6), dmp->new_root);
  // Inner nodes need versions as well as leaves. The write at 6 must leave the root of checkpoint
  // 3 in place, or a read at 5 would return the newer root.
  EXPECT_EQ(*reader_.get_user_tree_root(5), dmp->old_root);
  // Nothing was written at checkpoint 7, so the proof must be put together from the nodes of
  // checkpoint 6.
  auto p = *reader_.get_user_tree_merkle_proof(7, 9);
  EXPECT_TRUE(vyn_crypto::hash::verify_merkle_proof_core(p));
  EXPECT_EQ(p.value, h(2));

  // A function tree proof is of the leaf it names, as the leaf-hash read.
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(store_, {4, 4, 11, 0, 16, 6, 1}, h(60)));
  auto fp = *reader_.get_contract_function_tree_merkle_proof(1, 11, 6);
  EXPECT_EQ(fp.index, 6u);
  EXPECT_EQ(fp.value, h(60));
  EXPECT_EQ(*reader_.get_contract_function_tree_leaf_hash(1, 11, 6), h(60));

  // A state tree of height 0: the leaf is the root.
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(store_, {9, 8, 4, 5, 0, 0, 1}, h(70)));
  auto sp = *reader_.get_user_contract_state_tree_merkle_proof(1, 4, 5, 0, 0);
  EXPECT_TRUE(sp.siblings.empty());
  EXPECT_EQ(sp.root, sp.value);
  EXPECT_EQ(sp.value, h(70));
}

// A deployment writes function k's fingerprint at leaf 2k and its method at 2k + 1; the
// session proves a call with the proof of leaf 2k, whose first sibling is the method.
TEST_P(ReaderTest, FunctionTreeProofsOfADeployedWhitelistVerifyAgainstItsRoot) {
  std::vector<VHashOut> whitelist;
  // Pairs go in as fingerprint, then method. The values all differ, so a swapped pair or a shifted
  // index shows: k = 1 puts h(101, 7) at leaf 2 and h(201, 9) at leaf 3.
  for (uint64_t k = 0; k < 3; ++k) {
    whitelist.push_back(h(100 + k, 7));
    whitelist.push_back(h(200 + k, 9));
  }
  // Writes the list for contract 5 at checkpoint 2 and returns the new root, which serves as the
  // reference for the stored root and for each proof.
  auto root = vblock::set_contract_function_whitelist(store_, 2, 5, whitelist);
  ASSERT_TRUE(root) << root.error().message;
  ASSERT_EQ(*reader_.get_contract_function_tree_root(2, 5), *root);
  for (uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // The index 2k is even, so its first sibling is the odd leaf beside it. For k = 1 the proof is
    // of leaf 2 and siblings[0] is leaf 3.
    auto p = reader_.get_contract_function_tree_merkle_proof(2, 5, 2 * k);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_TRUE(vyn_crypto::hash::verify_merkle_proof_core(*p));
    EXPECT_EQ(p->root, *root);
    EXPECT_EQ(p->index, 2u * k);
    EXPECT_EQ(p->value, whitelist[2 * k]);
    ASSERT_FALSE(p->siblings.empty());
    EXPECT_EQ(p->siblings[0], whitelist[2 * k + 1]);
  }
}

TEST_P(ReaderTest, RecordReads) {
  VYNUserLeaf a{h(1), h(2), 3, 4, 5, 6, 7}, b = a;
  b.balance = 30;
  // Keys take the user id first and then the checkpoint, while the reader takes the checkpoint
  // first. store_key(7, 5) is user 7 at checkpoint 5, which get_user_leaf_data(8, 7) finds.
  put(VYNUserLeaf::store_key(7, 5), a);
  put(VYNUserLeaf::store_key(7, 9), b);
  // Unlike a missing tree leaf, a missing record is an error. The first version is from checkpoint
  // 5, so 4 fails, 8 still gives a, and 9 gives b because the bound is inclusive.
  EXPECT_EQ(reader_.get_user_leaf_data(4, 7).error().message, "User not found");
  EXPECT_EQ(*reader_.get_user_leaf_data(8, 7), a);
  EXPECT_EQ(*reader_.get_user_leaf_data(9, 7), b);

  EXPECT_EQ(reader_.get_contract_leaf_data(3).error().message, "Contract not found");
  EXPECT_EQ(reader_.get_contract_code_definition(3).error().message, "Contract Code not found for contract 3");
  put(VYNContractLeaf::store_key(3, 1), VYNContractLeaf{h(1), h(2), 8});
  put(VYNContractLeaf::store_key(3, 40), VYNContractLeaf{h(1), h(2), 16});
  // This read takes no checkpoint and returns the newest version, here the one from checkpoint 40
  // with height 16.
  EXPECT_EQ(reader_.get_contract_leaf_data(3)->state_tree_height, 16u);
  put(ContractCodeDefinition::store_key(3, 2), ContractCodeDefinition{8, {{1, 2, 3, 1, {9}}}});
  EXPECT_EQ(reader_.get_contract_code_definition(3)->functions.size(), 1u);

  EXPECT_FALSE(reader_.get_checkpoint_leaf_data(4));
  VYNCheckpointLeaf leaf{h(8), {}};
  // A value other than the default, so that the comparison fails if the statistics are lost on the
  // way through the store.
  leaf.stats.block_time = 77;
  put(VYNCheckpointLeaf::store_key(4), leaf);
  EXPECT_EQ(*reader_.get_checkpoint_leaf_data(4), leaf);
  EXPECT_EQ(*VYNReadCommandProcessorSync::resolve_get_checkpoint_leaf(reader_, 4), leaf);

  VYNL2BlockState bs{4, 1, 2, 3, 4, 5, 6, 7};
  // Block states go in as raw bytes under their own key, without the record adapter that put()
  // uses.
  ASSERT_TRUE(store_.set(vdata::l2_block_state_key(4).to_bytes(), *bs.to_bytes()));
  EXPECT_EQ(*reader_.get_l2_block_state(4), bs);
  // Checkpoint 4 has the one block state in this store, so the read without an id must arrive at
  // it.
  EXPECT_EQ(*reader_.get_latest_l2_block_state(), bs);
}

TEST_P(ReaderTest, CommandsResolveToOneReadEach) {
  // Sets leaf 3 in the contract tree of user 5 at checkpoint 1. The commands below name it as {1,
  // 5, 3}: checkpoint, user, contract.
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(store_, {8, 7, 5, 0, 24, 3, 1}, h(33)));
  EXPECT_EQ(*VYNReadCommandProcessorSync::resolve_get_hash(reader_, hash_cmd::UserContractTreeLeaf{1, 5, 3}), h(33));
  // The command issued by no caller resolves like the user contract tree root.
  EXPECT_EQ(*VYNReadCommandProcessorSync::resolve_get_hash(reader_, hash_cmd::UserContractStateTreeRoot{1, 5}),
            *reader_.get_user_contract_tree_root(1, 5));
  auto p = *VYNReadCommandProcessorSync::resolve_get_merkle_proof(reader_, merkle_cmd::UserContractTree{1, 5, 3});
  EXPECT_EQ(p.value, h(33));

  // The wrapper gets a copy of reader_ that still borrows the fixture's store, so a later put() is
  // seen by any lookup the cache cannot answer.
  VYNCmdStoreWithCache<CountingReader> cached(F{1}, CountingReader(reader_));
  const VSRMerkleCmd cmd = merkle_cmd::UserContractTree{1, 5, 3};
  auto p1 = cached.resolve_get_merkle_proof_mut(cmd);
  auto p2 = cached.resolve_get_merkle_proof_mut(cmd);
  EXPECT_EQ(*p1, *p2);
  // The first call misses and reads once. The second finds the entry under an equal command and
  // does not reach the reader.
  EXPECT_EQ(cached.reader().calls(), 1);
  // A root command and a proof naming the same root are two entries.
  ASSERT_TRUE(cached.resolve_get_hash_mut(hash_cmd::UserContractTreeRoot{1, 5}));
  EXPECT_EQ(cached.reader().calls(), 2);

  // Failures are not cached.
  EXPECT_FALSE(cached.resolve_get_user_leaf_mut({3, 7}));
  VYNUserLeaf u{h(1), h(2), 3, 4, 5, 6, 7};
  // Stored at checkpoint 2, so the command that just failed, user 7 as of checkpoint 3, now has a
  // version to find.
  put(VYNUserLeaf::store_key(7, 2), u);
  EXPECT_EQ(*cached.resolve_get_user_leaf_mut({3, 7}), u);
  // Two reads came before, and the failed and the repeated leaf lookup add one each: 2 + 2 = 4.
  // Had the failure been kept, the retry would have returned it and the count would be 3.
  EXPECT_EQ(cached.reader().calls(), 4);

  // A cached contract leaf stays as first read.
  put(VYNContractLeaf::store_key(7, 1), VYNContractLeaf{h(1), h(2), 8});
  EXPECT_EQ(cached.resolve_get_contract_leaf_mut(7)->state_tree_height, 8u);
  // A direct read would now return height 9, the newest version. The 8 below can come from the
  // cache alone, so callers must not expect a filled cache to follow later writes.
  put(VYNContractLeaf::store_key(7, 2), VYNContractLeaf{h(1), h(2), 9});
  EXPECT_EQ(cached.resolve_get_contract_leaf_mut(7)->state_tree_height, 8u);

  // A clone holds the entries so far; its later reads stay its own.
  auto copy = cached.clone();
  // The repeated proof command left a single entry.
  EXPECT_EQ(copy.cache().merkle_proofs.size(), 1u);
  ASSERT_TRUE(copy.resolve_get_hash_mut(hash_cmd::UserTreeRoot{1}));
  // The copied UserContractTreeRoot entry plus the new UserTreeRoot one make 2, while the original
  // keeps its 1. Proofs are held in a separate map and do not add to this size.
  EXPECT_EQ(copy.cache().hashes.size(), 2u);
  EXPECT_EQ(cached.cache().hashes.size(), 1u);
}

// Runs every TEST_P of the fixture once per store kind, so both kinds have to give the same
// answers.
INSTANTIATE_TEST_SUITE_P(Stores, ReaderTest, ::testing::Values(StoreKind::Memory, StoreKind::Lmdb),
                         vyn_data::kvv_merkle::testing::store_kind_name);

TEST(StateCmdWitness, JsonVariants) {
  // The empty second row must survive as [] and not be dropped, since the number of rows is part
  // of the value.
  zvk::ZVKStateCmdWitness w{std::vector<std::vector<F>>{{F{1}, F{2}}, {}}};
  auto j = w.to_json();
  EXPECT_EQ(j.dump(), R"({"TargetArray2D":[[1,2],[]]})");
  auto back = zvk::ZVKStateCmdWitness::from_json(j);
  ASSERT_TRUE(back);
  // The JSON tag has to select the alternative at position 9. Reordering the variant's
  // alternatives changes this index.
  EXPECT_EQ(back->value.index(), 9u);
  EXPECT_EQ(*back, w);
  zvk::ZVKStateCmdWitness clear{zvk::ZVKClearEntireTreeWitness{8, get_zero_hash(8)}};
  EXPECT_EQ(*zvk::ZVKStateCmdWitness::from_json(clear.to_json()), clear);
  // The tag is checked before its content: an unknown name fails even with an empty array, and the
  // error quotes it.
  auto bad = zvk::ZVKStateCmdWitness::from_json(vyn_core::record::Json::parse(R"({"TargetArray3D":[]})"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("unknown variant `TargetArray3D`"), std::string::npos);
  // rfind with start position 0 can match at the very beginning or not at all, so this tests a
  // prefix without fixing the rest of the text.
  EXPECT_EQ(vyn_core::debug_string(zvk::ZVKReadOtherUserLeafMerkleProof{}).rfind("ZVKReadOtherUserLeafMerkleProof { user_tree_proof:", 0), 0u);
}

TEST(Commands, EqualityAndHashCoverEveryField) {
  CmdHash hash;
  // The two differ in the last field alone, 5 against 6. If they compared equal, the cache would
  // hand out one leaf's hash for the other.
  VSRHashCmd a = hash_cmd::UserContractStateTreeLeaf{1, 2, 3, 4, 5}, b = hash_cmd::UserContractStateTreeLeaf{1, 2, 3, 4, 6};
  EXPECT_NE(a, b);
  EXPECT_NE(hash(a), hash(b));
  // Same content, different command types, so the type itself has to enter both the comparison and
  // the hash.
  VSRHashCmd root = hash_cmd::UserTreeRoot{1}, other = hash_cmd::ContractTreeRoot{1};
  EXPECT_NE(root, other);
  EXPECT_NE(hash(root), hash(other));
  // A command built anew must hash like its equal, or a hashed lookup would miss an entry that is
  // there.
  EXPECT_EQ(hash(VSRHashCmd{hash_cmd::UserTreeRoot{1}}), hash(root));
}

}  // namespace
