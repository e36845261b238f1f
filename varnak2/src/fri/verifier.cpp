/*
 * Checks a FRI proof against Merkle caps, claimed openings and challenges that the caller
 * supplies, and returns the first failed check as a ProofVerifyError. verify_fri_proof settles
 * shape, counts and proof of work, hashes the Merkle openings of all queries in one batch, and
 * then walks the queries one by one. In a query, fri_combine_initial turns the opened leaves into
 * one value, and compute_evaluation_with folds it step by step until the final polynomial has to
 * give the same value at the folded point. Both passes share one list layout: per query first the
 * oracles, then the reduction steps.
 */
#include "varnak2/fri/verifier.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <vector>

#include "util/assert.hpp"
#include "util/bits.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/fri/validate_shape.hpp"
#include "varnak2/hash/hashing.hpp"
#include "varnak2/hash/poseidon.hpp"
#include "varnak2/plonk/reducing.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;

// Shape returns the detail text stored in the error; the other kinds have fixed wording and ignore
// detail. The switch has no default label, so compilers that warn about unhandled enumerators can
// point to a kind added without a message.
std::string ProofVerifyError::what() const {
  switch (kind) {
    case ProofVerifyErrorKind::Shape:
      return detail;
    case ProofVerifyErrorKind::QuotientIdentity:
      return "Condition failed: `vanishing_polys_zeta[i] == z_h_zeta * reduce_with_powers(chunk, zeta_pow_deg)`";
    case ProofVerifyErrorKind::ProofOfWork:
      return "Invalid proof of work witness.";
    case ProofVerifyErrorKind::QueryRoundCount:
      return "Number of query rounds does not match config.";
    case ProofVerifyErrorKind::CommitPhaseCapCount:
      return "Number of commit-phase Merkle caps does not match the reduction arity bits.";
    case ProofVerifyErrorKind::OpeningBatchCount:
      return "Number of opening batches does not match the FRI instance.";
    case ProofVerifyErrorKind::MerkleProof:
      return MerkleProofError{}.what();
    case ProofVerifyErrorKind::FoldedValue:
      return "Condition failed: `evals[x_index_within_coset] == old_eval`";
    case ProofVerifyErrorKind::FinalPolynomial:
      return "Final polynomial evaluation is invalid.";
    case ProofVerifyErrorKind::QueryAtOpeningPoint:
      return "A query point equals an opening point.";
  }
  return "unknown proof verification error";
}

namespace {

// Leaves detail empty, so it suits the kinds with fixed wording. A Shape error is built directly
// in verify_fri_proof, where the message is at hand.
std::unexpected<ProofVerifyError> fail(ProofVerifyErrorKind kind) {
  return std::unexpected(ProofVerifyError{kind, {}});
}

// Buffers of one verification, sized for its largest arity, so that query steps do not
// allocate.
struct FoldScratch {
  // Entry i holds beta - point_i, kept for the backward walk that peels one factor at a time off
  // the shared inverse.
  std::vector<QuadraticExtension> denominators;
  // Entry i holds the product of denominators 0 to i. Entries from an earlier, larger fold may
  // remain behind the current arity and are not read.
  std::vector<QuadraticExtension> prefix;

  explicit FoldScratch(size_t max_arity) : denominators(max_arity), prefix(max_arity) {}
};

// Evaluates at beta the polynomial of degree below the arity that takes the values evals on the
// coset containing x. This is one FRI fold: the result is what the next layer must hold at
// x^arity. The coset start is divided by below, so x must not be zero; verify_fri_proof passes a
// product of nonzero field elements.
QuadraticExtension compute_evaluation_with(GoldilocksField x, size_t x_index_within_coset, size_t arity_bits,
                                           std::span<const QuadraticExtension> evals, const QuadraticExtension& beta,
                                           FoldScratch& scratch) {
  VYN_ASSERT(arity_bits <= 32, "assertion failed: n_log <= Self::TWO_ADICITY");
  const size_t arity = size_t{1} << arity_bits;
  VYN_ASSERT_EQ(evals.size(), arity, "assertion failed: evals.len() == arity");
  VYN_ASSERT(scratch.denominators.size() >= arity, "fold scratch smaller than the arity");

  const GoldilocksField g = GoldilocksField::primitive_root_of_unity(arity_bits);
  const size_t rev_index = static_cast<size_t>(util::reverse_bits(x_index_within_coset, arity_bits));
  // g has order arity, so g^(arity - rev_index) equals g^(-rev_index) and steps back from x to the
  // start of its coset. With arity 4 and index 1, rev_index is 2 and the start is x·g^2; point 2
  // is then x·g^4 = x, whose value is evals[1], as it should be.
  const GoldilocksField coset_start = x * g.exp_u64(arity - rev_index);
  // Point i is coset_start·g^i and carries evals[rev(i)], the committed order being
  // bit-reversed.
  auto value_at = [&](size_t i) { return evals[static_cast<size_t>(util::reverse_bits(i, arity_bits))]; };

  GoldilocksField point = coset_start;
  QuadraticExtension running = QuadraticExtension::ONE;
  for (size_t i = 0; i < arity; ++i, point = point * g) {
    const QuadraticExtension d = beta - point;
    // beta is itself a point of the coset, so the value is already known. Going on would put a
    // zero into the running product, and its inverse below would not exist.
    if (d.is_zero()) return value_at(i);
    scratch.denominators[i] = d;
    running = running * d;
    scratch.prefix[i] = running;
  }

  // The points are the roots of X^m - c^m (m = arity, c = coset_start), so their
  // barycentric weights are g^i / (m·c^(m-1)) and the product of (beta - point_j) is
  // beta^m - c^m: the textbook formula without its quadratic products.
  const GoldilocksField c_pow_m_minus_1 = coset_start.exp_u64(arity - 1);
  // Depends on the coset alone, so it stays in the base field, where the inversion is cheaper than
  // in the extension. The factor is applied once to the finished sum instead of to each weight.
  const GoldilocksField weight_scale = (GoldilocksField::from_canonical_u64(arity) * c_pow_m_minus_1).inverse();
  const QuadraticExtension vanishing = beta.exp_power_of_2(arity_bits) - c_pow_m_minus_1 * coset_start;

  // One inversion for all 1 / (beta - point_i), walking the prefix products back.
  QuadraticExtension inv = running.inverse();
  QuadraticExtension sum = QuadraticExtension::ZERO;
  // g^(arity - 1) is the inverse of g, because g^arity is 1. It is also the power belonging to the
  // last point, which is why the loop starts from it and multiplies by it again to go down.
  const GoldilocksField g_inv = g.exp_u64(arity - 1);
  GoldilocksField g_pow = g_inv;  // g^i for i = m - 1 first
  for (size_t i = arity; i-- > 0;) {
    // Here inv is the inverse of d_0·…·d_i, so multiplying by the product of d_0 to d_(i-1) leaves
    // 1/d_i. At i = 0 nothing precedes, and inv already is 1/d_0.
    const QuadraticExtension inv_i = i > 0 ? inv * scratch.prefix[i - 1] : inv;
    // Cancels d_i from the shared inverse for the next lower index. This has to come after inv_i
    // is taken, which still needs the factor.
    inv = inv * scratch.denominators[i];
    sum = sum + value_at(i) * inv_i * g_pow;
    g_pow = g_pow * g_inv;
  }
  return vanishing * sum * weight_scale;
}

// One Merkle opening to check against a cap.
struct MerkleOpening {
  std::span<const GoldilocksField> leaf;
  uint64_t leaf_index = 0;
  const MerkleCap* cap = nullptr;
  const MerkleProof* proof = nullptr;
};

// For each opening, whether verify_merkle_proof_to_cap accepts it. All openings are
// hashed in lockstep, so that each permutation round runs over many states at once;
// ordering the lanes by work keeps the active ones a prefix.
std::vector<uint8_t> verify_merkle_openings(std::span<const MerkleOpening> openings) {
  const size_t n = openings.size();
  std::vector<size_t> order(n);
  std::vector<PoseidonState> states(n);
  // Indexed by opening, not by lane, because the lanes are sorted again for the paths and a digest
  // must still be found afterwards.
  std::vector<HashOut> current(n);

  // Leaves of more than 4 elements go through the sponge, 8 elements per permutation.
  auto chunks = [&](size_t i) {
    const size_t len = openings[i].leaf.size();
    // Rounds up to whole chunks: 8 elements give 1, 9 give (9 + 7) / 8 = 2. Zero marks a short
    // leaf, which takes no part in the sponge rounds and gets its digest from hash_or_noop.
    return len <= NUM_HASH_OUT_ELTS ? size_t{0} : (len + SPONGE_RATE - 1) / SPONGE_RATE;
  };
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return chunks(a) > chunks(b); });
  std::fill(states.begin(), states.end(), PoseidonState{});
  // Lanes that have absorbed their whole leaf drop off the end of the prefix. Their states are not
  // permuted again, so the digest stays readable after the loop.
  for (size_t round = 0, active = n; n > 0; ++round) {
    while (active > 0 && chunks(order[active - 1]) <= round) --active;
    if (active == 0) break;
    for (size_t lane = 0; lane < active; ++lane) {
      const auto leaf = openings[order[lane]].leaf;
      const size_t pos = round * SPONGE_RATE;
      // Overwrites just the elements that the chunk provides and keeps the rest of the state from
      // the last permutation. A 9-element leaf copies 8 elements in round 0 and 1 in round 1. The
      // active test guarantees pos < leaf.size(), so the subtraction cannot wrap.
      std::copy_n(leaf.begin() + static_cast<std::ptrdiff_t>(pos), std::min(SPONGE_RATE, leaf.size() - pos),
                  states[lane].begin());
    }
    poseidon_permute_many(std::span<PoseidonState>(states).first(active));
  }
  for (size_t lane = 0; lane < n; ++lane) {
    const size_t i = order[lane];
    if (chunks(i) == 0) {
      current[i] = PoseidonHash::hash_or_noop(openings[i].leaf);
    } else {
      std::copy_n(states[lane].begin(), NUM_HASH_OUT_ELTS, current[i].elements.begin());
    }
  }

  // Up the paths, one level per round; the index's low bit puts the sibling left.
  std::vector<uint64_t> index(n);
  for (size_t i = 0; i < n; ++i) index[i] = openings[i].leaf_index;
  auto path_len = [&](size_t i) { return openings[i].proof->siblings.size(); };
  std::iota(order.begin(), order.end(), size_t{0});
  // From here the work of a lane is its path length, not its leaf size, so the order is built
  // anew. An opening with an empty path is not hashed further and its leaf digest is compared with
  // the cap directly.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return path_len(a) > path_len(b); });
  for (size_t level = 0, active = n; n > 0; ++level) {
    while (active > 0 && path_len(order[active - 1]) <= level) --active;
    if (active == 0) break;
    for (size_t lane = 0; lane < active; ++lane) {
      const size_t i = order[lane];
      const HashOut& sibling = openings[i].proof->siblings[level];
      // A set low bit means that the current node is the right child. For leaf index 13 (binary
      // 1101) and a path of 2, the first sibling goes left, the second goes right, and index 3
      // remains to select the cap entry.
      const bool right = (index[i] & 1) != 0;
      const HashOut& left_hash = right ? sibling : current[i];
      const HashOut& right_hash = right ? current[i] : sibling;
      PoseidonState& s = states[lane];
      std::copy(left_hash.elements.begin(), left_hash.elements.end(), s.begin());
      std::copy(right_hash.elements.begin(), right_hash.elements.end(), s.begin() + NUM_HASH_OUT_ELTS);
      // Clears what the previous permutation left behind, since each node hash must start from its
      // two children and zeros alone.
      std::fill(s.begin() + 2 * NUM_HASH_OUT_ELTS, s.end(), GoldilocksField::ZERO);
    }
    poseidon_permute_many(std::span<PoseidonState>(states).first(active));
    for (size_t lane = 0; lane < active; ++lane) {
      const size_t i = order[lane];
      std::copy_n(states[lane].begin(), NUM_HASH_OUT_ELTS, current[i].elements.begin());
      index[i] >>= 1;
    }
  }

  std::vector<uint8_t> ok(n);
  for (size_t i = 0; i < n; ++i) {
    const MerkleCap& cap = *openings[i].cap;
    // The shifts have left the position within the cap. The range test comes first and
    // short-circuits, so an index beyond the cap yields a rejection instead of an out-of-range
    // read.
    ok[i] = index[i] < cap.len() && current[i] == cap[index[i]];
  }
  return ok;
}

}  // namespace

// Accepts the response if its canonical 64-bit value starts with enough zero bits. The Goldilocks
// order fills all 64 bits, so the added term is 0, and proof_of_work_bits = 16 demands a response
// below 2^48. The canonical form matters because leading zeros are counted on the integer, not on
// the field element.
std::expected<void, ProofVerifyError> fri_verify_proof_of_work(GoldilocksField pow_response, const FriConfig& config) {
  constexpr uint32_t order_bits = 64 - std::countl_zero(GoldilocksField::ORDER);
  const uint64_t min_leading_zeros = uint64_t{config.proof_of_work_bits} + (64 - order_bits);
  if (static_cast<uint64_t>(std::countl_zero(pow_response.to_canonical_u64())) < min_leading_zeros)
    return fail(ProofVerifyErrorKind::ProofOfWork);
  return {};
}

// Adds up, over the batches, (combined evaluations at x - combined openings) / (x - point). The
// caller must make sure that x equals no batch point, and reduced_openings must follow the order
// of instance.batches and use the same alpha.
QuadraticExtension fri_combine_initial(const FriInstanceInfo& instance, const FriInitialTreeProof& proof,
                                       const QuadraticExtension& alpha, GoldilocksField x,
                                       std::span<const QuadraticExtension> reduced_openings, const FriParams& params) {
  VYN_ASSERT(reduced_openings.size() >= instance.batches.size(), "one reduced opening per batch");
  QuadraticExtension sum = QuadraticExtension::ZERO;
  for (size_t b = 0; b < instance.batches.size(); ++b) {
    const FriBatchInfo& batch = instance.batches[b];
    QuadraticExtension reduced_evals = QuadraticExtension::ZERO;
    // Horner's rule from the last polynomial down, so polynomial i ends up with the factor
    // alpha^i: three values give p0 + alpha·(p1 + alpha·p2).
    for (size_t i = batch.polynomials.size(); i-- > 0;) {
      const FriPolynomialInfo& info = batch.polynomials[i];
      VYN_ASSERT(info.oracle_index < proof.evals_proofs.size() && info.oracle_index < instance.oracles.size(),
                 "index out of bounds: no such oracle");
      const auto& leaf = proof.evals_proofs[info.oracle_index].first;
      // Salt elements sit at the end of a hidden leaf. They are hashed with it but are not
      // evaluations, so the bound below keeps polynomial_index out of them.
      const size_t salt = params.hiding ? salt_size(instance.oracles[info.oracle_index].blinding) : 0;
      VYN_ASSERT(leaf.size() >= salt && info.polynomial_index < leaf.size() - salt,
                 "index out of bounds: no such polynomial in the opened leaf");
      reduced_evals = reduced_evals * alpha + leaf[info.polynomial_index];
    }
    const QuadraticExtension numerator = reduced_evals - reduced_openings[b];
    const QuadraticExtension denominator = QuadraticExtension::from_base(x) - batch.point;
    // Shifts earlier batches by as many powers of alpha as this batch uses, so the terms do not
    // share powers. With batches of 3 and 2 polynomials the result is q0·alpha^2 + q1.
    sum = sum * alpha.exp_u64(batch.polynomials.size()) + numerator / denominator;
  }
  return sum;
}

// One-off form of compute_evaluation_with that allocates its own buffers. The bound is asserted
// before the shift that sizes them.
QuadraticExtension compute_evaluation(GoldilocksField x, size_t x_index_within_coset, size_t arity_bits,
                                      std::span<const QuadraticExtension> evals, const QuadraticExtension& beta) {
  VYN_ASSERT(arity_bits <= 32, "assertion failed: n_log <= Self::TWO_ADICITY");
  FoldScratch scratch(size_t{1} << arity_bits);
  return compute_evaluation_with(x, x_index_within_coset, arity_bits, evals, beta, scratch);
}

// Asserts cover what the caller must get right, such as one cap per oracle and one index per
// query; defects of the proof come back as errors. Shape is checked first, because the loops below
// index trees, steps and evaluations by counts taken from the instance and the parameters.
std::expected<void, ProofVerifyError> verify_fri_proof(const FriInstanceInfo& instance, const FriOpenings& openings,
                                                       const FriChallengeSet& challenges,
                                                       std::span<const MerkleCap* const> initial_merkle_caps,
                                                       const FriProof& proof, const FriParams& params) {
  VYN_ASSERT_EQ(initial_merkle_caps.size(), instance.oracles.size(), "one initial Merkle cap per oracle");

  if (auto shape = validate_fri_proof_shape(proof, instance, params); !shape)
    return std::unexpected(ProofVerifyError{ProofVerifyErrorKind::Shape, shape.error().message});
  if (openings.batches.size() != instance.batches.size()) return fail(ProofVerifyErrorKind::OpeningBatchCount);

  if (auto pow = fri_verify_proof_of_work(challenges.pow_response, params.config); !pow) return pow;

  if (params.config.num_query_rounds != proof.query_round_proofs.size())
    return fail(ProofVerifyErrorKind::QueryRoundCount);
  const size_t num_steps = params.reduction_arity_bits.size();
  // The betas are drawn one per cap, so fewer caps would leave steps without a challenge.
  if (proof.commit_phase_merkle_caps.size() < num_steps || challenges.betas.size() < num_steps)
    return fail(ProofVerifyErrorKind::CommitPhaseCapCount);
  VYN_ASSERT_EQ(challenges.query_indices.size(), proof.query_round_proofs.size(), "one query index per query round");

  std::vector<QuadraticExtension> reduced_openings;
  reduced_openings.reserve(openings.batches.size());
  for (const FriOpeningBatch& batch : openings.batches)
    reduced_openings.push_back(plonk::reduce_with_powers(batch.values, challenges.alpha));

  // Log2 of the size of the evaluation domain. omega generates the subgroup of that size, and
  // query indices are positions in its bit-reversed order.
  const size_t lde_bits = params.degree_bits + params.config.rate_bits;
  const GoldilocksField omega = GoldilocksField::primitive_root_of_unity(lde_bits);
  // Without reduction steps there is no largest arity; the fallback of 0 bits then gives buffers
  // of one element.
  FoldScratch scratch(size_t{1} << params.max_arity_bits().value_or(0));

  // Every Merkle opening of every query is hashed first, in one batch; the checks below
  // then run in their order and report the first failure as a sequential walk would.
  const size_t num_oracles = instance.oracles.size();
  const size_t per_query = num_oracles + num_steps;
  const size_t num_queries = proof.query_round_proofs.size();
  size_t flat_per_query = 0;
  // An extension value takes two base elements, hence size_t{2}: steps with 3 and 2 arity bits
  // need 16 + 8 = 24 elements.
  for (size_t k = 0; k < num_steps; ++k) flat_per_query += size_t{2} << params.reduction_arity_bits[k];
  // Allocated at full size before any span is taken. The openings point into this buffer, so it
  // must not be resized while they are in use.
  std::vector<GoldilocksField> flat_evals(num_queries * flat_per_query);
  std::vector<MerkleOpening> merkle_openings;
  merkle_openings.reserve(num_queries * per_query);
  for (size_t q = 0; q < num_queries; ++q) {
    const FriQueryRound& round = proof.query_round_proofs[q];
    uint64_t x_index = challenges.query_indices[q];
    for (size_t i = 0; i < num_oracles; ++i) {
      const auto& [leaf, merkle_proof] = round.initial_trees_proof.evals_proofs[i];
      merkle_openings.push_back({leaf, x_index, initial_merkle_caps[i], &merkle_proof});
    }
    GoldilocksField* flat = flat_evals.data() + q * flat_per_query;
    for (size_t k = 0; k < num_steps; ++k) {
      const FriQueryStep& step = round.steps[k];
      for (size_t i = 0; i < step.evals.size(); ++i) {
        flat[2 * i] = step.evals[i].value[0];
        flat[2 * i + 1] = step.evals[i].value[1];
      }
      // A leaf of a step's tree holds a whole coset, so the low bits are dropped before the
      // opening is recorded. With 3 arity bits, index 46 (binary 101110) means leaf 5, position 6.
      x_index >>= params.reduction_arity_bits[k];
      merkle_openings.push_back({std::span<const GoldilocksField>(flat, 2 * step.evals.size()), x_index,
                                 &proof.commit_phase_merkle_caps[k], &step.merkle_proof});
      flat += 2 * step.evals.size();
    }
  }
  const std::vector<uint8_t> merkle_ok = verify_merkle_openings(merkle_openings);

  for (size_t q = 0; q < num_queries; ++q) {
    const FriQueryRound& round = proof.query_round_proofs[q];
    // Start of this query's verdicts: num_oracles for the initial trees, then one per step. The
    // offsets must follow the order of the push_back calls above.
    const uint8_t* query_merkle_ok = merkle_ok.data() + q * per_query;
    uint64_t x_index = challenges.query_indices[q];

    for (size_t i = 0; i < num_oracles; ++i)
      if (!query_merkle_ok[i]) return fail(ProofVerifyErrorKind::MerkleProof);

    // The domain is the subgroup shifted by the group generator, stored in bit-reversed order.
    // With lde_bits = 3, index 1 reverses to 4, and omega^4 = -1 gives x = -generator.
    GoldilocksField x =
        GoldilocksField::MULTIPLICATIVE_GROUP_GENERATOR * omega.exp_u64(util::reverse_bits(x_index, lde_bits));
    // The combination divides by x - point; a proof steering a query onto an opening
    // point is refused rather than dividing by zero.
    for (const FriBatchInfo& batch : instance.batches)
      if (QuadraticExtension::from_base(x) == batch.point) return fail(ProofVerifyErrorKind::QueryAtOpeningPoint);

    QuadraticExtension old_eval =
        fri_combine_initial(instance, round.initial_trees_proof, challenges.alpha, x, reduced_openings, params);

    for (size_t k = 0; k < num_steps; ++k) {
      const size_t arity_bits = params.reduction_arity_bits[k];
      const size_t arity = size_t{1} << arity_bits;
      const FriQueryStep& step = round.steps[k];
      const size_t x_index_within_coset = static_cast<size_t>(x_index & (arity - 1));

      // Ties this layer to the previous one: the opened coset must contain the value just
      // computed, at the position given by the low index bits. Without this the layers could hold
      // unrelated polynomials.
      if (step.evals[x_index_within_coset] != old_eval) return fail(ProofVerifyErrorKind::FoldedValue);
      // Needs x and the index from before the update below, since both describe this layer's
      // coset.
      old_eval = compute_evaluation_with(x, x_index_within_coset, arity_bits, step.evals, challenges.betas[k], scratch);
      if (!query_merkle_ok[num_oracles + k]) return fail(ProofVerifyErrorKind::MerkleProof);

      // Folding maps the domain to its arity-th powers, so the point and the index move to the
      // next layer together.
      x = x.exp_power_of_2(arity_bits);
      x_index >>= arity_bits;
    }

    // After the last step x lies in the fully folded domain. With no steps at all, the final
    // polynomial is compared directly with the combined initial value.
    if (proof.final_poly.eval(QuadraticExtension::from_base(x)) != old_eval)
      return fail(ProofVerifyErrorKind::FinalPolynomial);
  }
  return {};
}

}  // namespace varnak2
