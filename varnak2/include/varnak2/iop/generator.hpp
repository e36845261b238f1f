#pragma once
// Witness generators and the fixed point that completes a witness.
//
// Every generator of the system is a `SimpleGenerator` (fixed dependencies, one run once
// they are all known) held behind a `SimpleGeneratorAdapter` as a `WitnessGenerator`.
// `generate_partial_witness` seeds a `PartitionWitness` with the caller's values and
// re-runs the generators that watch newly filled partitions until nothing is pending.
// A `GeneratorIndex`, built once with the circuit, holds every generator's dependencies
// as partition numbers and the watchers of each partition in flat arrays, so a run
// tests readiness without asking the generator and allocates nothing per attempt.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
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
  // True when `watch_list` is exactly what `run` waits for, so that a caller that has
  // seen every watched partition filled may call `run_ready` instead.
  virtual bool runs_when_watched_known() const { return false; }
  // `run` without the readiness test; only for `runs_when_watched_known` generators.
  virtual bool run_ready(const PartitionWitness& witness, GeneratedValues& out) const { return run(witness, out); }
  // False when runs draw from shared state (a random source): such runs keep list order.
  virtual bool is_parallel_safe() const { return true; }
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
  // False when `run_once` draws from shared state, so that runs must keep list order.
  virtual bool is_parallel_safe() const { return true; }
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
  bool runs_when_watched_known() const override { return true; }
  bool run_ready(const PartitionWitness& witness, GeneratedValues& out) const override {
    return inner.run_once(witness, out).has_value();
  }
  bool is_parallel_safe() const override { return inner.is_parallel_safe(); }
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

// The generators' dependencies and watchers in flat arrays, by partition representative.
class GeneratorIndex {
 public:
  enum class Kind : uint8_t {
    General,     // asks `run` itself whether it can run
    Parallel,    // ready when its dependencies are known; may run beside others
    Sequential,  // ready when its dependencies are known; runs in list order
  };

  GeneratorIndex() = default;

  // `representatives` maps flat target indices to representatives; the watchers come
  // from `watchers_by_rep` as they stand.
  static GeneratorIndex build(const std::vector<WitnessGeneratorRef>& generators,
                              std::span<const size_t> representatives,
                              const std::map<size_t, std::vector<size_t>>& watchers_by_rep, size_t num_wires,
                              size_t num_rows);

  // True when built for this many generators over this many partitions.
  bool fits(size_t num_generators, size_t num_representatives) const {
    return kinds_.size() == num_generators && num_generators != 0 && num_reps_ == num_representatives;
  }

  size_t num_generators() const { return kinds_.size(); }
  Kind kind(size_t g) const { return kinds_[g]; }
  std::span<const uint32_t> dependencies(size_t g) const {
    return {dep_reps_.data() + dep_start_[g], dep_reps_.data() + dep_start_[g + 1]};
  }
  std::span<const uint32_t> watchers(size_t rep) const {
    if (rep + 1 >= watch_start_.size()) return {};
    return {watchers_.data() + watch_start_[rep], watchers_.data() + watch_start_[rep + 1]};
  }

 private:
  std::vector<Kind> kinds_;
  std::vector<uint32_t> dep_start_, dep_reps_;
  std::vector<uint32_t> watch_start_, watchers_;
  size_t num_reps_ = 0;
};

// Completes `inputs` into the partition witness: every generator is attempted in list
// order once, then each is retried only when a partition it watches receives its first
// value. Generators that are ready together run on the pool and their writes merge in
// list order, so the witness, the error and the random draws are those of a run on one
// thread. Errors: a conflicting value ("Partition containing ... was set twice ..."), or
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
  bool is_parallel_safe() const override { return false; }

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
