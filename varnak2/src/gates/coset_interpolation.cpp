/*
 * Evaluates, inside one gate row, the polynomial given by its values on a coset of a power-of-two
 * subgroup, at an arbitrary extension point. The point is first divided by the coset shift, so the
 * domain is the plain subgroup and its weights can be computed once, in with_max_degree. One
 * recurrence over a running sum and a running product then visits the points, cut into chunks so
 * that the constraint degree stays bounded. InterpolationGenerator fills the intermediate and
 * output wires with that recurrence, and eval_interpolation checks them with the same chunk
 * boundaries, so the two must change together.
 */
#include "varnak2/gates/coset_interpolation.hpp"

#include <algorithm>

#include "varnak2/iop/target_io.hpp"

#include "gates/extension_wires.hpp"

namespace varnak2 {

using field::ExtensionAlgebra;
using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

using gate_wires::ext_wire;

// Becomes part of the debug strings and, through id(), of the gate's identity, so a change to this
// text changes the ids.
const char* const PHANTOM = "PhantomData<varnak2_field::goldilocks_field::GoldilocksField>";

// The value types of one recurrence: a pair of wires is an ExtensionAlgebra over
// extension wires and a QuadraticExtension over base wires.
ExtensionAlgebra minus_point(const ExtensionAlgebra& z, GoldilocksField d) { return {z[0] - d, z[1]}; }
// Domain points lie in the base field, so subtracting one affects only the first component.
QuadraticExtension minus_point(const QuadraticExtension& z, GoldilocksField d) { return z - d; }
ExtensionAlgebra times_weight(const ExtensionAlgebra& v, GoldilocksField w) { return {v[0] * w, v[1] * w}; }
QuadraticExtension times_weight(const QuadraticExtension& v, GoldilocksField w) { return v * w; }
// Over extension wires the shift is itself one extension value, so it scales both components
// rather than taking part in an algebra product.
ExtensionAlgebra times_shift(const ExtensionAlgebra& z, const QuadraticExtension& s) { return z.scalar_mul(s); }
QuadraticExtension times_shift(const QuadraticExtension& z, GoldilocksField s) { return z * s; }

// Adds one domain point to the state, where r is the product of (z - d) over the points already
// visited. The sum must be updated first, since it needs r without the current factor. After two
// points from e = 0, r = 1, e is v0 * w0 * (z - d1) + v1 * w1 * (z - d0), the Lagrange form.
// Nothing is divided by z - d, so z may equal a domain point.
template <class P>
[[gnu::always_inline]] inline void step(P& e, P& r, const P& z, GoldilocksField d, const P& value,
                                        GoldilocksField weight) {
  const P term = minus_point(z, d);
  e = e * term + times_weight(value, weight) * r;
  r = r * term;
}

// Runs the recurrence from a given state and returns the new one, so feeding the result into a
// call on the next points equals a single call over both ranges. Domain, values and weights must
// be non-empty and equally long.
template <class P>
std::pair<P, P> partial_interpolate_impl(std::span<const GoldilocksField> domain, std::span<const P> values,
                                         std::span<const GoldilocksField> weights, const P& x, const P& e0,
                                         const P& r0) {
  VYN_ASSERT(!domain.empty(), "assertion failed: !domain.is_empty()");
  VYN_ASSERT_EQ(values.size(), domain.size(), "assertion `left == right` failed: values.len() == domain.len()");
  VYN_ASSERT_EQ(weights.size(), domain.size(),
                "assertion `left == right` failed: barycentric_weights.len() == domain.len()");
  P e = e0, r = r0;
  for (size_t j = 0; j < domain.size(); ++j) step(e, r, x, domain[j], values[j], weights[j]);
  return {e, r};
}

// T one wire, S the shift, P a wire pair. Walks the points chunk by chunk, checking
// each intermediate pair on the wires and continuing from the wire values.
template <class T, class P, class Wire, class Push>
[[gnu::always_inline]] inline void eval_interpolation(const CosetInterpolationGate& g, Wire wire, Push push) {
  auto pair = [&](size_t w) { return P(wire(w), wire(w + 1)); };
  auto push_diff = [&](const P& a, const P& b) {
    const P d = a - b;
    push(d[0]);
    push(d[1]);
  };
  const size_t k = g.num_intermediates();
  const T shift = wire(CosetInterpolationGate::WIRE_SHIFT);
  const P x = pair(g.wires_evaluation_point());
  const P z = pair(g.wires_shifted_evaluation_point());
  // Checks x = z * shift, which is the division by the shift written as a polynomial identity
  // without an inverse.
  push_diff(x, times_shift(z, shift));

  const GoldilocksField gen = g.subgroup_generator();
  GoldilocksField d = GoldilocksField::ONE;
  size_t j = 0;
  // The empty sum and the empty product: e starts at zero and r at one.
  P e = P{}, r = P{};
  r[0] = T::ONE;
  // j and d live outside the lambda, so each call resumes at the point where the previous chunk
  // stopped, and d stays equal to gen^j.
  auto run_chunk = [&](size_t end) {
    for (; j < end; ++j) {
      step(e, r, z, d, pair(CosetInterpolationGate::wires_value(j)), g.barycentric_weights[j]);
      d *= gen;
    }
  };
  run_chunk(g.chunk(0).second);
  for (size_t i = 0; i < k; ++i) {
    const P e_wire = pair(g.wires_intermediate_eval(i));
    const P r_wire = pair(g.wires_intermediate_prod(i));
    push_diff(e_wire, e);
    push_diff(r_wire, r);
    // Restarting from the wires resets the state to degree 1; carrying the computed e and r on
    // would let the degree grow with each further point.
    e = e_wire;
    r = r_wire;
    run_chunk(g.chunk(i + 1).second);
  }
  push_diff(pair(g.wires_evaluation_value()), e);
}

std::string debug_list(std::span<const GoldilocksField> xs) {
  std::string s = "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) s += ", ";
    s += xs[i].to_debug_string();
  }
  return s + "]";
}

// Lists g^0 to g^(n - 1) in the order in which eval_interpolation steps d, so an index means the
// same point in the domain, the values and the weights.
std::vector<GoldilocksField> subgroup_points(GoldilocksField g, size_t n) {
  std::vector<GoldilocksField> points;
  points.reserve(n);
  GoldilocksField d = GoldilocksField::ONE;
  for (size_t i = 0; i < n; ++i) {
    points.push_back(d);
    d *= g;
  }
  return points;
}

}  // namespace

// Picks the chunk layout and computes the barycentric weights. The degree actually used can be
// lower than max_degree, because it is the smallest that still covers all points with k
// intermediates.
CosetInterpolationGate CosetInterpolationGate::with_max_degree(size_t subgroup_bits, size_t max_degree) {
  VYN_ASSERT(max_degree >= 2, "need at least quadratic constraints");
  const GoldilocksField g = GoldilocksField::primitive_root_of_unity(subgroup_bits);
  // One point has nothing to interpolate between, and n - 2 would not be defined.
  VYN_ASSERT(subgroup_bits >= 1, "coset interpolation needs at least two points");
  const size_t n = size_t{1} << subgroup_bits;
  // For 16 points and max_degree 8, k = 14 / 7 = 2 and degree = 14 / 3 + 2 = 6, so the chunks take
  // 6 + 5 + 5 = 16 points.
  const size_t k = (n - 2) / (max_degree - 1);
  const size_t degree = (n - 2) / (k + 1) + 2;

  const std::vector<GoldilocksField> points = subgroup_points(g, n);
  // Weight i is the inverse of the product of (points[i] - points[j]) over j != i. The points are
  // distinct, so no product is zero, and one batch inversion serves them all.
  std::vector<GoldilocksField> denominators(n, GoldilocksField::ONE);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      if (j != i) denominators[i] *= points[i] - points[j];
  return CosetInterpolationGate(subgroup_bits, degree, GoldilocksField::batch_multiplicative_inverse(denominators), g);
}

// Half-open point range of chunk c. The first chunk starts from constants and can take degree_
// points; later ones start from wires of degree 1 and take one fewer. With degree 6 and 16 points
// the ranges are [0, 6), [6, 11) and [11, 16).
std::pair<size_t, size_t> CosetInterpolationGate::chunk(size_t c) const {
  if (c == 0) return {0, degree_};
  const size_t a = 1 + (degree_ - 1) * c;
  return {a, std::min(a + degree_ - 1, num_points())};
}

std::string CosetInterpolationGate::to_debug_string() const {
  return "CosetInterpolationGate { subgroup_bits: " + std::to_string(subgroup_bits) +
         ", degree: " + std::to_string(degree_) + ", barycentric_weights: " + debug_list(barycentric_weights) +
         ", _phantom: " + PHANTOM + " }";
}

std::string CosetInterpolationGate::id() const { return to_debug_string() + "<D=2>"; }

void CosetInterpolationGate::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_usize(dst, subgroup_bits);
  write_usize(dst, degree_);
  write_usize(dst, barycentric_weights.size());
  for (GoldilocksField w : barycentric_weights) write_field(dst, w);
}

std::vector<QuadraticExtension> CosetInterpolationGate::eval_unfiltered(const EvaluationVars& vars) const {
  const auto& w = vars.local_wires;
  // One check up front covers the unchecked indexing in the lambda below; the reported index is
  // the first one missing.
  if (w.size() < num_wires())
    util::fatal("index out of bounds: the len is " + std::to_string(w.size()) + " but the index is " +
                std::to_string(w.size()));
  std::vector<QuadraticExtension> res;
  res.reserve(num_constraints());
  eval_interpolation<QuadraticExtension, ExtensionAlgebra>(
      *this, [&](size_t i) { return w[i]; }, [&](const QuadraticExtension& v) { res.push_back(v); });
  return res;
}

void CosetInterpolationGate::eval_unfiltered_base_one(const EvaluationVarsBase& vars,
                                                      StridedConstraintSink& sink) const {
  eval_interpolation<GoldilocksField, QuadraticExtension>(
      *this, [&](size_t i) { return vars.local_wires[i]; }, [&](GoldilocksField v) { sink.push(v); });
}

std::vector<WitnessGeneratorRef> CosetInterpolationGate::generators(size_t row,
                                                                    std::span<const GoldilocksField>) const {
  std::vector<WitnessGeneratorRef> res;
  res.push_back(adapt_simple_generator(InterpolationGenerator(row, *this)));
  return res;
}

std::pair<QuadraticExtension, QuadraticExtension> partial_interpolate(
    std::span<const GoldilocksField> domain, std::span<const QuadraticExtension> values,
    std::span<const GoldilocksField> barycentric_weights, const QuadraticExtension& x,
    const QuadraticExtension& initial_eval, const QuadraticExtension& initial_partial_prod) {
  return partial_interpolate_impl(domain, values, barycentric_weights, x, initial_eval, initial_partial_prod);
}

std::pair<ExtensionAlgebra, ExtensionAlgebra> partial_interpolate_ext_algebra(
    std::span<const GoldilocksField> domain, std::span<const ExtensionAlgebra> values,
    std::span<const GoldilocksField> barycentric_weights, const ExtensionAlgebra& x,
    const ExtensionAlgebra& initial_eval, const ExtensionAlgebra& initial_partial_prod) {
  return partial_interpolate_impl(domain, values, barycentric_weights, x, initial_eval, initial_partial_prod);
}

// The domain is built from this->gate because the parameter has been moved from by then. This
// relies on gate being declared before interpolation_domain.
InterpolationGenerator::InterpolationGenerator(size_t row, CosetInterpolationGate gate)
    : row(row),
      gate(std::move(gate)),
      interpolation_domain(subgroup_points(this->gate.subgroup_generator(), this->gate.num_points())) {}

std::string InterpolationGenerator::to_debug_string() const {
  return "InterpolationGenerator { row: " + std::to_string(row) + ", gate: " + gate.to_debug_string() +
         ", interpolation_domain: " + debug_list(interpolation_domain) + ", _phantom: " + PHANTOM + " }";
}

// Lists the 2n + 3 wires that run_once reads: the shift, the point's pair and n value pairs. The
// loop relies on those pairs filling wires 1 to 2n.
std::vector<Target> InterpolationGenerator::dependencies() const {
  std::vector<Target> deps;
  const size_t n = gate.num_points();
  deps.reserve(2 * n + 3);
  deps.push_back(Target::wire(row, CosetInterpolationGate::WIRE_SHIFT));
  deps.push_back(Target::wire(row, gate.wires_evaluation_point()));
  deps.push_back(Target::wire(row, gate.wires_evaluation_point() + 1));
  for (size_t w = 1; w <= 2 * n; ++w) deps.push_back(Target::wire(row, w));
  return deps;
}

WitnessResult InterpolationGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  const size_t n = gate.num_points();
  const QuadraticExtension x = witness.get_extension_target(ext_wire(row, gate.wires_evaluation_point()));
  const GoldilocksField shift = witness.target_value(Target::wire(row, CosetInterpolationGate::WIRE_SHIFT));
  const std::optional<GoldilocksField> shift_inv = shift.try_inverse();
  // The shift has to be inverted to obtain z, so a zero shift is returned as an error before any
  // wire is written.
  if (!shift_inv)
    return std::unexpected(
        WitnessError::generator_failed("coset interpolation with a zero shift (row " + std::to_string(row) + ")"));
  const QuadraticExtension z = x * *shift_inv;
  out.push_extension(ext_wire(row, gate.wires_shifted_evaluation_point()), z);

  std::vector<QuadraticExtension> values(n);
  for (size_t i = 0; i < n; ++i)
    values[i] = witness.get_extension_target(ext_wire(row, CosetInterpolationGate::wires_value(i)));

  // Uses gate.chunk for the ranges, so the states written below are exactly those
  // eval_interpolation recomputes at its boundaries.
  auto run_chunk = [&](size_t c, const QuadraticExtension& e, const QuadraticExtension& r) {
    const auto [start, end] = gate.chunk(c);
    const size_t len = end - start;
    return partial_interpolate(std::span(interpolation_domain).subspan(start, len),
                               std::span<const QuadraticExtension>(values).subspan(start, len),
                               std::span(gate.barycentric_weights).subspan(start, len), z, e, r);
  };
  auto [e, r] = run_chunk(0, QuadraticExtension::ZERO, QuadraticExtension::ONE);
  for (size_t i = 0; i < gate.num_intermediates(); ++i) {
    // The state at the end of chunk i goes to intermediate pair i before the next chunk replaces
    // it. The last chunk's sum goes to the output wires instead, and its product is not stored.
    out.push_extension(ext_wire(row, gate.wires_intermediate_eval(i)), e);
    out.push_extension(ext_wire(row, gate.wires_intermediate_prod(i)), r);
    std::tie(e, r) = run_chunk(i + 1, e, r);
  }
  out.push_extension(ext_wire(row, gate.wires_evaluation_value()), e);
  return {};
}

// The domain is left out because the constructor can rebuild it from the gate.
void InterpolationGenerator::serialize(util::ByteWriter& dst, const CommonCircuitData& common) const {
  write_usize(dst, row);
  gate.serialize(dst, common);
}

}  // namespace varnak2
