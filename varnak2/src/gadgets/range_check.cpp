/*
 * Bounds field elements and cuts them into low and high parts by means of bit decompositions. The
 * pattern is hint, then proof: LowHighGenerator computes the two parts from the witness, while
 * split_le and a recombination equality constrain them. Field equality holds only modulo p, so a
 * 64-bit cut needs one further check that singles out the canonical value.
 */
#include "varnak2/gadgets/range_check.hpp"

#include "util/assert.hpp"
#include "varnak2/gadgets/split_base.hpp"
#include "varnak2/iop/target_io.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/util/timing.hpp"

#include <spdlog/spdlog.h>

namespace varnak2 {

using field::GoldilocksField;

// The bits are dropped, but the gates and copy constraints that split_le adds stay in the builder
// and do the checking.
void range_check(CircuitBuilder& builder, Target x, size_t n_log) { (void)split_le(builder, x, n_log); }

void assert_bool(CircuitBuilder& builder, BoolTarget b) {
  // b * b - b is zero for 0 and 1 only; b = 2 would give 2.
  const Target z = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::NEG_ONE, b.target, b.target, b.target);
  builder.connect(z, builder.zero());
}

std::pair<Target, Target> split_low_high(CircuitBuilder& builder, Target x, size_t n_log, size_t num_bits) {
  // Wider splits would shift by 64 or more in the generator.
  VYN_ASSERT(n_log < 64 && n_log <= num_bits, "split_low_high needs n_log < 64 and n_log <= num_bits");
  VYN_ASSERT(num_bits <= 64, "split_low_high needs num_bits <= 64");
  const Target low = builder.new_virtual_target();
  const Target high = builder.new_virtual_target();
  builder.add_simple_generator(LowHighGenerator(x, n_log, low, high));
  // With n_log = 8 and num_bits = 32, low must fit 8 bits and high 24. Without such bounds many
  // pairs would satisfy the recombination below.
  const std::vector<BoolTarget> low_bits = split_le(builder, low, n_log);
  const std::vector<BoolTarget> high_bits = split_le(builder, high, num_bits - n_log);

  const Target pow = builder.constant(GoldilocksField::from_canonical_u64(uint64_t{1} << n_log));
  // Rebuilds x as high * 2^n_log + low: 0x1234 cut at 8 bits gives 0x12 * 256 + 0x34.
  const Target comp_x = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ONE, high, pow, low);

  // Debug records, not standard output: that belongs to the tools.
  const auto log = target_logger("varnak2::plonk::circuit_builder");
  log->debug("x: {}", x.to_debug_string());
  log->debug("low: {}", low.to_debug_string());
  log->debug("high: {}", high.to_debug_string());
  log->debug("comp_x: {}", comp_x.to_debug_string());

  builder.connect(x, comp_x);

  // A 64-bit split could otherwise hold x + p: its value must be canonical. With H and L
  // its top and bottom 32 bits, H = 2^32 - 1 forces L = 0.
  if (num_bits == 64) {
    Target top = high, bottom = low;
    // The check needs 32-bit halves, so a cut elsewhere regroups the same 64 bits, low bits first.
    if (n_log != 32) {
      std::vector<BoolTarget> bits = low_bits;
      bits.insert(bits.end(), high_bits.begin(), high_bits.end());
      bottom = le_sum(builder, std::span<const BoolTarget>(bits.data(), 32));
      top = le_sum(builder, std::span<const BoolTarget>(bits.data() + 32, 32));
    }
    const Target u32_max = builder.constant(GoldilocksField::from_canonical_u64(0xFFFFFFFFULL));
    const BoolTarget top_is_max = builder.is_equal(top, u32_max);
    // Zero unless top is the maximum, and then equal to bottom. For x = 5 the other encoding is 5
    // + p = 0xFFFFFFFF00000006, whose bottom half 6 makes masked nonzero.
    const Target masked = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ZERO, top_is_max.target, bottom,
                                             builder.zero());
    builder.connect(masked, builder.zero());
  }
  return {low, high};
}

std::string LowHighGenerator::to_debug_string() const {
  return "LowHighGenerator { integer: " + integer.to_debug_string() + ", n_log: " + std::to_string(n_log) +
         ", low: " + low.to_debug_string() + ", high: " + high.to_debug_string() + " }";
}

// Mask and shift act on the canonical integer, so both parts are below p and recombine to it
// exactly. The generator does not hold num_bits, so no width is tested here.
WitnessResult LowHighGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  const uint64_t v = witness.target_value(integer).to_canonical_u64();
  out.push(low, GoldilocksField::from_canonical_u64(v & ((uint64_t{1} << n_log) - 1)));
  out.push(high, GoldilocksField::from_canonical_u64(v >> n_log));
  return {};
}

void LowHighGenerator::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_target(dst, integer);
  write_usize(dst, n_log);
  write_target(dst, low);
  write_target(dst, high);
}

}  // namespace varnak2

namespace varnak2 {

void CircuitBuilder::range_check(Target x, size_t n_log) { varnak2::range_check(*this, x, n_log); }
void CircuitBuilder::assert_bool(BoolTarget b) { varnak2::assert_bool(*this, b); }
std::pair<Target, Target> CircuitBuilder::split_low_high(Target x, size_t n_log, size_t num_bits) {
  return varnak2::split_low_high(*this, x, n_log, num_bits);
}

}  // namespace varnak2
