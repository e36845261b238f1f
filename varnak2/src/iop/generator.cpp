/*
 * Fills a circuit's witness by running generators until none is left to wake. A flat index built
 * from the watch lists tells which partitions a generator waits for and which generators to wake
 * when a partition gets its value. The solver takes its pending list in chunks, may run ready
 * generators ahead on a thread pool, and merges their writes one by one in list order. The small
 * generators at the end only push writes into a buffer and leave the witness untouched.
 */
#include "varnak2/iop/generator.hpp"

#include <algorithm>
#include <cstdint>

#include "parallel/parallel.hpp"

#include "varnak2/iop/target_io.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"

namespace varnak2 {

// ---- GeneratorIndex -----------------------------------------------------------------

GeneratorIndex GeneratorIndex::build(const std::vector<WitnessGeneratorRef>& generators,
                                     std::span<const size_t> representatives,
                                     const std::map<size_t, std::vector<size_t>>& watchers_by_rep, size_t num_wires,
                                     size_t num_rows) {
  constexpr size_t LIMIT = UINT32_MAX;
  VYN_ASSERT(representatives.size() < LIMIT && generators.size() < LIMIT, "circuit too large for the generator index");
  GeneratorIndex ix;
  ix.num_reps_ = representatives.size();
  ix.kinds_.reserve(generators.size());
  ix.dep_start_.reserve(generators.size() + 1);
  // Generator g owns dep_reps_ from dep_start_[g] up to dep_start_[g + 1]. The leading 0 makes
  // this hold for the first one, so n generators give n + 1 offsets.
  ix.dep_start_.push_back(0);
  for (const WitnessGeneratorRef& g : generators) {
    if (g->runs_when_watched_known()) {
      ix.kinds_.push_back(g->is_parallel_safe() ? Kind::Parallel : Kind::Sequential);
      for (const Target& t : g->watch_list()) {
        const size_t i = t.index(num_wires, num_rows);
        VYN_ASSERT(i < representatives.size(), "index out of bounds: watched target outside the forest");
        // Storing the representative spares the readiness test a lookup per target. Two watched
        // targets in one partition give the same entry twice, which costs only a repeated test.
        ix.dep_reps_.push_back(static_cast<uint32_t>(representatives[i]));
      }
    } else {
      // The dependency range stays empty, which would count as ready, so the kind must be tested
      // before readiness.
      ix.kinds_.push_back(Kind::General);
    }
    VYN_ASSERT(ix.dep_reps_.size() < LIMIT, "circuit too large for the generator index");
    ix.dep_start_.push_back(static_cast<uint32_t>(ix.dep_reps_.size()));
  }

  const size_t slots = watchers_by_rep.empty() ? 0 : std::max(ix.num_reps_, watchers_by_rep.rbegin()->first + 1);
  VYN_ASSERT(slots < LIMIT, "circuit too large for the generator index");
  ix.watch_start_.assign(slots + 1, 0);
  size_t total = 0;
  for (const auto& [rep, list] : watchers_by_rep) total += list.size();
  VYN_ASSERT(total < LIMIT, "circuit too large for the generator index");
  ix.watchers_.reserve(total);
  size_t next_rep = 0;
  // Keys come in ascending order, and skipped representatives get an empty range. With 4
  // representatives and watchers {1: [4, 7], 3: [2]}, watchers_ becomes [4, 7, 2] and watch_start_
  // becomes [0, 0, 2, 2, 3]: representative 1 owns 0 to 2, representative 2 nothing,
  // representative 3 owns 2 to 3.
  for (const auto& [rep, list] : watchers_by_rep) {
    for (; next_rep <= rep; ++next_rep) ix.watch_start_[next_rep] = static_cast<uint32_t>(ix.watchers_.size());
    for (const size_t w : list) ix.watchers_.push_back(static_cast<uint32_t>(w));
  }
  // Closes the last range and covers representatives above the largest key, whose offsets would
  // otherwise stay 0.
  for (; next_rep <= slots; ++next_rep) ix.watch_start_[next_rep] = static_cast<uint32_t>(ix.watchers_.size());
  return ix;
}

// ---- generate_partial_witness -------------------------------------------------------

namespace {

// Consecutive pending positions examined together; among them, the ones ready at the
// start are run on the pool when there are enough to pay for it.
// A fork-join over fewer ready runs costs more than it saves: each run is a few
// cache misses, and waking the pool is tens of microseconds.
constexpr size_t CHUNK = 4096;
constexpr size_t MIN_PARALLEL_RUNS = 64;

// Holds the witness by reference, so readiness reflects the values merged since this was made.
struct Run {
  const std::vector<WitnessGeneratorRef>& generators;
  const GeneratorIndex& index;
  PartitionWitness& witness;

  bool ready(size_t g) const {
    for (const uint32_t rep : index.dependencies(g))
      if (!witness.has_rep_value(rep)) return false;
    return true;
  }

  // One attempt as the adapter's `run` makes it, with readiness from the index.
  bool attempt(size_t g, GeneratedValues& out) const {
    if (index.kind(g) == GeneratorIndex::Kind::General) return generators[g]->run(witness, out);
    if (!ready(g)) return false;
    return generators[g]->run_ready(witness, out);
  }
};

}  // namespace

// Sets the inputs, then makes passes over the pending generators. Returns an error if setting a
// value fails or if some generator never finishes.
std::expected<PartitionWitness, WitnessError> generate_partial_witness(PartialWitness inputs,
                                                                       const ProverOnlyCircuitData& prover_data,
                                                                       const CommonCircuitData& common_data) {
  const auto& generators = prover_data.generators;
  const size_t num_wires = common_data.config.num_wires;
  const size_t num_rows = common_data.degree();
  PartitionWitness witness(num_wires, num_rows, prover_data.representatives);

  for (const auto& [target, value] : inputs.values_by_target)
    if (auto r = witness.set_target_returning_rep(target, value); !r) return std::unexpected(std::move(r.error()));

  const size_t n = generators.size();
  if (n == 0) return witness;

  // Circuit data assembled by hand (tests) carries no index: build one for this call.
  GeneratorIndex local;
  // Points into the circuit data or at local, which is declared outside the branch so that it
  // outlives it.
  const GeneratorIndex* index = &prover_data.generator_index;
  if (!index->fits(n, prover_data.representatives.size())) {
    local = GeneratorIndex::build(generators, prover_data.representatives, prover_data.watchers_by_rep, num_wires,
                                  num_rows);
    index = &local;
  }
  const Run run{generators, *index, witness};
  const bool pool = parallel::current_num_threads() > 1;

  // The first pass tries every generator; later passes take only those woken by a newly filled
  // partition.
  std::vector<size_t> pending(n);
  for (size_t i = 0; i < n; ++i) pending[i] = i;
  std::vector<size_t> next;
  // A generator can be queued twice when two of its partitions fill in one pass. This flag keeps
  // it from running again after it finished and from being subtracted twice from remaining.
  std::vector<uint8_t> expired(n, 0);
  size_t remaining = n;
  GeneratedValues buffer;

  // Runs made ahead on the pool: slot i of a chunk holds its writes and whether it finished.
  std::vector<GeneratedValues> ahead;
  std::vector<std::vector<size_t>> ahead_reps;  // the representatives of those writes
  std::vector<uint8_t> ahead_state;  // 0: not run ahead, 1: ran, unfinished, 2: ran, finished
  std::vector<uint32_t> ready_slots;

  // Merges `out` in write order and queues the watchers of newly filled partitions.
  // The representatives are looked up first, all together, so that their cache misses
  // overlap instead of queueing behind each write.
  std::vector<size_t> reps;
  auto find_reps = [&](const GeneratedValues& out, std::vector<size_t>& into) {
    const size_t count = out.writes.size();
    into.resize(count);
    for (size_t i = 0; i < count; ++i) {
      into[i] = witness.representative_of(out.writes[i].first);
      witness.prefetch_rep(into[i]);
    }
  };
  // `reps` holds the representatives of `out`'s writes.
  auto merge = [&](GeneratedValues& out, const std::vector<size_t>& out_reps) -> WitnessResult {
    const size_t count = out.writes.size();
    for (size_t i = 0; i < count; ++i) {
      const auto& [target, value] = out.writes[i];
      auto r = witness.set_rep_value(out_reps[i], target, value);
      if (!r) return std::unexpected(std::move(r.error()));
      if (!*r) continue;
      for (const uint32_t w : index->watchers(out_reps[i]))
        if (!expired[w]) next.push_back(w);
    }
    // The buffers are reused, and leftover writes would be merged again.
    out.clear();
    return {};
  };

  while (!pending.empty()) {
    next.clear();
    // Merges append to next, so pending stays fixed during a pass. With 5000 entries the chunks
    // are 0 to 4096 and 4096 to 5000.
    for (size_t begin = 0; begin < pending.size(); begin += CHUNK) {
      const size_t end = std::min(pending.size(), begin + CHUNK);
      bool any_ahead = false;
      if (pool) {
        ready_slots.clear();
        for (size_t i = begin; i < end; ++i) {
          const size_t g = pending[i];
          // Judged before the chunk's merges: a generator made ready by an earlier one in the same
          // chunk is not listed, and is attempted at its turn in the loop below.
          if (!expired[g] && index->kind(g) == GeneratorIndex::Kind::Parallel && run.ready(g))
            ready_slots.push_back(static_cast<uint32_t>(i - begin));
        }
        if (ready_slots.size() >= MIN_PARALLEL_RUNS) {
          any_ahead = true;
          if (ahead.size() < CHUNK) {
            ahead.resize(CHUNK);
            ahead_reps.resize(CHUNK);
            ahead_state.resize(CHUNK);
          }
          // States from an earlier chunk would otherwise be taken for results of this one.
          std::fill(ahead_state.begin(), ahead_state.end(), uint8_t{0});
          // Each ran generator reads only partitions already known, so its writes are
          // those it would make at its turn in list order.
          parallel::for_each_index(0, ready_slots.size(), [&](size_t k) {
            const size_t slot = ready_slots[k];
            const size_t g = pending[begin + slot];
            // Tasks write only to their own slot, and merging waits until they are done. The
            // states are bytes because neighbouring elements of a vector<bool> could not be
            // written concurrently.
            ahead_state[slot] = generators[g]->run_ready(witness, ahead[slot]) ? 2 : 1;
            find_reps(ahead[slot], ahead_reps[slot]);
          }, 4);
        }
      }

      for (size_t i = begin; i < end; ++i) {
        const size_t g = pending[i];
        const uint8_t state = any_ahead ? ahead_state[i - begin] : 0;
        GeneratedValues& out = state != 0 ? ahead[i - begin] : buffer;
        // A second entry of the same generator may have been run ahead too; its writes are dropped
        // so that they do not linger in the slot.
        if (expired[g]) {
          out.clear();
          continue;
        }
        const bool finished = state != 0 ? state == 2 : run.attempt(g, out);
        if (finished) {
          expired[g] = 1;
          --remaining;
        }
        if (state == 0) find_reps(out, reps);
        // Writes are merged even from an unfinished run. Doing it in list order lets later entries
        // of the chunk see these values.
        if (auto r = merge(out, state != 0 ? ahead_reps[i - begin] : reps); !r)
          return std::unexpected(std::move(r.error()));
      }
    }
    std::swap(pending, next);
  }

  // An empty pending list means only that nothing is left to wake; generators still waiting for a
  // value are counted here.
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

// Only the target is written; the rng is not part of the bytes.
void RandomValueGenerator::serialize(util::ByteWriter& w, const CommonCircuitData&) const { write_target(w, target); }

// ---- ConstantGenerator --------------------------------------------------------------

std::string ConstantGenerator::to_debug_string() const {
  return "ConstantGenerator { row: " + std::to_string(row) + ", constant_index: " + std::to_string(constant_index) +
         ", wire_index: " + std::to_string(wire_index) + ", constant: " + constant.to_string() + " }";
}

WitnessResult ConstantGenerator::run_once(const PartitionWitness&, GeneratedValues& out) const {
  // The value comes from constant; constant_index plays no part in the run, though it is
  // serialized.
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
