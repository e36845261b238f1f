// Every aggregation job type proven from stored inputs with small state, through the
// manager built once for the binary, and verified natively; the shapes and the whitelist
// the circuits share; and the jobs that must fail with an error and no proof.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <bit>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "varnak2/gates/noop.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_common_circuit/circuits/lookalike.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_core/network.hpp"
#include "vyn_rollup_circuit/guta/manager.hpp"
#include "vyn_rollup_circuit/ups/session_circuit_set.hpp"

#include "guta_fixture.hpp"

namespace {

using namespace guta_fixture;
using namespace vyn_rollup_circuit::guta;
using F = field::GoldilocksField;
using T = ProvingJobCircuitType;
using H = vyn_crypto::hash::PoseidonHash;
namespace vd = vyn_data::vdata;

// Proves GUTA aggregation jobs from stored inputs and compares their public inputs with values
// recomputed natively. A test changes leaves of the user tree, makes the child proofs, publishes a
// job that names them as dependencies, proves it through the manager, and checks header hash,
// counters, reward branch and worker key. Jobs that must fail are matched on their error. The
// environment is built on first use and never freed, and its user tree carries over from test to
// test, so expectations are derived from trees and roots captured within the same test.
Env& env() {
  static Env* e = new Env();
  return *e;
}

// Proves, verifies natively and stores the proof as the job's output.
ProofWithPublicInputs prove_ok(Env& e, const VProvingJobDataID& id) {
  auto p = e.prove_verified(id);
  EXPECT_TRUE(p.has_value()) << vyn_core::name(id.circuit_type) << ": " << p.error().what();
  // After a failure the test goes on with an empty proof; expect_guta_proof then stops at its size
  // assertion instead of indexing into nothing.
  return p ? std::move(*p) : ProofWithPublicInputs{};
}

// Builds the header a join's proof has to commit to: the shared whitelist and checkpoint roots,
// the change of the lowest node above both altered leaves, and the given statistics.
GlobalUserTreeAggregatorHeader join_header(const Join& j, const VHashOut& root, const GUTAStats& s) {
  return {env().manager->guta_whitelist_root, root, {j.old_value, j.new_value, F{j.index}, F{j.level}}, s};
}

// Layout of the 15 public inputs: 0 to 3 reward branch, 4 to 7 worker key, 8 to 10 job counters,
// 11 to 14 header hash. The size is asserted first because the other checks index up to 14. A
// failed ASSERT in a helper leaves the helper, not the calling test.
void expect_guta_proof(const ProofWithPublicInputs& p, const GlobalUserTreeAggregatorHeader& header,
                       std::array<uint64_t, 3> jobs, const VHashOut& reward_branch) {
  ASSERT_EQ(p.public_inputs.size(), GUTA_PUBLIC_INPUTS);
  EXPECT_EQ(pis_hash(p, 11), header.vfhash());
  EXPECT_EQ(counters(p), jobs);
  EXPECT_EQ(pis_hash(p, 0), reward_branch);
  EXPECT_EQ(pis_hash(p, 4), WORKER_KEY);
}

void expect_error(const CircuitResult<ProofWithPublicInputs>& r, const std::string& part) {
  // Has to be fatal, since error() may not be read from a result that holds a proof.
  ASSERT_FALSE(r.has_value()) << "a proof where an error was expected";
  EXPECT_NE(r.error().message.find(part), std::string::npos) << r.error().message;
}

// The eight values in SA and SB all differ, so statistics taken from the wrong child or field
// change the header hash.
const GUTAStats SA{F{1}, F{2}, F{3}, F{4}};
const GUTAStats SB{F{10}, F{20}, F{30}, F{40}};

// ---- shapes and whitelist -------------------------------------------------------------

TEST(GutaShapes, EveryFinalProofHasTheOneAggregationShape) {
  Env& e = env();
  // Degree 13 with 15 public inputs. Aggregation circuits take one another's proofs as children,
  // which works because the whitelisted types share this one shape.
  const auto guta = vyn_common_circuit::circuits::get_lookalike_custom(2, 13, 15).common_data;
  EXPECT_EQ(e.manager->guta_common_data, guta);
  EXPECT_EQ(e.manager->guta_cap_height, 4u);
  for (T t : GUTA_WHITELIST_ORDER) {
    SCOPED_TRACE(std::string(vyn_core::name(t)));
    const auto& c = e.manager->common_data_of(t);
    EXPECT_EQ(c, guta);
    EXPECT_EQ(c.degree_bits(), 13u);
    EXPECT_EQ(c.num_public_inputs, 15u);
  }
  // End caps have a different shape, degree 12 with 4 public inputs, so a circuit has to be built
  // for the kind of child it takes.
  const auto end_cap = vyn_common_circuit::circuits::get_lookalike_custom(4, 12, 4).common_data;
  EXPECT_EQ(e.manager->end_cap_common_data, end_cap);
  EXPECT_EQ(e.end_cap.data->common_data, end_cap) << "the stand-in has the end cap's shape";
}

TEST(GutaShapes, TheSessionEndCapHasTheShapeTheAggregationVerifies) {
  const auto set = vyn_rollup_circuit::ups::UPSSessionCircuitSet::new_with_config(vyn_core::VYN_NETWORK_ID);
  EXPECT_EQ(set.end_cap_circuit.output_circuit_data().common_data, env().manager->end_cap_common_data);
}

TEST(GutaShapes, WhitelistTreeInProtocolOrder) {
  Env& e = env();
  const auto& m = *e.manager;
  ASSERT_EQ(m.guta_inclusion_proofs.size(), 11u);
  for (size_t i = 0; i < 11; ++i) {
    const auto& p = m.guta_inclusion_proofs[i];
    // The position in GUTA_WHITELIST_ORDER is the position in the tree; reordering that list
    // changes the whitelist root and with it the header hashes.
    EXPECT_EQ(p.index, i);
    // Four siblings mean a tree of 16 slots, of which 11 are taken by circuit types.
    EXPECT_EQ(p.siblings.size(), 4u);
    EXPECT_EQ(p.root, m.guta_whitelist_root);
    EXPECT_EQ(vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(p).second, m.guta_whitelist_root);
    EXPECT_EQ(p.value, m.fingerprint_of(GUTA_WHITELIST_ORDER[i]));
  }
  // Type 10 sits at index 3 and type 9 at index 4, so the order cannot be derived from the type
  // numbers.
  EXPECT_EQ(m.inclusion_proof_of(T::GUTALeftGUTARightEndCap).index, 3u);
  EXPECT_EQ(m.inclusion_proof_of(T::GUTALeftEndCapRightGUTA).index, 4u);
  // The whitelist holds the fingerprint of the final circuit, whose proofs are handed on, and not
  // that of the base circuit.
  EXPECT_EQ(m.inclusion_proof_of(T::GUTATwoGUTAWithCheckpointUpgrade).value, m.two_guta_upgrade.fingerprint);
  EXPECT_NE(m.two_guta_upgrade.fingerprint, m.two_guta_upgrade.base_fingerprint);
  auto lib_root = e.library.get_group_inclusion_proof(T::GUTATwoGUTA, T::GUTATwoGUTA);
  ASSERT_TRUE(lib_root.has_value());
  // Proving takes the library as an argument while the headers expected in these tests use the
  // manager's root, so the two have to agree.
  EXPECT_EQ(lib_root->root, m.guta_whitelist_root);
  EXPECT_EQ(m.end_cap_fingerprint, e.base_library.internal_get_basic_info(T::UserEndCap)->get().fingerprint);
}

TEST(GutaShapes, BuildsAreDeterministic) {
  Env& e = env();
  const auto& m = *e.manager;
  // Fingerprints feed the whitelist root. If a rebuild with the same parameters gave another one,
  // two processes would not accept each other's proofs.
  EXPECT_EQ(GUTAVerifySingleEndCapCircuit::create(m.end_cap_common_data, m.end_cap_cap_height, m.end_cap_fingerprint).fingerprint,
            m.single_end_cap.fingerprint);
  EXPECT_EQ(GUTANoChangeCircuit::create(CHECKPOINT_TREE_HEIGHT).fingerprint, m.no_change.fingerprint);
  EXPECT_EQ(GUTAVerifyTwoGUTAUpgradeCheckpointCircuit::create(m.guta_common_data, m.guta_cap_height).fingerprint,
            m.two_guta_upgrade.fingerprint);
}

TEST(GutaManager, RefusesTypesItDoesNotServe) {
  Env& e = env();
  for (auto [t, n] : {std::pair{T::UserEndCap, "UserEndCap"}, std::pair{T{16}, ""},
                      std::pair{T::AggUserRegisterDeployContractsGUTA, "AggUserRegisterDeployContractsGUTA"}}) {
    // Nothing is stored under these ids, so the refusal has to come from the type itself.
    auto r = e.prove(e.new_id(t));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "unsupported circuit: " + std::string(vyn_core::name(t)));
    if (*n) EXPECT_EQ(std::string(vyn_core::name(t)), n);
  }
}

// ---- jobs -----------------------------------------------------------------------------

TEST(GutaJobs, LeavesJoinsAndTheTopLine) {
  Env& e = env();
  const VHashOut R = e.checkpoints.root();
  // 6 is 0110 and 9 is 1001 in binary; they first differ in bit 3, so their paths meet 4 levels
  // above the leaves, at level 24 - 4 = 20.
  const Join j = change_two(e.users, 6, seeded(6), 9, seeded(9));
  ASSERT_EQ(j.level, 20);
  // The 2 is the index of the last checkpoint leaf in this tree, so the child is proven against
  // the current root R.
  const auto a = e.single(j.nca.child_a, e.checkpoints, 2, SA);
  // This job has no aggregation child: the reward branch is the hash of zeros, and the third
  // counter holds 1 for the job itself.
  expect_guta_proof(a.proof, a.header, {0, 0, 1}, EIGHT_ZEROS);
  const auto b = e.single(j.nca.child_b, e.checkpoints, 2, SB);

  // Another reward leaf changes only public inputs 4 to 7.
  auto other = run(e.manager->single_end_cap.prove_with_proof_store_async(e.store, e.library, a.id, hash_of(1, 2, 3, 4)));
  ASSERT_TRUE(other.has_value()) << other.error().what();
  for (size_t i = 0; i < 15; ++i)
    if (i < 4 || i > 7) EXPECT_EQ(other->public_inputs[i], a.proof.public_inputs[i]) << i;
  EXPECT_EQ(pis_hash(*other, 4), hash_of(1, 2, 3, 4));

  using vyn_data::guta::proof_input::VerifyTwoGUTAProofGadgetStandardInputSimple;
  const VerifyTwoGUTAProofGadgetStandardInputSimple two{R, R, SA, SB, j.nca};
  const auto two_id = e.put_job(T::GUTATwoGUTA, two, {a.id, b.id});
  const auto p8 = prove_ok(e, two_id);
  const auto h8 = join_header(j, R, SA.combine_with(SB));
  // The third counter is 1 + 1 for the children plus 1 for this job, and the reward branch hashes
  // the children's nodes in left, right order.
  expect_guta_proof(p8, h8, {0, 0, 3}, H::v_two_to_one(node_of(a.proof), node_of(b.proof)));
  // The jobs below name two_id as a dependency, so its proof has to be in the store under that id.
  e.store.proofs[two_id.to_fixed_bytes()] = p8;

  // Collects one sibling per level from the join's node at level 20 up to the root, 20 in total.
  const auto siblings = line_siblings(j.after, j.index, j.level, j.level);
  const vyn_data::guta::proof_input::VerifyGUTAToCapCircuitInputSimple to_cap{h8, siblings};
  const auto p13 = prove_ok(e, e.put_job(T::GUTAVerifyToCap, to_cap, {two_id}));
  const auto h13 = to_cap.get_new_guta_header();
  EXPECT_EQ(h13.state_transition.new_node_value, j.after.root());
  // The counter goes from 3 to 4. With a single child, the right half of the reward branch is a
  // zero hash.
  expect_guta_proof(p13, h13, {0, 0, 4}, H::v_two_to_one(node_of(p8), VHashOut{}));

  // Failures: each an error and no proof.
  VerifyTwoGUTAProofGadgetStandardInputSimple other_root = two;
  // Both children committed to R, so an older root claimed for b contradicts the header hash in
  // b's proof.
  other_root.b_checkpoint_tree_root = e.checkpoints_old.root();
  expect_error(e.prove(e.put_job(T::GUTATwoGUTA, other_root, {a.id, b.id})), "");
  // With the children swapped, each proof faces the statistics and node change of the other one.
  expect_error(e.prove(e.put_job(T::GUTATwoGUTA, two, {b.id, a.id})), "");
  const auto stray = e.make_end_cap(j.nca.child_a, e.checkpoints, 2, SA);
  VProvingJobDataID disguised = stray.id;
  disguised.circuit_type = T::GUTASingleEndCap;
  // Files an end cap proof under the id of an aggregation type. The type passes the whitelist
  // lookup, but the proof has 4 public inputs instead of 15, so its shape gives it away.
  e.store.proofs[disguised.to_fixed_bytes()] = e.store.proofs[stray.id.to_fixed_bytes()];
  expect_error(e.prove(e.put_job(T::GUTATwoGUTA, two, {disguised, b.id})), "does not have the shape");
  // Under its own type the end cap is stopped earlier, at the lookup, because it is not a
  // permitted child of this circuit.
  expect_error(e.prove(e.put_job(T::GUTAVerifyToCap, to_cap, {stray.id})),
               "could not find inclusion proof for parent = GUTAVerifyToCap, child = UserEndCap");
  expect_error(e.prove(e.put_job(T::GUTAVerifyToCap, to_cap, {two_id, two_id})), "invalid dependency count in guta to cap input");
}

TEST(GutaJobs, EndCapPairsAndMixedJoins) {
  Env& e = env();
  const VHashOut R = e.checkpoints.root();
  // Sibling leaves; the second end cap ran against an older checkpoint root.
  const Join j = change_two(e.users, 20, seeded(20), 21, seeded(21));
  ASSERT_EQ(j.level, 23);
  const auto ea = e.make_end_cap(j.nca.child_a, e.checkpoints, 2, SA);
  // This end cap's membership proof leads from the root at checkpoint 0 to the current one, which
  // is why the joined header names R alone.
  const auto eb = e.make_end_cap(j.nca.child_b, e.checkpoints, 0, SB);
  const vyn_data::guta::proof_input::VerifyTwoEndCapCircuitInput two{e.manager->guta_whitelist_root, ea.input, eb.input,
                                                                     j.nca};
  const auto p7 = prove_ok(e, e.put_job(T::GUTATwoEndCap, two, {ea.id, eb.id}));
  // End caps are not counted as jobs and bring no reward node, so the counter is 1 and the branch
  // stays the hash of zeros.
  expect_guta_proof(p7, join_header(j, R, SA.combine_with(SB)), {0, 0, 1}, EIGHT_ZEROS);
  expect_error(e.prove(e.put_job(T::GUTATwoEndCap, two, {ea.id})), "invalid dependency count in two end cap input");

  // Type 9: end cap first; type 10: aggregation proof first.
  const Join j9 = change_two(e.users, 40, seeded(40), 44, seeded(44));
  const auto e9 = e.make_end_cap(j9.nca.child_a, e.checkpoints, 1, SA);
  const auto g9 = e.single(j9.nca.child_b, e.checkpoints, 2, SB);
  const vyn_data::guta::proof_input::VerifyLeftEndCapRightGUTAInputSimple in9{R, SB, e9.input, j9.nca};
  const auto p9 = prove_ok(e, e.put_job(T::GUTALeftEndCapRightGUTA, in9, {e9.id, g9.id}));
  // Just the aggregation child has a reward node. It goes into the left half although it is the
  // right child here, so types 9 and 10 form the branch alike.
  const VHashOut branch9 = H::v_two_to_one(node_of(g9.proof), VHashOut{});
  expect_guta_proof(p9, join_header(j9, R, SA.combine_with(SB)), {0, 0, 2}, branch9);
  // Dependencies are read in left, right order; swapped, each proof meets the verifier meant for
  // the other shape.
  expect_error(e.prove(e.put_job(T::GUTALeftEndCapRightGUTA, in9, {g9.id, e9.id})), "");

  const Join j10 = change_two(e.users, 50, seeded(50), 52, seeded(52));
  const auto g10 = e.single(j10.nca.child_a, e.checkpoints, 2, SA);
  const auto e10 = e.make_end_cap(j10.nca.child_b, e.checkpoints, 2, SB);
  const vyn_data::guta::proof_input::VerifyLeftGUTARightEndCapInputSimple in10{R, SA, e10.input, j10.nca};
  const auto p10 = prove_ok(e, e.put_job(T::GUTALeftGUTARightEndCap, in10, {g10.id, e10.id}));
  expect_guta_proof(p10, join_header(j10, R, SA.combine_with(SB)), {0, 0, 2},
                    H::v_two_to_one(node_of(g10.proof), VHashOut{}));
}

TEST(GutaJobs, RegistrationsAndAnUnchangedBlock) {
  Env& e = env();
  const VHashOut R = e.checkpoints.root();
  // A registration id selects the leaf in the registration tree, and the user id derived from it
  // selects the leaf in the user tree; the two numbers are not interchangeable.
  const uint64_t u1 = vyn_crypto::common::get_user_id_from_registration_id(1);
  const uint64_t u3 = vyn_crypto::common::get_user_id_from_registration_id(3);
  // Flips bits 0 and 2 of u1, so the child's user stays below the same node as the registrations.
  const uint64_t c = u1 ^ 5;
  // Registrations are applied below one node 11 levels above the leaves, at level 24 - 11 = 13 and
  // index user id >> 11. The two assertions make sure that all three users lie under it.
  constexpr size_t K = 11;
  ASSERT_EQ(u1 >> K, u3 >> K);
  ASSERT_EQ(c >> K, u1 >> K);
  const Tree& registrations = e.registrations;
  const VHashOut pk1 = seeded(301), pk3 = seeded(303);
  // Has to give the same leaf hash the circuit forms for a new user: key, default state root and
  // id are set, the other fields keep their defaults.
  auto leaf_hash = [](const VHashOut& pk, uint64_t uid) {
    vd::VYNUserLeaf l;
    l.public_key = pk;
    l.user_state_tree_root = default_user_state_root();
    l.user_id = uid;
    return l.vfhash();
  };
  // Registers u1 and u3 into `users`, proofs cut to the node K levels up.
  auto register_both = [&](Tree& users) {
    std::vector<GUTARegisterUserFullInput> regs;
    for (auto [r, uid, pk] : {std::tuple{1ull, u1, pk1}, std::tuple{3ull, u3, pk3}}) {
      // Copied inside the loop, because cut needs the tree on both sides of the change and the
      // second registration starts from the result of the first.
      const Tree before = users;
      const auto d = users.set_leaf(uid, leaf_hash(pk, uid));
      regs.push_back({registrations.get_leaf(r), cut(d, K, before, users)});
    }
    return regs;
  };

  // Type 12: a child's change lifted K levels, then two registrations in that node.
  const Tree start = e.users;
  const auto dc = e.users.set_leaf(c, seeded(77));
  // Kept because the registrations below change nodes next to the child's path; its siblings have
  // to come from the tree before them.
  const Tree after_child = e.users;
  const auto child = e.single(dc, e.checkpoints, 2, SA);
  // Runs from the child's leaf at level 24 up 11 levels, to the node under which the registrations
  // take place.
  const auto line = line_siblings(after_child, c, 24, K);
  const auto regs = register_both(e.users);
  const auto in12 = e.at_last_checkpoint(vyn_data::guta::proof_input::VerifyGUTARegisterUsersCircuitInputSimple{child.header, line, regs});
  const auto p12 = prove_ok(e, e.put_job(T::GUTARegisterUsers, in12, {child.id}));
  const uint8_t level = 24 - K;
  // The old value dates from before the child's change and the new one from after both
  // registrations, so one header covers the lot. The statistics are the child's alone.
  const GlobalUserTreeAggregatorHeader h12{e.manager->guta_whitelist_root, R,
                                           {start.get_node_value({c >> K, level}), e.users.get_node_value({c >> K, level}),
                                            F{c >> K}, F{level}},
                                           SA};
  expect_guta_proof(p12, h12, {0, 0, 2}, H::v_two_to_one(node_of(child.proof), VHashOut{}));
  auto too_many = in12;
  // Thirty-three copies of one valid entry exceed the limit; the count is refused whatever the
  // entries hold.
  too_many.guta_register_user_inputs.assign(33, regs[0]);
  expect_error(e.prove(e.put_job(T::GUTARegisterUsers, too_many, {child.id})), "provided too many guta_register_user_inputs");

  // Type 14: the same registrations into an empty tree, no child.
  Tree fresh(24);
  const auto fresh_regs = register_both(fresh);
  const auto in14 = e.at_last_checkpoint(vyn_data::guta::proof_input::GUTAOnlyRegisterUsersInput{R, fresh_regs});
  const auto p14 = prove_ok(e, e.put_bare_job(T::GUTAOnlyRegisterUsers, in14));
  // The node was empty before, so its old value is the zero hash of a tree 11 levels high. With no
  // child there are no statistics to carry.
  const GlobalUserTreeAggregatorHeader h14{e.manager->guta_whitelist_root, R,
                                           {H::get_zero_hash<VHashOut>(K), fresh.get_node_value({u1 >> K, level}),
                                            F{u1 >> K}, F{level}},
                                           {}};
  // Without a child this job counts in the second position, where type 12 above counted itself in
  // the third.
  expect_guta_proof(p14, h14, {0, 1, 0}, EIGHT_ZEROS);
  // A user whose leaf is not empty cannot be registered again.
  Tree again = fresh;
  // The tree handed over already holds both users, so the new proofs are consistent in themselves
  // but start from leaves that are not empty.
  const auto twice = e.at_last_checkpoint(vyn_data::guta::proof_input::GUTAOnlyRegisterUsersInput{R, register_both(again)});
  expect_error(e.prove(e.put_bare_job(T::GUTAOnlyRegisterUsers, twice)), "");


  // Registrations from a tree no checkpoint committed: a realm's own key K at an empty
  // user id, alone in its tree or in a slot beside an honest registration.
  const VHashOut realm_key = seeded(999);
  Tree forged(24);
  // Uses slots 1 and 3 like the committed tree, so the indices and user ids are ordinary and the
  // registration root is what differs.
  forged.set_leaf(1, realm_key);
  forged.set_leaf(3, realm_key);
  // Works like register_both, except that each slot names its own registration tree and key, which
  // allows one job to mix them.
  auto register_from = [&](Tree& users, std::vector<std::tuple<const Tree*, uint64_t, VHashOut>> slots) {
    std::vector<GUTARegisterUserFullInput> out;
    for (auto [tree, r, pk] : slots) {
      const uint64_t uid = vyn_crypto::common::get_user_id_from_registration_id(r);
      const Tree before = users;
      const auto d = users.set_leaf(uid, leaf_hash(pk, uid));
      out.push_back({tree->get_leaf(r), cut(d, K, before, users)});
    }
    return out;
  };
  using OnlyIn = vyn_data::guta::proof_input::GUTAOnlyRegisterUsersInput;
  {
    Tree t(24);
    // The inclusion proof is consistent with its own tree, but that tree's root is not the
    // registration root named by the checkpoint leaf.
    const auto one = register_from(t, {{&forged, 1, realm_key}});
    expect_error(e.prove(e.put_bare_job(T::GUTAOnlyRegisterUsers, e.at_last_checkpoint(OnlyIn{R, one}))), "");
    // Nor with a checkpoint leaf that names the forged tree: that leaf is not under R.
    auto own_leaf = [&](auto in) {
      // With an input type that lacks this member, the lambda still compiles and returns the input
      // unchanged.
      if constexpr (requires { in.checkpoint_leaf; }) {
        auto& leaf = in.checkpoint_leaf;
        leaf.global_state_roots.user_registration_tree_root = forged.root();
        // Recomputed so that the leaf agrees with its own state roots; what remains wrong is that
        // its hash is not in the checkpoint tree under R.
        leaf.checkpoint_leaf.global_chain_root = leaf.global_state_roots.vfhash();
      }
      return in;
    };
    expect_error(e.prove(e.put_bare_job(T::GUTAOnlyRegisterUsers, own_leaf(e.at_last_checkpoint(OnlyIn{R, one})))), "");
  }
  {
    Tree t(24);
    // The first slot is a regular registration, so the job is refused only if later slots are
    // checked as well.
    const auto mixed = register_from(t, {{&registrations, 1, pk1}, {&forged, 3, realm_key}});
    expect_error(e.prove(e.put_bare_job(T::GUTAOnlyRegisterUsers, e.at_last_checkpoint(OnlyIn{R, mixed}))), "");
  }
  {
    // After a child: the forged registration in the second slot.
    Tree users = after_child;
    // Starts from after_child, so the registrations fit the child proof and the sibling line
    // reused from the accepted job.
    const auto mixed = register_from(users, {{&registrations, 1, pk1}, {&forged, 3, realm_key}});
    const auto in = e.at_last_checkpoint(
        vyn_data::guta::proof_input::VerifyGUTARegisterUsersCircuitInputSimple{child.header, line, mixed});
    expect_error(e.prove(e.put_job(T::GUTARegisterUsers, in, {child.id})), "");
  }

  // Type 15: the last checkpoint leaf, the user tree root unchanged.
  const vyn_data::guta::proof_input::GUTANoChangeFullInput in15{e.checkpoints.get_leaf(2), e.last_leaf};
  const auto p15 = prove_ok(e, e.put_bare_job(T::GUTANoChange, in15));
  const VHashOut user_root = e.last_leaf.global_state_roots.user_tree_root;
  // The node is the root, index 0 at level 0, with the same value before and after.
  const GlobalUserTreeAggregatorHeader h15{e.manager->guta_whitelist_root, R, {user_root, user_root, F{0}, F{0}}, {}};
  expect_guta_proof(p15, h15, {0, 0, 1}, EIGHT_ZEROS);
}

// Two jobs with equal input but separate ids run at once against one manager and one store. Their
// public inputs follow from the input and the worker key, so they have to be equal.
TEST(GutaManager, ProvesOnSeveralThreadsAtOnce) {
  Env& e = env();
  const vyn_data::guta::proof_input::GUTANoChangeFullInput in{e.checkpoints.get_leaf(2), e.last_leaf};
  const auto a = e.put_bare_job(T::GUTANoChange, in);
  const auto b = e.put_bare_job(T::GUTANoChange, in);
  // The async policy is named because the default one may postpone the work until get() and run
  // both jobs on the calling thread.
  auto fa = std::async(std::launch::async, [&] { return e.prove_verified(a); });
  auto fb = std::async(std::launch::async, [&] { return e.prove_verified(b); });
  const auto pa = fa.get(), pb = fb.get();
  ASSERT_TRUE(pa.has_value()) << pa.error().what();
  ASSERT_TRUE(pb.has_value()) << pb.error().what();
  EXPECT_EQ(pa->public_inputs, pb->public_inputs);
}

TEST(GutaJobs, CheckpointUpgradesProveWithAWorkerRewardLeaf) {
  Env& e = env();
  Tree first(32);
  // This leaf has to match leaf 0 of e.checkpoints; otherwise the historical root derived there
  // would not be the root the first child was proven against.
  first.set_leaf(0, seeded(100));
  const Join j = change_two(e.users, 60, seeded(60), 63, seeded(63));
  // Children against two older checkpoints, upgraded to the current root.
  const auto a = e.single(j.nca.child_a, first, 0, SA);
  const auto b = e.single(j.nca.child_b, e.checkpoints_old, 1, SB);
  using vyn_data::guta::proof_input::VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple;
  // Leaves 0 and 1 belong to the checkpoints of a and b. Each membership proof yields its child's
  // older root as the historical one and the shared current root for the new header.
  const VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple in55{e.checkpoints.get_leaf(0), e.checkpoints.get_leaf(1),
                                                                    SA, SB, j.nca};
  const auto p55 = prove_ok(e, e.put_job(T::GUTATwoGUTAWithCheckpointUpgrade, in55, {a.id, b.id}));
  expect_guta_proof(p55, join_header(j, e.checkpoints.root(), SA.combine_with(SB)), {0, 0, 3},
                    H::v_two_to_one(node_of(a.proof), node_of(b.proof)));
  // The published proof comes from the final circuit, so it must not verify against the data of
  // the base circuit.
  EXPECT_FALSE(varnak2::verify_standard_proof(p55, e.manager->two_guta_upgrade.base_circuit_data->verifier_data,
                                              e.manager->two_guta_upgrade.base_circuit_data->common_data)
                   .has_value());

  using vyn_data::guta::proof_input::VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple;
  // Starts at leaf 63 itself and not at the join's node, because this job lifts b's single change
  // through all 24 levels to the root.
  const auto siblings = line_siblings(j.after, 63, 24, 24);
  const VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple in56{b.header, siblings, e.checkpoints.get_leaf(1)};
  const auto p56 = prove_ok(e, e.put_job(T::GUTAVerifyToCapWithCheckpointUpgrade, in56, {b.id}));
  expect_guta_proof(p56, in56.get_new_guta_header(), {0, 0, 2}, H::v_two_to_one(node_of(b.proof), VHashOut{}));
  EXPECT_EQ(in56.get_new_guta_header().checkpoint_tree_root, e.checkpoints.root());

  // A zero checkpoint leaf whose roots match still fails: index 3 is empty.
  const auto now = e.single(j.nca.child_b, e.checkpoints, 2, SB);
  const VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple zero56{now.header, siblings, e.checkpoints.get_leaf(3)};
  expect_error(e.prove(e.put_job(T::GUTAVerifyToCapWithCheckpointUpgrade, zero56, {now.id})), "");
  const auto now_a = e.single(j.nca.child_a, e.checkpoints, 2, SA);
  // The empty slot is on the a side and b uses the regular leaf 2, so the check has to hold for
  // one side by itself.
  const VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple zero55{e.checkpoints.get_leaf(3), e.checkpoints.get_leaf(2),
                                                                      SA, SB, j.nca};
  expect_error(e.prove(e.put_job(T::GUTATwoGUTAWithCheckpointUpgrade, zero55, {now_a.id, now.id})), "");
}

}  // namespace
