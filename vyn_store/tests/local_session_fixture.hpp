/*
 * Provides the common ground of session tests that run against either kind of store. SessionTest
 * opens the store named by its parameter, World fills it, and World::session builds a session over
 * that same store. The data is written from the bottom up: slots first, then the resulting state
 * root in the user's contract tree, and records beside the hashes that stand for them in a tree.
 * Setup errors are reported through EXPECT, so they appear in the test that uses the fixture.
 */
#pragma once
// A checkpoint of network state for proving-session tests, written into the in-memory
// store or into LMDB in a fresh folder, and a session over it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "kvv/adapters/standard.hpp"
#include "kvv/shared_store.hpp"
#include "kvv_store_lmdbx/store.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_store/controllers/local/proving_session.hpp"

namespace local_session_test {

using namespace vyn_store::controllers::local;
using F = field::GoldilocksField;
using vyn_core::VHashOut;
using vyn_crypto::hash::get_zero_hash;
using vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
using vyn_data::vstore::KVVStoreStateReader;
using Session = VYNLocalProvingSessionStore<KVVStoreStateReader>;

enum class StoreKind { Memory, Lmdb };
// Gives each parameterised test a readable suffix; GoogleTest accepts only letters, digits and
// underscores there, and names must be unique.
inline std::string store_kind_name(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::Memory ? "Memory" : "Lmdb";
}

inline VHashOut h(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) { return VHashOut::from_elements(a, b, c, d); }

class TempDir {
 public:
  // The process id separates test programs running side by side, the counter separates folders
  // within one process. The removal clears leftovers of an earlier process that had the same id.
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("vyn_local_session_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// For Lmdb, dir receives the folder's owner, and the caller must keep it for as long as the store
// is in use. For Memory it is left untouched.
inline std::shared_ptr<kvv::KVVBinaryStore> open_store(StoreKind kind, std::unique_ptr<TempDir>& dir) {
  if (kind == StoreKind::Memory) return std::make_shared<kvv::KVVSimpleMemoryBackingStore>();
  dir = std::make_unique<TempDir>();
  auto s = kvv_store_lmdbx::KVVlibmdbxStore::new_write_with_size(dir->path(), 1);
  EXPECT_TRUE(s) << s.error().message;
  return std::make_shared<kvv_store_lmdbx::KVVlibmdbxStore>(std::move(*s));
}

// The network as of checkpoint C: contract 3 (state trees of height 8), contract 4
// (height 32), session user 7 with slots 2 and 3 of contract 3 set, user 9 with slot 1
// of contract 3 set; contract 6 is not deployed.
struct World {
  // Later than checkpoint 1, at which the contract tree leaves are written, so a session at C
  // depends on finding older entries.
  static constexpr uint64_t C = 5;
  static constexpr uint64_t USER = 7;
  static constexpr uint64_t OTHER = 9;
  static constexpr uint64_t NONCE = 11;

  std::shared_ptr<kvv::KVVBinaryStore> store;
  VHashOut user_state_root_3;   // user 7, contract 3, at C
  VHashOut other_state_root_3;  // user 9, contract 3, at C
  vyn_data::vdata::VYNCheckpointLeaf checkpoint_leaf;

  template <class K, class V>
  void put(const K& key, const V& v) {
    // The extra parentheses keep the commas of the template arguments from splitting the macro's
    // argument.
    EXPECT_TRUE((kvv::KVVStandardAdapter<kvv::KVVBinaryStore, K, V>::set_ref(*store, key, v)));
  }

  // Returns the root of this user's state tree for the contract, which the caller must pass to
  // set_user_contract_leaf to link it in. The height has to be the contract's own: 8 for contract
  // 3, 32 for contract 4.
  VHashOut set_slot(uint64_t user, uint32_t contract, uint8_t height, uint64_t slot, const VHashOut& v, uint64_t cp = C) {
    auto d = KVVMerkleTreeModelCore::set_leaf(*store, {9, 8, user, contract, height, slot, cp}, v);
    EXPECT_TRUE(d) << d.error().message;
    return d->new_root;
  }
  void set_user_contract_leaf(uint64_t user, uint64_t contract, const VHashOut& v, uint64_t cp = C) {
    EXPECT_TRUE(KVVMerkleTreeModelCore::set_leaf(*store, {8, 7, user, 0, 24, contract, cp}, v));
  }
  // Writes the leaf under its own key and its hash into the user tree, both at cp; changing one
  // without the other would make record and tree disagree.
  void add_user(uint64_t user, uint64_t last_checkpoint, uint64_t cp = C) {
    vyn_data::vdata::VYNUserLeaf leaf{h(100 + user), VHashOut{}, 50, NONCE, last_checkpoint, 0, user};
    put(vyn_data::vdata::VYNUserLeaf::store_key(user, cp), leaf);
    EXPECT_TRUE(KVVMerkleTreeModelCore::set_leaf(*store, {2, 2, 0, 0, 24, user, cp}, leaf.vfhash()));
  }

  explicit World(std::shared_ptr<kvv::KVVBinaryStore> s) : store(std::move(s)) {
    put(vyn_data::vdata::VYNContractLeaf::store_key(3, 0), vyn_data::vdata::VYNContractLeaf{h(1), h(2), 8});
    put(vyn_data::vdata::VYNContractLeaf::store_key(4, 0), vyn_data::vdata::VYNContractLeaf{h(1), h(3), 32});
    // h(33) and, below, h(44) are fixed markers, not hashes of the contract leaves stored above.
    EXPECT_TRUE(KVVMerkleTreeModelCore::set_leaf(*store, {3, 3, 0, 0, 24, 3, 1}, h(33)));
    EXPECT_TRUE(KVVMerkleTreeModelCore::set_leaf(*store, {4, 4, 3, 0, 16, 2, 1}, h(44)));
    add_user(USER, C);
    add_user(OTHER, C);
    set_slot(USER, 3, 8, 2, h(20, 21, 22, 23));
    // The root is taken from the last slot written, so it covers slot 2 as well; a slot added
    // later needs its new root stored again.
    user_state_root_3 = set_slot(USER, 3, 8, 3, h(30, 31, 32, 33));
    set_user_contract_leaf(USER, 3, user_state_root_3);
    other_state_root_3 = set_slot(OTHER, 3, 8, 1, h(91, 92, 93, 94));
    set_user_contract_leaf(OTHER, 3, other_state_root_3);

    // The leaf must be complete before it is stored and hashed, or the record, the tree and this
    // member would differ.
    checkpoint_leaf.global_chain_root = h(77);
    checkpoint_leaf.stats.total_transactions = 12;
    put(vyn_data::vdata::VYNCheckpointLeaf::store_key(C), checkpoint_leaf);
    EXPECT_TRUE(KVVMerkleTreeModelCore::set_leaf(*store, {1, 1, 0, 0, 32, C, C}, checkpoint_leaf.vfhash()));
    vyn_data::vdata::VYNL2BlockState block{};
    block.checkpoint_id = C;
    EXPECT_TRUE(store->set(vyn_data::vdata::l2_block_state_key(C).to_bytes(), *block.to_bytes()));
  }

  // The defaults match the state written above, nonce included; a test passes another checkpoint
  // or user to leave that ground.
  Session session(uint64_t checkpoint = C, uint64_t user = USER) const {
    return Session::new_at(KVVStoreStateReader(store), F{checkpoint}, F{user}, F{NONCE}, 16);
  }
};

class SessionTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  // Must stay ahead of world_: open_store assigns to it while world_ is being built, and on
  // destruction the folder goes only after World has let go of the store.
  std::unique_ptr<TempDir> dir_;
  World world_{open_store(GetParam(), dir_)};
};

}  // namespace local_session_test
