/*
 * Lays out the circuit-side counterpart of a FRI proof and prints it for debugging. Allocation
 * fixes the shape of the proof from the parameters alone: a cap per reduction, then the query
 * rounds, then the final polynomial and witness. Path lengths and list sizes come from the same
 * arity list, so a circuit fits only proofs made with matching parameters.
 */
#include "varnak2/fri/proof_targets.hpp"

#include "util/assert.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

namespace {

// An empty list prints as "[]", and the separator precedes each item but the first.
template <class T, class Show>
std::string list_debug(const std::vector<T>& v, Show&& show) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += show(v[i]);
  }
  return s + "]";
}

template <class T>
std::string list_debug(const std::vector<T>& v) {
  return list_debug(v, [](const T& x) { return x.to_debug_string(); });
}

std::string merkle_proof_debug(const MerkleProofTarget& p) {
  return "MerkleProofTarget { siblings: " + list_debug(p.siblings) + " }";
}

}  // namespace

// Reads one polynomial's value from an oracle's leaf and refuses indices that fall in the salt.
// Salt sits at the end of a leaf, so polynomial indices need no offset: a salted leaf of SALT_SIZE
// + 3 targets accepts indices 0 to 2.
Target FriInitialTreeProofTarget::unsalted_eval(size_t oracle_index, size_t poly_index, bool salted) const {
  VYN_ASSERT(oracle_index < evals_proofs.size(), "unsalted_eval: oracle index out of range");
  const std::vector<Target>& leaf = evals_proofs[oracle_index].first;
  // Must come before the subtraction below, which is unsigned and would wrap to a huge length for
  // a short leaf.
  VYN_ASSERT(!salted || leaf.size() >= SALT_SIZE, "unsalted_eval: salted leaf shorter than its salt");
  const size_t len = salted ? leaf.size() - SALT_SIZE : leaf.size();
  VYN_ASSERT(poly_index < len, "unsalted_eval: polynomial index out of range");
  return leaf[poly_index];
}

std::string FriInitialTreeProofTarget::to_debug_string() const {
  // Appended piecewise: GCC 12 warns falsely (-Wrestrict) on "(" + std::string here.
  std::string s = "FriInitialTreeProofTarget { evals_proofs: [";
  for (size_t i = 0; i < evals_proofs.size(); ++i) {
    const auto& [leaf, path] = evals_proofs[i];
    if (i) s += ", ";
    s += '(';
    s += debug_list(leaf.data(), leaf.data() + leaf.size());
    s += ", ";
    s += merkle_proof_debug(path);
    s += ')';
  }
  return s + "] }";
}

std::string FriQueryStepTarget::to_debug_string() const {
  return "FriQueryStepTarget { evals: " + list_debug(evals) + ", merkle_proof: " + merkle_proof_debug(merkle_proof) +
         " }";
}

std::string FriQueryRoundTarget::to_debug_string() const {
  return "FriQueryRoundTarget { initial_trees_proof: " + initial_trees_proof.to_debug_string() +
         ", steps: " + list_debug(steps) + " }";
}

std::string FriProofTarget::to_debug_string() const {
  return "FriProofTarget { commit_phase_merkle_caps: " + list_debug(commit_phase_merkle_caps) +
         ", query_round_proofs: " + list_debug(query_round_proofs) + ", final_poly: " + final_poly.to_debug_string() +
         ", pow_witness: " + pow_witness.to_debug_string() + " }";
}

std::ostream& operator<<(std::ostream& os, const FriInitialTreeProofTarget& p) { return os << p.to_debug_string(); }
std::ostream& operator<<(std::ostream& os, const FriQueryStepTarget& s) { return os << s.to_debug_string(); }
std::ostream& operator<<(std::ostream& os, const FriQueryRoundTarget& q) { return os << q.to_debug_string(); }
std::ostream& operator<<(std::ostream& os, const FriProofTarget& p) { return os << p.to_debug_string(); }

// ---- allocation ---------------------------------------------------------------------

MerkleCapTarget add_virtual_cap(CircuitBuilder& builder, size_t cap_height) {
  // A cap is a whole layer of the tree: height 0 gives a single hash, height 4 gives 16.
  const size_t n = size_t{1} << cap_height;
  MerkleCapTarget cap;
  cap.hashes.reserve(n);
  for (size_t i = 0; i < n; ++i) cap.hashes.push_back(builder.new_virtual_hash());
  return cap;
}

MerkleProofTarget add_virtual_merkle_proof(CircuitBuilder& builder, size_t len) {
  MerkleProofTarget p;
  p.siblings.reserve(len);
  for (size_t i = 0; i < len; ++i) p.siblings.push_back(builder.new_virtual_hash());
  return p;
}

std::vector<ExtensionTarget> add_virtual_extension_targets(CircuitBuilder& builder, size_t n) {
  std::vector<ExtensionTarget> v;
  v.reserve(n);
  for (size_t i = 0; i < n; ++i) v.push_back(builder.new_virtual_extension_target());
  return v;
}

// With degree_bits 10, rate_bits 3 and cap_height 4, the initial paths have 13 - 4 = 9 siblings.
// Arities of 3 and 3 then give two steps of 8 evaluations each, with paths of 6 and 3 siblings.
FriQueryRoundTarget add_virtual_fri_query(CircuitBuilder& builder, std::span<const size_t> num_leaves_per_oracle,
                                          const FriParams& params) {
  const size_t cap_height = params.config.cap_height;
  const size_t lde_bits = params.degree_bits + params.config.rate_bits;
  // Guards the unsigned subtraction below: a cap taller than the tree would wrap the path length.
  VYN_ASSERT(lde_bits >= cap_height, "assertion failed: params.lde_bits() >= cap_height");
  size_t merkle_proof_len = lde_bits - cap_height;

  FriQueryRoundTarget round;
  round.initial_trees_proof.evals_proofs.reserve(num_leaves_per_oracle.size());
  for (size_t num_leaves : num_leaves_per_oracle) {
    // Despite its name, num_leaves is the number of field elements in one leaf of this oracle. It
    // has to include any salt, since unsalted_eval takes the salt off the leaf's size.
    std::vector<Target> leaf = builder.new_virtual_targets(num_leaves);
    MerkleProofTarget path = add_virtual_merkle_proof(builder, merkle_proof_len);
    round.initial_trees_proof.evals_proofs.emplace_back(std::move(leaf), std::move(path));
  }

  round.steps.reserve(params.reduction_arity_bits.size());
  for (uint64_t arity_bits : params.reduction_arity_bits) {
    VYN_ASSERT(merkle_proof_len >= arity_bits, "assertion failed: merkle_proof_len >= arity_bits");
    // Shortened before the path is allocated, because a step's leaf holds all 2^arity_bits
    // evaluations of a coset and its tree is that many levels lower.
    merkle_proof_len -= arity_bits;
    FriQueryStepTarget step;
    step.evals = add_virtual_extension_targets(builder, size_t{1} << arity_bits);
    step.merkle_proof = add_virtual_merkle_proof(builder, merkle_proof_len);
    round.steps.push_back(std::move(step));
  }
  return round;
}

FriProofTarget add_virtual_fri_proof(CircuitBuilder& builder, std::span<const size_t> num_leaves_per_oracle,
                                     const FriParams& params) {
  FriProofTarget fri;
  const size_t num_steps = params.reduction_arity_bits.size();
  fri.commit_phase_merkle_caps.reserve(num_steps);
  // Each reduction has its own committed tree, so caps and the steps of a query round correspond
  // by index.
  for (size_t i = 0; i < num_steps; ++i)
    fri.commit_phase_merkle_caps.push_back(add_virtual_cap(builder, params.config.cap_height));

  fri.query_round_proofs.reserve(params.config.num_query_rounds);
  for (size_t q = 0; q < params.config.num_query_rounds; ++q)
    fri.query_round_proofs.push_back(add_virtual_fri_query(builder, num_leaves_per_oracle, params));

  // The path check above does not bound the arities by degree_bits when rate_bits exceeds
  // cap_height, and the final length's shift would then be out of range.
  VYN_ASSERT(params.total_arities() <= params.degree_bits, "FRI reduction arities exceed degree_bits");
  // Allocated after the check above, on which the length depends. Arities of 3 and 3 with
  // degree_bits 10 leave 4 bits, so 16 coefficients.
  fri.final_poly.coeffs = add_virtual_extension_targets(builder, params.final_poly_len());
  fri.pow_witness = builder.new_virtual_target();
  return fri;
}

}  // namespace varnak2
