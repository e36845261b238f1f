/*
 * Turns the definitions of a zero-knowledge VM program into circuit gates, one definition at a
 * time. process_var_def wraps a definition in a short-lived Case, whose run method loads the
 * operands, adds the gates for the op and appends one result to one of the builder's typed lists.
 * Later definitions name that result by a 64-bit reference, with the list's kind in the high 32
 * bits and the position in the low 32, which the resolve methods turn back into a target.
 * Definitions must therefore be processed in program order, since a position is just the length of
 * the list when the result was pushed. Whatever the circuit cannot express is returned as an error
 * while building, while bad run-time values are ruled out by constraints.
 */
#include "vyn_prover/zvk/vm/ops.hpp"

#include <string>

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"
#include "vyn_common_circuit/builder/hash/core.hpp"
#include "vyn_common_circuit/crypto/secp256k1/biguint.hpp"
#include "vyn_common_circuit/crypto/secp256k1/ecdsa.hpp"
#include "vyn_common_circuit/u32/gadgets/interleaved_u32.hpp"
#include "vyn_prover/zvk/vm/canonical.hpp"

namespace vyn_prover::zvk {

namespace {

using field::GoldilocksField;
using vynlang_core::ZVKIndexedVarDef;
using vynlang_core::ZVKOpType;
using vyn_common_circuit::crypto::secp256k1::BigUintTarget;
namespace u32g = vyn_common_circuit::u32::gadgets;
namespace cb = vyn_common_circuit::builder;

constexpr std::uint64_t MASK32 = 0xFFFF'FFFFull;
// First value that no longer fits in 32 bits, so checks against it use >= to refuse.
constexpr std::uint64_t U32_LIMIT = 1ull << 32;
const GoldilocksField ONE = GoldilocksField::ONE;
const GoldilocksField ZERO = GoldilocksField::ZERO;
const GoldilocksField NEG_ONE = GoldilocksField::NEG_ONE;

// Reduces to the range 0 to p - 1, where p = 2^64 - 2^32 + 1, so that comparisons with integer
// limits see the one agreed value of the element.
std::uint64_t canonical(GoldilocksField v) { return v.to_canonical_u64(); }

// One definition being built: operand access with the case's name in its errors.
struct Case {
  // All three are references, so a Case must not outlive the call that made it. The const methods
  // below still change the builder and the lists through them.
  SimpleZVKBuilder& self;
  CircuitBuilder& b;
  const ZVKIndexedVarDef& def;

  std::string name() const { return std::string(vynlang_core::op_type_name(def.op_type)); }

  // Gives the raw 64-bit operand. Depending on the op this is a reference to an earlier result or
  // a plain literal such as a bit count, and nothing in the value tells which, so each case must
  // pick the right accessor.
  ZVKCircuitResult<std::uint64_t> lit(std::size_t i) const {
    if (i >= def.inputs.size())
      return zvk_circuit_error("missing operand " + std::to_string(i) + " of " + name() + " (it has " +
                               std::to_string(def.inputs.size()) + ")");
    return def.inputs[i];
  }
  // Accepts a reference to a target, bool or u32 and adds no gates, unlike u and bo.
  ZVKCircuitResult<Target> t(std::size_t i) const {
    VYN_ZC_TRY(r, lit(i));
    return self.resolve_target(r);
  }
  // May add a range check to the circuit, so moving or repeating a call to u or bo can change the
  // gates that are built.
  ZVKCircuitResult<U32Target> u(std::size_t i) const {
    VYN_ZC_TRY(r, lit(i));
    return self.resolve_u32(b, r);
  }
  ZVKCircuitResult<BoolTarget> bo(std::size_t i) const {
    VYN_ZC_TRY(r, lit(i));
    return self.resolve_bool(b, r);
  }
  // The operand is a literal position in input_targets, not a reference with a kind in its high
  // half.
  ZVKCircuitResult<Target> input_at(std::size_t i) const {
    VYN_ZC_TRY(n, lit(i));
    if (n >= self.input_targets.size()) return zvk_circuit_error("Invalid input index");
    return self.input_targets[n];
  }

  ZVKCircuitResult<void> push_target(Target x) {
    self.targets.push_back(x);
    return {};
  }
  // The value must already be held to 0 or 1: resolve_bool takes entries of this list without
  // adding a constraint.
  ZVKCircuitResult<void> push_bool(BoolTarget x) {
    self.bools.push_back(x);
    return {};
  }
  // The value must already be held below 2^32: resolve_u32 range checks only references to plain
  // targets, not entries of this list.
  ZVKCircuitResult<void> push_u32(Target x) {
    self.u32s.push_back(U32Target{x});
    return {};
  }

  Target c(std::uint64_t v) { return b.constant(GoldilocksField{v}); }

  // 2^min(s, 32) as (low, high) 32-bit halves: the distance clamped as the right shifts
  // clamp it, so a distance of 32 or more gives (0, 1).
  std::pair<Target, Target> clamped_power_of_two(U32Target s) {
    const Target c32 = c(32);
    const Target zero = c(0);
    const Target two = c(2);
    // The borrow is 1 exactly when s is above 32. The difference itself is not needed.
    const auto [d, borrow] = u32g::sub_u32(b, U32Target{c32}, s, U32Target{zero});
    (void)d;
    // e is 1 when s is at most 32, and then s is used unchanged.
    const BoolTarget e = b.is_equal(borrow.target, zero);
    // b.arithmetic(c0, c1, x, y, z) is c0*x*y + c1*z, so t0 = 32e - 32 and k = e*s - t0. For s =
    // 5, e is 1, t0 is 0 and k is 5. For s = 40, e is 0, t0 is -32 and k is 32.
    const Target t0 = b.arithmetic(ONE, NEG_ONE, e.target, c32, c32);
    const Target k = b.arithmetic(ONE, NEG_ONE, e.target, s.target, t0);
    // Six bits are enough for the exponent because k is at most 32. The largest power, 2^32, needs
    // 33 bits, hence the split into two halves.
    const Target x = b.exp(two, k, 6);
    return b.split_low_high(x, 32, 64);
  }

  // Multiplies by the low half of the power and keeps the low 32 bits of the product, so bits
  // pushed past the top are dropped: 3 shifted by 31 gives 0x80000000. From a distance of 32 on
  // the low half is 0 and so is the result, which is why the high half can be ignored.
  ZVKCircuitResult<void> shift_left_clamped(U32Target a, U32Target s) {
    const auto [low, high] = clamped_power_of_two(s);
    (void)high;
    const auto [r, r_high] = u32g::mul_add_u32(b, a, U32Target{low}, U32Target{c(0)});
    (void)r_high;
    return push_u32(r.target);
  }

  // Divides by the full two-limb power and keeps the quotient. The high limb matters here: at a
  // distance of 32 or more the divisor is 2^32, larger than any a, so the quotient is 0. With the
  // low limb alone the divisor would be 0.
  ZVKCircuitResult<void> shift_right_clamped(U32Target a, U32Target s) {
    const auto [low, high] = clamped_power_of_two(s);
    auto [q, r] = vyn_common_circuit::crypto::secp256k1::div_rem_biguint(
        b, BigUintTarget{{a}}, BigUintTarget{{U32Target{low}, U32Target{high}}});
    (void)r;
    if (q.limbs.empty()) return zvk_circuit_error("U32 shift right: the quotient has no limb");
    return push_u32(q.limbs[0].target);
  }

  // Reads a value the builder already knows while the circuit is being built. A target whose value
  // depends on the witness has none, and the caller's message is returned.
  ZVKCircuitResult<GoldilocksField> constant_of(Target x, const char* message) const {
    const auto v = b.target_as_constant(x);
    if (!v) return zvk_circuit_error(message);
    return *v;
  }

  // Every path that succeeds appends exactly one entry to one list, which keeps the positions used
  // by later references in step with the definitions.
  ZVKCircuitResult<void> run();
};

ZVKCircuitResult<void> Case::run() {
  using O = ZVKOpType;
  const std::size_t n = def.inputs.size();
  switch (def.op_type) {
    // ---- inputs, constants, context ----
    case O::InputTarget: {
      VYN_ZC_TRY(x, input_at(0));
      return push_target(x);
    }
    case O::Constant: {
      VYN_ZC_TRY(v, lit(0));
      // Must come before the push: the current length of targets is the position the new target is
      // about to take, and resolve_target_array_ref looks the constant up under that position.
      self.constants[self.targets.size()] = v;
      return push_target(c(v));
    }
    case O::ConstantTrue: return push_bool(BoolTarget::new_unsafe(c(1)));
    case O::ConstantFalse: return push_bool(BoolTarget::new_unsafe(c(0)));
    case O::GetUserId: return push_target(self.user_id);
    case O::GetContractId: return push_target(self.contract_id);
    case O::GetCheckpointId: return push_target(self.checkpoint_id);
    case O::GetNonce: return push_target(self.nonce);
    case O::GetUserPublicKeyHash: self.hashes.push_back(self.user_public_key_hash); return {};
    case O::BoolInputTarget: {
      VYN_ZC_TRY(x, input_at(0));
      // new_unsafe only wraps the target, so this constraint is what makes an input usable as a
      // bool.
      b.assert_bool(BoolTarget::new_unsafe(x));
      return push_bool(BoolTarget::new_unsafe(x));
    }

    // ---- field arithmetic, casts, selection ----
    case O::Add:
    case O::Sub: {
      VYN_ZC_TRY(a, t(0));
      VYN_ZC_TRY(y, t(1));
      const Target one = c(1);
      // Computes a*1 + y or a*1 - y in the field, so both wrap modulo p: 0 - 1 gives p - 1.
      return push_target(b.arithmetic(ONE, def.op_type == O::Add ? ONE : NEG_ONE, a, one, y));
    }
    case O::Mul: {
      VYN_ZC_TRY(a, t(0));
      VYN_ZC_TRY(y, t(1));
      // The third operand has weight zero and only fills the slot, leaving the plain product.
      return push_target(b.arithmetic(ONE, ZERO, a, y, a));
    }
    case O::Div: {
      VYN_ZC_TRY(a, t(0));
      VYN_ZC_TRY(y, t(1));
      return push_target(b.div(a, y));
    }
    case O::UnaryInverse: {
      VYN_ZC_TRY(a, t(0));
      cb::assert_non_zero(b, a);
      return push_target(b.inverse(a));
    }
    case O::UnaryNegative: {
      VYN_ZC_TRY(a, t(0));
      const Target m = b.constant(NEG_ONE);
      return push_target(b.arithmetic(ONE, ZERO, a, m, a));
    }
    case O::CastFelt: {
      VYN_ZC_TRY(a, t(0));
      return push_target(a);
    }
    case O::CastBool: {
      VYN_ZC_TRY(a, t(0));
      b.assert_bool(BoolTarget::new_unsafe(a));
      return push_bool(BoolTarget::new_unsafe(a));
    }
    case O::Eq: {
      VYN_ZC_TRY(a, t(0));
      VYN_ZC_TRY(y, t(1));
      return push_bool(b.is_equal(a, y));
    }
    case O::Select: {
      VYN_ZC_TRY(cond, t(0));
      const Target zero = c(0);
      // The test is for zero, so any non-zero condition, not just 1, picks operand 1.
      const BoolTarget z = b.is_equal(cond, zero);
      VYN_ZC_TRY(a, t(1));
      VYN_ZC_TRY(y, t(2));
      // t0 = z*a - a, so the result z*y - t0 equals a + z*(y - a). With cond = 2, z is 0 and the
      // result is a; with cond = 0, z is 1 and the result is y.
      const Target t0 = b.arithmetic(ONE, NEG_ONE, z.target, a, a);
      return push_target(b.arithmetic(ONE, NEG_ONE, z.target, y, t0));
    }
    case O::Exp: {
      VYN_ZC_TRY(a, t(0));
      VYN_ZC_TRY(e, t(1));
      // The bits must be those of the canonical value. A small e also has the 64-bit pattern e +
      // p, and since a^p = a in the field, that pattern would give a^(e+1) instead of a^e.
      const auto bits = split_le_canonical_64(b, e);
      return push_target(b.exp_from_bits(a, bits));
    }
    case O::ExpConstantPower: {
      VYN_ZC_TRY(a, t(0));
      // The exponent is loaded as a u32 and must be known while building, because exp_u64 takes a
      // plain integer and lays out the multiplications for that one power.
      VYN_ZC_TRY(power, u(1));
      VYN_ZC_TRY(v, constant_of(power.target, "ExpConstantPower right must be constant"));
      return push_target(b.exp_u64(a, canonical(v)));
    }
    case O::ExpConstantBase: {
      // Loading the base through u limits it to 32 bits: a plain target holding a constant of 2^32
      // or more gets a range check that no witness can meet.
      VYN_ZC_TRY(base, u(0));
      VYN_ZC_TRY(g, constant_of(base.target, "ExpConstantBase left must be constant"));
      VYN_ZC_TRY(e, t(1));
      const auto bits = split_le_canonical_64(b, e);
      return push_target(b.exp_from_bits_const_base(g, bits));
    }

    // ---- booleans ----
    case O::BoolNot: {
      VYN_ZC_TRY(a, bo(0));
      return push_bool(b.not_(a));
    }
    case O::BoolAnd: {
      VYN_ZC_TRY(a, bo(0));
      VYN_ZC_TRY(y, bo(1));
      // The product of two values that are each 0 or 1 is again 0 or 1, so no new bool constraint
      // is needed.
      return push_bool(BoolTarget::new_unsafe(b.arithmetic(ONE, ZERO, a.target, y.target, a.target)));
    }
    case O::BoolOr: {
      VYN_ZC_TRY(a, bo(0));
      VYN_ZC_TRY(y, bo(1));
      return push_bool(b.or_(a, y));
    }
    case O::Xor: {
      VYN_ZC_TRY(a, bo(0));
      const BoolTarget na = b.not_(a);
      VYN_ZC_TRY(y, bo(1));
      const BoolTarget ny = b.not_(y);
      // Builds (a and not y) or (not a and y). At most one side can be 1; for a = 1 and y = 1 both
      // products are 0, so the result is 0.
      const Target x = b.arithmetic(ONE, ZERO, a.target, ny.target, a.target);
      const Target z = b.arithmetic(ONE, ZERO, na.target, y.target, na.target);
      return push_bool(b.or_(BoolTarget::new_unsafe(x), BoolTarget::new_unsafe(z)));
    }
    case O::Nor: {
      VYN_ZC_TRY(a, bo(0));
      VYN_ZC_TRY(y, bo(1));
      return push_bool(b.not_(b.or_(a, y)));
    }

    // ---- bits, elements, hashes ----
    case O::SplitBits: {
      // The width is a literal, while operand 1 is a reference to the value to split.
      VYN_ZC_TRY(bits_n, lit(0));
      VYN_ZC_TRY(x, t(1));
      if (bits_n > 64) return zvk_circuit_error("SplitBits: num_bits must be less than 64");
      // At 64 bits a small value has a second pattern, x + p, so the canonical split is used.
      // Narrower widths stay below 2^63, which is less than p, so their bits are unique.
      self.bool_arrays.push_back(bits_n == 64 ? split_le_canonical_64(b, x) : b.split_le(x, bits_n));
      return {};
    }
    case O::SumBits: {
      if (n > 64) return zvk_circuit_error("Sumbits: can only sum at most 64 bits");
      Target acc = c(0);
      Target w = c(1);
      std::vector<BoolTarget> bits;
      bits.reserve(n);
      for (std::size_t j = 0; j < n; ++j) {
        VYN_ZC_TRY(bit, bo(j));
        bits.push_back(bit);
        // Adds bit*w, with operand 0 as the lowest bit, and then doubles w as w*1 + w. Bits 1, 0,
        // 1 give 1 + 0 + 4 = 5.
        acc = b.arithmetic(ONE, ONE, bit.target, w, acc);
        w = b.arithmetic(ONE, ONE, w, c(1), w);
      }
      // A sum of p or more would wrap where the evaluator refuses it.
      if (n == 64) assert_bits_below_order(b, bits);
      return push_target(acc);
    }
    case O::TargetAt: {
      // Both operands are kept as raw references: the element is picked while building, so this op
      // adds no gates.
      VYN_ZC_TRY(arr, lit(0));
      VYN_ZC_TRY(idx, lit(1));
      VYN_ZC_TRY(x, self.resolve_target_array_ref(arr, idx));
      return push_target(x);
    }
    case O::HashNoPad: {
      std::vector<Target> all;
      all.reserve(n);
      for (std::size_t j = 0; j < n; ++j) {
        VYN_ZC_TRY(x, t(j));
        all.push_back(x);
      }
      self.hashes.push_back(HashOutTarget::from_vec(b.hash_n_to_m_no_pad(all, 4)));
      return {};
    }
    case O::HashTwoToOne: {
      if (n != 8)
        return zvk_circuit_error("HashTwoToOne requires exactly 8 inputs: got " + std::to_string(n) + ", expected 8");
      std::array<Target, 8> x{};
      for (std::size_t j = 0; j < 8; ++j) {
        VYN_ZC_TRY(v, t(j));
        x[j] = v;
      }
      // Operands 0 to 3 form the left hash and 4 to 7 the right one; swapping the halves would
      // give a different hash.
      const HashOutTarget l{{x[0], x[1], x[2], x[3]}};
      const HashOutTarget r{{x[4], x[5], x[6], x[7]}};
      self.hashes.push_back(cb::hash_two_to_one(b, l, r));
      return {};
    }
    case O::HashPad:
    case O::CalculateMerkleRoot: return zvk_circuit_error("not implemented");
    case O::GetStateQueryResult:
    case O::GetStateQueryResultSingle: return zvk_circuit_error("not implemented: deprecated");
    case O::GetStateCommandResultHash:
    case O::GetStateCommandResultSingle:
    case O::GetStateCommandResultArray: return zvk_circuit_error("internal error: entered unreachable code");

    // ---- comparisons ----
    case O::Lte:
    case O::Gte:
    case O::Gt:
    case O::Lt: {
      VYN_ZC_TRY(a, t(0));
      VYN_ZC_TRY(y, t(1));
      if (def.op_type == O::Lte) return push_bool(cb::is_less_than_or_equal_split(b, 63, a, y));
      if (def.op_type == O::Gte) return push_bool(cb::is_greater_than_or_equal(b, 63, a, y));
      // Greater-than is the negation of the less-than-or-equal gate on the same operands in the
      // same order.
      if (def.op_type == O::Gt) return push_bool(b.not_(cb::is_less_than_or_equal_split(b, 63, a, y)));
      return push_bool(cb::is_less_than(b, 63, a, y));
    }

    // ---- remainders ----
    case O::Mod:
    case O::ModConstantDividend:
    case O::ModConstantDivisor: {
      VYN_ZC_TRY(a, t(0));
      VYN_ZC_TRY(y, t(1));
      const Target zero = c(0);
      const BoolTarget e = b.is_equal(y, zero);
      // Forces the test for a zero divisor to be false, so no proof exists for y = 0.
      b.connect(e.target, c(0));
      // Limbs are ordered low half first, as the big-integer gadget expects them and as the
      // remainder is read back below.
      const auto [a0, a1] = b.split_low_high(a, 32, 64);
      const auto [b0, b1] = b.split_low_high(y, 32, 64);
      auto [q, r] = vyn_common_circuit::crypto::secp256k1::div_rem_biguint(
          b, BigUintTarget{{U32Target{a0}, U32Target{a1}}}, BigUintTarget{{U32Target{b0}, U32Target{b1}}});
      (void)q;
      if (r.limbs.size() != 2) return zvk_circuit_error("Felt Mod should return two limb");
      const Target k = c(4294967296ull);
      // Joins the halves as high*2^32 + low: limbs 5 and 1 give 4294967301.
      return push_target(b.arithmetic(ONE, ONE, r.limbs[1].target, k, r.limbs[0].target));
    }
    case O::DivRem4: {
      VYN_ZC_TRY(x, t(0));
      const auto [low, high] = b.split_low_high(x, 2, 64);
      // Splitting off the low two bits gives x mod 4 in low and x / 4 in high. The quotient is
      // stored first, so for x = 14 element 0 is 3 and element 1 is 2.
      self.target_arrays.push_back({high, low});
      return {};
    }

    // ---- 32-bit casts, inputs, constants, arithmetic ----
    case O::CastU32: {
      VYN_ZC_TRY(x, t(0));
      const auto [low, high] = b.split_low_high(x, 32, 64);
      // A value that needs more than 32 bits has a non-zero high half and makes the circuit
      // unsatisfiable; it is not truncated. For 2^32 + 7 the high half would be 1.
      b.connect(high, c(0));
      return push_u32(low);
    }
    case O::U32InputTarget: {
      VYN_ZC_TRY(x, input_at(0));
      const auto [low, high] = b.split_low_high(x, 32, 64);
      b.connect(high, c(0));
      return push_u32(low);
    }
    case O::ConstantU32: {
      VYN_ZC_TRY(v, lit(0));
      // The literal is checked before it enters the u32 list, whose entries are used without a
      // range check. Nothing is recorded in constants, so a ConstantU32 cannot serve as an element
      // index.
      if (v >= U32_LIMIT) return zvk_circuit_error("Invalid constant u32");
      return push_u32(c(v));
    }
    case O::U32Add: {
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(y, u(1));
      const Target one = c(1);
      // Computes a*1 + y as a low word and a carry. Tying the carry to 0 makes an overflowing sum
      // unprovable where it would otherwise wrap to the low word.
      const auto [low, carry] = u32g::mul_add_u32(b, a, U32Target{one}, y);
      b.connect(carry.target, c(0));
      return push_u32(low.target);
    }
    case O::U32Sub: {
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(y, u(1));
      const Target zero = c(0);
      const auto [d, borrow] = u32g::sub_u32(b, a, y, U32Target{zero});
      // A borrow means a is smaller than y; forbidding it rules out negative results.
      b.connect(borrow.target, c(0));
      return push_u32(d.target);
    }
    case O::U32Mul: {
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(y, u(1));
      const Target zero = c(0);
      const auto [low, high] = u32g::mul_add_u32(b, a, y, U32Target{zero});
      // The high word must be 0, so only products below 2^32 can be proved.
      b.connect(high.target, c(0));
      return push_u32(low.target);
    }
    case O::U32Div:
    case O::U32Mod: {
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(y, u(1));
      auto [q, r] = vyn_common_circuit::crypto::secp256k1::div_rem_biguint(b, BigUintTarget{{a}}, BigUintTarget{{y}});
      if (def.op_type == O::U32Div) {
        if (q.limbs.size() != 1) return zvk_circuit_error("U32Div should only return one limb");
        return push_u32(q.limbs[0].target);
      }
      if (r.limbs.size() != 1) return zvk_circuit_error("U32 Mod should only return one limb");
      return push_u32(r.limbs[0].target);
    }
    case O::U32Exp: {
      // Square and multiply from the top bit with every product held to 32 bits: each partial
      // power is a^k with k <= e (or 0 or 1), so the circuit holds exactly when a^e < 2^32,
      // where a field power would wrap (2^64 = 2^32 - 1 mod p).
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(y, u(1));
      const std::vector<BoolTarget> bits = b.split_le(y.target, 32);
      const Target zero = c(0);
      const Target one = c(1);
      U32Target r{one};
      // For a = 3 and e = 5 (binary 101), r stays 1 through the leading zero bits, then becomes
      // 1*3 = 3, then 9*1 = 9, then 81*3 = 243. An exponent of 0 leaves 1 for every a, including
      // 0.
      for (std::size_t i = 32; i-- > 0;) {
        const auto [sq, sq_high] = u32g::mul_add_u32(b, r, r, U32Target{zero});
        b.connect(sq_high.target, zero);
        // A clear bit multiplies by 1 rather than skipping the step, because the gates are the
        // same for every exponent.
        const U32Target factor{b.select(bits[i], a.target, one)};
        const auto [pr, pr_high] = u32g::mul_add_u32(b, sq, factor, U32Target{zero});
        b.connect(pr_high.target, zero);
        r = pr;
      }
      return push_u32(r.target);
    }

    // ---- bit-wise ----
    case O::U32And:
    case O::U32Xor: {
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(y, u(1));
      // One gadget yields both the AND and the XOR, and the op only chooses which to keep.
      const auto [and_, xor_] = u32g::and_xor_u32_to_u32(b, a, y);
      return push_u32(def.op_type == O::U32And ? and_.target : xor_.target);
    }
    case O::U32AndConstant:
    case O::U32XorConstant: {
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(m, lit(1));
      // Operand 1 is a literal mask, not a reference. Its high 32 bits are dropped so that the
      // constant is a valid u32.
      const auto [and_, xor_] = u32g::and_xor_u32_to_u32(b, a, U32Target{c(m & MASK32)});
      return push_u32(def.op_type == O::U32AndConstant ? and_.target : xor_.target);
    }
    case O::U32Or: {
      VYN_ZC_TRY(a, u(0));
      // OR is built from AND as not(not a and not y), since the gadget offers only AND and XOR.
      const U32Target na = u32g::not_u32(b, a);
      VYN_ZC_TRY(y, u(1));
      const U32Target ny = u32g::not_u32(b, y);
      const auto [and_, xor_] = u32g::and_xor_u32_to_u32(b, na, ny);
      (void)xor_;
      return push_u32(u32g::not_u32(b, and_).target);
    }
    case O::U32OrConstant: {
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(m, lit(1));
      const U32Target na = u32g::not_u32(b, a);
      // The mask is inverted while building, which saves the gates that U32Or spends on inverting
      // its second operand. With a = 5 and a mask of 3, the outer NOT turns the AND back into 7.
      const auto [and_, xor_] = u32g::and_xor_u32_to_u32(b, na, U32Target{c((m & MASK32) ^ MASK32)});
      (void)xor_;
      return push_u32(u32g::not_u32(b, and_).target);
    }

    // ---- shifts ----
    case O::U32ShiftLeft: {
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(s, u(1));
      return shift_left_clamped(a, s);
    }
    case O::U32ShiftLeftConstantBitDistance:
    case O::U32ShiftRightConstantBitDistance: {
      const bool left = def.op_type == O::U32ShiftLeftConstantBitDistance;
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(s, u(1));
      VYN_ZC_TRY(v, constant_of(s.target, left ? "U32ShiftLeftConstantBitDistance right must be constant"
                                               : "U32ShiftRightConstantBitDistance right must be constant"));
      const std::uint64_t d = canonical(v);
      if (!left && d >= U32_LIMIT) return zvk_circuit_error("U32ShiftRightConstantBitDistance right must be less than U32_MAX");
      // Must come before the narrowing below: a distance of 256 would become 0 in eight bits and
      // return a unchanged.
      if (d > 31) return push_u32(c(0));
      const auto n8 = static_cast<std::uint8_t>(d);
      return push_u32((left ? u32g::lsh_u32(b, a, n8) : u32g::rsh_u32(b, a, n8)).target);
    }
    case O::U32ShiftLeftConstantValue: {
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(again, u(0));
      // Only requires a to be known while building. The value is not used, and the shift is built
      // as for a variable a.
      VYN_ZC_TRY(v, constant_of(again.target, "U32ShiftLeftConstantValue left must be constant"));
      (void)v;
      VYN_ZC_TRY(s, u(1));
      return shift_left_clamped(a, s);
    }
    case O::U32ShiftRight: {
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(s, u(1));
      return shift_right_clamped(a, s);
    }
    case O::U32ShiftRightConstantValue: {
      VYN_ZC_TRY(a, u(0));
      VYN_ZC_TRY(s, u(1));
      VYN_ZC_TRY(again, u(0));
      VYN_ZC_TRY(v, constant_of(again.target, "U32ShiftRightConstantValue left must be constant"));
      // Stops the build early for a constant that is too wide, where the range check from u would
      // only make the circuit unprovable.
      if (canonical(v) >= U32_LIMIT) return zvk_circuit_error("U32ShiftRightConstantValue left must be less than U32_MAX");
      return shift_right_clamped(a, s);
    }

    // ---- signatures ----
    case O::Secp256k1Verify: {
      // The operands are 8 limbs each for the key's x and y and for the signature's r and s,
      // followed by 4 field elements holding the message hash.
      if (n != 36) return zvk_circuit_error("Secp256k1Verify op must have 36 inputs");
      using namespace vyn_common_circuit::crypto::secp256k1;
      BigUintTarget z;
      for (std::size_t j = 32; j < 36; ++j) {
        VYN_ZC_TRY(x, t(j));
        // Each of the 4 hash elements yields two 32-bit limbs, low half first, giving the 8 limbs
        // that the other numbers have as well.
        const auto [lo, hi] = b.split_low_high(x, 32, 64);
        z.limbs.push_back(U32Target{lo});
        z.limbs.push_back(U32Target{hi});
      }
      const auto limbs = [&](std::size_t from) -> ZVKCircuitResult<BigUintTarget> {
        BigUintTarget out;
        for (std::size_t j = from; j < from + 8; ++j) {
          // Loading each limb through u range checks those that come from plain targets.
          VYN_ZC_TRY(x, u(j));
          out.limbs.push_back(x);
        }
        return out;
      };
      VYN_ZC_TRY(px, limbs(0));
      VYN_ZC_TRY(py, limbs(8));
      VYN_ZC_TRY(r, limbs(16));
      VYN_ZC_TRY(s, limbs(24));
      const AffinePointTarget key{NonNativeTarget<field::Secp256K1Base>{px}, NonNativeTarget<field::Secp256K1Base>{py}};
      const std::pair<NonNativeTarget<field::Secp256K1Scalar>, NonNativeTarget<field::Secp256K1Scalar>> sig{
          NonNativeTarget<field::Secp256K1Scalar>{r}, NonNativeTarget<field::Secp256K1Scalar>{s}};
      return push_bool(verify_secp_sign_opcode(b, NonNativeTarget<field::Secp256K1Scalar>{z}, sig, key));
    }
  }
  // The switch has no default, so an op value without a case ends up here.
  return zvk_circuit_error("unknown operation type " + std::to_string(static_cast<unsigned>(def.op_type)));
}

}  // namespace

// Sets the values that the context ops and the input ops hand out, so it must supply them before
// any definition is processed.
SimpleZVKBuilder SimpleZVKBuilder::new_with_contract_ctx(std::vector<Target> input_targets, Target user_id,
                                                         Target contract_id, Target checkpoint_id, Target nonce,
                                                         HashOutTarget user_public_key_hash) {
  SimpleZVKBuilder z;
  z.user_id = user_id;
  z.contract_id = contract_id;
  z.checkpoint_id = checkpoint_id;
  z.nonce = nonce;
  z.user_public_key_hash = user_public_key_hash;
  z.input_targets = std::move(input_targets);
  return z;
}

// Looks up a single-value reference: 0x1_0000_0003 is kind 1, position 3, the fourth bool. The
// bounds checks also refuse a reference to a result that has not been pushed yet. Hashes and
// arrays have to go through resolve_target_array_ref.
ZVKCircuitResult<Target> SimpleZVKBuilder::resolve_target(std::uint64_t ref) const {
  const std::uint64_t kind = ref >> 32, i = ref & MASK32;
  switch (kind) {
    case 0:
      if (i >= targets.size()) return zvk_circuit_error("Invalid target index");
      return targets[i];
    case 1:
      if (i >= bools.size()) return zvk_circuit_error("Invalid bool index");
      return bools[i].target;
    case 2:
      if (i >= u32s.size()) return zvk_circuit_error("Invalid u32 index");
      return u32s[i].target;
    default: return zvk_circuit_error("Invalid data type for target");
  }
}

ZVKCircuitResult<U32Target> SimpleZVKBuilder::resolve_u32(CircuitBuilder& builder, std::uint64_t ref) const {
  const std::uint64_t kind = ref >> 32;
  if (kind > 2) return zvk_circuit_error("Invalid data type for U32Target");
  VYN_ZC_TRY(t, resolve_target(ref));
  if (kind == 0) {
    const auto v = builder.target_as_constant(t);
    // A constant known to fit needs no gates. A constant that does not fit still gets the check,
    // which then cannot be satisfied.
    if (!v || canonical(*v) >= U32_LIMIT) builder.range_check(t, 32);
  }
  return U32Target{t};
}

ZVKCircuitResult<BoolTarget> SimpleZVKBuilder::resolve_bool(CircuitBuilder& builder, std::uint64_t ref) {
  const std::uint64_t kind = ref >> 32;
  if (kind > 2) return zvk_circuit_error("Invalid data type for bool");
  VYN_ZC_TRY(x, resolve_target(ref));
  if (kind == 1) return BoolTarget::new_unsafe(x);
  // x*x - x is 0 only for 0 and 1. Entries of the bool list skip this because they were
  // constrained before being pushed.
  const Target sq = builder.arithmetic(ONE, NEG_ONE, x, x, x);
  builder.connect(sq, builder.constant(ZERO));
  return BoolTarget::new_unsafe(x);
}

ZVKCircuitResult<Target> SimpleZVKBuilder::resolve_target_array_ref(std::uint64_t array_ref,
                                                                    std::uint64_t index_ref) const {
  // The position is fixed when the circuit is built: it must be a target the function
  // defines as a Constant, as the contract machine requires too.
  const std::uint64_t pos = index_ref & MASK32;
  // Only a reference of kind 0 can match, as constants is keyed by position in targets; the same
  // position in another list must not be mistaken for it.
  const auto found = (index_ref >> 32) == 0 ? constants.find(pos) : constants.end();
  if (found == constants.end())
    return zvk_circuit_error("element index: no Constant recorded at position " + std::to_string(pos));
  // The recorded literal is reduced as a field element, matching the constant placed in the
  // circuit.
  const std::uint64_t k = canonical(GoldilocksField{found->second});
  std::uint64_t kind = array_ref >> 32;
  if (kind > 7) kind = 63;
  const std::uint64_t j = array_ref & MASK32;
  const auto out_of_range = [&](const char* what, std::size_t len) {
    return zvk_circuit_error(std::string(what) + " index out of range: the len is " + std::to_string(len) +
                             " but the index is " + std::to_string(what[0] == 'e' ? k : j));
  };
  switch (kind) {
    case 3:
      if (k >= 4) return zvk_circuit_error("Invalid index in hash");
      if (j >= hashes.size()) return out_of_range("hash", hashes.size());
      return hashes[j].elements[k];
    case 4:
      if (k >= 5) return zvk_circuit_error("Invalid index in hash160");
      if (j >= hash160s.size()) return out_of_range("hash160", hash160s.size());
      return hash160s[j][k];
    case 5:
      if (j >= target_arrays.size()) return zvk_circuit_error("Invalid target array index");
      if (k >= target_arrays[j].size()) return out_of_range("element", target_arrays[j].size());
      return target_arrays[j][k];
    case 6:
      if (j >= bool_arrays.size()) return zvk_circuit_error("Invalid bool array index");
      if (k >= bool_arrays[j].size()) return out_of_range("element", bool_arrays[j].size());
      return bool_arrays[j][k].target;
    case 7:
      if (j >= u32_arrays.size()) return zvk_circuit_error("Invalid u32 array index");
      if (k >= u32_arrays[j].size()) return out_of_range("element", u32_arrays[j].size());
      return u32_arrays[j][k].target;
    default: return zvk_circuit_error("Invalid data type for target array");
  }
}

// A failure can come after some gates were added, and nothing here takes them back out of the
// builder.
ZVKCircuitResult<void> SimpleZVKBuilder::process_var_def(CircuitBuilder& builder, const vynlang_core::ZVKIndexedVarDef& def) {
  Case c{*this, builder, def};
  return c.run();
}

}  // namespace vyn_prover::zvk
