#pragma once
// A processor's commit flush on a backend that may write pair by pair and stop half way:
// the change set is kept first (one value), then every change but the one that marks the
// flush applied (the marker: what a start or a "latest" read takes), and the marker last.
// Cut anywhere, the marker is not yet as the set has it, and the kept set writes the flush
// again (`finish_cut_flush`). Flushes run one after another, so only the newest kept set
// can be cut.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kvv/cache/sync_cache.hpp"
#include "kvv/traits.hpp"
#include "vyn_store/store/backend.hpp"
#include "vyn_store/store/journal.hpp"

namespace vyn_node::backup {

struct MarkedFlush {
  kvv::Bytes marker;
  // The key the change set is kept under before any of it is written; none to keep nothing.
  std::optional<kvv::Bytes> kept;
  // Written just before the kept set (what must stand with the flush, such as its event).
  std::vector<kvv::KVVPairBytes> kept_beside;
  // Runs between the changes and the marker (a test's crash point).
  std::function<void()> cut;
};

// `changes` written as `flush` says; a failure leaves whatever part landed.
kvv::KVVResult<void> write_marked(kvv::KVVBinaryStore& base, const kvv::CacheMap& changes, const MarkedFlush& flush);

// `changes` written again, marker last, once their kept set is stored.
kvv::KVVResult<void> write_after_kept(kvv::KVVBinaryStore& base, const kvv::CacheMap& changes, const kvv::Bytes& marker,
                                      const std::function<void()>& cut = {});

// Whether the store holds `marker` as `changes` has it (a set without it has nothing to tell).
kvv::KVVResult<bool> holds_marker(const kvv::KVVBinaryStore& base, const kvv::CacheMap& changes, const kvv::Bytes& marker);

// The journal's change set flushed as `flush` says; on success the journal is emptied and
// the changes are returned as a flush reports them.
kvv::KVVResult<kvv::FlushResult> flush_marked(vyn_store::store::JournalStore& journal, const MarkedFlush& flush);

// A flush found cut and written again from its kept set.
struct FinishedFlush {
  uint64_t checkpoint_id = 0;
  int part = 0;
  kvv::CacheMap changes;
};

// Start-up, before anything else: the newest kept set under `prefix` whose marker
// (`marker_of` its checkpoint and part; none for a part the caller does not know) is not as
// the set has it is written again, marker last. A kept set of another shape or unreadable is
// left to where kept sets are sent again.
kvv::KVVResult<std::optional<FinishedFlush>> finish_cut_flush(
    kvv::KVVBinaryStore& base, std::string_view prefix,
    const std::function<std::optional<kvv::Bytes>(uint64_t checkpoint_id, int part)>& marker_of);

// The change sets a restore keeps while it writes a checkpoint; one found at start means a
// restore was cut half way through a checkpoint, which only the restore run again finishes.
inline constexpr std::string_view RESTORE_KEPT_PREFIX = "CACHE_SNAPSHOT:RESTORE:";

// The checkpoint a cut restore was writing, if one was; a processor does not start on it.
kvv::KVVResult<std::optional<uint64_t>> cut_restore_in(const kvv::KVVBinaryStore& base);

// One writer per store: a processor and a restore of the same store hold this for as long as
// they write it (an edge only reads, and takes none). On a store in a folder it is an
// advisory lock on a file beside it, gone with the process; a shared database takes none
// here. Empty when none is taken.
class StoreWriterLock {
 public:
  static kvv::KVVResult<std::shared_ptr<const StoreWriterLock>> take(const vyn_store::store::Backend& backend);
  ~StoreWriterLock();
  StoreWriterLock(const StoreWriterLock&) = delete;
  StoreWriterLock& operator=(const StoreWriterLock&) = delete;

 private:
  explicit StoreWriterLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vyn_node::backup
