#pragma once
// The Poseidon permutation over Goldilocks with a 12-element state.
//
// `Permuter<GoldilocksField>::permute` runs the fast form: full rounds with the
// circulant MDS layer computed on 32-bit halves, then one dense 11x11 step and 22 sparse
// steps instead of 22 dense MDS products. The layer operations of `Poseidon` are the
// building blocks that gate evaluation and witness generation reuse; they are generic
// over the element type (base field or extension) and reduce after every product.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "field/goldilocks.hpp"
#include "util/assert.hpp"
#include "varnak2/hash/poseidon_constants.hpp"

namespace varnak2 {

using PoseidonState = std::array<field::GoldilocksField, SPONGE_WIDTH>;

namespace poseidon_detail {

using field::GoldilocksField;

// A table entry as a base-field element. Layer operations combine it with T by the mixed
// forms T + F and T * F, which for the extension touch component 0 only / scale both
// components, cheaper than lifting it into T.
constexpr GoldilocksField base_constant(uint64_t c) { return GoldilocksField::from_canonical_u64(c); }

// The corrections below are written as masks rather than conditionals: with random data
// a branch per reduction mispredicts half the time and costs more than the arithmetic.
[[gnu::always_inline]] inline uint64_t mask_if(bool b, uint64_t v) { return (uint64_t{0} - uint64_t{b}) & v; }

// x + c for a constant c < p: a carry out of 64 bits is worth 2^64 = EPSILON mod p, and
// the corrected sum cannot carry again.
[[gnu::always_inline]] inline uint64_t add_canonical_u64(uint64_t x, uint64_t c) {
  uint64_t s;
  bool carry = __builtin_add_overflow(x, c, &s);
  return s + mask_if(carry, GoldilocksField::EPSILON);
}

// x mod p for x = lo + hi * 2^64 with hi < 2^32: hi * 2^64 = hi * EPSILON < 2^64.
[[gnu::always_inline]] inline uint64_t reduce96(uint64_t lo, uint64_t hi32) {
  uint64_t t = hi32 * GoldilocksField::EPSILON;
  uint64_t s;
  bool carry = __builtin_add_overflow(lo, t, &s);
  return s + mask_if(carry, GoldilocksField::EPSILON);
}

// x mod p (maybe non-canonical), using 2^64 = EPSILON and 2^96 = -1 mod p.
[[gnu::always_inline]] inline uint64_t reduce128(unsigned __int128 x) {
  const uint64_t lo = static_cast<uint64_t>(x);
  const uint64_t hi = static_cast<uint64_t>(x >> 64);
  const uint64_t hi_hi = hi >> 32;
  const uint64_t hi_lo = hi & GoldilocksField::EPSILON;
  uint64_t t0;
  bool borrow = __builtin_sub_overflow(lo, hi_hi, &t0);
  t0 -= mask_if(borrow, GoldilocksField::EPSILON);  // t0 >= 2^64 - 2^32 here: no second borrow
  return reduce96(t0, hi_lo);
}

[[gnu::always_inline]] inline uint64_t mul(uint64_t a, uint64_t b) {
  return reduce128(static_cast<unsigned __int128>(a) * b);
}

[[gnu::always_inline]] inline uint64_t sbox(uint64_t x) {
  uint64_t x2 = mul(x, x);
  uint64_t x4 = mul(x2, x2);
  uint64_t x3 = mul(x, x2);
  return mul(x3, x4);
}

// 2^128 mod p, the worth of one carry out of a 128-bit accumulator.
inline constexpr uint64_t TWO_POW_128_MOD_P = 0xFFFFFFFE00000001ULL;

// Sum of 64x64-bit products in three limbs (lo, hi, top): a dozen products need no
// reduction until the end, where top * 2^128 = top * (2^128 mod p).
struct Acc128 {
  uint64_t lo = 0, hi = 0, top = 0;

  [[gnu::always_inline]] void add_product(uint64_t a, uint64_t b) {
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
#if defined(__x86_64__)
    unsigned long long l, h;
    unsigned char c = __builtin_ia32_addcarryx_u64(0, lo, static_cast<uint64_t>(p), &l);
    c = __builtin_ia32_addcarryx_u64(c, hi, static_cast<uint64_t>(p >> 64), &h);
    lo = l;
    hi = h;
    top += c;
#else
    unsigned __int128 sum = ((static_cast<unsigned __int128>(hi) << 64) | lo) + p;
    top += sum < p;
    lo = static_cast<uint64_t>(sum);
    hi = static_cast<uint64_t>(sum >> 64);
#endif
  }
  [[gnu::always_inline]] uint64_t reduce() const {
    uint64_t r = reduce128((static_cast<unsigned __int128>(hi) << 64) | lo);
    // top <= 11; top * (2^128 mod p) < 2^68 folds in with one more reduction.
    return reduce128(static_cast<unsigned __int128>(top) * TWO_POW_128_MOD_P + r);
  }
};

// Calls fn(integral_constant<size_t, I>) for I = 0..N-1, unrolled, so that table indices
// are compile-time constants (products by the small MDS entries become shifts and adds).
template <size_t N, class Fn>
[[gnu::always_inline]] inline void unroll(Fn&& fn) {
  [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    (fn(std::integral_constant<size_t, I>{}), ...);
  }(std::make_index_sequence<N>{});
}

// M * s for the full rounds. Each word is split into 32-bit halves so that the circulant
// sums (coefficients total 264 < 2^9) stay below 2^41 in plain 64-bit integers.
[[gnu::always_inline]] inline void mds_layer_native(std::array<uint64_t, SPONGE_WIDTH>& s) {
  std::array<uint64_t, SPONGE_WIDTH> lo, hi;
  unroll<SPONGE_WIDTH>([&](auto i) __attribute__((always_inline)) {
    lo[i] = s[i] & 0xFFFFFFFFULL;
    hi[i] = s[i] >> 32;
  });
  unroll<SPONGE_WIDTH>([&](auto r) __attribute__((always_inline)) {
    uint64_t a = 0, b = 0;
    unroll<SPONGE_WIDTH>([&](auto i) __attribute__((always_inline)) {
      constexpr uint64_t c = MDS_CIRCULANT[i] + (i == 0 ? MDS_DIAGONAL[r] : 0);
      a += c * lo[(i + r) % SPONGE_WIDTH];
      b += c * hi[(i + r) % SPONGE_WIDTH];
    });
    // value = a + b * 2^32 < 2^74, as a 64-bit low word and a small high part.
    uint64_t low;
    uint64_t carry = __builtin_add_overflow(a, b << 32, &low);
    s[r] = reduce96(low, (b >> 32) + carry);
  });
}

[[gnu::always_inline]] inline void constant_layer_native(std::array<uint64_t, SPONGE_WIDTH>& s, size_t round) {
  const uint64_t* rc = &ROUND_CONSTANTS[SPONGE_WIDTH * round];
  unroll<SPONGE_WIDTH>([&](auto i) __attribute__((always_inline)) { s[i] = add_canonical_u64(s[i], rc[i]); });
}

[[gnu::always_inline]] inline void full_round_native(std::array<uint64_t, SPONGE_WIDTH>& s, size_t round) {
  constant_layer_native(s, round);
  unroll<SPONGE_WIDTH>([&](auto i) __attribute__((always_inline)) { s[i] = sbox(s[i]); });
  mds_layer_native(s);
}

// Entry of the fast partial rounds: the first constants, then the dense 11x11 step.
[[gnu::always_inline]] inline void partial_init_native(std::array<uint64_t, SPONGE_WIDTH>& s) {
  unroll<SPONGE_WIDTH>([&](auto i) __attribute__((always_inline)) { s[i] = add_canonical_u64(s[i], PARTIAL_FIRST_CONSTANTS[i]); });

  std::array<uint64_t, SPONGE_WIDTH> t;
  t[0] = s[0];
  unroll<SPONGE_WIDTH - 1>([&](auto c) __attribute__((always_inline)) {
    Acc128 acc;
    unroll<SPONGE_WIDTH - 1>([&](auto r) __attribute__((always_inline)) { acc.add_product(s[r + 1], PARTIAL_INIT_MATRIX[r][c]); });
    t[c + 1] = acc.reduce();
  });
  s = t;
}

[[gnu::always_inline]] inline void partial_rounds_native(std::array<uint64_t, SPONGE_WIDTH>& s) {
  partial_init_native(s);

  for (size_t k = 0; k < N_PARTIAL_ROUNDS; ++k) {
    const uint64_t s0 = add_canonical_u64(sbox(s[0]), PARTIAL_ROUND_CONSTANTS[k]);
    const auto& w = PARTIAL_ROW_VECTORS[k];
    const auto& v = PARTIAL_COLUMN_VECTORS[k];
    Acc128 acc;
    acc.add_product(s0, MDS_CIRCULANT[0] + MDS_DIAGONAL[0]);
    unroll<SPONGE_WIDTH - 1>([&](auto i) __attribute__((always_inline)) { acc.add_product(s[i + 1], w[i]); });
    // s[i] + s0 * v < 2^128: no carry possible.
    unroll<SPONGE_WIDTH - 1>(
        [&](auto i) __attribute__((always_inline)) { s[i + 1] = reduce128(static_cast<unsigned __int128>(s0) * v[i] + s[i + 1]); });
    s[0] = acc.reduce();
  }
}

#if defined(__AVX512F__)
// Four full rounds of one state with its 12 elements across vector lanes.
void full_rounds_avx512(std::array<uint64_t, SPONGE_WIDTH>& s, size_t first_round);
// The whole permutation of one state: vector full rounds and vector-assisted partial rounds.
void permute_avx512(std::array<uint64_t, SPONGE_WIDTH>& s);
#elif defined(__AVX2__)
// The same on 256-bit lanes: full rounds in three registers, partial rounds with element 0
// alone on the scalar chain and the other elements accumulated in vector lanes.
void full_rounds_avx2(std::array<uint64_t, SPONGE_WIDTH>& s, size_t first_round);
void permute_avx2(std::array<uint64_t, SPONGE_WIDTH>& s);
#endif

[[gnu::always_inline]] inline void four_full_rounds(std::array<uint64_t, SPONGE_WIDTH>& s, size_t first_round) {
#if defined(__AVX512F__)
  full_rounds_avx512(s, first_round);
#elif defined(__AVX2__)
  full_rounds_avx2(s, first_round);
#else
  for (size_t r = first_round; r < first_round + HALF_N_FULL_ROUNDS; ++r) full_round_native(s, r);
#endif
}

[[gnu::always_inline]] inline void permute_native(std::array<uint64_t, SPONGE_WIDTH>& s) {
#if defined(__AVX512F__)
  permute_avx512(s);
#elif defined(__AVX2__)
  permute_avx2(s);
#else
  four_full_rounds(s, 0);
  partial_rounds_native(s);
  four_full_rounds(s, HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS);
#endif
}

}  // namespace poseidon_detail

// Element types the layer operations run on: the base field and its extensions, with
// base-field constants mixed in through T + F and T * F.
template <class T>
concept PoseidonLayerElement = requires(T a, T b, field::GoldilocksField c) {
  { a + b } -> std::convertible_to<T>;
  { a * b } -> std::convertible_to<T>;
  { a + c } -> std::convertible_to<T>;
  { a * c } -> std::convertible_to<T>;
};

// The round operations, generic over the element type T (GoldilocksField or the
// quadratic extension); constants enter as base-field elements.
struct Poseidon {
  template <class T>
  using State = std::array<T, SPONGE_WIDTH>;

  template <PoseidonLayerElement T>
  static void constant_layer_field(State<T>& state, size_t round) {
    VYN_ASSERT(round < N_ROUNDS, "index out of bounds: round constants");
    for (size_t i = 0; i < SPONGE_WIDTH; ++i)
      state[i] = state[i] + poseidon_detail::base_constant(ROUND_CONSTANTS[SPONGE_WIDTH * round + i]);
  }

  template <PoseidonLayerElement T>
  static T sbox_monomial(const T& x) {
    T x2 = x * x;
    T x4 = x2 * x2;
    T x3 = x * x2;
    return x3 * x4;
  }

  template <PoseidonLayerElement T>
  static void sbox_layer_field(State<T>& state) {
    for (auto& x : state) x = sbox_monomial(x);
  }

  template <PoseidonLayerElement T>
  static State<T> mds_layer_field(const State<T>& state) {
    State<T> out;
    for (size_t r = 0; r < SPONGE_WIDTH; ++r) {
      T acc = state[r] * poseidon_detail::base_constant(MDS_CIRCULANT[0] + MDS_DIAGONAL[r]);
      for (size_t i = 1; i < SPONGE_WIDTH; ++i)
        acc = acc + state[(i + r) % SPONGE_WIDTH] * poseidon_detail::base_constant(MDS_CIRCULANT[i]);
      out[r] = acc;
    }
    return out;
  }

  template <PoseidonLayerElement T>
  static void partial_first_constant_layer_field(State<T>& state) {
    for (size_t i = 0; i < SPONGE_WIDTH; ++i)
      state[i] = state[i] + poseidon_detail::base_constant(PARTIAL_FIRST_CONSTANTS[i]);
  }

  template <PoseidonLayerElement T>
  static State<T> mds_partial_layer_init_field(const State<T>& state) {
    State<T> out;
    out[0] = state[0];
    for (size_t c = 1; c < SPONGE_WIDTH; ++c) {
      T acc = state[1] * poseidon_detail::base_constant(PARTIAL_INIT_MATRIX[0][c - 1]);
      for (size_t r = 2; r < SPONGE_WIDTH; ++r)
        acc = acc + state[r] * poseidon_detail::base_constant(PARTIAL_INIT_MATRIX[r - 1][c - 1]);
      out[c] = acc;
    }
    return out;
  }

  template <PoseidonLayerElement T>
  static State<T> mds_partial_layer_fast_field(const State<T>& state, size_t k) {
    VYN_ASSERT(k < N_PARTIAL_ROUNDS, "index out of bounds: partial round");
    const auto& w = PARTIAL_ROW_VECTORS[k];
    const auto& v = PARTIAL_COLUMN_VECTORS[k];
    State<T> out;
    T d = state[0] * poseidon_detail::base_constant(MDS_CIRCULANT[0] + MDS_DIAGONAL[0]);
    for (size_t i = 1; i < SPONGE_WIDTH; ++i) d = d + state[i] * poseidon_detail::base_constant(w[i - 1]);
    out[0] = d;
    for (size_t i = 1; i < SPONGE_WIDTH; ++i)
      out[i] = state[i] + state[0] * poseidon_detail::base_constant(v[i - 1]);
    return out;
  }

  // Four full rounds of the native permutation starting at `round_ctr`, which advances by 4.
  static void full_rounds(PoseidonState& state, size_t& round_ctr) {
    std::array<uint64_t, SPONGE_WIDTH> s;
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) s[i] = state[i].value;
    poseidon_detail::four_full_rounds(s, round_ctr);
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) state[i] = field::GoldilocksField{s[i]};
    round_ctr += HALF_N_FULL_ROUNDS;
  }

  // The permutation by its definition: 30 rounds of constants, S-boxes (all elements in
  // full rounds, element 0 in partial rounds) and the dense MDS product.
  template <PoseidonLayerElement T>
  static State<T> permute_plain(State<T> state) {
    for (size_t r = 0; r < N_ROUNDS; ++r) {
      constant_layer_field(state, r);
      if (r < HALF_N_FULL_ROUNDS || r >= HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS) {
        sbox_layer_field(state);
      } else {
        state[0] = sbox_monomial(state[0]);
      }
      state = mds_layer_field(state);
    }
    return state;
  }

  // The fast form built from the layer operations (reducing after every product): the
  // sequence gate witness generation follows.
  template <PoseidonLayerElement T>
  static State<T> permute_layers(State<T> state) {
    size_t round = 0;
    for (; round < HALF_N_FULL_ROUNDS; ++round) {
      constant_layer_field(state, round);
      sbox_layer_field(state);
      state = mds_layer_field(state);
    }
    partial_first_constant_layer_field(state);
    state = mds_partial_layer_init_field(state);
    for (size_t k = 0; k < N_PARTIAL_ROUNDS; ++k) {
      state[0] = sbox_monomial(state[0]) + poseidon_detail::base_constant(PARTIAL_ROUND_CONSTANTS[k]);
      state = mds_partial_layer_fast_field(state, k);
    }
    round += N_PARTIAL_ROUNDS;
    for (; round < N_ROUNDS; ++round) {
      constant_layer_field(state, round);
      sbox_layer_field(state);
      state = mds_layer_field(state);
    }
    return state;
  }
};

// Element types that can run the permutation natively; GoldilocksField is the only one.
template <class T>
struct Permuter;

template <>
struct Permuter<field::GoldilocksField> {
  static PoseidonState permute(PoseidonState state) {
    std::array<uint64_t, SPONGE_WIDTH> s;
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) s[i] = state[i].value;
    poseidon_detail::permute_native(s);
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) state[i] = field::GoldilocksField{s[i]};
    return state;
  }
};

inline PoseidonState poseidon_permute(const PoseidonState& state) {
  return Permuter<field::GoldilocksField>::permute(state);
}

// The values a Poseidon gate row carries besides its inputs and outputs: every full
// round's state after its constants (the S-box inputs) and element 0 entering each fast
// partial round. Words may be non-canonical.
struct PoseidonTrace {
  std::array<std::array<uint64_t, SPONGE_WIDTH>, 2 * HALF_N_FULL_ROUNDS> full_sbox_in;
  std::array<uint64_t, N_PARTIAL_ROUNDS> partial_sbox_in;
};

// Permutes `s` (raw words) in place, recording the S-box inputs; the result equals
// `poseidon_permute`.
void poseidon_permute_traced(std::array<uint64_t, SPONGE_WIDTH>& s, PoseidonTrace& trace);

// The same over the scalar rounds only (the fallback, and the reference in tests).
void poseidon_permute_traced_scalar(std::array<uint64_t, SPONGE_WIDTH>& s, PoseidonTrace& trace);

// Permutes every state in place; many independent states run through the vector units
// where the build has them, with results identical to `poseidon_permute`.
void poseidon_permute_many(std::span<PoseidonState> states);

// The same over the scalar path only (the reference the vector path is tested against).
void poseidon_permute_many_scalar(std::span<PoseidonState> states);

}  // namespace varnak2
