#pragma once
// y = P(x) for the polynomial P of degree below n = 2^subgroup_bits through n extension
// values on the coset s * <g>, in one row. The generator fills the shifted point
// z = x / s and the partial barycentric sums; the interpolation runs over the subgroup
// points at z as a running (evaluation, product) pair, cut into chunks so that no
// constraint exceeds the gate's degree.

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "util/codec.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2 {

class CosetInterpolationGate final : public Gate {
 public:
  // The constraint degree is the largest that keeps max_degree with the fewest
  // intermediate pairs. Fatal below quadratic constraints and above 2^32 points.
  static CosetInterpolationGate with_max_degree(size_t subgroup_bits, size_t max_degree);

  size_t num_points() const { return size_t{1} << subgroup_bits; }
  // Intermediate (evaluation, product) pairs, one per chunk after the first.
  size_t num_intermediates() const { return (num_points() - 2) / (degree_ - 1); }

  static constexpr size_t WIRE_SHIFT = 0;
  // First wires of the extension quantities (component 1 on the next wire).
  static constexpr size_t wires_value(size_t i) { return 1 + 2 * i; }
  size_t wires_evaluation_point() const { return 2 * num_points() + 1; }
  size_t wires_evaluation_value() const { return 2 * num_points() + 3; }
  size_t wires_intermediate_eval(size_t i) const { return 2 * num_points() + 5 + 2 * i; }
  size_t wires_intermediate_prod(size_t i) const { return 2 * num_points() + 5 + 2 * num_intermediates() + 2 * i; }
  size_t wires_shifted_evaluation_point() const { return 2 * num_points() + 5 + 4 * num_intermediates(); }
  // Shift, values, evaluation point and value: the wires other targets connect to.
  size_t num_routed_wires() const { return 2 * num_points() + 5; }

  // Point range of chunk c: [0, degree) for the first, then degree - 1 points each.
  std::pair<size_t, size_t> chunk(size_t c) const;

  // The record form; the id appends the extension degree.
  std::string to_debug_string() const;
  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override;
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars) const override;
  void eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const override;
  std::vector<WitnessGeneratorRef> generators(size_t row,
                                              std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return wires_shifted_evaluation_point() + 2; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return degree_; }
  size_t num_constraints() const override { return 4 * num_intermediates() + 4; }

  size_t subgroup_bits;
  // Weight i belongs to the subgroup point g^i.
  std::vector<field::GoldilocksField> barycentric_weights;

  // g, the primitive root of order n (kept so evaluations do not recompute it).
  field::GoldilocksField subgroup_generator() const { return generator_; }

 private:
  CosetInterpolationGate(size_t subgroup_bits, size_t degree, std::vector<field::GoldilocksField> weights,
                         field::GoldilocksField generator)
      : subgroup_bits(subgroup_bits), barycentric_weights(std::move(weights)), degree_(degree), generator_(generator) {}

  size_t degree_;
  field::GoldilocksField generator_;
};

// One chunk of the barycentric recurrence at x, from (initial_eval, initial_partial_prod):
// per point, E <- E (x - d_j) + (w_j v_j) R and then R <- R (x - d_j). From (0, 1) over
// all points, E is the interpolant at x and R the product of the x - d_j.
std::pair<field::QuadraticExtension, field::QuadraticExtension> partial_interpolate(
    std::span<const field::GoldilocksField> domain, std::span<const field::QuadraticExtension> values,
    std::span<const field::GoldilocksField> barycentric_weights, const field::QuadraticExtension& x,
    const field::QuadraticExtension& initial_eval, const field::QuadraticExtension& initial_partial_prod);

std::pair<field::ExtensionAlgebra, field::ExtensionAlgebra> partial_interpolate_ext_algebra(
    std::span<const field::GoldilocksField> domain, std::span<const field::ExtensionAlgebra> values,
    std::span<const field::GoldilocksField> barycentric_weights, const field::ExtensionAlgebra& x,
    const field::ExtensionAlgebra& initial_eval, const field::ExtensionAlgebra& initial_partial_prod);

class InterpolationGenerator final : public SimpleGenerator {
 public:
  InterpolationGenerator(size_t row, CosetInterpolationGate gate);

  std::string to_debug_string() const override;
  std::string id() const override { return "InterpolationGenerator"; }
  std::vector<Target> dependencies() const override;
  // A zero shift is an error (the generator stays pending): there is no z = x / s.
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  CosetInterpolationGate gate;
  // g^0, ..., g^(n-1).
  std::vector<field::GoldilocksField> interpolation_domain;
};

}  // namespace varnak2
