#pragma once
// Witness generators and the fixed point that completes a witness.
//
// Every generator of the system is a `SimpleGenerator` (fixed dependencies, one run once
// they are all known) held behind a `SimpleGeneratorAdapter` as a `WitnessGenerator`.
// `generate_partial_witness` seeds a `PartitionWitness` with the caller's values and
// re-runs the generators that watch newly filled partitions until nothing is pending.

#include <concepts>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "field/goldilocks.hpp"
#include "util/codec.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/iop/witness.hpp"

namespace varnak2 {

struct CommonCircuitData;
struct ProverOnlyCircuitData;

class WitnessGenerator {
 public:
  virtual ~WitnessGenerator() = default;

  virtual std::string to_debug_string() const = 0;
  // The generator type's name.
  virtual std::string id() const = 0;
  // Targets whose values can make this generator runnable; only membership matters.
  virtual std::vector<Target> watch_list() const = 0;
  // One attempt; true when finished, never to run again.
  virtual bool run(const PartitionWitness& witness, GeneratedValues& out) const = 0;
  // Appends the generator's parameters (the run-time type is told by `id`).
  virtual void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const = 0;
};

using WitnessGeneratorRef = std::unique_ptr<WitnessGenerator>;

class SimpleGenerator {
 public:
  virtual ~SimpleGenerator() = default;

  virtual std::string to_debug_string() const = 0;
  virtual std::string id() const = 0;
  // The targets `run_once` reads, computed from the fields on every call.
  virtual std::vector<Target> dependencies() const = 0;
  // Computes the outputs from the dependencies and appends them to `out`. An error leaves
  // the generator pending; what was appended before it stays and is merged.
  virtual WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const = 0;
  virtual void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const = 0;
};

template <class G>
  requires std::derived_from<G, SimpleGenerator>
class SimpleGeneratorAdapter final : public WitnessGenerator {
 public:
  explicit SimpleGeneratorAdapter(G inner) : inner(std::move(inner)) {}

  std::string to_debug_string() const override {
    return "SimpleGeneratorAdapter { _phantom: PhantomData<GoldilocksField>, inner: " + inner.to_debug_string() + " }";
  }
  std::string id() const override { return inner.id(); }
  std::vector<Target> watch_list() const override { return inner.dependencies(); }
  bool run(const PartitionWitness& witness, GeneratedValues& out) const override {
    const std::vector<Target> deps = inner.dependencies();
    if (!witness.has_values_for(deps)) return false;
    return inner.run_once(witness, out).has_value();
  }
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override {
    inner.serialize(dst, common);
  }

  G inner;
};

// Wraps a simple generator in its adapter, on the heap.
template <class G>
  requires std::derived_from<std::remove_cvref_t<G>, SimpleGenerator>
WitnessGeneratorRef adapt_simple_generator(G&& g) {
  using T = std::remove_cvref_t<G>;
  return std::make_unique<SimpleGeneratorAdapter<T>>(std::forward<G>(g));
}

// Completes `inputs` into the partition witness: every generator is attempted in list
// order once, then each is retried only when a partition it watches receives its first
// value. Errors: a conflicting value ("Partition containing ... was set twice ..."), or
// "{n} generators weren't run" when generators are still unfinished at the end.
std::expected<PartitionWitness, WitnessError> generate_partial_witness(PartialWitness inputs,
                                                                       const ProverOnlyCircuitData& prover_data,
                                                                       const CommonCircuitData& common_data);

// ---- the generators the build step creates ------------------------------------------

// Copies the source's value to the destination.
class CopyGenerator final : public SimpleGenerator {
 public:
  CopyGenerator(Target src, Target dst) : src(src), dst(dst) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "CopyGenerator"; }
  std::vector<Target> dependencies() const override { return {src}; }
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst_bytes, const CommonCircuitData& common) const override;

  Target src;
  Target dst;
};

// Gives its target a uniform random value (unused public-input wires and the like).
class RandomValueGenerator final : public SimpleGenerator {
 public:
  explicit RandomValueGenerator(Target target, std::shared_ptr<RandomSource> rng = os_random_source())
      : target(target), rng(std::move(rng)) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "RandomValueGenerator"; }
  std::vector<Target> dependencies() const override { return {}; }
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  Target target;
  std::shared_ptr<RandomSource> rng;
};

// Writes `constant` to wire (`row`, `wire_index`), which carries gate constant
// `constant_index` of that row.
class ConstantGenerator final : public SimpleGenerator {
 public:
  ConstantGenerator(size_t row, size_t constant_index, size_t wire_index, field::GoldilocksField constant)
      : row(row), constant_index(constant_index), wire_index(wire_index), constant(constant) {}

  void set_constant(field::GoldilocksField c) { constant = c; }

  std::string to_debug_string() const override;
  std::string id() const override { return "ConstantGenerator"; }
  std::vector<Target> dependencies() const override { return {}; }
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  size_t constant_index;
  size_t wire_index;
  field::GoldilocksField constant;
};

}  // namespace varnak2
