#pragma once
// Circuits a client can make a server build (contract functions, software-defined keys),
// kept within one memory budget. Each entry is charged what its circuit data holds, every
// stage of its minifier chain included; a build reserves its room before it starts; room is
// made by dropping the least recently used entries that no call is proving with. A dropped
// circuit is built again from its definition when it is next asked for.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <span>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "varnak2/plonk/circuit_data.hpp"
#include "vyn_common_circuit/proof_minifier/minifier.hpp"

namespace vyn_prover::local::native {

// Built circuits kept by default: one function circuit of the largest allowed size (2^18
// rows, about 2.7 GB with its chain) and about ten small ones (125 MB each) beside it.
inline constexpr size_t DEFAULT_CIRCUIT_CACHE_BYTES = size_t{4} << 30;

// What a built circuit keeps in memory: the committed constants and sigmas (coefficients,
// extension, Merkle tree), the permutation and wiring, the root table and the generators,
// from the lengths of its own data.
size_t circuit_data_bytes(const varnak2::CircuitData& data);
size_t minifier_chain_bytes(const vyn_common_circuit::proof_minifier::VYNProofMinifierChain& chain);

// At least what one row of a built circuit keeps (10.0 to 10.3 KiB measured over this
// build's function circuits with their chains, 2^12 to 2^18 rows), for the room a build
// reserves before it starts.
inline constexpr size_t CIRCUIT_BYTES_PER_ROW = 10'752;

// The rows of a function circuit that places `placed_rows` rows, with its two minifiers: the
// function circuit takes the next power of two above its floor of 2048 rows; the first
// minifier verifies it in 4096 rows up to 2^13 rows and in 8192 above (up to 2^18, the
// largest measured; twice that assumed past it), the second verifies the first in 4096.
uint64_t function_chain_rows(uint64_t placed_rows);

class CircuitCache {
 public:
  explicit CircuitCache(size_t max_bytes = DEFAULT_CIRCUIT_CACHE_BYTES) : max_bytes_(max_bytes) {}
  CircuitCache(const CircuitCache&) = delete;
  CircuitCache& operator=(const CircuitCache&) = delete;

  // Room held for one build until the built circuit is kept or the build fails.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept : cache_(other.cache_), bytes_(other.bytes_) { other.cache_ = nullptr; }
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation() { release(); }
    size_t bytes() const { return bytes_; }

   private:
    friend class CircuitCache;
    Reservation(CircuitCache* cache, size_t bytes) : cache_(cache), bytes_(bytes) {}
    void release();
    CircuitCache* cache_ = nullptr;
    size_t bytes_ = 0;
  };

  // The kept value under `key`, now the most recently used; null when none is kept.
  std::shared_ptr<const void> find(const std::string& key);
  template <class T>
  std::shared_ptr<const T> find_as(const std::string& key) {
    return std::static_pointer_cast<const T>(find(key));
  }

  // Room for a build of about `bytes`, made by dropping unused entries. None when the rest
  // of the budget is in use or reserved by other builds (a later call may succeed), or when
  // `bytes` alone passes the budget (`fits` says which).
  std::optional<Reservation> reserve(size_t bytes);
  bool fits(size_t bytes) const;

  // Keeps `value`, charged `bytes`, in place of `room`; a value already kept under `key` is
  // replaced. Entries no one uses give way until the total is within the budget again.
  void insert(Reservation room, const std::string& key, std::shared_ptr<const void> value, size_t bytes);
  void erase(const std::string& key);

  // A smaller budget drops entries at once; one in use goes when its last call ends.
  void set_max_bytes(size_t max_bytes);

  size_t max_bytes() const;
  // Kept and reserved, and kept alone.
  size_t used_bytes() const;
  size_t kept_bytes() const;
  size_t size() const;
  // Entries dropped to make room since the start.
  uint64_t evictions() const;

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const void> value;
    size_t bytes = 0;
  };
  // Drops the least recently used entries no one else holds until `needed` more bytes fit,
  // their values into `dropped` (to be released without the lock).
  bool make_room(size_t needed, std::vector<std::shared_ptr<const void>>& dropped);
  std::shared_ptr<const void> drop(std::list<Entry>::iterator it);
  static void release(std::vector<std::shared_ptr<const void>> dropped);

  mutable std::mutex lock_;
  size_t max_bytes_;
  size_t kept_ = 0;
  size_t reserved_ = 0;
  uint64_t evictions_ = 0;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_key_;
};

// A client's definition as the registries remember it: SHA-256 of its encoding.
using DefinitionHash = std::array<uint8_t, 32>;
DefinitionHash definition_hash(std::span<const uint8_t> bytes);
DefinitionHash definition_hash(std::string_view text);

// Definitions refused once, by their hash, with the refusal: sent again, they are refused
// without another walk over them. The oldest are forgotten past the bound; each refusal is
// kept cut to the length of a log record.
class RefusedDefinitions {
 public:
  static constexpr size_t DEFAULT_MAX_ENTRIES = 4096;
  explicit RefusedDefinitions(size_t max_entries = DEFAULT_MAX_ENTRIES) : max_entries_(max_entries) {}

  std::optional<std::string> find(const DefinitionHash& hash) const;
  void insert(const DefinitionHash& hash, std::string_view refusal);
  void clear();
  size_t size() const;

 private:
  mutable std::mutex lock_;
  size_t max_entries_;
  std::map<DefinitionHash, std::string> refusals_;
  std::list<DefinitionHash> order_;  // oldest first
};

}  // namespace vyn_prover::local::native
