#pragma once
// The wire layout of the lookup argument. `LookupGate` rows hold looked-up pairs (slot
// i: input on wire 2i, output on 2i + 1); `LookupTableGate` rows hold the table (slot
// i: input 3i, output 3i + 1, multiplicity 3i + 2). Neither has constraints of its own:
// the lookup argument ties the pairs to the table on the rows its selectors mark.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "varnak2/gates/gate.hpp"
#include "varnak2/gates/lookup_types.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"

namespace varnak2 {

using LutHash = std::array<uint8_t, 32>;

// Keccak-256 of the entries, each as input then output, 2 bytes little-endian each.
LutHash lut_hash(const std::vector<LookupEntry>& table);

// The table's position in the circuit's list: by identity, else by equal contents
// (first match); fatal "The associated lookup table couldn't be found." otherwise.
size_t lookup_table_index(const CommonCircuitData& common, const LookupTable& lut);

class LookupGate final : public PackedEvaluableBase<LookupGate> {
 public:
  LookupGate(LookupTable lut, size_t num_slots);
  static LookupGate new_from_table(const CircuitConfig& config, LookupTable lut) {
    return LookupGate(std::move(lut), config.num_routed_wires / 2);
  }

  static constexpr size_t wire_ith_looking_inp(size_t i) { return 2 * i; }
  static constexpr size_t wire_ith_looking_out(size_t i) { return 2 * i + 1; }

  // LookupGate {num_slots: 40, lut_hash: [..32 bytes..]}
  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars&) const override { return {}; }
  void eval_unfiltered_base_packed(const EvaluationVarsBasePacked&, StridedConstraintSink&) const {}
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder&, const EvaluationTargets&) const override {
    return {};
  }
  std::vector<WitnessGeneratorRef> generators(size_t row, std::span<const field::GoldilocksField>) const override;
  size_t num_wires() const override { return 2 * num_slots; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 0; }
  size_t num_constraints() const override { return 0; }

  LookupTable lut;
  size_t num_slots;
  LutHash lut_hash;
};

class LookupTableGate final : public PackedEvaluableBase<LookupTableGate> {
 public:
  LookupTableGate(LookupTable lut, size_t num_slots, size_t last_lut_row);
  static LookupTableGate new_from_table(const CircuitConfig& config, LookupTable lut, size_t last_lut_row) {
    return LookupTableGate(std::move(lut), config.num_routed_wires / 3, last_lut_row);
  }

  static constexpr size_t wire_ith_looked_inp(size_t i) { return 3 * i; }
  static constexpr size_t wire_ith_looked_out(size_t i) { return 3 * i + 1; }
  static constexpr size_t wire_ith_multiplicity(size_t i) { return 3 * i + 2; }

  // LookupTableGate {num_slots: 26, lut_hash: [...], last_lut_row: 7}
  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars&) const override { return {}; }
  void eval_unfiltered_base_packed(const EvaluationVarsBasePacked&, StridedConstraintSink&) const {}
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder&, const EvaluationTargets&) const override {
    return {};
  }
  std::vector<WitnessGeneratorRef> generators(size_t row, std::span<const field::GoldilocksField>) const override;
  size_t num_wires() const override { return 3 * num_slots; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 0; }
  size_t num_constraints() const override { return 0; }

  LookupTable lut;
  size_t num_slots;
  LutHash lut_hash;
  // The lowest row of this table's gates (T0).
  size_t last_lut_row;
};

// Fills the output of one looked-up pair from its input.
class LookupGenerator final : public SimpleGenerator {
 public:
  LookupGenerator(size_t row, LookupTable lut, size_t slot_nb) : row(row), lut(std::move(lut)), slot_nb(slot_nb) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "LookupGenerator"; }
  std::vector<Target> dependencies() const override {
    return {Target::wire(row, LookupGate::wire_ith_looking_inp(slot_nb))};
  }
  // "Incorrect input value provided" for an input that is not in the table.
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  LookupTable lut;
  size_t slot_nb;
};

// Writes the table entry of one slot of a table row. Rows run from the top down: the
// highest table row holds entries 0 to num_slots - 1; slots past the end repeat entry 0.
class LookupTableGenerator final : public SimpleGenerator {
 public:
  LookupTableGenerator(size_t row, LookupTable lut, size_t slot_nb, size_t num_slots, size_t last_lut_row)
      : row(row), lut(std::move(lut)), slot_nb(slot_nb), num_slots(num_slots), last_lut_row(last_lut_row) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "LookupTableGenerator"; }
  std::vector<Target> dependencies() const override { return {}; }
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  // The index of the entry this slot holds, before the repeat of entry 0.
  size_t entry_index() const;

  size_t row;
  LookupTable lut;
  size_t slot_nb;
  size_t num_slots;
  size_t last_lut_row;
};

}  // namespace varnak2
