// The coordinator's job planning over LMDB and Redis: deployments, registrations and
// realm aggregates, every job id and level.

#include "support/coordinator_fixture.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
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

// The root of a full sub-tree over its leaf row, as the append circuit rebuilds it.
VHashOut row_root(std::vector<VHashOut> row) {
  while (row.size() > 1) {
    for (size_t i = 0; i < row.size() / 2; ++i) row[i] = vyn_crypto::hash::PoseidonHash::two_to_one(row[2 * i], row[2 * i + 1]);
    row.resize(row.size() / 2);
  }
  return row.front();
}

// Every batch of deployments, wherever it starts, is planned as one job per sub-tree it
// touches, each job with that sub-tree's append proof and its new leaves at their slots;
// what the deployment circuit and the aggregation above it check of those inputs holds:
// the proofs chain from the root before to the root after, each proof's rows hash to its
// sub-tree's values, and every slot the proof appends holds the hash of the leaf given
// there. Before, a batch from id 250 made one job for two proofs, whose transition ended
// at the first sub-tree, and the checkpoint's combination could never be proven.
TEST_F(CoordinatorTest, DeploymentsArePlannedOneJobPerSubTreeWhereverTheBatchStarts) {
  ctx_->config.max_deployments_per_block = 600;
  constexpr uint64_t S = 256;
  struct Case {
    uint64_t base, count;
  };
  const std::vector<Case> cases{{0, 10},   {0, 256},  {250, 6},  {250, 10}, {255, 1},
                                {255, 2},  {256, 10}, {257, 10}, {250, 300}, {100, 513}};
  const uint64_t channel = ctx_->config.deploy_contract_channel_id;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "base " << c.base << ", " << c.count << " deployments");
    server_->flush_all();
    journal_->rollback();
    // The contracts before the batch: leaves already in the tree, and the next id after them.
    if (c.base > 0) {
      std::vector<VHashOut> earlier;
      for (uint64_t i = 0; i < c.base; ++i) earlier.push_back(h(5000 + i, 1));
      ok(W::batch_append_contract_tree_imm(*journal_, 0, 0, ctx_->config.contract_append_param, std::move(earlier)));
    }
    auto state = ok(R::get_latest_l2_block_state(*journal_));
    state.next_contract_id = static_cast<uint32_t>(c.base);
    ok(W::set_l2_block_state_imm(*journal_, state));
    for (uint64_t i = 0; i < c.count; ++i)
      ok(queue().cdq_push_imm(state::DeployQueueItem{{h(i + 1), code(8), {h(7, i)}, h(9, i)}, {channel, 1, i}}));
    const VHashOut before = ok(R::get_contract_tree_root(*journal_, 1));

    const auto plan = ok(ctx_->handle_deploy_contracts(1));
    const VHashOut after = ok(R::get_contract_tree_root(*journal_, 1));
    EXPECT_EQ(plan.next_contract_id, c.base + c.count);
    EXPECT_EQ(plan.transition.state_transition_start, before);
    EXPECT_EQ(plan.transition.state_transition_end, after);
    const uint64_t first = c.base / S, touched = (c.base + c.count - 1) / S - first + 1;
    ASSERT_FALSE(plan.levels.empty());
    ASSERT_EQ(plan.levels[0].size(), touched) << "one job per sub-tree the batch touches";

    std::vector<int> taken(c.count, 0);
    VHashOut root = before;
    for (uint64_t k = 0; k < touched; ++k) {
      SCOPED_TRACE(::testing::Message() << "job " << k);
      const auto& id = plan.levels[0][k];
      EXPECT_EQ(id, job(1, T::BatchDeployContracts, 0, static_cast<uint32_t>(k)));
      const auto in = vyn_core::decode_record<ci::VCBatchDeployContractsCircuitInput>(ok(queue().get_bytes_by_id(id)));
      ASSERT_TRUE(in);
      const auto& proof = in->subtree_append_proof;
      const auto& top = proof.top_line_proof;
      EXPECT_EQ(top.index, first + k);
      EXPECT_TRUE(vyn_crypto::hash::verify_delta_merkle_proof_core(top));
      EXPECT_EQ(top.old_root, root) << "the jobs' transitions chain";
      root = top.new_root;
      ASSERT_EQ(proof.web_proof_old_leaves.size(), S);
      ASSERT_EQ(proof.web_proof_new_leaves.size(), S);
      EXPECT_EQ(row_root(proof.web_proof_old_leaves), top.old_value);
      EXPECT_EQ(row_root(proof.web_proof_new_leaves), top.new_value);
      ASSERT_LE(in->contract_leaves.size(), S);
      const vyn_data::vdata::VYNContractLeaf zero{};
      for (uint64_t slot = 0; slot < S; ++slot) {
        const VHashOut& o = proof.web_proof_old_leaves[slot];
        const VHashOut& n = proof.web_proof_new_leaves[slot];
        const uint64_t contract = (first + k) * S + slot;
        const bool deployed = contract >= c.base && contract < c.base + c.count;
        const bool appended = o == VHashOut{} && !(n == VHashOut{});
        EXPECT_EQ(appended, deployed) << "slot " << slot;
        if (!appended) {
          EXPECT_EQ(o, n) << "slot " << slot;
          continue;
        }
        const auto& leaf = slot < in->contract_leaves.size() ? in->contract_leaves[slot] : zero;
        EXPECT_EQ(leaf.vfhash(), n) << "slot " << slot;
        EXPECT_EQ(leaf.deployer, h(contract - c.base + 1)) << "slot " << slot;
        ++taken[contract - c.base];
      }
    }
    EXPECT_EQ(root, after);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 1), static_cast<ptrdiff_t>(c.count)) << "each deployment in one job";
    // What the checkpoint's combination takes from the plan is what its root job proves.
    const auto& top_job = plan.levels.back().back();
    if (touched == 1) {
      EXPECT_EQ(plan.levels.size(), 1u);
    } else {
      EXPECT_EQ(top_job.circuit_type, T::BatchDeployContractsAggregate);
      const auto agg = vyn_core::decode_record<CircuitInputWithDependencies<vyn_crypto::hash::AggStateTransitionInput>>(
          ok(queue().get_bytes_by_id(top_job)));
      ASSERT_TRUE(agg);
      EXPECT_EQ(agg->input.output().state_transition_start, before);
      EXPECT_EQ(agg->input.output().state_transition_end, after);
    }
  }
}

// Every batch of registrations, wherever it starts, is planned as chunks of its own
// append proofs in order, one per sub-tree touched, chained from the root before to the
// root after, each appending exactly the batch's keys at their slots.
TEST_F(CoordinatorTest, RegistrationsAreChunkedByTheirOwnProofsWhereverTheBatchStarts) {
  ctx_->config.max_registrations_per_block = 600;
  ctx_->config.max_registrations_per_realm_block = 600;
  ctx_->config.max_pending_users_per_realm = 600;
  struct Case {
    uint8_t height;
    uint64_t start, count;
  };
  const std::vector<Case> cases{{8, 0, 10},  {8, 250, 10},  {8, 255, 1},  {8, 256, 10}, {8, 257, 10},
                                {8, 250, 300}, {1, 3, 18}, {1, 4, 18}, {2, 7, 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "height " << int(c.height) << ", start " << c.start << ", " << c.count << " registrations");
    server_->flush_all();
    journal_->rollback();
    ctx_->config.registration_append_param = c.height;
    const uint64_t S = uint64_t{1} << c.height;
    if (c.start > 0) {
      std::vector<VHashOut> earlier;
      for (uint64_t i = 0; i < c.start; ++i) earlier.push_back(h(7000 + i, 3));
      ok(W::batch_append_user_registration_tree_imm(*journal_, 0, 0, c.height, std::move(earlier)));
    }
    auto state = ok(R::get_latest_l2_block_state(*journal_));
    state.next_user_id = c.start;
    ok(W::set_l2_block_state_imm(*journal_, state));
    std::vector<VHashOut> keys;
    for (uint64_t i = 0; i < c.count; ++i) {
      const vyn_core::ZKPublicKeyInfo info{h(100 + i, 1), h(200 + i, 2)};
      keys.push_back(vyn_core::VBCRegisterUser::from_info(info).get_public_key());
      ok(queue().cdq_push_imm(info));
    }
    const VHashOut before = ok(R::get_user_registration_tree_root(*journal_, 1));
    const auto plan = ok(ctx_->handle_user_registrations(1));
    const VHashOut after = ok(R::get_user_registration_tree_root(*journal_, 1));
    ASSERT_EQ(plan.number_registered, c.count);
    EXPECT_EQ(plan.transition.state_transition_start, before);
    EXPECT_EQ(plan.transition.state_transition_end, after);
    const uint64_t first = c.start / S, touched = (c.start + c.count - 1) / S - first + 1;
    const uint64_t chunk = ctx_->config.append_proof_chunk_size;
    ASSERT_EQ(plan.levels.at(0).size(), (touched + chunk - 1) / chunk);
    VHashOut root = before;
    uint64_t sub_tree = first, appended = 0;
    for (size_t k = 0; k < plan.levels[0].size(); ++k) {
      const auto in = vyn_core::decode_record<ci::VCAppendUserRegistrationTreeCircuitInput>(
          ok(queue().get_bytes_by_id(plan.levels[0][k])));
      ASSERT_TRUE(in);
      EXPECT_EQ(in->subtree_append_proofs.size(), std::min<uint64_t>(chunk, touched - k * chunk));
      for (const auto& proof : in->subtree_append_proofs) {
        SCOPED_TRACE(::testing::Message() << "job " << k << ", sub-tree " << sub_tree);
        const auto& top = proof.top_line_proof;
        EXPECT_EQ(top.index, sub_tree);
        EXPECT_TRUE(vyn_crypto::hash::verify_delta_merkle_proof_core(top));
        EXPECT_EQ(top.old_root, root);
        root = top.new_root;
        ASSERT_EQ(proof.web_proof_new_leaves.size(), S);
        EXPECT_EQ(row_root(proof.web_proof_old_leaves), top.old_value);
        EXPECT_EQ(row_root(proof.web_proof_new_leaves), top.new_value);
        for (uint64_t slot = 0; slot < S; ++slot) {
          const uint64_t index = sub_tree * S + slot;
          const bool registered = index >= c.start && index < c.start + c.count;
          const VHashOut& o = proof.web_proof_old_leaves[slot];
          const VHashOut& n = proof.web_proof_new_leaves[slot];
          if (!registered) {
            EXPECT_EQ(o, n) << "slot " << slot;
            continue;
          }
          EXPECT_EQ(o, VHashOut{}) << "slot " << slot;
          EXPECT_EQ(n, keys[index - c.start]) << "slot " << slot;
          ++appended;
        }
        ++sub_tree;
      }
    }
    EXPECT_EQ(sub_tree, first + touched);
    EXPECT_EQ(appended, c.count);
    EXPECT_EQ(root, after);
    EXPECT_EQ(plan.pivot_siblings, ok(R::get_user_registration_tree_merkle_proof(*journal_, 1, c.start)).siblings);
    if (plan.levels[0].size() > 1) {
      const auto agg = vyn_core::decode_record<CircuitInputWithDependencies<vyn_crypto::hash::AggStateTransitionInput>>(
          ok(queue().get_bytes_by_id(plan.levels.back().back())));
      ASSERT_TRUE(agg);
      EXPECT_EQ(agg->input.output().state_transition_start, before);
      EXPECT_EQ(agg->input.output().state_transition_end, after);
    }
  }
}

// A block takes a prefix of each queue that fits: up to the tree's last leaf and, for
// registrations, no more for one realm than that realm's block takes. What it leaves
// stays queued (the saved read, which the commit trims, counts only what it took), so a
// queue holding more than the room never fails a block. Before, a batch past the last
// leaf failed the block on every attempt, and a block handed realms 0 and 1 up to 128
// registrations each, four times what their blocks take.
TEST_F(CoordinatorTest, ABlockTakesWhatFitsItsTreesAndItsRealmsAndLeavesTheRestQueued) {
  ctx_->config.max_registrations_per_block = 600;
  ctx_->config.max_deployments_per_block = 600;
  const uint64_t leaves = processor::REGISTRATION_TREE_LEAVES;
  ASSERT_EQ(processor::CONTRACT_TREE_LEAVES, leaves);
  const uint64_t per_realm = ctx_->config.max_registrations_per_realm_block;
  ASSERT_EQ(per_realm, 32u);
  struct Case {
    uint64_t start, queued, taken;
  };
  // Past 2^21 the ids go to realms 14 and 15 alternately, below it to 0 and 1.
  const std::vector<Case> cases{{leaves - 5, 4, 4}, {leaves - 5, 5, 5},       {leaves - 5, 7, 5},
                                {leaves, 2, 0},     {0, 2 * per_realm - 1, 2 * per_realm - 1},
                                {0, 2 * per_realm, 2 * per_realm}, {0, 100, 2 * per_realm}, {7, 100, 2 * per_realm}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "next id " << c.start << ", " << c.queued << " queued");
    server_->flush_all();
    journal_->rollback();
    auto state = ok(R::get_latest_l2_block_state(*journal_));
    state.next_user_id = c.start;
    state.next_contract_id = static_cast<uint32_t>(std::min<uint64_t>(c.start, leaves));
    ok(W::set_l2_block_state_imm(*journal_, state));
    const uint64_t regs = ctx_->config.register_user_channel_id, deploys = ctx_->config.deploy_contract_channel_id;
    for (uint64_t i = 0; i < c.queued; ++i) {
      ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(300 + i, 1), h(400 + i, 2)}));
      ok(queue().cdq_push_imm(state::DeployQueueItem{{h(i + 1), code(8), {h(7, i)}, h(9, i)}, {deploys, 1, i}}));
    }

    const auto users = ok(ctx_->handle_user_registrations(1));
    EXPECT_EQ(users.number_registered, c.taken);
    std::map<uint64_t, uint64_t> by_realm;
    for (uint64_t k = 0; k < c.taken; ++k)
      ++by_realm[vyn_crypto::common::get_user_id_from_registration_id(c.start + k) / ctx_->config.users_per_realm];
    for (const auto& [realm, n] : by_realm) EXPECT_LE(n, per_realm) << "realm " << realm;
    const auto reg_read = ok(queue().get_last_peek_offset(regs));
    ASSERT_TRUE(reg_read);
    EXPECT_EQ(reg_read->consumed_count, c.taken) << "what the block took, and no more, is consumed with it";

    // The contract tree ends at the same leaf; it has no realms.
    const uint64_t fit = std::min(c.queued, leaves - std::min(c.start, leaves));
    const auto contracts = ok(ctx_->handle_deploy_contracts(1));
    EXPECT_EQ(contracts.next_contract_id, std::min(c.start, leaves) + fit);
    const auto deploy_read = ok(queue().get_last_peek_offset(deploys));
    ASSERT_TRUE(deploy_read);
    EXPECT_EQ(deploy_read->consumed_count, fit);
  }
}

// A flood of registrations for realms 0 and 1 while realm 0 lands a block only every third
// checkpoint (realm 1 every one): each realm's pending list, which its blocks drain by 32,
// stays within its bound, and realm 0's users keep being registered. Before, each block
// handed each of the two realms up to 128 users, and realm 0's list grew by about 117 a
// checkpoint.
TEST_F(CoordinatorTest, AFloodedRealmsPendingListStaysWithinItsBound) {
  const auto& cfg = ctx_->config;
  const uint64_t bound = cfg.max_pending_users_per_realm, per_block = processor::REALM_BLOCK_USERS;
  const uint64_t regs = cfg.register_user_channel_id;
  constexpr uint64_t CHECKPOINTS = 30;
  std::vector<uint64_t> pending(2, 0), registered(2, 0);
  uint64_t pushed = 0, most = 0;
  for (uint64_t n = 1; n <= CHECKPOINTS; ++n) {
    SCOPED_TRACE(::testing::Message() << "checkpoint " << n);
    while (ok(queue().cdq_len_imm(regs)) < cfg.max_registrations_per_block) {
      ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(500 + pushed, 1), h(600 + pushed, 2)}));
      ++pushed;
    }
    auto state = ok(R::get_latest_l2_block_state(*journal_));
    ASSERT_EQ(state.checkpoint_id, n - 1);
    const auto plan = ok(ctx_->handle_user_registrations(n));
    // The realms that land a block for this checkpoint built it on the one before: each
    // takes 32 of what was pending then.
    for (uint64_t realm : {0, 1}) {
      if (realm == 0 && n % 3 != 0) continue;
      std::vector<std::pair<vyn_crypto::hash::SimpleMerkleNodeKey, VHashOut>> root{
          {{realm, cfg.user_top_tree_height}, h(700 + n, realm)}};
      ok(W::injest_user_tree_nodes_imm(*journal_, n, 0, std::move(root)));
      pending[realm] -= std::min(pending[realm], per_block);
    }
    for (uint64_t k = 0; k < plan.number_registered; ++k) {
      const uint64_t realm = vyn_crypto::common::get_user_id_from_registration_id(state.next_user_id + k) / cfg.users_per_realm;
      ASSERT_LT(realm, 2u);
      ++pending[realm];
      ++registered[realm];
    }
    for (uint64_t realm : {0, 1}) EXPECT_LE(pending[realm], bound) << "realm " << realm;
    most = std::max(most, pending[0]);
    // The block commits: its state, its flush, then the queue position it read.
    state.checkpoint_id = n;
    state.next_user_id += plan.number_registered;
    ok(W::set_l2_block_state_imm(*journal_, state));
    ASSERT_TRUE(journal_->flush_simple());
    const auto read = ok(queue().get_last_peek_offset(regs));
    ASSERT_TRUE(read);
    ok(queue().commit_offset(*read));
  }
  // Realm 0 landed ten blocks, each of which took 32 of its users: its intake kept going at
  // the rate it takes them, and its list came up to the bound.
  EXPECT_GE(registered[0], (CHECKPOINTS / 3 - 1) * per_block);
  EXPECT_EQ(most, bound);
}

// A set of append proofs that is not the batch's is refused, never planned in part.
TEST(CoordinatorPlans, DeployJobLeavesRefuseProofsThatAreNotTheBatchs) {
  using vyn_crypto::hash::SubtreeAppendProof;
  std::vector<vyn_data::vdata::VYNContractLeaf> leaves(10);
  std::vector<VHashOut> hashes;
  for (size_t i = 0; i < leaves.size(); ++i) {
    leaves[i].deployer = h(i + 1);
    hashes.push_back(leaves[i].vfhash());
  }
  const auto proof = [&](uint64_t index, uint64_t from, size_t first_leaf, size_t count) {
    SubtreeAppendProof<VHashOut> p;
    p.top_line_proof.index = index;
    p.web_proof_old_leaves.assign(256, VHashOut{});
    p.web_proof_new_leaves.assign(256, VHashOut{});
    for (size_t i = 0; i < count; ++i) p.web_proof_new_leaves[from + i] = hashes[first_leaf + i];
    return p;
  };
  const std::vector<SubtreeAppendProof<VHashOut>> both{proof(0, 250, 0, 6), proof(1, 0, 6, 4)};
  const auto jobs = state::deploy_job_leaves(250, 8, leaves, hashes, both);
  ASSERT_TRUE(jobs) << jobs.error().message;
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[0].size(), 256u);
  EXPECT_EQ((*jobs)[0][250].deployer, h(1));
  EXPECT_EQ((*jobs)[1].size(), 4u);
  EXPECT_EQ((*jobs)[1][0].deployer, h(7));
  const std::vector<std::vector<SubtreeAppendProof<VHashOut>>> refused{
      {both[0]}, {both[0], both[1], proof(2, 0, 0, 0)}, {both[1], both[0]}, {both[0], proof(1, 0, 5, 4)}};
  for (size_t i = 0; i < refused.size(); ++i) EXPECT_FALSE(state::deploy_job_leaves(250, 8, leaves, hashes, refused[i])) << i;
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
