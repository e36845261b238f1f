/*
 * Adds to a circuit the constraints that check a FRI proof, so that it can be verified inside
 * another proof. The assertions look at shapes and parameters while the circuit is built; a bad
 * proof shows up later as constraints that cannot be met. verify_fri_proof checks the
 * proof-of-work response, reduces the openings once, and then for each query follows one value
 * from the initial oracles through the folding steps to the final polynomial. The point x, the
 * remaining index bits and old_eval carry the state between steps and must advance together.
 */
#include "varnak2/fri/recursive_verifier.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "field/goldilocks.hpp"
#include "util/assert.hpp"
#include "varnak2/gates/coset_interpolation.hpp"
#include "varnak2/gates/random_access.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/util/reducing_target.hpp"
#include "varnak2/util/timing.hpp"

namespace varnak2 {

namespace {

using F = field::GoldilocksField;

// The LDE coset shift, the field's multiplicative generator.
constexpr uint64_t COSET_SHIFT = 0xc65c18b67785d900ULL;

// Gives 1·1·x + (-1)·y from one arithmetic operation.
ExtensionTarget sub_ext(CircuitBuilder& b, const ExtensionTarget& x, const ExtensionTarget& y) {
  return b.arithmetic_extension(F::ONE, F::NEG_ONE, b.one_extension(), x, y);
}

Target mul(CircuitBuilder& b, Target x, Target y) { return b.arithmetic(F::ONE, F::ZERO, x, y, b.zero()); }

// Bit-reverses an index held as little-endian bits: 6 is 0, 1, 1 and becomes 1, 1, 0, which is 3.
std::vector<BoolTarget> reversed(std::span<const BoolTarget> bits) { return {bits.rbegin(), bits.rend()}; }

// Value i of the coset at shift·g^i sits at the committed position rev(i).
std::vector<ExtensionTarget> reverse_index_bits(std::span<const ExtensionTarget> v, size_t bits) {
  std::vector<ExtensionTarget> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    size_t r = 0;
    for (size_t k = 0; k < bits; ++k) r |= ((i >> k) & 1) << (bits - 1 - k);
    out[i] = v[r];
  }
  return out;
}

// The coset's value at beta, by one coset-interpolation row.
ExtensionTarget compute_evaluation_circuit(CircuitBuilder& b, Target x, std::span<const BoolTarget> index_bits,
                                           std::span<const ExtensionTarget> evals, const ExtensionTarget& beta) {
  const size_t arity_bits = index_bits.size();
  VYN_ASSERT(arity_bits <= 32, "assertion failed: n_log <= Self::TWO_ADICITY");
  const size_t arity = size_t{1} << arity_bits;
  VYN_ASSERT_EQ(evals.size(), arity, "assertion failed: evals.len() == arity");
  const F g = F::primitive_root_of_unity(arity_bits);
  // The generator has order arity, so this power is its inverse.
  const F g_inv = g.exp_u64(arity - 1);
  const std::vector<ExtensionTarget> ordered = reverse_index_bits(evals, arity_bits);
  const std::vector<BoolTarget> rev_bits = reversed(index_bits);
  // x is the queried point, not the start of its coset. At leaf position i it equals
  // coset_start·g^rev(i), so multiplying by g^-rev(i) leads back to the start: for arity 4 and
  // position 1, rev(1) is 2 and the factor is g^-2.
  const Target start = b.exp_from_bits_const_base(g_inv, rev_bits);
  const Target coset_start = mul(b, start, x);

  const CosetInterpolationGate gate =
      CosetInterpolationGate::with_max_degree(arity_bits, b.config().max_quotient_degree_factor);
  const size_t eval_point = gate.wires_evaluation_point();
  const size_t eval_value = gate.wires_evaluation_value();
  const size_t row = b.add_gate(gate);
  // The connections bind the gate's input wires to the coset start, the values and beta. An input
  // left unconnected could take a value unrelated to the proof.
  b.connect(coset_start, Target::wire(row, CosetInterpolationGate::WIRE_SHIFT));
  for (size_t i = 0; i < arity; ++i) {
    const size_t w = CosetInterpolationGate::wires_value(i);
    b.connect_extension(ordered[i], ExtensionTarget::from_range(row, w, w + 2));
  }
  b.connect_extension(beta, ExtensionTarget::from_range(row, eval_point, eval_point + 2));
  return ExtensionTarget::from_range(row, eval_value, eval_value + 2);
}

}  // namespace

// Stops circuit construction when a row is too narrow for the gates the FRI steps need. With no
// reduction steps there is no arity to measure, and the maximum of an empty list could not be
// read, hence the early return.
void check_recursion_config(const CircuitBuilder& builder, const FriParams& params) {
  if (params.reduction_arity_bits.empty()) return;
  const CircuitConfig& config = builder.config();
  const size_t max_arity_bits =
      *std::max_element(params.reduction_arity_bits.begin(), params.reduction_arity_bits.end());
  // Lookups range over the values of a coset and over the entries of a cap, so the larger of the
  // two sizes decides.
  const size_t access_bits = std::max<size_t>(max_arity_bits, config.fri_config.cap_height);
  const RandomAccessGate random_access = RandomAccessGate::new_from_config(config, access_bits);
  const CosetInterpolationGate interpolation =
      CosetInterpolationGate::with_max_degree(max_arity_bits, config.max_quotient_degree_factor);
  const size_t min_wires = std::max(random_access.num_wires(), interpolation.num_wires());
  const size_t min_routed_wires = std::max(random_access.num_routed_wires(), interpolation.num_routed_wires());
  const std::string prefix = "To efficiently perform FRI checks with an arity of 2^" + std::to_string(max_arity_bits) +
                             ", at least ";
  if (config.num_wires < min_wires)
    util::fatal(prefix + std::to_string(min_wires) + " wires are needed. Consider reducing arity.");
  if (config.num_routed_wires < min_routed_wires)
    util::fatal(prefix + std::to_string(min_routed_wires) + " routed wires are needed. Consider reducing arity.");
}

void verify_fri_proof(CircuitBuilder& builder, const FriInstanceInfoTarget& instance,
                      const FriOpeningsTarget& openings, const FriChallengeSetTarget& challenges,
                      std::span<const MerkleCapTarget> initial_merkle_caps, const FriProofTarget& proof,
                      const FriParams& params) {
  check_recursion_config(builder, params);

  const FriConfig& config = params.config;
  const size_t lde_bits = params.degree_bits + config.rate_bits;
  const size_t cap_height = config.cap_height;
  VYN_ASSERT(lde_bits < 64, "LDE size does not fit in 64 bits");
  VYN_ASSERT(cap_height <= lde_bits, "range end index out of range: cap height above the LDE bits");
  VYN_ASSERT(openings.batches.size() >= instance.batches.size(), "index out of bounds: fewer opening batches");
  VYN_ASSERT(challenges.query_indices.size() >= proof.query_round_proofs.size(),
             "index out of bounds: fewer query indices than query rounds");
  VYN_ASSERT(challenges.betas.size() >= params.reduction_arity_bits.size() &&
                 proof.commit_phase_merkle_caps.size() >= params.reduction_arity_bits.size(),
             "index out of bounds: fewer FRI betas or commit-phase caps than reduction steps");

  // Only a response below 2^(64 - pow_bits) splits into that many bits.
  builder.open_context("check PoW", LogLevel::Debug);
  // Keeps the subtraction below from wrapping. With 16 work bits the response must fit in 48 bits,
  // which is the same as having 16 leading zeros.
  VYN_ASSERT(config.proof_of_work_bits <= 64, "proof-of-work bits above 64");
  (void)builder.split_le(challenges.pow_response, 64 - config.proof_of_work_bits);
  builder.close_context();

  builder.open_context("precompute reduced evaluations", LogLevel::Debug);
  std::vector<ExtensionTarget> reduced_openings;
  reduced_openings.reserve(instance.batches.size());
  // The openings do not depend on the query, so they are reduced once for all rounds. Each batch
  // gets a fresh factor, so its powers of alpha line up with those applied to the evaluations they
  // are subtracted from.
  for (size_t b = 0; b < instance.batches.size(); ++b) {
    ReducingFactorTarget alpha_powers(challenges.alpha);
    reduced_openings.push_back(alpha_powers.reduce(openings.batches[b].values, builder));
  }
  builder.close_context();

  // A query index is split as 64 bits, so both encodings of a value below 2^64 - p pass;
  // their share of the field must stay negligible against the query's soundness.
  const double rate = 1.0 / static_cast<double>(uint64_t{1} << config.rate_bits);
  // For Goldilocks this is (2^32 - 1) / p, about 2.3e-10. The bound below holds for rate_bits up
  // to 15, where rate·1e-5 is about 3.1e-10, and fails at 16.
  const double non_canonical_share = static_cast<double>(~uint64_t{0} - F::ORDER + 1) / static_cast<double>(F::ORDER);
  VYN_ASSERT(rate * 1e-5 > non_canonical_share,
             "A non-negligible portion of field elements are in the range that permits non-canonical encodings. "
             "Need to do more analysis or enforce canonical encodings.");

  const size_t num_queries = proof.query_round_proofs.size();
  const F phi = F::primitive_root_of_unity(lde_bits);
  for (size_t q = 0; q < num_queries; ++q) {
    const FriQueryRoundTarget& round = proof.query_round_proofs[q];
    builder.open_context("verify one (of " + std::to_string(num_queries) + ") query rounds",
                         q == 1 ? LogLevel::Debug : LogLevel::Trace);

    // The index is split in full and then cut to its low lde_bits, which gives it modulo the LDE
    // size, as in the prover: with 5 LDE bits, 77 becomes 13.
    std::vector<BoolTarget> x_index_bits = builder.split_le(challenges.query_indices[q], 64);
    x_index_bits.resize(lde_bits);
    // Folding drops bits from the low end, so the top bits stay the same and one cap_index serves
    // the initial trees and the folded ones. With 5 LDE bits and cap height 2, index 13 (01101)
    // gives cap entry 1.
    const Target cap_index =
        builder.le_sum(std::span<const BoolTarget>(x_index_bits).subspan(lde_bits - cap_height, cap_height));

    builder.open_context("check FRI initial proof", LogLevel::Debug);
    const size_t num_initial = std::min(round.initial_trees_proof.evals_proofs.size(), initial_merkle_caps.size());
    for (size_t t = 0; t < num_initial; ++t) {
      const auto& [leaf, merkle_proof] = round.initial_trees_proof.evals_proofs[t];
      builder.open_context("verify " + std::to_string(t) + "'th initial Merkle proof", LogLevel::Debug);
      builder.verify_merkle_proof_to_cap_with_cap_index(leaf, x_index_bits, cap_index, initial_merkle_caps[t],
                                                        merkle_proof);
      builder.close_context();
    }
    builder.close_context();

    builder.open_context("compute x from its index", LogLevel::Debug);
    // Codewords are committed in bit-reversed order, so position i belongs to the point
    // shift·phi^rev(i). With 3 LDE bits, position 1 means shift·phi^4.
    const Target phi_pow = builder.exp_from_bits_const_base(phi, reversed(x_index_bits));
    Target x = mul(builder, builder.constant(F::from_canonical_u64(COSET_SHIFT)), phi_pow);
    builder.close_context();

    builder.open_context("combine initial oracles", LogLevel::Debug);
    ExtensionTarget sum = builder.zero_extension();
    {
      // One factor is kept across the batches here, because shift moves the running sum past the
      // powers of alpha that the latest reduction used. reduce_base must therefore come before
      // shift.
      ReducingFactorTarget alpha_powers(challenges.alpha);
      const ExtensionTarget x_ext = builder.convert_to_ext(x);
      std::vector<Target> evals;
      for (size_t b = 0; b < instance.batches.size(); ++b) {
        const FriBatchInfoTarget& batch = instance.batches[b];
        evals.clear();
        for (const FriPolynomialInfo& info : batch.polynomials) {
          VYN_ASSERT(info.oracle_index < instance.oracles.size(), "index out of bounds: no such oracle");
          const bool salted = params.hiding && instance.oracles[info.oracle_index].blinding;
          evals.push_back(round.initial_trees_proof.unsalted_eval(info.oracle_index, info.polynomial_index, salted));
        }
        const ExtensionTarget reduced_evals = alpha_powers.reduce_base(evals, builder);
        const ExtensionTarget numerator = sub_ext(builder, reduced_evals, reduced_openings[b]);
        const ExtensionTarget denominator = sub_ext(builder, x_ext, batch.point);
        sum = alpha_powers.shift(sum, builder);
        // Adds (f(x) - f(z)) / (x - z), with z the batch point. The quotient is a polynomial only
        // if the claimed opening is right, so a wrong opening is left for the folding checks to
        // expose.
        sum = builder.div_add_extension(numerator, denominator, sum);
      }
    }
    builder.close_context();
    ExtensionTarget old_eval = sum;

    VYN_ASSERT(round.steps.size() >= params.reduction_arity_bits.size(),
               "index out of bounds: fewer query steps than reduction steps");
    for (size_t k = 0; k < params.reduction_arity_bits.size(); ++k) {
      const size_t arity_bits = params.reduction_arity_bits[k];
      const FriQueryStepTarget& step = round.steps[k];
      VYN_ASSERT(arity_bits <= x_index_bits.size(), "range start index out of range: arity above the index bits");
      // The low bits give the place inside the coset and the remaining ones the leaf index,
      // matching the prover's shift of x_index by the arity bits.
      const std::span<const BoolTarget> low_bits = std::span<const BoolTarget>(x_index_bits).first(arity_bits);
      const std::vector<BoolTarget> coset_index_bits(x_index_bits.begin() + static_cast<std::ptrdiff_t>(arity_bits),
                                                     x_index_bits.end());
      const Target x_index_within_coset = builder.le_sum(low_bits);

      std::vector<Target> component(step.evals.size());
      ExtensionTarget selected;
      for (size_t c = 0; c < 2; ++c) {
        for (size_t e = 0; e < step.evals.size(); ++e) component[e] = step.evals[e][c];
        selected[c] = builder.random_access(x_index_within_coset, component);
      }
      // Links the layers: at the queried place, the opened coset must hold the value derived from
      // the layer before, which for the first step is the combination of the initial oracles.
      // Without this link the layers could be unrelated codewords.
      builder.connect_extension(selected, old_eval);

      builder.open_context("infer evaluation using interpolation", LogLevel::Debug);
      // Needs x as it is for the current layer, so this must run before x is raised to x^arity
      // below.
      old_eval = compute_evaluation_circuit(builder, x, low_bits, step.evals, challenges.betas[k]);
      builder.close_context();

      builder.open_context("verify FRI round Merkle proof.", LogLevel::Debug);
      std::vector<Target> leaf;
      leaf.reserve(2 * step.evals.size());
      // The components go in pair by pair, as in the prover's tree rows; another order would give
      // a different leaf hash.
      for (const ExtensionTarget& e : step.evals) leaf.insert(leaf.end(), {e[0], e[1]});
      builder.verify_merkle_proof_to_cap_with_cap_index(leaf, coset_index_bits, cap_index,
                                                        proof.commit_phase_merkle_caps[k], step.merkle_proof);
      builder.close_context();

      // Squares x repeatedly when the squarings fit in one arithmetic row, for example three of
      // them for x^8, and otherwise leaves the power to exp_u64.
      if (arity_bits > builder.arithmetic_ops_per_row()) {
        x = builder.exp_u64(x, uint64_t{1} << arity_bits);
      } else {
        for (size_t s = 0; s < arity_bits; ++s) x = mul(builder, x, x);
      }
      x_index_bits = coset_index_bits;
    }

    const size_t final_len = proof.final_poly.coeffs.size();
    builder.open_context("evaluate final polynomial of length " + std::to_string(final_len), LogLevel::Debug);
    // x has been through the same foldings as the value, so the final polynomial must give
    // old_eval there. With no reduction steps it is compared directly with the combined oracles.
    ReducingFactorTarget x_powers(builder.convert_to_ext(x));
    const ExtensionTarget final_eval = x_powers.reduce(proof.final_poly.coeffs, builder);
    builder.connect_extension(final_eval, old_eval);
    builder.close_context();

    builder.close_context();
  }
}

}  // namespace varnak2
