#pragma once
// Inner nodes of a realm's aggregation tree: two aggregation proofs joined at their
// nearest common ancestor (type 8), an end cap joined with an aggregation proof (types 9
// and 10, the end cap first or second), and one aggregation proof lifted to the top line
// (type 13).

#include <cstdint>

#include "vyn_data/guta/proof_input.hpp"
#include "vyn_rollup_circuit/guta/circuit_common.hpp"
#include "vyn_rollup_circuit/guta/end_cap_verify.hpp"
#include "vyn_rollup_circuit/guta/frame.hpp"
#include "vyn_rollup_circuit/guta/nca.hpp"
#include "vyn_rollup_circuit/guta/verify.hpp"

namespace vyn_rollup_circuit::guta {

namespace pi = vyn_data::guta::proof_input;

// The header a child of a join published: its transition starts at the child's node,
// nca_level + 1 + siblings levels deep.
GlobalUserTreeAggregatorHeader nca_child_header(const VHashOut& whitelist_root, const VHashOut& checkpoint_tree_root,
                                                const DeltaMerkleProofCore<VHashOut>& child, uint8_t nca_level,
                                                const GUTAStats& stats);

// The library entries of a two-child join, in lookup order: a's inclusion proof, b's
// verifier data, b's inclusion proof (a's verifier data comes with the frame).
struct TwoChildLookups {
  MerkleProofCore<> a_inclusion;
  VerifierOnlyCircuitData b_verifier_data;
  MerkleProofCore<> b_inclusion;
};

template <class I>
CircuitResult<TwoChildLookups> two_child_lookups(const JobContext<I>& job) {
  const auto& lib = *job.library;
  const auto own = job.job_id.circuit_type;
  auto a_incl = library_inclusion_proof(lib, own, job.dependencies[0].circuit_type);
  if (!a_incl) return std::unexpected(std::move(a_incl.error()));
  auto b_vd = library_verifier_data(lib, job.dependencies[1].circuit_type);
  if (!b_vd) return std::unexpected(std::move(b_vd.error()));
  auto b_incl = library_inclusion_proof(lib, own, job.dependencies[1].circuit_type);
  if (!b_incl) return std::unexpected(std::move(b_incl.error()));
  return TwoChildLookups{std::move(*a_incl), std::move(*b_vd), std::move(*b_incl)};
}

// The type-8 witness record, assembled per job.
struct VerifyTwoGUTAProofGadgetStandardInput {
  PartialNCAProof nca_proof;
  MerkleProofCore<> guta_whitelist_proof_a;
  MerkleProofCore<> guta_whitelist_proof_b;
  VHashOut checkpoint_tree_root;
  VHashOut b_checkpoint_tree_root;
  GUTAStats stats_a;
  GUTAStats stats_b;
};

class GUTAVerifyTwoGUTACircuit : public ProvableWithProofStore<GUTAVerifyTwoGUTACircuit> {
 public:
  using Input = pi::VerifyTwoGUTAProofGadgetStandardInputSimple;
  static constexpr JobFrameParams FRAME{"GUTAVerifyTwoGUTACircuitInput: ", 2,
                                        "invalid dependency count in two end guta input"};

  static GUTAVerifyTwoGUTACircuit create(const CommonCircuitData& guta_common, uint64_t guta_cap_height);

  CircuitResult<ProofWithPublicInputs> prove_base(const VHashOut& reward_leaf,
                                                  const VerifyTwoGUTAProofGadgetStandardInput& input,
                                                  const ProofWithPublicInputs& a_proof,
                                                  const VerifierOnlyCircuitData& a_verifier_data,
                                                  const ProofWithPublicInputs& b_proof,
                                                  const VerifierOnlyCircuitData& b_verifier_data) const;
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const;

  VerifyGUTAProofGadget a_guta;
  VerifyGUTAProofGadget b_guta;
  TwoNCAStateTransitionGadget nca_join;
  HashOutTarget reward_leaf;
  HashOutTarget reward_branch;
  std::array<Target, 3> jobs_completed;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

// The end cap and the aggregation child of a mixed join, in job order.
struct MixedJoinWitness {
  pi::VerifyEndCapSimpleStandardInput end_cap;
  PartialNCAProof nca_proof;
  MerkleProofCore<> guta_whitelist_proof;
  VHashOut checkpoint_tree_root;
  GUTAStats guta_stats;
};

// Types 9 (end cap first) and 10 (aggregation proof first).
template <bool EndCapFirst>
class GUTAVerifyMixedCircuit : public ProvableWithProofStore<GUTAVerifyMixedCircuit<EndCapFirst>> {
 public:
  using Input = std::conditional_t<EndCapFirst, pi::VerifyLeftEndCapRightGUTAInputSimple, pi::VerifyLeftGUTARightEndCapInputSimple>;
  static constexpr JobFrameParams FRAME =
      EndCapFirst ? JobFrameParams{"GUTAVerifyLeftEndCapRightGUTACircuitInput: ", 2,
                                   "invalid dependency count in left end cap right guta input"}
                  : JobFrameParams{"GUTAVerifyLeftGUTARightEndCapCircuitInput: ", 2,
                                   "invalid dependency count in left guta right end cap input"};

  static GUTAVerifyMixedCircuit create(const CommonCircuitData& guta_common, uint64_t guta_cap_height,
                                       const CommonCircuitData& end_cap_common, uint64_t end_cap_cap_height,
                                       const VHashOut& end_cap_fingerprint);

  // Dependency 0's proof and verifier data first.
  CircuitResult<ProofWithPublicInputs> prove_base(const VHashOut& reward_leaf, const MixedJoinWitness& input,
                                                  const ProofWithPublicInputs& proof_0,
                                                  const VerifierOnlyCircuitData& verifier_data_0,
                                                  const ProofWithPublicInputs& proof_1,
                                                  const VerifierOnlyCircuitData& verifier_data_1) const;
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const;

  VerifyEndCapProofGadget end_cap;
  VerifyGUTAProofGadget guta;
  TwoNCAStateTransitionGadget nca_join;
  HashOutTarget reward_leaf;
  std::array<Target, 3> jobs_completed;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

using GUTAVerifyLeftEndCapRightGUTACircuit = GUTAVerifyMixedCircuit<true>;
using GUTAVerifyLeftGUTARightEndCapCircuit = GUTAVerifyMixedCircuit<false>;
extern template class GUTAVerifyMixedCircuit<true>;
extern template class GUTAVerifyMixedCircuit<false>;

class GUTAVerifyGUTAToCapCircuit : public ProvableWithProofStore<GUTAVerifyGUTAToCapCircuit> {
 public:
  using Input = pi::VerifyGUTAToCapCircuitInputSimple;
  static constexpr JobFrameParams FRAME{"GUTAVerifyGUTAToCapCircuitInput: ", 1, "invalid dependency count in guta to cap input"};

  static GUTAVerifyGUTAToCapCircuit create(const CommonCircuitData& guta_common, uint64_t guta_cap_height);
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const;

  VerifyGUTAProofToLineGadget to_line;
  HashOutTarget reward_leaf;
  std::array<Target, 3> jobs_completed;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

}  // namespace vyn_rollup_circuit::guta
