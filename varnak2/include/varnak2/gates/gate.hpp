#pragma once
// The gate interface. A gate type is a set of polynomial constraints that vanish on
// every row holding it; the filtered forms multiply them by a filter in the row's
// selector value that vanishes on rows of every other gate type, so that the filtered
// constraints of all gate types can simply be added.
//
// Every evaluation gives one value per constraint in the gate's fixed order; batch
// results are constraint-major (constraint j of point p at j * batch_size + p).

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "util/codec.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2 {

struct CommonCircuitData;

// What a selector constant holds on rows of gate types outside its group.
inline constexpr uint64_t UNUSED_SELECTOR = 4294967295ULL;  // 2^32 - 1

// A half-open range of gate-type positions; printed start..end.
struct IndexRange {
  size_t start = 0;
  size_t end = 0;

  size_t len() const { return end > start ? end - start : 0; }
  bool contains(size_t i) const { return start <= i && i < end; }
  friend bool operator==(const IndexRange&, const IndexRange&) = default;
  std::string to_debug_string() const { return std::to_string(start) + ".." + std::to_string(end); }
};

// Product of (i - s) over the group except the row itself, and (U - s) with several
// selectors. No inversion: at most (group size - 1) + 1 factors.
template <class T>
[[gnu::always_inline]] inline T compute_filter(size_t row, IndexRange group_range, T s, bool many_selectors) {
  T filter = T::ONE;
  for (size_t i = group_range.start; i < group_range.end; ++i) {
    if (i == row) continue;
    filter *= T(field::GoldilocksField::from_canonical_u64(i)) - s;
  }
  if (many_selectors) filter *= T(field::GoldilocksField::from_canonical_u64(UNUSED_SELECTOR)) - s;
  return filter;
}

class Gate {
 public:
  virtual ~Gate() = default;

  // ---- the operations, in the handle's fixed order ----------------------------------
  // The gate type with its parameters; its identity.
  virtual std::string id() const = 0;
  virtual void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const = 0;
  virtual std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const = 0;
  // Default: lifts the point into the extension and evaluates `eval_unfiltered`.
  virtual void eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const;
  // Default: `eval_unfiltered_base_one` at every point into one constraint-major result.
  virtual std::vector<field::GoldilocksField> eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const;
  // In-circuit constraints. The base is fatal: gate types override it where the circuit
  // builder is complete (their builder-generic forms live beside them).
  virtual std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder,
                                                               const EvaluationTargets& vars) const;

  // The filtered forms have one definition for every gate type.
  std::vector<field::QuadraticExtension> eval_filtered(const EvaluationVars& vars, size_t row, size_t selector_index,
                                                       IndexRange group_range, size_t num_selectors,
                                                       size_t num_lookup_selectors) const;
  std::vector<field::GoldilocksField> eval_filtered_base_batch(const EvaluationVarsBaseBatch& vars, size_t row,
                                                               size_t selector_index, IndexRange group_range,
                                                               size_t num_selectors,
                                                               size_t num_lookup_selectors) const;
  // The filtered batch added into the first num_constraints() * batch entries of `acc`,
  // in one pass instead of a product and a sum.
  void add_filtered_base_batch_into(const EvaluationVarsBaseBatch& vars, size_t row, size_t selector_index,
                                    IndexRange group_range, size_t num_selectors, size_t num_lookup_selectors,
                                    std::span<field::GoldilocksField> acc) const;
  // Adds filter * constraint k into combined[k] through the builder (see
  // gates/gate_circuit.hpp for the definition over any builder); defined with the
  // circuit builder.
  void eval_filtered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars, size_t row,
                             size_t selector_index, IndexRange group_range, size_t num_selectors,
                             size_t num_lookup_selectors, std::vector<ExtensionTarget>& combined) const;

  // One generator per operation of the row (as the gate type defines them).
  virtual std::vector<WitnessGeneratorRef> generators(size_t row,
                                                      std::span<const field::GoldilocksField> local_constants) const = 0;
  virtual size_t num_wires() const = 0;
  virtual size_t num_constants() const = 0;
  virtual size_t degree() const = 0;
  virtual size_t num_constraints() const = 0;
  // Counted through the generators of row 0 with zero constants.
  size_t num_ops() const;
  // (constant index, wire index): wire w of the row holds the row's gate constant c.
  virtual std::vector<std::pair<size_t, size_t>> extra_constant_wires() const { return {}; }

  // The type-erased view: the concrete gate, or null for another type.
  template <class G>
  const G* as() const {
    return dynamic_cast<const G*>(this);
  }
  const std::type_info& type() const { return typeid(*this); }
};

// Gate types that evaluate base-field points through `eval_unfiltered_base_packed`
// (Derived's, found statically): the batch walks packed groups of PACKED_WIDTH points,
// and the one-point form is refused.
template <class Derived>
class PackedEvaluableBase : public Gate {
 public:
  void eval_unfiltered_base_one(const EvaluationVarsBase&, StridedConstraintSink&) const final {
    util::fatal("use eval_unfiltered_base_packed instead");
  }

  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const override {
    const size_t n = vars.len();
    const Derived& self = static_cast<const Derived&>(*this);
    std::vector<field::GoldilocksField> res(n * self.num_constraints(), field::GoldilocksField::ZERO);
    StridedConstraintSink sink(res, n, 0);
    for (size_t p = 0; p + PACKED_WIDTH <= n; p += PACKED_WIDTH) {
      sink.restart(p);
      self.eval_unfiltered_base_packed(vars.view_packed(p), sink);
    }
    return res;
  }
};

// A shared handle to a gate type. Handles are equal, and hash alike, exactly when their
// gates' ids are equal; the id is computed once per handle.
class GateRef {
 public:
  GateRef() = default;
  explicit GateRef(std::shared_ptr<const Gate> gate);

  template <class G, class... Args>
  static GateRef make(Args&&... args) {
    return GateRef(std::make_shared<const G>(std::forward<Args>(args)...));
  }

  const Gate& operator*() const { return *entry_->gate; }
  const Gate* operator->() const { return entry_->gate.get(); }
  const Gate* get() const { return entry_ ? entry_->gate.get() : nullptr; }
  explicit operator bool() const { return entry_ != nullptr; }

  const std::string& id() const { return entry_->id; }
  // The debug text is the id text.
  const std::string& to_debug_string() const { return id(); }

  friend bool operator==(const GateRef& a, const GateRef& b) {
    return a.entry_ == b.entry_ || (a.entry_ && b.entry_ && a.entry_->id == b.entry_->id);
  }

 private:
  struct Entry {
    std::shared_ptr<const Gate> gate;
    std::string id;
  };
  std::shared_ptr<const Entry> entry_;
};

std::ostream& operator<<(std::ostream& os, const GateRef& g);

// One row of a circuit: its gate type and its gate constants.
struct GateInstance {
  GateRef gate_type;
  std::vector<field::GoldilocksField> constants;
};

}  // namespace varnak2

template <>
struct std::hash<varnak2::GateRef> {
  size_t operator()(const varnak2::GateRef& g) const noexcept { return std::hash<std::string>{}(g.id()); }
};
