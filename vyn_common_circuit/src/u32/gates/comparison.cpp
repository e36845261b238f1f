/*
 * Defines a gate that outputs whether its first input is at most its second. Both inputs are cut
 * into equal chunks, and a pass from the lowest chunk to the highest carries along the difference
 * at the highest chunk where they differ. Adding 2^chunk_bits to that difference makes it
 * non-negative, and the top bit of the sum is the answer. The constraints exist for field values
 * and as circuit operations, in the same order. The generator replays the pass on integers to fill
 * in the helper wires.
 */
#include "vyn_common_circuit/u32/gates/comparison.hpp"

#include "u32/gates/u32_ops_gate_impl.hpp"
#include "util/math.hpp"
#include "varnak2/iop/target_io.hpp"
#include "vyn_common_circuit/u32/gates/u32_common.hpp"

namespace vyn_common_circuit::u32::gates {

namespace {

// Every constraint in order, for base or extension values. Sums run by Horner's rule
// from the last term.
template <class T, class Wire, class Push>
[[gnu::always_inline]] inline void eval_row(const ComparisonGate& g, Wire w, Push push) {
  const size_t n = g.num_chunks;
  const size_t cb = g.chunk_bits();
  const uint64_t chunk_size = uint64_t{1} << cb;
  const T chunk_base(GoldilocksField::from_canonical_u64(chunk_size));

  T a_sum = T::ZERO, b_sum = T::ZERO;
  // Chunk 0 is the least significant. These sums tie the chunks to the inputs, so the comparison
  // below can work on chunks alone.
  for (size_t i = n; i-- > 0;) {
    a_sum = a_sum * chunk_base + w(g.wire_first_chunk_val(i));
    b_sum = b_sum * chunk_base + w(g.wire_second_chunk_val(i));
  }
  push(a_sum - w(ComparisonGate::wire_first_input()));
  push(b_sum - w(ComparisonGate::wire_second_input()));

  T most_significant_diff_so_far = T::ZERO;
  for (size_t i = 0; i < n; ++i) {
    const T a_i = w(g.wire_first_chunk_val(i));
    const T b_i = w(g.wire_second_chunk_val(i));
    if (chunk_size == 4) {
      push(limb_product<4>(a_i));
      push(limb_product<4>(b_i));
    } else {
      T a_range = T::ONE, b_range = T::ONE;
      // The product over x from 0 to chunk_size - 1 is zero exactly when the chunk is in that
      // range. Its degree grows with chunk_size, so wide chunks are costly.
      for (uint64_t x = 0; x < chunk_size; ++x) {
        const T xt(GoldilocksField::from_canonical_u64(x));
        a_range = a_range * (a_i - xt);
        b_range = b_range * (b_i - xt);
      }
      push(a_range);
      push(b_range);
    }
    const T delta = b_i - a_i;
    const T inv = w(g.wire_equality_dummy(i));
    const T e = w(g.wire_chunks_equal(i));
    const T r = w(g.wire_intermediate_value(i));
    // Together with the next constraint this fixes e. If delta is nonzero, e * delta = 0 forces e
    // = 0 and inv must be 1 / delta; if delta is zero, the left product vanishes and e must be 1.
    push(delta * inv - (T::ONE - e));
    push(e * delta);
    push(r - e * most_significant_diff_so_far);
    // Equal chunks keep the earlier difference through r, and unequal ones replace it with delta.
    // As i rises, the last replacement comes from the most significant differing chunk.
    most_significant_diff_so_far = r + (T::ONE - e) * delta;
  }
  const T d = w(ComparisonGate::wire_most_significant_diff());
  push(d - most_significant_diff_so_far);

  T bit_sum = T::ZERO;
  for (size_t j = cb + 1; j-- > 0;) bit_sum = horner2(bit_sum, w(g.wire_most_significant_diff_bit(j)));
  for (size_t j = 0; j <= cb; ++j) {
    const T bit = w(g.wire_most_significant_diff_bit(j));
    push(bit * (T::ONE - bit));
  }
  // d lies between -(chunk_size - 1) and chunk_size - 1, so chunk_base + d fits in cb + 1 bits and
  // bit cb is set exactly when d >= 0. Example with two-bit chunks: a = 6 has chunks 2, 1 and b =
  // 9 has 1, 2, so d goes from -1 to 1 and 4 + 1 = 101 in binary gives true. Swapped, 4 - 1 = 011
  // gives false; equal inputs give 100, true.
  push((chunk_base + d) - bit_sum);
  push(w(ComparisonGate::wire_result_bool()) - w(g.wire_most_significant_diff_bit(cb)));
}

}  // namespace

// Rounds up, so the chunks may cover more than num_bits: 5 bits in 3 chunks gives 2 bits each, 6
// in total.
size_t ComparisonGate::chunk_bits() const { return util::ceil_div_usize(num_bits, num_chunks); }

std::string ComparisonGate::id() const {
  return gate_debug_text("ComparisonGate",
                         "num_bits: " + std::to_string(num_bits) + ", num_chunks: " + std::to_string(num_chunks)) +
         "<D=2>";
}

void ComparisonGate::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_usize(dst, num_bits);
  varnak2::write_usize(dst, num_chunks);
}

std::vector<QuadraticExtension> ComparisonGate::eval_unfiltered(const varnak2::EvaluationVars& vars) const {
  return eval_ext(*this, vars, [&](auto w, auto push) { eval_row<QuadraticExtension>(*this, w, push); });
}

void ComparisonGate::eval_unfiltered_base_packed(const varnak2::EvaluationVarsBasePacked& vars,
                                                 varnak2::StridedConstraintSink& sink) const {
  eval_base(vars, sink, [&](auto w, auto push) { eval_row<GoldilocksField>(*this, w, push); });
}

// Pushes the same constraints as eval_row in the same order, with the chunk range always checked
// by the full product, whatever the chunk size.
std::vector<ExtensionTarget> ComparisonGate::eval_unfiltered_circuit(varnak2::CircuitBuilder& b,
                                                                     const varnak2::EvaluationTargets& vars) const {
  const auto w = checked_wires(*this, vars);
  const size_t n = num_chunks;
  const size_t cb = chunk_bits();
  const uint64_t chunk_size = uint64_t{1} << cb;
  std::vector<ExtensionTarget> res;
  res.reserve(num_constraints());

  const Target chunk_base = b.constant(fc(chunk_size));
  std::vector<ExtensionTarget> a_chunks, b_chunks;
  for (size_t i = 0; i < n; ++i) {
    a_chunks.push_back(w[wire_first_chunk_val(i)]);
    b_chunks.push_back(w[wire_second_chunk_val(i)]);
  }
  const ExtensionTarget a_sum = reduce_circuit(b, chunk_base, a_chunks);
  res.push_back(sub_circuit(b, a_sum, w[wire_first_input()]));
  const ExtensionTarget b_sum = reduce_circuit(b, chunk_base, b_chunks);
  res.push_back(sub_circuit(b, b_sum, w[wire_second_input()]));

  ExtensionTarget so_far = ext(b, 0);
  for (size_t i = 0; i < n; ++i) {
    const ExtensionTarget a_i = a_chunks[i];
    const ExtensionTarget b_i = b_chunks[i];
    // a_i comes before b_i, as in eval_row.
    for (const ExtensionTarget& c : {a_i, b_i}) {
      ExtensionTarget product = ext(b, 1);
      for (uint64_t x = 0; x < chunk_size; ++x) {
        const ExtensionTarget xt = ext(b, x);
        const ExtensionTarget d = sub_circuit(b, c, xt);
        const ExtensionTarget z = ext(b, 0);
        product = arith(b, fc(1), fc(0), product, d, z);
      }
      res.push_back(product);
    }
    const ExtensionTarget delta = sub_circuit(b, b_i, a_i);
    const ExtensionTarget inv = w[wire_equality_dummy(i)];
    const ExtensionTarget e = w[wire_chunks_equal(i)];
    const ExtensionTarget r = w[wire_intermediate_value(i)];
    const ExtensionTarget one = ext(b, 1);
    const ExtensionTarget not_e = arith(b, fc(1), fneg(1), one, one, e);
    res.push_back(arith(b, fc(1), fneg(1), delta, inv, not_e));
    const ExtensionTarget zero = ext(b, 0);
    res.push_back(arith(b, fc(1), fc(0), e, delta, zero));
    // Computes r - e * so_far with a factor of -1 on the product. It must use so_far before the
    // next line replaces it.
    res.push_back(arith(b, fneg(1), fc(1), e, so_far, r));
    so_far = arith(b, fc(1), fc(1), not_e, delta, r);
  }
  const ExtensionTarget d = w[wire_most_significant_diff()];
  res.push_back(sub_circuit(b, d, so_far));

  std::vector<ExtensionTarget> bits;
  for (size_t j = 0; j <= cb; ++j) bits.push_back(w[wire_most_significant_diff_bit(j)]);
  // -bit * bit + bit equals bit * (1 - bit), zero only for 0 and 1.
  for (const ExtensionTarget& bit : bits) res.push_back(arith(b, fneg(1), fc(1), bit, bit, bit));
  const Target two = b.constant(GoldilocksField::TWO);
  const ExtensionTarget bit_sum = reduce_circuit(b, two, bits);
  const ExtensionTarget shift = ext(b, chunk_size);
  const ExtensionTarget one = ext(b, 1);
  const ExtensionTarget shifted = arith(b, fc(1), fc(1), one, shift, d);
  res.push_back(sub_circuit(b, shifted, bit_sum));
  res.push_back(sub_circuit(b, w[wire_result_bool()], bits[cb]));
  return res;
}

std::vector<varnak2::WitnessGeneratorRef> ComparisonGate::generators(size_t row,
                                                                     std::span<const GoldilocksField>) const {
  std::vector<varnak2::WitnessGeneratorRef> res;
  // One generator serves the whole row, since a row holds a single comparison.
  res.push_back(varnak2::adapt_simple_generator(ComparisonGenerator(row, *this)));
  return res;
}

std::string ComparisonGenerator::to_debug_string() const {
  return "ComparisonGenerator { row: " + std::to_string(row) + ", gate: " + gate.id() + " }";
}

std::vector<Target> ComparisonGenerator::dependencies() const {
  return {Target::wire(row, ComparisonGate::wire_first_input()),
          Target::wire(row, ComparisonGate::wire_second_input())};
}

varnak2::WitnessResult ComparisonGenerator::run_once(const varnak2::PartitionWitness& witness,
                                                     varnak2::GeneratedValues& out) const {
  const uint64_t a = witness.target_value(Target::wire(row, ComparisonGate::wire_first_input())).to_canonical_u64();
  const uint64_t b = witness.target_value(Target::wire(row, ComparisonGate::wire_second_input())).to_canonical_u64();
  const size_t n = gate.num_chunks;
  const size_t cb = gate.chunk_bits();
  // A shift by 64 is undefined in C++, so a chunk of 64 bits or more gets the full mask directly.
  const uint64_t mask = cb >= 64 ? ~uint64_t{0} : (uint64_t{1} << cb) - 1;
  // Shifts of 64 or more leave nothing.
  const auto chunk = [&](uint64_t v, size_t i) { return i * cb >= 64 ? 0 : (v >> (i * cb)) & mask; };

  // Compares the full canonical values. Input bits above the last chunk are dropped from the
  // chunks, so an input too large for them fails its chunk sum constraint.
  out.push(Target::wire(row, ComparisonGate::wire_result_bool()), GoldilocksField::from_bool(a <= b));
  GoldilocksField d = GoldilocksField::ZERO;
  // Holds the wire values of each chunk until the pass has ended and the final difference is
  // known.
  struct Chunk {
    GoldilocksField a, b, inv, e, r;
  };
  std::vector<Chunk> chunks(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t ai = chunk(a, i), bi = chunk(b, i);
    Chunk& c = chunks[i];
    c.a = fc(ai);
    c.b = fc(bi);
    if (ai == bi) {
      // With delta zero the inverse wire is multiplied by zero, so any value satisfies the
      // constraints; 1 is used.
      c.inv = GoldilocksField::ONE;
      c.e = GoldilocksField::ONE;
      // Takes the difference left by the lower chunks, matching r = e * so_far with e = 1.
      c.r = d;
    } else {
      c.inv = (c.b - c.a).inverse();
      c.e = GoldilocksField::ZERO;
      c.r = GoldilocksField::ZERO;
      // A negative difference wraps to p minus its size, which the addition of 2^cb below undoes.
      d = c.b - c.a;
    }
  }
  out.push(Target::wire(row, ComparisonGate::wire_most_significant_diff()), d);
  for (size_t i = 0; i < n; ++i) {
    out.push(Target::wire(row, gate.wire_first_chunk_val(i)), chunks[i].a);
    out.push(Target::wire(row, gate.wire_second_chunk_val(i)), chunks[i].b);
    out.push(Target::wire(row, gate.wire_equality_dummy(i)), chunks[i].inv);
    out.push(Target::wire(row, gate.wire_chunks_equal(i)), chunks[i].e);
    out.push(Target::wire(row, gate.wire_intermediate_value(i)), chunks[i].r);
  }
  // The addition is in the field: with cb = 2 and d = -1, 4 + (p - 1) reduces to 3. The remainder
  // by 64 keeps the shift defined for large cb.
  const uint64_t shifted = (fc(uint64_t{1} << (cb % 64)) + d).to_canonical_u64();
  // Runs to cb inclusive, because the sum has cb + 1 bits and the last one carries the answer.
  for (size_t j = 0; j <= cb; ++j)
    out.push(Target::wire(row, gate.wire_most_significant_diff_bit(j)), fc(j >= 64 ? 0 : (shifted >> j) & 1));
  return {};
}

// The row and the two gate parameters are all the state written; a reader must take them in this
// order.
void ComparisonGenerator::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_usize(dst, row);
  varnak2::write_usize(dst, gate.num_bits);
  varnak2::write_usize(dst, gate.num_chunks);
}

}  // namespace vyn_common_circuit::u32::gates
