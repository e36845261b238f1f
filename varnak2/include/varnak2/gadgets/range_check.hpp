#pragma once
// Range checks, boolean checks and the checked split of a value into a low and a high
// part.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "util/codec.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"

namespace varnak2 {

// `x` fits `n_log` bits: `split_le` with the bits dropped.
void range_check(CircuitBuilder& builder, Target x, size_t n_log);

// b * b - b = 0.
void assert_bool(CircuitBuilder& builder, BoolTarget b);

// (low, high) with x = low + 2^n_log * high, low range-checked to n_log bits and high to
// num_bits - n_log; fatal unless n_log < 64 and n_log <= num_bits <= 64. A 64-bit split
// also constrains low + 2^n_log * high below p, so it is the canonical value of x. Logs
// the targets at debug level.
std::pair<Target, Target> split_low_high(CircuitBuilder& builder, Target x, size_t n_log, size_t num_bits);

class LowHighGenerator final : public SimpleGenerator {
 public:
  LowHighGenerator(Target integer, size_t n_log, Target low, Target high)
      : integer(integer), n_log(n_log), low(low), high(high) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "LowHighGenerator"; }
  std::vector<Target> dependencies() const override { return {integer}; }
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  Target integer;
  size_t n_log;
  Target low;
  Target high;
};

}  // namespace varnak2
