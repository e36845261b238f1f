/*
 * Checks and fills many-operand 32-bit additions, packing independent operations into one gate
 * row. The gate fixes the wire layout and the constraints; the generator computes outputs and
 * limbs for one operation from its addends and carry-in. Both use the same index methods, so the
 * layout can be changed only there, together with the counts below.
 */
#pragma once
// The sum of num_addends 32-bit values plus a carry-in = result + 2^32 * carry_out,
// several operations to a row; result recomposed from sixteen 2-bit limbs, the carry
// from two (so at most 4 bits).

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "varnak2/iop/generator.hpp"
#include "vyn_common_circuit/u32/gates/u32_ops_gate.hpp"

namespace vyn_common_circuit::u32::gates {

// The carry limbs reach 15 at most. Fifteen addends and a carry-in, all 2^32 - 1, sum to 16 * 2^32
// - 16, giving carry 15 and result 2^32 - 16, which just fits.
class U32AddManyGate final : public varnak2::Gate {
 public:
  U32AddManyGate(size_t num_addends, size_t num_ops) : num_addends(num_addends), num_ops_(num_ops) {}
  static U32AddManyGate new_from_config(const varnak2::CircuitConfig& config, size_t num_addends);

  size_t ops() const { return num_ops_; }
  static size_t num_result_limbs();
  static size_t num_carry_limbs();
  static size_t num_limbs() { return num_result_limbs() + num_carry_limbs(); }

  // Each operation takes num_addends + 3 consecutive wires. With 5 addends, operation 1 has its
  // addends at 8 to 12, carry-in at 13, result at 14 and carry-out at 15.
  size_t wire_ith_op_jth_addend(size_t i, size_t j) const { return (num_addends + 3) * i + j; }
  size_t wire_ith_carry(size_t i) const { return (num_addends + 3) * i + num_addends; }
  size_t wire_ith_output_result(size_t i) const { return (num_addends + 3) * i + num_addends + 1; }
  size_t wire_ith_output_carry(size_t i) const { return (num_addends + 3) * i + num_addends + 2; }
  // Result limbs 0..15, then the two carry limbs.
  size_t wire_ith_output_jth_limb(size_t i, size_t j) const {
    // Limbs start after the value wires of all operations. With 5 addends and 3 operations that is
    // wire 24; operation 1 starts at 24 + 18 = 42, and its first carry limb is 58.
    return (num_addends + 3) * num_ops_ + num_limbs() * i + j;
  }

  std::string id() const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;
  // The evaluation variants must yield the same constraints in the same order, or proving and
  // verification disagree.
  std::vector<field::QuadraticExtension> eval_unfiltered(const varnak2::EvaluationVars& vars) const override;
  void eval_unfiltered_base_one(const varnak2::EvaluationVarsBase& vars,
                                varnak2::StridedConstraintSink& sink) const override;
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(
      const varnak2::EvaluationVarsBaseBatch& vars) const override;
  std::vector<varnak2::ExtensionTarget> eval_unfiltered_circuit(varnak2::CircuitBuilder& builder,
                                                                const varnak2::EvaluationTargets& vars) const override;
  std::vector<varnak2::WitnessGeneratorRef> generators(
      size_t row, std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return num_ops_ * (num_addends + 3 + num_limbs()); }
  size_t num_constants() const override { return 0; }
  // A 2-bit limb is checked by a product with one factor for each of its four values, hence degree
  // 4.
  size_t degree() const override { return 4; }
  size_t num_constraints() const override { return num_ops_ * (3 + num_limbs()); }

  size_t num_addends;

 private:
  size_t num_ops_;
};

class U32AddManyGenerator final : public U32OpGenerator<U32AddManyGate> {
 public:
  using U32OpGenerator::U32OpGenerator;

  std::string to_debug_string() const override;
  std::string id() const override { return "U32AddManyGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
};

// Suppresses implicit instantiation here; one source file must instantiate the template
// explicitly, or linking fails.
extern template class U32OpGenerator<U32AddManyGate>;

}  // namespace vyn_common_circuit::u32::gates
