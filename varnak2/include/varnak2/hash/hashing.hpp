#pragma once
// Sponge hashing over the Poseidon permutation (rate 8, capacity 4, overwrite
// absorption), two-to-one compression, and the `Hasher` interface with its two
// implementations `PoseidonHash` and `KeccakHash`.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "field/goldilocks.hpp"
#include "util/assert.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/hash/poseidon.hpp"

namespace varnak2 {

// The state of a sponge's permutation over element type T: elements 0..RATE-1 are the
// rate part, the rest the capacity part.
template <class P>
concept VarnakPermutation = requires(P p, const P cp, std::span<const typename P::Element> elems, size_t start) {
  { P::WIDTH } -> std::convertible_to<size_t>;
  { P::RATE } -> std::convertible_to<size_t>;
  { P(elems) };
  { p.set_elements(elems, start) };
  { cp.rate_elements() } -> std::convertible_to<std::span<const typename P::Element>>;
};

template <class T>
struct PoseidonPermutation {
  using Element = T;
  static constexpr size_t WIDTH = SPONGE_WIDTH;
  static constexpr size_t RATE = SPONGE_RATE;

  std::array<T, WIDTH> state{};

  PoseidonPermutation() = default;
  // Element i is elements[i] while the sequence lasts; the rest keep T's default.
  explicit PoseidonPermutation(std::span<const T> elements) {
    std::copy_n(elements.begin(), std::min(elements.size(), WIDTH), state.begin());
  }
  // The same with `fill` in place of the default for the elements not given (a state
  // of circuit targets starts from the constant-zero target).
  PoseidonPermutation(std::span<const T> elements, const T& fill) {
    state.fill(fill);
    std::copy_n(elements.begin(), std::min(elements.size(), WIDTH), state.begin());
  }

  // state[start + i] = elements[i]; callers stay within the width.
  void set_elements(std::span<const T> elements, size_t start) {
    VYN_ASSERT(start <= WIDTH && elements.size() <= WIDTH - start, "index out of bounds: permutation state");
    std::copy(elements.begin(), elements.end(), state.begin() + static_cast<std::ptrdiff_t>(start));
  }
  void set_elt(const T& elt, size_t idx) {
    VYN_ASSERT(idx < WIDTH, "index out of bounds: permutation state");
    state[idx] = elt;
  }

  // Only field-element states permute natively; a state of targets is permuted by a
  // Poseidon gate row in the circuit.
  void permute()
    requires std::same_as<T, field::GoldilocksField>
  {
    state = Permuter<field::GoldilocksField>::permute(state);
  }

  std::span<const T> rate_elements() const { return std::span<const T>(state.data(), RATE); }
  std::span<const T> as_span() const { return state; }
};

// --- Sponge and compression ------------------------------------------------------------

// Overwrite-absorb `inputs` 8 at a time, then squeeze `num_outputs` (at least 1) elements,
// permuting again after every 8. No inputs: no permutation before the squeeze.
std::vector<field::GoldilocksField> hash_n_to_m_no_pad(std::span<const field::GoldilocksField> inputs,
                                                       size_t num_outputs);

// The sponge squeezed to one `HashOut` (no allocation).
HashOut hash_n_to_4_no_pad(std::span<const field::GoldilocksField> inputs);

// The permutation of (x, y, 0, 0, 0, 0), keeping elements 0..3; equals the sponge over x ++ y.
inline HashOut compress(const HashOut& x, const HashOut& y) {
  PoseidonState s{};
  std::copy(x.elements.begin(), x.elements.end(), s.begin());
  std::copy(y.elements.begin(), y.elements.end(), s.begin() + NUM_HASH_OUT_ELTS);
  s = poseidon_permute(s);
  HashOut out;
  std::copy_n(s.begin(), NUM_HASH_OUT_ELTS, out.elements.begin());
  return out;
}

// --- Hasher interface --------------------------------------------------------------------

template <class H>
concept Hasher = requires(std::span<const field::GoldilocksField> inputs, const typename H::Hash& a,
                          const typename H::Hash& b) {
  typename H::Hash;
  { H::HASH_SIZE } -> std::convertible_to<size_t>;
  { H::hash_no_pad(inputs) } -> std::same_as<typename H::Hash>;
  { H::hash_pad(inputs) } -> std::same_as<typename H::Hash>;
  { H::hash_or_noop(inputs) } -> std::same_as<typename H::Hash>;
  { H::two_to_one(a, b) } -> std::same_as<typename H::Hash>;
};

// A hasher the circuits also compute: its sponge runs over a permutation state.
template <class H>
concept AlgebraicHasher = Hasher<H> && VarnakPermutation<typename H::Permutation>;

// inputs ++ [1] ++ zeros ++ [1], up to the next multiple of 8 that leaves room for both ones.
std::vector<field::GoldilocksField> pad_inputs(std::span<const field::GoldilocksField> inputs);

struct PoseidonHash {
  using Hash = HashOut;
  using Permutation = PoseidonPermutation<field::GoldilocksField>;
  static constexpr size_t HASH_SIZE = HashOut::BYTES;

  static HashOut hash_no_pad(std::span<const field::GoldilocksField> inputs) { return hash_n_to_4_no_pad(inputs); }
  static HashOut hash_pad(std::span<const field::GoldilocksField> inputs);
  // At most four inputs become the hash value themselves (canonicalised, zero-filled);
  // more are hashed.
  static HashOut hash_or_noop(std::span<const field::GoldilocksField> inputs) {
    if (inputs.size() <= NUM_HASH_OUT_ELTS) {
      HashOut h;
      for (size_t i = 0; i < inputs.size(); ++i)
        h.elements[i] = field::GoldilocksField::from_canonical_u64(inputs[i].to_canonical_u64());
      return h;
    }
    return hash_no_pad(inputs);
  }
  static HashOut two_to_one(const HashOut& left, const HashOut& right) { return compress(left, right); }
};

// hash_or_noop of `count` inputs of one length held column by column: input j is
// (columns[0][first + j], columns[1][first + j], ...), its digest out[j]. The inputs run
// through the vector units in the groups `poseidon_permute_many` forms, loaded from the
// columns where they lie: each digest has the words that hashing the inputs as rows, in
// groups of `count`, gives.
void hash_or_noop_columns(std::span<const field::GoldilocksField* const> columns, size_t first, size_t count,
                          HashOut* out);

// Keccak-256 over the canonical little-endian bytes of the elements. The proof system
// only uses `hash_no_pad`; the other operations follow the generic rules (padding as for
// Poseidon, inputs of at most 32 bytes as the value itself, compression of the 64 bytes).
struct KeccakHash {
  using Hash = BytesHash32;
  static constexpr size_t HASH_SIZE = 32;

  static BytesHash32 hash_no_pad(std::span<const field::GoldilocksField> inputs);
  static BytesHash32 hash_pad(std::span<const field::GoldilocksField> inputs);
  static BytesHash32 hash_or_noop(std::span<const field::GoldilocksField> inputs);
  static BytesHash32 two_to_one(const BytesHash32& left, const BytesHash32& right);
};

static_assert(AlgebraicHasher<PoseidonHash>);
static_assert(Hasher<KeccakHash>);

}  // namespace varnak2
