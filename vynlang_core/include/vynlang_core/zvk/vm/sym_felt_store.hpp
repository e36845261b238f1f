#pragma once
// The symbolic store of a trace: operation nodes interned under a reference derived from
// their content, so equal computations share one node.

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vyn_ast/sym_felt.hpp"
#include "vynlang_core/zvk/ops/op_type.hpp"

namespace vynlang_core {

// The reference type is shared with the syntax tree, which stores literals as references.
using vyn_ast::SymFeltRef;

struct SymFeltRefHash {
  std::size_t operator()(const SymFeltRef& r) const noexcept {
    return static_cast<std::size_t>(r.value ^ (r.tag * 0x9E3779B97F4A7C15ull));
  }
};

inline SymFeltRef make_inline_ref(ZVKOpType op, std::uint64_t value) {
  return SymFeltRef{value, static_cast<std::uint64_t>(op) << 48};
}

// The operation type of a reference; an unassigned code is refused.
ZVKResult<ZVKOpType> ref_op_type(const SymFeltRef& r);
// Constant, ConstantTrue or ConstantFalse (a 32-bit constant is not a field constant).
ZVKResult<bool> is_constant_type(const SymFeltRef& r);
// The value a field constant stands for: true and false with value word 0 count as 1 and 0.
std::uint64_t constant_value(const SymFeltRef& r);

struct SymFeltRefValue {
  ZVKOpType op_type = ZVKOpType::Constant;
  std::uint64_t constant = 0;
  std::vector<SymFeltRef> inputs;

  // Inline for InputTarget and Constant; otherwise the XXH3-128 digest of the encoding.
  SymFeltRef get_ref_key() const;
  // The fixed-width little-endian encoding the digest is taken of.
  void encode(std::vector<std::uint8_t>& out) const;
};

// The definition form of an inline reference.
struct SymFeltDef {
  ZVKOpType op_type = ZVKOpType::Constant;
  std::uint64_t constant = 0;
};

// "Cannot get inline ref for non-store ref" for a stored kind.
ZVKResult<SymFeltDef> get_inline_def(const SymFeltRef& r);

// An open-addressing map from references to dense indices: node lookups during tracing
// and compiling touch one flat array instead of chasing hash-node pointers.
class SymFeltRefIndex {
 public:
  static constexpr std::uint32_t NONE = 0xFFFF'FFFFu;

  std::uint32_t find(const SymFeltRef& r) const noexcept;
  // The index stored under r, or `index` after storing it there.
  std::pair<std::uint32_t, bool> try_emplace(const SymFeltRef& r, std::uint32_t index);
  std::size_t size() const noexcept { return size_; }
  void reserve(std::size_t n);
  void clear() noexcept;

 private:
  struct Slot {
    SymFeltRef key;
    std::uint32_t index = NONE;
  };
  static std::size_t mix(const SymFeltRef& r) noexcept {
    std::uint64_t h = r.value ^ (r.tag * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
  void grow(std::size_t capacity);
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

class SymFeltStore {
 public:
  SymFeltRef insert(SymFeltRefValue node);
  // As insert, also giving the node's position in recording order (NONE for an inline
  // reference) and whether it is new.
  struct Inserted {
    SymFeltRef ref;
    std::uint32_t index;
    bool is_new;
  };
  Inserted insert_indexed(SymFeltRefValue node);
  // The operands of a stored node; empty for an inline reference or one this store lacks.
  std::vector<SymFeltRef> get_direct_children(const SymFeltRef& r) const;
  const SymFeltRefValue* find(const SymFeltRef& r) const;
  // The position of a stored node in recording order, or NONE.
  std::uint32_t index_of(const SymFeltRef& r) const { return index_.find(r); }
  const SymFeltRefValue& at(std::uint32_t index) const { return values_[index]; }
  std::size_t size() const { return values_.size(); }
  void reserve(std::size_t n) {
    values_.reserve(n);
    index_.reserve(n);
  }

 private:
  std::vector<SymFeltRefValue> values_;
  SymFeltRefIndex index_;
};

}  // namespace vynlang_core
