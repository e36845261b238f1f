#pragma once
// Append-only typed storage for the front end's trees. Nodes name each other by ids
// (positions in an arena) instead of pointers; nothing is ever removed, so an id stays
// valid for the arena's lifetime, and copying an arena keeps every id valid in the copy.

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "vyn_common/internal_error.hpp"

namespace vyn_common {

// An id type: made from a position, gives its position back.
template <class I>
concept ArenaId = std::copyable<I> && requires(I id, std::size_t n) {
  { I::from_index(n) } -> std::same_as<I>;
  { id.index() } -> std::convertible_to<std::size_t>;
};

// A ready-made id: one u64, distinct per Tag so that ids of different arenas do not mix.
//   using ExprId = vyn_common::TypedId<struct ExprTag>;
template <class Tag>
struct TypedId {
  std::uint64_t value = 0;

  static constexpr TypedId from_index(std::size_t index) {
    return TypedId{static_cast<std::uint64_t>(index)};
  }
  constexpr std::size_t index() const { return static_cast<std::size_t>(value); }

  friend constexpr bool operator==(TypedId, TypedId) = default;
  friend constexpr auto operator<=>(TypedId, TypedId) = default;
};

// Items live in chunks of a fixed size that never move once full: a large tree (a repeat
// copies an element a million times) takes about its own size, where one growing vector
// would hold three times that while it moves to a larger block.
template <ArenaId I, class T>
class Arena {
  static constexpr std::size_t kChunkBits = 12;
  static constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;

 public:
  using id_type = I;
  using value_type = T;

  Arena() = default;

  // Appends the item; its id is the number of items held before.
  I alloc_item(T item) {
    const I id = I::from_index(size_);
    room_for_one();
    chunks_.back().push_back(std::move(item));
    ++size_;
    return id;
  }

  // Appends the items in order (moved, not copied); returns their consecutive ids.
  std::vector<I> alloc_items(std::vector<T> items) {
    std::vector<I> ids;
    ids.reserve(items.size());
    for (T& item : items) ids.push_back(alloc_item(std::move(item)));
    return ids;
  }

  const T& operator[](I id) const { return at(checked(id)); }
  T& operator[](I id) { return at(checked(id)); }
  const T& get(I id) const { return (*this)[id]; }
  T& get_mut(I id) { return (*this)[id]; }
  // The item appended last; the arena must not be empty.
  const T& back() const { return (*this)[I::from_index(size_ - 1)]; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // All items in id order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator() = default;
    const_iterator(const Arena* arena, std::size_t index) : arena_(arena), index_(index) {}
    reference operator*() const { return arena_->at(index_); }
    pointer operator->() const { return &arena_->at(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }

   private:
    const Arena* arena_ = nullptr;
    std::size_t index_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  const T& at(std::size_t index) const { return chunks_[index >> kChunkBits][index & (kChunk - 1)]; }
  T& at(std::size_t index) { return chunks_[index >> kChunkBits][index & (kChunk - 1)]; }

  // The first chunk grows as a vector does, so a small arena stays small; every later one
  // is taken whole.
  void room_for_one() {
    if (chunks_.empty()) {
      chunks_.emplace_back();
    } else if (chunks_.back().size() == kChunk) {
      chunks_.emplace_back().reserve(kChunk);
    }
  }

  std::size_t checked(I id) const {
    const std::size_t index = id.index();
    if (index >= size_) [[unlikely]] {
      vyn_common::internal_error("arena index " + std::to_string(index) + " out of bounds (count " + std::to_string(size_) + ")");
    }
    return index;
  }

  std::vector<std::vector<T>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace vyn_common

template <class Tag>
struct std::hash<vyn_common::TypedId<Tag>> {
  std::size_t operator()(vyn_common::TypedId<Tag> id) const noexcept {
    return std::hash<std::uint64_t>{}(id.value);
  }
};
