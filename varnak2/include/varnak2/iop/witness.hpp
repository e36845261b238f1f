#pragma once
// Witnesses: the caller's known values (`PartialWitness`), the witness completed over
// copy-constraint partitions during generation (`PartitionWitness`), the write buffer of
// one generator run (`GeneratedValues`) and the table of all trace cells
// (`MatrixWitness`). Conflicting values are error values, never aborts: a prover worker
// must survive a bad job.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/iop/target.hpp"

namespace varnak2 {

enum class WitnessErrorKind {
  TargetSetTwice,     // a `PartialWitness` target given two different values
  PartitionSetTwice,  // a partition given two different values during generation
  GeneratorsNotRun,   // generation ended with unfinished generators
  GeneratorFailed,    // a generator's own run error (it stays pending)
};

struct WitnessError {
  WitnessErrorKind kind;
  std::string message;

  const std::string& what() const { return message; }

  static WitnessError target_set_twice(const Target& t, field::GoldilocksField old_value,
                                       field::GoldilocksField new_value);
  static WitnessError partition_set_twice(const Target& t, field::GoldilocksField old_value,
                                          field::GoldilocksField new_value);
  static WitnessError generators_not_run(size_t remaining);
  static WitnessError generator_failed(std::string message) {
    return WitnessError{WitnessErrorKind::GeneratorFailed, std::move(message)};
  }
};

using WitnessResult = std::expected<void, WitnessError>;

// Writers: `set_target` is each container's own; the rest set composite targets in
// order and stop at the first error.
class WitnessWrite {
 public:
  virtual ~WitnessWrite() = default;

  virtual WitnessResult set_target(const Target& target, field::GoldilocksField value) = 0;

  // Pairs in order; the lengths must agree (fatal after the common prefix is set).
  WitnessResult set_target_arr(std::span<const Target> targets, std::span<const field::GoldilocksField> values);
  WitnessResult set_bool_target(const BoolTarget& target, bool value) {
    return set_target(target.target, field::GoldilocksField::from_bool(value));
  }
  WitnessResult set_hash_target(const HashOutTarget& target, const HashOut& value);
  // Cap entries pairwise, up to the shorter of the two caps.
  WitnessResult set_cap_target(const MerkleCapTarget& target, std::span<const HashOut> cap);
  WitnessResult set_extension_target(const ExtensionTarget& target, const field::QuadraticExtension& value);

  // A verifier key's circuit form from the key: the cap (pairwise, up to the shorter
  // cap), then the circuit digest. Over any records with the fields
  // `constants_sigmas_cap` (a MerkleCapTarget / a cap with `hashes`) and `circuit_digest`.
  template <class VerifierTarget, class VerifierData>
  WitnessResult set_verifier_data_target(const VerifierTarget& target, const VerifierData& data) {
    if (auto r = set_cap_target(target.constants_sigmas_cap, data.constants_sigmas_cap.hashes); !r) return r;
    return set_hash_target(target.circuit_digest, data.circuit_digest);
  }
};

// Readers: `find_target_value` is each container's own.
class Witness {
 public:
  virtual ~Witness() = default;

  virtual std::optional<field::GoldilocksField> find_target_value(const Target& target) const = 0;

  // Fatal when the target has no value.
  field::GoldilocksField target_value(const Target& target) const;
  std::vector<field::GoldilocksField> target_values(std::span<const Target> targets) const;
  // True when every target has a value; stops at the first unset one.
  bool has_values_for(std::span<const Target> targets) const;
  // Fatal "not a bool" for anything but 0 or 1 (compared canonically).
  bool get_bool_target(const BoolTarget& target) const;
  field::QuadraticExtension get_extension_target(const ExtensionTarget& target) const;
  HashOut get_hash_target(const HashOutTarget& target) const;
};

class PartialWitness final : public WitnessWrite, public Witness {
 public:
  // Stores the new value even when it conflicts with an earlier one.
  WitnessResult set_target(const Target& target, field::GoldilocksField value) override;
  std::optional<field::GoldilocksField> find_target_value(const Target& target) const override;

  using WitnessWrite::set_target_arr;

  std::unordered_map<Target, field::GoldilocksField> values_by_target;
};

struct MatrixWitness {
  // wire_columns[c][r] is wire (r, c).
  std::vector<std::vector<field::GoldilocksField>> wire_columns;

  field::GoldilocksField get_wire(size_t row, size_t column) const { return wire_columns[column][row]; }
};

class PartitionWitness final : public WitnessWrite, public Witness {
 public:
  // `representatives` maps every flat target index to its partition's representative;
  // it is borrowed and must outlive the witness.
  PartitionWitness(size_t num_wires, size_t num_rows, std::span<const size_t> representatives);

  WitnessResult set_target(const Target& target, field::GoldilocksField value) override {
    auto r = set_target_returning_rep(target, value);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  }
  std::optional<field::GoldilocksField> find_target_value(const Target& target) const override {
    const size_t r = representative(target);
    if (!known_[r]) return std::nullopt;
    return field::GoldilocksField{values_[r]};
  }

  // The representative when the partition received its first value; none when it
  // already held an equal value; the partition set-twice error otherwise.
  std::expected<std::optional<size_t>, WitnessError> set_target_returning_rep(const Target& target,
                                                                              field::GoldilocksField value) {
    const size_t r = representative(target);
    if (!known_[r]) {
      known_[r] = 1;
      values_[r] = value.value;
      return std::optional<size_t>(r);
    }
    if (field::GoldilocksField{values_[r]} != value) [[unlikely]]
      return std::unexpected(set_twice(target, r, value));
    return std::optional<size_t>();
  }

  // The merge step of generation in two parts: the representative of a target (a
  // lookup that can run ahead of the writes), then the write to that representative,
  // true when the partition received its first value.
  size_t representative_of(const Target& target) const { return representative(target); }
  void prefetch_rep(size_t rep) const {
    __builtin_prefetch(known_.data() + rep, 1);
    __builtin_prefetch(&values_[rep], 1);
  }
  std::expected<bool, WitnessError> set_rep_value(size_t rep, const Target& target, field::GoldilocksField value) {
    if (!known_[rep]) {
      known_[rep] = 1;
      values_[rep] = value.value;
      return true;
    }
    if (field::GoldilocksField{values_[rep]} != value) [[unlikely]]
      return std::unexpected(set_twice(target, rep, value));
    return false;
  }

  // Whether partition `rep` (a representative) has its value.
  bool has_rep_value(size_t rep) const { return known_[rep] != 0; }
  size_t num_representatives() const { return known_.size(); }

  // The trace cells; cells whose partition has no value are zero.
  MatrixWitness full_witness() const;

  size_t num_wires() const { return num_wires_; }
  size_t num_rows() const { return num_rows_; }

 private:
  size_t representative(const Target& target) const {
    const size_t i = target.index(num_wires_, num_rows_);
    VYN_ASSERT(i < representatives_.size(), "target index outside the representative table");
    const size_t r = representatives_[i];
    VYN_ASSERT(r < known_.size(), "representative outside the representative table");
    return r;
  }
  WitnessError set_twice(const Target& target, size_t rep, field::GoldilocksField value) const;

  // Partition values by representative: a word is meaningful only where `known_` is set,
  // so the table is left unfilled.
  struct Words {
    std::unique_ptr<uint64_t[]> words;
    Words() = default;
    explicit Words(size_t n) : words(std::make_unique_for_overwrite<uint64_t[]>(n)), size(n) {}
    Words(const Words& o) : Words(o.size) { std::copy_n(o.words.get(), size, words.get()); }
    Words(Words&&) noexcept = default;
    Words& operator=(Words o) noexcept {
      std::swap(words, o.words);
      std::swap(size, o.size);
      return *this;
    }
    uint64_t& operator[](size_t i) { return words[i]; }
    const uint64_t& operator[](size_t i) const { return words[i]; }
    size_t size = 0;
  };
  Words values_;
  std::vector<uint8_t> known_;
  std::span<const size_t> representatives_;
  size_t num_wires_;
  size_t num_rows_;
};

// The writes of one generator run, in order; checked only when merged.
class GeneratedValues final : public WitnessWrite {
 public:
  WitnessResult set_target(const Target& target, field::GoldilocksField value) override {
    writes.emplace_back(target, value);
    return {};
  }
  // The infallible forms generators use.
  void push(const Target& target, field::GoldilocksField value) { writes.emplace_back(target, value); }
  void push_extension(const ExtensionTarget& target, const field::QuadraticExtension& value) {
    push(target[0], value[0]);
    push(target[1], value[1]);
  }

  bool empty() const { return writes.empty(); }
  void clear() { writes.clear(); }

  std::vector<std::pair<Target, field::GoldilocksField>> writes;
};

}  // namespace varnak2
