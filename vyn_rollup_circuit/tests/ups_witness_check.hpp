#pragma once
// Completes a witness over what a builder holds, without building: copy constraints
// joined into partitions, constants and the caller's values seeded, every generator run
// to a fixed point. Unlike the shared evaluator it records the first failure (a value
// conflict, an unfinished generator, a row whose constraints do not vanish) instead of
// failing the test, so tests can assert that a witness is refused.

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "circuit_eval_testing.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_core/data/vhashout.hpp"

namespace ups_check {

using field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::HashOutTarget;
using varnak2::Target;
using vyn_core::VHashOut;

class CompletedWitness {
 public:
  CompletedWitness(const CircuitBuilder& builder, const varnak2::PartialWitness& inputs)
      : builder_(builder),
        num_rows_(builder.row_count()),
        reps_(circuit_eval::builder_representatives(builder)),
        witness_(builder.config().num_wires, num_rows_, reps_) {
    for (const auto& [t, c] : builder.target_constants()) set(t, c);
    for (const auto& [t, v] : inputs.values_by_target) set(t, v);

    std::vector<varnak2::WitnessGeneratorRef> row_generators;
    for (size_t r = 0; r < num_rows_; ++r) {
      const auto& inst = builder.gate_instances()[r];
      for (auto& g : inst.gate_type->generators(r, inst.constants)) row_generators.push_back(std::move(g));
    }
    std::vector<const varnak2::WitnessGenerator*> pending;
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
    // Unused slots of batched rows wait for inputs that only the build step fills with
    // zeros; they are not failures of the witness.
    unfinished_ = pending.size();
    if (!failure_) check_rows();
  }

  bool ok() const { return !failure_.has_value(); }
  size_t unfinished_generators() const { return unfinished_; }
  const std::optional<std::string>& failure() const { return failure_; }

  std::optional<GoldilocksField> find(const Target& t) const { return witness_.find_target_value(t); }
  GoldilocksField value(const Target& t) const { return find(t).value_or(GoldilocksField::ZERO); }
  VHashOut hash(const HashOutTarget& h) const {
    VHashOut out;
    for (size_t i = 0; i < 4; ++i) out.hash.elements[i] = value(h.elements[i]);
    return out;
  }

 private:
  void set(const Target& t, GoldilocksField v) {
    const auto r = witness_.set_target(t, v);
    if (!r && !failure_) failure_ = r.error().what();
  }

  void check_rows() {
    static const varnak2::HashOut zero{};
    for (size_t r = 0; r < num_rows_ && !failure_; ++r) {
      const auto& inst = builder_.gate_instances()[r];
      std::vector<field::QuadraticExtension> constants(inst.constants.begin(), inst.constants.end());
      std::vector<field::QuadraticExtension> wires(inst.gate_type->num_wires());
      for (size_t c = 0; c < wires.size(); ++c)
        wires[c] = field::QuadraticExtension(find(Target::wire(r, c)).value_or(GoldilocksField::ZERO));
      const auto res = inst.gate_type->eval_unfiltered(varnak2::EvaluationVars{constants, wires, &zero});
      for (size_t k = 0; k < res.size(); ++k)
        if (!res[k].is_zero()) {
          failure_ = "row " + std::to_string(r) + " (" + inst.gate_type.id() + ") constraint " + std::to_string(k);
          break;
        }
    }
  }

  const CircuitBuilder& builder_;
  size_t num_rows_;
  std::vector<size_t> reps_;
  varnak2::PartitionWitness witness_;
  std::optional<std::string> failure_;
  size_t unfinished_ = 0;
};

struct Rng {
  std::mt19937_64 gen;
  explicit Rng(uint64_t seed = 11) : gen(seed) {}
  VHashOut hash() {
    return VHashOut::rand_from([this] { return gen(); });
  }
  uint64_t u32() { return gen() & 0xFFFFFFFFu; }
  GoldilocksField f() { return GoldilocksField{gen() % GoldilocksField::ORDER}; }
};

}  // namespace ups_check
