/*
 * Compares two equally long lists as multi-limb numbers whose last element is the most
 * significant, giving true for a <= b. Each pair of elements takes two comparison rows, one per
 * direction, and their results are folded into a running answer from the first element to the
 * last. Empty or equal lists give true.
 */
#include "vyn_common_circuit/u32/gadgets/multiple_comparison.hpp"

#include "util/assert.hpp"
#include "util/math.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/u32/gates/comparison.hpp"

namespace vyn_common_circuit::u32::gadgets {

using field::GoldilocksField;
using gates::ComparisonGate;
using varnak2::BoolTarget;
using varnak2::GateRef;
using varnak2::Target;

BoolTarget list_lte_circuit(varnak2::CircuitBuilder& builder, std::vector<Target> a, std::vector<Target> b,
                            size_t num_bits) {
  VYN_ASSERT_EQ(a.size(), b.size(), "Comparison must be between same number of inputs and outputs");
  // Gives chunks of at most two bits: 32 bits make 16 chunks.
  const size_t num_chunks = util::ceil_div_usize(num_bits, 2);
  const GateRef gate = GateRef::make<ComparisonGate>(num_bits, num_chunks);

  Target acc = builder.one();
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t le_row = builder.add_gate(gate, {});
    builder.connect(Target::wire(le_row, ComparisonGate::wire_first_input()), a[i]);
    builder.connect(Target::wire(le_row, ComparisonGate::wire_second_input()), b[i]);
    const Target le = Target::wire(le_row, ComparisonGate::wire_result_bool());

    const size_t ge_row = builder.add_gate(gate, {});
    builder.connect(Target::wire(ge_row, ComparisonGate::wire_first_input()), b[i]);
    builder.connect(Target::wire(ge_row, ComparisonGate::wire_second_input()), a[i]);
    const Target ge = Target::wire(ge_row, ComparisonGate::wire_result_bool());

    const Target eq = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ZERO, le, ge, le);
    const Target one = builder.one();
    const Target lt = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::NEG_ONE, one, one, ge);
    // A strict difference at this element overrides the answer so far, while equality keeps it. eq
    // and lt are never both 1, so acc stays 0 or 1. Example: a = {5, 1}, b = {3, 2} gives 0, then
    // 1.
    acc = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ONE, eq, acc, lt);
  }
  return BoolTarget::new_unsafe(acc);
}

}  // namespace vyn_common_circuit::u32::gadgets
