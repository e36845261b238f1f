/*
 * Gives store tests one interface over two backends, plus an independent tree for expected values.
 * StoreHolder builds the backend for a StoreKind and hands it out by reference; in the LMDB case
 * it also owns the TempDir holding the data. ReferenceTree records leaf writes in a plain tree
 * that answers for nodes, roots and siblings, and root_from folds a proof's siblings without using
 * either tree.
 */
#pragma once
// Stores for the tree-model tests: the in-memory store and LMDB in a fresh folder, and a
// plain sparse reference tree to compare against.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "kvv/shared_store.hpp"
#include "kvv_store_lmdbx/store.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"

namespace vyn_data::kvv_merkle::testing {

enum class StoreKind { Memory, Lmdb };

inline std::string store_kind_name(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::Memory ? "Memory" : "Lmdb";
}

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("vyn_merkle_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Clears whatever an earlier process with the same id left behind, so the store starts empty.
    std::filesystem::remove_all(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

class StoreHolder {
 public:
  explicit StoreHolder(StoreKind kind) {
    if (kind == StoreKind::Memory) {
      store_ = std::make_unique<kvv::KVVSimpleMemoryBackingStore>();
    } else {
      dir_ = std::make_unique<TempDir>();
      auto s = kvv_store_lmdbx::KVVlibmdbxStore::new_write_with_size(dir_->path(), 1);
      EXPECT_TRUE(s) << s.error().message;
      store_ = std::make_unique<kvv_store_lmdbx::KVVlibmdbxStore>(std::move(*s));
    }
  }
  kvv::KVVBinaryStore& store() { return *store_; }

 private:
  // Declared before store_ because members are destroyed in reverse order: the store closes first,
  // then its folder is removed. Null for the memory store.
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<kvv::KVVBinaryStore> store_;
};

inline VHashOut rand_hash(std::mt19937_64& rng) {
  return VHashOut::rand_from([&] { return rng(); });
}

// The in-memory reference tree, with the leaves written so far.
struct ReferenceTree {
  explicit ReferenceTree(uint8_t height) : tree(height) {}
  vyn_crypto::hash::SimpleMerkleTree<> tree;
  std::map<uint64_t, VHashOut> leaves;

  void set(uint64_t index, const VHashOut& v) {
    leaves[index] = v;
    tree.set_leaf(index, v);
  }
  // The tree's key takes the index first, the reverse of this method's parameters.
  VHashOut node(uint8_t level, uint64_t index) const { return tree.get_node_value({index, level}); }
  VHashOut root() const { return tree.root(); }
  std::vector<VHashOut> siblings(uint64_t index) const { return tree.get_leaf(index).siblings; }
  VHashOut leaf(uint64_t index) const { return tree.get_leaf(index).value; }
};

// Recomputes the root a delta proof claims, for its old or new value.
inline VHashOut root_from(const VHashOut& value, uint64_t index, const std::vector<VHashOut>& siblings) {
  VHashOut cur = value;
  for (size_t s = 0; s < siblings.size(); ++s) {
    // Bit s of the index picks the side: for index 2 (binary 10) cur is the left input at level 0
    // and the right input at level 1.
    cur = ((index >> s) & 1) ? vyn_crypto::hash::two_to_one(siblings[s], cur) : vyn_crypto::hash::two_to_one(cur, siblings[s]);
  }
  return cur;
}

}  // namespace vyn_data::kvv_merkle::testing
