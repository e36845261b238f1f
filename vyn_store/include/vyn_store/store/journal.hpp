#pragma once
// The write journal on which a processor builds one block: every write is staged in
// memory, reads see the staged changes over the base store, and the block reaches the
// base in one combined write (flush_simple) or is dropped whole (rollback).

#include <memory>

#include "kvv/cache/sync_cache.hpp"

namespace vyn_store::store {

class Journal {
 public:
  virtual ~Journal() = default;
  // No staged write and no staged deletion.
  virtual bool is_committed() const = 0;
  // Replaces the staged changes by a snapshot's; on a decoding error they stay as they were.
  virtual kvv::KVVResult<void> restore_snapshot(kvv::Bytes snapshot) = 0;
  virtual void rollback() = 0;
};

class JournalStore final : public kvv::KVVBinaryStoreCached, public Journal {
 public:
  explicit JournalStore(std::shared_ptr<kvv::KVVBinaryStore> base) : KVVBinaryStoreCached(std::move(base)) {}

  // Takes the base store over, behind a shared handle.
  template <class S>
    requires std::derived_from<S, kvv::KVVBinaryStore>
  static std::shared_ptr<JournalStore> create(S base) {
    return std::make_shared<JournalStore>(std::make_shared<S>(std::move(base)));
  }

  static std::shared_ptr<JournalStore> create(std::shared_ptr<kvv::KVVBinaryStore> base) {
    return std::make_shared<JournalStore>(std::move(base));
  }

  bool is_committed() const override { return is_empty(); }
  kvv::KVVResult<void> restore_snapshot(kvv::Bytes snapshot) override {
    return KVVBinaryStoreCached::restore_snapshot(snapshot);
  }
  void rollback() override { clear(); }
};

}  // namespace vyn_store::store
