#pragma once
// Key layout of the node's tables: the table id as a big-endian u16, then the
// identifying fields, each big-endian, so that byte order is numeric order and a
// versioned table keeps its version in the last 8 bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvv/traits.hpp"
#include "util/assert.hpp"

namespace kvv {

// Table ids of the state store.
namespace tables {
inline constexpr uint16_t CHECKPOINT_TREES = 1;
inline constexpr uint16_t USER_TREES = 2;
inline constexpr uint16_t CONTRACT_TREES = 3;
inline constexpr uint16_t CONTRACT_FUNCTION_TREES = 4;
inline constexpr uint16_t DEPOSIT_TREES = 5;
inline constexpr uint16_t WITHDRAWAL_TREES = 6;
inline constexpr uint16_t USER_REGISTRATION_TREES = 7;
inline constexpr uint16_t USER_CONTRACT_TREES = 8;
inline constexpr uint16_t USER_CONTRACT_STATE_TREES = 9;
inline constexpr uint16_t USER_LEAVES = 10;
inline constexpr uint16_t CHECKPOINT_LEAVES = 11;
inline constexpr uint16_t CHECKPOINT_BLOCK_STATES = 12;
inline constexpr uint16_t CONTRACT_LEAVES = 13;
inline constexpr uint16_t CONTRACT_CODES = 14;
inline constexpr uint16_t CHECKPOINT_SYNC_INFO = 15;
inline constexpr uint16_t USER_PUBLIC_KEY_HELPERS = 17;

// The registry name of a table id, or "" for an unknown id.
std::string_view table_name(uint16_t table);
// The table of a key: its first two bytes, big-endian; none for a shorter key.
std::optional<uint16_t> table_of_key(BytesView key);
}  // namespace tables

// Writes big-endian words into an exactly sized key buffer.
template <size_t N>
class KeyBuilder {
 public:
  KeyBuilder& put_u8(uint8_t v) { return put(v, 1); }
  KeyBuilder& put_u16(uint16_t v) { return put(v, 2); }
  KeyBuilder& put_u32(uint32_t v) { return put(v, 4); }
  KeyBuilder& put_u64(uint64_t v) { return put(v, 8); }
  Bytes finish() const {
    VYN_ASSERT(pos_ == N, "key layout does not fill its buffer");
    return Bytes(buf_.begin(), buf_.end());
  }

 private:
  KeyBuilder& put(uint64_t v, size_t width) {
    VYN_ASSERT(pos_ + width <= N, "key layout overflows its buffer");
    for (size_t i = 0; i < width; ++i) buf_[pos_ + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
    pos_ += width;
    return *this;
  }
  std::array<uint8_t, N> buf_{};
  size_t pos_ = 0;
};

// table u16, id u64: 10 bytes.
struct KVVKeyOneId {
  uint16_t table = 0;
  uint64_t id = 0;
  Bytes to_bytes() const { return KeyBuilder<10>().put_u16(table).put_u64(id).finish(); }
};

// table u16, first u64, second u64 (usually an id and its version): 18 bytes.
struct KVVKeyIdPair {
  uint16_t table = 0;
  uint64_t first = 0;
  uint64_t second = 0;
  Bytes to_bytes() const { return KeyBuilder<18>().put_u16(table).put_u64(first).put_u64(second).finish(); }
};

// table u16, the four words of a hash as held, id u64: 42 bytes.
struct KVVKeyHashAndId {
  uint16_t table = 0;
  std::array<uint64_t, 4> hash_words{};
  uint64_t id = 0;
  Bytes to_bytes() const {
    KeyBuilder<42> b;
    b.put_u16(table);
    for (uint64_t w : hash_words) b.put_u64(w);
    return b.put_u64(id).finish();
  }
};

// The key of one versioned Merkle node: 32 bytes, read with fuzzy length 8 so that the
// checkpoint id selects the newest version at or before a checkpoint. Byte order equals
// the order of (table, tree_id, primary_id, secondary_id, level, index, checkpoint_id).
struct KVVMerkleNodeKey {
  uint16_t table = 0;
  uint8_t tree_id = 0;
  uint64_t primary_id = 0;
  uint32_t secondary_id = 0;
  uint8_t level = 0;
  uint64_t index = 0;
  uint64_t checkpoint_id = 0;

  static constexpr size_t SIZE = 32;
  // The bytes that vary between versions of one node.
  static constexpr size_t VERSION_BYTES = 8;

  std::array<uint8_t, SIZE> to_array() const;
  Bytes to_bytes() const {
    auto a = to_array();
    return Bytes(a.begin(), a.end());
  }

  // The same node position in this tree version.
  KVVMerkleNodeKey at(uint8_t new_level, uint64_t new_index) const {
    KVVMerkleNodeKey k = *this;
    k.level = new_level;
    k.index = new_index;
    return k;
  }
  KVVMerkleNodeKey sibling() const { return at(level, index ^ 1); }
  // The parent; a root key is its own parent.
  KVVMerkleNodeKey parent() const { return level == 0 ? *this : at(level - 1, index >> 1); }

  // Siblings of the node and of its ancestors, leaf side first: `level` keys.
  std::vector<KVVMerkleNodeKey> siblings() const { return siblings_above(level); }
  // `count` sibling keys upwards; past the root the walk stays at level 0.
  std::vector<KVVMerkleNodeKey> siblings_above(uint64_t count) const;
  // Siblings of the node and its ancestors below `target_level`: level - target keys.
  std::vector<KVVMerkleNodeKey> siblings_to_level(uint8_t target_level) const {
    return target_level < level ? siblings_above(level - target_level) : std::vector<KVVMerkleNodeKey>{};
  }
  // The ancestor at `target_level`; asking for a level below the node is fatal.
  KVVMerkleNodeKey parent_at_level(uint8_t target_level) const;

  // Same tree version: every field but level and index agrees.
  bool same_tree_version(const KVVMerkleNodeKey& o) const {
    return table == o.table && tree_id == o.tree_id && primary_id == o.primary_id &&
           secondary_id == o.secondary_id && checkpoint_id == o.checkpoint_id;
  }

  // KVVMerkleNodeKey { tree_id: 2, primary_id: 0, ... }
  std::string debug_string() const;
  // {"tree_id":..,"primary_id":..,"secondary_id":..,"level":..,"index":..,"checkpoint_id":..}
  std::string to_json_text() const;

  friend bool operator==(const KVVMerkleNodeKey&, const KVVMerkleNodeKey&) = default;
};

// x >> s with shifts of 64 or more giving 0.
inline constexpr uint64_t shr_or_zero(uint64_t x, uint64_t s) { return s >= 64 ? 0 : x >> s; }

}  // namespace kvv
