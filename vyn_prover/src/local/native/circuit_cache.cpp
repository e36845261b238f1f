#include "vyn_prover/local/native/circuit_cache.hpp"

#include <malloc.h>

#include <algorithm>
#include <bit>

#include "util/assert.hpp"
#include "util/log_text.hpp"
#include "vyn_crypto/hash/core/sha256.hpp"

namespace vyn_prover::local::native {

namespace {

template <class V>
size_t vector_bytes(const V& v) {
  return v.capacity() * sizeof(typename V::value_type);
}

// A generator is an object on the heap with its dependency lists, and a few words of the
// flat index built over them; neither is visible from here, so each is charged what they
// take on average (measured at 2^12 to 2^18 rows: 460 to 575 bytes beyond the rest).
constexpr size_t GENERATOR_BYTES = 600;
// One node of an ordered map, its key and the vector header beside the vector's elements.
constexpr size_t MAP_NODE_BYTES = 64;

}  // namespace

size_t circuit_data_bytes(const varnak2::CircuitData& data) {
  const varnak2::ProverOnlyCircuitData& p = data.prover_data;
  size_t bytes = sizeof(varnak2::CircuitData);
  const varnak2::PolynomialBatch& batch = p.constants_sigmas_batch;
  for (const auto& poly : batch.polynomials) bytes += vector_bytes(poly.coeffs);
  for (const auto& column : batch.lde_columns) bytes += vector_bytes(column);
  bytes += vector_bytes(batch.merkle_tree.digests) + vector_bytes(batch.merkle_tree.cap.hashes);
  for (const auto& row : p.sigma_rows) bytes += sizeof(row) + vector_bytes(row);
  bytes += vector_bytes(p.subgroup) + vector_bytes(p.public_inputs) + vector_bytes(p.representatives);
  if (p.root_table)
    for (const auto& layer : *p.root_table) bytes += sizeof(layer) + vector_bytes(layer);
  bytes += vector_bytes(p.generators) + p.generators.size() * GENERATOR_BYTES;
  for (const auto& [rep, watchers] : p.watchers_by_rep) bytes += MAP_NODE_BYTES + vector_bytes(watchers);
  bytes += vector_bytes(p.lookup_row_ranges);
  for (const auto& lookups : p.table_lookups) bytes += sizeof(lookups) + vector_bytes(lookups);
  return bytes;
}

size_t minifier_chain_bytes(const vyn_common_circuit::proof_minifier::VYNProofMinifierChain& chain) {
  size_t bytes = 0;
  for (const auto& step : chain.steps()) bytes += circuit_data_bytes(step.circuit_data());
  return bytes;
}

uint64_t function_chain_rows(uint64_t placed_rows) {
  constexpr uint64_t FLOOR = 2048;
  const uint64_t rows = std::bit_ceil(std::max(placed_rows, FLOOR) + 1);
  const uint64_t first = rows <= (uint64_t{1} << 13) ? 4096 : rows <= (uint64_t{1} << 18) ? 8192 : 16384;
  return rows + first + 4096;
}

CircuitCache::Reservation& CircuitCache::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    cache_ = other.cache_;
    bytes_ = other.bytes_;
    other.cache_ = nullptr;
  }
  return *this;
}

void CircuitCache::Reservation::release() {
  if (!cache_) return;
  std::lock_guard lock(cache_->lock_);
  cache_->reserved_ -= bytes_;
  cache_ = nullptr;
}

std::shared_ptr<const void> CircuitCache::find(const std::string& key) {
  std::lock_guard lock(lock_);
  const auto it = by_key_.find(key);
  if (it == by_key_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->value;
}

bool CircuitCache::fits(size_t bytes) const {
  std::lock_guard lock(lock_);
  return bytes <= max_bytes_;
}

std::optional<CircuitCache::Reservation> CircuitCache::reserve(size_t bytes) {
  std::vector<std::shared_ptr<const void>> dropped;
  std::optional<Reservation> room;
  {
    std::lock_guard lock(lock_);
    if (bytes <= max_bytes_ && make_room(bytes, dropped)) {
      reserved_ += bytes;
      room = Reservation(this, bytes);
    }
  }
  release(std::move(dropped));
  return room;
}

void CircuitCache::insert(Reservation room, const std::string& key, std::shared_ptr<const void> value, size_t bytes) {
  VYN_ASSERT(room.cache_ == this, "a circuit is kept in the room its own cache reserved");
  std::vector<std::shared_ptr<const void>> dropped;
  {
    std::lock_guard lock(lock_);
    reserved_ -= room.bytes_;
    room.cache_ = nullptr;
    if (const auto it = by_key_.find(key); it != by_key_.end()) dropped.push_back(drop(it->second));
    entries_.push_front(Entry{key, std::move(value), bytes});
    by_key_[key] = entries_.begin();
    kept_ += bytes;
    // The estimate may have been short: others give way for the difference.
    make_room(0, dropped);
  }
  // The build's own working memory is free now too.
  dropped.emplace_back();
  release(std::move(dropped));
}

void CircuitCache::erase(const std::string& key) {
  std::vector<std::shared_ptr<const void>> dropped;
  {
    std::lock_guard lock(lock_);
    if (const auto it = by_key_.find(key); it != by_key_.end()) dropped.push_back(drop(it->second));
  }
  release(std::move(dropped));
}

void CircuitCache::set_max_bytes(size_t max_bytes) {
  std::vector<std::shared_ptr<const void>> dropped;
  {
    std::lock_guard lock(lock_);
    max_bytes_ = max_bytes;
    make_room(0, dropped);
  }
  release(std::move(dropped));
}

void CircuitCache::release(std::vector<std::shared_ptr<const void>> dropped) {
  if (dropped.empty()) return;
  // Destroyed outside the lock: freeing gigabytes takes a while.
  dropped.clear();
  // The allocator keeps what a circuit freed in the arena of the thread that built it, where
  // another thread's build cannot reuse it: handed back, the resident size follows the bound.
  malloc_trim(0);
}

size_t CircuitCache::max_bytes() const {
  std::lock_guard lock(lock_);
  return max_bytes_;
}

size_t CircuitCache::used_bytes() const {
  std::lock_guard lock(lock_);
  return kept_ + reserved_;
}

size_t CircuitCache::kept_bytes() const {
  std::lock_guard lock(lock_);
  return kept_;
}

size_t CircuitCache::size() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

uint64_t CircuitCache::evictions() const {
  std::lock_guard lock(lock_);
  return evictions_;
}

bool CircuitCache::make_room(size_t needed, std::vector<std::shared_ptr<const void>>& dropped) {
  // Copies of a value are handed out only under the lock, so a count above one is a call
  // still proving with it (or about to): such an entry stays.
  size_t held = 0;
  for (const Entry& e : entries_)
    if (e.value.use_count() > 1) held += e.bytes;
  // Nothing is dropped for room that cannot be had.
  if (needed > 0 && held + reserved_ + needed > max_bytes_) return false;
  auto it = entries_.end();
  while (kept_ + reserved_ + needed > max_bytes_ && it != entries_.begin()) {
    --it;
    if (it->value.use_count() > 1) continue;
    auto victim = it++;
    dropped.push_back(drop(victim));
    ++evictions_;
  }
  return kept_ + reserved_ + needed <= max_bytes_;
}

std::shared_ptr<const void> CircuitCache::drop(std::list<Entry>::iterator it) {
  std::shared_ptr<const void> value = std::move(it->value);
  kept_ -= it->bytes;
  by_key_.erase(it->key);
  entries_.erase(it);
  return value;
}

DefinitionHash definition_hash(std::span<const uint8_t> bytes) {
  return vyn_crypto::hash::CoreSha256Hasher::hash_bytes(bytes);
}

DefinitionHash definition_hash(std::string_view text) {
  return definition_hash(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<std::string> RefusedDefinitions::find(const DefinitionHash& hash) const {
  std::lock_guard lock(lock_);
  const auto it = refusals_.find(hash);
  if (it == refusals_.end()) return std::nullopt;
  return it->second;
}

void RefusedDefinitions::insert(const DefinitionHash& hash, std::string_view refusal) {
  std::lock_guard lock(lock_);
  if (max_entries_ == 0) return;
  const auto [it, added] = refusals_.insert_or_assign(hash, util::log_text(refusal));
  if (!added) return;
  order_.push_back(hash);
  while (order_.size() > max_entries_) {
    refusals_.erase(order_.front());
    order_.pop_front();
  }
}

void RefusedDefinitions::clear() {
  std::lock_guard lock(lock_);
  refusals_.clear();
  order_.clear();
}

size_t RefusedDefinitions::size() const {
  std::lock_guard lock(lock_);
  return refusals_.size();
}

}  // namespace vyn_prover::local::native
