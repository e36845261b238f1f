/*
 * Registers a fixed list of gate types with a builder, whether or not the circuit places them, so
 * that circuits of one kind start from a common gate set. Three public entry points choose the
 * variant and share one helper. Many gate sizes are derived from the builder's config, so two
 * circuits get identical gates only if those config values agree.
 */
#include "vyn_common_circuit/builder/pad_circuit.hpp"

#include <algorithm>

#include "field/goldilocks.hpp"
#include "util/assert.hpp"
#include "varnak2/gates/arithmetic_base.hpp"
#include "varnak2/gates/arithmetic_extension.hpp"
#include "varnak2/gates/base_sum.hpp"
#include "varnak2/gates/constant.hpp"
#include "varnak2/gates/multiplication_extension.hpp"
#include "varnak2/gates/poseidon.hpp"
#include "varnak2/gates/poseidon_mds.hpp"
#include "varnak2/gates/random_access.hpp"
#include "varnak2/gates/reducing.hpp"
#include "varnak2/gates/reducing_extension.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/u32/gates/comparison.hpp"

namespace vyn_common_circuit::builder {

namespace {

using varnak2::CircuitBuilder;
using varnak2::GateRef;

// A has the comparison gate but no coset interpolation, C the reverse, and B has both.
enum class SetKind { A, B, C };

void add_common_gates(CircuitBuilder& b, SetKind kind) {
  const auto& cfg = b.config();
  const size_t w = cfg.num_wires;
  const size_t r = cfg.num_routed_wires;
  const size_t k = cfg.num_constants;
  b.add_gate_to_gate_set(GateRef::make<varnak2::ConstantGate>(k));
  if (kind != SetKind::C) b.add_gate_to_gate_set(GateRef::make<u32::gates::ComparisonGate>(32, 16));
  // A copy uses 18 routed wires and 22 wires in all, and the scarcer supply decides. With 135
  // wires, 80 of them routed, and 2 constants, copies = min(6, 4) = 4, and min(2, 80 - 72) = 2
  // extra constants fit.
  const size_t copies = std::min(w / 22, r / 18);
  b.add_gate_to_gate_set(GateRef::make<varnak2::RandomAccessGate>(4, copies, std::min(k, r - 18 * copies)));
  if (kind != SetKind::A) b.add_gate_to_gate_set(GateRef::make<varnak2::CosetInterpolationGate>(new_coset_gate_with_max_degree(4, 8)));
  b.add_gate_to_gate_set(GateRef::make<varnak2::PoseidonGate>());
  b.add_gate_to_gate_set(GateRef::make<varnak2::PoseidonMdsGate>());
  b.add_gate_to_gate_set(GateRef::make<varnak2::ReducingGate>(43));
  b.add_gate_to_gate_set(GateRef::make<varnak2::ReducingExtensionGate>(32));
  b.add_gate_to_gate_set(GateRef::make<varnak2::ArithmeticGate>(r / 4));
  // An extension element takes two wires, so a multiply-add with four operands needs 8 routed
  // wires and a plain product with three needs 6; 80 routed wires hold 10 and 13 operations.
  b.add_gate_to_gate_set(GateRef::make<varnak2::ArithmeticExtensionGate>(r / 8));
  b.add_gate_to_gate_set(GateRef::make<varnak2::MulExtensionGate>(r / 6));
  // 63 = floor(log2(p - 1)) for the Goldilocks prime.
  b.add_gate_to_gate_set(GateRef::make<varnak2::BaseSumGate<2>>(std::min<size_t>(r - 1, 63)));
}

}  // namespace

// A present extra gate becomes part of the set, so circuits meant to match must pass the same one.
void add_vyn_type_a_common_gates(CircuitBuilder& builder, const std::optional<GateRef>& extra) {
  add_common_gates(builder, SetKind::A);
  if (extra) builder.add_gate_to_gate_set(*extra);
}

void add_vyn_type_b_common_gates(CircuitBuilder& builder) { add_common_gates(builder, SetKind::B); }

void add_vyn_type_c_common_gates(CircuitBuilder& builder) { add_common_gates(builder, SetKind::C); }

varnak2::CosetInterpolationGate new_coset_gate_with_max_degree(size_t subgroup_bits, size_t max_degree) {
  VYN_ASSERT(max_degree >= 2, "need at least quadratic constraints");
  // The field has subgroups of order 2^n only up to n = TWO_ADICITY, so a larger request has no
  // interpolation domain.
  VYN_ASSERT(subgroup_bits <= field::GoldilocksField::TWO_ADICITY, "assertion failed: n_log <= Self::TWO_ADICITY");
  return varnak2::CosetInterpolationGate::with_max_degree(subgroup_bits, max_degree);
}

}  // namespace vyn_common_circuit::builder
