#pragma once
// An in-process multi-version transactional store with the client's interface: a
// timestamp oracle, snapshot reads, optimistic transactions that fail on a write
// conflict at commit, pessimistic ones that lock their keys until they end.

#include <map>
#include <mutex>

#include "kvv/memory_store.hpp"
#include "vyn_store/store/tikv/client.hpp"

namespace vyn_store::store::tikv {

class MemoryTransactionClient final : public TransactionClient, public std::enable_shared_from_this<MemoryTransactionClient> {
 public:
  Op<uint64_t> current_timestamp() override;
  Op<std::unique_ptr<Snapshot>> snapshot(uint64_t timestamp, TransactionOptions options) override;
  Op<std::unique_ptr<Transaction>> begin(TransactionOptions options) override;

  // Test hooks: the next commits fail (after any conflict check), or the next rollbacks.
  void fail_next_commits(int n);
  void fail_next_rollbacks(int n);
  // Keys currently locked by pessimistic transactions.
  size_t locked_keys() const;

  struct Version {
    uint64_t commit_ts;
    std::optional<Bytes> value;
  };

  // Internal, for the transactions and snapshots.
  uint64_t next_ts();
  std::optional<Bytes> read(BytesView key, uint64_t ts) const;
  std::vector<KVVPairBytes> scan_reverse(BytesView lower, BytesView upper, uint32_t limit, uint64_t ts) const;
  kvv::KVVResult<void> lock(const std::vector<Bytes>& keys, uint64_t start_ts);
  kvv::KVVResult<void> commit(uint64_t start_ts, const std::map<Bytes, std::optional<Bytes>, kvv::KeyLess>& writes);
  void release(uint64_t start_ts);
  bool take_rollback_failure();

 private:
  mutable std::mutex mutex_;
  uint64_t ts_ = 0;
  std::map<Bytes, std::vector<Version>, kvv::KeyLess> data_;  // versions ascending
  std::map<Bytes, uint64_t, kvv::KeyLess> locks_;            // key -> owner start ts
  int fail_commits_ = 0;
  int fail_rollbacks_ = 0;
};

}  // namespace vyn_store::store::tikv
