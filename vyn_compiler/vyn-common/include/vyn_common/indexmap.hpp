#pragma once
// Insertion-ordered hash map and set: the entries live in a vector in the order they were
// first inserted, and an open-addressing table of entry positions finds them by key.
// Entries are never removed (the front end only ever adds), so positions are stable and
// double as dense indices.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vyn_common {
namespace detail {

// Slot table over entry positions; the owner keeps the keys and their hashes.
class IndexTable {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Position of the entry with this hash for which `same(pos)` holds, or npos.
  template <class Same>
  std::size_t find(std::size_t hash, Same&& same) const {
    if (slots_.empty()) return npos;
    for (std::size_t s = home(hash);; s = (s + 1) & mask()) {
      const std::size_t pos = slots_[s];
      if (pos == npos) return npos;
      if (same(pos)) return pos;
    }
  }

  // Records a new entry at position `count - 1`; `hash_of(pos)` gives stored hashes for
  // rebuilding when the table grows.
  template <class HashOf>
  void insert(std::size_t hash, std::size_t count, HashOf&& hash_of) {
    if (count * 2 > slots_.size()) grow(count, count - 1, hash_of);
    place(hash, count - 1);
  }

  // Makes room for `capacity` entries while `present` are stored.
  template <class HashOf>
  void reserve(std::size_t capacity, std::size_t present, HashOf&& hash_of) {
    if (capacity * 2 > slots_.size()) grow(capacity, present, hash_of);
  }

  void clear() { slots_.clear(); }

 private:
  std::size_t mask() const { return slots_.size() - 1; }
  // Fibonacci hashing spreads weak hashes (identity hashes of small ids) over the table.
  std::size_t home(std::size_t hash) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >>
                                    (64 - bits_));
  }
  void place(std::size_t hash, std::size_t pos) {
    std::size_t s = home(hash);
    while (slots_[s] != npos) s = (s + 1) & mask();
    slots_[s] = pos;
  }
  template <class HashOf>
  void grow(std::size_t capacity, std::size_t present, HashOf& hash_of) {
    std::size_t size = 8;
    unsigned bits = 3;
    while (size < capacity * 2) size *= 2, ++bits;
    slots_.assign(size, npos);
    bits_ = bits;
    for (std::size_t pos = 0; pos < present; ++pos) place(hash_of(pos), pos);
  }

  std::vector<std::size_t> slots_;
  unsigned bits_ = 0;
};

}  // namespace detail

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class IndexMap {
 public:
  struct Entry {
    K key;
    V value;
  };

  IndexMap() = default;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  void reserve(std::size_t n) {
    entries_.reserve(n);
    hashes_.reserve(n);
    table_.reserve(n, entries_.size(), [&](std::size_t pos) { return hashes_[pos]; });
  }

  // Inserts the key with a value built from `args` unless the key is present; returns the
  // stored value and whether it was inserted. A present key keeps its place and value.
  template <class... Args>
  std::pair<V&, bool> try_emplace(const K& key, Args&&... args) {
    const std::size_t hash = Hash{}(key);
    if (const std::size_t pos = locate(key, hash); pos != detail::IndexTable::npos) {
      return {entries_[pos].value, false};
    }
    entries_.push_back(Entry{key, V(std::forward<Args>(args)...)});
    hashes_.push_back(hash);
    table_.insert(hash, entries_.size(), [&](std::size_t p) { return hashes_[p]; });
    return {entries_.back().value, true};
  }

  // Inserts or replaces the value; a replaced key keeps its original place.
  std::pair<V&, bool> insert_or_assign(const K& key, V value) {
    if (V* stored = find(key)) {
      *stored = std::move(value);
      return {*stored, false};
    }
    return try_emplace(key, std::move(value));
  }

  V& operator[](const K& key) { return try_emplace(key).first; }

  V* find(const K& key) {
    const std::size_t pos = locate(key, Hash{}(key));
    return pos == detail::IndexTable::npos ? nullptr : &entries_[pos].value;
  }
  const V* find(const K& key) const {
    const std::size_t pos = locate(key, Hash{}(key));
    return pos == detail::IndexTable::npos ? nullptr : &entries_[pos].value;
  }
  bool contains(const K& key) const { return find(key) != nullptr; }

  // The insertion position of the key.
  std::optional<std::size_t> index_of(const K& key) const {
    const std::size_t pos = locate(key, Hash{}(key));
    if (pos == detail::IndexTable::npos) return std::nullopt;
    return pos;
  }

  const Entry& at_index(std::size_t pos) const { return entries_.at(pos); }
  V& value_at_index(std::size_t pos) { return entries_.at(pos).value; }

  // Entries in insertion order; keys are not to be changed through iteration.
  auto begin() const { return entries_.cbegin(); }
  auto end() const { return entries_.cend(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

  void clear() {
    entries_.clear();
    hashes_.clear();
    table_.clear();
  }

  // Equal when both hold the same entries in the same order.
  friend bool operator==(const IndexMap& a, const IndexMap& b)
    requires requires(const V& v) { v == v; }
  {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!Eq{}(a.entries_[i].key, b.entries_[i].key) ||
          !(a.entries_[i].value == b.entries_[i].value)) {
        return false;
      }
    }
    return true;
  }

 private:
  std::size_t locate(const K& key, std::size_t hash) const {
    return table_.find(hash, [&](std::size_t pos) {
      return hashes_[pos] == hash && Eq{}(entries_[pos].key, key);
    });
  }

  std::vector<Entry> entries_;
  std::vector<std::size_t> hashes_;
  detail::IndexTable table_;
};

template <class K, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class IndexSet {
 public:
  IndexSet() = default;

  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }

  // Adds the key unless present; returns its position and whether it was added.
  std::pair<std::size_t, bool> insert(const K& key) {
    const std::size_t hash = Hash{}(key);
    if (const std::size_t pos = locate(key, hash); pos != detail::IndexTable::npos) {
      return {pos, false};
    }
    keys_.push_back(key);
    hashes_.push_back(hash);
    table_.insert(hash, keys_.size(), [&](std::size_t p) { return hashes_[p]; });
    return {keys_.size() - 1, true};
  }

  bool contains(const K& key) const {
    return locate(key, Hash{}(key)) != detail::IndexTable::npos;
  }
  std::optional<std::size_t> index_of(const K& key) const {
    const std::size_t pos = locate(key, Hash{}(key));
    if (pos == detail::IndexTable::npos) return std::nullopt;
    return pos;
  }
  const K& at_index(std::size_t pos) const { return keys_.at(pos); }

  // Keys in insertion order.
  auto begin() const { return keys_.cbegin(); }
  auto end() const { return keys_.cend(); }

  void clear() {
    keys_.clear();
    hashes_.clear();
    table_.clear();
  }

  friend bool operator==(const IndexSet& a, const IndexSet& b) { return a.keys_ == b.keys_; }

 private:
  std::size_t locate(const K& key, std::size_t hash) const {
    return table_.find(hash, [&](std::size_t pos) {
      return hashes_[pos] == hash && Eq{}(keys_[pos], key);
    });
  }

  std::vector<K> keys_;
  std::vector<std::size_t> hashes_;
  detail::IndexTable table_;
};

}  // namespace vyn_common
