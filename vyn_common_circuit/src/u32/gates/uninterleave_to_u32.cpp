#include "vyn_common_circuit/u32/gates/uninterleave_to_u32.hpp"

#include <algorithm>

#include "varnak2/iop/target_io.hpp"
#include "varnak2/util/reducing_target.hpp"
#include "vyn_common_circuit/u32/gates/u32_common.hpp"

namespace vyn_common_circuit::u32::gates {

using field::GoldilocksField;
using field::QuadraticExtension;
using varnak2::ExtensionTarget;
using varnak2::Target;
using namespace detail;

namespace {

template <class T, class Wire, class Push>
[[gnu::always_inline]] inline void eval_op(const UninterleaveToU32Gate& g, size_t i, Wire w, Push push) {
  // Bit wires run from the most significant bit: the three sums by Horner's rule.
  T z_sum = T::ZERO, odds = T::ZERO, evens = T::ZERO;
  for (size_t k = 0; k < 32; ++k) {
    const T odd = w(g.wire_ith_bit(i, 2 * k));
    const T even = w(g.wire_ith_bit(i, 2 * k + 1));
    z_sum = horner2(horner2(z_sum, odd), even);
    odds = horner2(odds, odd);
    evens = horner2(evens, even);
  }
  push(z_sum - w(UninterleaveToU32Gate::wire_ith_x_interleaved(i)));
  push(odds - w(UninterleaveToU32Gate::wire_ith_x_odds(i)));
  push(evens - w(UninterleaveToU32Gate::wire_ith_x_evens(i)));
  for (size_t p = 0; p < UninterleaveToU32Gate::BITS; ++p) {
    const T bit = w(g.wire_ith_bit(i, p));
    push(bit * (bit - T::ONE));
  }
}

}  // namespace

UninterleaveToU32Gate UninterleaveToU32Gate::new_from_config(const varnak2::CircuitConfig& config) {
  return UninterleaveToU32Gate(
      std::min(config.num_routed_wires / ROUTED_PER_OP, config.num_wires / (ROUTED_PER_OP + BITS)));
}

std::string UninterleaveToU32Gate::id() const {
  return "UninterleaveToU32Gate { num_ops: " + std::to_string(num_ops_) + " }";
}

void UninterleaveToU32Gate::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_usize(dst, num_ops_);
}

std::vector<QuadraticExtension> UninterleaveToU32Gate::eval_unfiltered(const varnak2::EvaluationVars& vars) const {
  const auto& w = vars.local_wires;
  if (w.size() < num_wires()) wires_too_short(w.size(), num_wires());
  std::vector<QuadraticExtension> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_ops_; ++i)
    eval_op<QuadraticExtension>(
        *this, i, [&](size_t k) { return w[k]; }, [&](const QuadraticExtension& v) { res.push_back(v); });
  return res;
}

void UninterleaveToU32Gate::eval_unfiltered_base_packed(const varnak2::EvaluationVarsBasePacked& vars,
                                                        varnak2::StridedConstraintSink& sink) const {
  for (size_t i = 0; i < num_ops_; ++i)
    eval_op<GoldilocksField>(
        *this, i, [&](size_t k) { return vars.local_wires[k]; }, [&](GoldilocksField v) { sink.push(v); });
}

std::vector<GoldilocksField> UninterleaveToU32Gate::eval_unfiltered_base_batch(
    const varnak2::EvaluationVarsBaseBatch& vars) const {
  const size_t n = vars.len();
  const GoldilocksField* w = vars.local_wires().data();
  if (vars.local_wires().size() < num_wires() * n) [[unlikely]]
    util::fatal("invalid memory access in PackedStridedView");
  std::vector<GoldilocksField> res(num_constraints() * n);
  const size_t per_op = 3 + BITS;
  for (size_t i = 0; i < num_ops_; ++i) {
    GoldilocksField* out = res.data() + per_op * i * n;
    for (size_t p = 0; p < n; ++p) {
      size_t k = 0;
      eval_op<GoldilocksField>(
          *this, i, [&](size_t c) { return w[c * n + p]; }, [&](GoldilocksField v) { out[(k++) * n + p] = v; });
    }
  }
  return res;
}

std::vector<ExtensionTarget> UninterleaveToU32Gate::eval_unfiltered_circuit(
    varnak2::CircuitBuilder& b, const varnak2::EvaluationTargets& vars) const {
  const auto& w = vars.local_wires;
  const Target two = b.constant(GoldilocksField::TWO);
  if (w.size() < num_wires()) wires_too_short(w.size(), num_wires());
  std::vector<ExtensionTarget> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_ops_; ++i) {
    std::vector<ExtensionTarget> rev;
    rev.reserve(BITS);
    for (size_t p = BITS; p-- > 0;) rev.push_back(w[wire_ith_bit(i, p)]);
    varnak2::ReducingFactorTarget factor(ExtensionTarget{{two, b.constant(GoldilocksField::ZERO)}});
    const ExtensionTarget s = factor.reduce(rev, b);
    res.push_back(sub_circuit(b, s, w[wire_ith_x_interleaved(i)]));

    ExtensionTarget acc_o = ext(b, 0);
    ExtensionTarget acc_e = ext(b, 0);
    for (size_t k = 0; k < 32; ++k) {
      const ExtensionTarget c = ext(b, uint64_t{1} << (31 - k));
      acc_o = arith(b, fc(1), fc(1), c, w[wire_ith_bit(i, 2 * k)], acc_o);
      acc_e = arith(b, fc(1), fc(1), c, w[wire_ith_bit(i, 2 * k + 1)], acc_e);
    }
    res.push_back(sub_circuit(b, acc_o, w[wire_ith_x_odds(i)]));
    res.push_back(sub_circuit(b, acc_e, w[wire_ith_x_evens(i)]));
    for (size_t p = 0; p < BITS; ++p) {
      const ExtensionTarget bit = w[wire_ith_bit(i, p)];
      ExtensionTarget acc = ext(b, 1);
      acc = arith(b, fc(1), fc(0), acc, bit, acc);
      acc = arith(b, fc(1), fneg(1), acc, bit, acc);
      res.push_back(acc);
    }
  }
  return res;
}

std::vector<varnak2::WitnessGeneratorRef> UninterleaveToU32Gate::generators(size_t row,
                                                                            std::span<const GoldilocksField>) const {
  std::vector<varnak2::WitnessGeneratorRef> res;
  res.reserve(num_ops_);
  for (size_t i = 0; i < num_ops_; ++i)
    res.push_back(varnak2::adapt_simple_generator(UninterleaveToU32Generator(*this, row, i)));
  return res;
}

std::string UninterleaveToU32Generator::to_debug_string() const {
  return "UninterleaveToU32Generator { gate: " + gate.id() + ", row: " + std::to_string(row) +
         ", i: " + std::to_string(i) + " }";
}

std::vector<Target> UninterleaveToU32Generator::dependencies() const {
  return {Target::wire(row, UninterleaveToU32Gate::wire_ith_x_interleaved(i))};
}

varnak2::WitnessResult UninterleaveToU32Generator::run_once(const varnak2::PartitionWitness& witness,
                                                            varnak2::GeneratedValues& out) const {
  const uint64_t z =
      witness.target_value(Target::wire(row, UninterleaveToU32Gate::wire_ith_x_interleaved(i))).to_canonical_u64();
  uint64_t odds = 0, evens = 0;
  for (size_t k = 0; k < 32; ++k) {
    const uint64_t odd_bit = (z >> (63 - 2 * k)) & 1;
    const uint64_t even_bit = (z >> (62 - 2 * k)) & 1;
    out.push(Target::wire(row, gate.wire_ith_bit(i, 2 * k)), fc(odd_bit));
    out.push(Target::wire(row, gate.wire_ith_bit(i, 2 * k + 1)), fc(even_bit));
    odds += odd_bit << (31 - k);
    evens += even_bit << (31 - k);
  }
  out.push(Target::wire(row, UninterleaveToU32Gate::wire_ith_x_odds(i)), fc(odds));
  out.push(Target::wire(row, UninterleaveToU32Gate::wire_ith_x_evens(i)), fc(evens));
  return {};
}

void UninterleaveToU32Generator::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_usize(dst, gate.ops());
  varnak2::write_usize(dst, row);
  varnak2::write_usize(dst, i);
}

}  // namespace vyn_common_circuit::u32::gates
