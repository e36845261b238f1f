#include "varnak2/hash/poseidon.hpp"

#include "varnak2/hash/hashing.hpp"

// GCC 12 reports the intrinsics' own undefined pass-through operands as uninitialised
// where they are inlined, so the suppression covers this whole file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "poseidon_simd.hpp"

#ifndef VYN_POSEIDON_GROUPS
#define VYN_POSEIDON_GROUPS 4
#endif

namespace varnak2 {

#if defined(__AVX512F__) || defined(__AVX2__)
namespace {
// A 192-bit sum of 64x64-bit products. The carry chain is written out because the
// compiler materialises each carry flag in a register (and spills them to mask registers).
struct Acc192 {
  uint64_t lo = 0, hi = 0, top = 0;
  [[gnu::always_inline]] void add_product(uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    asm("add %[pl], %[lo]\n\tadc %[ph], %[hi]\n\tadc $0, %[top]"
        : [lo] "+r"(lo), [hi] "+r"(hi), [top] "+r"(top)
        : [pl] "r"(static_cast<uint64_t>(p)), [ph] "r"(static_cast<uint64_t>(p >> 64))
        : "cc");
  }
  [[gnu::always_inline]] uint64_t reduce() const {
    const uint64_t r = poseidon_detail::reduce128((static_cast<unsigned __int128>(hi) << 64) | lo);
    // top < 33: top * (2^128 mod p) + r < 2^70.
    return poseidon_detail::reduce128(static_cast<unsigned __int128>(top) * poseidon_detail::TWO_POW_128_MOD_P + r);
  }
};

}  // namespace
#endif

#if defined(__AVX512F__)
void poseidon_detail::full_rounds_avx512(std::array<uint64_t, SPONGE_WIDTH>& s, size_t first_round) {
  poseidon_simd::SingleStateAvx512::full_rounds(s, first_round);
}

namespace {

using u128 = unsigned __int128;
using SS = poseidon_simd::SingleStateAvx512;
using poseidon_simd::Avx512;
using poseidon_simd::Pack;

constexpr uint64_t mul_mod_p(uint64_t a, uint64_t b) {
  constexpr u128 P = field::GoldilocksField::ORDER;
  return static_cast<uint64_t>(static_cast<u128>(a % P) * (b % P) % P);
}

// Constants for the partial rounds with the tail kept implicit. With s' the state after
// the first constants, S_0 = M s' its tail after the dense step and t_k the S-box output
// of round k plus its constant, round k's dot product is
//   w_k . S_k = (w_k M) . s' + sum_{j<k} t_j (w_k . v_j),
// and the final tail is M s' + sum_k t_k v_k.
struct ImplicitTail {
  uint64_t row_init[N_PARTIAL_ROUNDS][SPONGE_WIDTH - 1];  // (w_k M)_r
  uint64_t cross[N_PARTIAL_ROUNDS][N_PARTIAL_ROUNDS];      // w_k . v_j, j < k
};
constexpr ImplicitTail make_implicit_tail() {
  ImplicitTail t{};
  constexpr uint64_t P = field::GoldilocksField::ORDER;
  for (size_t k = 0; k < N_PARTIAL_ROUNDS; ++k) {
    for (size_t r = 0; r < SPONGE_WIDTH - 1; ++r) {
      uint64_t acc = 0;
      for (size_t c = 0; c < SPONGE_WIDTH - 1; ++c)
        acc = static_cast<uint64_t>((static_cast<u128>(acc) + mul_mod_p(PARTIAL_INIT_MATRIX[r][c], PARTIAL_ROW_VECTORS[k][c])) % P);
      t.row_init[k][r] = acc;
    }
    for (size_t j = 0; j < k; ++j) t.cross[k][j] = poseidon_simd::row_dot_column(k, j);
  }
  return t;
}
constexpr ImplicitTail IMPLICIT_TAIL = make_implicit_tail();

// The dense entry step and the 22 partial rounds. Element 0 needs no dense step, so its
// chain starts at once and keeps only the S-box, the product by 25 and one reduction;
// the dot products are 128-bit sums reduced once, started a round early, and the tail
// accumulates in vector lanes beside the chain.
template <bool Record>
[[gnu::always_inline]] inline void partial_rounds_implicit(std::array<uint64_t, SPONGE_WIDTH>& s,
                                                           uint64_t* sbox_in = nullptr) {
  using O = SS::O;
  constexpr uint64_t c25 = MDS_CIRCULANT[0] + MDS_DIAGONAL[0];
  constexpr size_t T = SPONGE_WIDTH - 1;
  std::array<uint64_t, SPONGE_WIDTH> sp;
  poseidon_detail::unroll<SPONGE_WIDTH>([&](auto i) __attribute__((always_inline)) {
    sp[i] = poseidon_detail::add_canonical_u64(s[i], PARTIAL_FIRST_CONSTANTS[i]);
  });
  auto add_row = [](O::DotAcc& acc, const uint64_t* row, uint64_t c) __attribute__((always_inline)) {
    const SS::Tail m = SS::load_tail(row);
    O::dot_add(acc, Pack<Avx512, 2>{{m.a, m.b}}, Pack<Avx512, 2>{{Avx512::srli<32>(m.a), Avx512::srli<32>(m.b)}}, c);
  };
  O::DotAcc acc = O::dot_init();
  uint64_t x = sp[0];
  uint64_t t[N_PARTIAL_ROUNDS];
  uint64_t tp = 0;
  poseidon_detail::unroll<N_PARTIAL_ROUNDS>([&](auto k) __attribute__((always_inline)) {
    // Off the chain: t_{k-2} is a round old here.
    Acc192 e;
    poseidon_detail::unroll<T>([&](auto r) __attribute__((always_inline)) { e.add_product(sp[r + 1], IMPLICIT_TAIL.row_init[k][r]); });
    if constexpr (k >= 2)
      poseidon_detail::unroll<k - 1>([&](auto j) __attribute__((always_inline)) { e.add_product(t[j], IMPLICIT_TAIL.cross[k][j]); });
    const uint64_t ek = e.reduce();
    if constexpr (Record) sbox_in[k] = x;
    const uint64_t y = poseidon_detail::sbox(x);
    // rest < (p - 1)(2^64 - 1) + 2^64 + 2^69, leaving room for 25 y below 2^128.
    const u128 rest = static_cast<u128>(IMPLICIT_TAIL.cross[k][k > 0 ? k - 1 : 0]) * tp + ek +
                      static_cast<u128>(PARTIAL_ROUND_CONSTANTS[k]) * c25;
    x = poseidon_detail::reduce128(rest + static_cast<u128>(y) * c25);
    tp = poseidon_detail::add_canonical_u64(y, PARTIAL_ROUND_CONSTANTS[k]);
    t[k] = tp;
    // The dense step's rows join the tail's sum spread over the first rounds.
    if constexpr (k < T) add_row(acc, PARTIAL_INIT_MATRIX[k].data(), sp[k + 1]);
    add_row(acc, PARTIAL_COLUMN_VECTORS[k].data(), tp);
  });
  // 33 terms keep every 32-bit column sum below 2^39.
  const Pack<Avx512, 2> out = O::dot_reduce(acc);
  s[0] = x;
  _mm512_storeu_si512(s.data() + 1, out.v[0]);
  _mm512_mask_storeu_epi64(s.data() + 9, 0x07, out.v[1]);
}

}  // namespace

void poseidon_detail::permute_avx512(std::array<uint64_t, SPONGE_WIDTH>& s) {
  SS::full_rounds(s, 0);
  partial_rounds_implicit<false>(s);
  SS::full_rounds(s, HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS);
}

void poseidon_permute_traced(std::array<uint64_t, SPONGE_WIDTH>& s, PoseidonTrace& trace) {
  SS::full_rounds_recording(s, 0, trace.full_sbox_in.data());
  partial_rounds_implicit<true>(s, trace.partial_sbox_in.data());
  SS::full_rounds_recording(s, HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS, trace.full_sbox_in.data() + HALF_N_FULL_ROUNDS);
}
#elif defined(__AVX2__)
void poseidon_detail::full_rounds_avx2(std::array<uint64_t, SPONGE_WIDTH>& s, size_t first_round) {
  poseidon_simd::SingleStateAvx2::full_rounds(s, first_round);
}

namespace {

using u128 = unsigned __int128;
using SS2 = poseidon_simd::SingleStateAvx2;
using poseidon_simd::Avx2;
using poseidon_simd::Pack;
using Limbs = poseidon_simd::Batch<Avx2, 3>;
// From 4 to 8 rounds they measure alike; 5 was a little ahead.
inline constexpr size_t CHECKPOINT_EVERY = 5;
// The dense step's rows join the running sum this many a round, all in by the first checkpoint.
inline constexpr size_t INIT_ROWS_PER_ROUND = (SPONGE_WIDTH - 1 + CHECKPOINT_EVERY - 1) / CHECKPOINT_EVERY;

constexpr u128 P128 = field::GoldilocksField::ORDER;
constexpr uint64_t mul_mod_p(uint64_t a, uint64_t b) { return static_cast<uint64_t>(static_cast<u128>(a % P128) * (b % P128) % P128); }
constexpr uint64_t add_mod_p(uint64_t a, uint64_t b) { return static_cast<uint64_t>((static_cast<u128>(a % P128) + b % P128) % P128); }

// Constants for the partial rounds with elements 1..11 kept implicit. With s' the state
// after the first constants, M the dense 11x11 step, w_k, v_k round k's row and column and
// t_k its S-box output plus constant, round k's dot product is
//   (w_k M) . s' + sum_{j<k} t_j (w_k . v_j),
// and elements 1..11 at the end are M s' + sum_k t_k v_k.
struct ImplicitTail {
  uint64_t row_init[N_PARTIAL_ROUNDS][SPONGE_WIDTH - 1];  // (w_k M)_r
  uint64_t cross[N_PARTIAL_ROUNDS][N_PARTIAL_ROUNDS];      // w_k . v_j, j < k
  // The rows of M, then v_0..v_21, each entry c as multipliers of a scalar's 32-bit halves
  // (c, then c 2^32 mod p) in 22-bit limbs, padded to three registers: nine accumulators
  // and no masking, where 32-bit columns would need twelve of the sixteen registers.
  alignas(32) uint64_t limbs[SPONGE_WIDTH - 1 + N_PARTIAL_ROUNDS][6][SPONGE_WIDTH];
};
constexpr ImplicitTail make_implicit_tail() {
  ImplicitTail t{};
  constexpr size_t W = SPONGE_WIDTH - 1;
  for (size_t k = 0; k < N_PARTIAL_ROUNDS; ++k) {
    for (size_t r = 0; r < W; ++r) {
      uint64_t acc = 0;
      for (size_t c = 0; c < W; ++c) acc = add_mod_p(acc, mul_mod_p(PARTIAL_INIT_MATRIX[r][c], PARTIAL_ROW_VECTORS[k][c]));
      t.row_init[k][r] = acc;
    }
    for (size_t j = 0; j < k; ++j) {
      uint64_t acc = 0;
      for (size_t i = 0; i < W; ++i) acc = add_mod_p(acc, mul_mod_p(PARTIAL_ROW_VECTORS[k][i], PARTIAL_COLUMN_VECTORS[j][i]));
      t.cross[k][j] = acc;
    }
  }
  for (size_t r = 0; r < W + N_PARTIAL_ROUNDS; ++r)
    for (size_t c = 0; c < W; ++c) {
      const poseidon_simd::batch_detail::Split sp =
          poseidon_simd::batch_detail::split(r < W ? PARTIAL_INIT_MATRIX[r][c] : PARTIAL_COLUMN_VECTORS[r - W][c]);
      for (size_t l = 0; l < 3; ++l) {
        t.limbs[r][l][c] = sp.l[l];
        t.limbs[r][3 + l][c] = sp.h[l];
      }
    }
  return t;
}
constexpr ImplicitTail IMPLICIT_TAIL = make_implicit_tail();

// The dense entry step and the 22 partial rounds. Element 0's chain keeps only the S-box,
// the product by 25 and one reduction per round; its dot products are 192-bit sums of
// values known a round early, and elements 1..11 accumulate in vector lanes beside it.
template <bool Record>
[[gnu::always_inline]] inline void partial_rounds_implicit(std::array<uint64_t, SPONGE_WIDTH>& s,
                                                           uint64_t* sbox_in = nullptr) {
  constexpr uint64_t c25 = MDS_CIRCULANT[0] + MDS_DIAGONAL[0];
  constexpr size_t T = SPONGE_WIDTH - 1;
  std::array<uint64_t, SPONGE_WIDTH> sp;
  poseidon_detail::unroll<SPONGE_WIDTH>([&](auto i) __attribute__((always_inline)) {
    sp[i] = poseidon_detail::add_canonical_u64(s[i], PARTIAL_FIRST_CONSTANTS[i]);
  });
  auto add_row = [](Limbs::Acc& acc, size_t row, uint64_t c) __attribute__((always_inline)) {
    const auto& m = IMPLICIT_TAIL.limbs[row];
    const __m256i xl = Avx2::set1(c), xh = Avx2::set1(c >> 32);
    for (size_t j = 0; j < 3; ++j) {
      auto term = [&](size_t l) __attribute__((always_inline)) {
        return Avx2::add(Avx2::mul32(xl, Avx2::load(&m[l][4 * j])), Avx2::mul32(xh, Avx2::load(&m[3 + l][4 * j])));
      };
      acc.a.v[j] = Avx2::add(acc.a.v[j], term(0));
      acc.b.v[j] = Avx2::add(acc.b.v[j], term(1));
      acc.c.v[j] = Avx2::add(acc.c.v[j], term(2));
    }
  };
  Limbs::Acc acc;
  Limbs::acc_init(acc);
  uint64_t x = sp[0];
  uint64_t t[N_PARTIAL_ROUNDS];
  uint64_t tp = 0;
  // Elements 1..11 entering rounds 5, 10, 15 and 20, reduced from the running sum: a round's
  // dot product starts from the latest of them at least two rounds old (or from s'), and
  // only the rounds since then need cross terms.
  alignas(32) uint64_t checkpoint[N_PARTIAL_ROUNDS / CHECKPOINT_EVERY][SPONGE_WIDTH];
  poseidon_detail::unroll<N_PARTIAL_ROUNDS>([&](auto k) __attribute__((always_inline)) {
    constexpr size_t c = k >= 2 ? CHECKPOINT_EVERY * ((k - 2) / CHECKPOINT_EVERY) : 0;
    // Off the chain: t_{k-2} is a round old here.
    Acc192 e;
    if constexpr (c == 0) {
      poseidon_detail::unroll<T>([&](auto r) __attribute__((always_inline)) { e.add_product(sp[r + 1], IMPLICIT_TAIL.row_init[k][r]); });
    } else {
      const uint64_t* sc = checkpoint[c / CHECKPOINT_EVERY - 1];
      poseidon_detail::unroll<T>([&](auto r) __attribute__((always_inline)) { e.add_product(sc[r], PARTIAL_ROW_VECTORS[k][r]); });
    }
    if constexpr (k >= 2)
      poseidon_detail::unroll<k - 1 - c>([&](auto j) __attribute__((always_inline)) { e.add_product(t[c + j], IMPLICIT_TAIL.cross[k][c + j]); });
    const uint64_t ek = e.reduce();
    if constexpr (Record) sbox_in[k] = x;
    const uint64_t y = poseidon_detail::sbox(x);
    // rest < (p - 1)(2^64 - 1) + 2^64 + 2^69, leaving room for 25 y below 2^128.
    const u128 rest = static_cast<u128>(IMPLICIT_TAIL.cross[k][k > 0 ? k - 1 : 0]) * tp + ek +
                      static_cast<u128>(PARTIAL_ROUND_CONSTANTS[k]) * c25;
    x = poseidon_detail::reduce128(rest + static_cast<u128>(y) * c25);
    tp = poseidon_detail::add_canonical_u64(y, PARTIAL_ROUND_CONSTANTS[k]);
    t[k] = tp;
    // 33 terms of two products below 2^54 keep every limb column below 2^61.
    poseidon_detail::unroll<INIT_ROWS_PER_ROUND>([&](auto q) __attribute__((always_inline)) {
      constexpr size_t row = INIT_ROWS_PER_ROUND * k + q;
      if constexpr (row < T) add_row(acc, row, sp[row + 1]);
    });
    add_row(acc, T + k, tp);
    if constexpr ((k + 1) % CHECKPOINT_EVERY == 0 && k + 1 < N_PARTIAL_ROUNDS) {
      const Pack<Avx2, 3> cp = Limbs::acc_reduce(acc);
      for (size_t j = 0; j < 3; ++j) Avx2::store(checkpoint[(k + 1) / CHECKPOINT_EVERY - 1] + 4 * j, cp.v[j]);
    }
  });
  const Pack<Avx2, 3> out = Limbs::acc_reduce(acc);
  s[0] = x;
  Avx2::store(s.data() + 1, out.v[0]);
  Avx2::store(s.data() + 5, out.v[1]);
  _mm256_maskstore_epi64(reinterpret_cast<long long*>(s.data() + 9), _mm256_set_epi64x(0, -1, -1, -1), out.v[2]);
}

}  // namespace

void poseidon_detail::permute_avx2(std::array<uint64_t, SPONGE_WIDTH>& s) {
  SS2::full_rounds(s, 0);
  partial_rounds_implicit<false>(s);
  SS2::full_rounds(s, HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS);
}

void poseidon_permute_traced(std::array<uint64_t, SPONGE_WIDTH>& s, PoseidonTrace& trace) {
  SS2::full_rounds_recording(s, 0, trace.full_sbox_in.data());
  partial_rounds_implicit<true>(s, trace.partial_sbox_in.data());
  SS2::full_rounds_recording(s, HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS, trace.full_sbox_in.data() + HALF_N_FULL_ROUNDS);
}
#else
void poseidon_permute_traced(std::array<uint64_t, SPONGE_WIDTH>& s, PoseidonTrace& trace) {
  poseidon_permute_traced_scalar(s, trace);
}
#endif

void poseidon_permute_traced_scalar(std::array<uint64_t, SPONGE_WIDTH>& s, PoseidonTrace& trace) {
  using namespace poseidon_detail;
  auto full = [&](size_t first) {
    for (size_t r = first; r < first + HALF_N_FULL_ROUNDS; ++r) {
      constant_layer_native(s, r);
      trace.full_sbox_in[r < HALF_N_FULL_ROUNDS ? r : r - N_PARTIAL_ROUNDS] = s;
      for (auto& x : s) x = sbox(x);
      mds_layer_native(s);
    }
  };
  full(0);
  partial_init_native(s);
  for (size_t k = 0; k < N_PARTIAL_ROUNDS; ++k) {
    trace.partial_sbox_in[k] = s[0];
    const uint64_t s0 = add_canonical_u64(sbox(s[0]), PARTIAL_ROUND_CONSTANTS[k]);
    const auto& w = PARTIAL_ROW_VECTORS[k];
    const auto& v = PARTIAL_COLUMN_VECTORS[k];
    Acc128 acc;
    acc.add_product(s0, MDS_CIRCULANT[0] + MDS_DIAGONAL[0]);
    for (size_t i = 0; i + 1 < SPONGE_WIDTH; ++i) acc.add_product(s[i + 1], w[i]);
    for (size_t i = 0; i + 1 < SPONGE_WIDTH; ++i)
      s[i + 1] = reduce128(static_cast<unsigned __int128>(s0) * v[i] + s[i + 1]);
    s[0] = acc.reduce();
  }
  full(HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS);
}

void poseidon_permute_many_scalar(std::span<PoseidonState> states) {
  for (auto& s : states) s = poseidon_permute(s);
}

void poseidon_permute_many(std::span<PoseidonState> states) {
  size_t i = 0;
#if defined(__AVX512F__) || defined(__AVX2__)
  // Several lane groups interleave to fill the pipeline; a remainder (or a caller's
  // smaller batch) still takes two groups, then one, before the scalar tail.
  using Wide = poseidon_simd::Batch<poseidon_simd::WidestLanes, VYN_POSEIDON_GROUPS>;
  using Half = poseidon_simd::Batch<poseidon_simd::WidestLanes, 2>;
  using Narrow = poseidon_simd::Batch<poseidon_simd::WidestLanes, 1>;
  for (; i + Wide::STATES <= states.size(); i += Wide::STATES) Wide::permute_group(&states[i]);
  if (i + Half::STATES <= states.size()) {
    Half::permute_group(&states[i]);
    i += Half::STATES;
  }
  for (; i + Narrow::STATES <= states.size(); i += Narrow::STATES) Narrow::permute_group(&states[i]);
#endif
  poseidon_permute_many_scalar(states.subspan(i));
}

using field::GoldilocksField;

namespace {

// One input of hash_or_noop_columns through the scalar permutation.
HashOut absorb_column_input(std::span<const GoldilocksField* const> columns, size_t j) {
  PoseidonState s{};
  for (size_t off = 0; off < columns.size(); off += SPONGE_RATE) {
    const size_t n = std::min(SPONGE_RATE, columns.size() - off);
    for (size_t e = 0; e < n; ++e) s[e] = columns[off + e][j];
    s = poseidon_permute(s);
  }
  HashOut h;
  std::copy_n(s.begin(), NUM_HASH_OUT_ELTS, h.elements.begin());
  return h;
}

#if defined(__AVX512F__)
// The AVX-512 build moves each group into states and runs its own many-state path.
void absorb_column_states(std::span<const GoldilocksField* const> columns, size_t first, size_t count, HashOut* out) {
  constexpr size_t GROUP = 32;
  std::array<PoseidonState, GROUP> states;
  for (size_t start = 0; start < count; start += GROUP) {
    const std::span<PoseidonState> live(states.data(), std::min(GROUP, count - start));
    for (auto& st : live) st.fill(GoldilocksField{0});
    for (size_t off = 0; off < columns.size(); off += SPONGE_RATE) {
      const size_t n = std::min(SPONGE_RATE, columns.size() - off);
      for (size_t j = 0; j < live.size(); ++j)
        for (size_t e = 0; e < n; ++e) live[j][e] = columns[off + e][first + start + j];
      poseidon_permute_many(live);
    }
    for (size_t j = 0; j < live.size(); ++j)
      std::copy_n(live[j].begin(), NUM_HASH_OUT_ELTS, out[start + j].elements.begin());
  }
}
#elif defined(__AVX2__)
template <class B>
void absorb_column_group(std::span<const GoldilocksField* const> columns, size_t first, HashOut* out) {
  static_assert(sizeof(GoldilocksField) == sizeof(uint64_t));
  alignas(64) uint64_t digests[NUM_HASH_OUT_ELTS][B::STATES];
  B::absorb_columns(reinterpret_cast<const uint64_t* const*>(columns.data()), columns.size(), first, digests);
  for (size_t j = 0; j < B::STATES; ++j)
    for (size_t e = 0; e < NUM_HASH_OUT_ELTS; ++e) out[j].elements[e] = GoldilocksField{digests[e][j]};
}
#endif

}  // namespace

void hash_or_noop_columns(std::span<const GoldilocksField* const> columns, size_t first, size_t count, HashOut* out) {
  if (columns.size() <= NUM_HASH_OUT_ELTS) {
    for (size_t j = 0; j < count; ++j) {
      HashOut h;
      for (size_t e = 0; e < columns.size(); ++e)
        h.elements[e] = GoldilocksField::from_canonical_u64(columns[e][first + j].to_canonical_u64());
      out[j] = h;
    }
    return;
  }
  size_t j = 0;
#if defined(__AVX512F__)
  absorb_column_states(columns, first, count, out);
  j = count;
#elif defined(__AVX2__)
  // The groups of poseidon_permute_many.
  using Wide = poseidon_simd::Batch<poseidon_simd::WidestLanes, VYN_POSEIDON_GROUPS>;
  using Half = poseidon_simd::Batch<poseidon_simd::WidestLanes, 2>;
  using Narrow = poseidon_simd::Batch<poseidon_simd::WidestLanes, 1>;
  for (; j + Wide::STATES <= count; j += Wide::STATES) absorb_column_group<Wide>(columns, first + j, out + j);
  if (j + Half::STATES <= count) {
    absorb_column_group<Half>(columns, first + j, out + j);
    j += Half::STATES;
  }
  for (; j + Narrow::STATES <= count; j += Narrow::STATES) absorb_column_group<Narrow>(columns, first + j, out + j);
#endif
  for (; j < count; ++j) out[j] = absorb_column_input(columns, first + j);
}

}  // namespace varnak2
