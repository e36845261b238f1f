// The Goldilocks butterfly kernel.
//
// Every lane operation below reproduces GoldilocksField's +, - and * word for word
// (including the handling of non-canonical inputs), so the result is identical to the
// plain layer loop; only the order in which independent butterflies run differs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "field/fft.hpp"

#if defined(__AVX512F__) || defined(__AVX2__)
// GCC 12's intrinsic headers trip -Wmaybe-uninitialized on their own placeholders.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#endif

namespace field {
namespace {

using F = GoldilocksField;

// Layers below this block size run block by block while the block sits in L2.
constexpr size_t kLgBlock = 12;

#if defined(__AVX512F__)

struct Avx512 {
  static inline __m512i eps() { return _mm512_set1_epi64(static_cast<long long>(F::EPSILON)); }

  static inline __m512i add(__m512i a, __m512i b) {
    const __m512i e = eps();
    __m512i s = _mm512_add_epi64(a, b);
    const __mmask8 c1 = _mm512_cmplt_epu64_mask(s, a);
    const __m512i s2 = _mm512_mask_add_epi64(s, c1, s, e);
    const __mmask8 c2 = _mm512_mask_cmplt_epu64_mask(c1, s2, e);
    return _mm512_mask_add_epi64(s2, c2, s2, e);
  }

  static inline __m512i sub(__m512i a, __m512i b) {
    const __m512i e = eps();
    const __m512i d = _mm512_sub_epi64(a, b);
    const __mmask8 b1 = _mm512_cmplt_epu64_mask(a, b);
    const __mmask8 b2 = _mm512_mask_cmplt_epu64_mask(b1, d, e);
    const __m512i d2 = _mm512_mask_sub_epi64(d, b1, d, e);
    return _mm512_mask_sub_epi64(d2, b2, d2, e);
  }

  // Full 64x64 -> 128 product from four 32x32 products, then the same reduction as
  // GoldilocksField::from_noncanonical_u128.
  static inline __m512i mul(__m512i a, __m512i b) {
    const __m512i lo32 = _mm512_set1_epi64(0xFFFFFFFFLL);
    // mul_epu32 reads only the low half of each lane, so swapping the halves (a shuffle
    // port) stands in for a shift (the port the products compete for).
    const __m512i a_hi = _mm512_shuffle_epi32(a, _MM_PERM_CDAB);
    const __m512i b_hi = _mm512_shuffle_epi32(b, _MM_PERM_CDAB);
    const __m512i ll = _mm512_mul_epu32(a, b);
    const __m512i lh = _mm512_mul_epu32(a, b_hi);
    const __m512i hl = _mm512_mul_epu32(a_hi, b);
    const __m512i hh = _mm512_mul_epu32(a_hi, b_hi);
    const __m512i t = _mm512_add_epi64(hl, _mm512_srli_epi64(ll, 32));
    const __m512i u = _mm512_add_epi64(lh, _mm512_and_si512(t, lo32));
    const __m512i lo = _mm512_or_si512(_mm512_slli_epi64(u, 32), _mm512_and_si512(ll, lo32));
    const __m512i hi = _mm512_add_epi64(_mm512_add_epi64(hh, _mm512_srli_epi64(t, 32)),
                                        _mm512_srli_epi64(u, 32));

    const __m512i e = eps();
    const __m512i hi_hi = _mm512_srli_epi64(hi, 32);
    const __m512i hi_lo = _mm512_and_si512(hi, lo32);
    __m512i t0 = _mm512_sub_epi64(lo, hi_hi);
    const __mmask8 borrow = _mm512_cmplt_epu64_mask(lo, hi_hi);
    t0 = _mm512_mask_sub_epi64(t0, borrow, t0, e);
    const __m512i t1 = _mm512_sub_epi64(_mm512_slli_epi64(hi_lo, 32), hi_lo);
    const __m512i t2 = _mm512_add_epi64(t0, t1);
    const __mmask8 carry = _mm512_cmplt_epu64_mask(t2, t1);
    return _mm512_mask_add_epi64(t2, carry, t2, e);
  }
};

inline __m512i load(const F* p) { return _mm512_loadu_si512(reinterpret_cast<const void*>(p)); }
inline void store(F* p, __m512i v) { _mm512_storeu_si512(reinterpret_cast<void*>(p), v); }

// One layer with half >= 8.
inline void layer_wide(F* values, size_t n, size_t half, const F* roots) {
  for (size_t k = 0; k < n; k += 2 * half) {
    F* a = values + k;
    F* b = a + half;
    for (size_t j = 0; j < half; j += 8) {
      const __m512i w = load(roots + j);
      const __m512i x = load(a + j);
      const __m512i t = Avx512::mul(w, load(b + j));
      store(a + j, Avx512::add(x, t));
      store(b + j, Avx512::sub(x, t));
    }
  }
}

// Two consecutive layers l, l+1 (half = 2^l >= 8) in one pass over memory.
inline void layer_pair_wide(F* values, size_t n, size_t half, const F* roots_l,
                            const F* roots_l1) {
  for (size_t k = 0; k < n; k += 4 * half) {
    F* p0 = values + k;
    F* p1 = p0 + half;
    F* p2 = p1 + half;
    F* p3 = p2 + half;
    for (size_t j = 0; j < half; j += 8) {
      const __m512i w = load(roots_l + j);
      const __m512i x0 = load(p0 + j), x2 = load(p2 + j);
      const __m512i t1 = Avx512::mul(w, load(p1 + j));
      const __m512i t3 = Avx512::mul(w, load(p3 + j));
      const __m512i y0 = Avx512::add(x0, t1), y1 = Avx512::sub(x0, t1);
      const __m512i y2 = Avx512::add(x2, t3), y3 = Avx512::sub(x2, t3);
      const __m512i s2 = Avx512::mul(load(roots_l1 + j), y2);
      const __m512i s3 = Avx512::mul(load(roots_l1 + half + j), y3);
      store(p0 + j, Avx512::add(y0, s2));
      store(p2 + j, Avx512::sub(y0, s2));
      store(p1 + j, Avx512::add(y1, s3));
      store(p3 + j, Avx512::sub(y1, s3));
    }
  }
}

// Layers 0, 1, 2 inside each group of eight: lane i pairs with lane i ^ half; both lanes
// form the same product and keep the sum or the difference.
inline void first_three_layers_vec(F* values, size_t n, size_t lo, const RootTable<F>& table) {
  __m512i idx_a[3], idx_b[3], w[3];
  __mmask8 take_diff[3];
  bool skip_mul[3];
  for (size_t l = lo; l < 3; ++l) {
    const size_t h = size_t{1} << l;
    alignas(64) uint64_t ia[8], ib[8], ww[8];
    __mmask8 m = 0;
    bool all_one = true;
    for (size_t i = 0; i < 8; ++i) {
      ia[i] = i & ~h;
      ib[i] = i | h;
      ww[i] = table[l][i & (h - 1)].value;
      all_one = all_one && ww[i] == 1;
      if (i & h) m = static_cast<__mmask8>(m | (1u << i));
    }
    idx_a[l] = _mm512_load_si512(ia);
    idx_b[l] = _mm512_load_si512(ib);
    w[l] = _mm512_load_si512(ww);
    take_diff[l] = m;
    skip_mul[l] = all_one;  // a product with the word 1 is the other operand, unchanged
  }
  for (size_t k = 0; k < n; k += 8) {
    __m512i x = load(values + k);
    for (size_t l = lo; l < 3; ++l) {
      const __m512i a = _mm512_permutexvar_epi64(idx_a[l], x);
      const __m512i b = _mm512_permutexvar_epi64(idx_b[l], x);
      const __m512i t = skip_mul[l] ? b : Avx512::mul(w[l], b);
      x = _mm512_mask_blend_epi64(take_diff[l], Avx512::add(a, t), Avx512::sub(a, t));
    }
    store(values + k, x);
  }
}

constexpr size_t kLgWide = 3;  // vector layers need half >= 8 lanes

#elif defined(__AVX2__)

// Four lanes. AVX2 compares only signed words, so an unsigned a < b is asked as
// (a ^ 2^63) < (b ^ 2^63).
struct Avx2 {
  static inline __m256i sign() { return _mm256_set1_epi64x(INT64_MIN); }
  static inline __m256i eps() { return _mm256_set1_epi64x(static_cast<long long>(F::EPSILON)); }
  // All ones where a < b as unsigned words.
  static inline __m256i lt(__m256i a, __m256i b) {
    return _mm256_cmpgt_epi64(_mm256_xor_si256(b, sign()), _mm256_xor_si256(a, sign()));
  }

  static inline __m256i add(__m256i a, __m256i b) {
    const __m256i e = eps();
    const __m256i s = _mm256_add_epi64(a, b);
    const __m256i c1 = lt(s, a);
    const __m256i s2 = _mm256_add_epi64(s, _mm256_and_si256(c1, e));
    const __m256i c2 = _mm256_and_si256(c1, lt(s2, e));
    return _mm256_add_epi64(s2, _mm256_and_si256(c2, e));
  }

  static inline __m256i sub(__m256i a, __m256i b) {
    const __m256i e = eps();
    const __m256i d = _mm256_sub_epi64(a, b);
    const __m256i b1 = lt(a, b);
    const __m256i b2 = _mm256_and_si256(b1, lt(d, e));
    const __m256i d2 = _mm256_sub_epi64(d, _mm256_and_si256(b1, e));
    return _mm256_sub_epi64(d2, _mm256_and_si256(b2, e));
  }

  // As Avx512::mul: four 32x32 products, then from_noncanonical_u128's reduction.
  static inline __m256i mul(__m256i a, __m256i b) {
    const __m256i lo32 = _mm256_set1_epi64x(0xFFFFFFFFLL);
    const __m256i a_hi = _mm256_shuffle_epi32(a, 0xB1);
    const __m256i b_hi = _mm256_shuffle_epi32(b, 0xB1);
    const __m256i ll = _mm256_mul_epu32(a, b);
    const __m256i lh = _mm256_mul_epu32(a, b_hi);
    const __m256i hl = _mm256_mul_epu32(a_hi, b);
    const __m256i hh = _mm256_mul_epu32(a_hi, b_hi);
    const __m256i t = _mm256_add_epi64(hl, _mm256_srli_epi64(ll, 32));
    const __m256i u = _mm256_add_epi64(lh, _mm256_and_si256(t, lo32));
    const __m256i lo = _mm256_or_si256(_mm256_slli_epi64(u, 32), _mm256_and_si256(ll, lo32));
    const __m256i hi = _mm256_add_epi64(_mm256_add_epi64(hh, _mm256_srli_epi64(t, 32)), _mm256_srli_epi64(u, 32));

    const __m256i e = eps();
    const __m256i hi_hi = _mm256_srli_epi64(hi, 32);
    const __m256i hi_lo = _mm256_and_si256(hi, lo32);
    const __m256i borrow = lt(lo, hi_hi);
    const __m256i t0 = _mm256_sub_epi64(_mm256_sub_epi64(lo, hi_hi), _mm256_and_si256(borrow, e));
    const __m256i t1 = _mm256_sub_epi64(_mm256_slli_epi64(hi_lo, 32), hi_lo);
    const __m256i t2 = _mm256_add_epi64(t0, t1);
    const __m256i carry = lt(t2, t1);
    return _mm256_add_epi64(t2, _mm256_and_si256(carry, e));
  }
};

inline __m256i load(const F* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(F* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// One layer with half >= 4.
inline void layer_wide(F* values, size_t n, size_t half, const F* roots) {
  for (size_t k = 0; k < n; k += 2 * half) {
    F* a = values + k;
    F* b = a + half;
    for (size_t j = 0; j < half; j += 4) {
      const __m256i x = load(a + j);
      const __m256i t = Avx2::mul(load(roots + j), load(b + j));
      store(a + j, Avx2::add(x, t));
      store(b + j, Avx2::sub(x, t));
    }
  }
}

// Two consecutive layers l, l+1 (half = 2^l >= 4) over the quads j0 <= j < j1 of the
// group of 4 half values at p0.
inline void layer_pair_range(F* p0, size_t half, const F* roots_l, const F* roots_l1, size_t j0, size_t j1) {
  F* p1 = p0 + half;
  F* p2 = p1 + half;
  F* p3 = p2 + half;
  for (size_t j = j0; j < j1; j += 4) {
    const __m256i w = load(roots_l + j);
    const __m256i x0 = load(p0 + j), x2 = load(p2 + j);
    const __m256i t1 = Avx2::mul(w, load(p1 + j));
    const __m256i t3 = Avx2::mul(w, load(p3 + j));
    const __m256i y0 = Avx2::add(x0, t1), y1 = Avx2::sub(x0, t1);
    const __m256i y2 = Avx2::add(x2, t3), y3 = Avx2::sub(x2, t3);
    const __m256i s2 = Avx2::mul(load(roots_l1 + j), y2);
    const __m256i s3 = Avx2::mul(load(roots_l1 + half + j), y3);
    store(p0 + j, Avx2::add(y0, s2));
    store(p2 + j, Avx2::sub(y0, s2));
    store(p1 + j, Avx2::add(y1, s3));
    store(p3 + j, Avx2::sub(y1, s3));
  }
}

// One layer (half >= 4) over the pairs j0 <= j < j1 of the group of 2 half values at a.
inline void layer_range(F* a, size_t half, const F* roots, size_t j0, size_t j1) {
  F* b = a + half;
  for (size_t j = j0; j < j1; j += 4) {
    const __m256i x = load(a + j);
    const __m256i t = Avx2::mul(load(roots + j), load(b + j));
    store(a + j, Avx2::add(x, t));
    store(b + j, Avx2::sub(x, t));
  }
}

// Two consecutive layers l, l+1 (half = 2^l >= 4) in one pass over memory.
inline void layer_pair_wide(F* values, size_t n, size_t half, const F* roots_l, const F* roots_l1) {
  for (size_t k = 0; k < n; k += 4 * half) layer_pair_range(values + k, half, roots_l, roots_l1, 0, half);
}

constexpr size_t kLgWide = 2;  // vector layers need half >= 4 lanes

#else

constexpr size_t kLgWide = 64;  // no vector layers

#endif

#if !defined(__AVX512F__) && !defined(__AVX2__)
// The range kernels one butterfly at a time, as the plain loop.
inline void layer_range(F* a, size_t half, const F* roots, size_t j0, size_t j1) {
  F* b = a + half;
  for (size_t j = j0; j < j1; ++j) {
    const F t = roots[j] * b[j];
    const F u = a[j];
    a[j] = u + t;
    b[j] = u - t;
  }
}

inline void layer_pair_range(F* p0, size_t half, const F* roots_l, const F* roots_l1, size_t j0, size_t j1) {
  layer_range(p0, half, roots_l, j0, j1);
  layer_range(p0 + 2 * half, half, roots_l, j0, j1);
  layer_range(p0, 2 * half, roots_l1, j0, j1);
  layer_range(p0 + half, 2 * half, roots_l1 + half, j0, j1);
}
#endif

// Scalar layers, identical to the plain loop.
inline void layer_scalar(F* values, size_t n, size_t half, const F* roots) {
  for (size_t k = 0; k < n; k += 2 * half) {
    F* a = values + k;
    F* b = a + half;
    for (size_t j = 0; j < half; ++j) {
      const F t = roots[j] * b[j];
      const F u = a[j];
      a[j] = u + t;
      b[j] = u - t;
    }
  }
}

// Layers 0, 1, 2 of each group of eight, held in registers. Twiddles that are the stored
// word 1 are skipped: multiplying by the word 1 returns the other operand unchanged.
inline void first_three_layers(F* values, size_t n, const RootTable<F>& table) {
  const F w4 = table[1][1];
  const F w8_1 = table[2][1], w8_2 = table[2][2], w8_3 = table[2][3];
  const bool one0 = table[0][0].value == 1 && table[1][0].value == 1 && table[2][0].value == 1;
  for (size_t k = 0; k < n; k += 8) {
    F* v = values + k;
    F x[8];
    for (int i = 0; i < 8; ++i) x[i] = v[i];
    if (!one0) {
      layer_scalar(x, 8, 1, table[0].data());
      layer_scalar(x, 8, 2, table[1].data());
      layer_scalar(x, 8, 4, table[2].data());
    } else {
      for (int i = 0; i < 8; i += 2) {
        const F u = x[i], t = x[i + 1];
        x[i] = u + t;
        x[i + 1] = u - t;
      }
      for (int i = 0; i < 8; i += 4) {
        F u = x[i], t = x[i + 2];
        x[i] = u + t;
        x[i + 2] = u - t;
        u = x[i + 1];
        t = w4 * x[i + 3];
        x[i + 1] = u + t;
        x[i + 3] = u - t;
      }
      {
        F u = x[0], t = x[4];
        x[0] = u + t;
        x[4] = u - t;
        u = x[1];
        t = w8_1 * x[5];
        x[1] = u + t;
        x[5] = u - t;
        u = x[2];
        t = w8_2 * x[6];
        x[2] = u + t;
        x[6] = u - t;
        u = x[3];
        t = w8_3 * x[7];
        x[3] = u + t;
        x[7] = u - t;
      }
    }
    for (int i = 0; i < 8; ++i) v[i] = x[i];
  }
}

void run_layers(F* values, size_t n, size_t lo, size_t hi, const RootTable<F>& table) {
  size_t l = lo;
#if defined(__AVX512F__)
  if (l < 3 && hi >= 3) {
    first_three_layers_vec(values, n, l, table);
    l = 3;
  }
#else
  if (l == 0 && hi >= 3) {
    first_three_layers(values, n, table);
    l = 3;
  }
#endif
  for (; l < hi && l < kLgWide; ++l) layer_scalar(values, n, size_t{1} << l, table[l].data());
#if defined(__AVX512F__) || defined(__AVX2__)
  for (; l + 1 < hi; l += 2)
    layer_pair_wide(values, n, size_t{1} << l, table[l].data(), table[l + 1].data());
  if (l < hi) layer_wide(values, n, size_t{1} << l, table[l].data());
#endif
}

// Transforms of at least this size run on the pool: their blocks side by side, and each
// upper layer's butterflies split into runs, so that a batch of fewer polynomials than
// workers (or a single one) still fills the pool. A batch of many runs them nested,
// mostly on the worker that took the polynomial.
constexpr size_t kLgParallel = 16;

// Layers kLgBlock <= lo .. hi-1 of a transform on the pool (same butterflies, in runs;
// the AVX-512 build keeps them whole).
void upper_layers_parallel(F* values, size_t n, size_t lo, size_t hi, const RootTable<F>& table) {
#if defined(__AVX512F__)
  run_layers(values, n, lo, hi, table);
#else
  {
    constexpr size_t RUN = size_t{1} << (kLgBlock - 1);  // butterflies per task, within one group
    size_t l = lo;
    for (; l + 1 < hi; l += 2) {
      const size_t half = size_t{1} << l;
      parallel::for_each_index(0, n / 4 / RUN, [&](size_t t) {
        const size_t m = t * RUN;
        layer_pair_range(values + (m / half) * 4 * half, half, table[l].data(), table[l + 1].data(), m % half,
                         m % half + RUN);
      });
    }
    if (l < hi) {
      const size_t half = size_t{1} << l;
      parallel::for_each_index(0, n / 2 / RUN, [&](size_t t) {
        const size_t m = t * RUN;
        layer_range(values + (m / half) * 2 * half, half, table[l].data(), m % half, m % half + RUN);
      });
    }
  }
#endif
}

}  // namespace

void fft_spread_butterflies_goldilocks(std::span<F> values, size_t r, const RootTable<F>& root_table) {
  const size_t n = values.size();
  const size_t lg_n = util::log2_strict(n);
  if (r > lg_n) r = lg_n;
  if (lg_n <= kLgBlock || r >= kLgBlock) {
    for (size_t i = n >> r; i-- > 0;) std::fill_n(values.data() + (i << r), size_t{1} << r, values[i]);
    fft_butterflies_goldilocks(values, r, root_table);
    return;
  }
  // Block b's inputs lie below every block above it, so going down from the top each
  // block spreads its inputs and runs its layers while it is in cache, before a lower
  // block overwrites them.
  constexpr size_t block = size_t{1} << kLgBlock;
  const size_t live = block >> r;
  F* data = values.data();
  const auto spread_block = [&](size_t b) {
    const F* src = data + b * live;
    F* dst = data + b * block;
    for (size_t i = live; i-- > 0;) std::fill_n(dst + (i << r), size_t{1} << r, src[i]);
    run_layers(dst, block, r, kLgBlock, root_table);
  };
  if (lg_n < kLgParallel) {
    for (size_t b = n / block; b-- > 0;) spread_block(b);
    run_layers(data, n, kLgBlock, lg_n, root_table);
    return;
  }
  // On the pool, in rounds: blocks [lo, hi) with hi <= lo 2^r read their inputs from below
  // block lo, which no block of the round writes. Without a zero factor each block is its
  // own input.
  if (r == 0) {
    parallel::for_each_index(0, n / block, spread_block);
    upper_layers_parallel(data, n, kLgBlock, lg_n, root_table);
    return;
  }
  for (size_t hi = n / block; hi > 1;) {
    const size_t lo = std::max<size_t>(1, ((hi - 1) >> r) + 1);
    parallel::for_each_index(lo, hi, spread_block);
    hi = lo;
  }
  spread_block(0);
  upper_layers_parallel(data, n, kLgBlock, lg_n, root_table);
}

void fft_butterflies_goldilocks(std::span<F> values, size_t r, const RootTable<F>& root_table) {
  const size_t n = values.size();
  const size_t lg_n = util::log2_strict(n);
  if (r >= lg_n) return;
  F* data = values.data();
  if (lg_n <= kLgBlock) {
    run_layers(data, n, r, lg_n, root_table);
    return;
  }
  size_t l = r;
  const bool pool = lg_n >= kLgParallel;
  if (l < kLgBlock) {
    const size_t block = size_t{1} << kLgBlock;
    const auto run_block = [&](size_t b) { run_layers(data + b * block, block, r, kLgBlock, root_table); };
    if (pool) {
      parallel::for_each_index(0, n / block, run_block);
    } else {
      for (size_t b = 0; b < n / block; ++b) run_block(b);
    }
    l = kLgBlock;
  }
  if (pool) {
    upper_layers_parallel(data, n, l, lg_n, root_table);
  } else {
    run_layers(data, n, l, lg_n, root_table);
  }
}

}  // namespace field
