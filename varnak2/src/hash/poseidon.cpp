#include "varnak2/hash/poseidon.hpp"

// GCC 12 reports the intrinsics' own undefined pass-through operands as uninitialised
// where they are inlined, so the suppression covers this whole file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "poseidon_simd.hpp"

#ifndef VYN_POSEIDON_GROUPS
#define VYN_POSEIDON_GROUPS 2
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
using Wide = poseidon_simd::Ops<poseidon_simd::Avx512, VYN_POSEIDON_GROUPS>;
#elif defined(__AVX2__)
using Wide = poseidon_simd::Ops<poseidon_simd::Avx2, VYN_POSEIDON_GROUPS>;
#endif

}  // namespace

void poseidon_permute_many(std::span<PoseidonState> states) {
  size_t i = 0;
#if defined(__AVX512F__) || defined(__AVX2__)
  for (; i + Wide::STATES <= states.size(); i += Wide::STATES) Wide::permute_group(&states[i]);
#endif
  poseidon_permute_many_scalar(states.subspan(i));
}

}  // namespace varnak2
