#pragma once
// Append-only typed storage for the front end's trees. Nodes name each other by ids
// (positions in an arena) instead of pointers; nothing is ever removed, so an id stays
// valid for the arena's lifetime, and copying an arena keeps every id valid in the copy.

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "util/assert.hpp"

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

template <ArenaId I, class T>
class Arena {
 public:
  using id_type = I;
  using value_type = T;

  Arena() = default;

  // Appends the item; its id is the number of items held before.
  I alloc_item(T item) {
    const I id = I::from_index(items_.size());
    items_.push_back(std::move(item));
    return id;
  }

  // Appends the items in order (moved, not copied); returns their consecutive ids.
  std::vector<I> alloc_items(std::vector<T> items) {
    std::vector<I> ids;
    ids.reserve(items.size());
    items_.reserve(items_.size() + items.size());
    for (T& item : items) {
      ids.push_back(I::from_index(items_.size()));
      items_.push_back(std::move(item));
    }
    return ids;
  }

  const T& operator[](I id) const { return items_[checked(id)]; }
  T& operator[](I id) { return items_[checked(id)]; }
  const T& get(I id) const { return (*this)[id]; }
  T& get_mut(I id) { return (*this)[id]; }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // All items in id order.
  std::span<const T> items() const { return items_; }
  std::span<T> items_mut() { return items_; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::size_t checked(I id) const {
    const std::size_t index = id.index();
    if (index >= items_.size()) [[unlikely]] {
      util::fatal("arena index " + std::to_string(index) + " out of bounds (count " +
                  std::to_string(items_.size()) + ")");
    }
    return index;
  }

  std::vector<T> items_;
};

}  // namespace vyn_common

template <class Tag>
struct std::hash<vyn_common::TypedId<Tag>> {
  std::size_t operator()(vyn_common::TypedId<Tag> id) const noexcept {
    return std::hash<std::uint64_t>{}(id.value);
  }
};
