/*
 * Keeps a versioned key-value map in memory and serves it through snapshots and transactions. A
 * transaction takes a start timestamp from the client, buffers its writes privately and passes
 * them to the client's commit, which checks for conflicts and appends one version per key under a
 * fresh commit timestamp. Snapshots read the newest version at or below their own timestamp. One
 * counter supplies both start and commit timestamps, and one mutex guards the counter, versions,
 * locks and planned failures. Pessimistic transactions also lock keys as they write, and hold them
 * until a successful commit, a rollback or destruction.
 */
#include "vyn_store/store/tikv/memory_client.hpp"

#include <spdlog/spdlog.h>

namespace vyn_store::store::tikv {

namespace {

kvv::KVVError tikv_error(std::string message) { return kvv::backend_error(std::move(message)); }

class MemorySnapshot final : public Snapshot {
 public:
  MemorySnapshot(std::shared_ptr<MemoryTransactionClient> client, uint64_t ts) : client_(std::move(client)), ts_(ts) {}
  Op<std::optional<Bytes>> get(Bytes key) override { co_return client_->read(key, ts_); }
  Op<std::vector<KVVPairBytes>> scan_reverse(Bytes lower, Bytes upper, uint32_t limit) override {
    co_return client_->scan_reverse(lower, upper, limit, ts_);
  }

 private:
  std::shared_ptr<MemoryTransactionClient> client_;
  uint64_t ts_;
};

class MemoryTransaction final : public Transaction {
 public:
  MemoryTransaction(std::shared_ptr<MemoryTransactionClient> client, TransactionOptions options)
      : client_(std::move(client)), options_(options), start_ts_(client_->next_ts()) {}

  ~MemoryTransaction() override {
    if (!finished_) {
      if (options_.drop_check == DropCheck::Warn)
        spdlog::warn("tikv transaction dropped without commit or rollback; rolling back");
      client_->release(start_ts_);
    }
  }

  Op<void> put(Bytes key, Bytes value) override {
    if (finished_) co_return std::unexpected(tikv_error("transaction already finished"));
    if (options_.kind == TransactionKind::Pessimistic) {
      if (auto r = client_->lock({key}, start_ts_); !r) co_return r;
    }
    // A later put of the same key replaces the earlier one: writing a and then b leaves only b, so
    // commit adds a single version.
    writes_.insert_or_assign(std::move(key), std::move(value));
    co_return kvv::KVVResult<void>{};
  }

  Op<void> batch_mutate(std::vector<Mutation> mutations) override {
    if (finished_) co_return std::unexpected(tikv_error("transaction already finished"));
    if (options_.kind == TransactionKind::Pessimistic) {
      // The keys are copied because the loop below still has to move them into writes_. Locking
      // the whole batch first means a refused lock leaves writes_ untouched.
      std::vector<Bytes> keys;
      keys.reserve(mutations.size());
      for (const auto& m : mutations) keys.push_back(m.key);
      if (auto r = client_->lock(keys, start_ts_); !r) co_return r;
    }
    for (auto& m : mutations) {
      if (m.kind == Mutation::Kind::Put)
        writes_.insert_or_assign(std::move(m.key), std::optional<Bytes>(std::move(m.value)));
      else
        writes_.insert_or_assign(std::move(m.key), std::nullopt);
    }
    co_return kvv::KVVResult<void>{};
  }

  Op<void> commit() override {
    if (finished_) co_return std::unexpected(tikv_error("transaction already finished"));
    auto r = client_->commit(start_ts_, writes_);
    if (r) finished_ = true;
    co_return r;
  }

  Op<void> rollback() override {
    // A planned failure leaves finished_ false and the locks in place; the destructor then
    // releases them.
    if (client_->take_rollback_failure()) co_return std::unexpected(tikv_error("rollback failed"));
    finished_ = true;
    client_->release(start_ts_);
    co_return kvv::KVVResult<void>{};
  }

 private:
  std::shared_ptr<MemoryTransactionClient> client_;
  TransactionOptions options_;
  // Initialised through client_, so it must stay declared after it. The value also names this
  // transaction as the owner in the lock table.
  uint64_t start_ts_;
  // Set only by a successful commit or rollback. After a failed commit it stays false, so the
  // caller can still roll back.
  bool finished_ = false;
  // An empty optional is a pending delete, which differs from a put of an empty value.
  std::map<Bytes, std::optional<Bytes>, kvv::KeyLess> writes_;
};

}  // namespace

TransactionOptions optimistic_options() { return TransactionOptions{}; }
TransactionOptions pessimistic_options() {
  TransactionOptions o;
  o.kind = TransactionKind::Pessimistic;
  o.for_update_ts = 0;
  return o;
}

uint64_t MemoryTransactionClient::next_ts() {
  std::lock_guard lock(mutex_);
  return ++ts_;
}

Op<uint64_t> MemoryTransactionClient::current_timestamp() { co_return next_ts(); }

// shared_from_this needs the client to be owned by a shared_ptr already; otherwise it throws
// std::bad_weak_ptr. The same holds for begin.
Op<std::unique_ptr<Snapshot>> MemoryTransactionClient::snapshot(uint64_t timestamp, TransactionOptions) {
  co_return std::unique_ptr<Snapshot>(std::make_unique<MemorySnapshot>(shared_from_this(), timestamp));
}

Op<std::unique_ptr<Transaction>> MemoryTransactionClient::begin(TransactionOptions options) {
  co_return std::unique_ptr<Transaction>(std::make_unique<MemoryTransaction>(shared_from_this(), options));
}

void MemoryTransactionClient::fail_next_commits(int n) {
  std::lock_guard lock(mutex_);
  fail_commits_ = n;
}
void MemoryTransactionClient::fail_next_rollbacks(int n) {
  std::lock_guard lock(mutex_);
  fail_rollbacks_ = n;
}
size_t MemoryTransactionClient::locked_keys() const {
  std::lock_guard lock(mutex_);
  return locks_.size();
}

// Uses up one planned failure per call: after fail_next_rollbacks(2), two calls return true and
// the third returns false.
bool MemoryTransactionClient::take_rollback_failure() {
  std::lock_guard lock(mutex_);
  if (fail_rollbacks_ <= 0) return false;
  --fail_rollbacks_;
  return true;
}

// Versions stand in ascending commit_ts order, because commit appends with a growing counter, so
// the first match from the back is the newest visible one. With versions at 3 and 7, ts 5 finds
// the one at 3 and ts 2 finds null. The pointer refers into the vector, so use it only while the
// mutex is held.
static const std::optional<Bytes>* visible(const std::vector<MemoryTransactionClient::Version>& versions, uint64_t ts) {
  for (auto it = versions.rbegin(); it != versions.rend(); ++it)
    if (it->commit_ts <= ts) return &it->value;
  return nullptr;
}

std::optional<Bytes> MemoryTransactionClient::read(BytesView key, uint64_t ts) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  const auto* v = visible(it->second, ts);
  // A key with no visible version and a key whose visible version is a delete both come out as
  // nullopt.
  return v ? *v : std::nullopt;
}

std::vector<KVVPairBytes> MemoryTransactionClient::scan_reverse(BytesView lower, BytesView upper, uint32_t limit,
                                                                uint64_t ts) const {
  std::vector<KVVPairBytes> out;
  std::lock_guard lock(mutex_);
  // lower_bound gives the first key not below upper, and the loop steps back before it reads, so
  // upper is exclusive while lower is inclusive. With keys a, b and c, the range from a to c
  // yields b, then a.
  auto it = data_.lower_bound(upper);
  while (it != data_.begin() && out.size() < limit) {
    --it;
    if (kvv::key_less(it->first, lower)) break;
    const auto* v = visible(it->second, ts);
    // Deleted or not yet visible keys don't count towards limit, so a result shorter than limit
    // means the range is exhausted.
    if (v && *v) out.push_back({it->first, **v});
  }
  return out;
}

kvv::KVVResult<void> MemoryTransactionClient::lock(const std::vector<Bytes>& keys, uint64_t start_ts) {
  std::lock_guard lock(mutex_);
  for (const auto& k : keys) {
    auto it = locks_.find(BytesView(k));
    if (it != locks_.end() && it->second != start_ts)
      return std::unexpected(tikv_error("key is locked by another transaction: " + kvv::to_hex(k)));
    // A pessimistic lock is refused when the key changed after the transaction began.
    if (auto d = data_.find(BytesView(k)); d != data_.end() && !d->second.empty() &&
                                           d->second.back().commit_ts > start_ts)
      return std::unexpected(tikv_error("write conflict on key " + kvv::to_hex(k)));
  }
  // Locks are entered only after every key has passed, so a refused batch adds none. Locking a key
  // again under the same start_ts is allowed.
  for (const auto& k : keys) locks_.insert_or_assign(k, start_ts);
  return {};
}

// Checks every key before writing any, so a refused commit changes neither data_ nor locks_. The
// first committer wins: if transactions start at 1 and 2 and the second commits k at 3, the first
// one's write of k fails because 3 > 1.
kvv::KVVResult<void> MemoryTransactionClient::commit(uint64_t start_ts,
                                                     const std::map<Bytes, std::optional<Bytes>, kvv::KeyLess>& writes) {
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : writes) {
    if (auto it = locks_.find(BytesView(k)); it != locks_.end() && it->second != start_ts)
      return std::unexpected(tikv_error("key is locked by another transaction: " + kvv::to_hex(k)));
    if (auto d = data_.find(BytesView(k)); d != data_.end() && !d->second.empty() &&
                                           d->second.back().commit_ts > start_ts)
      return std::unexpected(tikv_error("write conflict on key " + kvv::to_hex(k)));
  }
  // Placed after the conflict checks, so a conflicting commit doesn't use up a planned failure.
  if (fail_commits_ > 0) {
    --fail_commits_;
    return std::unexpected(tikv_error("commit failed"));
  }
  // Raised directly because the mutex is already held here, and next_ts would take it again. An
  // empty write set uses up a timestamp too.
  const uint64_t commit_ts = ++ts_;
  for (const auto& [k, v] : writes) data_[k].push_back({commit_ts, v});
  for (auto it = locks_.begin(); it != locks_.end();) {
    if (it->second == start_ts)
      it = locks_.erase(it);
    else
      ++it;
  }
  return {};
}

void MemoryTransactionClient::release(uint64_t start_ts) {
  std::lock_guard lock(mutex_);
  for (auto it = locks_.begin(); it != locks_.end();) {
    if (it->second == start_ts)
      it = locks_.erase(it);
    else
      ++it;
  }
}

}  // namespace vyn_store::store::tikv
