/*
 * Supplies the fixtures for a round trip through a witness. small_common turns a ShapeCase into
 * circuit data and native_proof fills a proof of that shape with consecutive numbers; once a test
 * has written it into a target record, read_proof rebuilds a native proof from the witness for an
 * equality check. Because no number repeats within a proof, an element written to the wrong place
 * changes the result. num_elements gives the size that the flattened target record must have.
 */
#pragma once
// Small common data and hand-built native proofs of exactly their shape, for the tests
// of proof targets and of writing proofs into them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "varnak2/fri/proof.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "varnak2/plonk/proof_targets.hpp"

namespace varnak2::testing {

using F = field::GoldilocksField;
using FE = field::QuadraticExtension;

// The defaults describe the plain case, and tests override single fields with designated
// initializers. C++ requires those in declaration order, so reordering the fields breaks existing
// initializers.
struct ShapeCase {
  const char* name;
  size_t num_lookup_polys = 0;
  bool hiding = false;
  size_t quotient_degree_factor = 4;
  std::vector<uint64_t> arity_bits = {2, 1};
  size_t num_public_inputs = 2;
};

// The fixed part gives lde_bits = 5 + 3 = 8 and caps of 4 hashes. arity_bits must not fold further
// than the cap allows: the default folds 3 of the 8 - 2 = 6 bits above it.
inline CommonCircuitData small_common(const ShapeCase& c) {
  CommonCircuitData common;
  common.config.num_wires = 6;
  common.config.num_routed_wires = 4;
  common.config.num_challenges = 2;
  common.fri_params.config.rate_bits = 3;
  common.fri_params.config.cap_height = 2;
  common.fri_params.config.num_query_rounds = 2;
  common.fri_params.hiding = c.hiding;
  common.fri_params.degree_bits = 5;
  common.fri_params.reduction_arity_bits = c.arity_bits;
  // Copied after the FRI settings are filled in, so that both places hold the same values; an
  // earlier copy would keep the defaults.
  common.config.fri_config = common.fri_params.config;
  common.num_constants = 3;
  common.num_partial_products = 2;
  common.num_lookup_polys = c.num_lookup_polys;
  common.quotient_degree_factor = c.quotient_degree_factor;
  common.num_public_inputs = c.num_public_inputs;
  return common;
}

// Distinct canonical values in a fixed order, so that every written target can be
// traced back to the proof element it came from.
struct ValueSource {
  // Every draw advances this counter, so the values depend on the order of the calls. The plain
  // case with the default seed uses 475 of them, 1000 to 1474; two proofs share no value if their
  // seeds are at least that far apart.
  uint64_t next = 1000;
  F base() { return F::from_canonical_u64(next++); }
  FE ext() {
    // Drawn in a statement of its own because the order in which parenthesised constructor
    // arguments are evaluated is unspecified. Calling base() twice in the argument list could swap
    // the two components between compilers.
    const F a = base();
    return FE(a, base());
  }
  HashOut hash() {
    HashOut h;
    for (F& e : h.elements) e = base();
    return h;
  }
  std::vector<F> bases(size_t n) {
    std::vector<F> v;
    for (size_t i = 0; i < n; ++i) v.push_back(base());
    return v;
  }
  std::vector<FE> exts(size_t n) {
    std::vector<FE> v;
    for (size_t i = 0; i < n; ++i) v.push_back(ext());
    return v;
  }
  std::vector<HashOut> hashes(size_t n) {
    std::vector<HashOut> v;
    for (size_t i = 0; i < n; ++i) v.push_back(hash());
    return v;
  }
};

// Built from the shape rules directly, not from the allocation code under test.
inline ProofWithPublicInputs native_proof(const CommonCircuitData& c, uint64_t seed = 1000) {
  ValueSource v{seed};
  const FriParams& params = c.fri_params;
  const size_t cap = size_t{1} << params.config.cap_height;
  const size_t lde_bits = params.degree_bits + params.config.rate_bits;
  const size_t ch = c.config.num_challenges;
  const size_t salt = params.hiding ? 4 : 0;

  ProofWithPublicInputs p;
  p.proof.wires_cap.hashes = v.hashes(cap);
  p.proof.plonk_zs_partial_products_cap.hashes = v.hashes(cap);
  p.proof.quotient_polys_cap.hashes = v.hashes(cap);
  OpeningSet& o = p.proof.openings;
  o.constants = v.exts(c.num_constants);
  o.plonk_sigmas = v.exts(c.config.num_routed_wires);
  o.wires = v.exts(c.config.num_wires);
  // Drawn separately from the next-row values, so the two equally long lists differ and a mix-up
  // between them is noticed.
  o.plonk_zs = v.exts(ch);
  o.plonk_zs_next = v.exts(ch);
  o.partial_products = v.exts(ch * c.num_partial_products);
  o.quotient_polys = v.exts(ch * c.quotient_degree_factor);
  o.lookup_zs = v.exts(ch * c.num_lookup_polys);
  o.lookup_zs_next = v.exts(ch * c.num_lookup_polys);

  // Leaf lengths in oracle order. The plain case gives 3 + 4 = 7, 6 and 2 * (1 + 2 + 0) = 6; with
  // hiding, the first stays at 7 and the others gain 4.
  std::vector<size_t> leaves = {c.num_constants + c.config.num_routed_wires, c.config.num_wires + salt,
                                ch * (1 + c.num_partial_products + c.num_lookup_polys) + salt};
  // Tested before the salt is added: with no quotient polynomials the oracle is left out
  // altogether, instead of appearing as a leaf of 4 salt values.
  if (ch * c.quotient_degree_factor > 0) leaves.push_back(ch * c.quotient_degree_factor + salt);

  FriProof& fri = p.proof.opening_proof;
  for (size_t i = 0; i < params.reduction_arity_bits.size(); ++i)
    fri.commit_phase_merkle_caps.push_back({v.hashes(cap)});
  for (size_t q = 0; q < params.config.num_query_rounds; ++q) {
    FriQueryRound round;
    for (size_t n : leaves)
      round.initial_trees_proof.evals_proofs.push_back(
          {v.bases(n), MerkleProof{v.hashes(lde_bits - params.config.cap_height)}});
    // The cap height is already taken off here, so after each fold bits is the path length itself:
    // 6, then 4 and 3 for the default folds.
    size_t bits = lde_bits - params.config.cap_height;
    for (uint64_t a : params.reduction_arity_bits) {
      bits -= a;
      // Unlike parentheses, a braced list is evaluated left to right, so the evals take their
      // numbers before the path does.
      round.steps.push_back({v.exts(size_t{1} << a), MerkleProof{v.hashes(bits)}});
    }
    fri.query_round_proofs.push_back(std::move(round));
  }
  fri.final_poly.coeffs = v.exts(params.final_poly_len());
  fri.pow_witness = v.base();
  p.public_inputs = v.bases(c.num_public_inputs);
  return p;
}

// Every field element of a proof, in the order of the target records' allocation.
inline size_t num_elements(const ProofWithPublicInputs& p) {
  // A hash counts as 4 elements and an extension value as 2. The plain case sums to 2 public
  // inputs, 48 for the three caps, 58 for the openings, 32 for the commit caps, 2 * 163 for the
  // rounds, 8 for the final polynomial and 1 for the proof-of-work witness: 475.
  size_t n = p.public_inputs.size();
  for (const MerkleCap* cap : {&p.proof.wires_cap, &p.proof.plonk_zs_partial_products_cap, &p.proof.quotient_polys_cap})
    n += 4 * cap->len();
  const OpeningSet& o = p.proof.openings;
  for (const auto* v : {&o.constants, &o.plonk_sigmas, &o.wires, &o.plonk_zs, &o.plonk_zs_next, &o.partial_products,
                        &o.quotient_polys, &o.lookup_zs, &o.lookup_zs_next})
    n += 2 * v->size();
  const FriProof& f = p.proof.opening_proof;
  for (const MerkleCap& cap : f.commit_phase_merkle_caps) n += 4 * cap.len();
  for (const FriQueryRound& r : f.query_round_proofs) {
    for (const auto& [leaf, path] : r.initial_trees_proof.evals_proofs) n += leaf.size() + 4 * path.len();
    for (const FriQueryStep& s : r.steps) n += 2 * s.evals.size() + 4 * s.merkle_proof.len();
  }
  return n + 2 * f.final_poly.len() + 1;
}

// The proof the witness holds in a target record of exactly the proof's shape.
inline ProofWithPublicInputs read_proof(const Witness& w, const ProofWithPublicInputsTarget& t) {
  // All lengths are taken from the target record, so a record with a list too long or too short
  // yields a proof that does not compare equal to the native one.
  const auto cap = [&](const MerkleCapTarget& c) {
    MerkleCap out;
    for (const HashOutTarget& h : c.hashes) out.hashes.push_back(w.get_hash_target(h));
    return out;
  };
  const auto path = [&](const MerkleProofTarget& m) {
    MerkleProof out;
    for (const HashOutTarget& h : m.siblings) out.siblings.push_back(w.get_hash_target(h));
    return out;
  };
  const auto exts = [&](const std::vector<ExtensionTarget>& v) {
    std::vector<FE> out;
    for (const ExtensionTarget& e : v) out.push_back(w.get_extension_target(e));
    return out;
  };
  ProofWithPublicInputs p;
  p.public_inputs = w.target_values(t.public_inputs);
  p.proof.wires_cap = cap(t.proof.wires_cap);
  p.proof.plonk_zs_partial_products_cap = cap(t.proof.plonk_zs_partial_products_cap);
  p.proof.quotient_polys_cap = cap(t.proof.quotient_polys_cap);
  const OpeningSetTarget& ot = t.proof.openings;
  OpeningSet& o = p.proof.openings;
  o.constants = exts(ot.constants);
  o.plonk_sigmas = exts(ot.plonk_sigmas);
  o.wires = exts(ot.wires);
  o.plonk_zs = exts(ot.plonk_zs);
  o.plonk_zs_next = exts(ot.plonk_zs_next);
  o.partial_products = exts(ot.partial_products);
  o.quotient_polys = exts(ot.quotient_polys);
  o.lookup_zs = exts(ot.lookup_zs);
  // The target record calls this list next_lookup_zs, while the native opening set calls it
  // lookup_zs_next.
  o.lookup_zs_next = exts(ot.next_lookup_zs);
  const FriProofTarget& ft = t.proof.opening_proof;
  FriProof& f = p.proof.opening_proof;
  for (const MerkleCapTarget& c : ft.commit_phase_merkle_caps) f.commit_phase_merkle_caps.push_back(cap(c));
  for (const FriQueryRoundTarget& rt : ft.query_round_proofs) {
    FriQueryRound r;
    for (const auto& [leaf, m] : rt.initial_trees_proof.evals_proofs)
      r.initial_trees_proof.evals_proofs.push_back({w.target_values(leaf), path(m)});
    for (const FriQueryStepTarget& s : rt.steps) r.steps.push_back({exts(s.evals), path(s.merkle_proof)});
    f.query_round_proofs.push_back(std::move(r));
  }
  f.final_poly.coeffs = exts(ft.final_poly.coeffs);
  f.pow_witness = w.target_value(ft.pow_witness);
  return p;
}

}  // namespace varnak2::testing
