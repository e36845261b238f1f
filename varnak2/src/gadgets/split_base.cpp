/*
 * Converts between field elements and their little-endian limbs with BaseSumGate rows, each of
 * which ties a sum wire to a run of limb wires. Splitting connects the input to sum wires and
 * hands out the limbs; le_sum goes the other way, from given bits to a sum. The generators here
 * fill only sum wires: WireSplitGenerator cuts an integer into one chunk per row, and
 * BaseSumGenerator adds up bits. Both directions put the least significant limb first, so bits
 * from split_le can go straight into le_sum, up to its limit of MAX_BITS.
 */
#include "varnak2/gadgets/split_base.hpp"

#include <algorithm>

#include "util/assert.hpp"
#include "varnak2/gates/base_sum.hpp"
#include "varnak2/iop/target_io.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

using field::GoldilocksField;

namespace {

// floor(log2(p - 1)): more base-2 limbs could wrap around the modulus.
constexpr size_t MAX_BITS = 63;

size_t base2_limbs(const CircuitConfig& config) {
  return BaseSumGate<2>::new_from_config(config).num_limbs;
}

}  // namespace

// Uses one fresh row, so x must fit in num_limbs digits of base B. With B = 4 and num_limbs = 3,
// 27 splits into 3, 2, 1.
template <size_t B>
std::vector<Target> split_le_base(CircuitBuilder& builder, Target x, size_t num_limbs) {
  const size_t row = builder.add_gate(BaseSumGate<B>(num_limbs), {});
  builder.connect(x, Target::wire(row, BaseSumGate<B>::WIRE_SUM));
  return Target::wires_from_range(row, BaseSumGate<B>::START_LIMBS, BaseSumGate<B>::START_LIMBS + num_limbs);
}

// The template body is defined here, so another base needs its own instantiation line.
template std::vector<Target> split_le_base<2>(CircuitBuilder&, Target, size_t);
template std::vector<Target> split_le_base<4>(CircuitBuilder&, Target, size_t);

std::vector<BoolTarget> split_le(CircuitBuilder& builder, Target integer, size_t num_bits) {
  if (num_bits == 0) return {};
  const size_t num_limbs = base2_limbs(builder.config());
  VYN_ASSERT(num_limbs > 0, "split_le needs at least two routed wires");
  // Rounds up to whole rows: 64 bits over 63 limbs give (64 + 62) / 63 = 2 rows.
  const size_t k = (num_bits + num_limbs - 1) / num_limbs;

  std::vector<size_t> rows;
  rows.reserve(k);
  for (size_t i = 0; i < k; ++i) rows.push_back(builder.add_gate(BaseSumGate<2>(num_limbs), {}));

  std::vector<BoolTarget> bits;
  bits.reserve(k * num_limbs);
  for (size_t row : rows)
    for (size_t j = 0; j < num_limbs; ++j)
      bits.push_back(BoolTarget::new_unsafe(Target::wire(row, BaseSumGate<2>::wire_limb(j))));

  // Whole rows can hold more limbs than asked for. With 64 bits over two rows of 63, limbs 64 to
  // 125 are forced to zero; otherwise integer could use more than num_bits bits.
  for (size_t i = num_bits; i < bits.size(); ++i) builder.connect(bits[i].target, builder.zero());

  Target acc = builder.zero();
  const GoldilocksField base = GoldilocksField::from_canonical_u64(uint64_t{1} << num_limbs);
  // Horner's rule from the most significant row: with two rows, acc ends as 2^num_limbs * sum1 +
  // sum0. Its equality with integer holds modulo p, hence the extra canonical check in
  // split_low_high at 64 bits.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    acc = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ONE, builder.constant(base), acc,
                             Target::wire(*it, BaseSumGate<2>::WIRE_SUM));
  builder.connect(acc, integer);

  // Moves rows away, so it must follow the loops that read them.
  builder.add_simple_generator(WireSplitGenerator(integer, std::move(rows), num_limbs));
  bits.resize(num_bits);
  return bits;
}

Target le_sum(CircuitBuilder& builder, std::span<const BoolTarget> bits) {
  const size_t n = bits.size();
  VYN_ASSERT(n <= MAX_BITS, std::to_string(n) + " bits may overflow the field");
  if (n == 0) return builder.zero();

  // Horner's rule costs n - 1 arithmetic operations and is used while those do not exceed one
  // row's worth. Bits 1, 0, 1 start at 1, then give 2 * 1 + 0 = 2 and 2 * 2 + 1 = 5.
  if (n - 1 <= builder.arithmetic_ops_per_row()) {
    const Target two = builder.constant(GoldilocksField::TWO);
    Target sum = bits[n - 1].target;
    for (size_t j = n - 1; j-- > 0;)
      sum = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ONE, two, sum, bits[j].target);
    return sum;
  }

  const size_t num_limbs = base2_limbs(builder.config());
  const size_t row = builder.add_gate(BaseSumGate<2>(num_limbs), {});
  for (size_t i = 0; i < n; ++i) builder.connect(bits[i].target, Target::wire(row, BaseSumGate<2>::wire_limb(i)));
  // Spare limbs must be zero, or they would add to the sum.
  for (size_t i = n; i < num_limbs; ++i) builder.connect(Target::wire(row, BaseSumGate<2>::wire_limb(i)), builder.zero());
  // The bits are the input and the sum is the result, so the sum wire needs a generator of its
  // own.
  builder.add_simple_generator(BaseSumGenerator(row, std::vector<BoolTarget>(bits.begin(), bits.end())));
  return Target::wire(row, BaseSumGate<2>::WIRE_SUM);
}

// ---- BaseSumGenerator ------------------------------------------------------------------

std::string BaseSumGenerator::to_debug_string() const {
  std::string s = "BaseSumGenerator { row: " + std::to_string(row) + ", limbs: [";
  for (size_t i = 0; i < limbs.size(); ++i) s += (i ? ", " : "") + limbs[i].to_debug_string();
  return s + "] }";
}

// Lists the bits run_once reads; the sum wire is its output and so is left out.
std::vector<Target> BaseSumGenerator::dependencies() const {
  std::vector<Target> deps;
  deps.reserve(limbs.size());
  for (const BoolTarget& b : limbs) deps.push_back(b.target);
  return deps;
}

WitnessResult BaseSumGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  GoldilocksField acc = GoldilocksField::ZERO;
  for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
    const uint64_t v = witness.target_value(it->target).to_canonical_u64();
    // A witness value, so a bad one is the prover's error rather than an abort.
    if (v > 1) return std::unexpected(WitnessError::generator_failed("not a bool"));
    acc = acc * GoldilocksField::TWO + GoldilocksField::from_canonical_u64(v);
  }
  out.push(Target::wire(row, BaseSumGate<2>::WIRE_SUM), acc);
  return {};
}

void BaseSumGenerator::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_usize(dst, row);
  write_usize(dst, limbs.size());
  for (const BoolTarget& b : limbs) write_target_bool(dst, b);
}

// ---- WireSplitGenerator ----------------------------------------------------------------

std::string WireSplitGenerator::to_debug_string() const {
  std::string s = "WireSplitGenerator { integer: " + integer.to_debug_string() + ", gates: [";
  for (size_t i = 0; i < gates.size(); ++i) s += (i ? ", " : "") + std::to_string(gates[i]);
  return s + "], num_limbs: " + std::to_string(num_limbs) + " }";
}

WitnessResult WireSplitGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  uint64_t v = witness.target_value(integer).to_canonical_u64();
  // Surplus high bits are left for the copy constraints to reject.
  for (size_t row : gates) {
    const Target sum = Target::wire(row, BaseSumGate<2>::WIRE_SUM);
    // Shifting a 64-bit value by 64 or more is undefined, so the first row takes everything and
    // later rows get zero.
    if (num_limbs >= 64) {
      out.push(sum, GoldilocksField::from_canonical_u64(v));
      v = 0;
    } else {
      // With num_limbs = 4 and two rows, 0xAB gives the sums 0xB and 0xA.
      out.push(sum, GoldilocksField::from_canonical_u64(v & ((uint64_t{1} << num_limbs) - 1)));
      v >>= num_limbs;
    }
  }
  return {};
}

void WireSplitGenerator::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_target(dst, integer);
  // The count precedes the rows so that a reader knows how many to take.
  write_usize(dst, gates.size());
  for (size_t row : gates) write_usize(dst, row);
  write_usize(dst, num_limbs);
}

}  // namespace varnak2

namespace varnak2 {

template <size_t B>
std::vector<Target> CircuitBuilder::split_le_base(Target x, size_t num_limbs) {
  return varnak2::split_le_base<B>(*this, x, num_limbs);
}
template std::vector<Target> CircuitBuilder::split_le_base<2>(Target, size_t);
template std::vector<Target> CircuitBuilder::split_le_base<4>(Target, size_t);

std::vector<BoolTarget> CircuitBuilder::split_le(Target integer, size_t num_bits) {
  return varnak2::split_le(*this, integer, num_bits);
}
Target CircuitBuilder::le_sum(std::span<const BoolTarget> bits) { return varnak2::le_sum(*this, bits); }

}  // namespace varnak2
