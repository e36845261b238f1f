/*
 * Supplies small inner circuits with proofs, and evaluates an outer circuit straight from its
 * builder. make_inner_circuit returns built data together with a matching witness, which
 * prove_inner turns into a proof. LenientEvaluator does its work in the constructor: it seeds
 * constants and inputs, then runs generators until none makes progress; the accessors afterwards
 * only read that final state.
 */
#pragma once
// Inner circuits with real proofs for the recursion tests, and an evaluator that runs an
// outer builder's generators on a witness and reports, instead of failing the test,
// whether the result satisfies the circuit: no partition given two values and every
// row's constraints zero. Without the build step the spare operations of shared rows
// have no inputs, so their generators stay pending and their wires read as zero.

#include <numeric>
#include <optional>
#include <vector>

#include "circuit_eval_testing.hpp"
#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/gates/lookup_types.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "varnak2/plonk/prover.hpp"

namespace varnak2::recursion_testing {

using F = field::GoldilocksField;
using FE = field::QuadraticExtension;

inline F f(uint64_t v) { return F::from_canonical_u64(v); }

// Few queries and little work keep the verifying circuits small.
inline CircuitConfig inner_config(uint32_t proof_of_work_bits = 4) {
  CircuitConfig c;
  c.fri_config.num_query_rounds = 3;
  c.fri_config.proof_of_work_bits = proof_of_work_bits;
  c.security_bits = 8;
  return c;
}

struct InnerCircuit {
  CircuitData data;
  PartialWitness witness;
};

// A hash chain of Poseidon rows (at least 2^6 rows in all), arithmetic around it, two
// public inputs and optionally one lookup.
inline InnerCircuit make_inner_circuit(bool with_lookup, CircuitConfig config = inner_config()) {
  CircuitBuilder b(config);
  const Target x = b.new_virtual_target();
  const Target y = b.new_virtual_target();
  // z = 3xy + 5x, which for the witness x = 9 and y = 13 set below is 351 + 45 = 396, the first
  // public input.
  const Target z = b.arithmetic(f(3), f(5), x, y, x);
  HashOutTarget h = b.hash_n_to_hash_no_pad(std::vector<Target>{x, y, z});
  for (int i = 0; i < 40; ++i) {
    std::vector<Target> in(h.elements.begin(), h.elements.end());
    // Each link hashes five values, the four previous elements and z, so the chain depends on z at
    // every step.
    in.push_back(z);
    h = b.hash_n_to_hash_no_pad(in);
  }
  b.append_public_input(z);
  b.append_public_input(h.elements[0]);
  if (with_lookup) {
    std::vector<LookupEntry> table;
    for (uint16_t i = 0; i < 5; ++i) table.push_back({i, static_cast<uint16_t>(3 * i + 1)});
    const size_t lut = b.add_lookup_table_from_pairs(make_lookup_table(std::move(table)));
    const Target in = b.constant(f(2));
    const Target out = b.add_lookup_from_index(in, lut);
    // The table maps i to 3i + 1, so input 2 gives 7. Connecting the output to that constant makes
    // any other result a conflict; the lookup adds no public input.
    b.connect(out, b.constant(f(7)));
  }
  InnerCircuit inner{b.build(std::make_shared<SeededRandomSource>(1)), {}};
  (void)inner.witness.set_target(x, f(9));
  (void)inner.witness.set_target(y, f(13));
  return inner;
}

inline ProofWithPublicInputs prove_inner(const InnerCircuit& inner, uint64_t seed = 2) {
  SeededRandomSource rng(seed);
  auto proof = prove(inner.data, inner.witness, &rng);
  // Stops the program instead of returning an error, so callers can use the proof without a check.
  if (!proof) util::fatal("inner proof failed: " + proof.error().what());
  return std::move(*proof);
}

// Keeps a reference to the builder, which must outlive the evaluator and stay unchanged for the
// later row checks.
class LenientEvaluator {
 public:
  LenientEvaluator(const CircuitBuilder& builder, const PartialWitness& inputs)
      : builder_(builder),
        num_wires_(builder.config().num_wires),
        num_rows_(builder.row_count()),
        representatives_(circuit_eval::builder_representatives(builder)),
        witness_(num_wires_, num_rows_, representatives_) {
    // Constants go in before the inputs, so an input that contradicts a constant counts as a
    // conflict.
    for (const auto& [t, c] : builder.target_constants()) set(t, c);
    for (const auto& [t, v] : inputs.values_by_target) set(t, v);

    // Holds the generators created for the rows, while pending has plain pointers to them. It must
    // therefore live until the loop below ends.
    std::vector<WitnessGeneratorRef> row_generators;
    std::vector<const WitnessGenerator*> pending;
    for (size_t r = 0; r < num_rows_; ++r) {
      const auto& inst = builder.gate_instances()[r];
      for (auto& g : inst.gate_type->generators(r, inst.constants)) row_generators.push_back(std::move(g));
    }
    for (const auto& g : row_generators) pending.push_back(g.get());
    for (const auto& g : builder.generators()) pending.push_back(g.get());
    // Another pass starts only if the previous one finished at least one generator, so the loop
    // ends even when some can never run.
    for (bool progress = true; progress && !pending.empty();) {
      progress = false;
      std::vector<const WitnessGenerator*> still;
      for (const WitnessGenerator* g : pending) {
        GeneratedValues out;
        const bool done = g->run(witness_, out);
        // Writes are applied at once, so generators later in the same pass already see them. They
        // are applied whether or not the generator reports that it is done.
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

  std::optional<F> find(const Target& t) const { return witness_.find_target_value(t); }
  // An unset wire is indistinguishable from zero here; use find where the difference matters.
  F value(const Target& t) const { return find(t).value_or(F::ZERO); }
  FE ext(const ExtensionTarget& t) const { return FE(value(t[0]), value(t[1])); }
  size_t conflicts() const { return conflicts_; }
  size_t unfinished() const { return unfinished_; }

  size_t unsatisfied_rows() const {
    // Every row is evaluated against this one public input hash.
    static const HashOut hash{};
    size_t bad = 0;
    for (size_t r = 0; r < num_rows_; ++r) {
      const auto& inst = builder_.gate_instances()[r];
      std::vector<FE> constants(inst.constants.begin(), inst.constants.end());
      std::vector<FE> wires(inst.gate_type->num_wires());
      for (size_t c = 0; c < wires.size(); ++c) wires[c] = FE(value(Target::wire(r, c)));
      const auto res = inst.gate_type->eval_unfiltered(EvaluationVars{constants, wires, &hash});
      for (const FE& v : res)
        if (!v.is_zero()) {
          ++bad;
          // A row counts once, however many of its constraints fail.
          break;
        }
    }
    return bad;
  }

  // Ignores unfinished(), because spare operations leave generators pending in circuits that are
  // otherwise satisfied.
  bool satisfied() const { return conflicts_ == 0 && unsatisfied_rows() == 0; }

 private:
  void set(const Target& t, F v) {
    if (!witness_.set_target(t, v)) ++conflicts_;
  }

  const CircuitBuilder& builder_;
  size_t num_wires_;
  size_t num_rows_;
  // Declared before witness_, whose initializer reads it; members are initialized in declaration
  // order.
  std::vector<size_t> representatives_;
  PartitionWitness witness_;
  size_t conflicts_ = 0;
  size_t unfinished_ = 0;
};

}  // namespace varnak2::recursion_testing
