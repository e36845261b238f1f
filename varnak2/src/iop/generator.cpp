#include "varnak2/iop/generator.hpp"

#include "varnak2/iop/target_io.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"

namespace varnak2 {

std::expected<PartitionWitness, WitnessError> generate_partial_witness(PartialWitness inputs,
                                                                       const ProverOnlyCircuitData& prover_data,
                                                                       const CommonCircuitData& common_data) {
  const auto& generators = prover_data.generators;
  PartitionWitness witness(common_data.config.num_wires, common_data.degree(), prover_data.representatives);

  for (const auto& [target, value] : inputs.values_by_target)
    if (auto r = witness.set_target_returning_rep(target, value); !r) return std::unexpected(std::move(r.error()));

  const size_t n = generators.size();
  if (n == 0) return witness;

  std::vector<size_t> pending(n);
  for (size_t i = 0; i < n; ++i) pending[i] = i;
  std::vector<size_t> next;
  std::vector<bool> expired(n, false);
  size_t remaining = n;
  GeneratedValues buffer;
  std::vector<size_t> new_reps;

  while (!pending.empty()) {
    next.clear();
    for (const size_t g : pending) {
      if (expired[g]) continue;
      if (generators[g]->run(witness, buffer)) {
        expired[g] = true;
        --remaining;
      }

      new_reps.clear();
      new_reps.reserve(buffer.writes.size());
      for (const auto& [target, value] : buffer.writes) {
        auto r = witness.set_target_returning_rep(target, value);
        if (!r) return std::unexpected(std::move(r.error()));
        if (*r) new_reps.push_back(**r);
      }
      buffer.clear();

      for (const size_t rep : new_reps) {
        auto it = prover_data.watchers_by_rep.find(rep);
        if (it == prover_data.watchers_by_rep.end()) continue;
        for (const size_t w : it->second)
          if (!expired[w]) next.push_back(w);
      }
    }
    std::swap(pending, next);
  }

  if (remaining != 0) return std::unexpected(WitnessError::generators_not_run(remaining));
  return witness;
}

// ---- CopyGenerator ------------------------------------------------------------------

std::string CopyGenerator::to_debug_string() const {
  return "CopyGenerator { src: " + src.to_debug_string() + ", dst: " + dst.to_debug_string() + " }";
}

WitnessResult CopyGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  out.push(dst, witness.target_value(src));
  return {};
}

void CopyGenerator::serialize(util::ByteWriter& w, const CommonCircuitData&) const {
  write_target(w, src);
  write_target(w, dst);
}

// ---- RandomValueGenerator -----------------------------------------------------------

std::string RandomValueGenerator::to_debug_string() const {
  return "RandomValueGenerator { target: " + target.to_debug_string() + " }";
}

WitnessResult RandomValueGenerator::run_once(const PartitionWitness&, GeneratedValues& out) const {
  out.push(target, sample_field(*rng));
  return {};
}

void RandomValueGenerator::serialize(util::ByteWriter& w, const CommonCircuitData&) const { write_target(w, target); }

// ---- ConstantGenerator --------------------------------------------------------------

std::string ConstantGenerator::to_debug_string() const {
  return "ConstantGenerator { row: " + std::to_string(row) + ", constant_index: " + std::to_string(constant_index) +
         ", wire_index: " + std::to_string(wire_index) + ", constant: " + constant.to_string() + " }";
}

WitnessResult ConstantGenerator::run_once(const PartitionWitness&, GeneratedValues& out) const {
  out.push(Target::wire(row, wire_index), constant);
  return {};
}

void ConstantGenerator::serialize(util::ByteWriter& w, const CommonCircuitData&) const {
  write_usize(w, row);
  write_usize(w, constant_index);
  write_usize(w, wire_index);
  write_field(w, constant);
}

}  // namespace varnak2
