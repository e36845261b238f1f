#pragma once
// A run of Horner steps acc <- acc * alpha + c_i over one row with an extension alpha:
// from old_acc the row ends at old_acc * alpha^n + sum c_i * alpha^(n - 1 - i), held on
// its output wires. The coefficients are base-field values (one wire each) or extension
// values (two wires each); `D` is that width.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "util/codec.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2 {

template <size_t D>
class ReducingGateOf final : public Gate {
  static_assert(D == 1 || D == 2);

 public:
  // Extension values take two consecutive wires, component 0 first.
  static constexpr size_t WIRES_OUTPUT = 0;
  static constexpr size_t WIRES_ALPHA = 2;
  static constexpr size_t WIRES_OLD_ACC = 4;
  static constexpr size_t START_COEFFS = 6;

  explicit ReducingGateOf(size_t num_coeffs) : num_coeffs(num_coeffs) {}
  // The most coefficients that fit the row, with the coefficients on routed wires.
  static size_t max_coeffs_len(size_t num_wires, size_t num_routed_wires) {
    return std::min(num_wires >= 4 ? (num_wires - 4) / (D + 2) : 0,
                    num_routed_wires >= 6 ? (num_routed_wires - 6) / D : 0);
  }
  static ReducingGateOf new_from_config(const CircuitConfig& config) {
    return ReducingGateOf(max_coeffs_len(config.num_wires, config.num_routed_wires));
  }

  // First wire of coefficient i.
  static constexpr size_t coeff_wire(size_t i) { return START_COEFFS + D * i; }
  static constexpr size_t wire_coeff(size_t i)
    requires(D == 1)
  {
    return coeff_wire(i);
  }
  static constexpr size_t wires_coeff(size_t i)
    requires(D == 2)
  {
    return coeff_wire(i);
  }
  // First wire of accumulator i; the last accumulator is the output.
  size_t wires_accs(size_t i) const {
    return i + 1 == num_coeffs ? WIRES_OUTPUT : START_COEFFS + D * num_coeffs + 2 * i;
  }

  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override;
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars) const override;
  void eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const override;
  // The values of the per-point loop, computed step-major.
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const override;
  std::vector<WitnessGeneratorRef> generators(size_t row,
                                              std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return (D + 2) * num_coeffs + 4; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 2; }
  size_t num_constraints() const override { return 2 * num_coeffs; }

  size_t num_coeffs;
};

using ReducingGate = ReducingGateOf<1>;
using ReducingExtensionGate = ReducingGateOf<2>;

template <size_t D>
class ReducingGeneratorOf final : public SimpleGenerator {
 public:
  ReducingGeneratorOf(size_t row, ReducingGateOf<D> gate) : row(row), gate(gate) {}

  std::string to_debug_string() const override;
  std::string id() const override { return D == 1 ? "ReducingGenerator" : "ReducingExtensionGenerator"; }
  std::vector<Target> dependencies() const override;
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  ReducingGateOf<D> gate;
};

namespace reducing {
using ReducingGenerator = ReducingGeneratorOf<1>;
}  // namespace reducing

namespace reducing_extension {
using ReducingGenerator = ReducingGeneratorOf<2>;
}  // namespace reducing_extension

extern template class ReducingGateOf<1>;
extern template class ReducingGateOf<2>;
extern template class ReducingGeneratorOf<1>;
extern template class ReducingGeneratorOf<2>;

}  // namespace varnak2
