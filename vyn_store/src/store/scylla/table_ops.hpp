#pragma once
// The parts of the table stores' operations that do not depend on the table's layout:
// statement preparation, answer shapes, per-key chunks and logged batches.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "store/scylla/common.hpp"

namespace vyn_store::store::scylla::detail {

// Prepares every (slot, text) in order; the first failure stops.
inline Op<void> prepare_all(cql::Session& session, std::span<const std::pair<cql::PreparedPtr*, std::string>> texts) {
  for (const auto& [slot, text] : texts) {
    auto p = co_await session.prepare(text);
    if (!p) co_return std::unexpected(to_kvv(p.error()));
    *slot = std::move(*p);
  }
  co_return kvv::KVVResult<void>{};
}

// The first cell of the first row (a null cell as empty bytes), or nothing without one.
inline std::optional<Bytes> first_cell(const cql::Rows& rows) {
  if (rows.rows.empty() || rows.rows[0].empty()) return std::nullopt;
  return rows.rows[0][0].value_or(Bytes{});
}

inline kvv::KVVResult<Bytes> found_value(kvv::KVVResult<std::optional<Bytes>> v) {
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::unexpected(not_found());
  return std::move(**v);
}

inline kvv::KVVResult<std::optional<Bytes>> value_of(kvv::KVVResult<std::optional<KVVPairBytes>> kv) {
  if (!kv) return std::unexpected(std::move(kv.error()));
  if (!*kv) return std::optional<Bytes>{};
  return std::optional<Bytes>(std::move((*kv)->value));
}

// The exact key's value as a pair (f = 0 reads), or nothing.
inline kvv::KVVResult<std::optional<KVVPairBytes>> exact_pair(BytesView key, kvv::KVVResult<std::optional<Bytes>> v) {
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<KVVPairBytes>{};
  return std::optional<KVVPairBytes>(KVVPairBytes{Bytes(key.begin(), key.end()), std::move(**v)});
}

inline kvv::KVVResult<std::vector<KVVPairBytes>> exact_range(BytesView key, kvv::KVVResult<std::optional<Bytes>> v) {
  auto pair = exact_pair(key, std::move(v));
  if (!pair) return std::unexpected(std::move(pair.error()));
  std::vector<KVVPairBytes> out;
  if (*pair) out.push_back(std::move(**pair));
  return out;
}

inline void sort_by_key(std::vector<KVVPairBytes>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return kvv::key_less(a.key, b.key); });
}

inline std::vector<KVVPairRef> pair_refs(const std::vector<KVVPairBytes>& pairs) {
  std::vector<KVVPairRef> refs;
  refs.reserve(pairs.size());
  for (const auto& p : pairs) refs.push_back({p.key, p.value});
  return refs;
}

inline kvv::KVVResult<std::vector<KVVPairRef>> pair_refs(std::span<const Bytes> keys, std::span<const Bytes> values) {
  if (keys.size() != values.size()) return std::unexpected(kvv::length_mismatch_error());
  std::vector<KVVPairRef> refs;
  refs.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) refs.push_back({keys[i], values[i]});
  return refs;
}

// `one(key)` for every key: chunks of BATCH_SIZE keys run at once, each under a permit
// and one key after another; the answers in key order, or the first failure.
template <class T, class One>
Op<std::vector<T>> per_key_chunks(Permits& permits, std::span<const Bytes> keys, One one) {
  using Chunk = std::vector<T>;
  auto chunks = co_await run_chunks<Chunk>(chunk_count(keys.size()), [&](size_t c) -> Op<Chunk> {
    co_await permits.acquire();
    PermitGuard guard(permits);
    Chunk out;
    for (size_t i = c * BATCH_SIZE; i < std::min(keys.size(), (c + 1) * BATCH_SIZE); ++i) {
      auto v = co_await one(keys[i]);
      if (!v) co_return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    co_return out;
  });
  if (!chunks) co_return std::unexpected(chunks.error());
  Chunk out;
  out.reserve(keys.size());
  for (auto& c : *chunks)
    for (auto& v : c) out.push_back(std::move(v));
  co_return out;
}

// Sends the logged batches at once, each under a permit.
inline Op<void> send_batches(cql::Session& session, Permits& permits,
                             const std::vector<std::vector<cql::BatchEntry>>& batches) {
  auto r = co_await run_chunks<bool>(batches.size(), [&](size_t c) -> Op<bool> {
    co_await permits.acquire();
    PermitGuard guard(permits);
    auto b = co_await session.batch(cql::BatchType::Logged, batches[c]);
    if (!b) co_return std::unexpected(to_kvv(b.error()));
    co_return true;
  });
  if (!r) co_return std::unexpected(r.error());
  co_return kvv::KVVResult<void>{};
}

}  // namespace vyn_store::store::scylla::detail
