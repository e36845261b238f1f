/*
 * Hashes field elements natively, with a Poseidon sponge or with Keccak-256. The Poseidon
 * functions start from a zero state, absorb the inputs and read the result from the front of the
 * state; the Keccak functions first write each element as eight little-endian bytes of its
 * canonical value. For both hashes, hash_pad is pad_inputs followed by hash_no_pad.
 */
#include "varnak2/hash/hashing.hpp"

#include <cstring>

#include "varnak2/hash/keccak.hpp"

namespace varnak2 {

using field::GoldilocksField;

namespace {

// Absorbs every chunk of RATE inputs by overwriting the rate part, then permutes.
void absorb(PoseidonState& s, std::span<const GoldilocksField> inputs) {
  for (size_t pos = 0; pos < inputs.size(); pos += SPONGE_RATE) {
    // A short last chunk overwrites only its own length, so the other words keep the previous
    // permutation's output. Empty input runs no permutation.
    size_t len = std::min(SPONGE_RATE, inputs.size() - pos);
    std::copy_n(inputs.begin() + static_cast<std::ptrdiff_t>(pos), len, s.begin());
    s = poseidon_permute(s);
  }
}

}  // namespace

std::vector<GoldilocksField> hash_n_to_m_no_pad(std::span<const GoldilocksField> inputs, size_t num_outputs) {
  VYN_ASSERT(num_outputs >= 1, "hash_n_to_m_no_pad: num_outputs must be at least 1");
  PoseidonState s{};
  absorb(s, inputs);
  std::vector<GoldilocksField> outputs;
  outputs.reserve(num_outputs);
  for (;;) {
    for (size_t i = 0; i < SPONGE_RATE; ++i) {
      outputs.push_back(s[i]);
      // Tested after each push, so a count of 0 would never match and the loop would not end;
      // returning here also avoids a permutation whose output nobody reads.
      if (outputs.size() == num_outputs) return outputs;
    }
    s = poseidon_permute(s);
  }
}

HashOut hash_n_to_4_no_pad(std::span<const GoldilocksField> inputs) {
  PoseidonState s{};
  absorb(s, inputs);
  HashOut out;
  std::copy_n(s.begin(), NUM_HASH_OUT_ELTS, out.elements.begin());
  return out;
}

// Appends a one, zeros, then a one up to a multiple of the rate. With rate 8, 5 inputs become 5 +
// 1, 0, 1 = 8 elements, and 7 inputs become 16.
std::vector<GoldilocksField> pad_inputs(std::span<const GoldilocksField> inputs) {
  std::vector<GoldilocksField> padded;
  padded.reserve((inputs.size() + 2 + SPONGE_RATE - 1) / SPONGE_RATE * SPONGE_RATE);
  padded.assign(inputs.begin(), inputs.end());
  padded.push_back(GoldilocksField::ONE);
  while ((padded.size() + 1) % SPONGE_RATE != 0) padded.push_back(GoldilocksField::ZERO);
  padded.push_back(GoldilocksField::ONE);
  return padded;
}

HashOut PoseidonHash::hash_pad(std::span<const GoldilocksField> inputs) { return hash_no_pad(pad_inputs(inputs)); }

BytesHash32 KeccakHash::hash_no_pad(std::span<const GoldilocksField> inputs) {
  Keccak256 k;
  for (GoldilocksField x : inputs) {
    uint64_t v = x.to_canonical_u64();
    std::array<uint8_t, 8> b;
    for (size_t i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    k.update(b);
  }
  return k.finalize();
}

BytesHash32 KeccakHash::hash_pad(std::span<const GoldilocksField> inputs) { return hash_no_pad(pad_inputs(inputs)); }

// Inputs that fit in HASH_SIZE bytes are packed as they are, with zeros after them, and only
// longer ones are hashed.
BytesHash32 KeccakHash::hash_or_noop(std::span<const GoldilocksField> inputs) {
  if (8 * inputs.size() > HASH_SIZE) return hash_no_pad(inputs);
  BytesHash32 out{};
  for (size_t j = 0; j < inputs.size(); ++j) {
    uint64_t v = inputs[j].to_canonical_u64();
    for (size_t i = 0; i < 8; ++i) out[8 * j + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  return out;
}

BytesHash32 KeccakHash::two_to_one(const BytesHash32& left, const BytesHash32& right) {
  Keccak256 k;
  k.update(left);
  k.update(right);
  return k.finalize();
}

}  // namespace varnak2
