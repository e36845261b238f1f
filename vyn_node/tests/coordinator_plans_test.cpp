// The coordinator's job planning over LMDB and Redis: deployments, registrations and
// realm aggregates, every job id and level.

#include "support/coordinator_fixture.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_data/guta/proof_input.hpp"
#include "vyn_data/protocol/circuit_inputs.hpp"
#include "vyn_node/coordinator/error.hpp"

namespace coordinator_test {
namespace {

namespace pi = vyn_data::guta::proof_input;
namespace ci = vyn_data::protocol::circuit_inputs;
using vyn_crypto::hash::CircuitInputWithDependencies;
using state::input_id;
using state::output_id;

VProvingJobDataID job(uint64_t goal, T type, uint32_t sub, uint32_t task) {
  return state::coordinator_job_id(processor::CoordinatorConfig::get_standard(), goal, type, sub, task);
}

TEST(CoordinatorConfig, StandardConstantsAndErrorTexts) {
  const auto a = processor::CoordinatorConfig::get_standard();
  EXPECT_EQ(a, processor::CoordinatorConfig::get_standard());
  const auto letters = [](uint64_t id) {
    std::string s;
    for (int i = 5; i >= 0; --i) s += static_cast<char>((id >> (8 * i)) & 0xFF);
    return s;
  };
  for (const auto& [id, name] : {std::pair{a.deploy_contract_channel_id, "DEPCON"}, {a.register_user_channel_id, "REGUSR"},
                                 {a.guta_channel_id, "GUTAFR"}}) {
    EXPECT_EQ(id >> 56, 0u);
    EXPECT_EQ((id >> 48) & 0xFF, 0xCCu);
    EXPECT_EQ(letters(id), name);
  }
  EXPECT_EQ(a.job_group_id, 16u);
  EXPECT_EQ(a.user_top_tree_height, 4);
  EXPECT_EQ(a.append_proof_chunk_size, 4u);
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(a.registration_whitelist[i], F{0});
  EXPECT_FALSE(a.deploy_whitelist_root() == a.registration_whitelist_root());

  using namespace error;
  EXPECT_EQ(CoordinatorError(InvalidCheckpoint{7, 5}).what(), "Invalid checkpoint: requested 7, latest is 5");
  EXPECT_EQ(CoordinatorError(UserAlreadyRegistered{3}).what(), "User already registered with id: 3");
  EXPECT_EQ(CoordinatorError(StoreError{"disk"}).what(), "Store error: disk");
  EXPECT_EQ(*CoordinatorError(StoreError{"disk"}).source(), "disk");
  EXPECT_EQ(CoordinatorError(QueueError{"q"}).source(), nullptr);
  EXPECT_EQ(CoordinatorError(UserNotFound{h(1, 2, 3, 4)}).what(),
            "User not found for public key: VHashOut(HashOut { elements: [1, 2, 3, 4] })");
  EXPECT_EQ(CoordinatorError(InvalidCheckpoint{7, 5}).debug_string(), "InvalidCheckpoint { requested: 7, latest: 5 }");
  EXPECT_EQ(CoordinatorError(QueueError{"q"}).debug_string(), "QueueError(\"q\")");
}

TEST_F(CoordinatorTest, EmptyQueuesGiveOneDummyJobPerPlan) {
  const auto& cfg = ctx_->config;
  const auto contract_root = ok(R::get_contract_tree_root(*journal_, 1));
  const auto reg_root = ok(R::get_user_registration_tree_root(*journal_, 1));

  const auto deploys = ok(ctx_->handle_deploy_contracts(1));
  const auto d54 = job(1, T::DummyBatchDeployContractsAggregate, 0, 0);
  EXPECT_EQ(deploys.levels, (state::JobLevels{{d54}}));
  EXPECT_TRUE(deploys.graph.has_node(output_id(d54)));
  EXPECT_EQ(deploys.transition.state_transition_start, contract_root);
  EXPECT_EQ(deploys.transition.state_transition_end, contract_root);
  EXPECT_EQ(deploys.next_contract_id, 0u);
  const auto dummy = vyn_core::decode_record<vyn_crypto::hash::DummyAggStateTransition>(ok(queue().get_bytes_by_id(d54)));
  ASSERT_TRUE(dummy);
  EXPECT_EQ(*dummy, (vyn_crypto::hash::DummyAggStateTransition{contract_root, cfg.deploy_whitelist_root(), true, false}));

  const auto users = ok(ctx_->handle_user_registrations(1));
  const auto d48 = job(1, T::DummyAppendUserRegistrationTreeAggregate, 0, 0);
  EXPECT_EQ(users.levels, (state::JobLevels{{d48}}));
  EXPECT_TRUE(users.pivot_siblings.empty());
  EXPECT_EQ(users.number_registered, 0u);
  EXPECT_EQ(users.transition.state_transition_start, reg_root);

  const auto gutas = ok(ctx_->handle_guta_from_realms(1));
  const auto g15 = job(1, T::GUTANoChange, 0, 0);
  EXPECT_EQ(gutas.levels, (state::JobLevels{{g15}}));
  const auto user_root = ok(R::get_user_tree_root(*journal_, 0));
  EXPECT_EQ(gutas.header.state_transition.old_node_value, user_root);
  EXPECT_EQ(gutas.header.state_transition.new_node_value, user_root);
  EXPECT_EQ(gutas.header.state_transition.node_level, F{0});
  EXPECT_EQ(gutas.header.stats, vyn_core::GUTAStats{});
  EXPECT_EQ(gutas.header.guta_circuit_whitelist, cfg.group_inclusion_root);
  const auto in = vyn_core::decode_record<pi::GUTANoChangeFullInput>(ok(queue().get_bytes_by_id(g15)));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->checkpoint_tree_proof.index, 0u);
  EXPECT_EQ(in->checkpoint_tree_proof.root, gutas.header.checkpoint_tree_root);
  EXPECT_FALSE(ok(ctx_->has_pending_tasks(1)));
}

TEST_F(CoordinatorTest, RegistrationsGiveChunkedLeafJobsAndTheirTree) {
  // Two-leaf append batches: 18 registrations make nine append proofs, four per job.
  ctx_->config.registration_append_param = 1;
  std::vector<vyn_core::ZKPublicKeyInfo> infos;
  for (uint64_t i = 0; i < 18; ++i) {
    infos.push_back({h(100 + i, 1), h(200 + i, 2)});
    ok(queue().cdq_push_imm(infos.back()));
  }
  EXPECT_TRUE(ok(ctx_->has_pending_tasks(1)));
  const auto plan = ok(ctx_->handle_user_registrations(1));
  ASSERT_EQ(plan.levels.size(), 3u);
  const state::JobLevels expected_leaves{{job(1, T::AppendUserRegistrationTree, 0, 0),
                                          job(1, T::AppendUserRegistrationTree, 0, 1),
                                          job(1, T::AppendUserRegistrationTree, 0, 2)}};
  EXPECT_EQ(plan.levels[0], expected_leaves[0]);
  const std::array<size_t, 3> proofs_per_job{4, 4, 1};
  for (size_t k = 0; k < 3; ++k) {
    const auto in = vyn_core::decode_record<ci::VCAppendUserRegistrationTreeCircuitInput>(ok(queue().get_bytes_by_id(plan.levels[0][k])));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->subtree_append_proofs.size(), proofs_per_job[k]);
    EXPECT_EQ(in->register_users_circuit_whitelist, ctx_->config.registration_whitelist_root());
  }
  for (const auto& level : plan.levels)
    for (const auto& id : level) {
      EXPECT_EQ(id.goal_id, 1u);
      EXPECT_EQ(id.group_id, 16u);
      EXPECT_EQ(id.data_type, vyn_core::ProvingJobDataType::InputWitness);
      EXPECT_TRUE(plan.graph.has_node(output_id(id)));
    }
  // Aggregations name their children's proofs.
  const auto& root = plan.levels.back().back();
  EXPECT_EQ(root.circuit_type, T::AppendUserRegistrationTreeAggregate);
  EXPECT_EQ(root.sub_group_id, 2u);
  const auto agg = vyn_core::decode_record<CircuitInputWithDependencies<vyn_crypto::hash::AggStateTransitionInput>>(
      ok(queue().get_bytes_by_id(root)));
  ASSERT_TRUE(agg);
  for (const auto& d : agg->dependencies) EXPECT_EQ(d.data_type, vyn_core::ProvingJobDataType::OutputProof);
  EXPECT_EQ(agg->input.output().state_transition_end, plan.transition.state_transition_end);
  EXPECT_EQ(plan.transition.state_transition_end, ok(R::get_user_registration_tree_root(*journal_, 1)));
  EXPECT_FALSE(plan.transition.state_transition_start == plan.transition.state_transition_end);

  ASSERT_EQ(plan.number_registered, 18u);
  EXPECT_EQ(plan.pivot_siblings, ok(R::get_user_registration_tree_merkle_proof(*journal_, 1, 0)).siblings);
  // User ids follow the id derivation, not the registration indices.
  for (uint64_t i : {uint64_t{1}, uint64_t{17}}) {
    const VHashOut pk = vyn_core::VBCRegisterUser::from_info(infos[i]).get_public_key();
    EXPECT_EQ(ok(R::get_first_user_id(*journal_, pk)), vyn_crypto::common::get_user_id_from_registration_id(i));
  }
}

vyn_data::vdata::ContractCodeDefinition code(uint16_t height) {
  vyn_data::vdata::ContractCodeDefinition c;
  c.state_tree_height = height;
  return c;
}

TEST_F(CoordinatorTest, DeploymentsPairAppendProofsWithChunksOf256) {
  // More than one append chunk in one block: a cap above the default.
  ctx_->config.max_deployments_per_block = 300;
  for (uint64_t i = 0; i < 300; ++i) {
    state::DeployQueueItem item{{h(i + 1), code(8), {h(7, i)}, h(9, i)}, {ctx_->config.deploy_contract_channel_id, 1, i}};
    ok(queue().cdq_push_imm(item));
  }
  const auto plan = ok(ctx_->handle_deploy_contracts(1));
  const auto j0 = job(1, T::BatchDeployContracts, 0, 0), j1 = job(1, T::BatchDeployContracts, 0, 1);
  EXPECT_EQ(plan.levels, (state::JobLevels{{j0, j1}, {job(1, T::BatchDeployContractsAggregate, 1, 0)}}));
  EXPECT_EQ(plan.next_contract_id, 300u);
  const auto in0 = vyn_core::decode_record<ci::VCBatchDeployContractsCircuitInput>(ok(queue().get_bytes_by_id(j0)));
  const auto in1 = vyn_core::decode_record<ci::VCBatchDeployContractsCircuitInput>(ok(queue().get_bytes_by_id(j1)));
  ASSERT_TRUE(in0 && in1);
  ASSERT_EQ(in0->contract_leaves.size(), 256u);
  ASSERT_EQ(in1->contract_leaves.size(), 44u);
  EXPECT_EQ(in0->contract_leaves[0].deployer, h(1));
  EXPECT_EQ(in1->contract_leaves[43].deployer, h(300));
  EXPECT_EQ(in1->contract_leaves[43].state_tree_height, 8u);
  // One id keys the code, the function tree and the leaf of one deployment.
  EXPECT_EQ(ok(R::get_contract_leaf_data(*journal_, 299)).function_tree_root, h(9, 299));
  EXPECT_EQ(ok(R::get_contract_function_tree_leaf_hash(*journal_, 1, 299, 0)), h(7, 299));
  EXPECT_EQ(plan.graph.get_dependencies(output_id(plan.levels[1][0]))->size(), 2u);
}

// The slot's check for work reads lengths, never items: a queue of any size or content
// answers at once (before, each channel's whole list came back decoded, every slot).
TEST_F(CoordinatorTest, TheCheckForWorkReadsNoItem) {
  vyn_test::RawRedis raw(server_->admin_port());
  for (uint64_t channel : {ctx_->config.deploy_contract_channel_id, ctx_->config.register_user_channel_id,
                           ctx_->config.guta_channel_id}) {
    server_->flush_all();
    EXPECT_FALSE(ok(ctx_->has_pending_tasks(1))) << channel;
    raw.command({"RPUSH", queue().drain_list_key(channel), "not an item"});
    auto pending = runner_.run(ctx_->has_pending_tasks(1));
    ASSERT_TRUE(pending) << channel << ": " << pending.error().message;
    EXPECT_TRUE(*pending) << channel;
  }
}

TEST_F(CoordinatorTest, OneDeploymentIsItsOwnRootJob) {
  state::DeployQueueItem item{{h(5), code(16), {}, h(0)}, {ctx_->config.deploy_contract_channel_id, 1, 0}};
  ok(queue().cdq_push_imm(item));
  EXPECT_TRUE(ok(ctx_->has_pending_tasks(1)));
  const auto plan = ok(ctx_->handle_deploy_contracts(1));
  EXPECT_EQ(plan.levels, (state::JobLevels{{job(1, T::BatchDeployContracts, 0, 0)}}));
  EXPECT_EQ(plan.next_contract_id, 1u);
  EXPECT_EQ(plan.transition.state_transition_end, ok(R::get_contract_tree_root(*journal_, 1)));
}

// A deployment the deploy circuit cannot prove (queued before the edge checked its height)
// is consumed with the block but given no leaf: the ones around it take consecutive ids,
// and its record is kept for the operator.
TEST_F(CoordinatorTest, ADeploymentTheCircuitCannotProveIsLeftOutWithItsRecord) {
  const uint64_t channel = ctx_->config.deploy_contract_channel_id;
  for (const auto& [i, height] : std::vector<std::pair<uint64_t, uint16_t>>{{1, 8}, {2, 33}, {3, 32}, {4, 65535}})
    ok(queue().cdq_push_imm(state::DeployQueueItem{{h(i), code(height), {}, h(9, i)}, {channel, 1, i}}));
  const auto plan = ok(ctx_->handle_deploy_contracts(1));
  EXPECT_EQ(plan.next_contract_id, 2u);
  ASSERT_EQ(plan.left_out.size(), 2u);
  EXPECT_EQ(plan.left_out[0], "contract state tree height 33 exceeds the most a contract can have (32)");
  const auto in = vyn_core::decode_record<ci::VCBatchDeployContractsCircuitInput>(
      ok(queue().get_bytes_by_id(job(1, T::BatchDeployContracts, 0, 0))));
  ASSERT_TRUE(in);
  ASSERT_EQ(in->contract_leaves.size(), 2u);
  EXPECT_EQ(in->contract_leaves[0].deployer, h(1));
  EXPECT_EQ(in->contract_leaves[1].deployer, h(3));
  EXPECT_EQ(ok(R::get_contract_leaf_data(*journal_, 1)).state_tree_height, 32u);
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  std::map<std::string, std::string> records;
  for (auto& [k, v] : raw.hgetall(state::deploy_left_out_key(queue().biz_key(), 1))) records[k] = v;
  ASSERT_EQ(records.size(), 2u);
  const auto first = vyn_core::record::Json::parse(records.at("0-" + h(2).to_string()));
  EXPECT_EQ(first["state_tree_height"], 33);
  EXPECT_EQ(first["reason"], plan.left_out[0]);
  EXPECT_GT(raw.integer({"TTL", state::deploy_left_out_key(queue().biz_key(), 1)}), 0);
}

// ---- realm aggregates --------------------------------------------------------------------

class GutaPlanTest : public CoordinatorTest {
 protected:
  using SubmitItem = vyn_data::guta::api::SubmitGUTARealmResultAPIQueueItem;
  // A realm aggregate as the edge queues it: the realm's root changes, nothing above.
  SubmitItem item(uint64_t realm, uint64_t checkpoint = 1) {
    const uint64_t prev = checkpoint - 1;
    SubmitItem it;
    it.realm_id = realm;
    it.guta_channel_id = ctx_->config.guta_channel_id;
    it.checkpoint_id = checkpoint;
    it.guta_stats = {F{realm + 1}, F{2}, F{3}, F{4}};
    const VHashOut old = ok(R::get_user_top_tree_cap_root(*journal_, prev, 4, realm));
    it.top_line_proof = {old, old, h(1000 + realm, checkpoint), h(1000 + realm, checkpoint), realm, {}};
    it.checkpoint_tree_root = ok(R::get_checkpoint_tree_root(*journal_, prev));
    it.proof_id = {vyn_core::VJobTopic::GenerateStandardProof, 9, T::GUTAVerifyToCap, static_cast<uint32_t>(realm), 0, 0,
                   vyn_core::ProvingJobDataType::OutputProof, 0};
    return it;
  }
  void push(const SubmitItem& it) { ok(queue().cdq_push_imm(it)); }
};

TEST_F(GutaPlanTest, OneCurrentItemIsVerifiedToTheCap) {
  const auto it = item(3);
  push(it);
  push(item(4, 7));  // another checkpoint's: ignored
  const auto plan = ok(ctx_->handle_guta_from_realms(1));
  const auto cap = job(1, T::GUTAVerifyToCap, 0, 0);
  EXPECT_EQ(plan.levels, (state::JobLevels{{cap}}));
  EXPECT_TRUE(plan.left_out.empty());
  const auto* deps = plan.graph.get_dependencies(output_id(cap));
  ASSERT_NE(deps, nullptr);
  EXPECT_EQ(deps->items(), std::vector<VProvingJobDataID>{it.proof_id});
  const auto in = vyn_core::decode_record<CircuitInputWithDependencies<pi::VerifyGUTAToCapCircuitInputSimple>>(
      ok(queue().get_bytes_by_id(cap)));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->input.guta_proof_header.state_transition.node_level, F{4});
  EXPECT_EQ(in->input.top_line_siblings.size(), 4u);
  EXPECT_EQ(plan.header.state_transition.node_level, F{0});
  EXPECT_EQ(plan.header.state_transition.old_node_value, ok(R::get_user_tree_root(*journal_, 0)));
  EXPECT_EQ(plan.header.state_transition.new_node_value, ok(R::get_user_tree_root(*journal_, 1)));
  EXPECT_EQ(plan.header.stats, it.guta_stats);
  EXPECT_EQ(ok(R::get_user_top_tree_cap_root(*journal_, 1, 4, 3)), it.top_line_proof.new_root);
}

TEST_F(GutaPlanTest, ItemsThatCannotBePlannedAreLeftOut) {
  auto wrong_index = item(3);
  wrong_index.top_line_proof.index = 4;
  auto outside = item(3);
  outside.realm_id = 16;
  const auto first = item(2);
  auto second = item(2);
  second.guta_stats.fees_collected = F{99};
  for (const auto& it : {wrong_index, outside, first, second}) push(it);
  const auto plan = ok(ctx_->handle_guta_from_realms(1));
  ASSERT_EQ(plan.left_out.size(), 3u);
  EXPECT_EQ(plan.left_out[0].reason, state::TOP_LINE_NOT_ALLOWED);
  EXPECT_EQ(plan.left_out[1].reason, "realm 16 outside the user tree");
  EXPECT_EQ(plan.left_out[2].reason, "realm 2 already submitted an aggregate for checkpoint 1");
  EXPECT_EQ(plan.levels, (state::JobLevels{{job(1, T::GUTAVerifyToCap, 0, 0)}}));
  EXPECT_EQ(plan.header.stats, first.guta_stats);
  // An aggregate against a checkpoint tree root the coordinator never had.
  server_->flush_all();
  journal_->rollback();
  auto stranger = item(5);
  stranger.checkpoint_tree_root = h(42);
  push(stranger);
  const auto none = ok(ctx_->handle_guta_from_realms(1));
  ASSERT_EQ(none.left_out.size(), 1u);
  EXPECT_EQ(none.levels, (state::JobLevels{{job(1, T::GUTANoChange, 0, 0)}}));
}

// An aggregate queued on another old root than its realm's stored one (planted here; the
// edge refuses it) cannot be proven: the checkpoint proof hashes the header's old value
// into the previous leaf. Planned, it is left out with its event, and the block is planned
// on the stored roots, alone or beside another realm's aggregate, and late items likewise.
TEST_F(GutaPlanTest, AStaleItemIsLeftOutAndTheBlockKeepsTheStoredRoots) {
  const VHashOut users_before = ok(R::get_user_tree_root(*journal_, 0));
  const auto stale_item = [&](uint64_t realm) {
    auto it = item(realm);
    it.top_line_proof.old_root = it.top_line_proof.old_value = h(77, realm);
    return it;
  };
  auto late = item(6);
  late.checkpoint_id = 0;
  struct Case {
    std::vector<SubmitItem> queued;
    size_t left_out;
    state::JobLevels levels;
    uint64_t unchanged_realm;
  };
  const std::vector<Case> cases{
      {{stale_item(3)}, 1, {{job(1, T::GUTANoChange, 0, 0)}}, 3},
      {{stale_item(3), item(5)}, 1, {{job(1, T::GUTAVerifyToCap, 0, 0)}}, 3},
      {{item(5), stale_item(3), late}, 2, {{job(1, T::GUTAVerifyToCap, 0, 0)}}, 3},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    server_->flush_all();
    journal_->rollback();
    for (const auto& it : cases[c].queued) push(it);
    const auto plan = ok(ctx_->handle_guta_from_realms(1));
    ASSERT_EQ(plan.left_out.size(), cases[c].left_out);
    EXPECT_NE(plan.left_out[0].reason.find("is not realm 3's root"), std::string::npos) << plan.left_out[0].reason;
    EXPECT_EQ(plan.levels, cases[c].levels);
    EXPECT_EQ(plan.header.state_transition.old_node_value, users_before);
    const VHashOut kept = ok(R::get_user_top_tree_cap_root(*journal_, 0, 4, cases[c].unchanged_realm));
    EXPECT_EQ(ok(R::get_user_top_tree_cap_root(*journal_, 1, 4, cases[c].unchanged_realm)), kept);
    // The event: one record per item left out, for the realm's operator.
    vyn_test::RawRedis raw(server_->admin_port(), server_->password());
    std::map<std::string, std::string> events;
    for (auto& [k, v] : raw.hgetall(state::left_out_key(queue().biz_key(), 1))) events[k] = v;
    ASSERT_EQ(events.size(), cases[c].left_out);
    ASSERT_TRUE(events.contains("0-3"));
    const auto first = vyn_core::record::Json::parse(events.at("0-3"));
    EXPECT_EQ(first["realm_id"], 3);
    EXPECT_EQ(first["reason"], plan.left_out[0].reason);
    EXPECT_GT(raw.integer({"TTL", state::left_out_key(queue().biz_key(), 1)}), 0);
  }
}

struct MergeCase {
  std::vector<uint64_t> realms;  // queue order
  state::JobLevels levels;
  size_t cap_siblings;  // 0: no verify-to-cap job
};

TEST_F(GutaPlanTest, SeveralItemsMergeAlongTheUserTree) {
  const auto two = [](uint32_t level, uint32_t index) { return job(1, T::GUTATwoGUTA, level, index); };
  const auto cap = job(1, T::GUTAVerifyToCap, 0, 0);
  const std::vector<MergeCase> cases{
      {{0, 8}, {{two(0, 0)}}, 0},
      {{0, 1}, {{two(3, 0)}, {cap}}, 3},
      {{5, 2}, {{two(1, 0)}, {cap}}, 1},
      {{0, 1, 2}, {{two(3, 0)}, {two(2, 0)}, {cap}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.realms));
    server_->flush_all();
    journal_->rollback();
    std::vector<SubmitItem> items;
    for (uint64_t r : c.realms) items.push_back(item(r));
    for (const auto& it : items) push(it);
    const auto plan = ok(ctx_->handle_guta_from_realms(1));
    EXPECT_EQ(plan.levels, c.levels);
    vyn_core::GUTAStats total;
    for (const auto& it : items) total = total.combine_with(it.guta_stats);
    EXPECT_EQ(plan.header.stats, total);
    EXPECT_EQ(plan.header.state_transition.node_level, F{0});
    EXPECT_EQ(plan.header.state_transition.new_node_value, ok(R::get_user_tree_root(*journal_, 1)));
    if (c.cap_siblings) {
      const auto in = vyn_core::decode_record<CircuitInputWithDependencies<pi::VerifyGUTAToCapCircuitInputSimple>>(
          ok(queue().get_bytes_by_id(cap)));
      ASSERT_TRUE(in);
      EXPECT_EQ(in->input.top_line_siblings.size(), c.cap_siblings);
      EXPECT_EQ(in->dependencies, std::vector<VProvingJobDataID>{output_id(c.levels[c.levels.size() - 2].back())});
    }
    // The first merge joins the two lowest realms, in realm order.
    std::vector<SubmitItem> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.realm_id < b.realm_id; });
    const auto first = vyn_core::decode_record<CircuitInputWithDependencies<pi::VerifyTwoGUTAProofGadgetStandardInputSimple>>(
        ok(queue().get_bytes_by_id(c.levels[0][0])));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dependencies, (std::vector<VProvingJobDataID>{sorted[0].proof_id, sorted[1].proof_id}));
    EXPECT_EQ(first->input.stats_a, sorted[0].guta_stats);
    if (c.realms.size() == 3) {
      // A merge with an earlier merge: the coordinator side comes first.
      const auto mixed = vyn_core::decode_record<CircuitInputWithDependencies<pi::VerifyTwoGUTAProofGadgetStandardInputSimple>>(
          ok(queue().get_bytes_by_id(c.levels[1][0])));
      ASSERT_TRUE(mixed);
      EXPECT_EQ(mixed->dependencies, (std::vector<VProvingJobDataID>{output_id(c.levels[0][0]), sorted[2].proof_id}));
      EXPECT_EQ(mixed->input.stats_a, sorted[0].guta_stats.combine_with(sorted[1].guta_stats));
    }
  }
}

}  // namespace
}  // namespace coordinator_test
