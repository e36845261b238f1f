/*
 * Ties a sum wire to the base-B number held in a row's limb wires, and fills those limbs during
 * witness generation. The extension and packed evaluators share one template that emits the sum
 * constraint first and the limb range constraints after it. The batch evaluator yields the same
 * constraints in the same order, stored row by row over all points. The generator emits digits
 * least significant first, matching the weights the evaluators give the limbs, so limb order and
 * constraint order must change in all of them together.
 */
#include "varnak2/gates/base_sum.hpp"

#include <algorithm>

#include "varnak2/iop/target_io.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

// The largest k with B^k <= p - 1.
constexpr size_t log_floor_p_minus_1(uint64_t base) {
  // Counts divisions until the quotient drops below base. The base must be at least 2, since
  // dividing by 1 would never end the loop. Base 4 gives 31: 4^31 = 2^62 is below p, 4^32 = 2^64
  // is not.
  uint64_t n = GoldilocksField::ORDER - 1;
  size_t k = 0;
  while (n >= base) {
    n /= base;
    ++k;
  }
  return k;
}
static_assert(log_floor_p_minus_1(2) == 63);

// (limb - 0)(limb - 1)...(limb - (B - 1)), from 1.
template <size_t B, class T>
[[gnu::always_inline]] inline T range_constraint(const T& limb) {
  // Zero exactly when limb is one of 0 to B - 1, at the cost of degree B. For B = 4, limb 2 meets
  // a zero factor, while limb 4 gives 4 * 3 * 2 * 1 = 24.
  T acc = T::ONE;
  for (size_t k = 0; k < B; ++k) acc = acc * (limb - T{GoldilocksField::from_canonical_u64(k)});
  return acc;
}

// The sum constraint, then one range constraint per limb, for wire values of type T.
template <size_t B, class T, class Wire, class Push>
[[gnu::always_inline]] inline void eval_limbs(size_t num_limbs, Wire wire, Push push) {
  const T base{GoldilocksField::from_canonical_u64(B)};
  T computed_sum = T::ZERO;
  // Horner from the highest limb, so limb j is weighted by B^j: for B = 4 and limbs 1, 2, 3 the
  // value runs 3, 14, 57.
  for (size_t j = num_limbs; j-- > 0;) computed_sum = computed_sum * base + wire(BaseSumGate<B>::wire_limb(j));
  push(computed_sum - wire(BaseSumGate<B>::WIRE_SUM));
  for (size_t j = 0; j < num_limbs; ++j) push(range_constraint<B>(wire(BaseSumGate<B>::wire_limb(j))));
}

}  // namespace

template <size_t B>
BaseSumGate<B> BaseSumGate<B>::new_from_config(const CircuitConfig& config) {
  // One routed wire is set aside for the sum, and the zero test keeps the unsigned subtraction
  // from wrapping. With 80 routed wires, base 2 gets min(79, 63) = 63 limbs, so in-range limbs
  // cannot add up past p - 1.
  const size_t routed_limbs = config.num_routed_wires > 0 ? config.num_routed_wires - 1 : 0;
  return BaseSumGate(std::min(routed_limbs, log_floor_p_minus_1(B)));
}

template <size_t B>
std::string BaseSumGate<B>::id() const {
  return "BaseSumGate { num_limbs: " + std::to_string(num_limbs) + " } + Base: " + std::to_string(B);
}

template <size_t B>
void BaseSumGate<B>::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_usize(dst, num_limbs);
}

template <size_t B>
std::vector<QuadraticExtension> BaseSumGate<B>::eval_unfiltered(const EvaluationVars& vars) const {
  const auto& w = vars.local_wires;
  if (w.empty()) util::fatal("index out of bounds: the len is 0 but the index is 0");
  if (w.size() < num_wires())
    util::fatal("range end index " + std::to_string(num_wires()) + " out of range for slice of length " +
                std::to_string(w.size()));
  std::vector<QuadraticExtension> res;
  res.reserve(num_constraints());
  eval_limbs<B, QuadraticExtension>(
      num_limbs, [&](size_t k) { return w[k]; }, [&](const QuadraticExtension& v) { res.push_back(v); });
  return res;
}

template <size_t B>
void BaseSumGate<B>::eval_unfiltered_base_packed(const EvaluationVarsBasePacked& vars,
                                                 StridedConstraintSink& sink) const {
  if (vars.local_wires.len() < num_wires()) [[unlikely]]
    util::fatal(vars.local_wires.len() == 0 ? "invalid memory access in PackedStridedView" : "Invalid access");
  eval_limbs<B, GoldilocksField>(
      num_limbs, [&](size_t k) { return vars.local_wires[k]; }, [&](GoldilocksField v) { sink.push(v); });
}

// The packed loop's values, constraint by constraint over all points: the weighted sum
// is accumulated in place in its result row, limb by limb from the last.
template <size_t B>
std::vector<GoldilocksField> BaseSumGate<B>::eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const {
  const size_t n = vars.len();
  const GoldilocksField* w = vars.local_wires().data();
  if (vars.local_wires().size() < num_wires() * n) [[unlikely]]
    util::fatal(vars.local_wires().empty() ? "invalid memory access in PackedStridedView" : "Invalid access");
  // Wire k at point p is w[k * n + p], and constraint c at point p is res[c * n + p]. The Horner
  // loop starts from the value-initialised elements of row 0.
  std::vector<GoldilocksField> res(num_constraints() * n);
  const GoldilocksField base = GoldilocksField::from_canonical_u64(B);
  GoldilocksField* sum = res.data();
  for (size_t j = num_limbs; j-- > 0;) {
    const GoldilocksField* limb = w + wire_limb(j) * n;
    for (size_t p = 0; p < n; ++p) sum[p] = sum[p] * base + limb[p];
  }
  // Must follow the whole limb loop, or the sum wire would be multiplied by the base as well.
  for (size_t p = 0; p < n; ++p) sum[p] = sum[p] - w[WIRE_SUM * n + p];
  for (size_t j = 0; j < num_limbs; ++j) {
    const GoldilocksField* limb = w + wire_limb(j) * n;
    GoldilocksField* out = res.data() + (1 + j) * n;
    for (size_t p = 0; p < n; ++p) out[p] = range_constraint<B>(limb[p]);
  }
  return res;
}

template <size_t B>
std::vector<WitnessGeneratorRef> BaseSumGate<B>::generators(size_t row, std::span<const GoldilocksField>) const {
  std::vector<WitnessGeneratorRef> res;
  res.push_back(adapt_simple_generator(BaseSplitGenerator<B>(row, num_limbs)));
  return res;
}

template <size_t B>
std::string BaseSplitGenerator<B>::to_debug_string() const {
  return "BaseSplitGenerator { row: " + std::to_string(row) + ", num_limbs: " + std::to_string(num_limbs) + " }";
}

template <size_t B>
WitnessResult BaseSplitGenerator<B>::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  // Digits beyond the last limb are dropped; the sum constraint then fails on the row.
  uint64_t v = witness.target_value(Target::wire(row, BaseSumGate<B>::WIRE_SUM)).to_canonical_u64();
  // Peels digits off the canonical integer from the low end: 57 in base 4 gives limbs 1, 2, 3,
  // which the evaluators recombine to 57.
  for (size_t j = 0; j < num_limbs; ++j) {
    out.push(Target::wire(row, BaseSumGate<B>::wire_limb(j)), GoldilocksField::from_canonical_u64(v % B));
    v /= B;
  }
  return {};
}

template <size_t B>
void BaseSplitGenerator<B>::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_usize(dst, row);
  write_usize(dst, num_limbs);
}

// The template members are defined in a source file, so a further base needs its own
// instantiations here and for the in-circuit evaluator.
template class BaseSumGate<2>;
template class BaseSumGate<4>;
template class BaseSplitGenerator<2>;
template class BaseSplitGenerator<4>;

}  // namespace varnak2
