/*
 * Checks, for num_copies independent lookups per row, that a claimed element is the list item at a
 * given index, and also ties extra wires to the gate's constants. The index is split into bit
 * wires, which must be boolean and recompose to it; the list is then folded in half once per bit
 * until a single value remains to compare with the claim. eval_copies does this for one point, in
 * the extension or the base field. The batch evaluator repeats the same constraints in the same
 * order over tiles of points, so the two must change together. Generators fill in the claimed
 * element and the bits.
 */
#include "varnak2/gates/random_access.hpp"

#include "varnak2/iop/target_io.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

// Selects without branching: bit 0 gives left, bit 1 gives right. With left 5 and right 9, bit 1
// gives 5 + 1 * 4 = 9. Other values of bit give a blend of the two, which is why the bits need
// their own constraint.
template <class T>
[[gnu::always_inline]] inline T fold(const T& left, const T& right, const T& bit) {
  return left + bit * (right - left);
}

// Emits bits + 2 constraints per copy (the bits, the index, the claim), then one per extra
// constant. The batch evaluator computes its row numbers from this order.
template <class T, class Wire, class Constant, class Push>
[[gnu::always_inline]] inline void eval_copies(const RandomAccessGate& g, Wire wire, Constant constant, Push push) {
  const size_t b = g.bits;
  const size_t v = g.vec_size();
  // Both arrays have a fixed size, so bits must not exceed MAX_BITS.
  T bit[RandomAccessGate::MAX_BITS];
  // stack[l] holds a finished fold of level l waiting for its right neighbour; at most
  // one per level, plus the final value.
  T stack[RandomAccessGate::MAX_BITS + 1];
  for (size_t copy = 0; copy < g.num_copies; ++copy) {
    for (size_t i = 0; i < b; ++i) {
      bit[i] = wire(g.wire_bit(i, copy));
      // In a field this product is zero only for 0 and 1.
      push(bit[i] * (bit[i] - T::ONE));
    }

    T r = T::ZERO;
    // Horner's rule from the top bit down. For index 6 with three bits, r goes 1, 3, 6.
    for (size_t i = b; i-- > 0;) r = r.double_() + bit[i];
    push(r - wire(g.wire_access_index(copy)));

    // Pairwise folding, level by level, done as a post-order walk: item m completes one
    // fold per trailing one bit of m. Each fold is L_2m + bit * (L_2m+1 - L_2m).
    size_t sp = 0;
    for (size_t m = 0; m < v; ++m) {
      T val = wire(g.wire_list_item(m, copy));
      // The popped value is the left half and val the right. With four items, m = 1 folds items 0
      // and 1 at level 0; m = 3 folds items 2 and 3 at level 0, then joins both results at level
      // 1.
      for (size_t level = 0; (m >> level) & 1; ++level) val = fold(stack[--sp], val, bit[level]);
      stack[sp++] = val;
    }
    // The last m has all its bits set, so its folds empty the stack down to this one value. With
    // bits = 0, it is the only list item itself.
    push(stack[0] - wire(g.wire_claimed_element(copy)));
  }
  for (size_t j = 0; j < g.num_extra_constants; ++j) push(constant(j) - wire(g.wire_extra_constant(j)));
}

}  // namespace

std::string RandomAccessGate::to_debug_string() const {
  return "RandomAccessGate { bits: " + std::to_string(bits) + ", num_copies: " + std::to_string(num_copies) +
         ", num_extra_constants: " + std::to_string(num_extra_constants) +
         ", _phantom: PhantomData<varnak2_field::goldilocks_field::GoldilocksField> }";
}

std::string RandomAccessGate::id() const { return to_debug_string() + "<D=2>"; }

void RandomAccessGate::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_usize(dst, bits);
  write_usize(dst, num_copies);
  write_usize(dst, num_extra_constants);
}

std::vector<QuadraticExtension> RandomAccessGate::eval_unfiltered(const EvaluationVars& vars) const {
  const auto& c = vars.local_constants;
  const auto& w = vars.local_wires;
  if (w.size() < num_wires() || c.size() < num_extra_constants) {
    // The reported index equals the length, meaning the first missing entry; a shortage of wires
    // is reported ahead of one of constants.
    const size_t len = w.size() < num_wires() ? w.size() : c.size();
    util::fatal("index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(len));
  }
  std::vector<QuadraticExtension> res;
  res.reserve(num_constraints());
  eval_copies<QuadraticExtension>(
      *this, [&](size_t k) { return w[k]; }, [&](size_t j) { return c[j]; },
      [&](const QuadraticExtension& x) { res.push_back(x); });
  return res;
}

void RandomAccessGate::eval_unfiltered_base_packed(const EvaluationVarsBasePacked& vars,
                                                   StridedConstraintSink& sink) const {
  eval_copies<GoldilocksField>(
      *this, [&](size_t k) { return vars.local_wires[k]; }, [&](size_t j) { return vars.local_constants[j]; },
      [&](GoldilocksField x) { sink.push(x); });
}

// The packed loop's values, constraint by constraint over tiles of points: the fold
// halves a tile's lists level by level in a scratch table, allocated once per batch.
std::vector<GoldilocksField> RandomAccessGate::eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const {
  const size_t n = vars.len();
  const GoldilocksField* c = vars.local_constants().data();
  const GoldilocksField* w = vars.local_wires().data();
  if (vars.local_wires().size() < num_wires() * n || vars.local_constants().size() < num_extra_constants * n)
      [[unlikely]]
    util::fatal("invalid memory access in PackedStridedView");
  std::vector<GoldilocksField> res(num_constraints() * n);
  constexpr size_t TILE = 64;
  const size_t b = bits, v = vec_size();
  // The first fold already halves the list, so v / 2 slots of TILE values are enough. The minimum
  // of one slot covers a list with a single item.
  std::vector<GoldilocksField> scratch(std::max<size_t>(v / 2, 1) * TILE);
  auto wire_row = [&](size_t k) { return w + k * n; };
  auto res_row = [&](size_t j) { return res.data() + j * n; };

  for (size_t p0 = 0; p0 < n; p0 += TILE) {
    // The last tile may be shorter: n = 150 gives tiles of 64, 64 and 22 points.
    const size_t t = std::min(TILE, n - p0);
    for (size_t copy = 0; copy < num_copies; ++copy) {
      // Each copy owns b + 2 result rows. With b = 4, copy 1 starts at row 6: bits in rows 6 to 9,
      // the index in row 10, the claim in row 11.
      const size_t first = (b + 2) * copy;
      for (size_t i = 0; i < b; ++i) {
        const GoldilocksField* bit = wire_row(wire_bit(i, copy)) + p0;
        GoldilocksField* out = res_row(first + i) + p0;
        for (size_t p = 0; p < t; ++p) out[p] = bit[p] * (bit[p] - GoldilocksField::ONE);
      }

      GoldilocksField* r = res_row(first + b) + p0;
      // Horner's rule runs directly in the result row, so it relies on res starting out as zeros.
      // The index is subtracted only after the last bit has gone in.
      for (size_t i = b; i-- > 0;) {
        const GoldilocksField* bit = wire_row(wire_bit(i, copy)) + p0;
        for (size_t p = 0; p < t; ++p) r[p] = r[p].double_() + bit[p];
      }
      const GoldilocksField* index = wire_row(wire_access_index(copy)) + p0;
      for (size_t p = 0; p < t; ++p) r[p] = r[p] - index[p];

      // Level 0 reads the list wires, later levels fold the scratch table in place
      // (pair m lands in slot m, which lies at or before the slots it reads).
      const GoldilocksField* folded = wire_row(wire_list_item(0, copy)) + p0;
      if (b > 0) {
        const GoldilocksField* bit = wire_row(wire_bit(0, copy)) + p0;
        for (size_t m = 0; m < v / 2; ++m) {
          const GoldilocksField* left = wire_row(wire_list_item(2 * m, copy)) + p0;
          const GoldilocksField* right = wire_row(wire_list_item(2 * m + 1, copy)) + p0;
          GoldilocksField* dst = scratch.data() + m * TILE;
          for (size_t p = 0; p < t; ++p) dst[p] = fold(left[p], right[p], bit[p]);
        }
        // len is the number of slots still in use. For v = 8, level 1 folds 4 slots into 2, and
        // level 2 folds those into 1.
        for (size_t level = 1, len = v / 2; level < b; ++level, len /= 2) {
          bit = wire_row(wire_bit(level, copy)) + p0;
          for (size_t m = 0; m < len / 2; ++m) {
            const GoldilocksField* left = scratch.data() + 2 * m * TILE;
            const GoldilocksField* right = left + TILE;
            GoldilocksField* dst = scratch.data() + m * TILE;
            // For m = 0, dst and left are the same slot. This works because fold reads left[p]
            // before dst[p] is assigned, and right is a different slot.
            for (size_t p = 0; p < t; ++p) dst[p] = fold(left[p], right[p], bit[p]);
          }
        }
        folded = scratch.data();
      }
      const GoldilocksField* claimed = wire_row(wire_claimed_element(copy)) + p0;
      GoldilocksField* out = res_row(first + b + 1) + p0;
      for (size_t p = 0; p < t; ++p) out[p] = folded[p] - claimed[p];
    }
    for (size_t j = 0; j < num_extra_constants; ++j) {
      const GoldilocksField* constant = c + j * n + p0;
      const GoldilocksField* wire = wire_row(wire_extra_constant(j)) + p0;
      // Extra constants come after the rows of all copies, as in eval_copies.
      GoldilocksField* out = res_row((b + 2) * num_copies + j) + p0;
      for (size_t p = 0; p < t; ++p) out[p] = constant[p] - wire[p];
    }
  }
  return res;
}

std::vector<WitnessGeneratorRef> RandomAccessGate::generators(size_t row, std::span<const GoldilocksField>) const {
  std::vector<WitnessGeneratorRef> res;
  res.reserve(num_copies);
  // Each lookup gets its own generator, which depends only on the wires of its own copy.
  for (size_t copy = 0; copy < num_copies; ++copy)
    res.push_back(adapt_simple_generator(RandomAccessGenerator(row, *this, copy)));
  return res;
}

std::vector<std::pair<size_t, size_t>> RandomAccessGate::extra_constant_wires() const {
  std::vector<std::pair<size_t, size_t>> res;
  res.reserve(num_extra_constants);
  // Pairs the index of a constant with the wire constrained to equal it.
  for (size_t j = 0; j < num_extra_constants; ++j) res.emplace_back(j, wire_extra_constant(j));
  return res;
}

std::string RandomAccessGenerator::to_debug_string() const {
  return "RandomAccessGenerator { row: " + std::to_string(row) + ", gate: " + gate.to_debug_string() +
         ", copy: " + std::to_string(copy) + " }";
}

std::vector<Target> RandomAccessGenerator::dependencies() const {
  std::vector<Target> deps;
  deps.reserve(1 + gate.vec_size());
  deps.push_back(Target::wire(row, gate.wire_access_index(copy)));
  // The whole list is a dependency, since which item is needed is known only once the index has a
  // value.
  for (size_t i = 0; i < gate.vec_size(); ++i) deps.push_back(Target::wire(row, gate.wire_list_item(i, copy)));
  return deps;
}

WitnessResult RandomAccessGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  // The range test and the bit split need the one canonical integer for the field element, not
  // just its stored word.
  const uint64_t index = witness.target_value(Target::wire(row, gate.wire_access_index(copy))).to_canonical_u64();
  // Tested before anything is pushed, so a failed lookup writes no wires. A larger index could not
  // be expressed anyway: with 2 bits, index 5 would split into 1, 0 and recompose to 1.
  if (index >= gate.vec_size())
    return std::unexpected(WitnessError::generator_failed(
        "random access index " + std::to_string(index) + " is out of range for a list of " +
        std::to_string(gate.vec_size()) + " elements (row " + std::to_string(row) + ", copy " + std::to_string(copy) +
        ")"));
  out.push(Target::wire(row, gate.wire_claimed_element(copy)),
           witness.target_value(Target::wire(row, gate.wire_list_item(index, copy))));
  // Lowest bit first, matching the fold levels: index 6 with three bits writes 0, 1, 1.
  for (size_t i = 0; i < gate.bits; ++i)
    out.push(Target::wire(row, gate.wire_bit(i, copy)), GoldilocksField::from_bool((index >> i) & 1));
  return {};
}

void RandomAccessGenerator::serialize(util::ByteWriter& dst, const CommonCircuitData& common) const {
  write_usize(dst, row);
  write_usize(dst, copy);
  // The gate's parameters follow the row and copy, because the wire positions depend on them.
  gate.serialize(dst, common);
}

}  // namespace varnak2
