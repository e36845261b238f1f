// The coordinator circuits through the manager built once for the binary: their shapes,
// the dispatch by circuit type, one checkpoint's jobs proven from stored inputs, and the
// native check of every job type against its stored input, tampered field by field.

#include <gtest/gtest.h>

#include "coordinator_fixture.hpp"
#include "guta_fixture.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_common_circuit/circuits/lookalike.hpp"

namespace {

using namespace coordinator_fixture;
namespace vw = vyn_rollup_circuit::verify_witness;
namespace pi = vyn_data::guta::proof_input;
using vyn_crypto::hash::AggStateTransitionInput;
using vyn_crypto::hash::DummyAggStateTransition;

// Proves the coordinator jobs of one small checkpoint, then repeats the native check against
// altered copies of their stored inputs. Env builds the manager, circuit library and verifier
// once. Flow, also built once, proves registration and deployment jobs, stores each proof for the
// aggregate that depends on it, and closes a checkpoint on top. Later tests look up Flow's proofs
// and input bytes by circuit type. Since both objects are shared by the whole process, a test that
// alters stored data does so in a copy of the store or in one of its own.
const VHashOut WORKER_KEY = hash_of(7);  // (user id, 0, 0, 0)

// The end cap's shape (type C, degree 12, 4 public inputs) without its logic.
using guta_fixture::StandInEndCap;

// Env gives these types a common-data entry in the native verifier, next to the end cap and the
// GUTA whitelist types. A type without an entry is refused with "no common data found", as
// AddL1Deposit is further down.
const std::vector<T> COORDINATOR_TYPES = {T::AppendUserRegistrationTree,
                                          T::AppendUserRegistrationTreeAggregate,
                                          T::BatchDeployContracts,
                                          T::BatchDeployContractsAggregate,
                                          T::GenerateRollupStateTransitionProof,
                                          T::AggUserRegisterDeployContractsGUTA,
                                          T::DummyAppendUserRegistrationTreeAggregate,
                                          T::DummyBatchDeployContractsAggregate};

// The end cap comes first because its verifier data seeds the base library. `library` starts from
// an empty serialised form and is replaced in the constructor, since library_of needs the finished
// manager.
struct Env {
  StandInEndCap end_cap;
  std::unique_ptr<VYNCoordinatorCircuitManager> manager;
  SimpleCircuitLibrary library = SimpleCircuitLibrary::from_serialized({});
  std::unique_ptr<GenericCircuitVerifier> verifier;

  // Builds in dependency order: a base library, the manager from it, the full library from the
  // manager, and last the verifier from that library and a table of common data by type. The table
  // holds pointers into end_cap and the manager, so both have to exist before it is filled.
  Env() {
    vyn_crypto::common::SerializableSimpleCircuitLibrary ser;
    // The manager's own circuits do not exist yet, so the end cap is the one entry the base
    // library can hold here.
    ser.circuits.push_back({T::UserEndCap, VHashOut{vyn_crypto::common::get_circuit_fingerprint_generic(end_cap.data->verifier_data)},
                            vyn_core::AltVerifierOnlyCircuitData::from(end_cap.data->verifier_data)});
    const auto base = SimpleCircuitLibrary::from_serialized(ser);
    manager = std::make_unique<VYNCoordinatorCircuitManager>(VYNCoordinatorCircuitManager::new_with_library(base, WORKER_KEY));
    library = library_of(*manager, end_cap.data->verifier_data);
    std::vector<std::pair<T, const CommonCircuitData*>> types{{T::UserEndCap, &end_cap.data->common_data}};
    for (T t : vyn_rollup_circuit::guta::GUTA_WHITELIST_ORDER) types.emplace_back(t, &manager->common_data_of(t));
    for (T t : COORDINATOR_TYPES) types.emplace_back(t, &manager->common_data_of(t));
    verifier = std::make_unique<GenericCircuitVerifier>(verifier_of(library, types));
  }
};

// Built on the first call and never deleted, so the circuits are built once per process and
// references to them stay valid until it exits.
Env& env() {
  static Env* e = new Env();
  return *e;
}

// ---- shapes and dispatch --------------------------------------------------------------

TEST(CoordinatorCircuits, ShareTheShapesTheirVerifiersExpect) {
  const auto& m = *env().manager;
  // The second and third arguments are the degree bits and the public input count, here 13 and 19.
  // The whole common data is compared, not just these two numbers, so a change in gates or
  // configuration is noticed as well.
  const auto b19 = vyn_common_circuit::circuits::get_lookalike_custom(3, 13, 19);
  for (T t : {T::AppendUserRegistrationTree, T::BatchDeployContracts, T::AppendUserRegistrationTreeAggregate,
              T::BatchDeployContractsAggregate, T::DummyAppendUserRegistrationTreeAggregate,
              T::DummyBatchDeployContractsAggregate, T::GenerateRollupStateTransitionProof})
    EXPECT_TRUE(m.common_data_of(t) == b19.common_data) << vyn_core::name(t);
  // Type 40 is compared by its final circuit, which keeps the 19 public inputs but has degree 12
  // instead of 13.
  const auto c19 = vyn_common_circuit::circuits::get_lookalike_custom(5, 12, 19);
  EXPECT_TRUE(m.agg_register_deploy_guta->final_circuit_data().common_data == c19.common_data);
  EXPECT_EQ(m.common_data_of(T::AppendUserRegistrationTree).degree_bits(), 13u);

  // Type 32 accepts the last minifier's proofs, not the base circuit's.
  const auto& last = m.agg_register_deploy_guta->final_circuit_data();
  EXPECT_EQ(m.agg_register_deploy_guta->fingerprint,
            VHashOut{vyn_crypto::common::get_circuit_fingerprint_generic(last.verifier_data)});
  EXPECT_NE(m.agg_register_deploy_guta->fingerprint, m.agg_register_deploy_guta->base_fingerprint);
  EXPECT_EQ(m.agg_register_deploy_guta->minifier->steps().size(), 2u);
}

TEST(CoordinatorCircuits, DispatchByCircuitType) {
  auto& e = env();
  const auto& m = *e.manager;
  // Types 1 and 19 run on the same circuit instance, so a proof alone does not tell a registration
  // aggregate from a deployment one. The allowed circuit root in the public inputs does;
  // StateTransitionFamily below checks exactly that.
  EXPECT_EQ(m.circuit_instance_of(T::AppendUserRegistrationTreeAggregate), m.circuit_instance_of(T::BatchDeployContractsAggregate));
  EXPECT_EQ(m.circuit_instance_of(T::DummyAppendUserRegistrationTreeAggregate),
            m.circuit_instance_of(T::DummyBatchDeployContractsAggregate));
  EXPECT_NE(m.circuit_instance_of(T::AppendUserRegistrationTreeAggregate), nullptr);
  // GUTA jobs have their own manager inside this one, so the lookup gives a null pointer here,
  // although common_data_of does answer for the GUTA whitelist types.
  EXPECT_EQ(m.circuit_instance_of(T::GUTATwoGUTA), nullptr);

  Jobs<> jobs;
  const auto id = jobs.put_bare_job(T::AddL1Deposit, DummyAggStateTransition{});
  auto r = run(m.worker_prove_mut_async(jobs.store, e.library, id));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "unsupported circuit: AddL1Deposit");
  // A type-32 job with two dependencies stops before any proof is read.
  const auto bad = jobs.put_job(T::GenerateRollupStateTransitionProof, ci::VCVYNCheckpointStateTransitionInput{},
                                {jobs.new_id(T::AggUserRegisterDeployContractsGUTA), jobs.new_id(T::AggUserRegisterDeployContractsGUTA)});
  // The two dependency ids are new and have no stored proof, so an error about the count, not
  // about a missing proof, shows which check runs first.
  EXPECT_EQ(run(m.worker_prove_mut_async(jobs.store, e.library, bad)).error().message, "expected 1 dependency");
  const auto bad40 = jobs.put_job(T::AggUserRegisterDeployContractsGUTA, ci::VCAggUserRegistartionDeployContractsGUTAInput{}, {});
  EXPECT_EQ(run(m.worker_prove_mut_async(jobs.store, e.library, bad40)).error().message, "expected 3 dependencies");
}

// Between 1 and 4 append proofs are accepted, and the test probes just outside both ends, at 0 and
// 5. It calls prove_base directly, so no job or store is involved.
TEST(CoordinatorCircuits, AppendProofCountsAreChecked) {
  const auto& c = *env().manager->register_users;
  Tree reg(24);
  const auto one = append_in_subtree(reg, 0, {hash_of(1)});
  ci::VCAppendUserRegistrationTreeCircuitInput in{hash_of(5), {}};
  EXPECT_EQ(c.prove_base(in, WORKER_KEY).error().message, "cannot provide 0 append proofs");
  // Five copies of one proof are enough: the count is refused before the contents matter.
  in.subtree_append_proofs.assign(5, one);
  EXPECT_EQ(c.prove_base(in, WORKER_KEY).error().message, "cannot provide 5 append proofs, max is 4");
}

// ---- one checkpoint's jobs, proven and checked --------------------------------------

struct Proven {
  // The native check chooses its rules by the circuit type in this id, and the stored input is
  // found through Jobs<>::input_id of it.
  VProvingJobDataID id;
  ProofWithPublicInputs proof;
};

// Does its work in the constructor. `proven` and `inputs` hold one entry per circuit type, so a
// later job replaces an earlier one of the same type; after two registration jobs the second
// remains. A job that fails to prove leaves no entry, which is why tests assert that a type is
// present before they use it.
struct Flow {
  Jobs<> jobs;
  // Changes with each append, so a root that is needed later has to be copied before the next
  // append.
  checkpoint_flow::World world = checkpoint_flow::World::small();
  std::map<T, Proven> proven;
  std::map<T, std::vector<uint8_t>> inputs;  // the stored input of each proven job
  VHashOut reg_whitelist, dep_whitelist;

  // Roots before the first job, between the two jobs and after the second, for each tree. The
  // middle one ends the first transition and starts the second, which is what lets an aggregate
  // join them.
  VHashOut old_reg_root, mid_reg_root, new_reg_root, old_dep_root, mid_dep_root, new_dep_root;

  // Checkpoint n as sealed (the jobs above only prepared the next one), carried to n + 1
  // with the user tree unchanged and dummy registration and deployment aggregates.
  checkpoint_flow::World world_n = checkpoint_flow::World::small();
  // Copied before the close, because world_n.checkpoint_id has moved on by the time a test wants
  // to compare the two.
  uint64_t checkpoint_n = 0;
  // Starts out as an error, so a close that was not reached reads as a failure with a message.
  CircuitResult<checkpoint_flow::CheckpointResult> checkpoint = std::unexpected(CircuitError{"not run"});

  // Proves a no-change GUTA job and a dummy aggregate for each of the two trees, then lets
  // checkpoint_flow prove types 40 and 32 on top of them. Failures are put into `checkpoint`
  // instead of being asserted here, so the test that needs the result can report the message.
  void close_checkpoint() {
    auto& e = env();
    // Uses Flow's own store, so check_with later finds the inputs and proofs of these jobs beside
    // the earlier ones.
    checkpoint_flow::Coordinator<MemoryStore> c{*e.manager, e.library, *e.verifier, jobs.store};
    c.goal = 2;
    auto& world = world_n;
    checkpoint_n = world.checkpoint_id;
    // Pairs the membership proof of the current checkpoint leaf with the contents of that leaf,
    // from which the unchanged user tree root is taken.
    const pi::GUTANoChangeFullInput in15{world.checkpoints.get_leaf(world.checkpoint_id),
                                         {world.leaf().to_compact(), world.state_roots()}};
    VProvingJobDataID id15;
    auto p15 = c.publish_bare_and_prove(T::GUTANoChange, in15, &id15);
    if (!p15) {
      checkpoint = std::unexpected(p15.error());
      return;
    }
    // The last argument tells the two trees apart: false goes with registrations, true with
    // contracts.
    auto reg = checkpoint_flow::dummy_child(c, world.registrations.root(), false);
    auto dep = checkpoint_flow::dummy_child(c, world.contracts.root(), true);
    if (!reg || !dep) {
      checkpoint = std::unexpected(CircuitError{"dummy aggregates failed"});
      return;
    }
    // The header is derived from the same in15 that was just proven. It has to agree with that
    // proof, whose public inputs commit to the header's hash.
    checkpoint = checkpoint_flow::close_checkpoint(c, world, *reg, *dep, id15, checkpoint_flow::no_change_header(e.library, in15),
                                                   world.stats.block_time + 1, hash_of(3, 3, 3, 3));
    // Overwrites whatever an earlier job of the same type left in the maps, so for those types the
    // tests see the checkpoint's own records.
    for (const auto& rec : c.records) {
      proven[rec.type] = {rec.id, rec.proof};
      inputs[rec.type] = jobs.store.bytes.at(Jobs<>::input_id(rec.id).to_fixed_bytes());
    }
  }

  // Proves the job, checks the proof natively against the stored input, then files it under the
  // job's id, where a dependent job looks for it. If proving fails, an empty proof is returned and
  // nothing is stored. If just the native check fails, the failure is reported and the run goes on
  // with the proof.
  Proven prove(const VProvingJobDataID& id) {
    auto& e = env();
    auto p = run(e.manager->worker_prove_mut_async(jobs.store, e.library, id));
    // The streamed part of a gtest expectation is evaluated on failure alone, so p.error() is not
    // touched when p holds a proof.
    EXPECT_TRUE(p.has_value()) << vyn_core::name(id.circuit_type) << ": " << p.error().message;
    if (!p) return {id, {}};
    auto checked = run(vw::verify_witness_and_proof(*e.verifier, jobs.store, *p, id));
    EXPECT_TRUE(checked.has_value()) << vyn_core::name(id.circuit_type) << ": " << checked.error().message;
    jobs.put_proof(id, *p);
    inputs[id.circuit_type] = jobs.store.bytes.at(Jobs<>::input_id(id).to_fixed_bytes());
    proven[id.circuit_type] = {id, *p};
    return {id, *p};
  }

  // The order is binding: a job must be proven and its proof stored before the aggregate that
  // names it as a dependency, and a root must be read right after the append that produced it.
  Flow() {
    auto& e = env();
    // Needed before the first leaf job, because leaf inputs carry the root of their group's
    // allowed circuits and the native check compares it with the library's.
    reg_whitelist = *e.library.get_agg_whitelist(T::AppendUserRegistrationTree);
    dep_whitelist = *e.library.get_agg_whitelist(T::BatchDeployContracts);
    // Registrations: two jobs, the second in the next sub-tree, aggregated.
    old_reg_root = world.registrations.root();
    // Fills slots 3 to 5. The next append starts at 256 in another sub-tree, so each job below
    // needs a single append proof.
    const auto a = append_in_subtree(world.registrations, 3, {hash_of(11, 1), hash_of(12, 1), hash_of(13, 1)});
    mid_reg_root = world.registrations.root();
    const auto b = append_in_subtree(world.registrations, 256, {hash_of(14, 1)});
    new_reg_root = world.registrations.root();
    // By now the tree already stands at new_reg_root. That does no harm, because an append proof
    // carries its own old and new roots.
    const auto p0a = prove(jobs.put_bare_job(T::AppendUserRegistrationTree, ci::VCAppendUserRegistrationTreeCircuitInput{reg_whitelist, {a}}));
    const auto p0b = prove(jobs.put_bare_job(T::AppendUserRegistrationTree, ci::VCAppendUserRegistrationTreeCircuitInput{reg_whitelist, {b}}));
    // The left transition ends at mid_reg_root, where the right one starts, and the dependencies
    // are listed in the same left, right order.
    prove(jobs.put_job(T::AppendUserRegistrationTreeAggregate,
                       AggStateTransitionInput{{old_reg_root, mid_reg_root}, {mid_reg_root, new_reg_root}, true, true},
                       {p0a.id, p0b.id}));
    // Deployments: contracts at slots 1 and 2, then one in the next sub-tree.
    old_dep_root = world.contracts.root();
    // Leaves are matched by position within the sub-tree. Entry 0 is a default leaf for slot 0,
    // which this job does not append, and entries 1 and 2 belong to slots 1 and 2. The lone
    // contract further down goes to slot 256, position 0 of its sub-tree, so its list needs no
    // filler.
    const std::vector<vyn_data::vdata::VYNContractLeaf> leaves{{}, {hash_of(21), hash_of(22), 8}, {hash_of(23), hash_of(24), 0}};
    const auto c = append_in_subtree(world.contracts, 1, {leaves[1].vfhash(), leaves[2].vfhash()});
    mid_dep_root = world.contracts.root();
    const vyn_data::vdata::VYNContractLeaf lone{hash_of(25), hash_of(26), 32};
    const auto d = append_in_subtree(world.contracts, 256, {lone.vfhash()});
    new_dep_root = world.contracts.root();
    const auto p18a = prove(jobs.put_bare_job(T::BatchDeployContracts, ci::VCBatchDeployContractsCircuitInput{dep_whitelist, c, leaves}));
    const auto p18b = prove(jobs.put_bare_job(T::BatchDeployContracts, ci::VCBatchDeployContractsCircuitInput{dep_whitelist, d, {lone}}));
    prove(jobs.put_job(T::BatchDeployContractsAggregate,
                       AggStateTransitionInput{{old_dep_root, mid_dep_root}, {mid_dep_root, new_dep_root}, true, true},
                       {p18a.id, p18b.id}));
    // A dummy aggregate has no child proofs, hence a bare job without dependencies. The two flags
    // are mirrored between the trees.
    prove(jobs.put_bare_job(T::DummyAppendUserRegistrationTreeAggregate, DummyAggStateTransition{new_reg_root, reg_whitelist, false, true}));
    prove(jobs.put_bare_job(T::DummyBatchDeployContractsAggregate, DummyAggStateTransition{new_dep_root, dep_whitelist, true, false}));
    close_checkpoint();
  }
};

// The first caller waits for the whole sequence to be proven; later ones get the same object. A
// single test run on its own therefore still finds its proofs.
Flow& flow() {
  static Flow* f = new Flow();
  return *f;
}

// Reads the 19 public inputs by position: 0 to 3 reward branch, 4 to 7 worker key, 8 to 10 job
// counters, 11 to 14 allowed circuit root, 15 to 18 hash of the old and new tree roots. Aggregates
// and the checkpoint circuit take values from these positions, so moving one breaks them too.
TEST(CoordinatorJobs, LeavesAndAggregatesPublishTheStateTransitionLayout) {
  auto& f = flow();
  ASSERT_TRUE(f.proven.contains(T::AppendUserRegistrationTree));
  // A leaf job has no children, so its reward branch is the hash of two zero hashes.
  const VHashOut zero8 = H::v_two_to_one(VHashOut{}, VHashOut{});
  // Takes four consecutive public inputs as one hash, so with 19 of them i may be at most 15.
  const auto head = [](const ProofWithPublicInputs& p, size_t i) {
    return VHashOut{varnak2::HashOut{{p.public_inputs[i], p.public_inputs[i + 1], p.public_inputs[i + 2], p.public_inputs[i + 3]}}};
  };
  for (T t : {T::AppendUserRegistrationTree, T::BatchDeployContracts}) {
    const auto& p = f.proven.at(t).proof;
    ASSERT_EQ(p.public_inputs.size(), 19u);
    EXPECT_EQ(head(p, 0), zero8);
    EXPECT_EQ(head(p, 4), WORKER_KEY);
  }
  // The map kept the later job, so the transition checked next starts at mid_reg_root and not at
  // old_reg_root.
  const auto& p0 = f.proven.at(T::AppendUserRegistrationTree).proof;  // the second registration job
  EXPECT_EQ(head(p0, 15), H::v_two_to_one(f.mid_reg_root, f.new_reg_root));
  // Position 8 counts deployment jobs and position 9 registration jobs; the deployment leaf below
  // shows the opposite pair, 1 and 0.
  EXPECT_EQ(p0.public_inputs[8].to_canonical_u64(), 0u);
  EXPECT_EQ(p0.public_inputs[9].to_canonical_u64(), 1u);
  const auto& p18 = f.proven.at(T::BatchDeployContracts).proof;
  EXPECT_EQ(p18.public_inputs[8].to_canonical_u64(), 1u);
  EXPECT_EQ(p18.public_inputs[9].to_canonical_u64(), 0u);
  const auto& p1 = f.proven.at(T::AppendUserRegistrationTreeAggregate).proof;
  EXPECT_EQ(head(p1, 15), H::v_two_to_one(f.old_reg_root, f.new_reg_root));
  // The two registration leaves contribute 1 + 1 = 2; the aggregate's own job is not counted in
  // this position.
  EXPECT_EQ(p1.public_inputs[9].to_canonical_u64(), 2u);
  EXPECT_EQ(head(f.proven.at(T::BatchDeployContractsAggregate).proof, 11), f.dep_whitelist);
}

TEST(CoordinatorJobs, ContractLeavesMustMatchTheirSlots) {
  auto& f = flow();
  Tree contracts(24);
  const vyn_data::vdata::VYNContractLeaf leaf{hash_of(31), hash_of(32), 4};
  // The append proof itself is sound. What does not fit is the leaf list, where entry 0 should
  // belong to slot 0, so proving has to end in an error and not in a proof.
  const auto c = append_in_subtree(contracts, 1, {leaf.vfhash()});
  // Entry 0 holds the contract appended at slot 1: the witness is unsatisfiable.
  auto r = env().manager->deploy_contracts->prove_base({f.dep_whitelist, c, {leaf}}, WORKER_KEY);
  EXPECT_FALSE(r.has_value());
}

TEST(CoordinatorJobs, ACheckpointIsProvenAndAppended) {
  auto& f = flow();
  const auto& out = f.checkpoint;
  ASSERT_TRUE(out.has_value()) << out.error().message;
  const auto& world = f.world_n;
  EXPECT_TRUE(out->verified);
  EXPECT_EQ(world.checkpoint_id, f.checkpoint_n + 1);
  EXPECT_EQ(out->new_root, world.checkpoints.root());
  const auto& pis = out->checkpoint_proof.public_inputs;
  ASSERT_EQ(pis.size(), 19u);
  // In a checkpoint proof the last eight values are two plain roots, the old one at 11 and the new
  // one at 15. The aggregates keep an allowed circuit root and a transition hash there.
  for (size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(pis[11 + j], out->old_root.hash.elements[j]);
    EXPECT_EQ(pis[15 + j], out->new_root.hash.elements[j]);
  }
  // Counters: one aggregation job below the aggregate; each dummy counts its tree's flag.
  EXPECT_EQ(pis[8].to_canonical_u64(), 1u);
  EXPECT_EQ(pis[9].to_canonical_u64(), 1u);
  EXPECT_EQ(pis[10].to_canonical_u64(), 1u);
  // The statistics in the new checkpoint repeat the GUTA job count seen at public input 10.
  EXPECT_EQ(world.stats.pm_jobs_completed.gutas_completed, 1u);
  EXPECT_EQ(world.stats.da_challenges_claimed, (std::array<uint64_t, 14>{}));
  // A new small world supplies the earlier block time, since world_n has already been advanced.
  EXPECT_EQ(world.stats.block_time, checkpoint_flow::World::small().stats.block_time + 1);
}

// A checkpoint takes the header's node values as the user tree's roots, so the node must be
// the root. Here a single user's aggregate (its leaf, level 24) is offered for a checkpoint
// whose previous leaf names that user's old leaf value as the user tree root: every value
// chains, only the node is wrong.
TEST(CoordinatorJobs, ACheckpointTakesOnlyTheUserTreeRoot) {
  // Gives the refusal below its meaning: the same circuits do close a checkpoint when the header
  // names the root node.
  ASSERT_TRUE(flow().checkpoint.has_value()) << flow().checkpoint.error().message;  // the root's header proves
  auto& e = env();
  Jobs<> jobs;
  jobs.goal = 3;
  checkpoint_flow::Coordinator<MemoryStore> c{*e.manager, e.library, *e.verifier, jobs.store};
  c.goal = 3;
  checkpoint_flow::World w = checkpoint_flow::World::small();
  const uint64_t user = 5;
  // Keeps the leaf's old and new values, which are offered later in place of the old and new user
  // tree roots.
  const auto change = w.users.set_leaf(user, hash_of(3105, 3));
  auto roots = w.state_roots();
  roots.user_tree_root = change.old_value;
  // Rewrites the current checkpoint leaf so that its user tree root is the leaf's old value. This
  // has to come before the membership proof is taken, or that proof would lead to the former
  // checkpoint root.
  w.checkpoints.set_leaf(w.checkpoint_id, vyn_data::vdata::VYNCheckpointLeaf{roots.vfhash(), w.stats}.vfhash());

  const vyn_core::GUTAStats stats{F{1}, F{2}, F{3}, F{4}};
  pi::VerifyEndCapSimpleStandardInput cap;
  cap.guta_stats = stats;
  cap.checkpoint_historical_merkle_proof = w.checkpoints.get_leaf(w.checkpoint_id);
  // `first` is the historical root, the one the end cap's session is taken to have run against;
  // `second` would be the current root.
  cap.checkpoint_root =
      vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(cap.checkpoint_historical_merkle_proof).first;
  const VProvingJobDataID cap_id = c.new_id(T::UserEndCap);
  // Stored before the aggregation job is published, because that job fetches the end cap proof by
  // cap_id.
  jobs.put_proof(cap_id, e.end_cap.prove({change.old_value, change.new_value, cap.checkpoint_root, F{user}}, stats));
  const VHashOut whitelist = e.manager->guta_manager->guta_whitelist_root;
  VProvingJobDataID leaf_id;
  auto leaf = c.publish_and_prove(T::GUTASingleEndCap,
                                  pi::VerifySingleEndCapInput{whitelist, cap, change.old_value, change.new_value, F{user}},
                                  {cap_id}, &leaf_id);
  ASSERT_TRUE(leaf.has_value()) << leaf.error().message;
  // Has to agree with what the single-end-cap proof commits to. It names node 5 at level 24, a
  // leaf, whereas the tree's root is index 0 at level 0.
  const vyn_core::GlobalUserTreeAggregatorHeader header{
      whitelist, w.checkpoints.root(), {change.old_value, change.new_value, F{user}, F{24}}, stats};

  auto reg = checkpoint_flow::dummy_child(c, w.registrations.root(), false);
  auto dep = checkpoint_flow::dummy_child(c, w.contracts.root(), true);
  ASSERT_TRUE(reg && dep);
  const auto out = checkpoint_flow::close_checkpoint(c, w, *reg, *dep, leaf_id, header, w.stats.block_time + 1,
                                                     hash_of(3, 3, 3, 3));
  ASSERT_FALSE(out.has_value()) << "a checkpoint of user " << user << "'s leaf as the user tree was proven";
  // The aggregation below it proves; the checkpoint circuit is what refuses.
  EXPECT_EQ(c.records.back().type, T::AggUserRegisterDeployContractsGUTA);
}

// ---- native checks ----------------------------------------------------------------------

// Runs the check of a proven job with its stored input replaced by `record`.
template <class R>
std::string check_with(T t, const R& record) {
  auto& f = flow();
  const Proven& p = f.proven.at(t);
  Jobs<> copy;
  copy.store = f.jobs.store;
  copy.replace_input(p.id, record);
  return error_text(run(vw::verify_witness_and_proof(*env().verifier, copy.store, p.proof, p.id)));
}

// Decodes the bytes kept when the job was proven. R has to be the record type published for t,
// including the dependency wrapper for jobs that have dependencies.
template <class R>
R stored(T t) {
  return *vyn_core::decode_record<R>(flow().inputs.at(t));
}

// Each case alters one field of a proven record and expects the text belonging to that field, so
// the tests pin which check answers and not just that one does.
TEST(NativeChecks, StateTransitionFamily) {
  using In0 = ci::VCAppendUserRegistrationTreeCircuitInput;
  using In18 = ci::VCBatchDeployContractsCircuitInput;
  using WithDeps = vyn_crypto::hash::CircuitInputWithDependencies<AggStateTransitionInput>;
  auto& f = flow();
  for (T t : {T::AppendUserRegistrationTree, T::BatchDeployContracts, T::AppendUserRegistrationTreeAggregate,
              T::BatchDeployContractsAggregate, T::DummyAppendUserRegistrationTreeAggregate,
              T::DummyBatchDeployContractsAggregate})
    ASSERT_TRUE(f.proven.contains(t));

  auto in0 = stored<In0>(T::AppendUserRegistrationTree);
  // The unchanged record has been decoded and encoded again and still passes, so the refusals that
  // follow are not caused by the round trip.
  EXPECT_EQ(check_with(T::AppendUserRegistrationTree, in0), "ok");
  auto w0 = in0;
  w0.register_users_circuit_whitelist = hash_of(1);
  EXPECT_EQ(check_with(T::AppendUserRegistrationTree, w0), "invalid register users circuit whitelist");
  auto r0 = in0;
  // The transition hash is recomputed from the roots in the append proofs, so a different end root
  // no longer matches public inputs 15 to 18.
  r0.subtree_append_proofs[0].top_line_proof.new_root = hash_of(2);
  EXPECT_EQ(check_with(T::AppendUserRegistrationTree, r0), "invalid state transition hash");
  auto e0 = in0;
  // With no append proof there is no first or last root to hash; the list is refused by its count,
  // with the text prove_base also gives.
  e0.subtree_append_proofs.clear();
  EXPECT_EQ(check_with(T::AppendUserRegistrationTree, e0), "cannot provide 0 append proofs");

  auto in18 = stored<In18>(T::BatchDeployContracts);
  auto w18 = in18;
  w18.deploy_contract_circuit_whitelist = hash_of(1);
  EXPECT_EQ(check_with(T::BatchDeployContracts, w18), "invalid deploy contract circuit whitelist");
  auto r18 = in18;
  // Here the old root is changed, where the registration case changed the new one: both ends enter
  // the hash.
  r18.subtree_append_proof.top_line_proof.old_root = hash_of(2);
  EXPECT_EQ(check_with(T::BatchDeployContracts, r18), "invalid state transition hash");
  // Another record's bytes: the decoder's error, not a check text.
  const std::string undecodable = check_with(T::BatchDeployContracts, in0);
  EXPECT_NE(undecodable, "ok");
  EXPECT_NE(undecodable, "invalid deploy contract circuit whitelist");
  EXPECT_NE(undecodable, "invalid state transition hash");

  for (T t : {T::AppendUserRegistrationTreeAggregate, T::BatchDeployContractsAggregate}) {
    auto in = stored<WithDeps>(t);
    auto ends = in;
    // The right end is the end of the combined transition, so it enters the hash directly.
    ends.input.right_input.state_transition_end = hash_of(3);
    EXPECT_EQ(check_with(t, ends), "invalid state transition hash");
    auto deps = in;
    // Repeats an id whose proof is stored, so the dependency can be found and the count of three
    // is what is wrong.
    deps.dependencies.push_back(deps.dependencies[0]);
    EXPECT_EQ(check_with(t, deps), "invalid dependency count in two end guta input");
  }
  // 1 and 19 differ only in the leaf whose fingerprint forms the allowed root: a
  // registration aggregate checked as a deployment aggregate is refused.
  {
    const Proven& p = f.proven.at(T::AppendUserRegistrationTreeAggregate);
    auto as19 = p.id;
    as19.circuit_type = T::BatchDeployContractsAggregate;
    Jobs<> copy;
    copy.store = f.jobs.store;
    // The input's key follows from the id, type included, so the bytes have to be placed again
    // under the type 19 id. The proof still verifies because both types share one circuit, and the
    // check gets as far as comparing the allowed root.
    copy.store.bytes[Jobs<>::input_id(as19).to_fixed_bytes()] = f.inputs.at(T::AppendUserRegistrationTreeAggregate);
    EXPECT_EQ(error_text(run(vw::verify_witness_and_proof(*env().verifier, copy.store, p.proof, as19))),
              "invalid allowed circuit hashes root");
  }
  for (T t : {T::DummyAppendUserRegistrationTreeAggregate, T::DummyBatchDeployContractsAggregate}) {
    auto in = stored<DummyAggStateTransition>(t);
    auto root = in;
    root.allowed_circuit_hashes_root = hash_of(4);
    EXPECT_EQ(check_with(t, root), "invalid allowed circuit hashes root");
    auto tr = in;
    tr.state_transition_hash = hash_of(5);
    EXPECT_EQ(check_with(t, tr), "invalid transition");
    // The flags are not read: 48 and 54 are checked alike.
    auto flags = in;
    flags.is_deploy_contracts = !flags.is_deploy_contracts;
    EXPECT_EQ(check_with(t, flags), "ok");
  }
}

TEST(NativeChecks, AggregationAndCheckpoint) {
  using In40 = vyn_crypto::hash::CircuitInputWithDependencies<ci::VCAggUserRegistartionDeployContractsGUTAInput>;
  using In32 = vyn_crypto::hash::CircuitInputWithDependencies<ci::VCVYNCheckpointStateTransitionInput>;
  auto& f = flow();
  // Type 32 is proven last and depends on type 40, so its presence means the inputs of both were
  // recorded.
  ASSERT_TRUE(f.proven.contains(T::GenerateRollupStateTransitionProof)) << f.checkpoint.error().message;
  auto in40 = stored<In40>(T::AggUserRegisterDeployContractsGUTA);
  EXPECT_EQ(check_with(T::AggUserRegisterDeployContractsGUTA, in40), "ok");
  auto h40 = in40;
  // The header's hash is part of the type 40 transition hash, so changing a single statistic is
  // enough to break the match.
  h40.input.guta_proof_header.stats.fees_collected = F{1};
  EXPECT_EQ(check_with(T::AggUserRegisterDeployContractsGUTA, h40), "invalid state transition hash");
  // The dummies' and the no-change proof's commitments coincide (same worker, no
  // children); an aggregate's does not. Each position names its own refusal.
  const VProvingJobDataID agg_id = f.proven.at(T::AppendUserRegistrationTreeAggregate).id;
  const char* texts[3] = {"invalid user registration proof", "invalid deploy contracts proof", "invalid guta proof"};
  for (size_t i = 0; i < 3; ++i) {
    auto other = in40;
    other.dependencies[i] = agg_id;
    EXPECT_EQ(check_with(T::AggUserRegisterDeployContractsGUTA, other), texts[i]);
  }
  auto missing = in40;
  // No job uses this task index, so the lookup fails and the missing proof is reported instead of
  // a mismatch.
  missing.dependencies[1].task_index = 999999;
  EXPECT_EQ(check_with(T::AggUserRegisterDeployContractsGUTA, missing), "no proof stored");
  auto count = in40;
  count.dependencies.pop_back();
  EXPECT_EQ(check_with(T::AggUserRegisterDeployContractsGUTA, count), "expected 3 dependencies");
  {
    // A dependency whose stored proof is too short to carry a reward branch and leaf.
    Jobs<> copy;
    copy.store = f.jobs.store;
    auto shortened = copy.store.proofs.at(in40.dependencies[0].to_fixed_bytes());
    // Reward branch and reward leaf occupy public inputs 0 to 7, eight values, so seven is one
    // short of the minimum.
    shortened.public_inputs.resize(7);
    copy.store.proofs[in40.dependencies[0].to_fixed_bytes()] = shortened;
    const Proven& p = f.proven.at(T::AggUserRegisterDeployContractsGUTA);
    EXPECT_EQ(error_text(run(vw::verify_witness_and_proof(*env().verifier, copy.store, p.proof, p.id))),
              "invalid dependency proof public input length");
  }

  auto in32 = stored<In32>(T::GenerateRollupStateTransitionProof);
  EXPECT_EQ(check_with(T::GenerateRollupStateTransitionProof, in32), "ok");
  auto old32 = in32;
  // Old and new root are separate public inputs in this proof, so each has its own error text,
  // unlike the single transition hash of the aggregates.
  old32.input.previous_checkpoint_proof.root = hash_of(6);
  EXPECT_EQ(check_with(T::GenerateRollupStateTransitionProof, old32), "invalid old checkpoint tree root");
  auto new32 = in32;
  new32.input.append_checkpoint_tree_proof.new_root = hash_of(7);
  EXPECT_EQ(check_with(T::GenerateRollupStateTransitionProof, new32), "invalid new checkpoint tree root");
  auto deps32 = in32;
  deps32.dependencies.push_back(deps32.dependencies[0]);
  // The native check words its count error differently from the prover, which says "expected 1
  // dependency" for the same rule.
  EXPECT_EQ(check_with(T::GenerateRollupStateTransitionProof, deps32), "expected 1 dependencies");
}

TEST(NativeChecks, FrameRefusesBeforeReadingTheStore) {
  auto& e = env();
  auto& f = flow();
  const Proven& p = f.proven.at(T::AppendUserRegistrationTree);
  // The witness is read from data type 0, index 0 whatever the id says.
  auto other = p.id.with_data(vyn_core::ProvingJobDataType::InputWitness, 3);
  EXPECT_EQ(error_text(run(vw::verify_witness_and_proof(*e.verifier, f.jobs.store, p.proof, other))), "ok");

  // Stays empty, so an attempted read would show in the counter and could not supply an input
  // either.
  Jobs<> empty;
  // Checks the proof as type t and expects the read counter to stay at zero. The id is passed by
  // value, so setting its type does not alter the caller's copy.
  const auto count = [&](T t, const ProofWithPublicInputs& proof, VProvingJobDataID id) {
    empty.store.reads = 0;
    id.circuit_type = t;
    const std::string r = error_text(run(vw::verify_witness_and_proof(*e.verifier, empty.store, proof, id)));
    EXPECT_EQ(empty.store.reads, 0u) << r;
    return r;
  };
  // A proof checked under another type fails verification; an unknown type has no common data.
  EXPECT_NE(count(T::BatchDeployContractsAggregate, p.proof, p.id), "ok");
  EXPECT_EQ(count(T::AddL1Deposit, p.proof, p.id), "no common data found for circuit type AddL1Deposit");
  auto shorter = p.proof;
  // Leaves 18 public inputs where the common data calls for 19, so verification itself refuses the
  // proof.
  shorter.public_inputs.pop_back();
  EXPECT_NE(count(T::AppendUserRegistrationTree, shorter, p.id), "ok");

  // A verifier that knows a type's shape and verifier data: a proof of the stand-in
  // under type 6 has no arm and is refused (nothing binds it to stored data); under
  // types 7 and 32 it verifies but has the wrong count. None of these reads the store.
  std::vector<std::pair<T, VerifierOnlyCircuitData>> entries;
  for (T t : {T::UserEndCap, T::GUTATwoEndCap, T::GenerateRollupStateTransitionProof})
    entries.emplace_back(t, e.end_cap.data->verifier_data);
  const auto lib = SimpleCircuitLibrary::from_serialized(*vyn_crypto::common::assemble_circuit_library(entries));
  const auto* cd = &e.end_cap.data->common_data;
  auto sneaky = verifier_of(lib, {{T::UserEndCap, cd}, {T::GUTATwoEndCap, cd}, {T::GenerateRollupStateTransitionProof, cd}});
  varnak2::PartialWitness pw;
  ASSERT_TRUE(pw.set_hash_target(e.end_cap.statement, hash_of(1, 2, 3, 4).hash).has_value());
  auto end_cap_proof = varnak2::prove(*e.end_cap.data, std::move(pw));
  ASSERT_TRUE(end_cap_proof.has_value());
  const std::vector<std::pair<T, std::string>> cases{
      {T::UserEndCap, "unsupported circuit: UserEndCap"},
      {T::GUTATwoEndCap, "invalid public input length"},
      {T::GenerateRollupStateTransitionProof, "invalid rollup state transition proof"}};
  for (const auto& [t, text] : cases) {
    // A default id with just the type set is enough, because the refusal comes before anything is
    // looked up by it.
    VProvingJobDataID id;
    id.circuit_type = t;
    empty.store.reads = 0;
    EXPECT_EQ(error_text(run(vw::verify_witness_and_proof(sneaky, empty.store, *end_cap_proof, id))), text);
    EXPECT_EQ(empty.store.reads, 0u);
  }
}

}  // namespace
