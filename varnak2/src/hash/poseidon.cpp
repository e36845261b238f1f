#include "varnak2/hash/poseidon.hpp"

// GCC 12 reports the intrinsics' own undefined pass-through operands as uninitialised
// where they are inlined, so the suppression covers this whole file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "poseidon_simd.hpp"

#ifndef VYN_POSEIDON_GROUPS
#define VYN_POSEIDON_GROUPS 4
#endif

namespace varnak2 {

#if defined(__AVX512F__)
void poseidon_detail::full_rounds_avx512(std::array<uint64_t, SPONGE_WIDTH>& s, size_t first_round) {
  poseidon_simd::SingleStateAvx512::full_rounds(s, first_round);
}

void poseidon_detail::permute_avx512(std::array<uint64_t, SPONGE_WIDTH>& s) { poseidon_simd::SingleStateAvx512::permute(s); }
#endif

void poseidon_permute_many_scalar(std::span<PoseidonState> states) {
  for (auto& s : states) s = poseidon_permute(s);
}

namespace {

#if defined(__AVX512F__)
using Isa = poseidon_simd::Avx512;
#elif defined(__AVX2__)
using Isa = poseidon_simd::Avx2;
#endif

}  // namespace

void poseidon_permute_many(std::span<PoseidonState> states) {
  size_t i = 0;
#if defined(__AVX512F__) || defined(__AVX2__)
  // Several lane groups interleave to fill the pipeline; a remainder (or a caller's
  // smaller batch) still takes two groups, then one, before the scalar tail.
  using Wide = poseidon_simd::Batch<Isa, VYN_POSEIDON_GROUPS>;
  using Half = poseidon_simd::Batch<Isa, 2>;
  using Narrow = poseidon_simd::Batch<Isa, 1>;
  for (; i + Wide::STATES <= states.size(); i += Wide::STATES) Wide::permute_group(&states[i]);
  if (i + Half::STATES <= states.size()) {
    Half::permute_group(&states[i]);
    i += Half::STATES;
  }
  for (; i + Narrow::STATES <= states.size(); i += Narrow::STATES) Narrow::permute_group(&states[i]);
#endif
  poseidon_permute_many_scalar(states.subspan(i));
}

}  // namespace varnak2
