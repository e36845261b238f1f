/*
 * Recomputes, from a job's stored input record, the hashes its proof must expose and compares them
 * with the proof's public inputs. Control enters at check_stored_input, tries the coordinator
 * switch, falls through to the GUTA switch, and ends in an unsupported-circuit error if neither
 * knows the type. One arm cannot finish on the record alone: it returns dependency ids and a
 * combined hash, which check_dependency_commitments compares once the dependencies' public inputs
 * are at hand. The comparisons index without a bounds check, so the length given by arm_of must
 * hold before any of them runs.
 */
#include "vyn_rollup_circuit/verify_witness/verify_witness.hpp"

#include <fmt/format.h>

#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/job/traits.hpp"
#include "vyn_crypto/hash/merkle/treeprover/job_inputs.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/guta/proof_input.hpp"
#include "vyn_data/protocol/circuit_inputs.hpp"
#include "vyn_rollup_circuit/guta/nca.hpp"

namespace vyn_rollup_circuit::verify_witness {

namespace {

using T = ProvingJobCircuitType;
using vyn_core::GlobalUserTreeAggregatorHeader;
using vyn_core::GUTAStats;
using vyn_crypto::hash::CircuitInputWithDependencies;
using H = vyn_crypto::hash::PoseidonHash;
namespace pi = vyn_data::guta::proof_input;
namespace ci = vyn_data::protocol::circuit_inputs;

using Pis = std::span<const GoldilocksField>;
using guta::GLOBAL_USER_TREE_HEIGHT;
using Checked = CircuitResult<std::optional<DependencyCommitments>>;

// Shared by several arms, some of which require one dependency, so the text alone does not tell
// which arm refused.
constexpr const char* TWO_END_GUTA_COUNT = "invalid dependency count in two end guta input";

std::unexpected<CircuitError> refuse(const char* text) { return std::unexpected(CircuitError{text}); }

// Reads pis[first] to pis[first + 3] with no length check, so the caller must guarantee first + 4
// elements: 15 for a hash at 11, 19 for one at 15. Comparing canonical values makes two
// representations of the same field element count as equal.
bool hash_at_equals(Pis pis, size_t first, const VHashOut& h) {
  for (size_t j = 0; j < 4; ++j)
    if (pis[first + j].to_canonical_u64() != h.hash.elements[j].to_canonical_u64()) return false;
  return true;
}

// Turns a codec failure into a CircuitError, so the arms can pass it on unchanged.
template <class R>
CircuitResult<R> decode(std::span<const uint8_t> bytes) {
  auto r = vyn_core::decode_record<R>(bytes);
  if (!r) return common::circuit_error(std::move(r));
  return std::move(*r);
}

// A record stored with its dependency list, of exactly `count` ids.
template <class R>
CircuitResult<CircuitInputWithDependencies<R>> decode_with(std::span<const uint8_t> bytes, size_t count,
                                                          const char* count_text) {
  auto r = decode<CircuitInputWithDependencies<R>>(bytes);
  if (!r) return r;
  // The count is checked only after the whole record has decoded, so a malformed record reports
  // the codec's error and not count_text.
  if (r->dependencies.size() != count) return refuse(count_text);
  return r;
}

// Only the root of the inclusion proof is used; the path to the leaf is dropped. The header arms
// that take the whitelist from the library and not from the record get it here.
CircuitResult<VHashOut> guta_whitelist_root(const SimpleCircuitLibrary& library) {
  auto p = library.get_group_inclusion_proof(T::GUTATwoGUTA, T::GUTATwoGUTA);
  if (!p) return common::circuit_error(std::move(p));
  return p->root;
}

// Copies the fingerprint out, so the result does not depend on the lifetime of the library's
// entry.
CircuitResult<VHashOut> fingerprint_of(const SimpleCircuitLibrary& library, ProvingJobCircuitType t) {
  auto info = library.internal_get_basic_info(t);
  if (!info) return common::circuit_error(std::move(info));
  return info->get().fingerprint;
}

// Every aggregation arm ends here.
Checked check_guta_header(Pis pis, const GlobalUserTreeAggregatorHeader& header, const char* label = "guta_header_hash: ") {
  const VHashOut h = header.vfhash();
  // Logged before the comparison, so the computed hash is on record even when the check refuses.
  varnak2::target_logger(LOG_TARGET)->info("{}{}", label, h.debug_string());
  // The header hash occupies public inputs 11 to 14, the last four of the 15 that arm_of lists for
  // the GUTA arms.
  if (!hash_at_equals(pis, 11, h)) return refuse("invalid guta header hash");
  return std::nullopt;
}

// Whitelist at 11 to 14, transition at 15 to 18, which together account for the length of 19 in
// arm_of. The whitelist is compared first, so its text is the one reported when both differ.
Checked check_state_transition(Pis pis, const VHashOut& whitelist, const char* whitelist_text, const VHashOut& transition,
                               const char* transition_text) {
  if (!hash_at_equals(pis, 11, whitelist)) return refuse(whitelist_text);
  if (!hash_at_equals(pis, 15, transition)) return refuse(transition_text);
  return std::nullopt;
}

// Works for any record with an nca_proof. The two sides' state transition is derived from that
// proof, while the caller chooses the checkpoint root and passes the statistics of both sides
// already combined.
template <class R>
CircuitResult<GlobalUserTreeAggregatorHeader> nca_join_header(const SimpleCircuitLibrary& library, const VHashOut& checkpoint_root,
                                                              const R& in, const GUTAStats& stats) {
  auto root = guta_whitelist_root(library);
  if (!root) return std::unexpected(std::move(root.error()));
  return GlobalUserTreeAggregatorHeader{*root, checkpoint_root, pi::nca_state_transition(in.nca_proof), stats};
}

void print_new_header(const GlobalUserTreeAggregatorHeader& h) {
  // A diagnostic of the registration arms; a debug record, never standard output.
  varnak2::target_logger(LOG_TARGET)->debug("new_guta_header: {}", vyn_core::to_json_value(h).dump());
}

// Each arm follows the same path: decode the record, rebuild the header the circuit should have
// committed to, and compare its hash. The arms differ in where the whitelist root, the checkpoint
// root, the transition and the statistics come from. Only the arm for registrations alone uses
// top_height.
Checked check_guta(T t, std::span<const uint8_t> bytes, Pis pis, const SimpleCircuitLibrary& library, uint8_t top_height) {
  switch (t) {
    case T::GUTATwoEndCap: {
      auto in = decode_with<pi::VerifyTwoEndCapCircuitInput>(bytes, 2, "invalid dependency count in two end cap input");
      if (!in) return std::unexpected(std::move(in.error()));
      // The record derives its own header here; the library is not consulted.
      return check_guta_header(pis, in->input.get_new_guta_header());
    }
    case T::GUTATwoGUTA: {
      auto in = decode_with<pi::VerifyTwoGUTAProofGadgetStandardInputSimple>(bytes, 2, "invalid dependency count in two guta input");
      if (!in) return std::unexpected(std::move(in.error()));
      const auto& r = in->input;
      auto h = nca_join_header(library, r.checkpoint_tree_root, r, r.stats_a.combine_with(r.stats_b));
      if (!h) return std::unexpected(std::move(h.error()));
      return check_guta_header(pis, *h);
    }
    case T::GUTALeftEndCapRightGUTA: {
      auto in = decode_with<pi::VerifyLeftEndCapRightGUTAInputSimple>(bytes, 2, TWO_END_GUTA_COUNT);
      if (!in) return std::unexpected(std::move(in.error()));
      const auto& r = in->input;
      // An end cap carries no checkpoint root field that is used here; its root is the one its
      // historical proof leads to.
      const VHashOut& cap_root = r.a_end_cap.checkpoint_historical_merkle_proof.root;
      auto h = nca_join_header(library, cap_root, r, r.a_end_cap.guta_stats.combine_with(r.stats_b));
      if (!h) return std::unexpected(std::move(h.error()));
      // The header has room for one checkpoint root, so both sides must agree on it before the
      // hash means anything for the right side. This runs after the library lookup, so a missing
      // whitelist is reported ahead of a root mismatch.
      if (!(cap_root == r.checkpoint_tree_root))
        return refuse("left endcap historical merkle proof root not equal to right guta checkpoint tree root");
      return check_guta_header(pis, *h);
    }
    case T::GUTALeftGUTARightEndCap: {
      auto in = decode_with<pi::VerifyLeftGUTARightEndCapInputSimple>(bytes, 2, TWO_END_GUTA_COUNT);
      if (!in) return std::unexpected(std::move(in.error()));
      const auto& r = in->input;
      // Mirror of the previous arm: the end cap is now side b, so its root and statistics come
      // from b_end_cap and the GUTA statistics from stats_a.
      const VHashOut& cap_root = r.b_end_cap.checkpoint_historical_merkle_proof.root;
      auto h = nca_join_header(library, cap_root, r, r.stats_a.combine_with(r.b_end_cap.guta_stats));
      if (!h) return std::unexpected(std::move(h.error()));
      if (!(cap_root == r.checkpoint_tree_root))
        return refuse("right endcap historical merkle proof root not equal to left guta checkpoint tree root");
      return check_guta_header(pis, *h);
    }
    case T::GUTASingleEndCap: {
      auto in = decode_with<pi::VerifySingleEndCapInput>(bytes, 1, TWO_END_GUTA_COUNT);
      if (!in) return std::unexpected(std::move(in.error()));
      const auto& r = in->input;
      // With a single end cap there is nothing to join: the transition goes straight from the
      // start leaf hash to the end leaf hash at the user's id. The whitelist root is taken from
      // the record, not from the library.
      const GlobalUserTreeAggregatorHeader h{r.guta_circuit_whitelist,
                                             r.a_end_cap.checkpoint_historical_merkle_proof.root,
                                             {r.start_user_leaf_hash, r.end_user_leaf_hash, r.user_id, GoldilocksField{24}},
                                             r.a_end_cap.guta_stats};
      return check_guta_header(pis, h);
    }
    case T::GUTARegisterUsers: {
      auto in = decode_with<pi::VerifyGUTARegisterUsersCircuitInputSimple>(bytes, 1, TWO_END_GUTA_COUNT);
      if (!in) return std::unexpected(std::move(in.error()));
      const auto& r = in->input;
      // Guards the back() call below, which is undefined on an empty vector.
      if (r.guta_register_user_inputs.empty()) return refuse("must provide at least one guta_register_user_input");
      // The header is first built as if the GUTA proof were only lifted to the cap. Then the new
      // node value is replaced by the root after the last registration, while the old value,
      // checkpoint root and statistics stay as the lift produced them.
      GlobalUserTreeAggregatorHeader h = pi::VerifyGUTAToCapCircuitInputSimple{r.guta_proof_header, r.top_line_siblings}.get_new_guta_header();
      h.state_transition.new_node_value = r.guta_register_user_inputs.back().global_user_tree_update_proof.new_root;
      print_new_header(h);
      return check_guta_header(pis, h);
    }
    case T::GUTAVerifyToCap: {
      auto in = decode_with<pi::VerifyGUTAToCapCircuitInputSimple>(bytes, 1, TWO_END_GUTA_COUNT);
      if (!in) return std::unexpected(std::move(in.error()));
      return check_guta_header(pis, in->input.get_new_guta_header());
    }
    case T::GUTAOnlyRegisterUsers: {
      auto in = decode<pi::GUTAOnlyRegisterUsersInput>(bytes);
      if (!in) return std::unexpected(std::move(in.error()));
      // Must precede front() and back() below. This arm decodes a record without a dependency
      // list, so no count is checked.
      if (in->guta_register_user_inputs.empty()) return refuse("must provide at least one guta_register_user_input");
      auto root = guta_whitelist_root(library);
      if (!root) return std::unexpected(std::move(root.error()));
      // The batch is summarised by its ends: the old root of the first update and the new root of
      // the last. With three updates A to B, B to C and C to D, the header's transition is A to D.
      const auto& first = in->guta_register_user_inputs.front().global_user_tree_update_proof;
      const auto& last = in->guta_register_user_inputs.back().global_user_tree_update_proof;
      // The realm's node: the top `top_height` bits of the user's index, at that level.
      if (top_height > GLOBAL_USER_TREE_HEIGHT) return refuse("the realms' level lies below the user tree");
      // The bound above keeps the unsigned subtraction from wrapping into a huge shift. If the
      // tree is 4 levels deeper than top_height, index 37 gives 37 >> 4 = 2; if the heights are
      // equal, the index is used as it is. The index is taken from the first registration only.
      const uint64_t node_index = first.index >> (GLOBAL_USER_TREE_HEIGHT - top_height);
      const GlobalUserTreeAggregatorHeader h{*root,
                                             in->checkpoint_tree_root,
                                             {first.old_root, last.new_root, GoldilocksField{node_index}, GoldilocksField{top_height}},
                                             {}};
      print_new_header(h);
      return check_guta_header(pis, h);
    }
    case T::GUTANoChange: {
      auto in = decode<pi::GUTANoChangeFullInput>(bytes);
      if (!in) return std::unexpected(std::move(in.error()));
      auto root = guta_whitelist_root(library);
      if (!root) return std::unexpected(std::move(root.error()));
      const VHashOut& users = in->checkpoint_leaf.global_state_roots.user_tree_root;
      // Old and new node value are the same user tree root, which is how an unchanged tree is
      // expressed. The node index, the level and the statistics are value-initialised.
      const GlobalUserTreeAggregatorHeader h{*root, in->checkpoint_tree_proof.root, {users, users, {}, {}}, {}};
      return check_guta_header(pis, h, "guta_no_change public_inputs_hash: ");
    }
    case T::GUTATwoGUTAWithCheckpointUpgrade: {
      auto in = decode_with<pi::VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple>(bytes, 2,
                                                                                       "invalid dependency count in two guta input");
      if (!in) return std::unexpected(std::move(in.error()));
      const auto& r = in->input;
      auto root = guta_whitelist_root(library);
      if (!root) return std::unexpected(std::move(root.error()));
      // Both sides may have been proved against older checkpoints, but each must show its history
      // under the same newer root. Only side a's root goes into the header, so this equality is
      // what ties side b to it.
      if (!(r.historical_checkpoint_proof_a.root == r.historical_checkpoint_proof_b.root))
        return refuse("historical checkpoint proof roots differ");
      const GlobalUserTreeAggregatorHeader h{*root, r.historical_checkpoint_proof_a.root,
                                             pi::nca_state_transition(r.nca_proof), r.stats_a.combine_with(r.stats_b)};
      return check_guta_header(pis, h);
    }
    case T::GUTAVerifyToCapWithCheckpointUpgrade: {
      auto in = decode_with<pi::VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple>(bytes, 1,
                                                                                   "invalid dependency count in guta to cap input");
      if (!in) return std::unexpected(std::move(in.error()));
      // As in the plain cap arm, the record computes the upgraded header itself, and only its hash
      // is compared.
      return check_guta_header(pis, in->input.get_new_guta_header());
    }
    // Reached for a type that neither switch lists, since the coordinator switch forwards here
    // whatever it does not handle.
    default: return std::unexpected(unsupported_circuit(t));
  }
}

// Holds the arms whose public inputs are 19 long and sends every other type to check_guta. An
// empty optional means the record was checked completely; the arm that joins registrations,
// deployments and GUTA is the only one that returns commitments for a second step.
Checked check_coordinator(T t, std::span<const uint8_t> bytes, Pis pis, const SimpleCircuitLibrary& library,
                          uint8_t top_height) {
  switch (t) {
    case T::AppendUserRegistrationTree: {
      auto in = decode<ci::VCAppendUserRegistrationTreeCircuitInput>(bytes);
      if (!in) return std::unexpected(std::move(in.error()));
      // Without this, front() and back() below would be undefined on an empty list.
      if (in->subtree_append_proofs.empty()) return refuse("cannot provide 0 append proofs");
      // The transition hash covers the old root of the first append and the new root of the last.
      // With one append proof both come from the same entry.
      const VHashOut transition = H::v_two_to_one(in->subtree_append_proofs.front().top_line_proof.old_root,
                                                  in->subtree_append_proofs.back().top_line_proof.new_root);
      return check_state_transition(pis, in->register_users_circuit_whitelist, "invalid register users circuit whitelist",
                                    transition, "invalid state transition hash");
    }
    case T::BatchDeployContracts: {
      auto in = decode<ci::VCBatchDeployContractsCircuitInput>(bytes);
      if (!in) return std::unexpected(std::move(in.error()));
      // One append proof covers the whole batch, so its old and new root are the two ends of the
      // transition.
      const auto& top = in->subtree_append_proof.top_line_proof;
      return check_state_transition(pis, in->deploy_contract_circuit_whitelist, "invalid deploy contract circuit whitelist",
                                    H::v_two_to_one(top.old_root, top.new_root), "invalid state transition hash");
    }
    case T::AppendUserRegistrationTreeAggregate:
    case T::BatchDeployContractsAggregate: {
      auto in = decode_with<vyn_crypto::hash::AggStateTransitionInput>(bytes, 2, TWO_END_GUTA_COUNT);
      if (!in) return std::unexpected(std::move(in.error()));
      // The leaf type depends on which aggregate t is, so the two cases sharing this arm get
      // different leaf fingerprints and therefore different whitelist hashes.
      auto leaf = vyn_core::get_agg_leaf_circuit_type_or_err(t);
      if (!leaf) return common::circuit_error(std::move(leaf));
      auto leaf_fp = fingerprint_of(library, *leaf);
      if (!leaf_fp) return std::unexpected(std::move(leaf_fp.error()));
      // One aggregation circuit serves both trees; its fingerprint stands under type 1.
      auto agg_fp = fingerprint_of(library, T::AppendUserRegistrationTreeAggregate);
      if (!agg_fp) return std::unexpected(std::move(agg_fp.error()));
      const auto& r = in->input;
      // The allowed circuits form a two-leaf tree with the leaf circuit on the left and the
      // aggregation circuit on the right. Swapping the arguments gives another root and refuses
      // valid proofs. The transition likewise runs from the left input's start to the right
      // input's end.
      return check_state_transition(pis, H::v_two_to_one(*leaf_fp, *agg_fp), "invalid allowed circuit hashes root",
                                    H::v_two_to_one(r.left_input.state_transition_start, r.right_input.state_transition_end),
                                    "invalid state transition hash");
    }
    case T::DummyAppendUserRegistrationTreeAggregate:
    case T::DummyBatchDeployContractsAggregate: {
      auto in = decode<vyn_crypto::hash::DummyAggStateTransition>(bytes);
      if (!in) return std::unexpected(std::move(in.error()));
      // A dummy aggregate changes nothing, so the same state hash is both start and end: for state
      // S the expected value is the hash of S with S.
      return check_state_transition(pis, in->allowed_circuit_hashes_root, "invalid allowed circuit hashes root",
                                    H::v_two_to_one(in->state_transition_hash, in->state_transition_hash),
                                    "invalid transition");
    }
    case T::AggUserRegisterDeployContractsGUTA: {
      auto in = decode_with<ci::VCAggUserRegistartionDeployContractsGUTAInput>(bytes, 3, "expected 3 dependencies");
      if (!in) return std::unexpected(std::move(in.error()));
      const auto& r = in->input;
      const auto& reg = r.register_users_state_transition;
      const auto& dep = r.deploy_contracts_state_transition;
      // The nesting is fixed: the two starts are hashed together, then the two ends, then those
      // two results, and last the GUTA header hash is added on the right. Registration is on the
      // left of deployment in both pairs.
      const VHashOut combined =
          H::v_two_to_one(H::v_two_to_one(H::v_two_to_one(reg.state_transition_start, dep.state_transition_start),
                                          H::v_two_to_one(reg.state_transition_end, dep.state_transition_end)),
                          r.guta_proof_header.vfhash());
      // Nothing has been compared with pis yet. The ids move out with the hash, so the result does
      // not refer to the decoded record, which ends with this scope.
      return DependencyCommitments{std::move(in->dependencies), combined};
    }
    case T::GenerateRollupStateTransitionProof: {
      auto in = decode_with<ci::VCVYNCheckpointStateTransitionInput>(bytes, 1, "expected 1 dependencies");
      if (!in) return std::unexpected(std::move(in.error()));
      const auto& r = in->input;
      // The two checkpoint roots are exposed directly, old at 11 to 14 and new at 15 to 18, with
      // no hash over the pair.
      if (!hash_at_equals(pis, 11, r.previous_checkpoint_proof.root)) return refuse("invalid old checkpoint tree root");
      if (!hash_at_equals(pis, 15, r.append_checkpoint_tree_proof.new_root)) return refuse("invalid new checkpoint tree root");
      return std::nullopt;
    }
    default: return check_guta(t, bytes, pis, library, top_height);
  }
}

}  // namespace

// Gives the log prefix, the public input length and the text for a wrong length. The lengths match
// the highest position the checks read: 15 where a hash sits at 11 to 14, 19 where another follows
// at 15 to 18. The types listed are the ones the two switches handle, so a new arm there needs an
// entry here; other types yield no value.
std::optional<ArmInfo> arm_of(ProvingJobCircuitType t) {
  constexpr const char* BAD_COUNT = "invalid public input length";
  switch (t) {
    case T::AppendUserRegistrationTree: return ArmInfo{"verify append user registration: ", 19, BAD_COUNT};
    case T::AppendUserRegistrationTreeAggregate:
      return ArmInfo{"verify append user registration aggregate: ", 19, BAD_COUNT};
    case T::DummyAppendUserRegistrationTreeAggregate:
      return ArmInfo{"verify dummy append user registration aggregate: ", 19, BAD_COUNT};
    case T::BatchDeployContracts: return ArmInfo{"verify batch deploy contracts: ", 19, BAD_COUNT};
    case T::BatchDeployContractsAggregate: return ArmInfo{"verify batch deploy contracts aggregate: ", 19, BAD_COUNT};
    case T::DummyBatchDeployContractsAggregate:
      return ArmInfo{"verify dummy batch deploy contracts aggregate: ", 19, BAD_COUNT};
    case T::AggUserRegisterDeployContractsGUTA:
      return ArmInfo{"verify agg user registration deploy contracts: ", 19, BAD_COUNT};
    case T::GenerateRollupStateTransitionProof:
      return ArmInfo{"verify rollup state transition aggregate: ", 19, "invalid rollup state transition proof"};
    case T::GUTASingleEndCap: return ArmInfo{"verify single_end_cap: ", 15, BAD_COUNT};
    case T::GUTATwoEndCap: return ArmInfo{"verify two_end_cap: ", 15, BAD_COUNT};
    case T::GUTATwoGUTA: return ArmInfo{"verify two_guta: ", 15, BAD_COUNT};
    case T::GUTAVerifyToCapWithCheckpointUpgrade:
      return ArmInfo{"verify guta to cap with checkpoint upgrade: ", 15, BAD_COUNT};
    case T::GUTATwoGUTAWithCheckpointUpgrade: return ArmInfo{"verify two_guta_with_checkpoint_update: ", 15, BAD_COUNT};
    case T::GUTALeftGUTARightEndCap: return ArmInfo{"verify left guta right end cap: ", 15, BAD_COUNT};
    case T::GUTALeftEndCapRightGUTA: return ArmInfo{"verify left end cap right guta: ", 15, BAD_COUNT};
    case T::GUTARegisterUsers: return ArmInfo{"verify guta register users: ", 15, BAD_COUNT};
    case T::GUTAOnlyRegisterUsers: return ArmInfo{"verify only register users: ", 15, BAD_COUNT};
    case T::GUTAVerifyToCap: return ArmInfo{"verify guta to cap: ", 15, BAD_COUNT};
    case T::GUTANoChange: return ArmInfo{"verify guta no change: ", 15, BAD_COUNT};
    default: return std::nullopt;
  }
}

// Expects pis to have the length arm_of gives for t, as nothing below checks it. If the result
// holds commitments, the job is not verified until check_dependency_commitments has also passed
// with the public inputs of those dependencies.
CircuitResult<std::optional<DependencyCommitments>> check_stored_input(ProvingJobCircuitType t, std::span<const uint8_t> bytes,
                                                                       Pis pis, const SimpleCircuitLibrary& library,
                                                                       uint8_t top_height) {
  // The byte buffer belongs to the caller and is released as soon as this returns.
  return check_coordinator(t, bytes, pis, library, top_height);
}

// Second step for the arm that returned commitments. The order of deps matters: registration,
// deployment, GUTA, the same order as the texts and the slots in pis. It reads public inputs 0 to
// 15, well within the 19 of that arm.
CircuitResult<void> check_dependency_commitments(const DependencyCommitments& pending, Pis pis,
                                                 std::span<const std::vector<GoldilocksField>> deps) {
  // Lengths are checked for all dependencies before any hashing, since the loop below reads
  // elements 0 to 7 of each without a bounds check.
  for (const auto& d : deps)
    if (d.size() < 8) return refuse("invalid dependency proof public input length");
  // The combined hash sits at 0 to 3, ahead of the three dependency hashes.
  if (!hash_at_equals(pis, 0, pending.combined_hash)) return refuse("invalid state transition hash");
  const char* texts[3] = {"invalid user registration proof", "invalid deploy contracts proof", "invalid guta proof"};
  for (size_t i = 0; i < 3 && i < deps.size(); ++i) {
    const auto& d = deps[i];
    const VHashOut branch{varnak2::HashOut{{d[0], d[1], d[2], d[3]}}};
    const VHashOut leaf{varnak2::HashOut{{d[4], d[5], d[6], d[7]}}};
    // Each dependency is bound by the hash of its first two public hashes, in the order they are
    // exposed. Slot i starts at 4 + 4 * i: registration at 4 to 7, deployment at 8 to 11, GUTA at
    // 12 to 15.
    if (!hash_at_equals(pis, 4 + 4 * i, H::v_two_to_one(branch, leaf))) return refuse(texts[i]);
  }
  return {};
}

CircuitError unsupported_circuit(ProvingJobCircuitType t) {
  return CircuitError{"unsupported circuit: " + std::string(vyn_core::name(t))};
}

// Prints canonical values, the same form the comparisons use, so equal field elements always print
// alike. Inputs 7 and 0 give "[7, 0]", and an empty span gives "[]".
std::string public_inputs_text(Pis pis) {
  std::string out = "[";
  for (size_t i = 0; i < pis.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(pis[i].to_canonical_u64());
  }
  out += "]";
  return out;
}

}  // namespace vyn_rollup_circuit::verify_witness
