#pragma once
// list[index] for lists of 2^bits elements, several independent copies to a row. Each
// copy splits its index into boolean bits that recompose to it and folds the list
// pairwise by the bits, least significant first, down to the claimed element. Spare
// routed wires of the row carry some of the row's gate constants.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "util/assert.hpp"
#include "util/codec.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2 {

class RandomAccessGate final : public PackedEvaluableBase<RandomAccessGate> {
 public:
  // The fold keeps one pending value per level on the stack.
  static constexpr size_t MAX_BITS = 32;

  RandomAccessGate(size_t bits, size_t num_copies, size_t num_extra_constants)
      : bits(bits), num_copies(num_copies), num_extra_constants(num_extra_constants) {
    VYN_ASSERT(bits <= MAX_BITS, "random-access gate with too many index bits");
  }
  // As many copies as fit the row and the routed wires, then as many of the row's
  // constants as the remaining routed wires hold.
  static RandomAccessGate new_from_config(const CircuitConfig& config, size_t bits) {
    VYN_ASSERT(bits <= MAX_BITS, "random-access gate with too many index bits");
    const size_t v = size_t{1} << bits;
    const size_t copies = std::min(config.num_wires / (v + 2 + bits), config.num_routed_wires / (v + 2));
    const size_t extra = std::min(config.num_constants, config.num_routed_wires - (v + 2) * copies);
    return RandomAccessGate(bits, copies, extra);
  }

  size_t vec_size() const { return size_t{1} << bits; }
  size_t wire_access_index(size_t copy) const { return (vec_size() + 2) * copy; }
  size_t wire_claimed_element(size_t copy) const { return (vec_size() + 2) * copy + 1; }
  size_t wire_list_item(size_t i, size_t copy) const { return (vec_size() + 2) * copy + 2 + i; }
  size_t wire_extra_constant(size_t j) const { return (vec_size() + 2) * num_copies + j; }
  // The first wire that is never connected.
  size_t num_routed_wires() const { return (vec_size() + 2) * num_copies + num_extra_constants; }
  size_t wire_bit(size_t i, size_t copy) const { return num_routed_wires() + bits * copy + i; }

  // The record form; the id appends the extension degree.
  std::string to_debug_string() const;
  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override;
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars) const override;
  void eval_unfiltered_base_packed(const EvaluationVarsBasePacked& vars, StridedConstraintSink& sink) const;
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const override;
  std::vector<WitnessGeneratorRef> generators(size_t row,
                                              std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return wire_bit(0, num_copies); }
  size_t num_constants() const override { return num_extra_constants; }
  size_t degree() const override { return bits + 1; }
  size_t num_constraints() const override { return (bits + 2) * num_copies + num_extra_constants; }
  std::vector<std::pair<size_t, size_t>> extra_constant_wires() const override;

  size_t bits;
  size_t num_copies;
  size_t num_extra_constants;
};

// Fills one copy: the claimed element and the index bits.
class RandomAccessGenerator final : public SimpleGenerator {
 public:
  RandomAccessGenerator(size_t row, RandomAccessGate gate, size_t copy) : row(row), gate(gate), copy(copy) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "RandomAccessGenerator"; }
  std::vector<Target> dependencies() const override;
  // An index of 2^bits or more is an error: no witness can satisfy the copy, and the
  // generator stays pending instead of reading a wire outside the list.
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  RandomAccessGate gate;
  size_t copy;
};

}  // namespace varnak2
