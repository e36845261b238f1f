#include "varnak2/util/lane_loops.hpp"

// GCC 12 reports the intrinsics' own undefined pass-through operands as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "../hash/poseidon_simd.hpp"

namespace varnak2::lanes {

namespace {

#if defined(__AVX512F__) || defined(__AVX2__)
#define VYN_LANE_LOOPS 1
#define VYN_LANE_INLINE inline __attribute__((always_inline))
using Lanes = poseidon_simd::WidestLanes;
// The field's sum and difference, and its product in the batch permutation's form (the
// high halves by shuffle, the low word by blend, the fold by one 32-bit product): fewer
// instructions than the general form, the same words.
struct LaneOps {
  using V = Lanes::V;
  static VYN_LANE_INLINE V add(V a, V b) { return poseidon_simd::Ops<Lanes, 1>::add(a, b); }
  static VYN_LANE_INLINE V sub(V a, V b) { return poseidon_simd::Ops<Lanes, 1>::sub(a, b); }
  static VYN_LANE_INLINE V mul(V a, V b) {
    return poseidon_simd::Batch<Lanes, 1>::mul(a, Lanes::hi32(a), b, Lanes::hi32(b));
  }
};
constexpr size_t LANES = Lanes::LANES;
[[gnu::always_inline]] inline Lanes::V load(const F* p) { return Lanes::load(reinterpret_cast<const uint64_t*>(p)); }
[[gnu::always_inline]] inline void store(F* p, Lanes::V v) { Lanes::store(reinterpret_cast<uint64_t*>(p), v); }
#endif

}  // namespace

void horner_step(F* acc, const F* row, F alpha, size_t n) {
  size_t k = 0;
#if defined(VYN_LANE_LOOPS)
  const Lanes::V a = Lanes::set1(alpha.value);
  for (; k + LANES <= n; k += LANES) store(acc + k, LaneOps::add(LaneOps::mul(load(acc + k), a), load(row + k)));
#endif
  for (; k < n; ++k) acc[k] = acc[k] * alpha + row[k];
}

void multiply_by_linear(F* prod, const F* w, const F* a, F b, F gamma, size_t n) {
  size_t k = 0;
#if defined(VYN_LANE_LOOPS)
  const Lanes::V bv = Lanes::set1(b.value), gv = Lanes::set1(gamma.value);
  for (; k + LANES <= n; k += LANES) {
    const Lanes::V term = LaneOps::add(LaneOps::add(load(w + k), LaneOps::mul(load(a + k), bv)), gv);
    store(prod + k, LaneOps::mul(load(prod + k), term));
  }
#endif
  for (; k < n; ++k) prod[k] = prod[k] * (w[k] + a[k] * b + gamma);
}

void mul_add_into(F* acc, const F* a, const F* b, size_t n) {
  size_t k = 0;
#if defined(VYN_LANE_LOOPS)
  for (; k + LANES <= n; k += LANES) store(acc + k, LaneOps::add(load(acc + k), LaneOps::mul(load(a + k), load(b + k))));
#endif
  for (; k < n; ++k) acc[k] = acc[k] + a[k] * b[k];
}

void filters_into(F* out, const F* s, size_t n, size_t row, IndexRange group_range, bool many_selectors) {
  size_t k = 0;
#if defined(VYN_LANE_LOOPS)
  // The factors in compute_filter's order, from ONE, so that the words agree with it.
  for (; k + LANES <= n; k += LANES) {
    const Lanes::V sv = load(s + k);
    Lanes::V f = Lanes::set1(F::ONE.value);
    for (size_t i = group_range.start; i < group_range.end; ++i)
      if (i != row) f = LaneOps::mul(f, LaneOps::sub(Lanes::set1(i), sv));
    if (many_selectors) f = LaneOps::mul(f, LaneOps::sub(Lanes::set1(UNUSED_SELECTOR), sv));
    store(out + k, f);
  }
#endif
  for (; k < n; ++k) out[k] = compute_filter(row, group_range, s[k], many_selectors);
}

}  // namespace varnak2::lanes
