#include "vyn_common_circuit/u32/gates/subtraction_u32.hpp"

#include <algorithm>

#include "varnak2/iop/target_io.hpp"
#include "vyn_common_circuit/u32/gates/u32_common.hpp"

namespace vyn_common_circuit::u32::gates {

using field::GoldilocksField;
using field::QuadraticExtension;
using varnak2::ExtensionTarget;
using varnak2::Target;
using namespace detail;

namespace {

constexpr uint64_t TWO_32 = uint64_t{1} << 32;

template <class T, class Wire, class Push>
[[gnu::always_inline]] inline void eval_op(const U32SubtractionGate& g, size_t i, Wire w, Push push) {
  const T x = w(U32SubtractionGate::wire_ith_input_x(i));
  const T y = w(U32SubtractionGate::wire_ith_input_y(i));
  const T bin = w(U32SubtractionGate::wire_ith_input_borrow(i));
  const T res = w(U32SubtractionGate::wire_ith_output_result(i));
  const T bout = w(U32SubtractionGate::wire_ith_output_borrow(i));
  const T base(GoldilocksField::from_canonical_u64(TWO_32));
  push(res - ((x - y - bin) + bout * base));
  T acc = T::ZERO;
  for (size_t j = U32SubtractionGate::LIMBS_PER_OP; j-- > 0;) {
    const T l = w(g.wire_ith_output_jth_limb(i, j));
    push(limb_product<4>(l));
    acc = horner4(acc, l);
  }
  push(acc - res);
  push(bout * (T::ONE - bout));
}

}  // namespace

U32SubtractionGate U32SubtractionGate::new_from_config(const varnak2::CircuitConfig& config) {
  return U32SubtractionGate(
      std::min(config.num_routed_wires / ROUTED_PER_OP, config.num_wires / (ROUTED_PER_OP + LIMBS_PER_OP)));
}

std::string U32SubtractionGate::id() const {
  return gate_debug_text("U32SubtractionGate", "num_ops: " + std::to_string(num_ops_));
}

void U32SubtractionGate::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_usize(dst, num_ops_);
}

std::vector<QuadraticExtension> U32SubtractionGate::eval_unfiltered(const varnak2::EvaluationVars& vars) const {
  const auto& w = vars.local_wires;
  if (w.size() < num_wires()) wires_too_short(w.size(), num_wires());
  std::vector<QuadraticExtension> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_ops_; ++i)
    eval_op<QuadraticExtension>(
        *this, i, [&](size_t k) { return w[k]; }, [&](const QuadraticExtension& v) { res.push_back(v); });
  return res;
}

void U32SubtractionGate::eval_unfiltered_base_packed(const varnak2::EvaluationVarsBasePacked& vars,
                                                     varnak2::StridedConstraintSink& sink) const {
  for (size_t i = 0; i < num_ops_; ++i)
    eval_op<GoldilocksField>(
        *this, i, [&](size_t k) { return vars.local_wires[k]; }, [&](GoldilocksField v) { sink.push(v); });
}

std::vector<GoldilocksField> U32SubtractionGate::eval_unfiltered_base_batch(
    const varnak2::EvaluationVarsBaseBatch& vars) const {
  const size_t n = vars.len();
  const GoldilocksField* w = vars.local_wires().data();
  if (vars.local_wires().size() < num_wires() * n) [[unlikely]]
    util::fatal("invalid memory access in PackedStridedView");
  std::vector<GoldilocksField> res(num_constraints() * n);
  for (size_t i = 0; i < num_ops_; ++i) {
    GoldilocksField* out = res.data() + 19 * i * n;
    for (size_t p = 0; p < n; ++p) {
      size_t k = 0;
      eval_op<GoldilocksField>(
          *this, i, [&](size_t c) { return w[c * n + p]; }, [&](GoldilocksField v) { out[(k++) * n + p] = v; });
    }
  }
  return res;
}

std::vector<ExtensionTarget> U32SubtractionGate::eval_unfiltered_circuit(varnak2::CircuitBuilder& b,
                                                                         const varnak2::EvaluationTargets& vars) const {
  const auto& w = vars.local_wires;
  if (w.size() < num_wires()) wires_too_short(w.size(), num_wires());
  std::vector<ExtensionTarget> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_ops_; ++i) {
    const ExtensionTarget x = w[wire_ith_input_x(i)];
    const ExtensionTarget y = w[wire_ith_input_y(i)];
    const ExtensionTarget bin = w[wire_ith_input_borrow(i)];
    const ExtensionTarget result = w[wire_ith_output_result(i)];
    const ExtensionTarget bout = w[wire_ith_output_borrow(i)];

    const ExtensionTarget t = sub_circuit(b, x, y);
    const ExtensionTarget initial = sub_circuit(b, t, bin);
    const ExtensionTarget base = ext(b, TWO_32);
    const ExtensionTarget expected = arith(b, fc(1), fc(1), base, bout, initial);
    res.push_back(sub_circuit(b, result, expected));

    ExtensionTarget acc = ext(b, 0);
    const ExtensionTarget limb_base = ext(b, 4);
    for (size_t j = LIMBS_PER_OP; j-- > 0;) {
      const ExtensionTarget l = w[wire_ith_output_jth_limb(i, j)];
      res.push_back(limb_product_circuit<4>(b, l));
      acc = arith(b, fc(1), fc(1), limb_base, acc, l);
    }
    res.push_back(sub_circuit(b, acc, result));

    const ExtensionTarget one_a = ext(b, 1);
    const ExtensionTarget one_b = ext(b, 1);
    const ExtensionTarget f = arith(b, fc(1), fneg(1), one_b, one_a, bout);
    const ExtensionTarget zero = ext(b, 0);
    res.push_back(arith(b, fc(1), fc(0), bout, f, zero));
  }
  return res;
}

std::vector<varnak2::WitnessGeneratorRef> U32SubtractionGate::generators(size_t row,
                                                                         std::span<const GoldilocksField>) const {
  std::vector<varnak2::WitnessGeneratorRef> res;
  res.reserve(num_ops_);
  for (size_t i = 0; i < num_ops_; ++i)
    res.push_back(varnak2::adapt_simple_generator(U32SubtractionGenerator(*this, row, i)));
  return res;
}

std::string U32SubtractionGenerator::to_debug_string() const {
  return "U32SubtractionGenerator { gate: " + gate.id() + ", row: " + std::to_string(row) +
         ", i: " + std::to_string(i) + ", _phantom: " + FIELD_MARKER + " }";
}

std::vector<Target> U32SubtractionGenerator::dependencies() const {
  return {Target::wire(row, U32SubtractionGate::wire_ith_input_x(i)),
          Target::wire(row, U32SubtractionGate::wire_ith_input_y(i)),
          Target::wire(row, U32SubtractionGate::wire_ith_input_borrow(i))};
}

varnak2::WitnessResult U32SubtractionGenerator::run_once(const varnak2::PartitionWitness& witness,
                                                         varnak2::GeneratedValues& out) const {
  const GoldilocksField x = witness.target_value(Target::wire(row, U32SubtractionGate::wire_ith_input_x(i)));
  const GoldilocksField y = witness.target_value(Target::wire(row, U32SubtractionGate::wire_ith_input_y(i)));
  const GoldilocksField bin = witness.target_value(Target::wire(row, U32SubtractionGate::wire_ith_input_borrow(i)));
  const GoldilocksField diff = x - y - bin;
  // A negative difference is p - d, far above any 32-bit value.
  const bool borrow = diff.to_canonical_u64() > TWO_32;
  const GoldilocksField result = borrow ? diff + fc(TWO_32) : diff;
  out.push(Target::wire(row, U32SubtractionGate::wire_ith_output_result(i)), result);
  out.push(Target::wire(row, U32SubtractionGate::wire_ith_output_borrow(i)), GoldilocksField::from_bool(borrow));
  const uint64_t c = result.to_canonical_u64();
  for (size_t j = 0; j < U32SubtractionGate::LIMBS_PER_OP; ++j)
    out.push(Target::wire(row, gate.wire_ith_output_jth_limb(i, j)), fc((c >> (2 * j)) & 3));
  return {};
}

void U32SubtractionGenerator::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_usize(dst, gate.ops());
  varnak2::write_usize(dst, row);
  varnak2::write_usize(dst, i);
}

}  // namespace vyn_common_circuit::u32::gates
