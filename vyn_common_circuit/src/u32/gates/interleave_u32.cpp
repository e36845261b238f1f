#include "vyn_common_circuit/u32/gates/interleave_u32.hpp"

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
[[gnu::always_inline]] inline void eval_op(const U32InterleaveGate& g, size_t i, Wire w, Push push) {
  T x_sum = T::ZERO, y_sum = T::ZERO;
  for (size_t k = 0; k < U32InterleaveGate::BITS; ++k) {
    const T bit = w(g.wire_ith_bit(i, k));
    x_sum = horner2(x_sum, bit);
    y_sum = horner4(y_sum, bit);
  }
  push(x_sum - w(U32InterleaveGate::wire_ith_x(i)));
  push(y_sum - w(U32InterleaveGate::wire_ith_x_interleaved(i)));
  for (size_t k = 0; k < U32InterleaveGate::BITS; ++k) {
    const T bit = w(g.wire_ith_bit(i, k));
    push(bit * (bit - T::ONE));
  }
}

}  // namespace

uint64_t interleave_bits(uint32_t x) {
  uint64_t y = 0;
  for (size_t j = 0; j < 32; ++j) y |= uint64_t{(x >> j) & 1u} << (2 * j);
  return y;
}

U32InterleaveGate U32InterleaveGate::new_from_config(const varnak2::CircuitConfig& config) {
  return U32InterleaveGate(
      std::min(config.num_routed_wires / ROUTED_PER_OP, config.num_wires / (ROUTED_PER_OP + BITS)));
}

std::string U32InterleaveGate::id() const { return "U32InterleaveGate { num_ops: " + std::to_string(num_ops_) + " }"; }

void U32InterleaveGate::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_usize(dst, num_ops_);
}

std::vector<QuadraticExtension> U32InterleaveGate::eval_unfiltered(const varnak2::EvaluationVars& vars) const {
  const auto& w = vars.local_wires;
  if (w.size() < num_wires()) wires_too_short(w.size(), num_wires());
  std::vector<QuadraticExtension> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_ops_; ++i)
    eval_op<QuadraticExtension>(
        *this, i, [&](size_t k) { return w[k]; }, [&](const QuadraticExtension& v) { res.push_back(v); });
  return res;
}

void U32InterleaveGate::eval_unfiltered_base_packed(const varnak2::EvaluationVarsBasePacked& vars,
                                                    varnak2::StridedConstraintSink& sink) const {
  for (size_t i = 0; i < num_ops_; ++i)
    eval_op<GoldilocksField>(
        *this, i, [&](size_t k) { return vars.local_wires[k]; }, [&](GoldilocksField v) { sink.push(v); });
}

std::vector<GoldilocksField> U32InterleaveGate::eval_unfiltered_base_batch(
    const varnak2::EvaluationVarsBaseBatch& vars) const {
  const size_t n = vars.len();
  const GoldilocksField* w = vars.local_wires().data();
  if (vars.local_wires().size() < num_wires() * n) [[unlikely]]
    util::fatal("invalid memory access in PackedStridedView");
  std::vector<GoldilocksField> res(num_constraints() * n);
  const size_t per_op = 2 + BITS;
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

std::vector<ExtensionTarget> U32InterleaveGate::eval_unfiltered_circuit(varnak2::CircuitBuilder& b,
                                                                        const varnak2::EvaluationTargets& vars) const {
  const auto& w = vars.local_wires;
  const Target two = b.constant(GoldilocksField::TWO);
  const Target four = b.constant(GoldilocksField::from_canonical_u64(4));
  if (w.size() < num_wires()) wires_too_short(w.size(), num_wires());
  std::vector<ExtensionTarget> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_ops_; ++i) {
    std::vector<ExtensionTarget> rev;
    rev.reserve(BITS);
    for (size_t k = BITS; k-- > 0;) rev.push_back(w[wire_ith_bit(i, k)]);
    {
      varnak2::ReducingFactorTarget factor(ExtensionTarget{{two, b.constant(GoldilocksField::ZERO)}});
      const ExtensionTarget s1 = factor.reduce(rev, b);
      res.push_back(sub_circuit(b, s1, w[wire_ith_x(i)]));
    }
    {
      varnak2::ReducingFactorTarget factor(ExtensionTarget{{four, b.constant(GoldilocksField::ZERO)}});
      const ExtensionTarget s2 = factor.reduce(rev, b);
      res.push_back(sub_circuit(b, s2, w[wire_ith_x_interleaved(i)]));
    }
    for (size_t k = 0; k < BITS; ++k) {
      const ExtensionTarget bit = w[wire_ith_bit(i, k)];
      ExtensionTarget acc = ext(b, 1);
      acc = arith(b, fc(1), fc(0), acc, bit, acc);
      acc = arith(b, fc(1), fneg(1), acc, bit, acc);
      res.push_back(acc);
    }
  }
  return res;
}

std::vector<varnak2::WitnessGeneratorRef> U32InterleaveGate::generators(size_t row,
                                                                        std::span<const GoldilocksField>) const {
  std::vector<varnak2::WitnessGeneratorRef> res;
  res.reserve(num_ops_);
  for (size_t i = 0; i < num_ops_; ++i)
    res.push_back(varnak2::adapt_simple_generator(U32InterleaveGenerator(*this, row, i)));
  return res;
}

std::string U32InterleaveGenerator::to_debug_string() const {
  return "U32InterleaveGenerator { gate: " + gate.id() + ", row: " + std::to_string(row) + ", i: " + std::to_string(i) +
         " }";
}

std::vector<Target> U32InterleaveGenerator::dependencies() const {
  return {Target::wire(row, U32InterleaveGate::wire_ith_x(i))};
}

varnak2::WitnessResult U32InterleaveGenerator::run_once(const varnak2::PartitionWitness& witness,
                                                        varnak2::GeneratedValues& out) const {
  // Only the low 32 bits: a wider input then fails its recomposition constraint.
  const uint32_t x = static_cast<uint32_t>(
      witness.target_value(Target::wire(row, U32InterleaveGate::wire_ith_x(i))).to_canonical_u64());
  for (size_t k = 0; k < U32InterleaveGate::BITS; ++k)
    out.push(Target::wire(row, gate.wire_ith_bit(i, k)), fc((x >> (31 - k)) & 1));
  out.push(Target::wire(row, U32InterleaveGate::wire_ith_x_interleaved(i)), fc(interleave_bits(x)));
  return {};
}

void U32InterleaveGenerator::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_usize(dst, gate.ops());
  varnak2::write_usize(dst, row);
  varnak2::write_usize(dst, i);
}

}  // namespace vyn_common_circuit::u32::gates
