#pragma once
// Evaluates a builder's circuit without proving, for circuits too large for the
// pass-by-pass evaluator: generators re-run only when a partition they watch is filled.
// A generator can be replaced by a forging one; the outcome says whether every row's
// constraints hold, every generator ran and no partition was set twice.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmpxx.h>

#include "circuit_eval_testing.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/crypto/secp256k1/biguint.hpp"

namespace secp_eval {

using field::GoldilocksField;
using varnak2::Target;

// Runs the wrapped generator, then replaces what it wrote to the forged targets.
class ForgingGenerator final : public varnak2::WitnessGenerator {
 public:
  using Forge = std::function<std::map<Target, GoldilocksField>(const varnak2::PartitionWitness&)>;
  // Rewrites the run's writes in place, in the order the generator made them.
  using Rewrite = std::function<void(const varnak2::PartitionWitness&,
                                     std::vector<std::pair<Target, GoldilocksField>>&)>;
  ForgingGenerator(const varnak2::WitnessGenerator* inner, Forge forge, Rewrite rewrite = {})
      : inner_(inner), forge_(std::move(forge)), rewrite_(std::move(rewrite)) {}
  // Owning form, for the generator list of a built circuit.
  ForgingGenerator(varnak2::WitnessGeneratorRef inner, Forge forge)
      : owned_(std::move(inner)), inner_(owned_.get()), forge_(std::move(forge)) {}

  std::string to_debug_string() const override { return "Forging(" + inner_->to_debug_string() + ")"; }
  std::string id() const override { return inner_->id(); }
  std::vector<Target> watch_list() const override { return inner_->watch_list(); }
  bool run(const varnak2::PartitionWitness& witness, varnak2::GeneratedValues& out) const override {
    varnak2::GeneratedValues own;
    if (!inner_->run(witness, own)) return false;
    if (forge_) {
      const auto forged = forge_(witness);
      for (auto& [t, v] : own.writes)
        if (auto it = forged.find(t); it != forged.end()) v = it->second;
    }
    if (rewrite_) rewrite_(witness, own.writes);
    for (const auto& [t, v] : own.writes) out.push(t, v);
    return true;
  }
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override {
    inner_->serialize(dst, common);
  }

 private:
  varnak2::WitnessGeneratorRef owned_;
  const varnak2::WitnessGenerator* inner_;
  Forge forge_;
  Rewrite rewrite_;
};

// Which builder generator to forge: the `nth` (from 0) with this id.
struct ForgeSpec {
  std::string id;
  size_t nth = 0;
  ForgingGenerator::Forge forge;
  ForgingGenerator::Rewrite rewrite = {};
};

class FastEvaluator {
 public:
  FastEvaluator(const varnak2::CircuitBuilder& b, const varnak2::PartialWitness& inputs,
                std::vector<ForgeSpec> forges = {})
      : builder_(b),
        num_wires_(b.config().num_wires),
        num_rows_(b.row_count()),
        reps_(circuit_eval::builder_representatives(b)),
        witness_(num_wires_, num_rows_, reps_) {
    for (const auto& [t, c] : b.target_constants()) set(t, c);
    for (const auto& [t, v] : inputs.values_by_target) set(t, v);

    // Never-taken operations of open rows get no generators, as in the build.
    std::map<size_t, size_t> used_ops;
    for (const auto& [gate, slot] : b.open_slots())
      for (const auto& [params, entry] : slot.current_slot) used_ops[entry.first] = entry.second;
    for (size_t r = 0; r < num_rows_; ++r) {
      const auto& inst = b.gate_instances()[r];
      auto gens = inst.gate_type->generators(r, inst.constants);
      if (auto it = used_ops.find(r); it != used_ops.end() && it->second < gens.size()) gens.resize(it->second);
      for (auto& g : gens) owned_.push_back(std::move(g));
    }
    for (const auto& g : owned_) gens_.push_back(g.get());
    std::map<std::string, size_t> seen;
    for (const auto& g : b.generators()) {
      const varnak2::WitnessGenerator* p = g.get();
      const size_t k = seen[g->id()]++;
      for (const ForgeSpec& f : forges)
        if (f.id == g->id() && f.nth == k) {
          forged_.push_back(std::make_unique<ForgingGenerator>(p, f.forge, f.rewrite));
          p = forged_.back().get();
          ++forged_count_;
        }
      gens_.push_back(p);
    }

    std::vector<std::vector<size_t>> watchers(reps_.size());
    for (size_t i = 0; i < gens_.size(); ++i)
      for (const Target& t : gens_[i]->watch_list()) watchers[reps_[t.index(num_wires_, num_rows_)]].push_back(i);

    std::vector<bool> done(gens_.size(), false);
    std::vector<size_t> queue(gens_.size());
    for (size_t i = 0; i < gens_.size(); ++i) queue[i] = gens_.size() - 1 - i;  // popped in list order
    std::vector<size_t> next;
    varnak2::GeneratedValues out;
    while (!queue.empty()) {
      const size_t g = queue.back();
      queue.pop_back();
      if (done[g]) continue;
      out.clear();
      done[g] = gens_[g]->run(witness_, out);
      for (const auto& [t, v] : out.writes) {
        const auto r = witness_.set_target_returning_rep(t, v);
        if (!r) {
          conflicts_.push_back(r.error().what());
          continue;
        }
        if (*r)
          for (size_t w : watchers[**r])
            if (!done[w]) queue.push_back(w);
      }
    }
    for (bool d : done) unfinished_ += !d;
  }

  std::optional<GoldilocksField> find(const Target& t) const { return witness_.find_target_value(t); }
  GoldilocksField value(const Target& t) const { return find(t).value_or(GoldilocksField::ZERO); }
  mpz_class biguint(const vyn_common_circuit::crypto::secp256k1::BigUintTarget& x) const {
    mpz_class v = 0;
    for (size_t i = x.num_limbs(); i-- > 0;) {
      v <<= 32;
      v += mpz_class(static_cast<unsigned long>(value(x.limbs[i].target).to_canonical_u64()));
    }
    return v;
  }
  size_t unfinished_generators() const { return unfinished_; }
  size_t forged_count() const { return forged_count_; }
  const std::vector<std::string>& conflicts() const { return conflicts_; }

  // The first failing row constraint, if any.
  std::optional<std::string> first_failing_row() const {
    static const varnak2::HashOut hash{};
    for (size_t r = 0; r < num_rows_; ++r) {
      const auto& inst = builder_.gate_instances()[r];
      std::vector<field::QuadraticExtension> constants(inst.constants.begin(), inst.constants.end());
      std::vector<field::QuadraticExtension> wires(inst.gate_type->num_wires());
      for (size_t c = 0; c < wires.size(); ++c) wires[c] = field::QuadraticExtension(value(Target::wire(r, c)));
      const auto res = inst.gate_type->eval_unfiltered(varnak2::EvaluationVars{constants, wires, &hash});
      for (size_t k = 0; k < res.size(); ++k)
        if (!res[k].is_zero())
          return "row " + std::to_string(r) + " (" + inst.gate_type.id() + ") constraint " + std::to_string(k);
    }
    return std::nullopt;
  }

  // A proof could be made from this witness.
  bool satisfied() const { return unfinished_ == 0 && conflicts_.empty() && !first_failing_row(); }
  std::string why() const {
    std::string s = "unfinished " + std::to_string(unfinished_);
    if (!conflicts_.empty()) s += "; conflict: " + conflicts_.front();
    if (auto r = first_failing_row()) s += "; failing " + *r;
    return s;
  }

 private:
  void set(const Target& t, GoldilocksField v) {
    if (auto r = witness_.set_target(t, v); !r) conflicts_.push_back(r.error().what());
  }

  const varnak2::CircuitBuilder& builder_;
  size_t num_wires_, num_rows_;
  std::vector<size_t> reps_;
  varnak2::PartitionWitness witness_;
  std::vector<varnak2::WitnessGeneratorRef> owned_;
  std::vector<std::unique_ptr<ForgingGenerator>> forged_;
  std::vector<const varnak2::WitnessGenerator*> gens_;
  std::vector<std::string> conflicts_;
  size_t unfinished_ = 0;
  size_t forged_count_ = 0;
};

// How many builder generators have this id.
inline size_t count_generators(const varnak2::CircuitBuilder& b, const std::string& id) {
  size_t n = 0;
  for (const auto& g : b.generators()) n += g->id() == id;
  return n;
}

inline varnak2::CircuitConfig wide_config() { return varnak2::CircuitConfig::wide_recursion_config(); }

inline mpz_class hex(const char* s) { return mpz_class(s, 16); }

}  // namespace secp_eval

namespace secp_eval {

// Expected serialised forms: a virtual target is the flag byte 0 and its index; a list
// is its length as a little-endian word, then its targets.
inline void put_word(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_virtual(std::vector<uint8_t>& out, uint64_t index) {
  out.push_back(0);
  put_word(out, index);
}
inline void put_virtual_list(std::vector<uint8_t>& out, const std::vector<Target>& ts) {
  put_word(out, ts.size());
  for (const Target& t : ts) put_virtual(out, t.virtual_index());
}

}  // namespace secp_eval
