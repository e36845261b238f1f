/*
 * Writes and reads field values for circuit targets during witness generation. Composite writers
 * and readers break hashes, caps and extension elements down into single targets, so a storage
 * class only has to supply set_target and find_target_value. PartialWitness keeps one value per
 * target in a map, while PartitionWitness keeps one per class of connected targets and can expand
 * that into a full wire matrix. Conflicting writes come back as errors, whereas reading an unset
 * target is fatal.
 */
#include "varnak2/iop/witness.hpp"

#include "parallel/parallel.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

std::string set_twice_text(const char* what, const Target& t, GoldilocksField old_value, GoldilocksField new_value) {
  return std::string(what) + t.to_debug_string() + " was set twice with different values: " + old_value.to_string() +
         " != " + new_value.to_string();
}

}  // namespace

WitnessError WitnessError::target_set_twice(const Target& t, GoldilocksField old_value, GoldilocksField new_value) {
  return {WitnessErrorKind::TargetSetTwice, set_twice_text("Target ", t, old_value, new_value)};
}

WitnessError WitnessError::partition_set_twice(const Target& t, GoldilocksField old_value, GoldilocksField new_value) {
  return {WitnessErrorKind::PartitionSetTwice, set_twice_text("Partition containing ", t, old_value, new_value)};
}

WitnessError WitnessError::generators_not_run(size_t remaining) {
  return {WitnessErrorKind::GeneratorsNotRun, std::to_string(remaining) + " generators weren't run"};
}

// ---- writers ------------------------------------------------------------------------

WitnessResult WitnessWrite::set_target_arr(std::span<const Target> targets, std::span<const GoldilocksField> values) {
  // The common prefix is written before the lengths are compared, so a conflicting value inside it
  // is returned as an error before a length mismatch can trip the assertion. Writes made before a
  // conflict stay in place.
  const size_t n = std::min(targets.size(), values.size());
  for (size_t i = 0; i < n; ++i)
    if (auto r = set_target(targets[i], values[i]); !r) return r;
  VYN_ASSERT(targets.size() == values.size(),
             "set_target_arr: " + std::to_string(targets.size()) + " targets but " + std::to_string(values.size()) +
                 " values");
  return {};
}

WitnessResult WitnessWrite::set_hash_target(const HashOutTarget& target, const HashOut& value) {
  return set_target_arr(target.elements, value.elements);
}

WitnessResult WitnessWrite::set_cap_target(const MerkleCapTarget& target, std::span<const HashOut> cap) {
  // Entries are paired up to the shorter of the two lists; those beyond it are not written.
  const size_t n = std::min(target.hashes.size(), cap.size());
  for (size_t i = 0; i < n; ++i)
    if (auto r = set_hash_target(target.hashes[i], cap[i]); !r) return r;
  return {};
}

WitnessResult WitnessWrite::set_extension_target(const ExtensionTarget& target, const QuadraticExtension& value) {
  // Component 0 is written first, and if it conflicts component 1 isn't attempted.
  if (auto r = set_target(target[0], value[0]); !r) return r;
  return set_target(target[1], value[1]);
}

// ---- readers ------------------------------------------------------------------------

GoldilocksField Witness::target_value(const Target& target) const {
  auto v = find_target_value(target);
  // A caller that can't be sure the target is set should ask has_values_for first, since there is
  // no error return here.
  if (!v) [[unlikely]]
    util::fatal("Target " + target.to_debug_string() + " is not set");
  return *v;
}

std::vector<GoldilocksField> Witness::target_values(std::span<const Target> targets) const {
  std::vector<GoldilocksField> res;
  res.reserve(targets.size());
  for (const Target& t : targets) res.push_back(target_value(t));
  return res;
}

// An empty span counts as satisfied and returns true.
bool Witness::has_values_for(std::span<const Target> targets) const {
  for (const Target& t : targets)
    if (!find_target_value(t)) return false;
  return true;
}

bool Witness::get_bool_target(const BoolTarget& target) const {
  // The canonical form is needed because the test is on the integer: 0 reads as false, 1 as true,
  // and anything from 2 up is fatal.
  const uint64_t v = target_value(target.target).to_canonical_u64();
  if (v > 1) [[unlikely]]
    util::fatal("not a bool");
  return v == 1;
}

QuadraticExtension Witness::get_extension_target(const ExtensionTarget& target) const {
  const GoldilocksField c0 = target_value(target[0]);
  const GoldilocksField c1 = target_value(target[1]);
  return QuadraticExtension{c0, c1};
}

HashOut Witness::get_hash_target(const HashOutTarget& target) const {
  HashOut h;
  for (size_t i = 0; i < NUM_HASH_OUT_ELTS; ++i) h.elements[i] = target_value(target.elements[i]);
  return h;
}

// ---- PartialWitness -----------------------------------------------------------------

WitnessResult PartialWitness::set_target(const Target& target, GoldilocksField value) {
  // try_emplace leaves an existing entry untouched, so the earlier value can still be read and
  // compared below.
  auto [it, inserted] = values_by_target.try_emplace(target, value);
  if (inserted) return {};
  const GoldilocksField old_value = it->second;
  // The new value replaces the old one even when they differ, so after a TargetSetTwice error the
  // map holds the latest value. Writing an equal value again succeeds.
  it->second = value;
  if (old_value != value) return std::unexpected(WitnessError::target_set_twice(target, old_value, value));
  return {};
}

std::optional<GoldilocksField> PartialWitness::find_target_value(const Target& target) const {
  auto it = values_by_target.find(target);
  if (it == values_by_target.end()) return std::nullopt;
  return it->second;
}

// ---- PartitionWitness ---------------------------------------------------------------

PartitionWitness::PartitionWitness(size_t num_wires, size_t num_rows, std::span<const size_t> representatives)
    : values_(representatives.size()), known_(representatives.size(), 0), representatives_(representatives),
      num_wires_(num_wires), num_rows_(num_rows) {}

// rep must be the class representative of target, as values_ is indexed by representative. The
// message names the target being written, not the one that set the class earlier.
WitnessError PartitionWitness::set_twice(const Target& target, size_t rep, GoldilocksField value) const {
  return WitnessError::partition_set_twice(target, GoldilocksField{values_[rep]}, value);
}

// Every column gets its full length before the row pass starts. The parallel blocks then write
// disjoint rows into storage that no longer moves, so they need no locking.
MatrixWitness PartitionWitness::full_witness() const {
  MatrixWitness m;
  m.wire_columns.resize(num_wires_);
  parallel::for_each_index(0, num_wires_, [&](size_t c) { m.wire_columns[c].resize(num_rows_); });
  // Row blocks read the representative table in order.
  parallel::for_each_range(
      num_rows_,
      [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r)
          for (size_t c = 0; c < num_wires_; ++c) {
            const size_t rep = representative(Target::wire(r, c));
            // Connected wires share a representative and so receive the same value. A class that
            // nobody set becomes zero here instead of failing as target_value does.
            m.wire_columns[c][r] = known_[rep] ? GoldilocksField{values_[rep]} : GoldilocksField::ZERO;
          }
      },
      256);
  return m;
}

}  // namespace varnak2
