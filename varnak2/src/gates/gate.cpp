/*
 * Supplies the default ways to evaluate a gate's constraints: at one extension point, at one
 * base-field point and over a batch of base points. The defaults build on each other, from batch
 * to single point to eval_unfiltered, so a gate can override just the level it wants to speed up.
 * The filtered variants read the selector from the full constants, strip the selector columns,
 * evaluate the gate and multiply each constraint by the row filter. Batch data is grouped by
 * constraint, with one entry per point, and GateRef pairs a shared gate with its id.
 */
#include "varnak2/gates/gate.hpp"

#include "field/batch_util.hpp"
#include "varnak2/util/lane_loops.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;

// Lifts constants and wires into the extension, runs eval_unfiltered and takes the first
// components back. This allocates for each point, which an override such as the one in
// CosetInterpolationGate avoids.
void Gate::eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const {
  std::vector<QuadraticExtension> constants, wires;
  constants.reserve(vars.local_constants.len());
  wires.reserve(vars.local_wires.len());
  for (size_t i = 0; i < vars.local_constants.len(); ++i) constants.emplace_back(vars.local_constants[i]);
  for (size_t i = 0; i < vars.local_wires.len(); ++i) wires.emplace_back(vars.local_wires[i]);
  const std::vector<QuadraticExtension> res = eval_unfiltered(EvaluationVars{constants, wires, vars.public_inputs_hash});
  for (const QuadraticExtension& c : res) {
    // Constraints with base-field coefficients stay in the base field on base-field inputs. A
    // nonzero second component would be lost by taking c[0], so it stops here.
    VYN_ASSERT(c.is_in_basefield(), "a base-field point gave an extension constraint value");
    sink.push(c[0]);
  }
}

std::vector<GoldilocksField> Gate::eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const {
  const size_t n = vars.len();
  std::vector<GoldilocksField> res(n * num_constraints(), GoldilocksField::ZERO);
  // The stride n puts constraint c of point p at c * n + p; for 3 points, constraint 1 of point 2
  // is entry 5. restart(p) moves the sink to the first constraint of the next point.
  StridedConstraintSink sink(res, n, 0);
  for (size_t p = 0; p < n; ++p) {
    sink.restart(p);
    eval_unfiltered_base_one(vars.view(p), sink);
  }
  return res;
}

// Gates with an in-circuit form override this, as ReducingGateOf does; for the others a call is
// fatal.
std::vector<ExtensionTarget> Gate::eval_unfiltered_circuit(CircuitBuilder&, const EvaluationTargets&) const {
  util::fatal("in-circuit evaluation needs the circuit builder");
}

std::vector<QuadraticExtension> Gate::eval_filtered(const EvaluationVars& vars, size_t row, size_t selector_index,
                                                    IndexRange group_range, size_t num_selectors,
                                                    size_t num_lookup_selectors) const {
  if (selector_index >= vars.local_constants.size()) [[unlikely]]
    util::fatal("index out of bounds: the len is " + std::to_string(vars.local_constants.size()) +
                " but the index is " + std::to_string(selector_index));
  const QuadraticExtension s = vars.local_constants[selector_index];
  const QuadraticExtension filter = compute_filter(row, group_range, s, num_selectors > 1);
  // The gate numbers its own constants from zero, so the selectors and then the lookup selectors
  // are dropped, after the filter has been taken from them.
  const EvaluationVars own = vars.remove_prefix(num_selectors).remove_prefix(num_lookup_selectors);
  std::vector<QuadraticExtension> res = eval_unfiltered(own);
  for (QuadraticExtension& c : res) c *= filter;
  return res;
}

namespace {

// Computes one filter value per point, shared by all constraints of the gate. Constants are stored
// column by column, so the selector's n values start at selector_index * n.
std::vector<GoldilocksField> base_batch_filters(const EvaluationVarsBaseBatch& vars, size_t row,
                                                size_t selector_index, IndexRange group_range, size_t num_selectors) {
  const size_t n = vars.len();
  if (selector_index >= vars.num_constants_per_point()) [[unlikely]]
    util::fatal("invalid memory access in PackedStridedView");
  // Filters from the full constants, before the selectors are removed.
  std::vector<GoldilocksField> filters(n);
  const GoldilocksField* selectors = vars.local_constants().data() + selector_index * n;
  lanes::filters_into(filters.data(), selectors, n, row, group_range, num_selectors > 1);
  // An empty batch has to stop here: the callers advance by n, and a step of zero would never end
  // their loops.
  if (filters.empty()) util::fatal("chunk size must be non-zero");
  return filters;
}

}  // namespace

std::vector<GoldilocksField> Gate::eval_filtered_base_batch(const EvaluationVarsBaseBatch& vars, size_t row,
                                                            size_t selector_index, IndexRange group_range,
                                                            size_t num_selectors,
                                                            size_t num_lookup_selectors) const {
  const size_t n = vars.len();
  const std::vector<GoldilocksField> filters =
      base_batch_filters(vars, row, selector_index, group_range, num_selectors);
  std::vector<GoldilocksField> res = eval_unfiltered_base_batch(vars.remove_prefix(num_selectors + num_lookup_selectors));
  // Each run of n entries is one constraint over all points, so the same filters apply to each
  // run. With 2 points and 3 constraints the runs start at 0, 2 and 4.
  for (size_t start = 0; start + n <= res.size(); start += n)
    field::batch_multiply_inplace(std::span<GoldilocksField>(res.data() + start, n),
                                  std::span<const GoldilocksField>(filters));
  return res;
}

// Adds the filtered constraints to acc instead of returning them, so several gates can accumulate
// into one buffer. A gate with fewer constraints than acc has room for leaves the rest untouched.
void Gate::add_filtered_base_batch_into(const EvaluationVarsBaseBatch& vars, size_t row, size_t selector_index,
                                        IndexRange group_range, size_t num_selectors, size_t num_lookup_selectors,
                                        std::span<GoldilocksField> acc) const {
  const size_t n = vars.len();
  const std::vector<GoldilocksField> filters =
      base_batch_filters(vars, row, selector_index, group_range, num_selectors);
  const std::vector<GoldilocksField> res =
      eval_unfiltered_base_batch(vars.remove_prefix(num_selectors + num_lookup_selectors));
  // Must hold before the loop, which writes through raw pointers and would otherwise run past the
  // end of acc.
  VYN_ASSERT(res.size() <= acc.size(), "gate has more constraints than num_gate_constraints");
  for (size_t start = 0; start + n <= res.size(); start += n)
    lanes::mul_add_into(acc.data() + start, res.data() + start, filters.data(), n);
}

// Counts the generators the gate creates for one row, so a gate with one generator per slot
// reports its slots. The zeros only give the call a constants span of the right length.
size_t Gate::num_ops() const {
  const std::vector<GoldilocksField> zeros(num_constants(), GoldilocksField::ZERO);
  return generators(0, zeros).size();
}

GateRef::GateRef(std::shared_ptr<const Gate> gate) {
  VYN_ASSERT(gate != nullptr, "GateRef of no gate");
  // The id is taken before the move below, which leaves gate null. It is built once here and
  // stored, since some ids print whole weight lists.
  std::string id = gate->id();
  entry_ = std::make_shared<const Entry>(Entry{std::move(gate), std::move(id)});
}

std::ostream& operator<<(std::ostream& os, const GateRef& g) { return os << g.id(); }

}  // namespace varnak2
