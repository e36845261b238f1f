#pragma once
// The record in which a circuit is assembled before it is built: gate rows, shared
// operation slots, constant targets, copy constraints and witness generators.
//
// Every operation is deterministic: the order of calls fixes row indices, virtual-target
// indices and the order of copy constraints and generators, and through them the
// circuit's verifier data and digest. Broken preconditions are fatal; nothing here
// returns an error value.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "util/assert.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/gates/lookup_types.hpp"
#include "varnak2/gates/selectors.hpp"
#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"
#include "varnak2/plonk/config.hpp"
#include "varnak2/util/context_tree.hpp"

namespace varnak2 {

struct MerkleProofTarget;  // hash/merkle_proofs_circuit.hpp

// Field elements are keys by canonical value.
struct FieldVecHash {
  size_t operator()(const std::vector<field::GoldilocksField>& v) const noexcept {
    uint64_t h = 0xCBF29CE484222325ULL ^ v.size();
    for (const field::GoldilocksField& x : v) h = (h ^ x.to_canonical_u64()) * 0x100000001B3ULL + (h >> 29);
    return static_cast<size_t>(h);
  }
};

struct CopyConstraint {
  std::pair<Target, Target> pair;
  // The open context path at the time of the connect, e.g. "root > scope".
  std::string name;
};

// The open operation slots of one gate type: parameter list -> (row, next free op).
struct CurrentSlot {
  std::unordered_map<std::vector<field::GoldilocksField>, std::pair<size_t, size_t>, FieldVecHash> current_slot;
  // The gate type's operation count, counted once when the slot record is made.
  size_t num_ops = 0;
};

struct VerifierCircuitTarget {
  MerkleCapTarget constants_sigmas_cap;
  HashOutTarget circuit_digest;

  friend bool operator==(const VerifierCircuitTarget&, const VerifierCircuitTarget&) = default;

  // VerifierCircuitTarget { constants_sigmas_cap: ..., circuit_digest: ... }
  std::string to_debug_string() const;
};

// Key of the base-field result memo; constants compare (and hash) canonically, operand
// order counts.
struct BaseArithmeticOperation {
  field::GoldilocksField const_0;
  field::GoldilocksField const_1;
  Target factor_0;
  Target factor_1;
  Target addend;

  friend bool operator==(const BaseArithmeticOperation&, const BaseArithmeticOperation&) = default;
};

struct ExtensionArithmeticOperation {
  field::GoldilocksField const_0;
  field::GoldilocksField const_1;
  ExtensionTarget factor_0;
  ExtensionTarget factor_1;
  ExtensionTarget addend;

  friend bool operator==(const ExtensionArithmeticOperation&, const ExtensionArithmeticOperation&) = default;
};

struct BaseArithmeticOperationHash {
  size_t operator()(const BaseArithmeticOperation& op) const noexcept {
    std::hash<Target> h;
    size_t r = std::hash<uint64_t>{}(op.const_0.to_canonical_u64() * 0x9E3779B97F4A7C15ULL ^
                                     op.const_1.to_canonical_u64());
    r = r * 31 + h(op.factor_0);
    r = r * 31 + h(op.factor_1);
    return r * 31 + h(op.addend);
  }
};

struct ExtensionArithmeticOperationHash {
  size_t operator()(const ExtensionArithmeticOperation& op) const noexcept {
    std::hash<ExtensionTarget> h;
    size_t r = std::hash<uint64_t>{}(op.const_0.to_canonical_u64() * 0x9E3779B97F4A7C15ULL ^
                                     op.const_1.to_canonical_u64());
    r = r * 31 + h(op.factor_0);
    r = r * 31 + h(op.factor_1);
    return r * 31 + h(op.addend);
  }
};

// An id in its quoted debug form: between double quotes, with quotes and backslashes
// escaped.
std::string quoted_debug(const std::string& s);

class CircuitBuilder {
 public:
  using F = field::GoldilocksField;
  using FE = field::QuadraticExtension;

  // Fatal "FRI params fall short of target security" when the FRI settings miss the
  // configuration's security target.
  explicit CircuitBuilder(CircuitConfig config);

  CircuitBuilder(CircuitBuilder&&) = default;
  CircuitBuilder& operator=(CircuitBuilder&&) = default;

  // ---- rows and slots ----------------------------------------------------------------

  // Appends one row of `gate` and returns its index. Fatal when the gate needs more wires
  // or constants than the configuration has, or more constants are given than it takes.
  size_t add_gate(GateRef gate, std::vector<F> constants);
  template <class G>
    requires std::derived_from<std::remove_cvref_t<G>, Gate>
  size_t add_gate(G&& gate, std::vector<F> constants = {}) {
    return add_gate(GateRef::make<std::remove_cvref_t<G>>(std::forward<G>(gate)), std::move(constants));
  }

  // One operation of a multi-operation gate: (row, operation index). Each (gate type,
  // params) has at most one open row; `constants` are used only when a row is created.
  std::pair<size_t, size_t> find_slot(const GateRef& gate, std::span<const F> params, std::span<const F> constants);
  template <class G>
    requires std::derived_from<std::remove_cvref_t<G>, Gate>
  std::pair<size_t, size_t> find_slot(G&& gate, std::span<const F> params, std::span<const F> constants) {
    return find_slot(GateRef::make<std::remove_cvref_t<G>>(std::forward<G>(gate)), params, constants);
  }

  size_t row_count() const { return gate_instances_.size(); }

  // Puts a gate type into the gate set without a row, so circuits of different logic
  // can share one gate set (and with it their common data). A present id is kept.
  void add_gate_to_gate_set(GateRef gate) {
    VYN_ASSERT(gate, "add_gate_to_gate_set of an empty gate handle");
    gates_.insert(std::move(gate));
  }

  // ---- targets -----------------------------------------------------------------------

  // The one target standing for x; a fresh virtual target the first time.
  Target constant(F x);
  // Only targets made by `constant` are found.
  std::optional<F> target_as_constant(const Target& t) const;

  Target new_virtual_target();
  std::vector<Target> new_virtual_targets(size_t n);
  ExtensionTarget new_virtual_extension_target();
  HashOutTarget new_virtual_hash();

  Target zero() { return constant(F::ZERO); }
  Target one() { return constant(F::ONE); }

  // Copy constraint between x and y, in that order. Fatal "Tried to route a wire that
  // isn't routable" for a wire outside the routed columns (x checked first).
  void connect(Target x, Target y);
  void connect_extension(const ExtensionTarget& x, const ExtensionTarget& y) {
    connect(x[0], y[0]);
    connect(x[1], y[1]);
  }

  template <class G>
    requires std::derived_from<std::remove_cvref_t<G>, SimpleGenerator>
  void add_simple_generator(G&& g) {
    generators_.push_back(adapt_simple_generator(std::forward<G>(g)));
  }

  void append_public_input(Target t) { public_inputs_.push_back(t); }

  // The constant targets of a verifier key, over any record with `constants_sigmas_cap`
  // (a cap with `hashes`) and `circuit_digest` (a hash with `elements`).
  template <class VerifierData>
  VerifierCircuitTarget constant_verifier_data(const VerifierData& data) {
    VerifierCircuitTarget res;
    res.constants_sigmas_cap.hashes.reserve(data.constants_sigmas_cap.hashes.size());
    for (const auto& h : data.constants_sigmas_cap.hashes) res.constants_sigmas_cap.hashes.push_back(constant_hash(h));
    res.circuit_digest = constant_hash(data.circuit_digest);
    return res;
  }
  template <class Hash>
  HashOutTarget constant_hash(const Hash& h) {
    HashOutTarget t;
    for (size_t i = 0; i < t.elements.size(); ++i) t.elements[i] = constant(h.elements[i]);
    return t;
  }

  // ---- context -----------------------------------------------------------------------

  void open_context(std::string name, LogLevel level);
  void close_context();

  // ---- extension-field arithmetic ----------------------------------------------------

  // The extension constant c: the constant 0 first, then c's two components.
  ExtensionTarget constant_extension(const FE& c);
  ExtensionTarget zero_extension() { return constant_extension(FE::ZERO); }
  ExtensionTarget one_extension() { return constant_extension(FE::ONE); }
  ExtensionTarget convert_to_ext(Target t) { return ExtensionTarget{{t, zero()}}; }
  // Both components made by `constant`, else none.
  std::optional<FE> target_as_constant_ext(const ExtensionTarget& t) const;
  ExtensionAlgebraTarget constant_ext_algebra(const field::ExtensionAlgebra& c);

  // const_0 * factor_0 * factor_1 + const_1 * addend over the extension.
  ExtensionTarget arithmetic_extension(F const_0, F const_1, const ExtensionTarget& factor_0,
                                       const ExtensionTarget& factor_1, const ExtensionTarget& addend);
  ExtensionAlgebraTarget sub_ext_algebra(const ExtensionAlgebraTarget& a, const ExtensionAlgebraTarget& b);
  ExtensionAlgebraTarget mul_add_ext_algebra(const ExtensionAlgebraTarget& a, const ExtensionAlgebraTarget& b,
                                             const ExtensionAlgebraTarget& c);
  // x / y + z; a generator supplies 1 / y and copy constraints force y * (1 / y) = 1.
  ExtensionTarget div_add_extension(const ExtensionTarget& x, const ExtensionTarget& y, const ExtensionTarget& z);
  ExtensionTarget exp_u64_extension(const ExtensionTarget& base, uint64_t exponent);
  ExtensionTarget mul_many_extension(std::span<const ExtensionTarget> terms);

  // ---- base-field arithmetic ---------------------------------------------------------

  // Operations one arithmetic row holds under the configuration.
  size_t arithmetic_ops_per_row() const;
  // const_0 * factor_0 * factor_1 + const_1 * addend.
  Target arithmetic(F const_0, F const_1, Target factor_0, Target factor_1, Target addend);
  // b1 + b2 - b1 * b2 and 1 - b (`or` and `not` are C++ operator names).
  BoolTarget or_(BoolTarget b1, BoolTarget b2);
  BoolTarget not_(BoolTarget b);
  // x when b = 1, y when b = 0: b * y - y, then b * x - (b * y - y).
  Target select(BoolTarget b, Target x, Target y);
  Target add_many(std::span<const Target> terms);
  BoolTarget is_equal(Target x, Target y);
  Target div(Target x, Target y);
  Target inverse(Target x);
  // One fresh ExponentiationGate row; at most the gate's power-bit count of bits.
  Target exp_from_bits(Target base, std::span<const BoolTarget> bits);
  Target exp_from_bits_const_base(F base, std::span<const BoolTarget> bits);
  Target exp_u64(Target base, uint64_t exponent);
  // base^exponent for an exponent of num_bits bits, split into bits in the circuit.
  Target exp(Target base, Target exponent, size_t num_bits);

  // ---- hashing (free functions of hash/hashing_circuit.hpp) ----------------------------

  std::vector<Target> hash_n_to_m_no_pad(std::span<const Target> inputs, size_t num_outputs);
  HashOutTarget hash_n_to_hash_no_pad(std::span<const Target> inputs);
  void connect_hashes(const HashOutTarget& x, const HashOutTarget& y);
  // hash/merkle_proofs_circuit.hpp
  void verify_merkle_proof_to_cap_with_cap_index(std::span<const Target> leaf_data,
                                                 std::span<const BoolTarget> leaf_index_bits, Target cap_index,
                                                 const MerkleCapTarget& merkle_cap, const MerkleProofTarget& proof);

  // ---- splitting and random access (free functions of gadgets/) ----------------------

  template <size_t B>
  std::vector<Target> split_le_base(Target x, size_t num_limbs);
  std::vector<BoolTarget> split_le(Target integer, size_t num_bits);
  Target le_sum(std::span<const BoolTarget> bits);
  void range_check(Target x, size_t n_log);
  void assert_bool(BoolTarget b);
  std::pair<Target, Target> split_low_high(Target x, size_t n_log, size_t num_bits);
  Target random_access(Target access_index, std::span<const Target> v);

  // ---- the build (src/plonk/circuit_build.cpp) ---------------------------------------

  // Both consume the builder: it is left empty. `rng` feeds the random-value generators
  // of the public-input row and the blinding rows (the operating system's when null).
  // Fatal "Failed to build circuit" when expected common data was set and differs.
  CircuitData build(std::shared_ptr<RandomSource> rng = nullptr);
  // (data, success); success is false only when expected common data was set and
  // differs. Without `commit_constants_sigmas` the constants-sigmas batch is empty.
  std::pair<CircuitData, bool> try_build_with_options(bool commit_constants_sigmas,
                                                      std::shared_ptr<RandomSource> rng = nullptr);

  // Registers a table (at least one entry) and returns its index.
  size_t add_lookup_table_from_pairs(LookupTable table);
  // A new target for the output of looking `looking_in` up in table `lut_index`; the
  // build places the pair in that table's lookup rows.
  Target add_lookup_from_index(Target looking_in, size_t lut_index);

  // ---- fields, read by the build and by tests ----------------------------------------

  const CircuitConfig& config() const { return config_; }
  const std::optional<std::vector<F>>& separator_elements() const { return separator_elements_; }
  void set_separator_elements(std::vector<F> v) { separator_elements_ = std::move(v); }
  const std::unordered_set<GateRef>& gates() const { return gates_; }
  const std::vector<GateInstance>& gate_instances() const { return gate_instances_; }
  const std::vector<Target>& public_inputs() const { return public_inputs_; }
  const std::vector<CopyConstraint>& copy_constraints() const { return copy_constraints_; }
  const ContextTree& context_tree() const { return context_tree_; }
  const std::vector<WitnessGeneratorRef>& generators() const { return generators_; }
  const std::unordered_map<F, Target>& constant_targets() const { return constant_targets_; }
  const std::unordered_map<Target, F>& target_constants() const { return target_constants_; }
  const std::unordered_map<BaseArithmeticOperation, Target, BaseArithmeticOperationHash>& base_arithmetic_memo()
      const {
    return base_arithmetic_memo_;
  }
  const std::unordered_map<ExtensionArithmeticOperation, ExtensionTarget, ExtensionArithmeticOperationHash>&
  extension_arithmetic_memo() const {
    return extension_arithmetic_memo_;
  }
  const std::unordered_map<GateRef, CurrentSlot>& open_slots() const { return open_slots_; }
  const std::vector<ConstantGenerator>& constant_generators() const { return constant_generators_; }
  const std::vector<LookupRowRange>& lookup_row_ranges() const { return lookup_row_ranges_; }
  const std::vector<std::vector<std::pair<Target, Target>>>& table_lookups() const { return table_lookups_; }
  const std::vector<LookupTable>& lookup_tables() const { return lookup_tables_; }
  const std::optional<CommonCircuitData>& expected_common_data() const { return expected_common_data_; }
  void set_expected_common_data(CommonCircuitData d) { expected_common_data_ = std::move(d); }
  const std::optional<VerifierCircuitTarget>& own_verifier_data() const { return own_verifier_data_; }
  void set_own_verifier_data(VerifierCircuitTarget v) { own_verifier_data_ = std::move(v); }
  uint64_t virtual_target_count() const { return virtual_target_count_; }

 private:
  // The builder's own arithmetic gate types, made once from the configuration.
  const GateRef& arithmetic_gate();
  const GateRef& arithmetic_extension_gate();
  const GateRef& mul_extension_gate();
  size_t exponentiation_power_bits() const;

  CircuitConfig config_;
  std::optional<std::vector<F>> separator_elements_;
  std::unordered_set<GateRef> gates_;
  std::vector<GateInstance> gate_instances_;
  std::vector<Target> public_inputs_;
  std::vector<CopyConstraint> copy_constraints_;
  ContextTree context_tree_;
  std::vector<WitnessGeneratorRef> generators_;
  std::unordered_map<F, Target> constant_targets_;
  std::unordered_map<Target, F> target_constants_;
  std::unordered_map<BaseArithmeticOperation, Target, BaseArithmeticOperationHash> base_arithmetic_memo_;
  std::unordered_map<ExtensionArithmeticOperation, ExtensionTarget, ExtensionArithmeticOperationHash>
      extension_arithmetic_memo_;
  std::unordered_map<GateRef, CurrentSlot> open_slots_;
  std::vector<ConstantGenerator> constant_generators_;
  std::vector<LookupRowRange> lookup_row_ranges_;
  std::vector<std::vector<std::pair<Target, Target>>> table_lookups_;
  std::vector<LookupTable> lookup_tables_;
  std::optional<CommonCircuitData> expected_common_data_;
  std::optional<VerifierCircuitTarget> own_verifier_data_;
  uint64_t virtual_target_count_ = 0;

  // `context_tree_.open_stack()`, kept current by the context operations: every copy
  // constraint records it.
  std::string open_stack_;
  GateRef arithmetic_gate_;
  GateRef arithmetic_extension_gate_;
  GateRef mul_extension_gate_;
};

}  // namespace varnak2
