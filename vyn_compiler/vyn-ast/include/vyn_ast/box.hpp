#pragma once
// Owning, deep-copying holder for the recursive parts of type nodes, so that a node
// stays a plain value that copies like its lists do.

#include <memory>
#include <utility>

#include "vyn_common/internal_error.hpp"

namespace vyn_ast {

template <class T>
class Box {
 public:
  Box() : ptr_(std::make_unique<T>()) {}
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&& other) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Box& operator=(Box&& other) noexcept = default;
  ~Box() = default;

  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

  T& get() {
    PELKO_CHECK(ptr_ != nullptr, "use of a moved-from Box");
    return *ptr_;
  }
  const T& get() const {
    PELKO_CHECK(ptr_ != nullptr, "use of a moved-from Box");
    return *ptr_;
  }

  friend bool operator==(const Box& a, const Box& b) { return a.get() == b.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace vyn_ast
