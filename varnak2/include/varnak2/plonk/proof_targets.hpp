#pragma once
// Circuit form of a proof with its public inputs, and its allocation from the inner
// circuit's common data. Allocation creates virtual targets only: no gate, constraint,
// copy constraint or generator, and the public inputs are not registered as the outer
// circuit's own.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "varnak2/fri/proof_targets.hpp"
#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace varnak2 {

struct CommonCircuitData;

// The field order differs from the native `OpeningSet`; the two are matched only through
// their FRI batches.
struct OpeningSetTarget {
  std::vector<ExtensionTarget> constants;
  std::vector<ExtensionTarget> plonk_sigmas;
  std::vector<ExtensionTarget> wires;
  std::vector<ExtensionTarget> plonk_zs;
  std::vector<ExtensionTarget> plonk_zs_next;
  std::vector<ExtensionTarget> lookup_zs;
  std::vector<ExtensionTarget> next_lookup_zs;
  std::vector<ExtensionTarget> partial_products;
  std::vector<ExtensionTarget> quotient_polys;

  // At zeta: constants, sigmas, wires, Zs, partial products, quotient chunks, then the
  // lookup values; at g·zeta: the Zs, then the lookup values. The FRI instance's order.
  FriOpeningsTarget to_fri_openings() const;

  friend bool operator==(const OpeningSetTarget&, const OpeningSetTarget&) = default;

  std::string to_debug_string() const;
};

struct ProofTarget {
  MerkleCapTarget wires_cap;
  MerkleCapTarget plonk_zs_partial_products_cap;
  MerkleCapTarget quotient_polys_cap;
  OpeningSetTarget openings;
  FriProofTarget opening_proof;

  friend bool operator==(const ProofTarget&, const ProofTarget&) = default;

  std::string to_debug_string() const;
};

struct ProofWithPublicInputsTarget {
  ProofTarget proof;
  std::vector<Target> public_inputs;

  friend bool operator==(const ProofWithPublicInputsTarget&, const ProofWithPublicInputsTarget&) = default;
};

std::ostream& operator<<(std::ostream& os, const OpeningSetTarget& o);
std::ostream& operator<<(std::ostream& os, const ProofTarget& p);

// Base-field values one query opens in each initial oracle, in oracle order: constants
// and sigmas (never salted), wires, Zs-partial-products-lookups, and the quotient chunks
// only when there are any; the blinded ones carry 4 salt values under `hiding`.
std::vector<size_t> num_leaves_per_oracle(const CommonCircuitData& common);

OpeningSetTarget add_opening_set(CircuitBuilder& builder, const CommonCircuitData& common);

// The three caps, the opening set, the FRI proof.
ProofTarget add_virtual_proof(CircuitBuilder& builder, const CommonCircuitData& common);

// The proof, then the public inputs: these are the last targets handed out.
ProofWithPublicInputsTarget add_virtual_proof_with_pis(CircuitBuilder& builder, const CommonCircuitData& common);

}  // namespace varnak2
