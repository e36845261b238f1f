/*
 * Writes a checkpoint's changes so that its marker key lands last, and completes such a write when
 * it was cut between steps. The journal's set is decoded, optionally kept whole under a key of its
 * own, then applied in one batch without the marker, and the marker follows in a second write. On
 * a later start the newest kept set is compared with the store and written again if its marker
 * does not stand. A file lock held by a shared object keeps a second process from writing the same
 * Lmdbx store.
 */
#include "vyn_node/backup/marked_flush.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "vyn_node/backup/kept_sets.hpp"

namespace vyn_node::backup {

namespace {

// A kept set's key past the prefix: the checkpoint's 20 digits, ':' and the part.
constexpr size_t KEPT_KEY_SUFFIX = 22;

}  // namespace

// Works with the change set alone and keeps nothing, so a caller that wants a cut write to be
// finished must have stored the set before.
kvv::KVVResult<void> write_after_kept(kvv::KVVBinaryStore& base, const kvv::CacheMap& changes, const kvv::Bytes& marker,
                                      const std::function<void()>& cut) {
  std::vector<kvv::KVVPairRef> pairs;
  std::vector<kvv::Bytes> removed;
  const kvv::CacheValueType* last = nullptr;
  for (const auto& [key, change] : changes) {
    if (key == marker) {
      last = &change;
    } else if (const auto* set = std::get_if<kvv::CacheValue>(&change)) {
      pairs.push_back({key, set->bytes});
    } else {
      removed.push_back(key);
    }
  }
  if (!pairs.empty() || !removed.empty())
    if (auto w = base.set_and_delete_many(pairs, removed); !w) return w;
  // Runs with the batch in and the marker still as it was, which is the state finish_cut_flush
  // looks for.
  if (cut) cut();
  if (!last) return {};
  if (const auto* set = std::get_if<kvv::CacheValue>(last)) return base.set(marker, set->bytes);
  if (auto d = base.delete_(marker); !d) return std::unexpected(std::move(d.error()));
  return {};
}

kvv::KVVResult<void> write_marked(kvv::KVVBinaryStore& base, const kvv::CacheMap& changes, const MarkedFlush& flush) {
  // Without its marker the set would land with nothing naming it whole, and a reader
  // would take the store for the checkpoint before it: nothing of it is written.
  if (!changes.contains(flush.marker))
    return std::unexpected(kvv::backend_error("the change set holds no marker of its checkpoint; nothing of it is written"));
  if (flush.kept) {
    // Encoded with the marker included, since finish_cut_flush has only this value to write the
    // marker from.
    const kvv::Bytes value = kvv::encode_cache_map(changes);
    std::vector<kvv::KVVPairRef> kept;
    kept.reserve(flush.kept_beside.size() + 1);
    for (const auto& p : flush.kept_beside) kept.push_back({p.key, p.value});
    kept.push_back({*flush.kept, value});
    if (auto w = base.set_many_ref(kept); !w) return w;
  }
  return write_after_kept(base, changes, flush.marker, flush.cut);
}

// True means there is nothing to finish: the set never names the marker, the stored bytes equal
// the set's, or a marker to be removed is already absent.
kvv::KVVResult<bool> holds_marker(const kvv::KVVBinaryStore& base, const kvv::CacheMap& changes, const kvv::Bytes& marker) {
  const auto it = changes.find(marker);
  if (it == changes.end()) return true;
  auto stored = base.get_exact_if_exists(marker);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (const auto* set = std::get_if<kvv::CacheValue>(&it->second)) return *stored && **stored == set->bytes;
  return !stored->has_value();
}

kvv::KVVResult<kvv::FlushResult> flush_marked(vyn_store::store::JournalStore& journal, const MarkedFlush& flush) {
  auto changes = kvv::decode_cache_map(journal.snapshot());
  if (!changes) return std::unexpected(kvv::backend_error("the journal's change set cannot be read back: " + changes.error().what()));
  if (auto w = write_marked(*journal.store(), *changes, flush); !w) return std::unexpected(std::move(w.error()));
  // Dropped only after the store took the set; on an earlier return the journal still holds its
  // changes and the caller decides about them.
  journal.rollback();
  return changes_of(std::move(*changes));
}

kvv::KVVResult<std::optional<FinishedFlush>> finish_cut_flush(
    kvv::KVVBinaryStore& base, std::string_view prefix,
    const std::function<std::optional<kvv::Bytes>(uint64_t checkpoint_id, int part)>& marker_of) {
  // The largest id with part 9 sorts after every kept set, so the nearest key at or below it is
  // the newest one; 18446744073709551615 just fills the 20 digits.
  auto newest = base.get_leq_kv(kept_set_key(prefix, std::numeric_limits<uint64_t>::max(), 9), KEPT_KEY_SUFFIX);
  if (!newest) return std::unexpected(std::move(newest.error()));
  if (!*newest) return std::optional<FinishedFlush>{};
  const auto& [key, value] = **newest;
  const auto checkpoint_id = kept_set_checkpoint(prefix, key);
  if (!checkpoint_id) return std::optional<FinishedFlush>{};
  const int part = key.back() - '0';
  const auto marker = marker_of(*checkpoint_id, part);
  auto changes = kvv::decode_cache_map(value);
  // A part the caller has no marker for, or a value that does not decode, counts as nothing to
  // finish and not as an error.
  if (!marker || !changes) return std::optional<FinishedFlush>{};
  auto whole = holds_marker(base, *changes, *marker);
  if (!whole) return std::unexpected(std::move(whole.error()));
  if (*whole) return std::optional<FinishedFlush>{};
  if (auto w = write_after_kept(base, *changes, *marker); !w) return std::unexpected(std::move(w.error()));
  return std::optional<FinishedFlush>(FinishedFlush{*checkpoint_id, part, std::move(*changes)});
}

kvv::KVVResult<std::shared_ptr<const StoreWriterLock>> StoreWriterLock::take(const vyn_store::store::Backend& backend) {
  // Other backends have no lock file here: the result is a success holding a null pointer.
  if (backend.kind() != vyn_store::store::DatabaseKind::Lmdbx) return std::shared_ptr<const StoreWriterLock>();
  const std::string path = std::get<vyn_store::store::LmdbxConfig>(backend.settings).lmdbx_path + ".writer.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(kvv::backend_error("the store's writer lock " + path + " cannot be opened: " + std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno before the message is built.
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK)
      return std::unexpected(kvv::backend_error("the store is written by another process (a processor or a restore holds " +
                                                path + "); one writer at a time"));
    return std::unexpected(kvv::backend_error("the store's writer lock " + path + " cannot be taken: " + std::strerror(e)));
  }
  return std::shared_ptr<const StoreWriterLock>(new StoreWriterLock(fd));
}

StoreWriterLock::~StoreWriterLock() {
  // Closing the descriptor gives up the lock; the lock file itself stays on disk for the next
  // writer.
  if (fd_ >= 0) ::close(fd_);
}

// Reports the checkpoint of a kept restore set without looking at its marker, so a set left behind
// a finished replay is reported as well.
kvv::KVVResult<std::optional<uint64_t>> cut_restore_in(const kvv::KVVBinaryStore& base) {
  auto newest = base.get_leq_kv(kept_set_key(RESTORE_KEPT_PREFIX, std::numeric_limits<uint64_t>::max(), 9), KEPT_KEY_SUFFIX);
  if (!newest) return std::unexpected(std::move(newest.error()));
  if (!*newest) return std::optional<uint64_t>{};
  return kept_set_checkpoint(RESTORE_KEPT_PREFIX, (*newest)->key);
}

}  // namespace vyn_node::backup
