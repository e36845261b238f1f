/*
 * Stores expression nodes once each, under a key derived from their operation, constant and
 * operand references. Because a node's key covers its operands' keys, the operands must have their
 * references before the node is built. Inserting computes the key, looks it up in an
 * open-addressing index and appends the node only if the key is new. Inline kinds are never
 * stored, since the reference alone carries their operation and value.
 */
#include "vynlang_core/zvk/vm/sym_felt_store.hpp"

#include <xxhash.h>

#include "vyn_common/internal_error.hpp"

namespace vynlang_core {

namespace {

// Writes the lowest byte first on every host, so the hashed bytes do not depend on the machine.
void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

ZVKResult<ZVKOpType> ref_op_type(const SymFeltRef& r) { return op_type_from(static_cast<std::uint16_t>(r.tag >> 48)); }

ZVKResult<bool> is_constant_type(const SymFeltRef& r) {
  auto op = ref_op_type(r);
  if (!op) return std::unexpected(op.error());
  return *op == ZVKOpType::Constant || *op == ZVKOpType::ConstantTrue || *op == ZVKOpType::ConstantFalse;
}

// A ConstantTrue reference may hold 0 and still reads as 1. For hashed nodes the value is part of
// the hash, so check is_constant_type first.
std::uint64_t constant_value(const SymFeltRef& r) {
  const auto code = static_cast<std::uint16_t>(r.tag >> 48);
  if (r.value == 0 && code == static_cast<std::uint16_t>(ZVKOpType::ConstantTrue)) return 1;
  return r.value;
}

void SymFeltRefValue::encode(std::vector<std::uint8_t>& out) const {
  // The header is 2 + 8 + 8 bytes and each operand adds 16, so two operands take 50.
  out.resize(18 + 16 * inputs.size());
  std::uint8_t* p = out.data();
  const auto code = static_cast<std::uint16_t>(op_type);
  p[0] = static_cast<std::uint8_t>(code);
  p[1] = static_cast<std::uint8_t>(code >> 8);
  put_u64(p + 2, constant);
  put_u64(p + 10, inputs.size());
  p += 18;
  for (const SymFeltRef& in : inputs) {
    put_u64(p, in.value);
    put_u64(p + 8, in.tag);
    p += 16;
  }
}

SymFeltRef SymFeltRefValue::get_ref_key() const {
  const std::uint64_t tag_op = static_cast<std::uint64_t>(op_type) << 48;
  if (op_type == ZVKOpType::InputTarget || op_type == ZVKOpType::Constant) return SymFeltRef{constant, tag_op};
  // Small nodes are encoded on the stack; only long operand lists spill to the heap.
  std::uint8_t buf[18 + 16 * 8];
  std::vector<std::uint8_t> heap;
  std::uint8_t* p = buf;
  const std::size_t len = 18 + 16 * inputs.size();
  if (inputs.size() > 8) {
    encode(heap);
    p = heap.data();
  } else {
    // This must stay byte for byte the layout of encode, so that the key is the hash of the
    // encoding for any operand count.
    const auto code = static_cast<std::uint16_t>(op_type);
    buf[0] = static_cast<std::uint8_t>(code);
    buf[1] = static_cast<std::uint8_t>(code >> 8);
    put_u64(buf + 2, constant);
    put_u64(buf + 10, inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      put_u64(buf + 18 + 16 * i, inputs[i].value);
      put_u64(buf + 26 + 16 * i, inputs[i].tag);
    }
  }
  const XXH128_hash_t h = XXH3_128bits(p, len);
  // The operation replaces the top 16 bits of the hash, leaving 112 hash bits in the key.
  return SymFeltRef{h.low64, (h.high64 & 0xFFFF'FFFF'FFFFull) | tag_op};
}

ZVKResult<SymFeltDef> get_inline_def(const SymFeltRef& r) {
  auto op = ref_op_type(r);
  if (!op) return std::unexpected(op.error());
  if (!is_inline_kind(*op)) return zvk_error("Cannot get inline ref for non-store ref");
  std::uint64_t c = r.value;
  if (*op == ZVKOpType::ConstantTrue && c == 0) c = 1;
  return SymFeltDef{*op, c};
}

std::uint32_t SymFeltRefIndex::find(const SymFeltRef& r) const noexcept {
  if (slots_.empty()) return NONE;
  const std::size_t mask = slots_.size() - 1;
  // Masking works because capacities are powers of two. The probe ends because at least half of
  // the slots stay empty.
  for (std::size_t i = mix(r) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.index == NONE) return NONE;
    if (s.key == r) return s.index;
  }
}

std::pair<std::uint32_t, bool> SymFeltRefIndex::try_emplace(const SymFeltRef& r, std::uint32_t index) {
  PELKO_CHECK(index != NONE, "a reference index must be below 2^32 - 1");
  // Growing first keeps the table at most half full: with 16 slots, a call made at 8 entries
  // doubles it to 32.
  if (2 * (size_ + 1) > slots_.size()) grow(slots_.empty() ? 16 : 2 * slots_.size());
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = mix(r) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.index == NONE) {
      s.key = r;
      s.index = index;
      ++size_;
      return {index, true};
    }
    if (s.key == r) return {s.index, false};
  }
}

// Room for 20 entries means 64 slots, the first power of two not below 40. The table never shrinks
// here.
void SymFeltRefIndex::reserve(std::size_t n) {
  std::size_t cap = 16;
  while (cap < 2 * n) cap *= 2;
  if (cap > slots_.size()) grow(cap);
}

void SymFeltRefIndex::clear() noexcept {
  slots_.clear();
  size_ = 0;
}

void SymFeltRefIndex::grow(std::size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  const std::size_t mask = capacity - 1;
  for (const Slot& s : old) {
    if (s.index == NONE) continue;
    // Old keys are already distinct, so only a free slot is sought.
    std::size_t i = mix(s.key) & mask;
    while (slots_[i].index != NONE) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

SymFeltStore::Inserted SymFeltStore::insert_indexed(SymFeltRefValue node) {
  const SymFeltRef key = node.get_ref_key();
  if (is_inline_kind(node.op_type)) return {key, SymFeltRefIndex::NONE, false};
  // The size is the position the node will take, so it must be read before the push. For a known
  // key the node is dropped.
  auto [index, is_new] = index_.try_emplace(key, static_cast<std::uint32_t>(values_.size()));
  if (is_new) values_.push_back(std::move(node));
  return {key, index, is_new};
}

SymFeltRef SymFeltStore::insert(SymFeltRefValue node) { return insert_indexed(std::move(node)).ref; }

// Returns null for unknown references and for inline kinds.
const SymFeltRefValue* SymFeltStore::find(const SymFeltRef& r) const {
  const std::uint32_t i = index_.find(r);
  return i == SymFeltRefIndex::NONE ? nullptr : &values_[i];
}

std::vector<SymFeltRef> SymFeltStore::get_direct_children(const SymFeltRef& r) const {
  const auto* n = find(r);
  return n ? n->inputs : std::vector<SymFeltRef>{};
}

}  // namespace vynlang_core
