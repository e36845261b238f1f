#pragma once
// Evaluates what a circuit builder has assembled, without the build step: copy
// constraints joined into partitions, constants seeded from the builder's constant map,
// then every row's generators and the builder's own generators run to a fixed point.
// Afterwards every row can be checked against its gate's native constraints.

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace circuit_eval {

// For every flat target index of the builder's rows and virtual targets, the flat index
// of its copy-constraint partition's representative.
inline std::vector<size_t> builder_representatives(const varnak2::CircuitBuilder& b) {
  const size_t num_wires = b.config().num_wires;
  const size_t rows = b.row_count();
  std::vector<size_t> parent(rows * num_wires + b.virtual_target_count());
  std::iota(parent.begin(), parent.end(), size_t{0});
  const auto find_root = [&parent](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (const auto& cc : b.copy_constraints()) {
    const size_t x = find_root(cc.pair.first.index(num_wires, rows));
    const size_t y = find_root(cc.pair.second.index(num_wires, rows));
    parent[x] = y;
  }
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = find_root(i);
  return parent;
}

using field::GoldilocksField;
using field::QuadraticExtension;
using varnak2::CircuitBuilder;
using varnak2::ExtensionTarget;
using varnak2::Target;

class CircuitEvaluator {
 public:
  // Fails the current test (and leaves the witness partial) on a conflicting value.
  CircuitEvaluator(const CircuitBuilder& builder, const varnak2::PartialWitness& inputs)
      : builder_(builder),
        num_wires_(builder.config().num_wires),
        num_rows_(builder.row_count()),
        representatives_(builder_representatives(builder)),
        witness_(num_wires_, num_rows_, representatives_) {
    for (const auto& [t, c] : builder.target_constants()) set(t, c);
    for (const auto& [t, v] : inputs.values_by_target) set(t, v);

    std::vector<varnak2::WitnessGeneratorRef> row_generators;
    std::vector<const varnak2::WitnessGenerator*> pending;
    for (size_t r = 0; r < num_rows_; ++r) {
      const auto& inst = builder.gate_instances()[r];
      for (auto& g : inst.gate_type->generators(r, inst.constants)) row_generators.push_back(std::move(g));
    }
    for (const auto& g : row_generators) pending.push_back(g.get());
    for (const auto& g : builder.generators()) pending.push_back(g.get());

    for (bool progress = true; progress && !pending.empty();) {
      progress = false;
      std::vector<const varnak2::WitnessGenerator*> still;
      for (const varnak2::WitnessGenerator* g : pending) {
        varnak2::GeneratedValues out;
        const bool done = g->run(witness_, out);
        for (const auto& [t, v] : out.writes) set(t, v);
        if (done)
          progress = true;
        else
          still.push_back(g);
      }
      pending = std::move(still);
    }
    unfinished_ = pending.size();
  }

  std::optional<GoldilocksField> find(const Target& t) const { return witness_.find_target_value(t); }
  GoldilocksField value(const Target& t) const {
    const auto v = find(t);
    EXPECT_TRUE(v.has_value()) << "no value for " << t.to_debug_string();
    return v.value_or(GoldilocksField::ZERO);
  }
  QuadraticExtension ext(const ExtensionTarget& t) const { return QuadraticExtension(value(t[0]), value(t[1])); }
  size_t unfinished_generators() const { return unfinished_; }

  // Every row's native constraints vanish on the completed wire values.
  void expect_rows_satisfied() const {
    static const varnak2::HashOut hash{};
    for (size_t r = 0; r < num_rows_; ++r) {
      const auto& inst = builder_.gate_instances()[r];
      std::vector<QuadraticExtension> constants(inst.constants.begin(), inst.constants.end());
      std::vector<QuadraticExtension> wires(inst.gate_type->num_wires());
      for (size_t c = 0; c < wires.size(); ++c) {
        const auto v = find(Target::wire(r, c));
        wires[c] = QuadraticExtension(v.value_or(GoldilocksField::ZERO));
      }
      const auto res = inst.gate_type->eval_unfiltered(varnak2::EvaluationVars{constants, wires, &hash});
      for (size_t k = 0; k < res.size(); ++k)
        EXPECT_TRUE(res[k].is_zero()) << "row " << r << " (" << inst.gate_type.id() << ") constraint " << k;
    }
  }

 private:
  void set(const Target& t, GoldilocksField v) {
    const auto r = witness_.set_target(t, v);
    EXPECT_TRUE(r.has_value()) << (r ? std::string() : r.error().what());
  }

  const CircuitBuilder& builder_;
  size_t num_wires_;
  size_t num_rows_;
  std::vector<size_t> representatives_;
  varnak2::PartitionWitness witness_;
  size_t unfinished_ = 0;
};

// Rows of the builder whose gate id is `id`.
inline size_t rows_of(const CircuitBuilder& b, const std::string& id) {
  size_t n = 0;
  for (const auto& inst : b.gate_instances()) n += inst.gate_type.id() == id;
  return n;
}

}  // namespace circuit_eval
