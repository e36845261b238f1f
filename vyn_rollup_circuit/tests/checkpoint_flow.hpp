/*
 * Carries small in-memory state trees from checkpoint n to n + 1 by proving one job after another.
 * Each job passes through the same steps: it gets an id, its encoded input is written to the
 * store, the manager proves it from that record, and the proof is stored only after it passes its
 * check. Later jobs name earlier ids as dependencies, so children must be proven before the job
 * that aggregates them. The trees are shared and mutable, so inputs that describe the old state
 * have to be captured before new leaves are written.
 */
#pragma once
// One checkpoint's coordinator work over small in-memory trees, as the coordinator would
// publish it: the jobs' inputs go to a proof store, every job is proven from its stored
// input by the manager, checked natively before its proof is stored, and the checkpoint
// proof appends leaf n + 1 to the checkpoint tree. No test framework: the main job runs
// it too.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "varnak2/plonk/verifier.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_data/guta/proof_input.hpp"
#include "vyn_rollup_circuit/coordinator/manager.hpp"
#include "vyn_rollup_circuit/verify_witness/verify_witness.hpp"

namespace checkpoint_flow {

using namespace vyn_rollup_circuit::coordinator;
using F = field::GoldilocksField;
using T = vyn_core::ProvingJobCircuitType;
using Tree = vyn_crypto::hash::SimpleMerkleTree<>;
using H = vyn_crypto::hash::PoseidonHash;
using vyn_crypto::common::GenericCircuitVerifier;
namespace vd = vyn_data::vdata;

// Blocks the calling thread: co_spawn only queues the task, io.run() drives it until no work is
// left, and the future then holds its value or its exception. Asking the future first would wait
// forever, because no other thread runs this context.
template <class V>
V run_task(boost::asio::awaitable<V> op) {
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return fut.get();
}

// Nothing is hashed here: the arguments become the four field elements in order, so word_hash(21)
// is {21, 0, 0, 0}.
inline VHashOut word_hash(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) {
  return VHashOut{varnak2::HashOut{{F{a}, F{b}, F{c}, F{d}}}};
}

// Appends `leaves` at consecutive indices from `first`, inside one aligned sub-tree.
inline ci::SubtreeAppendProof append_in_subtree(Tree& tree, uint64_t first, const std::vector<VHashOut>& leaves,
                                                uint8_t sub_height = APPEND_SUB_TREE_HEIGHT) {
  // Levels count down from the root, with the leaves on level height(), so the sub-tree's root is
  // node k on level top. With sub_height 3 and first 3, k and base are 0 and n is 8, so the web
  // covers leaves 0 to 7. The caller must keep first + leaves.size() within base + n; a leaf
  // beyond that would change the tree outside the sub-tree the proof describes.
  const uint8_t top = static_cast<uint8_t>(tree.height() - sub_height);
  const uint64_t k = first >> sub_height;
  const uint64_t base = k << sub_height;
  const uint64_t n = uint64_t{1} << sub_height;
  ci::SubtreeAppendProof p;
  // The old root, value and leaves must be read before the set_leaf loop, since the tree keeps
  // only its present state.
  p.top_line_proof.old_root = tree.root();
  p.top_line_proof.old_value = tree.get_node_value({k, top});
  p.top_line_proof.index = k;
  // The path runs from the leaf upwards, so dropping its first sub_height entries leaves the
  // siblings of the sub-tree's root. The append stays below that root, so these siblings hold for
  // the old and the new tree alike.
  const auto path = tree.get_leaf(base).siblings;
  p.top_line_proof.siblings.assign(path.begin() + sub_height, path.end());
  for (uint64_t i = 0; i < n; ++i) p.web_proof_old_leaves.push_back(tree.get_node_value({base + i, tree.height()}));
  for (size_t i = 0; i < leaves.size(); ++i) tree.set_leaf(first + i, leaves[i]);
  // The whole web is read again, so slots that the append did not touch appear in both lists with
  // equal values.
  for (uint64_t i = 0; i < n; ++i) p.web_proof_new_leaves.push_back(tree.get_node_value({base + i, tree.height()}));
  p.top_line_proof.new_root = tree.root();
  p.top_line_proof.new_value = tree.get_node_value({k, top});
  return p;
}

// The global state at checkpoint n, with leaf n in the checkpoint tree.
struct World {
  // small() fills leaves 0 to 2 here and leaf 0 of contracts; run_checkpoint relies on this when
  // it appends at fixed indices 3 and 1. Change both sides together.
  Tree registrations{24};
  Tree contracts{24};
  Tree users{24};
  Tree checkpoints{32};
  vd::VYNCheckpointLeafStats stats;
  uint64_t checkpoint_id = 1;

  // Only contracts, users and registrations have trees behind them; the other two slots take the
  // zero hash for CHECKPOINT_TREE_HEIGHT. The values are positional, so their order must follow
  // the struct's fields.
  vyn_core::VYNCheckpointGlobalStateRoots state_roots() const {
    const VHashOut empty = vyn_crypto::hash::get_zero_hash<VHashOut>(CHECKPOINT_TREE_HEIGHT);
    return {contracts.root(), empty, users.root(), empty, registrations.root()};
  }
  // Recomputed from the trees on each call, so it matches the sealed leaf only until a tree or the
  // stats change.
  vd::VYNCheckpointLeaf leaf() const { return {state_roots().vfhash(), stats}; }
  // Writes the current leaf at `checkpoint_id`.
  void seal() { checkpoints.set_leaf(checkpoint_id, leaf().vfhash()); }

  // Checkpoint 0 gets a plain filler hash, and the computed leaf goes to index 1, the initial
  // checkpoint_id. seal() must come last because it hashes the roots and stats set before it.
  static World small() {
    World w;
    for (uint64_t i = 0; i < 3; ++i) w.registrations.set_leaf(i, word_hash(1000 + i, 1));
    w.contracts.set_leaf(0, word_hash(2000, 2));
    w.users.set_leaf(0, word_hash(3000, 3));
    w.users.set_leaf(5, word_hash(3005, 3));
    w.checkpoints.set_leaf(0, word_hash(4000, 4));
    w.stats.block_time = 1000;
    w.stats.fees_collected = 17;
    w.stats.random_seed = word_hash(9, 8, 7, 6);
    w.seal();
    return w;
  }
};

// Runs each task to completion on a fresh context.
struct InlineRunner {
  template <class V>
  V run(boost::asio::awaitable<V> op) {
    return run_task(std::move(op));
  }
};

// Made only for a job that was proven, checked and stored; a job that fails on the way leaves no
// record.
struct JobRecord {
  T type;
  VProvingJobDataID id;
  ProofWithPublicInputs proof;
  size_t gate_rows = 0;
  size_t degree_bits = 0;
  double prove_seconds = 0;
  size_t proof_bytes = 0;
};

// Publishes, proves and checks jobs one after the other. `Store` must also write;
// `Runner` runs its tasks (a store bound to a running context needs that context's).
template <class Store, class Runner = InlineRunner>
struct Coordinator {
  // These four are held by reference and must outlive the coordinator.
  const VYNCoordinatorCircuitManager& manager;
  const SimpleCircuitLibrary& library;
  const GenericCircuitVerifier& verifier;
  Store& store;
  uint64_t goal = 1;
  // Advances with each new id, even when the job later fails, so a failed job's id is not handed
  // out again.
  uint32_t next_task = 1;
  std::vector<JobRecord> records;
  std::function<void(const JobRecord&)> on_job;

  InlineRunner inline_runner;
  // Tasks run here; null: each on a fresh context.
  Runner* runner = nullptr;

  // With the default Runner the branch is fixed at compile time and the runner pointer is never
  // read.
  template <class V>
  V run_on(boost::asio::awaitable<V> op) {
    if constexpr (std::is_same_v<Runner, InlineRunner>) return inline_runner.run(std::move(op));
    else return runner ? runner->run(std::move(op)) : inline_runner.run(std::move(op));
  }

  Coordinator(const VYNCoordinatorCircuitManager& m, const SimpleCircuitLibrary& l, const GenericCircuitVerifier& v, Store& s)
      : manager(m), library(l), verifier(v), store(s) {}


  VProvingJobDataID new_id(T t) {
    VProvingJobDataID id;
    id.goal_id = goal;
    id.circuit_type = t;
    id.task_index = next_task++;
    // The job's proof; its input lies under the same id with data type 0.
    id.data_type = vyn_core::ProvingJobDataType::OutputProof;
    return id;
  }
  static VProvingJobDataID input_id(const VProvingJobDataID& id) {
    return id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0);
  }
  // For jobs that build on other proofs: the record carries their ids beside the input.
  // publish_bare encodes the input alone, so the choice between the two must fit the record the
  // manager reads for that circuit type.
  template <class I>
  CircuitResult<VProvingJobDataID> publish(T t, const I& input, std::vector<VProvingJobDataID> deps) {
    const VProvingJobDataID id = new_id(t);
    const auto bytes = vyn_core::encode_record(vyn_crypto::hash::CircuitInputWithDependencies<I>{input, std::move(deps)});
    // The task may refer to the temporary id and to bytes while it runs. Running it to its end
    // within this expression keeps both alive; a task kept for later would outlive the id.
    auto r = run_on(store.set_bytes_by_id(input_id(id), bytes));
    if (!r) return vyn_rollup_circuit::common::circuit_error(std::move(r));
    return id;
  }
  template <class I>
  CircuitResult<VProvingJobDataID> publish_bare(T t, const I& input) {
    const VProvingJobDataID id = new_id(t);
    const auto bytes = vyn_core::encode_record(input);
    auto r = run_on(store.set_bytes_by_id(input_id(id), bytes));
    if (!r) return vyn_rollup_circuit::common::circuit_error(std::move(r));
    return id;
  }
  // Proves the job from its stored input, checks the proof as an edge would, stores it.
  CircuitResult<ProofWithPublicInputs> prove(const VProvingJobDataID& id) {
    // The measured time spans the whole worker call, including its store reads, but neither the
    // check nor the writing of the proof.
    const auto t0 = std::chrono::steady_clock::now();
    auto proof = run_on(manager.worker_prove_mut_async(store, library, id));
    const auto t1 = std::chrono::steady_clock::now();
    if (!proof) return proof;
    // A failed check returns before set_proof_by_id, so later jobs find no proof under this id to
    // build on. The input record stays in the store.
    auto checked = run_on(vyn_rollup_circuit::verify_witness::verify_witness_and_proof(verifier, store, *proof, id));
    if (!checked) return std::unexpected(std::move(checked.error()));
    auto stored = run_on(store.set_proof_by_id(id, *proof));
    if (!stored) return vyn_rollup_circuit::common::circuit_error(std::move(stored));
    const auto& common = manager.common_data_of(id.circuit_type);
    // gate_rows is two to the power of degree_bits: 12 bits give 4096 rows.
    JobRecord rec{id.circuit_type, id, *proof, size_t{1} << common.degree_bits(), common.degree_bits(),
                  std::chrono::duration<double>(t1 - t0).count(), proof->to_bytes().size()};
    // The callback runs before the push, so records does not yet contain this job when it is
    // called.
    if (on_job) on_job(rec);
    records.push_back(std::move(rec));
    return proof;
  }
  template <class I>
  CircuitResult<ProofWithPublicInputs> publish_and_prove(T t, const I& input, std::vector<VProvingJobDataID> deps,
                                                         VProvingJobDataID* out_id = nullptr) {
    auto id = publish(t, input, std::move(deps));
    if (!id) return std::unexpected(std::move(id.error()));
    // Set before proving, so the caller knows the id even if prove returns an error.
    if (out_id) *out_id = *id;
    return prove(*id);
  }
  template <class I>
  CircuitResult<ProofWithPublicInputs> publish_bare_and_prove(T t, const I& input, VProvingJobDataID* out_id = nullptr) {
    auto id = publish_bare(t, input);
    if (!id) return std::unexpected(std::move(id.error()));
    if (out_id) *out_id = *id;
    return prove(*id);
  }
};

// The result of carrying a checkpoint from n to n + 1.
struct CheckpointResult {
  VHashOut old_root;
  VHashOut new_root;
  ProofWithPublicInputs checkpoint_proof;
  // A final proof that fails its checks shows up here as false, not as an error result.
  bool verified = false;
};

// A child of the checkpoint aggregation: its job and the tree transition it proves.
struct TreeChild {
  VProvingJobDataID id;
  vyn_crypto::hash::AggStateTransition transition;
};

// Dummy aggregates of an unchanged tree: the children of a checkpoint without
// registrations or deployments.
template <class Store, class R>
CircuitResult<TreeChild> dummy_child(Coordinator<Store, R>& c, const VHashOut& root, bool deploy) {
  // The whitelist is looked up under the type of the real leaf job, while the proof itself runs
  // under the dummy aggregate's type. Exactly one of the two flags passed below is true, which
  // tells the two trees apart.
  const T leaf = deploy ? T::BatchDeployContracts : T::AppendUserRegistrationTree;
  auto whitelist = c.library.get_agg_whitelist(leaf);
  if (!whitelist) return vyn_rollup_circuit::common::circuit_error(std::move(whitelist));
  const T t = deploy ? T::DummyBatchDeployContractsAggregate : T::DummyAppendUserRegistrationTreeAggregate;
  VProvingJobDataID id;
  auto p = c.publish_bare_and_prove(t, vyn_crypto::hash::DummyAggStateTransition{root, *whitelist, deploy, !deploy}, &id);
  if (!p) return std::unexpected(std::move(p.error()));
  return TreeChild{id, {root, root}};
}

// The aggregation of the checkpoint's three children and the checkpoint proof appending
// leaf n + 1; the world's trees must already hold the children's new roots.
template <class Store, class R>
CircuitResult<CheckpointResult> close_checkpoint(Coordinator<Store, R>& c, World& w, const TreeChild& registrations,
                                                 const TreeChild& deployments, const VProvingJobDataID& guta_id,
                                                 const vyn_core::GlobalUserTreeAggregatorHeader& guta_header,
                                                 uint64_t block_time, const VHashOut& seed_contribution) {
  VProvingJobDataID id40, id32;
  const ci::VCAggUserRegistartionDeployContractsGUTAInput in40{registrations.transition, deployments.transition, guta_header};
  // The dependency ids follow the order of the three parts of in40: registrations, deployments,
  // user tree. Their proofs must already be in the store.
  auto p40 = c.publish_and_prove(T::AggUserRegisterDeployContractsGUTA, in40, {registrations.id, deployments.id, guta_id}, &id40);
  if (!p40) return std::unexpected(std::move(p40.error()));

  ci::VCVYNCheckpointStateTransitionInput in32;
  auto& partial = in32.partial;
  partial.part_1_header = in40;
  partial.old_stats = w.stats;
  partial.block_time = block_time;
  partial.final_random_seed_contribution = seed_contribution;
  // The commitments and job counts come from the aggregate's proof, not from the caller. at(i)
  // packs elements i to i + 3, so at(12) takes 12 to 15, and the proof must expose at least 19
  // public inputs. The hash offsets 4, 12, 8 are not in ascending order, so keep them as they are
  // when editing.
  const auto& pis = p40->public_inputs;
  const auto at = [&](size_t i) { return VHashOut{varnak2::HashOut{{pis[i], pis[i + 1], pis[i + 2], pis[i + 3]}}}; };
  partial.pm_rewards_commitment = {at(4), at(12), at(8)};
  partial.pm_jobs_completed = {pis[16].to_canonical_u64(), pis[17].to_canonical_u64(), pis[18].to_canonical_u64()};
  // Read before the set_leaf call below, so its root is that of the tree at checkpoint n. The
  // append then leads from this root to the one that includes leaf n + 1.
  in32.previous_checkpoint_proof = w.checkpoints.get_leaf(w.checkpoint_id);
  const vd::VYNCheckpointLeaf next = partial.get_new_checkpoint_leaf();
  in32.append_checkpoint_tree_proof = w.checkpoints.set_leaf(w.checkpoint_id + 1, next.vfhash());
  auto p32 = c.publish_and_prove(T::GenerateRollupStateTransitionProof, in32, {id40}, &id32);
  if (!p32) return std::unexpected(std::move(p32.error()));
  // The id and the stats move on only once the proof succeeded, and they move together, since the
  // next leaf is derived from both the stats and the trees.
  w.checkpoint_id += 1;
  w.stats = next.stats;

  CheckpointResult out;
  out.old_root = in32.previous_checkpoint_proof.root;
  out.new_root = in32.append_checkpoint_tree_proof.new_root;
  out.checkpoint_proof = *p32;
  const auto& common = c.manager.common_data_of(T::GenerateRollupStateTransitionProof);
  // Two separate checks: one looks the circuit up by type in the generic verifier, the other uses
  // the manager's own verifier data. The second runs only if the first passes.
  out.verified = c.verifier.verify_proof_of_type(T::GenerateRollupStateTransitionProof, *p32).has_value() &&
                 varnak2::verify_standard_proof(*p32, c.manager.verifier_data_of(T::GenerateRollupStateTransitionProof), common)
                     .has_value();
  return out;
}

// The header of a no-change proof of the user tree at checkpoint n.
inline vyn_core::GlobalUserTreeAggregatorHeader no_change_header(const SimpleCircuitLibrary& library,
                                                                 const vyn_data::guta::proof_input::GUTANoChangeFullInput& in) {
  auto p = library.get_group_inclusion_proof(T::GUTATwoGUTA, T::GUTATwoGUTA);
  // The same user root goes in as old and new, which states an unchanged tree. It is taken from
  // the proof's own input so that header and proof describe the same checkpoint.
  const VHashOut users = in.checkpoint_leaf.global_state_roots.user_tree_root;
  return {p ? p->root : VHashOut{}, in.checkpoint_tree_proof.root, {users, users, F{0}, F{0}}, {}};
}

// One checkpoint: three registrations and two deployments appended, the user tree
// unchanged, checkpoint n + 1 appended.
template <class Store, class R>
CircuitResult<CheckpointResult> run_checkpoint(Coordinator<Store, R>& c, World& w) {
  // Both lookups are settled before anything is published, so a missing whitelist leaves the store
  // and the world as they were.
  auto reg_whitelist = c.library.get_agg_whitelist(T::AppendUserRegistrationTree);
  auto dep_whitelist = c.library.get_agg_whitelist(T::BatchDeployContracts);
  if (!reg_whitelist) return vyn_rollup_circuit::common::circuit_error(std::move(reg_whitelist));
  if (!dep_whitelist) return vyn_rollup_circuit::common::circuit_error(std::move(dep_whitelist));
  // Must be built before the appends below: leaf() and state_roots() follow the trees, and here
  // they still describe the leaf sealed at checkpoint_id.
  const vyn_data::guta::proof_input::GUTANoChangeFullInput in15{w.checkpoints.get_leaf(w.checkpoint_id),
                                                               {w.leaf().to_compact(), w.state_roots()}};
  VProvingJobDataID id15, id0, id18;
  auto p15 = c.publish_bare_and_prove(T::GUTANoChange, in15, &id15);
  if (!p15) return std::unexpected(std::move(p15.error()));

  const VHashOut reg_old = w.registrations.root();
  const auto reg_append = append_in_subtree(w.registrations, 3, {word_hash(11, 1), word_hash(12, 1), word_hash(13, 1)});
  auto p0 = c.publish_bare_and_prove(T::AppendUserRegistrationTree,
                                     ci::VCAppendUserRegistrationTreeCircuitInput{*reg_whitelist, {reg_append}}, &id0);
  if (!p0) return std::unexpected(std::move(p0.error()));

  const VHashOut dep_old = w.contracts.root();
  // The position in this vector is the leaf index in the tree. Entry 0 stays default because slot
  // 0 is already taken; entries 1 and 2 are hashed and appended from index 1.
  const std::vector<vd::VYNContractLeaf> contracts{{}, {word_hash(21), word_hash(22), 8}, {word_hash(23), word_hash(24), 16}};
  const auto dep_append = append_in_subtree(w.contracts, 1, {contracts[1].vfhash(), contracts[2].vfhash()});
  auto p18 = c.publish_bare_and_prove(T::BatchDeployContracts,
                                      ci::VCBatchDeployContractsCircuitInput{*dep_whitelist, dep_append, contracts}, &id18);
  if (!p18) return std::unexpected(std::move(p18.error()));

  // Each transition pairs the root saved before its append with the present one. Block time grows
  // by one, from 1000 to 1001 in the small world.
  return close_checkpoint(c, w, {id0, {reg_old, w.registrations.root()}}, {id18, {dep_old, w.contracts.root()}}, id15,
                          no_change_header(c.library, in15), w.stats.block_time + 1, word_hash(3, 3, 3, 3));
}

}  // namespace checkpoint_flow
