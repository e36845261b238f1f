#pragma once
// Poseidon over many independent states in vector registers: lane j of vector i holds
// element i of state j. Written once over a small ISA layer (AVX-512 or AVX2) and a group
// of G vectors per element, so that G independent lane groups interleave and hide the
// latency of the S-boxes' multiplication chains.
//
// Every step computes the same field element as the scalar path; outputs may differ from
// it only in the choice of representative, which callers never see (they compare and
// hash canonical values), and the tests compare canonical values.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "varnak2/hash/hash_types.hpp"
#include "varnak2/hash/poseidon.hpp"

namespace varnak2::poseidon_simd {

#define VYN_INLINE inline __attribute__((always_inline))

inline constexpr uint64_t EPS = field::GoldilocksField::EPSILON;
inline constexpr uint64_t LOW32 = 0xFFFFFFFFULL;

#if defined(__AVX512F__)
struct Avx512 {
  using V = __m512i;
  using M = __mmask8;
  static constexpr size_t LANES = 8;
  static VYN_INLINE V set1(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
  static VYN_INLINE V load(const uint64_t* p) { return _mm512_loadu_si512(p); }
  static VYN_INLINE void store(uint64_t* p, V v) { _mm512_storeu_si512(p, v); }
  static VYN_INLINE V add(V a, V b) { return _mm512_add_epi64(a, b); }
  static VYN_INLINE V sub(V a, V b) { return _mm512_sub_epi64(a, b); }
  static VYN_INLINE V and_(V a, V b) { return _mm512_and_si512(a, b); }
  static VYN_INLINE V or_(V a, V b) { return _mm512_or_si512(a, b); }
  template <int K>
  static VYN_INLINE V srli(V a) { return _mm512_srli_epi64(a, K); }
  template <int K>
  static VYN_INLINE V slli(V a) { return _mm512_slli_epi64(a, K); }
  // Low 32 bits of each lane times low 32 bits of each lane, as 64-bit products.
  static VYN_INLINE V mul32(V a, V b) { return _mm512_mul_epu32(a, b); }
  static VYN_INLINE M lt(V a, V b) { return _mm512_cmplt_epu64_mask(a, b); }
  // a + (m ? b : 0), a - (m ? b : 0)
  static VYN_INLINE V add_if(V a, M m, V b) { return _mm512_mask_add_epi64(a, m, a, b); }
  static VYN_INLINE V sub_if(V a, M m, V b) { return _mm512_mask_sub_epi64(a, m, a, b); }
  // High 32 bits of each lane moved to its low half (upper half unspecified), on the
  // shuffle port rather than the shift port.
  static VYN_INLINE V hi32(V a) { return _mm512_shuffle_epi32(a, _MM_PERM_DDBB); }
  // Per lane: low half from lo, high half from the low half of hi.
  static VYN_INLINE V low_and_low(V lo, V hi) { return _mm512_mask_shuffle_epi32(lo, 0xAAAA, hi, _MM_PERM_CCAA); }
};
#endif

#if defined(__AVX512F__) && defined(__AVX512VL__)
// Four lanes with the AVX-512 mask forms: the last four elements of a single state, where
// a full-width register would do twice the work for them.
struct Avx512Quarter {
  using V = __m256i;
  using M = __mmask8;
  static constexpr size_t LANES = 4;
  static VYN_INLINE V set1(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
  static VYN_INLINE V add(V a, V b) { return _mm256_add_epi64(a, b); }
  static VYN_INLINE V sub(V a, V b) { return _mm256_sub_epi64(a, b); }
  static VYN_INLINE V and_(V a, V b) { return _mm256_and_si256(a, b); }
  static VYN_INLINE V or_(V a, V b) { return _mm256_or_si256(a, b); }
  template <int K>
  static VYN_INLINE V srli(V a) { return _mm256_srli_epi64(a, K); }
  template <int K>
  static VYN_INLINE V slli(V a) { return _mm256_slli_epi64(a, K); }
  static VYN_INLINE V mul32(V a, V b) { return _mm256_mul_epu32(a, b); }
  static VYN_INLINE M lt(V a, V b) { return _mm256_cmplt_epu64_mask(a, b); }
  static VYN_INLINE V add_if(V a, M m, V b) { return _mm256_mask_add_epi64(a, m, a, b); }
  static VYN_INLINE V sub_if(V a, M m, V b) { return _mm256_mask_sub_epi64(a, m, a, b); }
};
#endif

#if defined(__AVX2__)
struct Avx2 {
  using V = __m256i;
  using M = __m256i;
  static constexpr size_t LANES = 4;
  static VYN_INLINE V set1(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
  static VYN_INLINE V load(const uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static VYN_INLINE void store(uint64_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static VYN_INLINE V add(V a, V b) { return _mm256_add_epi64(a, b); }
  static VYN_INLINE V sub(V a, V b) { return _mm256_sub_epi64(a, b); }
  static VYN_INLINE V and_(V a, V b) { return _mm256_and_si256(a, b); }
  static VYN_INLINE V or_(V a, V b) { return _mm256_or_si256(a, b); }
  template <int K>
  static VYN_INLINE V srli(V a) { return _mm256_srli_epi64(a, K); }
  template <int K>
  static VYN_INLINE V slli(V a) { return _mm256_slli_epi64(a, K); }
  static VYN_INLINE V mul32(V a, V b) { return _mm256_mul_epu32(a, b); }
  // AVX2 only compares signed: flipping the top bit of both sides orders them unsigned.
  static VYN_INLINE M lt(V a, V b) {
    const V sign = set1(0x8000000000000000ULL);
    return _mm256_cmpgt_epi64(_mm256_xor_si256(b, sign), _mm256_xor_si256(a, sign));
  }
  static VYN_INLINE V add_if(V a, M m, V b) { return _mm256_add_epi64(a, _mm256_and_si256(m, b)); }
  static VYN_INLINE V sub_if(V a, M m, V b) { return _mm256_sub_epi64(a, _mm256_and_si256(m, b)); }
  static VYN_INLINE V hi32(V a) { return _mm256_shuffle_epi32(a, 0xF5); }
  static VYN_INLINE V low_and_low(V lo, V hi) { return _mm256_blend_epi32(lo, _mm256_shuffle_epi32(hi, 0xA0), 0xAA); }
};
#endif

// The widest lanes the build has.
#if defined(__AVX512F__)
using WidestLanes = Avx512;
#elif defined(__AVX2__)
using WidestLanes = Avx2;
#endif

// G vectors of one ISA, operated on together.
template <class I, size_t G>
struct Pack {
  typename I::V v[G];
};

template <class I, size_t G, class Fn>
VYN_INLINE Pack<I, G> map(Fn&& fn) {
  Pack<I, G> r;
  for (size_t g = 0; g < G; ++g) r.v[g] = fn(g);
  return r;
}

// Field arithmetic on G vectors of one ISA (the single-state path's building blocks).
template <class I, size_t G>
struct Ops {
  using P = Pack<I, G>;
  using V = typename I::V;

  static VYN_INLINE P splat(uint64_t x) {
    V c = I::set1(x);
    return map<I, G>([&](size_t) { return c; });
  }

  // a + b and a - b for any words, as the field's own operators compute them.
  static VYN_INLINE V add(V a, V b) {
    const V eps = I::set1(EPS);
    V s = I::add(a, b);
    const auto c1 = I::lt(s, a);
    s = I::add_if(s, c1, eps);
    // A second carry only after the first, and only from non-canonical inputs.
    return I::add_if(s, c1 & I::lt(s, eps), eps);
  }
  static VYN_INLINE V sub(V a, V b) {
    const V eps = I::set1(EPS);
    const auto b1 = I::lt(a, b);
    V d = I::sub(a, b);
    const auto b2 = b1 & I::lt(d, eps);
    d = I::sub_if(d, b1, eps);
    return I::sub_if(d, b2, eps);
  }

  // (lo + hi * 2^64) mod p for any hi, via 2^64 = EPS and 2^96 = -1.
  static VYN_INLINE V reduce128(V lo, V hi) {
    const V eps = I::set1(EPS);
    const V low32 = I::set1(LOW32);
    V hi_hi = I::template srli<32>(hi);
    V t0 = I::sub(lo, hi_hi);
    t0 = I::sub_if(t0, I::lt(lo, hi_hi), eps);
    V t1 = I::sub(I::template slli<32>(hi), I::and_(hi, low32));  // (hi mod 2^32) * EPS
    V r = I::add(t0, t1);
    return I::add_if(r, I::lt(r, t1), eps);
  }

  // (lo + hi * 2^64) mod p for hi < 2^32.
  static VYN_INLINE V reduce96(V lo, V hi) {
    const V eps = I::set1(EPS);
    V t1 = I::sub(I::template slli<32>(hi), hi);
    V r = I::add(lo, t1);
    return I::add_if(r, I::lt(r, t1), eps);
  }

  // Full 128-bit product from 32-bit partial products: a = a1:a0, b = b1:b0.
  static VYN_INLINE void mul_wide(V a, V a_hi, V b, V b_hi, V& lo, V& hi) {
    const V low32 = I::set1(LOW32);
    V ll = I::mul32(a, b);
    V lh = I::mul32(a, b_hi);
    V hl = I::mul32(a_hi, b);
    V hh = I::mul32(a_hi, b_hi);
    V t = I::add(lh, I::template srli<32>(ll));       // < 2^64
    V t2 = I::add(hl, I::and_(t, low32));             // < 2^64
    lo = I::or_(I::template slli<32>(t2), I::and_(ll, low32));
    hi = I::add(hh, I::add(I::template srli<32>(t), I::template srli<32>(t2)));
  }

  static VYN_INLINE V mul(V a, V b) {
    V lo, hi;
    mul_wide(a, I::template srli<32>(a), b, I::template srli<32>(b), lo, hi);
    return reduce128(lo, hi);
  }

  static VYN_INLINE V square(V a) {
    const V low32 = I::set1(LOW32);
    V a_hi = I::template srli<32>(a);
    V ll = I::mul32(a, a);
    V lh = I::mul32(a, a_hi);
    V hh = I::mul32(a_hi, a_hi);
    V t = I::add(lh, I::template srli<32>(ll));
    V t2 = I::add(lh, I::and_(t, low32));
    V lo = I::or_(I::template slli<32>(t2), I::and_(ll, low32));
    V hi = I::add(hh, I::add(I::template srli<32>(t), I::template srli<32>(t2)));
    return reduce128(lo, hi);
  }

  static VYN_INLINE P sbox(const P& x) {
    P x2 = map<I, G>([&](size_t g) { return square(x.v[g]); });
    P x3 = map<I, G>([&](size_t g) { return mul(x.v[g], x2.v[g]); });
    P x4 = map<I, G>([&](size_t g) { return square(x2.v[g]); });
    return map<I, G>([&](size_t g) { return mul(x3.v[g], x4.v[g]); });
  }

  // Sum of x_j * c_j for 64-bit constants c_j, kept as four column sums of 32-bit pieces
  // (weights 2^0, 2^32, 2^64, 2^96) so that no carry has to be tracked; a dozen terms
  // stay below 2^38 per column.
  struct DotAcc {
    P c0, c1, c2, c3;
  };

  static VYN_INLINE DotAcc dot_init() {
    DotAcc a;
    a.c0 = a.c1 = a.c2 = a.c3 = splat(0);
    return a;
  }

  static VYN_INLINE void dot_add(DotAcc& acc, const P& x, const P& x_hi, uint64_t c) {
    const V low32 = I::set1(LOW32);
    const V cl = I::set1(c & LOW32);
    const V ch = I::set1(c >> 32);
    for (size_t g = 0; g < G; ++g) {
      V ll = I::mul32(x.v[g], cl);
      V lh = I::mul32(x.v[g], ch);
      V hl = I::mul32(x_hi.v[g], cl);
      V hh = I::mul32(x_hi.v[g], ch);
      acc.c0.v[g] = I::add(acc.c0.v[g], I::and_(ll, low32));
      acc.c1.v[g] = I::add(acc.c1.v[g], I::add(I::template srli<32>(ll), I::add(I::and_(lh, low32), I::and_(hl, low32))));
      acc.c2.v[g] = I::add(acc.c2.v[g], I::add(I::and_(hh, low32), I::add(I::template srli<32>(lh), I::template srli<32>(hl))));
      acc.c3.v[g] = I::add(acc.c3.v[g], I::template srli<32>(hh));
    }
  }

  static VYN_INLINE P dot_reduce(const DotAcc& acc) {
    const V eps = I::set1(EPS);
    const V low32 = I::set1(LOW32);
    return map<I, G>([&](size_t g) {
      // Carry the columns into a 128-bit value lo + hi * 2^64, then fold in -c3 (2^96 = -1).
      V c1 = I::add(acc.c1.v[g], I::template srli<32>(acc.c0.v[g]));
      V lo = I::or_(I::template slli<32>(c1), I::and_(acc.c0.v[g], low32));
      V hi = I::add(acc.c2.v[g], I::template srli<32>(c1));
      V r = reduce128(lo, hi);
      V c3 = acc.c3.v[g];
      V d = I::sub(r, c3);
      return I::sub_if(d, I::lt(r, c3), eps);
    });
  }
};

// The full rounds' circulant as a cyclic convolution, split by z^12 - 1 = (z^6 - 1)(z^6 + 1)
// and z^6 - 1 = (z^3 - 1)(z^3 + 1). For this matrix the halved sums and differences of
// the constants at each split are signed powers of two, so every product is a shift and
// the whole layer needs no multiplication. The halving is exact and folds into the
// constants; all arithmetic is exact modulo 2^64.
namespace mds_detail {

struct Kernels {
  int64_t neg6[6];  // (c'_m - c'_{m+6}) / 2, c'_m = c_{-m}: the product modulo z^6 + 1
  int64_t pos3[3];  // the product modulo z^3 - 1
  int64_t neg3[3];  // the product modulo z^3 + 1
  bool ok;          // every halving exact and every kernel entry a signed power of two
};

constexpr bool signed_pow2(int64_t c) {
  const uint64_t m = c < 0 ? static_cast<uint64_t>(-c) : static_cast<uint64_t>(c);
  return m != 0 && (m & (m - 1)) == 0;
}

constexpr Kernels make_kernels() {
  Kernels k{};
  k.ok = true;
  int64_t cr[12], p6[6];
  for (size_t m = 0; m < 12; ++m) cr[m] = static_cast<int64_t>(MDS_CIRCULANT[(12 - m) % 12]);
  for (size_t m = 0; m < 6; ++m) {
    k.ok = k.ok && (cr[m] + cr[m + 6]) % 2 == 0 && (cr[m] - cr[m + 6]) % 2 == 0;
    p6[m] = (cr[m] + cr[m + 6]) / 2;
    k.neg6[m] = (cr[m] - cr[m + 6]) / 2;
  }
  for (size_t m = 0; m < 3; ++m) {
    k.ok = k.ok && (p6[m] + p6[m + 3]) % 2 == 0 && (p6[m] - p6[m + 3]) % 2 == 0;
    k.pos3[m] = (p6[m] + p6[m + 3]) / 2;
    k.neg3[m] = (p6[m] - p6[m + 3]) / 2;
  }
  for (size_t m = 0; m < 6; ++m) k.ok = k.ok && signed_pow2(k.neg6[m]);
  for (size_t m = 0; m < 3; ++m) k.ok = k.ok && signed_pow2(k.pos3[m]) && signed_pow2(k.neg3[m]);
  return k;
}

inline constexpr Kernels KERNELS = make_kernels();
static_assert(KERNELS.ok, "the MDS circulant no longer splits into power-of-two kernels");
static_assert(SPONGE_WIDTH == 12);

}  // namespace mds_detail

// The many-state permutation. Its partial rounds run per block of rounds b..e-1 in a
// dot-product form: with S elements 1..11 entering the block, t_k the S-box output of
// round k plus its constant and x_k element 0 entering round k,
//   x_{k+1} = 25 t_k + w_k . S + sum_{b <= j < k} (w_k . v_j) t_j,
//   elements 1..11 after the block = S + sum_{b <= j < e} t_j v_j,
// so only x_k is reduced every round. The first block reads the elements before the
// dense 11x11 step M, with w_k M and M S in place of w_k and S.
namespace batch_detail {

inline constexpr unsigned __int128 P128 = field::GoldilocksField::ORDER;

constexpr uint64_t mulmod(uint64_t a, uint64_t b) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(a) % P128) * (b % P128) % P128);
}
constexpr uint64_t addmod(uint64_t a, uint64_t b) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(a % P128) + b % P128) % P128);
}

inline constexpr uint64_t LIMB_BITS = 22;
inline constexpr uint64_t LIMB_MASK = (uint64_t{1} << LIMB_BITS) - 1;

// A constant c as multipliers for the 32-bit halves of x = xl + xh 2^32: xl by c and xh
// by c 2^32 mod p, each cut into limbs of 22 bits (weights 2^0, 2^22, 2^44). A half
// times a limb is below 2^54, so 64-bit lanes sum a hundred such products exactly.
struct Split {
  uint64_t l[3];
  uint64_t h[3];
};

constexpr Split split(uint64_t c) {
  const uint64_t cl = c % static_cast<uint64_t>(P128);
  const uint64_t ch = mulmod(cl, uint64_t{1} << 32);
  Split s{};
  for (size_t i = 0; i < 3; ++i) {
    s.l[i] = (cl >> (LIMB_BITS * i)) & LIMB_MASK;
    s.h[i] = (ch >> (LIMB_BITS * i)) & LIMB_MASK;
  }
  return s;
}

struct Tables {
  Split row[N_PARTIAL_ROUNDS][SPONGE_WIDTH - 1];    // (w_k M)[r]
  Split w[N_PARTIAL_ROUNDS][SPONGE_WIDTH - 1];      // w_k[r]
  Split cross[N_PARTIAL_ROUNDS][N_PARTIAL_ROUNDS];  // w_k . v_j for j < k
  Split init[SPONGE_WIDTH - 1][SPONGE_WIDTH - 1];   // M[r][i]
  Split column[N_PARTIAL_ROUNDS][SPONGE_WIDTH - 1];  // v_j[i]
  Split c25;
};

constexpr Tables make_tables() {
  Tables t{};
  constexpr size_t W = SPONGE_WIDTH - 1;
  for (size_t k = 0; k < N_PARTIAL_ROUNDS; ++k) {
    for (size_t r = 0; r < W; ++r) {
      uint64_t acc = 0;
      for (size_t c = 0; c < W; ++c) acc = addmod(acc, mulmod(PARTIAL_INIT_MATRIX[r][c], PARTIAL_ROW_VECTORS[k][c]));
      t.row[k][r] = split(acc);
    }
    for (size_t j = 0; j < k; ++j) {
      uint64_t acc = 0;
      for (size_t i = 0; i < W; ++i) acc = addmod(acc, mulmod(PARTIAL_ROW_VECTORS[k][i], PARTIAL_COLUMN_VECTORS[j][i]));
      t.cross[k][j] = split(acc);
    }
    for (size_t i = 0; i < W; ++i) t.column[k][i] = split(PARTIAL_COLUMN_VECTORS[k][i]);
    for (size_t i = 0; i < W; ++i) t.w[k][i] = split(PARTIAL_ROW_VECTORS[k][i]);
  }
  for (size_t r = 0; r < W; ++r)
    for (size_t i = 0; i < W; ++i) t.init[r][i] = split(PARTIAL_INIT_MATRIX[r][i]);
  t.c25 = split(MDS_CIRCULANT[0] + MDS_DIAGONAL[0]);
  return t;
}

inline constexpr Tables TABLES = make_tables();

}  // namespace batch_detail

template <class I, size_t G>
struct Batch {
  using P = Pack<I, G>;
  using V = typename I::V;
  using State = std::array<P, SPONGE_WIDTH>;
  using Split = batch_detail::Split;

  // x + c with c < p: one carry correction suffices.
  static VYN_INLINE V add_small(V x, V c) {
    V s = I::add(x, c);
    return I::add_if(s, I::lt(s, c), I::set1(EPS));
  }

  // (lo + hi 2^64) mod p for any hi, via 2^64 = EPS and 2^96 = -1.
  static VYN_INLINE V reduce128(V lo, V hi) {
    const V eps = I::set1(EPS);
    V hi_hi = I::template srli<32>(hi);
    V t0 = I::sub(lo, hi_hi);
    t0 = I::sub_if(t0, I::lt(lo, hi_hi), eps);
    V t1 = I::mul32(hi, eps);  // (hi mod 2^32) EPS
    V r = I::add(t0, t1);
    return I::add_if(r, I::lt(r, t1), eps);
  }

  // a b mod p given the high halves (in the low 32 bits of each lane) of both.
  static VYN_INLINE V mul(V a, V a_hi, V b, V b_hi) {
    const V low32 = I::set1(LOW32);
    V ll = I::mul32(a, b);
    V lh = I::mul32(a, b_hi);
    V hl = I::mul32(a_hi, b);
    V hh = I::mul32(a_hi, b_hi);
    V t = I::add(hl, I::template srli<32>(ll));  // < 2^64
    V t2 = I::add(lh, I::and_(t, low32));         // < 2^64
    V lo = I::low_and_low(ll, t2);
    V hi = I::add(hh, I::add(I::template srli<32>(t), I::template srli<32>(t2)));
    return reduce128(lo, hi);
  }

  static VYN_INLINE V square(V a, V a_hi) {
    const V low32 = I::set1(LOW32);
    V ll = I::mul32(a, a);
    V lh = I::mul32(a, a_hi);
    V hh = I::mul32(a_hi, a_hi);
    V t = I::add(lh, I::template srli<32>(ll));
    V t2 = I::add(lh, I::and_(t, low32));
    V lo = I::low_and_low(ll, t2);
    V hi = I::add(hh, I::add(I::template srli<32>(t), I::template srli<32>(t2)));
    return reduce128(lo, hi);
  }

  static VYN_INLINE P hi32(const P& x) {
    return map<I, G>([&](size_t g) { return I::hi32(x.v[g]); });
  }

  // Stage by stage across the groups: one S-box is a long dependency chain, and the
  // scheduler sees only so far ahead.
  static VYN_INLINE P sbox(const P& x) {
    const P x_hi = hi32(x);
    const P x2 = map<I, G>([&](size_t g) { return square(x.v[g], x_hi.v[g]); });
    const P x2_hi = hi32(x2);
    const P x3 = map<I, G>([&](size_t g) { return mul(x.v[g], x_hi.v[g], x2.v[g], x2_hi.v[g]); });
    const P x4 = map<I, G>([&](size_t g) { return square(x2.v[g], x2_hi.v[g]); });
    const P x3_hi = hi32(x3), x4_hi = hi32(x4);
    return map<I, G>([&](size_t g) { return mul(x3.v[g], x3_hi.v[g], x4.v[g], x4_hi.v[g]); });
  }

  // acc + c x for a signed power of two c.
  template <int64_t C>
  static VYN_INLINE V mac(V acc, V x) {
    constexpr uint64_t m = C < 0 ? static_cast<uint64_t>(-C) : static_cast<uint64_t>(C);
    constexpr int k = std::countr_zero(m);
    V t = x;
    if constexpr (k == 1) {
      t = I::add(x, x);
    } else if constexpr (k > 1) {
      t = I::template slli<k>(x);
    }
    if constexpr (C > 0) {
      return I::add(acc, t);
    } else {
      return I::sub(acc, t);
    }
  }

  template <int Which>
  static constexpr int64_t kernel(size_t m) {
    if constexpr (Which == 0) {
      return mds_detail::KERNELS.neg6[m];
    } else if constexpr (Which == 1) {
      return mds_detail::KERNELS.pos3[m];
    } else {
      return mds_detail::KERNELS.neg3[m];
    }
  }

  // out_r = sum_j a_j k_{(r - j) mod N}, with the wrapped terms negated if Neg (z^N = -1).
  template <size_t N, bool Neg, int Which>
  static VYN_INLINE void convolve(const V* a, V* out) {
    poseidon_detail::unroll<N>([&](auto r) __attribute__((always_inline)) {
      V acc = I::set1(0);
      poseidon_detail::unroll<N>([&](auto j) __attribute__((always_inline)) {
        constexpr int64_t c = kernel<Which>((r + N - j) % N);
        acc = mac<(Neg && j > r) ? -c : c>(acc, a[j]);
      });
      out[r] = acc;
    });
  }

  // out_r = sum_i MDS_CIRCULANT[i] x_{(i + r) mod 12}, modulo 2^64.
  static VYN_INLINE void circulant(const V* x, V* out) {
    V ap[6], am[6], bp[3], bm[3], p[3], q[3], v[6];
    for (size_t j = 0; j < 6; ++j) {
      ap[j] = I::add(x[j], x[j + 6]);
      am[j] = I::sub(x[j], x[j + 6]);
    }
    for (size_t j = 0; j < 3; ++j) {
      bp[j] = I::add(ap[j], ap[j + 3]);
      bm[j] = I::sub(ap[j], ap[j + 3]);
    }
    convolve<3, false, 1>(bp, p);
    convolve<3, true, 2>(bm, q);
    convolve<6, true, 0>(am, v);
    for (size_t r = 0; r < 3; ++r) {
      const V u0 = I::add(p[r], q[r]), u1 = I::sub(p[r], q[r]);
      out[r] = I::add(u0, v[r]);
      out[r + 6] = I::sub(u0, v[r]);
      out[r + 3] = I::add(u1, v[r + 3]);
      out[r + 9] = I::sub(u1, v[r + 3]);
    }
  }

  // The circulant plus diagonal, from the exact sums of the high halves (below 2^41) and
  // the sums of the whole words modulo 2^64: together they give the 128-bit result.
  static VYN_INLINE void mds_layer(State& s, size_t g) {
    V x[SPONGE_WIDTH], h[SPONGE_WIDTH], lo[SPONGE_WIDTH], b[SPONGE_WIDTH];
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
      x[i] = s[i].v[g];
      h[i] = I::template srli<32>(x[i]);
    }
    circulant(x, lo);
    circulant(h, b);
    poseidon_detail::unroll<SPONGE_WIDTH>([&](auto r) __attribute__((always_inline)) {
      constexpr uint64_t d = MDS_DIAGONAL[r];
      if constexpr (d != 0) {
        lo[r] = mac<static_cast<int64_t>(d)>(lo[r], x[r]);
        b[r] = mac<static_cast<int64_t>(d)>(b[r], h[r]);
      }
    });
    for (size_t r = 0; r < SPONGE_WIDTH; ++r) {
      // value = a + b 2^32 with a < 2^64 the low-half sum; lo = value mod 2^64.
      const V shifted = I::template slli<32>(b[r]);
      const V hi = I::add_if(I::template srli<32>(b[r]), I::lt(lo[r], shifted), I::set1(1));
      const V t = I::mul32(hi, I::set1(EPS));
      const V sum = I::add(lo[r], t);
      s[r].v[g] = I::add_if(sum, I::lt(sum, t), I::set1(EPS));
    }
  }

  // The circulant one lane group at a time, so that the group's state, halves and sums
  // fit the register file.
  static VYN_INLINE void full_round(State& s, size_t round) {
    const uint64_t* rc = &ROUND_CONSTANTS[SPONGE_WIDTH * round];
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
      const V c = I::set1(rc[i]);
      s[i] = sbox(map<I, G>([&](size_t g) { return add_small(s[i].v[g], c); }));
    }
    for (size_t g = 0; g < G; ++g) mds_layer(s, g);
  }

  // Sum of x c over terms, as three columns of limb products (weights 2^0, 2^22, 2^44),
  // each below 2^61 for up to 66 products.
  struct Acc {
    P a, b, c;
  };

  static VYN_INLINE void acc_init(Acc& acc) {
    for (size_t g = 0; g < G; ++g) acc.a.v[g] = acc.b.v[g] = acc.c.v[g] = I::set1(0);
  }

  static VYN_INLINE void term(Acc& acc, const P& x, const P& x_hi, const Split& k) {
    const V l0 = I::set1(k.l[0]), l1 = I::set1(k.l[1]), l2 = I::set1(k.l[2]);
    const V h0 = I::set1(k.h[0]), h1 = I::set1(k.h[1]), h2 = I::set1(k.h[2]);
    for (size_t g = 0; g < G; ++g) {
      acc.a.v[g] = I::add(acc.a.v[g], I::add(I::mul32(x.v[g], l0), I::mul32(x_hi.v[g], h0)));
      acc.b.v[g] = I::add(acc.b.v[g], I::add(I::mul32(x.v[g], l1), I::mul32(x_hi.v[g], h1)));
      acc.c.v[g] = I::add(acc.c.v[g], I::add(I::mul32(x.v[g], l2), I::mul32(x_hi.v[g], h2)));
    }
  }

  static VYN_INLINE P acc_reduce(const Acc& acc) {
    return map<I, G>([&](size_t g) {
      const V a = acc.a.v[g], b = acc.b.v[g], c = acc.c.v[g];
      // a + b 2^22 + c 2^44 as lo + hi 2^64, hi < 2^42.
      V bs = I::template slli<22>(b);
      V lo1 = I::add(a, bs);
      V cs = I::template slli<44>(c);
      V lo = I::add(lo1, cs);
      V hi = I::add(I::template srli<42>(b), I::template srli<20>(c));
      hi = I::add_if(hi, I::lt(lo1, bs), I::set1(1));
      hi = I::add_if(hi, I::lt(lo, cs), I::set1(1));
      return reduce128(lo, hi);
    });
  }

  // Appends s to the sum in the form acc_reduce returns.
  static VYN_INLINE P acc_reduce_plus(const Acc& acc, const P& s) {
    return map<I, G>([&](size_t g) {
      const V a = acc.a.v[g], b = acc.b.v[g], c = acc.c.v[g];
      V bs = I::template slli<22>(b);
      V lo1 = I::add(a, bs);
      V cs = I::template slli<44>(c);
      V lo2 = I::add(lo1, cs);
      V lo = I::add(lo2, s.v[g]);
      V hi = I::add(I::template srli<42>(b), I::template srli<20>(c));
      hi = I::add_if(hi, I::lt(lo1, bs), I::set1(1));
      hi = I::add_if(hi, I::lt(lo2, cs), I::set1(1));
      hi = I::add_if(hi, I::lt(lo, lo2), I::set1(1));
      return reduce128(lo, hi);
    });
  }

  // Rounds per block: longer blocks add cross terms, shorter ones updates of elements
  // 1..11; from 6 to 11 they measure alike.
  static constexpr size_t BLOCK = 6;

  static VYN_INLINE void partial_rounds(State& s) {
    constexpr size_t W = SPONGE_WIDTH - 1;
    const auto& T = batch_detail::TABLES;
    std::array<P, W> cur, cur_hi;  // elements 1..11 entering the block
    for (size_t r = 0; r < W; ++r) {
      const V c = I::set1(PARTIAL_FIRST_CONSTANTS[r + 1]);
      for (size_t g = 0; g < G; ++g) cur[r].v[g] = add_small(s[r + 1].v[g], c);
      cur_hi[r] = hi32(cur[r]);
    }
    P x;
    {
      const V c = I::set1(PARTIAL_FIRST_CONSTANTS[0]);
      for (size_t g = 0; g < G; ++g) x.v[g] = add_small(s[0].v[g], c);
    }
    std::array<P, N_PARTIAL_ROUNDS> t, t_hi;
    for (size_t b = 0; b < N_PARTIAL_ROUNDS; b += BLOCK) {
      const size_t e = std::min(b + BLOCK, N_PARTIAL_ROUNDS);
      // The first block reads the elements before the dense 11x11 step, folded into its tables.
      const bool first = b == 0;
      for (size_t k = b; k < e; ++k) {
        // The terms known before this round's S-box first, so that they run beside it.
        Acc acc;
        acc_init(acc);
        for (size_t r = 0; r < W; ++r) term(acc, cur[r], cur_hi[r], first ? T.row[k][r] : T.w[k][r]);
        for (size_t j = b; j < k; ++j) term(acc, t[j], t_hi[j], T.cross[k][j]);
        const V rc = I::set1(PARTIAL_ROUND_CONSTANTS[k]);
        const P y = sbox(x);
        for (size_t g = 0; g < G; ++g) t[k].v[g] = add_small(y.v[g], rc);
        t_hi[k] = hi32(t[k]);
        term(acc, t[k], t_hi[k], T.c25);
        x = acc_reduce(acc);
      }
      std::array<P, W> next;
      for (size_t i = 0; i < W; ++i) {
        Acc acc;
        acc_init(acc);
        if (first)
          for (size_t r = 0; r < W; ++r) term(acc, cur[r], cur_hi[r], T.init[r][i]);
        for (size_t j = b; j < e; ++j) term(acc, t[j], t_hi[j], T.column[j][i]);
        next[i] = first ? acc_reduce(acc) : acc_reduce_plus(acc, cur[i]);
      }
      for (size_t i = 0; i < W; ++i) {
        cur[i] = next[i];
        cur_hi[i] = hi32(next[i]);
      }
    }
    s[0] = x;
    for (size_t i = 0; i < W; ++i) s[i + 1] = cur[i];
  }

  static VYN_INLINE void permute(State& s) {
    for (size_t r = 0; r < HALF_N_FULL_ROUNDS; ++r) full_round(s, r);
    partial_rounds(s);
    for (size_t r = HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS; r < N_ROUNDS; ++r) full_round(s, r);
  }

  static constexpr size_t STATES = I::LANES * G;

  // The sponge of hash_no_pad over the STATES inputs first .. first + STATES - 1 of
  // `len` elements held column by column (input j is cols[0][j], cols[1][j], ...): every
  // chunk loads straight into the lanes. The four digest elements of input first + j
  // end in out[e][j].
  static void absorb_columns(const uint64_t* const* cols, size_t len, size_t first, uint64_t (*out)[STATES]) {
    State s;
    for (auto& e : s)
      for (size_t g = 0; g < G; ++g) e.v[g] = I::set1(0);
    for (size_t off = 0; off < len; off += SPONGE_RATE) {
      const size_t n = std::min(SPONGE_RATE, len - off);
      for (size_t e = 0; e < n; ++e)
        for (size_t g = 0; g < G; ++g) s[e].v[g] = I::load(cols[off + e] + first + g * I::LANES);
      // Inputs are read once: fetch the next chunk without keeping it in the outer
      // caches, so that it does not push out the permutation's tables.
      const size_t next_end = std::min(off + 2 * SPONGE_RATE, len);
      for (size_t e = off + SPONGE_RATE; e < next_end; ++e)
        for (size_t j = 0; j < STATES; j += 8) __builtin_prefetch(cols[e] + first + j, 0, 0);
      permute(s);
    }
    for (size_t e = 0; e < NUM_HASH_OUT_ELTS; ++e)
      for (size_t g = 0; g < G; ++g) I::store(&out[e][g * I::LANES], s[e].v[g]);
  }

  // Permutes STATES consecutive states in place.
  static void permute_group(PoseidonState* states) {
    alignas(64) uint64_t buf[SPONGE_WIDTH][STATES];
    for (size_t j = 0; j < STATES; ++j)
      for (size_t i = 0; i < SPONGE_WIDTH; ++i) buf[i][j] = states[j][i].value;
    State s;
    for (size_t i = 0; i < SPONGE_WIDTH; ++i)
      for (size_t g = 0; g < G; ++g) s[i].v[g] = I::load(&buf[i][g * I::LANES]);
    permute(s);
    for (size_t i = 0; i < SPONGE_WIDTH; ++i)
      for (size_t g = 0; g < G; ++g) I::store(&buf[i][g * I::LANES], s[i].v[g]);
    for (size_t j = 0; j < STATES; ++j)
      for (size_t i = 0; i < SPONGE_WIDTH; ++i) states[j][i] = field::GoldilocksField{buf[i][j]};
  }
};

#if defined(__AVX512F__)
// w_k . v_{k-1} and w_k . v_{k-2} mod p (zero where the index is negative): the cross
// terms that let a partial round's dot product start two rounds early.
struct CrossTerms {
  uint64_t back1[N_PARTIAL_ROUNDS];
  uint64_t back2[N_PARTIAL_ROUNDS];
};
constexpr uint64_t row_dot_column(size_t row, size_t column) {
  constexpr unsigned __int128 P = field::GoldilocksField::ORDER;
  unsigned __int128 acc = 0;
  for (size_t i = 0; i < SPONGE_WIDTH - 1; ++i)
    acc = (acc + static_cast<unsigned __int128>(PARTIAL_ROW_VECTORS[row][i] % P) * (PARTIAL_COLUMN_VECTORS[column][i] % P) % P) % P;
  return static_cast<uint64_t>(acc);
}
constexpr CrossTerms make_cross_terms() {
  CrossTerms t{};
  for (size_t k = 1; k < N_PARTIAL_ROUNDS; ++k) t.back1[k] = row_dot_column(k, k - 1);
  for (size_t k = 2; k < N_PARTIAL_ROUNDS; ++k) t.back2[k] = row_dot_column(k, k - 2);
  return t;
}
inline constexpr CrossTerms PARTIAL_CROSS_TERMS = make_cross_terms();

// Lane r of rotation i reads element (r + i) mod 12; permutex2var indexes the pair
// (lo register, hi register) as lanes 0..15, and element 8 + k sits at index 8 + k.
struct Rotations {
  alignas(64) uint64_t lo[SPONGE_WIDTH][8];
  alignas(64) uint64_t hi[SPONGE_WIDTH][8];
};
constexpr Rotations make_rotations() {
  Rotations t{};
  for (size_t i = 0; i < SPONGE_WIDTH; ++i)
    for (size_t r = 0; r < 8; ++r) {
      t.lo[i][r] = (r + i) % SPONGE_WIDTH;
      t.hi[i][r] = r < 4 ? (8 + r + i) % SPONGE_WIDTH : 0;
    }
  return t;
}
inline constexpr Rotations ROT = make_rotations();

// One state with elements 0..7 in one register and 8..11 in the low lanes of another.
struct SingleStateAvx512 {
  using O = Ops<Avx512, 2>;
  using V = __m512i;

  // Elements 8..11 live in the low lanes of the second register; where the build has
  // AVX-512VL their arithmetic runs on four lanes, half the work of eight.
#if defined(__AVX512VL__)
  using Q = Avx512Quarter;
  using QV = __m256i;
  static VYN_INLINE QV quarter(V v) { return _mm512_castsi512_si256(v); }
  static VYN_INLINE V widen(QV v) { return _mm512_zextsi256_si512(v); }
#endif

  static VYN_INLINE void add_constants(Pack<Avx512, 2>& x, const uint64_t* rc) {
    const V c0 = _mm512_loadu_si512(rc);
    const V t = Avx512::add(x.v[0], c0);
    x.v[0] = Avx512::add_if(t, Avx512::lt(t, c0), Avx512::set1(EPS));
#if defined(__AVX512VL__)
    const QV c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rc + 8));
    const QV u = Q::add(quarter(x.v[1]), c1);
    x.v[1] = widen(Q::add_if(u, Q::lt(u, c1), Q::set1(EPS)));
#else
    const V c1 = _mm512_maskz_loadu_epi64(0x0F, rc + 8);
    const V u = Avx512::add(x.v[1], c1);
    x.v[1] = Avx512::add_if(u, Avx512::lt(u, c1), Avx512::set1(EPS));
#endif
  }

  static VYN_INLINE void sbox(Pack<Avx512, 2>& x) {
#if defined(__AVX512VL__)
    const Pack<Avx512, 1> lo = Ops<Avx512, 1>::sbox(Pack<Avx512, 1>{{x.v[0]}});
    const Pack<Q, 1> hi = Ops<Q, 1>::sbox(Pack<Q, 1>{{quarter(x.v[1])}});
    x.v[0] = lo.v[0];
    x.v[1] = widen(hi.v[0]);
#else
    x = O::sbox(x);
#endif
  }

  static VYN_INLINE void mds(Pack<Avx512, 2>& x) {
    V alo = _mm512_setzero_si512(), ahi = _mm512_setzero_si512();
#if defined(__AVX512VL__)
    using H = Q;
    QV blo = _mm256_setzero_si256(), bhi = _mm256_setzero_si256();
    auto narrow = [](V v) __attribute__((always_inline)) { return quarter(v); };
#else
    using H = Avx512;
    V blo = _mm512_setzero_si512(), bhi = _mm512_setzero_si512();
    auto narrow = [](V v) __attribute__((always_inline)) { return v; };
#endif
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
      V c = Avx512::set1(MDS_CIRCULANT[i]);
      V c_first = c;
      if (i == 0) c_first = _mm512_mask_set1_epi64(c, 1, static_cast<long long>(MDS_CIRCULANT[0] + MDS_DIAGONAL[0]));
      const auto c_high = H::set1(MDS_CIRCULANT[i]);
      const V ia = _mm512_load_si512(ROT.lo[i]);
      const V ib = _mm512_load_si512(ROT.hi[i]);
      V ra = _mm512_permutex2var_epi64(x.v[0], ia, x.v[1]);
      const auto rb = narrow(_mm512_permutex2var_epi64(x.v[0], ib, x.v[1]));
      V qa = Avx512::srli<32>(ra);
      const auto qb = H::template srli<32>(rb);
      alo = Avx512::add(alo, Avx512::mul32(ra, c_first));
      ahi = Avx512::add(ahi, Avx512::mul32(qa, c_first));
      blo = H::add(blo, H::mul32(rb, c_high));
      bhi = H::add(bhi, H::mul32(qb, c_high));
    }
    {
      V lo = Avx512::add(alo, Avx512::slli<32>(ahi));
      V carry_hi = Avx512::add_if(Avx512::srli<32>(ahi), Avx512::lt(lo, alo), Avx512::set1(1));
      x.v[0] = Ops<Avx512, 1>::reduce96(lo, carry_hi);
    }
    {
      const auto lo = H::add(blo, H::template slli<32>(bhi));
      const auto carry_hi = H::add_if(H::template srli<32>(bhi), H::lt(lo, blo), H::set1(1));
#if defined(__AVX512VL__)
      x.v[1] = widen(Ops<Q, 1>::reduce96(lo, carry_hi));
#else
      x.v[1] = Ops<Avx512, 1>::reduce96(lo, carry_hi);
#endif
    }
  }

  static void full_rounds(std::array<uint64_t, SPONGE_WIDTH>& s, size_t first_round) {
    full_rounds_recording(s, first_round, nullptr);
  }

  // As `full_rounds`, storing each round's state after its constants when `sbox_in`
  // is given (four rows of 12 words).
  static VYN_INLINE void full_rounds_recording(std::array<uint64_t, SPONGE_WIDTH>& s, size_t first_round,
                                               std::array<uint64_t, SPONGE_WIDTH>* sbox_in) {
    Pack<Avx512, 2> x;
    x.v[0] = _mm512_loadu_si512(s.data());
    x.v[1] = _mm512_maskz_loadu_epi64(0x0F, s.data() + 8);
    for (size_t r = first_round; r < first_round + HALF_N_FULL_ROUNDS; ++r) {
      add_constants(x, &ROUND_CONSTANTS[SPONGE_WIDTH * r]);
      if (sbox_in != nullptr) {
        _mm512_storeu_si512(sbox_in[r - first_round].data(), x.v[0]);
        _mm512_mask_storeu_epi64(sbox_in[r - first_round].data() + 8, 0x0F, x.v[1]);
      }
      sbox(x);
      mds(x);
    }
    _mm512_storeu_si512(s.data(), x.v[0]);
    _mm512_mask_storeu_epi64(s.data() + 8, 0x0F, x.v[1]);
  }

  // Elements 1..11 of a partial-round state or an 11-entry table row: 1..8 in one
  // register, 9..11 in the low lanes of another (zeros above).
  struct Tail {
    V a, b;
  };
  static VYN_INLINE Tail load_tail(const uint64_t* p) {
    return {_mm512_loadu_si512(p), _mm512_maskz_loadu_epi64(0x07, p + 8)};
  }

  // x + t * v per lane, reduced below 2^64; t_hi = t >> 32 in every lane.
  static VYN_INLINE V mul_add(V x, V t, V t_hi, V v) {
    V lo, hi;
    O::mul_wide(t, t_hi, v, Avx512::srli<32>(v), lo, hi);
    // x + t * v < 2^128: the carry into the high word cannot overflow it.
    V sum = Avx512::add(lo, x);
    hi = Avx512::add_if(hi, Avx512::lt(sum, lo), Avx512::set1(1));
    return O::reduce128(sum, hi);
  }

  // sum x_i * w_i over the 11 lanes, mod p. The products are kept as four column sums of
  // 32-bit pieces (weights 2^0, 2^32, 2^64, 2^96) below 2^38, so no carry is tracked
  // until one scalar reduction at the end.
  static VYN_INLINE uint64_t dot(const Tail& x, const Tail& w) {
    const V low32 = Avx512::set1(LOW32);
    V c0 = _mm512_setzero_si512(), c1 = c0, c2 = c0, c3 = c0;
    auto add_cols = [&](V xv, V wv) __attribute__((always_inline)) {
      V xh = Avx512::srli<32>(xv), wh = Avx512::srli<32>(wv);
      V ll = Avx512::mul32(xv, wv), lh = Avx512::mul32(xv, wh);
      V hl = Avx512::mul32(xh, wv), hh = Avx512::mul32(xh, wh);
      c0 = Avx512::add(c0, Avx512::and_(ll, low32));
      c1 = Avx512::add(c1, Avx512::add(Avx512::srli<32>(ll), Avx512::add(Avx512::and_(lh, low32), Avx512::and_(hl, low32))));
      c2 = Avx512::add(c2, Avx512::add(Avx512::and_(hh, low32), Avx512::add(Avx512::srli<32>(lh), Avx512::srli<32>(hl))));
      c3 = Avx512::add(c3, Avx512::srli<32>(hh));
    };
    add_cols(x.a, w.a);
    add_cols(x.b, w.b);
    const uint64_t s0 = _mm512_reduce_add_epi64(c0), s1 = _mm512_reduce_add_epi64(c1);
    const uint64_t s2 = _mm512_reduce_add_epi64(c2), s3 = _mm512_reduce_add_epi64(c3);
    unsigned __int128 v = static_cast<unsigned __int128>(s0) + (static_cast<unsigned __int128>(s1) << 32) +
                          (static_cast<unsigned __int128>(s2) << 64);
    // 2^96 = -1 mod p; s3 < p, and x + (p - s3) cannot carry twice.
    return poseidon_detail::add_canonical_u64(poseidon_detail::reduce128(v), field::GoldilocksField::ORDER - s3);
  }

  static VYN_INLINE Tail mul_add(const Tail& x, uint64_t t, const uint64_t* v) {
    const V tv = Avx512::set1(t), t_hi = Avx512::set1(t >> 32);
    const Tail vv = load_tail(v);
    return {mul_add(x.a, tv, t_hi, vv.a), mul_add(x.b, tv, t_hi, vv.b)};
  }

  // The 22 fast partial rounds after their entry step. With t_k the S-box output of round
  // k plus its constant and S_k elements 1..11 entering round k, the next element 0 is
  // 25 t_k + w_k . S_k, and S_{k+1} = S_k + t_k v_k. Expanding S_k two rounds back,
  //   w_k . S_k = w_k . S_{k-2} + t_{k-2} (w_k . v_{k-2}) + t_{k-1} (w_k . v_{k-1}),
  // so the vector updates and dot products work on values a round old and run beside
  // the serial chain through element 0, which keeps only the S-box and scalar products.
  // The chain comes first in each step so that it is oldest when it competes for ports.
  static void partial_rounds(std::array<uint64_t, SPONGE_WIDTH>& s) {
    Tail tail = load_tail(s.data() + 1);  // S_{k-2}, then S_{k-1} within step k
    uint64_t x = s[0];
    uint64_t t1 = 0, t2 = 0;  // t_{k-1}, t_{k-2}
    uint64_t d = dot(tail, load_tail(PARTIAL_ROW_VECTORS[0].data()));  // w_k . S_{k-2}
    poseidon_detail::unroll<N_PARTIAL_ROUNDS>([&](auto k) __attribute__((always_inline)) {
      constexpr uint64_t c25 = MDS_CIRCULANT[0] + MDS_DIAGONAL[0];
      const uint64_t y = poseidon_detail::sbox(x);
      const uint64_t t = poseidon_detail::add_canonical_u64(y, PARTIAL_ROUND_CONSTANTS[k]);
      const uint64_t older = poseidon_detail::reduce128(static_cast<unsigned __int128>(PARTIAL_CROSS_TERMS.back2[k]) * t2 + d);
      // The round constant's share of 25 t is added off the chain, which goes on from y.
      const unsigned __int128 rest = static_cast<unsigned __int128>(PARTIAL_CROSS_TERMS.back1[k]) * t1 + older +
                                     static_cast<unsigned __int128>(PARTIAL_ROUND_CONSTANTS[k]) * c25;
      // rest + 25 y < 2^128: rest <= (p - 1)(2^64 - 1) + 2^64 + 2^69 leaves room above 2^70.
      x = poseidon_detail::reduce128(rest + static_cast<unsigned __int128>(y) * c25);
      if constexpr (k >= 2) tail = mul_add(tail, t2, PARTIAL_COLUMN_VECTORS[k - 2].data());
      if constexpr (k + 1 < N_PARTIAL_ROUNDS) d = dot(tail, load_tail(PARTIAL_ROW_VECTORS[k + 1].data()));
      t2 = t1;
      t1 = t;
    });
    tail = mul_add(tail, t2, PARTIAL_COLUMN_VECTORS[N_PARTIAL_ROUNDS - 2].data());
    tail = mul_add(tail, t1, PARTIAL_COLUMN_VECTORS[N_PARTIAL_ROUNDS - 1].data());
    s[0] = x;
    _mm512_storeu_si512(s.data() + 1, tail.a);
    _mm512_mask_storeu_epi64(s.data() + 9, 0x07, tail.b);
  }

  // Entry of the partial rounds: the first constants, then the 11x11 step as a sum over
  // source elements of broadcast element times matrix row, lane c accumulating new
  // element c in 32-bit columns with one reduction per lane at the end.
  static VYN_INLINE void partial_init(std::array<uint64_t, SPONGE_WIDTH>& s) {
    poseidon_detail::unroll<SPONGE_WIDTH>([&](auto i) __attribute__((always_inline)) {
      s[i] = poseidon_detail::add_canonical_u64(s[i], PARTIAL_FIRST_CONSTANTS[i]);
    });
    O::DotAcc acc = O::dot_init();
    poseidon_detail::unroll<SPONGE_WIDTH - 1>([&](auto r) __attribute__((always_inline)) {
      const Tail m = load_tail(PARTIAL_INIT_MATRIX[r].data());
      O::dot_add(acc, Pack<Avx512, 2>{{m.a, m.b}}, Pack<Avx512, 2>{{Avx512::srli<32>(m.a), Avx512::srli<32>(m.b)}}, s[r + 1]);
    });
    const Pack<Avx512, 2> out = O::dot_reduce(acc);
    _mm512_storeu_si512(s.data() + 1, out.v[0]);
    _mm512_mask_storeu_epi64(s.data() + 9, 0x07, out.v[1]);
  }

  static void permute(std::array<uint64_t, SPONGE_WIDTH>& s) {
    full_rounds(s, 0);
    partial_init(s);
    partial_rounds(s);
    full_rounds(s, HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS);
  }
};
#endif

#if defined(__AVX2__) && !defined(__AVX512F__)
// One state in three 256-bit registers: elements 0..3, 4..7 and 8..11. Every step is the
// scalar path's integer arithmetic lane by lane, so the words match it exactly.
struct SingleStateAvx2 {
  using I = Avx2;
  using V = __m256i;
  using S = Pack<Avx2, 3>;

  static VYN_INLINE S load(const uint64_t* p) { return S{{I::load(p), I::load(p + 4), I::load(p + 8)}}; }
  static VYN_INLINE void store(uint64_t* p, const S& x) {
    for (size_t j = 0; j < 3; ++j) I::store(p + 4 * j, x.v[j]);
  }

  static VYN_INLINE void add_constants(S& x, const uint64_t* rc) {
    const V eps = I::set1(EPS);
    for (size_t j = 0; j < 3; ++j) {
      const V c = I::load(rc + 4 * j);
      const V t = I::add(x.v[j], c);
      x.v[j] = I::add_if(t, I::lt(t, c), eps);
    }
  }

  // The scalar S-box's products in the same order, three registers interleaved.
  static VYN_INLINE void sbox(S& x) { x = Batch<Avx2, 3>::sbox(x); }

  static VYN_INLINE V align8(V hi, V lo) { return _mm256_alignr_epi8(hi, lo, 8); }

  // rot[m][j] holds elements 4j + m .. 4j + m + 3 (mod 12); rotating by 4q + m is rot[m]
  // with its registers renamed by q. Three lane crossings and six in-lane shifts.
  static VYN_INLINE void rotations(const V* x, V (&rot)[4][3]) {
    const V ab = _mm256_permute2x128_si256(x[0], x[1], 0x21);
    const V bc = _mm256_permute2x128_si256(x[1], x[2], 0x21);
    const V ca = _mm256_permute2x128_si256(x[2], x[0], 0x21);
    rot[0][0] = x[0], rot[0][1] = x[1], rot[0][2] = x[2];
    rot[1][0] = align8(ab, x[0]), rot[1][1] = align8(bc, x[1]), rot[1][2] = align8(ca, x[2]);
    rot[2][0] = ab, rot[2][1] = bc, rot[2][2] = ca;
    rot[3][0] = align8(x[1], ab), rot[3][1] = align8(x[2], bc), rot[3][2] = align8(x[0], ca);
  }

  // M * s as the scalar layer computes it: sums of the constants times the low and the high
  // 32-bit halves (each below 2^41), joined into a 74-bit value and reduced.
  static VYN_INLINE void mds(S& x) {
    V h[3];
    for (size_t j = 0; j < 3; ++j) h[j] = I::template srli<32>(x.v[j]);
    V rl[4][3], rh[4][3];
    rotations(x.v, rl);
    rotations(h, rh);
    V alo[3], ahi[3];
    poseidon_detail::unroll<SPONGE_WIDTH>([&](auto i) __attribute__((always_inline)) {
      constexpr size_t q = i / 4, m = i % 4;
      const V c = I::set1(MDS_CIRCULANT[i]);
      for (size_t j = 0; j < 3; ++j) {
        V cj = c;
        if (i == 0 && j == 0)
          cj = _mm256_set_epi64x(MDS_CIRCULANT[0], MDS_CIRCULANT[0], MDS_CIRCULANT[0], MDS_CIRCULANT[0] + MDS_DIAGONAL[0]);
        const V pl = I::mul32(rl[m][(j + q) % 3], cj);
        const V ph = I::mul32(rh[m][(j + q) % 3], cj);
        if constexpr (i == 0) {
          alo[j] = pl;
          ahi[j] = ph;
        } else {
          alo[j] = I::add(alo[j], pl);
          ahi[j] = I::add(ahi[j], ph);
        }
      }
    });
    for (size_t j = 0; j < 3; ++j) {
      const V lo = I::add(alo[j], I::template slli<32>(ahi[j]));
      const V hi = I::add_if(I::template srli<32>(ahi[j]), I::lt(lo, alo[j]), I::set1(1));
      x.v[j] = Ops<Avx2, 1>::reduce96(lo, hi);
    }
  }

  // Four full rounds from `first_round`, storing each round's state after its constants
  // when `sbox_in` is given (four rows of 12 words).
  static VYN_INLINE void full_rounds_recording(std::array<uint64_t, SPONGE_WIDTH>& s, size_t first_round,
                                               std::array<uint64_t, SPONGE_WIDTH>* sbox_in) {
    S x = load(s.data());
    for (size_t r = first_round; r < first_round + HALF_N_FULL_ROUNDS; ++r) {
      add_constants(x, &ROUND_CONSTANTS[SPONGE_WIDTH * r]);
      if (sbox_in != nullptr) store(sbox_in[r - first_round].data(), x);
      sbox(x);
      mds(x);
    }
    store(s.data(), x);
  }

  static void full_rounds(std::array<uint64_t, SPONGE_WIDTH>& s, size_t first_round) {
    full_rounds_recording(s, first_round, nullptr);
  }
};
#endif

#undef VYN_INLINE

}  // namespace varnak2::poseidon_simd
