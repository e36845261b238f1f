/*
 * Builds a FRI proof from a polynomial held both as coefficients and as codeword values. fri_proof
 * first folds it through fri_committed_trees, which commits one Merkle tree per reduction step,
 * then searches for a proof-of-work witness, and last opens the trees at drawn positions. The
 * Challenger ties the stages together: what a stage commits to is observed before the next
 * challenge is drawn, so the order of observe and draw calls is part of the proof format.
 */
#include "varnak2/fri/prover.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <limits>
#include <vector>

#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "util/bits.hpp"
#include "varnak2/hash/poseidon.hpp"
#include "varnak2/plonk/reducing.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;
using ExtCoeffs = field::PolynomialCoeffs<QuadraticExtension>;
using ExtPolyValues = field::PolynomialValues<QuadraticExtension>;

namespace {

struct CommitPhaseResult {
  std::vector<MerkleTree> trees;
  ExtCoeffs final_coeffs;
};

// Takes the values in natural order over the shifted domain, with the coefficients of the same
// polynomial, and consumes both. Arity bits {3, 2} turn a length of 256 into 32 and then 8. With
// no reduction steps it returns no trees, and the coefficients are cut only by the rate.
CommitPhaseResult fri_committed_trees(ExtCoeffs coeffs, ExtPolyValues values, Challenger& challenger,
                                      const FriParams& params) {
  std::vector<MerkleTree> trees;
  trees.reserve(params.reduction_arity_bits.size());
  GoldilocksField shift = GoldilocksField::MULTIPLICATIVE_GROUP_GENERATOR;
  const size_t steps = params.reduction_arity_bits.size();

  for (size_t step = 0; step < steps; ++step) {
    const size_t arity = size_t{1} << params.reduction_arity_bits[step];
    // Bit reversal brings together the points that fold into one: with 8 values and arity 2,
    // natural positions 0 and 4, which belong to x and -x, land at 0 and 1. Each leaf then holds
    // one whole coset, so a query needs a single leaf per step.
    util::reverse_index_bits_in_place(std::span<QuadraticExtension>(values.values));

    const size_t num_leaves = values.len() / arity;
    // A leaf is `arity` consecutive values, each as its two components.
    MerkleLeaves leaves = MerkleLeaves::uninitialized(num_leaves, 2 * arity);
    parallel::for_each_range(num_leaves, [&](size_t begin, size_t end) {
      for (size_t leaf = begin; leaf < end; ++leaf) {
        const std::span<GoldilocksField> row = leaves.row(leaf);
        for (size_t i = 0; i < arity; ++i) {
          row[2 * i] = values.values[leaf * arity + i].value[0];
          row[2 * i + 1] = values.values[leaf * arity + i].value[1];
        }
      }
    });
    trees.emplace_back(std::move(leaves), params.config.cap_height);
    // The cap must be observed before beta is drawn, otherwise the folding challenge would not
    // depend on the codeword it folds.
    challenger.observe_cap(trees.back().cap);

    const QuadraticExtension beta = challenger.get_extension_challenge();
    const size_t folded_len = coeffs.len() / arity;
    // With arity 4, a chunk c0, c1, c2, c3 becomes the one coefficient c0 + c1·beta + c2·beta² +
    // c3·beta³ of a polynomial in x^4.
    std::vector<QuadraticExtension> folded = parallel::map_index(folded_len, [&](size_t chunk) {
      return plonk::reduce_with_powers(std::span<const QuadraticExtension>(coeffs.coeffs).subspan(chunk * arity, arity),
                                       beta);
    });
    coeffs = ExtCoeffs{std::move(folded)};

    // Folding sends each point x to x^arity, so the coset shift is raised to the same power to
    // keep the next codeword's domain in step with the coefficients.
    shift = shift.exp_u64(arity);
    // The last codeword is never committed, so it is not computed.
    if (step + 1 < steps) values = coeffs.coset_fft_with_options(QuadraticExtension::from_base(shift));
  }

  // The folded polynomial's upper coefficients are zero for an honest input; they are
  // dropped unchecked (a verifier rejects the proof otherwise).
  coeffs.coeffs.resize(coeffs.len() >> params.config.rate_bits);
  challenger.observe_extension_elements(coeffs.coeffs);
  return {std::move(trees), std::move(coeffs)};
}

// The sponge state with the buffered inputs written over its rate, which is what
// observing one more element and drawing would permute.
struct PowState {
  PoseidonState state;
  size_t witness_position;
};

// The witness takes the first free buffer slot. There must be one: with a full buffer,
// witness_position would lie outside the rate.
PowState pow_state(const Challenger& challenger) {
  PowState s{challenger.sponge_state(), challenger.input_buffer().size()};
  VYN_ASSERT(s.witness_position < SPONGE_RATE, "challenger holds a full input buffer");
  std::copy(challenger.input_buffer().begin(), challenger.input_buffer().end(), s.state.begin());
  return s;
}

// Tests the last rate element, the place the challenge drawn after the witness comes from;
// fri_proof asserts the same bound on that challenge. fri_proof_of_work repeats this test in
// batches, so the two must change together.
bool passes(const PowState& s, uint64_t candidate, uint32_t min_leading_zeros) {
  PoseidonState state = s.state;
  state[s.witness_position] = GoldilocksField::from_canonical_u64(candidate);
  state = poseidon_permute(state);
  return static_cast<uint32_t>(std::countl_zero(state[SPONGE_RATE - 1].to_canonical_u64())) >= min_leading_zeros;
}

}  // namespace

// Turns work bits into leading zeros of a 64-bit word by adding the bits the field order leaves
// unused. The Goldilocks order, 2^64 - 2^32 + 1, fills 64 bits, so 16 work bits stay 16 leading
// zeros.
uint32_t fri_min_pow_leading_zeros(const FriParams& fri_params) {
  constexpr uint32_t order_bits = 64 - std::countl_zero(GoldilocksField::ORDER);
  return fri_params.config.proof_of_work_bits + (64 - order_bits);
}

// The challenger must be as it was before the witness is observed, since the witness is put in
// place here.
bool fri_pow_response_passes(const Challenger& challenger, GoldilocksField witness, uint32_t min_leading_zeros) {
  return passes(pow_state(challenger), witness.value, min_leading_zeros);
}

GoldilocksField fri_proof_of_work(const Challenger& challenger, uint32_t min_leading_zeros) {
  const PowState s = pow_state(challenger);
  constexpr uint64_t NONE = std::numeric_limits<uint64_t>::max();
  constexpr size_t POW_BATCH = 32;
  // Small chunks handed out in increasing order: every candidate below the answer is
  // tried by about the time the answer is, so the search ends close to the answer's
  // count spread over the workers, not at the end of a large contiguous share.
  constexpr uint64_t CHUNK = 8 * POW_BATCH;
  const size_t workers = std::max<size_t>(1, parallel::current_num_threads());
  std::atomic<uint64_t> next_chunk{0};
  std::atomic<uint64_t> best{NONE};

  // A chunk is skipped only once a smaller passing candidate is known, and inside a
  // chunk the first passing candidate is its smallest, so the result is the smallest
  // passing candidate whatever the scheduling.
  parallel::for_each_index(0, workers, [&](size_t) {
    std::array<PoseidonState, POW_BATCH> states;
    for (;;) {
      // A worker claims the next 256 candidates, so the third claim covers 512 to 767. Later
      // claims start higher still, which is why a worker can return at the check below instead of
      // skipping ahead.
      const uint64_t begin = next_chunk.fetch_add(1, std::memory_order_relaxed) * CHUNK;
      if (begin >= GoldilocksField::ORDER || best.load(std::memory_order_relaxed) < begin) return;
      const uint64_t end = std::min<uint64_t>(begin + CHUNK, GoldilocksField::ORDER);
      for (uint64_t w0 = begin; w0 < end; w0 += POW_BATCH) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(POW_BATCH, end - w0));
        for (size_t i = 0; i < count; ++i) {
          states[i] = s.state;
          states[i][s.witness_position] = GoldilocksField::from_canonical_u64(w0 + i);
        }
        poseidon_permute_many(std::span<PoseidonState>(states.data(), count));
        for (size_t i = 0; i < count; ++i) {
          if (static_cast<uint32_t>(std::countl_zero(states[i][SPONGE_RATE - 1].to_canonical_u64())) <
              min_leading_zeros)
            continue;
          const uint64_t w = w0 + i;
          uint64_t cur = best.load(std::memory_order_relaxed);
          // Lowers best to w unless a smaller value is already there. A failed exchange reloads
          // cur, so the loop ends when w is stored or is no longer the minimum.
          while (w < cur && !best.compare_exchange_weak(cur, w, std::memory_order_relaxed)) {
          }
          w0 = end;  // the rest of the chunk is larger
          break;
        }
      }
    }
  });
  if (best.load() == NONE) util::fatal("Proof of work failed. This is highly unlikely!");
  return GoldilocksField::from_canonical_u64(best.load());
}

FriProof fri_proof(std::span<const PolynomialBatch* const> initial_oracles, ExtCoeffs lde_polynomial_coeffs,
                   ExtPolyValues lde_polynomial_values, Challenger& challenger, const FriParams& fri_params,
                   TimingTree& timing) {
  const size_t n = lde_polynomial_values.len();
  VYN_ASSERT_EQ(lde_polynomial_coeffs.len(), n, "assertion `left == right` failed");

  CommitPhaseResult commit = [&] {
    TimingScope scope(timing, "fold codewords in the commitment phase");
    return fri_committed_trees(std::move(lde_polynomial_coeffs), std::move(lde_polynomial_values), challenger,
                               fri_params);
  }();

  const uint32_t min_leading_zeros = fri_min_pow_leading_zeros(fri_params);
  GoldilocksField pow_witness;
  {
    TimingScope scope(timing, "find proof-of-work witness");
    pow_witness = fri_proof_of_work(challenger, min_leading_zeros);
  }
  // The real challenger now absorbs the witness, so the response and the query positions depend on
  // the work done. Drawing the response also moves the challenger on, and a verifier has to draw
  // in the same order.
  challenger.observe_element(pow_witness);
  const uint64_t response = challenger.get_challenge().to_canonical_u64();
  VYN_ASSERT(static_cast<uint32_t>(std::countl_zero(response)) >= min_leading_zeros,
             "assertion failed: leading_zeros >= min_leading_zeros");

  VYN_ASSERT(n > 0, "attempt to calculate the remainder with a divisor of zero");
  // The positions are drawn before the parallel section because each draw changes the challenger's
  // state.
  const std::vector<GoldilocksField> draws = challenger.get_n_challenges(fri_params.config.num_query_rounds);
  std::vector<FriQueryRound> rounds = parallel::map_index(draws.size(), [&](size_t q) {
    size_t x_index = static_cast<size_t>(draws[q].to_canonical_u64() % n);
    FriQueryRound round;
    round.initial_trees_proof.evals_proofs.reserve(initial_oracles.size());
    for (const PolynomialBatch* oracle : initial_oracles) {
      VYN_ASSERT(x_index < oracle->lde_size(), "index out of bounds: an initial tree is smaller than the LDE");
      round.initial_trees_proof.evals_proofs.emplace_back(oracle->leaf(x_index), oracle->merkle_tree.prove(x_index));
    }
    round.steps.reserve(commit.trees.size());
    for (size_t k = 0; k < commit.trees.size(); ++k) {
      // The low bits choose the place inside a leaf and the rest choose the leaf: with arity 4,
      // position 45 is value 1 of leaf 11, and 11 is then the position in the next, folded
      // codeword.
      const size_t index = x_index >> fri_params.reduction_arity_bits[k];
      const std::span<const GoldilocksField> leaf = commit.trees[k].leaves[index];
      FriQueryStep step;
      step.evals.reserve(leaf.size() / 2);
      for (size_t i = 0; i + 1 < leaf.size(); i += 2) step.evals.emplace_back(leaf[i], leaf[i + 1]);
      step.merkle_proof = commit.trees[k].prove(index);
      round.steps.push_back(std::move(step));
      x_index = index;
    }
    return round;
  });

  std::vector<MerkleCap> caps;
  caps.reserve(commit.trees.size());
  for (const auto& tree : commit.trees) caps.push_back(tree.cap);
  return FriProof{std::move(caps), std::move(rounds), std::move(commit.final_coeffs), pow_witness};
}

}  // namespace varnak2
