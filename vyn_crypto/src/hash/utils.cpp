/*
 * Hashes field element lists with Poseidon, framed by their length at both ends, singly or in
 * parallel batches, and derives 32-bit method ids from SHA-256. The single and batched paths must
 * absorb the same sequence to give equal hashes.
 */
#include "vyn_crypto/hash/utils.hpp"

#include <algorithm>

#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "vyn_crypto/hash/core/sha256.hpp"

namespace vyn_crypto::hash {

namespace {

using varnak2::PoseidonState;
constexpr size_t RATE = varnak2::SPONGE_RATE;

// Overwrite absorption of the framed list [n, elements..., n], element by element.
struct FramedSponge {
  PoseidonState s{};
  size_t pos = 0;
  // Permutes as soon as the rate part is full, so pos stays below RATE between calls.
  void absorb(GoldilocksField x) {
    s[pos++] = x;
    if (pos == RATE) {
      s = varnak2::poseidon_permute(s);
      pos = 0;
    }
  }
  // Permutes only if a partial block is pending; at pos 0 the last absorb has already done it.
  VHashOut finish() {
    if (pos != 0) s = varnak2::poseidon_permute(s);
    VHashOut out;
    std::copy_n(s.begin(), 4, out.hash.elements.begin());
    return out;
  }
};

}  // namespace

// The empty list is still framed, as two zeros.
VHashOut safe_hash_fixed_length(std::span<const GoldilocksField> elements) {
  const GoldilocksField n{static_cast<uint64_t>(elements.size())};
  FramedSponge sp;
  sp.absorb(n);
  for (GoldilocksField x : elements) sp.absorb(x);
  sp.absorb(n);
  return sp.finish();
}

void safe_hash_fixed_length_many(std::span<const GoldilocksField> lists, size_t len, std::span<VHashOut> out) {
  // With len 0 the input cannot tell how many lists there are, so the output size decides.
  const size_t count = len == 0 ? out.size() : lists.size() / len;
  VYN_ASSERT(len == 0 || lists.size() % len == 0, "safe_hash_fixed_length_many: lists not a multiple of len");
  VYN_ASSERT(out.size() == count, "safe_hash_fixed_length_many: output size");
  const GoldilocksField n{static_cast<uint64_t>(len)};
  const size_t framed = len + 2;
  constexpr size_t BATCH = 16;
  const size_t batches = (count + BATCH - 1) / BATCH;
  parallel::for_each_range(
      batches,
      [&](size_t b0, size_t b1) {
        std::array<PoseidonState, BATCH> st;
        for (size_t b = b0; b < b1; ++b) {
          const size_t first = b * BATCH;
          const size_t k = std::min(BATCH, count - first);
          for (size_t i = 0; i < k; ++i) st[i] = PoseidonState{};
          // Framed element j of list i: n, then the list, then n.
          auto elem = [&](size_t i, size_t j) { return (j == 0 || j == framed - 1) ? n : lists[(first + i) * len + j - 1]; };
          for (size_t start = 0; start < framed; start += RATE) {
            // A short last chunk leaves the other rate elements as the previous permutation left
            // them, just as FramedSponge does. Equal list lengths let a whole batch share one
            // chunk size.
            const size_t chunk = std::min(RATE, framed - start);
            for (size_t i = 0; i < k; ++i)
              for (size_t c = 0; c < chunk; ++c) st[i][c] = elem(i, start + c);
            varnak2::poseidon_permute_many(std::span<PoseidonState>(st.data(), k));
          }
          for (size_t i = 0; i < k; ++i) std::copy_n(st[i].begin(), 4, out[first + i].hash.elements.begin());
        }
      },
      4);
}

// Hashes text such as f(x,y), with no spaces, and reads the first four digest bytes as
// little-endian: 01 02 03 04 gives 0x04030201.
uint32_t gen_zorvik_contract_function_method_id(std::string_view name, std::span<const std::string> arg_types) {
  std::string text(name);
  text += '(';
  for (size_t i = 0; i < arg_types.size(); ++i) {
    if (i) text += ',';
    text += arg_types[i];
  }
  text += ')';
  auto d = CoreSha256Hasher::hash_bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return uint32_t{d[0]} | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24;
}

}  // namespace vyn_crypto::hash
