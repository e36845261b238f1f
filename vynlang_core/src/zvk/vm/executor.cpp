/*
 * Evaluates a program of operation definitions one at a time, keeping results in pools split by
 * type: field values, bools, 32-bit words, hashes and arrays. A definition that succeeds appends
 * one value to one pool, and its row there is what later definitions refer to. A reference is a
 * 64-bit word with the type in the high half and the row in the low half. Definitions must
 * therefore run in order, operands before users. The resolvers turn references into values,
 * process_var_def computes and appends, and the signature operation goes through
 * secp256k1_verify_limbs at the end.
 */
#include "vynlang_core/zvk/vm/executor.hpp"

#include <secp256k1.h>

#include <algorithm>
#include <bit>
#include <string>

#include "varnak2/hash/hashing.hpp"
#include "vynlang_core/zvk/ops/op_type.hpp"

namespace vynlang_core {

namespace {

using DT = ZVKBuiltInDataType;
constexpr std::uint64_t U32_LIMIT = 1ull << 32;

inline std::uint64_t canon(Felt x) { return x.to_canonical_u64(); }
// High halves above 0xFF all become 0xFF, so a value such as 0x100 cannot lose its upper bits in
// the cast and pass for a low-numbered type.
inline DT ref_type(std::uint64_t ref) { return static_cast<DT>(ref >> 32 <= 0xFF ? ref >> 32 : 0xFF); }
inline bool ref_type_is(std::uint64_t ref, DT t) { return (ref >> 32) == static_cast<std::uint64_t>(t); }
inline std::size_t ref_row(std::uint64_t ref) { return static_cast<std::size_t>(ref & 0xFFFF'FFFFull); }

// k is the zero-based position of the first absent operand. An Add with a single input is reported
// as needing input 1 but having 1.
std::unexpected<ZVKError> missing_input(const ZVKIndexedVarDef& d, std::size_t k) {
  return zvk_error(std::string(op_type_name(d.op_type)) + " needs input " + std::to_string(k) + " but has " +
                   std::to_string(d.inputs.size()));
}

}  // namespace

// The lowest bit comes first: v = 6 with n = 4 gives 0, 1, 1, 0. The bound of 64 keeps the shift
// defined, and any entries past it stay false.
std::vector<bool> split_bits(std::uint64_t v, std::size_t n) {
  std::vector<bool> out(n);
  for (std::size_t j = 0; j < n && j < 64; ++j) out[j] = ((v >> j) & 1) != 0;
  return out;
}

// Bools and 32-bit words widen to field values without loss, so field operations accept all three
// scalar types. The switch tests the whole high half, so stray upper bits end in the default
// error.
ZVKResult<Felt> SimpleZVKExecutor::resolve_target(std::uint64_t ref) const {
  const std::size_t i = ref_row(ref);
  switch (ref >> 32) {
    case static_cast<std::uint64_t>(DT::Target):
      if (i >= targets.size()) return zvk_error("Invalid target index");
      return targets[i];
    case static_cast<std::uint64_t>(DT::Bool):
      if (i >= bools.size()) return zvk_error("Invalid bool index");
      return Felt{bools[i]};
    case static_cast<std::uint64_t>(DT::U32Target):
      if (i >= u32s.size()) return zvk_error("Invalid u32 index");
      return Felt{u32s[i]};
    default:
      return zvk_error("Invalid data type for target");
  }
}

// Only 0 and 1 count as bools. A field value or word of 2 is an error and is not read as true,
// unlike the condition of Select.
ZVKResult<bool> SimpleZVKExecutor::resolve_bool(std::uint64_t ref) const {
  const std::size_t i = ref_row(ref);
  switch (ref >> 32) {
    case static_cast<std::uint64_t>(DT::Bool):
      if (i >= bools.size()) return zvk_error("Invalid bool index");
      return bools[i] != 0;
    case static_cast<std::uint64_t>(DT::Target): {
      if (i >= targets.size()) return zvk_error("Invalid target index");
      const std::uint64_t v = canon(targets[i]);
      if (v > 1) return zvk_error("Invalid bool value");
      return v == 1;
    }
    case static_cast<std::uint64_t>(DT::U32Target):
      if (i >= u32s.size()) return zvk_error("Invalid u32 index");
      if (u32s[i] > 1) return zvk_error("Invalid bool value");
      return u32s[i] == 1;
    default:
      return zvk_error("Invalid data type for bool");
  }
}

ZVKResult<std::uint32_t> SimpleZVKExecutor::resolve_u32(std::uint64_t ref) const {
  const std::size_t i = ref_row(ref);
  switch (ref >> 32) {
    case static_cast<std::uint64_t>(DT::U32Target):
      if (i >= u32s.size()) return zvk_error("Invalid u32 index");
      return u32s[i];
    case static_cast<std::uint64_t>(DT::Bool):
      if (i >= bools.size()) return zvk_error("Invalid bool index");
      // A bool is stored as 0 or 1, so it needs no range check here.
      return bools[i];
    case static_cast<std::uint64_t>(DT::Target): {
      if (i >= targets.size()) return zvk_error("Invalid target index");
      // A field value is a 32-bit operand only below 2^32, as the circuit's range check has it.
      const std::uint64_t v = canon(targets[i]);
      if (v >= U32_LIMIT) return zvk_error("Invalid u32 value");
      return static_cast<std::uint32_t>(v);
    }
    default:
      return zvk_error("Invalid data type for U32Target");
  }
}

// Reads one element of a hash or array as a field value. The position is itself a reference and
// must name a row written by a Constant definition, so a computed index is refused even when its
// value would be in range.
ZVKResult<Felt> SimpleZVKExecutor::resolve_target_array_ref(std::uint64_t array_ref, std::uint64_t position_ref) const {
  const std::size_t pos = ref_row(position_ref);
  if ((position_ref >> 32) != static_cast<std::uint64_t>(DT::Target) ||
      !std::binary_search(constant_rows_.begin(), constant_rows_.end(), pos)) {
    return zvk_error("element index: no Constant recorded at position " + std::to_string(pos));
  }
  // No bounds check is needed for pos, because Constant pushes a target for every row it records.
  const std::uint64_t k = canon(targets[pos]);
  const std::size_t row = ref_row(array_ref);
  switch (array_ref >> 32) {
    case static_cast<std::uint64_t>(DT::HashOut):
      // Hashes have a fixed length, so the element index is tested before the row. The array cases
      // must test the row first, since the length depends on it.
      if (k >= 4) return zvk_error("Invalid index in hash");
      if (row >= hashes.size()) return zvk_error("Invalid hash index");
      return hashes[row].elements[k];
    case static_cast<std::uint64_t>(DT::HashOut160):
      if (k >= 5) return zvk_error("Invalid index in hash160");
      if (row >= hash160s.size()) return zvk_error("Invalid hash160 index");
      return Felt{hash160s[row][k]};
    case static_cast<std::uint64_t>(DT::TargetArray):
      if (row >= target_arrays.size()) return zvk_error("Invalid target array index");
      if (k >= target_arrays[row].size()) return zvk_error("Invalid index in target array");
      return target_arrays[row][k];
    case static_cast<std::uint64_t>(DT::BoolArray):
      if (row >= bool_arrays.size()) return zvk_error("Invalid bool array index");
      if (k >= bool_arrays[row].size()) return zvk_error("Invalid index in bool array");
      return Felt{bool_arrays[row][k] ? 1u : 0u};
    case static_cast<std::uint64_t>(DT::U32TargetArray):
      if (row >= u32_arrays.size()) return zvk_error("Invalid u32 array index");
      if (k >= u32_arrays[row].size()) return zvk_error("Invalid index in u32 array");
      return Felt{u32_arrays[row][k]};
    default:
      return zvk_error("Invalid data type for target array");
  }
}

// Only capacity changes here, so results are the same without this call. It saves the pools from
// growing repeatedly while the definitions run.
void SimpleZVKExecutor::reserve_for(std::span<const ZVKIndexedVarDef> defs) {
  std::array<std::size_t, 8> per_type{};
  std::size_t constants = 0;
  for (const auto& d : defs) {
    const auto t = static_cast<std::size_t>(get_data_type(d.op_type));
    // The counters are indexed by data type number. A type outside the table is skipped so that it
    // cannot write past the end.
    if (t < per_type.size()) ++per_type[t];
    constants += d.op_type == ZVKOpType::Constant;
  }
  // Capacity is asked for on top of the current size, which keeps the call useful when the pools
  // already hold rows.
  constant_rows_.reserve(constant_rows_.size() + constants);
  targets.reserve(targets.size() + per_type[0]);
  bools.reserve(bools.size() + per_type[1]);
  u32s.reserve(u32s.size() + per_type[2]);
  hashes.reserve(hashes.size() + per_type[3]);
  target_arrays.reserve(target_arrays.size() + per_type[5]);
  bool_arrays.reserve(bool_arrays.size() + per_type[6]);
}

// Runs one definition: check the operand count, resolve the references, compute, then append. The
// append comes last, so a failing definition leaves the pools as they were. Only scratch_ may have
// changed, and it is cleared before its next use.
ZVKResult<void> SimpleZVKExecutor::process_var_def(const ZVKIndexedVarDef& d) {
  const auto& in = d.inputs;
  const std::size_t n = in.size();
  // Operands of the fixed-arity rows, checked once per definition.
  auto need = [&](std::size_t k) -> ZVKResult<void> {
    // Passing n names the first absent position, since the inputs present are 0 to n - 1.
    if (n < k) return missing_input(d, n);
    return {};
  };
  // These shorthands index the inputs without a bounds check, so a VYN_NEED or a loop bounded by n
  // must come before them.
  auto T = [&](std::size_t k) { return resolve_target(in[k]); };
  auto B = [&](std::size_t k) { return resolve_bool(in[k]); };
  auto U = [&](std::size_t k) { return resolve_u32(in[k]); };
// Declares var in the current scope and leaves the enclosing function or lambda on error. It
// expands to two statements, so it cannot be the lone body of an if. The value is read afterwards
// as *var.
#define VYN_TRY(var, expr)                                     \
  auto var = (expr);                                           \
  if (!var) return std::unexpected(std::move(var.error()))
#define VYN_NEED(k) \
  if (auto ok_ = need(k); !ok_) return ok_

  // Operands resolve left to right, so when both are bad the error of the first is the one
  // returned.
  auto field_binary = [&](auto&& f) -> ZVKResult<void> {
    VYN_NEED(2);
    VYN_TRY(a, T(0));
    VYN_TRY(b, T(1));
    targets.push_back(f(*a, *b));
    return {};
  };
  // Field elements have no order of their own, so the comparison is made on their canonical
  // integers. Bool and 32-bit operands can be compared with field values because T widens them.
  auto compare = [&](auto&& f) -> ZVKResult<void> {
    VYN_NEED(2);
    VYN_TRY(a, T(0));
    VYN_TRY(b, T(1));
    bools.push_back(f(canon(*a), canon(*b)) ? 1 : 0);
    return {};
  };
  auto bool_binary = [&](auto&& f) -> ZVKResult<void> {
    VYN_NEED(2);
    VYN_TRY(a, B(0));
    VYN_TRY(b, B(1));
    bools.push_back(f(*a, *b) ? 1 : 0);
    return {};
  };
  // Overflowing rules return more than 32 bits, which is refused with `overflow`.
  auto u32_binary = [&](auto&& f) -> ZVKResult<void> {
    VYN_NEED(2);
    VYN_TRY(a, U(0));
    VYN_TRY(b, U(1));
    // Widening to 64 bits keeps sums and products exact, as even (2^32 - 1) squared is below 2^64.
    // The rules can therefore test the true result against the limit.
    auto r = f(std::uint64_t{*a}, std::uint64_t{*b});
    if (!r) return std::unexpected(std::move(r.error()));
    // The cast keeps the low 32 bits, so a rule whose result can leave the range has to refuse it
    // itself, as U32Add and U32Mul do.
    u32s.push_back(static_cast<std::uint32_t>(*r));
    return {};
  };
  // The second input is a literal and not a reference, so it is never resolved, and its low 32
  // bits are used.
  auto u32_with_literal = [&](auto&& f) -> ZVKResult<void> {
    VYN_NEED(2);
    VYN_TRY(a, U(0));
    u32s.push_back(f(*a, static_cast<std::uint32_t>(in[1])));
    return {};
  };
  // The position comes straight from the definition and indexes the caller's inputs, not one of
  // the pools.
  auto input_at = [&](std::uint64_t pos) -> ZVKResult<Felt> {
    if (pos >= inputs.size()) return zvk_error("Invalid input index");
    return inputs[pos];
  };
  // The remainder is taken on canonical integers, so 17 mod 5 gives 2. A zero divisor is refused
  // first because % would be undefined.
  auto field_mod = [&]() -> ZVKResult<void> {
    VYN_NEED(2);
    VYN_TRY(a, T(0));
    VYN_TRY(b, T(1));
    const std::uint64_t divisor = canon(*b);
    if (divisor == 0) return zvk_error("Mod by zero");
    targets.push_back(Felt{canon(*a) % divisor});
    return {};
  };
  auto not_implemented = [](const char* text) -> ZVKResult<void> { return zvk_error(text); };
  using R64 = ZVKResult<std::uint64_t>;

  switch (d.op_type) {
    case ZVKOpType::InputTarget: {
      VYN_NEED(1);
      VYN_TRY(x, input_at(in[0]));
      targets.push_back(*x);
      return {};
    }
    case ZVKOpType::Constant:
      VYN_NEED(1);
      // The size must be read before the push, since it is the row the constant is about to take.
      // Rows are added in rising order, which the binary search in resolve_target_array_ref relies
      // on.
      constant_rows_.push_back(targets.size());
      targets.push_back(Felt{in[0]});
      return {};
    case ZVKOpType::ConstantTrue: bools.push_back(1); return {};
    case ZVKOpType::ConstantFalse: bools.push_back(0); return {};
    case ZVKOpType::Add: return field_binary([](Felt a, Felt b) { return a + b; });
    case ZVKOpType::Sub: return field_binary([](Felt a, Felt b) { return a - b; });
    case ZVKOpType::Mul: return field_binary([](Felt a, Felt b) { return a * b; });
    // Field division multiplies by the inverse and does not round: 1 divided by 2 is the element
    // that doubles to 1, not 0. Zero has no inverse and is refused.
    case ZVKOpType::Div: {
      VYN_NEED(2);
      VYN_TRY(a, T(0));
      VYN_TRY(b, T(1));
      auto inv = b->try_inverse();
      if (!inv) return zvk_error("Tried to invert zero");
      targets.push_back(*a * *inv);
      return {};
    }
    case ZVKOpType::BoolNot: {
      VYN_NEED(1);
      VYN_TRY(a, B(0));
      bools.push_back(*a ? 0 : 1);
      return {};
    }
    case ZVKOpType::BoolAnd: return bool_binary([](bool a, bool b) { return a && b; });
    case ZVKOpType::BoolOr: return bool_binary([](bool a, bool b) { return a || b; });
    case ZVKOpType::Xor: return bool_binary([](bool a, bool b) { return a != b; });
    case ZVKOpType::Nor: return bool_binary([](bool a, bool b) { return !(a || b); });
    case ZVKOpType::Eq: return compare([](std::uint64_t a, std::uint64_t b) { return a == b; });
    case ZVKOpType::Lte: return compare([](std::uint64_t a, std::uint64_t b) { return a <= b; });
    case ZVKOpType::Gte: return compare([](std::uint64_t a, std::uint64_t b) { return a >= b; });
    case ZVKOpType::Gt: return compare([](std::uint64_t a, std::uint64_t b) { return a > b; });
    case ZVKOpType::Lt: return compare([](std::uint64_t a, std::uint64_t b) { return a < b; });
    // Input 0 is the literal bit count and input 1 the reference to the value.
    case ZVKOpType::SplitBits: {
      VYN_NEED(2);
      VYN_TRY(x, T(1));
      const std::uint64_t v = canon(*x);
      const std::uint64_t bits = in[0];
      if (bits > 64) return zvk_error("SplitBits: num_bits must be less than 64");
      // The value must fit the count. The value 5 is 3 bits wide, so a count of 2 is refused and a
      // count of 4 gives 1, 0, 1, 0. Zero has width 0 and fits any count.
      if (static_cast<std::uint64_t>(std::bit_width(v)) > bits)
        return zvk_error("SplitBits: target bits must be less than num_bits");
      bool_arrays.push_back(split_bits(v, static_cast<std::size_t>(bits)));
      return {};
    }
    // Reverses SplitBits, with input 0 as the lowest bit: 1, 0, 1 sums to 5. No inputs give 0, and
    // the cap of 64 keeps the shift below defined.
    case ZVKOpType::SumBits: {
      if (n > 64) return zvk_error("Sumbits: can only sum at most 64 bits");
      std::uint64_t s = 0;
      for (std::size_t j = 0; j < n; ++j) {
        VYN_TRY(b, B(j));
        if (*b) s |= 1ull << j;
      }
      // Sixty-four bits can spell integers at or above the field order. Those would stand for a
      // smaller field element, so they are refused.
      if (s >= GOLDILOCKS_ORDER) return zvk_error("SumBits: sum must be less than field order");
      targets.push_back(Felt{s});
      return {};
    }
    case ZVKOpType::TargetAt: {
      VYN_NEED(2);
      VYN_TRY(x, resolve_target_array_ref(in[0], in[1]));
      targets.push_back(*x);
      return {};
    }
    case ZVKOpType::HashNoPad: {
      // The buffer is kept between calls to reuse its capacity, so leftovers from the previous
      // hash must be dropped first.
      scratch_.clear();
      for (std::size_t j = 0; j < n; ++j) {
        VYN_TRY(x, T(j));
        scratch_.push_back(*x);
      }
      hashes.push_back(varnak2::hash_n_to_4_no_pad(scratch_));
      return {};
    }
    case ZVKOpType::HashPad: return not_implemented("not implemented");
    // The condition is read as a field value, and any nonzero one picks input 1: 7 picks input 1,
    // 0 picks input 2. Only the picked operand is checked for presence and resolved, so an error
    // in the other does not surface.
    case ZVKOpType::Select: {
      VYN_NEED(1);
      VYN_TRY(c, T(0));
      const std::size_t pick = canon(*c) != 0 ? 1 : 2;
      VYN_NEED(pick + 1);
      VYN_TRY(x, T(pick));
      targets.push_back(*x);
      return {};
    }
    case ZVKOpType::Exp: {
      VYN_NEED(2);
      VYN_TRY(a, T(0));
      VYN_TRY(e, T(1));
      // The exponent is the canonical integer of the second operand, which may be far above 32
      // bits.
      targets.push_back(a->exp_u64(canon(*e)));
      return {};
    }
    // Both operands are references: the power (of a base) is a 32-bit value.
    case ZVKOpType::ExpConstantPower: {
      VYN_NEED(2);
      VYN_TRY(a, T(0));
      VYN_TRY(e, U(1));
      targets.push_back(a->exp_u64(*e));
      return {};
    }
    case ZVKOpType::ExpConstantBase: {
      VYN_NEED(2);
      VYN_TRY(g, U(0));
      VYN_TRY(e, T(1));
      targets.push_back(Felt{*g}.exp_u64(canon(*e)));
      return {};
    }
    case ZVKOpType::Mod:
    case ZVKOpType::ModConstantDividend:
    case ZVKOpType::ModConstantDivisor: return field_mod();
    // Appends one two-element array, quotient first: 14 gives 3 and 2. TargetAt can then read
    // either part.
    case ZVKOpType::DivRem4: {
      VYN_NEED(1);
      VYN_TRY(x, T(0));
      const std::uint64_t v = canon(*x);
      target_arrays.push_back({Felt{v / 4}, Felt{v % 4}});
      return {};
    }
    case ZVKOpType::CastU32: {
      VYN_NEED(1);
      // A field value of 2^32 or more is refused, not truncated. Bools and words go through
      // resolve_u32 below.
      if (ref_type_is(in[0], DT::Target)) {
        VYN_TRY(x, T(0));
        const std::uint64_t v = canon(*x);
        if (v >= U32_LIMIT) return zvk_error("Invalid u32 value");
        u32s.push_back(static_cast<std::uint32_t>(v));
        return {};
      }
      VYN_TRY(x, U(0));
      u32s.push_back(*x);
      return {};
    }
    case ZVKOpType::U32And: return u32_binary([](std::uint64_t a, std::uint64_t b) -> R64 { return a & b; });
    case ZVKOpType::U32Or: return u32_binary([](std::uint64_t a, std::uint64_t b) -> R64 { return a | b; });
    case ZVKOpType::U32Xor: return u32_binary([](std::uint64_t a, std::uint64_t b) -> R64 { return a ^ b; });
    case ZVKOpType::U32AndConstant: return u32_with_literal([](std::uint32_t a, std::uint32_t m) { return a & m; });
    case ZVKOpType::U32OrConstant: return u32_with_literal([](std::uint32_t a, std::uint32_t m) { return a | m; });
    case ZVKOpType::U32XorConstant: return u32_with_literal([](std::uint32_t a, std::uint32_t m) { return a ^ m; });
    // The constant forms share the plain rule because here both operands are references, unlike
    // the literal mask of U32AndConstant and its siblings.
    case ZVKOpType::U32ShiftLeft:
    case ZVKOpType::U32ShiftLeftConstantBitDistance:
    case ZVKOpType::U32ShiftLeftConstantValue:
      return u32_binary([](std::uint64_t a, std::uint64_t s) -> R64 { return u32_shift_left(a, s); });
    case ZVKOpType::U32ShiftRight:
    case ZVKOpType::U32ShiftRightConstantBitDistance:
    case ZVKOpType::U32ShiftRightConstantValue:
      return u32_binary([](std::uint64_t a, std::uint64_t s) -> R64 { return u32_shift_right(a, s); });
    case ZVKOpType::CalculateMerkleRoot: return not_implemented("not implemented");
    // The context getters copy values set on the executor, and each use takes a fresh row.
    case ZVKOpType::GetUserId: targets.push_back(user_id); return {};
    case ZVKOpType::GetContractId: targets.push_back(contract_id); return {};
    case ZVKOpType::GetCheckpointId: targets.push_back(checkpoint_id); return {};
    case ZVKOpType::GetNonce: targets.push_back(nonce); return {};
    case ZVKOpType::GetUserPublicKeyHash: hashes.push_back(user_public_key_hash); return {};
    case ZVKOpType::GetStateQueryResult:
    case ZVKOpType::GetStateQueryResultSingle: return not_implemented("not implemented: deprecated");
    case ZVKOpType::GetStateCommandResultHash:
    case ZVKOpType::GetStateCommandResultSingle:
    case ZVKOpType::GetStateCommandResultArray:
      // The contract call supplies these results; the text is the machine's fixed one.
      return zvk_error("internal error: entered unreachable code");
    case ZVKOpType::UnaryInverse: {
      VYN_NEED(1);
      VYN_TRY(x, T(0));
      auto inv = x->try_inverse();
      if (!inv) return zvk_error("Cannot inverse zero");
      targets.push_back(*inv);
      return {};
    }
    case ZVKOpType::UnaryNegative: {
      VYN_NEED(1);
      VYN_TRY(x, T(0));
      const std::uint64_t v = canon(*x);
      // Zero is handled apart because the order minus 0 would be the order itself, which is not a
      // canonical value. An input of 1 gives the order minus 1.
      targets.push_back(Felt{v == 0 ? 0 : GOLDILOCKS_ORDER - v});
      return {};
    }
    case ZVKOpType::U32InputTarget: {
      VYN_NEED(1);
      VYN_TRY(x, input_at(in[0]));
      const std::uint64_t v = canon(*x);
      // The message carries the input position, so a caller can tell which supplied value was out
      // of range.
      if (v >= U32_LIMIT) return zvk_error("Invalid u32 input[" + std::to_string(in[0]) + "]");
      u32s.push_back(static_cast<std::uint32_t>(v));
      return {};
    }
    case ZVKOpType::ConstantU32:
      VYN_NEED(1);
      // The literal is refused when too wide, so the cast below loses nothing.
      if (in[0] >= U32_LIMIT) return zvk_error("constant u32 value too large");
      u32s.push_back(static_cast<std::uint32_t>(in[0]));
      return {};
    case ZVKOpType::U32Add:
      return u32_binary([](std::uint64_t a, std::uint64_t b) -> R64 {
        if (a + b >= U32_LIMIT) return zvk_error("u32 add value too large");
        return a + b;
      });
    case ZVKOpType::U32Sub:
      return u32_binary([](std::uint64_t a, std::uint64_t b) -> R64 {
        // The operands are unsigned, so 3 - 5 would wrap to a huge 64-bit number. The test has to
        // come before the subtraction.
        if (b > a) return zvk_error("u32 sub value too low");
        return a - b;
      });
    case ZVKOpType::U32Mul:
      return u32_binary([](std::uint64_t a, std::uint64_t b) -> R64 {
        if (a * b >= U32_LIMIT) return zvk_error("u32 mul value too large");
        return a * b;
      });
    case ZVKOpType::U32Div:
      return u32_binary([](std::uint64_t a, std::uint64_t b) -> R64 {
        if (b == 0) return zvk_error("u32 div by zero");
        return a / b;
      });
    case ZVKOpType::U32Mod:
      return u32_binary([](std::uint64_t a, std::uint64_t b) -> R64 {
        if (b == 0) return zvk_error("u32 mod by zero");
        return a % b;
      });
    case ZVKOpType::CastFelt: {
      VYN_NEED(1);
      // The type is tested first so that hashes and arrays get an error worded for the cast. The
      // three scalar types then take the same path through resolve_target.
      switch (ref_type(in[0])) {
        case DT::Target:
        case DT::Bool:
        case DT::U32Target: {
          VYN_TRY(x, T(0));
          targets.push_back(Felt{canon(*x)});
          return {};
        }
        default: return zvk_error("Invalid data type for Target");
      }
    }
    case ZVKOpType::CastBool: {
      VYN_NEED(1);
      VYN_TRY(x, B(0));
      bools.push_back(*x ? 1 : 0);
      return {};
    }
    case ZVKOpType::BoolInputTarget: {
      VYN_NEED(1);
      VYN_TRY(x, input_at(in[0]));
      const std::uint64_t v = canon(*x);
      if (v > 1) return zvk_error("Invalid bool input[" + std::to_string(in[0]) + "]");
      bools.push_back(static_cast<std::uint8_t>(v));
      return {};
    }
    case ZVKOpType::U32Exp: {
      VYN_NEED(2);
      VYN_TRY(a, U(0));
      VYN_TRY(e, U(1));
      const auto v = u32_pow(*a, *e);
      // An empty result from u32_pow is reported as overflow, so no wrapped power reaches the
      // pool.
      if (!v) return zvk_error("u32 exp value too large");
      u32s.push_back(*v);
      return {};
    }
    case ZVKOpType::Secp256k1Verify: {
      std::array<std::uint64_t, 36> values{};
      // Every input is resolved before the count is judged, so a bad reference is reported ahead
      // of a wrong length. Inputs past the 36th are resolved but not stored.
      for (std::size_t j = 0; j < n; ++j) {
        VYN_TRY(x, T(j));
        if (j < values.size()) values[j] = canon(*x);
      }
      if (n != values.size()) return zvk_error("Secp256k1Verify input length must be 36");
      VYN_TRY(ok, secp256k1_verify_limbs(values));
      // A well-formed signature that does not match appends 0 and the program goes on. Malformed
      // keys or signatures are errors instead.
      bools.push_back(*ok ? 1 : 0);
      return {};
    }
    case ZVKOpType::HashTwoToOne: {
      // The count must be exact here, since a ninth input would otherwise be ignored. Inputs 0 to
      // 3 form the left hash and 4 to 7 the right.
      if (n != 8) return zvk_error("HashTwoToOne requires exactly 8 inputs");
      ZVKHashOut left, right;
      for (std::size_t j = 0; j < 4; ++j) {
        VYN_TRY(x, T(j));
        left.elements[j] = *x;
      }
      for (std::size_t j = 0; j < 4; ++j) {
        VYN_TRY(x, T(4 + j));
        right.elements[j] = *x;
      }
      hashes.push_back(varnak2::compress(left, right));
      return {};
    }
  }
#undef VYN_TRY
#undef VYN_NEED
  // A code outside the operation set cannot come out of the readers, but a definition
  // built in memory may still carry one.
  return zvk_error("Unknown ZVKOpType: " + std::to_string(static_cast<std::uint16_t>(d.op_type)));
}

namespace {

// Eight limbs, least significant first, as 32 big-endian bytes.
bool limbs_to_be(std::span<const std::uint64_t> limbs, std::uint8_t* out) {
  for (std::size_t l = 0; l < 8; ++l) {
    // Limbs are taken from the top down. With limbs[0] = 1 and the rest zero, only out[31] is set,
    // to 1. On a limb of 2^32 or more the function returns false and out may be partly written.
    const std::uint64_t w = limbs[7 - l];
    if (w >= U32_LIMIT) return false;
    for (std::size_t b = 0; b < 4; ++b) out[4 * l + b] = static_cast<std::uint8_t>(w >> (24 - 8 * b));
  }
  return true;
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

}  // namespace

// The 36 values are laid out as key x (0 to 7), key y (8 to 15), r (16 to 23), s (24 to 31) and
// message (32 to 35), each with its least significant limb first. An error means malformed input,
// and false means the signature does not verify.
ZVKResult<bool> secp256k1_verify_limbs(std::span<const std::uint64_t, 36> v) {
  std::array<std::uint8_t, 65> key{};
  // The prefix 4 marks an uncompressed point, followed by 32 bytes of x and 32 of y.
  key[0] = 4;
  if (!limbs_to_be(v.subspan(0, 8), key.data() + 1) || !limbs_to_be(v.subspan(8, 8), key.data() + 33))
    return zvk_error("secp pk.x must be [u32; 16]");
  std::array<std::uint8_t, 64> sig{};
  if (!limbs_to_be(v.subspan(16, 8), sig.data()) || !limbs_to_be(v.subspan(24, 8), sig.data() + 32))
    return zvk_error("secp signature must be [u32; 16]");
  std::array<std::uint8_t, 32> msg{};
  for (std::size_t e = 0; e < 4; ++e) {
    // Message limbs are full 64-bit values, so they need no range check. v[35] fills the first
    // eight bytes and v[32] the last eight. The 32 bytes go to the verifier as the digest, with no
    // hashing here.
    const std::uint64_t w = v[35 - e];
    for (std::size_t b = 0; b < 8; ++b) msg[8 * e + b] = static_cast<std::uint8_t>(w >> (56 - 8 * b));
  }

  // The library's static context is enough for parsing and verifying, so nothing is created or
  // freed per call.
  const secp256k1_context* ctx = secp256k1_context_static;
  // The parser refuses coordinates of q or more and points off the curve.
  secp256k1_pubkey pk;
  if (secp256k1_ec_pubkey_parse(ctx, &pk, key.data(), key.size()) != 1) return zvk_error("secp pk must be valid");
  // The compact parser refuses r or s of n or more but takes zeros, which are refused here.
  secp256k1_ecdsa_signature s;
  if (all_zero(sig.data(), 32) || all_zero(sig.data() + 32, 32) ||
      secp256k1_ecdsa_signature_parse_compact(ctx, &s, sig.data()) != 1)
    return zvk_error("secp signature must be valid");
  // The verifier accepts low s only.
  return secp256k1_ecdsa_verify(ctx, &s, msg.data(), &pk) == 1;
}

}  // namespace vynlang_core
