#include "vynlang_core/zvk/vm/sym_felt_store.hpp"

#include <xxhash.h>

namespace vynlang_core {

namespace {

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

std::uint64_t constant_value(const SymFeltRef& r) {
  const auto code = static_cast<std::uint16_t>(r.tag >> 48);
  if (r.value == 0 && code == static_cast<std::uint16_t>(ZVKOpType::ConstantTrue)) return 1;
  return r.value;
}

void SymFeltRefValue::encode(std::vector<std::uint8_t>& out) const {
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

SymFeltRef SymFeltStore::insert(SymFeltRefValue node) {
  const SymFeltRef key = node.get_ref_key();
  if (is_inline_kind(node.op_type)) return key;
  nodes_.try_emplace(key, std::move(node));
  return key;
}

const SymFeltRefValue* SymFeltStore::find(const SymFeltRef& r) const {
  auto it = nodes_.find(r);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::vector<SymFeltRef> SymFeltStore::get_direct_children(const SymFeltRef& r) const {
  const auto* n = find(r);
  return n ? n->inputs : std::vector<SymFeltRef>{};
}

}  // namespace vynlang_core
