#pragma once
// The members of U32OpsGate and U32OpGenerator, the evaluation loops the other 32-bit
// gates share, and the names all of them are written with. Included by the gate
// sources only, which instantiate the members.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/assert.hpp"
#include "varnak2/iop/target_io.hpp"
#include "vyn_common_circuit/u32/gates/u32_common.hpp"
#include "vyn_common_circuit/u32/gates/u32_ops_gate.hpp"

namespace vyn_common_circuit::u32::gates {

using field::GoldilocksField;
using field::QuadraticExtension;
using varnak2::ExtensionTarget;
using varnak2::Target;
using namespace detail;

namespace detail {

// 2^32: the weight of the word above a 32-bit result (a carry, a borrow, a high half).
inline constexpr uint64_t TWO_32 = uint64_t{1} << 32;

// The constraints `eval(wire, push)` pushes over the extension.
template <class G, class Eval>
std::vector<field::QuadraticExtension> eval_ext(const G& gate, const varnak2::EvaluationVars& vars, Eval eval) {
  const auto w = checked_wires(gate, vars);
  std::vector<field::QuadraticExtension> res;
  res.reserve(gate.num_constraints());
  eval([&](size_t k) { return w[k]; }, [&](const field::QuadraticExtension& v) { res.push_back(v); });
  return res;
}

// The same over one base-field point (packed or single), into the sink.
template <class Vars, class Eval>
void eval_base(const Vars& vars, varnak2::StridedConstraintSink& sink, Eval eval) {
  eval([&](size_t k) { return vars.local_wires[k]; }, [&](field::GoldilocksField v) { sink.push(v); });
}

// A batch of base-field points, `num_groups` groups of `per_group` constraints each:
// `eval_group(i, wire, push)` pushes group i's constraints at one point. Reads the
// column-major wires in place, with no per-point view.
template <class G, class EvalGroup>
std::vector<field::GoldilocksField> eval_base_batch_by_group(const G& gate,
                                                             const varnak2::EvaluationVarsBaseBatch& vars,
                                                             size_t num_groups, EvalGroup eval_group) {
  const size_t n = vars.len();
  const field::GoldilocksField* w = vars.local_wires().data();
  if (vars.local_wires().size() < gate.num_wires() * n) [[unlikely]]
    util::fatal("invalid memory access in PackedStridedView");
  std::vector<field::GoldilocksField> res(gate.num_constraints() * n);
  const size_t per_group = num_groups == 0 ? 0 : gate.num_constraints() / num_groups;
  for (size_t i = 0; i < num_groups; ++i) {
    field::GoldilocksField* out = res.data() + per_group * i * n;
    for (size_t p = 0; p < n; ++p) {
      size_t k = 0;
      eval_group(
          i, [&](size_t c) { return w[c * n + p]; }, [&](field::GoldilocksField v) { out[(k++) * n + p] = v; });
    }
  }
  return res;
}

// One `Gen(gate, row, i)` per operation.
template <class Gen, class G>
std::vector<varnak2::WitnessGeneratorRef> per_op_generators(const G& gate, size_t num_ops, size_t row) {
  std::vector<varnak2::WitnessGeneratorRef> res;
  res.reserve(num_ops);
  for (size_t i = 0; i < num_ops; ++i) res.push_back(varnak2::adapt_simple_generator(Gen(gate, row, i)));
  return res;
}

}  // namespace detail

template <class Derived, class Generator>
void U32OpsGate<Derived, Generator>::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_usize(dst, num_ops_);
}

template <class Derived, class Generator>
std::vector<field::QuadraticExtension> U32OpsGate<Derived, Generator>::eval_unfiltered(
    const varnak2::EvaluationVars& vars) const {
  const Derived& self = static_cast<const Derived&>(*this);
  return detail::eval_ext(self, vars, [&](auto wire, auto push) {
    for (size_t i = 0; i < num_ops_; ++i) self.template eval_op<field::QuadraticExtension>(i, wire, push);
  });
}

template <class Derived, class Generator>
void U32OpsGate<Derived, Generator>::eval_unfiltered_base_packed(const varnak2::EvaluationVarsBasePacked& vars,
                                                                 varnak2::StridedConstraintSink& sink) const {
  const Derived& self = static_cast<const Derived&>(*this);
  detail::eval_base(vars, sink, [&](auto wire, auto push) {
    for (size_t i = 0; i < num_ops_; ++i) self.template eval_op<field::GoldilocksField>(i, wire, push);
  });
}

template <class Derived, class Generator>
std::vector<field::GoldilocksField> U32OpsGate<Derived, Generator>::eval_unfiltered_base_batch(
    const varnak2::EvaluationVarsBaseBatch& vars) const {
  const Derived& self = static_cast<const Derived&>(*this);
  return detail::eval_base_batch_by_group(self, vars, num_ops_, [&](size_t i, auto wire, auto push) {
    self.template eval_op<GoldilocksField>(i, wire, push);
  });
}

template <class Derived, class Generator>
std::vector<varnak2::WitnessGeneratorRef> U32OpsGate<Derived, Generator>::generators(
    size_t row, std::span<const field::GoldilocksField>) const {
  return detail::per_op_generators<Generator>(static_cast<const Derived&>(*this), num_ops_, row);
}

template <class G>
void U32OpGenerator<G>::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const {
  gate.serialize(dst, common);
  varnak2::write_usize(dst, row);
  varnak2::write_usize(dst, i);
}

template <class G>
std::string U32OpGenerator<G>::debug_text(bool field_marker) const {
  return this->id() + " { gate: " + gate.id() + ", row: " + std::to_string(row) + ", i: " + std::to_string(i) +
         (field_marker ? std::string(", _phantom: ") + FIELD_MARKER : std::string()) + " }";
}

}  // namespace vyn_common_circuit::u32::gates
