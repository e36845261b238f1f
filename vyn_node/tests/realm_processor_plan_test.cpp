// Block planning and end-cap aggregation over a memory state store and a real
// redis-server: job shapes, headers, skipped end caps and registrations, stored inputs.

#include <gtest/gtest.h>

#include "support/realm_processor_world.hpp"

namespace {

using namespace realm_test;
using vyn_core::ProvingJobCircuitType;
using vyn_core::ProvingJobDataType;
using vyn_core::VProvingJobDataID;
namespace pi = vyn_data::guta::proof_input;
template <class I>
using WithDeps = vyn_crypto::hash::CircuitInputWithDependencies<I>;

class PlanTest : public ContextTest {
 protected:
  // Checkpoints 0 and 1 applied; the given users stored at checkpoint 1.
  // Checkpoints 0 and 1, the latter registering `registering`, and `user_ids` stored.
  void world(const std::vector<uint64_t>& user_ids, std::vector<vyn_core::ZKPublicKeyInfo> registering = {}) {
    apply_checkpoint(0, {});
    apply_checkpoint(1, std::move(registering));
    std::vector<vyn_data::vdata::VYNUserLeaf> leaves;
    for (uint64_t u : user_ids) leaves.push_back(user_leaf(u));
    if (!leaves.empty()) seed_users(1, leaves);
  }
  // An end cap of a stored user against checkpoint 1.
  vyn_core::WithDrainQueueMetadata<EndCapQueueItem> cap(uint64_t user_id, uint64_t tag = 0) {
    return make_end_cap(*model_.find(user_id), 1, coordinator_.checkpoint_proof(1, 1), 0, tag);
  }
  void queue_and_model(const vyn_core::WithDrainQueueMetadata<EndCapQueueItem>& c) {
    queue_end_cap(c);
    model_.set(c.data.input.new_user_leaf);
  }
  template <class T>
  T stored(const VProvingJobDataID& id) {
    auto bytes = core_ok(queues_->get_bytes_by_id(id));
    EXPECT_FALSE(bytes.empty()) << id.debug_string();
    auto v = vyn_core::decode_record<T>(bytes);
    if (!v) throw std::runtime_error("decode: " + std::string(v.error().what()));
    return std::move(*v);
  }
  // Decodes every stored input of the layers and runs its native check.
  void expect_inputs_check(const rp::BlockPlan& plan) {
    for (const auto& layer : plan.job_layers)
      for (const auto& entry : layer) {
        // Multi-end-cap levels name the jobs' outputs; the input sits under the input id.
        const auto id = entry.with_data(ProvingJobDataType::InputWitness, 0);
        EXPECT_EQ(id.topic, vyn_core::VJobTopic::GenerateStandardProof);
        switch (id.circuit_type) {
          case ProvingJobCircuitType::GUTASingleEndCap:
            EXPECT_TRUE(stored<WithDeps<pi::VerifySingleEndCapInput>>(id).input.check_witness());
            break;
          case ProvingJobCircuitType::GUTATwoEndCap:
            EXPECT_TRUE(stored<WithDeps<pi::VerifyTwoEndCapCircuitInput>>(id).input.check_witness());
            break;
          case ProvingJobCircuitType::GUTALeftEndCapRightGUTA:
            EXPECT_TRUE(stored<WithDeps<pi::VerifyLeftEndCapRightGUTAInputSimple>>(id).input.check_witness());
            break;
          case ProvingJobCircuitType::GUTALeftGUTARightEndCap:
            EXPECT_TRUE(stored<WithDeps<pi::VerifyLeftGUTARightEndCapInputSimple>>(id).input.check_witness());
            break;
          case ProvingJobCircuitType::GUTATwoGUTA: {
            auto in = stored<WithDeps<pi::VerifyTwoGUTAProofGadgetStandardInputSimple>>(id);
            EXPECT_EQ(in.dependencies.size(), 2u);
            break;
          }
          case ProvingJobCircuitType::GUTAVerifyToCap:
            EXPECT_EQ(stored<WithDeps<pi::VerifyGUTAToCapCircuitInputSimple>>(id).dependencies.size(), 1u);
            break;
          case ProvingJobCircuitType::GUTARegisterUsers:
            EXPECT_EQ(stored<WithDeps<pi::VerifyGUTARegisterUsersCircuitInputSimple>>(id).dependencies.size(), 1u);
            break;
          case ProvingJobCircuitType::GUTAOnlyRegisterUsers:
            stored<pi::GUTAOnlyRegisterUsersInput>(id);
            break;
          case ProvingJobCircuitType::GUTANoChange:
            stored<pi::GUTANoChangeFullInput>(id);
            break;
          default: ADD_FAILURE() << "unexpected job " << id.debug_string();
        }
      }
  }
  static size_t jobs(const rp::BlockPlan& p) {
    size_t n = 0;
    for (const auto& l : p.job_layers) n += l.size();
    return n;
  }
  static uint64_t level_of(const vyn_core::GlobalUserTreeAggregatorHeader& g) {
    return g.state_transition.node_level.to_canonical_u64();
  }
};

TEST_F(PlanTest, NothingPendingIsOneNoChangeJobOnThePreviousCheckpoint) {
  world({});
  auto ctx = context();
  auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 2));
  ASSERT_EQ(plan.job_layers.size(), 1u);
  ASSERT_EQ(plan.job_layers[0].size(), 1u);
  const auto id = plan.job_layers[0][0];
  EXPECT_EQ(id.circuit_type, ProvingJobCircuitType::GUTANoChange);
  EXPECT_EQ(id.goal_id, 2u);
  auto input = stored<pi::GUTANoChangeFullInput>(id);
  EXPECT_EQ(input.checkpoint_tree_proof.index, 1u);
  EXPECT_TRUE(plan.guta_graph.has_node(rp::as_output(id)));
  // Nothing was written to the journal.
  EXPECT_TRUE(ctx.store->is_committed());

  // Checkpoint 0 reads checkpoint 0.
  auto zero = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 0));
  EXPECT_EQ(stored<pi::GUTANoChangeFullInput>(zero.job_layers[0][0]).checkpoint_tree_proof.index, 0u);
}

TEST_F(PlanTest, EndCapCountsGiveTheirJobShapes) {
  // (users with end caps, expected GUTA jobs below the top line, final level before lifting)
  struct Case {
    std::vector<uint64_t> users;
    size_t aggregation_jobs;
  };
  const std::vector<Case> cases = {
      {{5}, 1}, {{5, 9}, 1}, {{5, 9, 700}, 2}, {{1, 2, 3, 4, 5, 6, 7, 8, 100, 200, 300, 400, 5000, 6000, 7000, 8000}, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.users.size());
    server_->flush_all();
    base_ = std::make_shared<kvv::KVVMemoryStore>();
    coordinator_.reset();
    model_ = RealmModel{};
    world(c.users);
    // Queued in reverse order: planning sorts by user id.
    for (auto it = c.users.rbegin(); it != c.users.rend(); ++it) queue_and_model(cap(*it, *it));
    auto ctx = context();
    auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 2));
    expect_inputs_check(plan);
    // The aggregation jobs, then one verify-to-cap job lifting the aggregate to level 4.
    EXPECT_EQ(jobs(plan), c.aggregation_jobs + 1);
    EXPECT_EQ(plan.job_layers.back().back().circuit_type, ProvingJobCircuitType::GUTAVerifyToCap);
    EXPECT_EQ(level_of(plan.final_header), 4u);
    EXPECT_EQ(plan.final_header.state_transition.new_node_value, model_.root());
    EXPECT_EQ(plan.top_line_proof.new_root, model_.root());
    EXPECT_TRUE(plan.top_line_proof.siblings.empty());
    if (c.users.size() == 1) {
      const auto& single = plan.job_layers[0][0];
      EXPECT_EQ(single.circuit_type, ProvingJobCircuitType::GUTASingleEndCap);
      EXPECT_EQ(single.sub_group_id, 0u);
      EXPECT_EQ(single.task_index, 0u);
    }
    if (c.users.size() == 2) EXPECT_EQ(plan.job_layers[0][0].circuit_type, ProvingJobCircuitType::GUTATwoEndCap);
    // Stats add up over the aggregate: one user op per end cap.
    EXPECT_EQ(plan.final_header.stats.user_ops_processed.to_canonical_u64(), c.users.size());
    // Every job's output id is a graph node; the top job depends on the layer below.
    for (const auto& layer : plan.job_layers)
      for (const auto& id : layer) EXPECT_TRUE(plan.guta_graph.has_node(rp::as_output(id)));
    ASSERT_TRUE(ctx.store->flush_simple());
    // The block's writes give the model's realm root.
    auto sub = core_ok(R::get_user_sub_tree_merkle_proof(*base_, 2, 0, 4, 0));
    EXPECT_EQ(sub.value, model_.root());
  }
}

TEST_F(PlanTest, LevelSixAggregateGetsTwoTopLineSiblings) {
  // Users 0 and 2^17 meet at level 6.
  const uint64_t a = 0, b = uint64_t{1} << 17;
  world({a, b});
  const auto ca = cap(a, 1), cb = cap(b, 2);
  queue_and_model(ca);
  queue_and_model(cb);
  auto ctx = context();
  auto agg = ok(ctx.handle_guta_from_users(2));
  EXPECT_EQ(level_of(agg.guta_header), 6u);
  ctx.store->rollback();
  server_->flush_all();
  queue_end_cap(ca);
  queue_end_cap(cb);
  auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 2));
  const auto top = plan.job_layers.back().back();
  ASSERT_EQ(top.circuit_type, ProvingJobCircuitType::GUTAVerifyToCap);
  auto input = stored<WithDeps<pi::VerifyGUTAToCapCircuitInputSimple>>(top);
  EXPECT_EQ(input.input.top_line_siblings.size(), 2u);
  EXPECT_EQ(plan.job_layers[0][0].sub_group_id, 6u);
  EXPECT_EQ(input.dependencies, std::vector<VProvingJobDataID>{rp::as_output(plan.job_layers[0][0])});
  EXPECT_EQ(plan.final_header.state_transition.new_node_value, model_.root());
}

TEST_F(PlanTest, SkippedEndCapsAndQueueOrder) {
  world({3, 4, 6});
  auto good = cap(3, 1);
  auto second_of_same_user = cap(3, 2);
  auto wrong_start = cap(4, 3);
  wrong_start.data.input.state_transition.start_user_leaf_hash = h(999);
  // Proven against a checkpoint leaf whose proof does not lead to the current root.
  auto bad_proof = cap(6, 4);
  bad_proof.data.checkpoint_tree_proof.root = h(12345);
  bad_proof.data.input.state_transition.checkpoint_tree_root_hash = h(777);
  queue_end_cap(good);
  queue_end_cap(wrong_start);
  queue_end_cap(bad_proof);
  queue_end_cap(second_of_same_user);
  model_.set(good.data.input.new_user_leaf);
  auto ctx = context();
  auto agg = ok(ctx.handle_guta_from_users(2));
  ASSERT_EQ(agg.job_levels.size(), 1u);
  EXPECT_EQ(agg.job_levels[0][0].circuit_type, ProvingJobCircuitType::GUTASingleEndCap);
  EXPECT_EQ(agg.guta_header.state_transition.new_node_value, good.data.input.state_transition.end_user_leaf_hash);
  EXPECT_EQ(level_of(agg.guta_header), 24u);
  EXPECT_EQ(agg.guta_header.state_transition.node_index.to_canonical_u64(), 3u);
  // The invalid items were taken; the user's second valid end cap waits for the next
  // block: the saved read covers the first three.
  auto offset = core_ok(queues_->get_last_peek_offset(rp::GUTA_CHANNEL_BASE));
  ASSERT_TRUE(offset);
  EXPECT_EQ(offset->consumed_count, 3u);
}

// A user's end cap E whose block is committed but which is still queued (its trim
// failed, or the processor stopped after the flush), with the user's next end cap E2,
// built on E's leaf, behind it; and two valid end caps of one user. Whatever the queue
// order, the stale one never displaces the valid one, and a second valid one is not
// consumed: it stays queued with its update for the next block.
TEST_F(PlanTest, AStaleEndCapNeverDisplacesAValidOne) {
  struct Case {
    const char* name;
    bool stale_first;
  };
  for (const Case c : {Case{"stale first", true}, Case{"stale last", false}}) {
    SCOPED_TRACE(c.name);
    server_->flush_all();
    base_ = std::make_shared<kvv::KVVMemoryStore>();
    coordinator_.reset();
    model_ = RealmModel{};
    world({3, 4});
    const auto committed = with_contract_root(cap(3, 1), h(31));
    {
      // E's block: taken and flushed; its queue items are left behind.
      queue_end_cap_with_update(committed.first, committed.second);
      auto ctx = context();
      ok(ctx.handle_guta_from_users(2));
      ASSERT_TRUE(ctx.store->flush_simple());
      model_.set(committed.first.data.input.new_user_leaf);
      server_->flush_all();
    }
    const auto next = with_contract_root(make_end_cap(*model_.find(3), 1, coordinator_.checkpoint_proof(1, 1), 0, 2), h(32));
    const auto other = with_contract_root(cap(4, 3), h(41));
    if (c.stale_first) queue_end_cap_with_update(committed.first, committed.second);
    queue_end_cap_with_update(next.first, next.second);
    queue_end_cap_with_update(other.first, other.second);
    if (!c.stale_first) queue_end_cap_with_update(committed.first, committed.second);
    model_.set(next.first.data.input.new_user_leaf);
    model_.set(other.first.data.input.new_user_leaf);
    auto ctx = context();
    auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 3));
    EXPECT_EQ(plan.final_header.state_transition.new_node_value, model_.root());
    ASSERT_TRUE(ctx.store->flush_simple());
    EXPECT_EQ(core_ok(R::get_user_contract_tree_root(*base_, 3, 3)), h(32));
    ok(ctx.commit_offset());
    EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 0u);
    EXPECT_EQ(list_length(rp::STATE_UPDATE_CHANNEL_ID), 0u);
  }

  // Two valid end caps of user 5 from its stored leaf, then user 6's: the block takes the
  // first; the second and all after it stay queued, in order, with their updates.
  server_->flush_all();
  base_ = std::make_shared<kvv::KVVMemoryStore>();
  coordinator_.reset();
  model_ = RealmModel{};
  world({5, 6});
  const auto first = with_contract_root(cap(5, 1), h(51));
  const auto second = with_contract_root(cap(5, 2), h(52));
  const auto after = with_contract_root(cap(6, 3), h(61));
  for (const auto* q : {&first, &second, &after}) queue_end_cap_with_update(q->first, q->second);
  model_.set(first.first.data.input.new_user_leaf);
  auto ctx = context();
  auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 2));
  EXPECT_EQ(plan.final_header.state_transition.new_node_value, model_.root());
  ASSERT_TRUE(ctx.store->flush_simple());
  ok(ctx.commit_offset());
  auto left = core_ok(queues_->cdq_peek_imm<rp::EndCapItem>(rp::GUTA_CHANNEL_BASE));
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].data.input.new_user_leaf, second.first.data.input.new_user_leaf);
  EXPECT_EQ(left[1].data.input.new_user_leaf, after.first.data.input.new_user_leaf);
  auto left_updates = core_ok(queues_->cdq_peek_imm<rp::CstItem>(rp::STATE_UPDATE_CHANNEL_ID));
  ASSERT_EQ(left_updates.size(), 2u);
  EXPECT_EQ(left_updates[0].data.user_id, 5u);
  EXPECT_EQ(left_updates[1].data.user_id, 6u);
}

// A user's end cap dropped as stale (another of the user's from the same leaf was taken
// first) frees its proof's id: the user's next end cap, from the committed leaf at the
// dropped one's nonce, is stored. A rebuild that drops the stale one again keeps the new
// proof, and a committed end cap's stale copy keeps its proof.
// A memory store whose reads of one user's leaves fail while armed.
class FailingLeafReads : public kvv::KVVMemoryStore {
 public:
  explicit FailingLeafReads(uint64_t user) {
    prefix_ = vyn_data::vdata::VYNUserLeaf::store_key(user, 0).to_bytes();
    prefix_.resize(prefix_.size() - 8);
  }
  bool armed = false;
  kvv::KVVResult<std::optional<kvv::Bytes>> get_leq(kvv::BytesView key, size_t fuzzy) const override {
    if (hit(key)) return refused();
    return KVVMemoryStore::get_leq(key, fuzzy);
  }
  kvv::KVVResult<std::optional<kvv::KVVPairBytes>> get_leq_kv(kvv::BytesView key, size_t fuzzy) const override {
    if (hit(key)) return refused();
    return KVVMemoryStore::get_leq_kv(key, fuzzy);
  }

 private:
  bool hit(kvv::BytesView key) const {
    return armed && key.size() >= prefix_.size() && std::equal(prefix_.begin(), prefix_.end(), key.begin());
  }
  static std::unexpected<kvv::KVVError> refused() {
    return std::unexpected(kvv::KVVError{kvv::KVVErrorKind::Backend, "read refused"});
  }
  kvv::Bytes prefix_;
};

// A store read that fails while a block is planned is the store's fault, not the end
// cap's: the build fails and the end cap stays queued for the next try, which takes it.
TEST_F(PlanTest, AFailedStoreReadKeepsTheEndCapForTheNextBuild) {
  auto failing = std::make_shared<FailingLeafReads>(3);
  base_ = failing;
  world({3, 4});
  queue_and_model(cap(3, 1));
  queue_and_model(cap(4, 2));
  failing->armed = true;
  {
    auto ctx = context();
    auto plan = runner_.run(ctx.handle_guta_from_users_ensure_no_topline({}, 2));
    ASSERT_FALSE(plan) << "a block was planned without user 3's end cap";
    EXPECT_NE(plan.error().message.find("read refused"), std::string::npos) << plan.error().message;
    ctx.store->rollback();
  }
  EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 2u);
  failing->armed = false;
  auto ctx = context();
  auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 2));
  EXPECT_EQ(plan.final_header.state_transition.new_node_value, model_.root());
}

TEST_F(PlanTest, ADroppedEndCapsProofMakesRoomForTheUsersNextOne) {
  world({3});
  // The edge's id of an end cap: its user and the nonce it ends at.
  const auto at_nonce = [&](const vyn_data::vdata::VYNUserLeaf& from, uint64_t nonce, uint64_t tag) {
    auto c = make_end_cap(from, 1, coordinator_.checkpoint_proof(1, 1), 0, tag);
    auto& leaf = c.data.input.new_user_leaf;
    leaf.nonce = nonce;
    c.data.input.state_transition.end_user_leaf_hash = leaf.vfhash();
    c.data.proof_id = {vyn_core::VJobTopic::GenerateStandardProof, ~uint64_t{0}, ProvingJobCircuitType::UserEndCap, 0,
                       static_cast<uint32_t>(leaf.user_id), static_cast<uint32_t>(nonce), ProvingJobDataType::OutputProof, 0};
    return c;
  };
  const auto inputs_of = [](const EndCapQueueItem& c) {
    const auto hash = c.input.get_proof_public_inputs_hash();
    return std::vector<field::GoldilocksField>(hash.hash.elements.begin(), hash.hash.elements.end());
  };
  // Stored and queued as the edge does it: with a proof of its own public inputs.
  const auto submit = [&](const vyn_core::WithDrainQueueMetadata<EndCapQueueItem>& c) {
    auto bytes = c.to_bytes();
    if (!bytes) throw std::runtime_error("end cap does not encode");
    const std::pair<uint64_t, kvv::Bytes> items[] = {{c.metadata.channel_id, std::move(*bytes)}};
    varnak2::ProofWithPublicInputs proof;
    proof.public_inputs = inputs_of(c.data);
    return core_ok(queues_->set_proof_and_push_if_absent(c.data.proof_id, proof, items));
  };
  const auto taken = at_nonce(*model_.find(3), 1, 1), dropped = at_nonce(*model_.find(3), 2, 2);
  ASSERT_TRUE(submit(taken));
  ASSERT_TRUE(submit(dropped));
  {
    auto ctx = context();
    ok(ctx.handle_guta_from_users(2));
    ASSERT_TRUE(ctx.store->flush_simple());
    ok(ctx.commit_offset());
  }
  ASSERT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 1u);
  // The taken one's copy too, left behind by a failed trim.
  core_ok(queues_->cdq_push_imm(taken));
  ok(context().handle_guta_from_users(3));
  EXPECT_FALSE(core_ok(queues_->contains_id(dropped.data.proof_id)));
  EXPECT_TRUE(core_ok(queues_->contains_id(taken.data.proof_id)));

  const auto next = at_nonce(taken.data.input.new_user_leaf, 2, 3);
  ASSERT_EQ(next.data.proof_id, dropped.data.proof_id);
  EXPECT_TRUE(submit(next));
  // The block is built again (the first build was not committed): the stale one is
  // dropped again, the next one taken with its proof.
  auto ctx = context();
  auto agg = ok(ctx.handle_guta_from_users(3));
  ASSERT_EQ(agg.job_levels.size(), 1u);
  EXPECT_EQ(agg.guta_header.state_transition.new_node_value, next.data.input.state_transition.end_user_leaf_hash);
  EXPECT_EQ(core_ok(queues_->get_public_input_by_id(next.data.proof_id)), inputs_of(next.data));
  EXPECT_TRUE(core_ok(queues_->contains_id(taken.data.proof_id)));
}

TEST_F(PlanTest, StaleCheckpointProofIsReplacedFromTheStore) {
  world({3});
  // Proven against checkpoint 1; the realm has since applied checkpoint 2.
  auto c = cap(3, 1);
  apply_checkpoint(2, {});
  queue_and_model(c);
  auto ctx = context();
  auto agg = ok(ctx.handle_guta_from_users(3));
  ASSERT_EQ(agg.job_levels.size(), 1u);
  auto input = stored<WithDeps<pi::VerifySingleEndCapInput>>(agg.job_levels[0][0]);
  EXPECT_TRUE(input.input.check_witness());
  EXPECT_EQ(input.input.a_end_cap.checkpoint_historical_merkle_proof.root, coordinator_.checkpoint_proof(2, 2).root);
  EXPECT_EQ(input.dependencies[0].data_type, ProvingJobDataType::OutputProof);
  EXPECT_EQ(input.dependencies[0].circuit_type, ProvingJobCircuitType::UserEndCap);
}

// An end cap submitted against checkpoint 1 and taken only by the block of checkpoint 3:
// its contract-state nodes land under 3; checkpoints 1 and 2, already committed, read
// the user's contract tree as they were proven.
TEST_F(PlanTest, AnEndCapTakenLateWritesUnderTheBlocksCheckpoint) {
  world({3});
  apply_checkpoint(2, {});
  const auto before = core_ok(R::get_user_contract_tree_root(*base_, 2, 3));
  const auto late = with_contract_root(cap(3, 1), h(31));
  ASSERT_EQ(late.second.data.checkpoint_id, 1u);
  queue_end_cap_with_update(late.first, late.second);
  model_.set(late.first.data.input.new_user_leaf);
  auto ctx = context();
  auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 3));
  EXPECT_EQ(plan.final_header.state_transition.new_node_value, model_.root());
  ASSERT_TRUE(ctx.store->flush_simple());
  for (uint64_t committed : {1u, 2u}) EXPECT_EQ(core_ok(R::get_user_contract_tree_root(*base_, committed, 3)), before) << committed;
  EXPECT_EQ(core_ok(R::get_user_contract_tree_root(*base_, 3, 3)), h(31));
}

TEST_F(PlanTest, RegistrationsAloneAndWithEndCaps) {
  // Registrations 0 and 2 (users 0 and 1024) as the sync of checkpoint 1 pushes them.
  world({3}, {coordinator_.new_registration(), coordinator_.new_registration(), coordinator_.new_registration()});
  const auto info = last_sync_;
  auto proofs = vyn_data::vsync::coordinator::get_registered_user_merkle_proofs(info.compact);
  ASSERT_TRUE(proofs);
  std::vector<rp::MerkleProof> ours = {(*proofs)[0], (*proofs)[2]};
  {
    auto ctx = context();
    auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline(ours, 2));
    ASSERT_EQ(jobs(plan), 1u);
    const auto id = plan.job_layers[0][0];
    EXPECT_EQ(id.circuit_type, ProvingJobCircuitType::GUTAOnlyRegisterUsers);
    EXPECT_TRUE(plan.guta_graph.has_node(rp::as_output(id)));
    auto input = stored<pi::GUTAOnlyRegisterUsersInput>(id);
    ASSERT_EQ(input.guta_register_user_inputs.size(), 2u);
    const auto& st = plan.final_header.state_transition;
    EXPECT_EQ(st.old_node_value, input.guta_register_user_inputs[0].global_user_tree_update_proof.old_root);
    EXPECT_EQ(st.new_node_value, input.guta_register_user_inputs[1].global_user_tree_update_proof.new_root);
    EXPECT_EQ(st.node_level.to_canonical_u64(), 4u);
    EXPECT_TRUE(plan.top_line_proof.siblings.empty());
    auto m = model_;
    m.set(registered_leaf(info.compact.registered_users[0], 0));
    m.set(registered_leaf(info.compact.registered_users[2], 2));
    EXPECT_EQ(st.new_node_value, m.root());
    ctx.store->rollback();
  }
  {
    queue_and_model(cap(3, 1));
    auto ctx = context();
    auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline(ours, 2));
    expect_inputs_check(plan);
    EXPECT_EQ(plan.job_layers.back().back().circuit_type, ProvingJobCircuitType::GUTARegisterUsers);
    model_.set(registered_leaf(info.compact.registered_users[0], 0));
    model_.set(registered_leaf(info.compact.registered_users[2], 2));
    EXPECT_EQ(plan.final_header.state_transition.new_node_value, model_.root());
    EXPECT_EQ(level_of(plan.final_header), 4u);
  }
}

TEST_F(PlanTest, AlreadyRegisteredUsersAreSkipped) {
  world({}, {coordinator_.new_registration()});
  const auto info = last_sync_;
  auto proofs = vyn_data::vsync::coordinator::get_registered_user_merkle_proofs(info.compact);
  ASSERT_TRUE(proofs);
  // Queued twice (a retried sync), and once more after it was registered.
  std::vector<rp::MerkleProof> twice = {(*proofs)[0], (*proofs)[0]};
  auto ctx = context();
  auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline(twice, 2));
  ASSERT_EQ(plan.job_layers[0][0].circuit_type, ProvingJobCircuitType::GUTAOnlyRegisterUsers);
  EXPECT_EQ(stored<pi::GUTAOnlyRegisterUsersInput>(plan.job_layers[0][0]).guta_register_user_inputs.size(), 1u);
  ASSERT_TRUE(ctx.store->flush_simple());
  server_->flush_all();
  auto again = ok(ctx.handle_guta_from_users_ensure_no_topline({(*proofs)[0]}, 2));
  EXPECT_EQ(again.job_layers[0][0].circuit_type, ProvingJobCircuitType::GUTANoChange);
}

// A registration is proven against the latest checkpoint's registration tree: one that no
// synced checkpoint holds (here one of checkpoint 2, not yet synced), or whose key differs
// from the one committed, is refused and nothing is planned.
TEST_F(PlanTest, RegistrationsOutsideTheCheckpointsTreeAreRefused) {
  world({}, {coordinator_.new_registration()});
  auto committed = vyn_data::vsync::coordinator::get_registered_user_merkle_proofs(last_sync_.compact);
  ASSERT_TRUE(committed);
  auto later = vyn_data::vsync::coordinator::get_registered_user_merkle_proofs(
      coordinator_.make(2, {coordinator_.new_registration()}, {}).compact);
  ASSERT_TRUE(later);
  auto other_key = (*committed)[0];
  other_key.value = h(77, 7);
  struct Case {
    const char* name;
    rp::MerkleProof proof;
    uint64_t registration;
  };
  for (const auto& c : {Case{"not yet synced", (*later)[0], 1}, Case{"another key", other_key, 0}}) {
    auto ctx = context();
    auto plan = runner_.run(ctx.handle_guta_from_users_ensure_no_topline({c.proof}, 2));
    ASSERT_FALSE(plan) << c.name;
    EXPECT_NE(plan.error().message.find("registration " + std::to_string(c.registration) +
                                        " is not in the registration tree of checkpoint 1"),
              std::string::npos)
        << c.name << ": " << plan.error().message;
    ctx.store->rollback();
  }
}

// Each end cap takes its own update, whatever their queue order; the block consumes the
// updates of the end caps it read and leaves the rest for the next block. Updates alone
// are no work.
TEST_F(PlanTest, ContractStateUpdatesAreTakenWithTheirEndCaps) {
  world({5, 6, 7});
  auto ctx = context();
  ctx.max_processed_end_caps_per_block = 2;
  vyn_data::vstore::CSTUserUpdate alone;
  alone.checkpoint_id = 1;
  alone.user_id = 9;
  core_ok(queues_->cdq_push_imm(rp::CstItem{alone, {rp::STATE_UPDATE_CHANNEL_ID, 1, 9}}));
  EXPECT_FALSE(ok(ctx.has_pending_tasks()));
  raw_->command({"DEL", queues_->drain_list_key(rp::STATE_UPDATE_CHANNEL_ID)});

  std::vector<std::pair<vyn_core::WithDrainQueueMetadata<EndCapQueueItem>, rp::CstItem>> caps;
  for (uint64_t u : {5, 6, 7}) caps.push_back(with_contract_root(cap(u, u), h(u, 70)));
  // The first two end caps' updates in the other order.
  queue_end_cap(caps[0].first);
  queue_end_cap(caps[1].first);
  core_ok(queues_->cdq_push_imm(caps[1].second));
  core_ok(queues_->cdq_push_imm(caps[0].second));
  queue_end_cap_with_update(caps[2].first, caps[2].second);
  model_.set(caps[0].first.data.input.new_user_leaf);
  model_.set(caps[1].first.data.input.new_user_leaf);

  auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 2));
  EXPECT_EQ(plan.final_header.state_transition.new_node_value, model_.root());
  ASSERT_TRUE(ctx.store->flush_simple());
  for (uint64_t u : {5, 6}) EXPECT_EQ(core_ok(R::get_user_contract_tree_root(*base_, 2, u)), h(u, 70)) << u;
  ok(ctx.commit_offset());
  // User 7's end cap and update wait, side by side.
  EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 1u);
  ASSERT_EQ(list_length(rp::STATE_UPDATE_CHANNEL_ID), 1u);
  auto left = core_ok(queues_->cdq_peek_imm<rp::CstItem>(rp::STATE_UPDATE_CHANNEL_ID));
  EXPECT_EQ(left[0].data.user_id, 7u);
}

// Whether there is work is a count of the end-cap queue: nothing is read or decoded, so an
// item that does not decode still counts.
TEST_F(PlanTest, PendingEndCapsAreCountedNotRead) {
  world({});
  auto ctx = context();
  EXPECT_FALSE(ok(ctx.has_pending_tasks()));
  raw_->command({"RPUSH", queues_->drain_list_key(rp::GUTA_CHANNEL_BASE), "not an end cap"});
  const int64_t reads = raw_->command_calls("lrange") + raw_->command_calls("eval");
  EXPECT_TRUE(ok(ctx.has_pending_tasks()));
  EXPECT_EQ(raw_->command_calls("lrange") + raw_->command_calls("eval"), reads);
}

// A context whose setting names no number reads a block's worth of end caps, not the
// whole queue; the rest are taken by the next block.
TEST_F(PlanTest, WithoutASettingABlockReadsTheDefaultNumberOfEndCaps) {
  std::vector<uint64_t> users;
  for (uint64_t u = 1; u <= rp::DEFAULT_END_CAPS_PER_BLOCK + 4; ++u) users.push_back(u);
  world(users);
  auto ctx = context();
  ctx.max_processed_end_caps_per_block.reset();
  std::vector<vyn_core::WithDrainQueueMetadata<EndCapQueueItem>> caps;
  for (uint64_t u : users) {
    caps.push_back(cap(u, u));
    queue_end_cap(caps.back());
  }
  for (size_t from = 0, block = 0; from < caps.size(); from += rp::DEFAULT_END_CAPS_PER_BLOCK, ++block) {
    const size_t to = std::min<size_t>(from + rp::DEFAULT_END_CAPS_PER_BLOCK, caps.size());
    for (size_t k = from; k < to; ++k) model_.set(caps[k].data.input.new_user_leaf);
    auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 2));
    EXPECT_EQ(plan.final_header.state_transition.new_node_value, model_.root()) << "block " << block;
    EXPECT_EQ(plan.final_header.stats.user_ops_processed.to_canonical_u64(), to - from) << "block " << block;
    EXPECT_EQ(core_ok(queues_->get_last_peek_offset(rp::GUTA_CHANNEL_BASE))->consumed_count, to - from);
    ASSERT_TRUE(ctx.store->flush_simple());
    ok(ctx.commit_offset());
    EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), caps.size() - to);
  }
}

// The reads are bounded in bytes too. Here the end caps' read takes all three, and the
// updates' read one update: the end caps whose update it did not reach wait, with their
// updates, and each later block takes the next one with its own update. None is dropped.
TEST_F(PlanTest, EndCapsWhoseUpdatesABoundedReadDidNotReachWait) {
  world({3, 4, 5});
  auto ctx = context();
  std::vector<std::pair<vyn_core::WithDrainQueueMetadata<EndCapQueueItem>, rp::CstItem>> caps;
  uint64_t cap_bytes = 0;
  for (uint64_t u : {3, 4, 5}) {
    caps.push_back(with_contract_root(cap(u, u), h(u, 70)));
    cap_bytes += caps.back().first.to_bytes()->size();
  }
  ctx.max_queue_read_bytes = cap_bytes;
  for (auto& [c, update] : caps) {
    for (uint64_t k = 0; update.to_bytes()->size() <= cap_bytes; ++k) update.data.updates.push_back({{0, 0, 1000 + k}, h(k, 9)});
    queue_end_cap_with_update(c, update);
  }
  for (size_t b = 0; b < caps.size(); ++b) {
    SCOPED_TRACE(b);
    const auto& leaf = caps[b].first.data.input.new_user_leaf;
    model_.set(leaf);
    auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 2));
    EXPECT_EQ(plan.final_header.state_transition.new_node_value, model_.root());
    EXPECT_EQ(core_ok(queues_->get_last_peek_offset(rp::GUTA_CHANNEL_BASE))->consumed_count, 1u);
    EXPECT_EQ(core_ok(queues_->get_last_peek_offset(rp::STATE_UPDATE_CHANNEL_ID))->consumed_count, 1u);
    ASSERT_TRUE(ctx.store->flush_simple());
    EXPECT_EQ(core_ok(R::get_user_contract_tree_root(*base_, 2, leaf.user_id)), h(leaf.user_id, 70));
    ok(ctx.commit_offset());
    EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), caps.size() - b - 1);
    EXPECT_EQ(list_length(rp::STATE_UPDATE_CHANNEL_ID), caps.size() - b - 1);
  }
}

// Withdrawing a block from the developer tool's store, which keeps every checkpoint:
// its hashes and job list are walked in pages, so a list longer than any one reply may
// be goes all the same. The block's entries go; end-cap proofs, other checkpoints' and
// other realms' entries and elements that are no id stay, the list in its order.
TEST_F(PlanTest, WithdrawingABlockFromTheToolsStoreWalksItInPages) {
  vyn_store::queue::RiloPoolSettings settings;
  settings.limits.max_reply_elements = 1000;
  auto pool = runner_.run(vyn_store::queue::new_rilo_pool(redis_url(), 2, settings));
  ASSERT_TRUE(pool) << pool.error().message;
  const vyn_store::queue::ProofStoreRilo rilo("rwq0", std::move(*pool));
  auto id = [](uint64_t goal, ProvingJobCircuitType type, uint32_t group, uint32_t task) {
    return VProvingJobDataID{vyn_core::VJobTopic::GenerateStandardProof, goal, type, group, 0, task,
                             ProvingJobDataType::InputWitness, 0};
  };
  std::vector<VProvingJobDataID> doomed, kept;
  for (uint32_t k = 0; k < 400; ++k) {
    doomed.push_back(id(5, ProvingJobCircuitType::GUTATwoEndCap, 0, k));
    kept.push_back(id(5, ProvingJobCircuitType::UserEndCap, 0, k));
    kept.push_back(id(6, ProvingJobCircuitType::GUTATwoEndCap, 0, k));
    kept.push_back(id(5, ProvingJobCircuitType::GUTATwoEndCap, 1, k));
  }
  const std::vector<uint8_t> bytes{1, 2, 3};
  std::vector<VProvingJobDataID> listed;
  for (size_t k = 0; k < doomed.size(); ++k) {
    for (const auto& i : {doomed[k], kept[3 * k], kept[3 * k + 1], kept[3 * k + 2]}) {
      core_ok(rilo.set_bytes_by_id(i, bytes));
      core_ok(rilo.inc_counter_by_id(i));
      listed.push_back(i);
    }
  }
  core_ok(rilo.enqueue_jobs_imm(listed));
  raw_->command({"RPUSH", rilo.worker_list_key(), "no id"});
  raw_->command({"HSET", rilo.proof_hash_key(), "no id", "x"});

  EXPECT_EQ(core_ok(rp::remove_checkpoint_proofs(rilo, 5, 0)), doomed.size());
  EXPECT_EQ(raw_->integer({"HLEN", rilo.proof_hash_key()}), static_cast<int64_t>(kept.size() + 1));
  EXPECT_EQ(raw_->integer({"HLEN", rilo.counter_hash_key()}), static_cast<int64_t>(kept.size()));
  for (const auto& i : {doomed.front(), doomed.back()}) EXPECT_TRUE(core_ok(rilo.get_bytes_by_id(i)).empty());
  for (const auto& i : {kept.front(), kept.back()}) EXPECT_EQ(core_ok(rilo.get_bytes_by_id(i)), bytes);
  ASSERT_EQ(raw_->integer({"LLEN", rilo.worker_list_key()}), static_cast<int64_t>(kept.size() + 1));
  std::vector<VProvingJobDataID> left;
  for (size_t k = 0; k < kept.size(); ++k) left.push_back(core_ok(rilo.wait_for_next_job_imm()));
  EXPECT_EQ(left, kept);
}

// The drain queue of a block being built, and an end cap that the edge queues right after
// the block has read its end caps.
class QueueWithArrival : public ProofStoreRedisAsync {
 public:
  using ProofStoreRedisAsync::ProofStoreRedisAsync;
  mutable std::function<vyn_core::Task<bool>()> arrival;

  template <vyn_store::queue::DrainQueueItem T>
  vyn_core::Task<std::pair<std::vector<T>, vyn_store::queue::QueueOffsetState>> peek_slice_with_position(
      uint64_t limit, uint64_t max_bytes, uint64_t channel_id, uint64_t checkpoint_id) const {
    auto read = co_await ProofStoreRedisAsync::peek_slice_with_position<T>(limit, max_bytes, channel_id, checkpoint_id);
    if (arrival && channel_id == rp::GUTA_CHANNEL_BASE) {
      auto queued = co_await std::exchange(arrival, nullptr)();
      if (!queued || !*queued) throw std::runtime_error("the arriving end cap was not queued");
    }
    co_return read;
  }
};

// An end cap answered "ok" while a block reads the queues is taken by the next block with
// its own update: the block that read before it consumes neither.
TEST_F(PlanTest, AnEndCapQueuedWhileABlockReadsTheQueuesIsKeptForTheNext) {
  world({3, 4});
  const auto a = with_contract_root(cap(3, 1), h(31));
  const auto b = with_contract_root(cap(4, 2), h(41));
  queue_end_cap_with_update(a.first, a.second);
  auto queue = std::make_shared<QueueWithArrival>("rwq0", queues_->pool());
  queue->arrival = [&b, queues = queues_]() { return push_end_cap_with_update(*queues, b.first, b.second); };
  rp::RealmProcessorContext<vyn_store::store::JournalStore, QueueWithArrival, ProofStoreRedisAsync, ProofStoreRedisAsync,
                            ProofStoreRedisAsync, vyn_store::queue::task_queue::VProvingTaskStoreImpl>
      ctx;
  ctx.store = vyn_store::store::JournalStore::create(base_);
  ctx.drain_queue = queue;
  ctx.history_queue = ctx.worker_queue = ctx.proof_store = queues_;
  ctx.task_store = task_store_;
  ctx.max_processed_end_caps_per_block = 16;
  ctx.config = rp::RealmConfig::get_standard(0);

  model_.set(a.first.data.input.new_user_leaf);
  auto first = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 2));
  EXPECT_EQ(first.final_header.state_transition.new_node_value, model_.root());
  ASSERT_FALSE(queue->arrival);
  ASSERT_TRUE(ctx.store->flush_simple());
  ok(ctx.commit_offset());
  EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 1u);
  EXPECT_EQ(list_length(rp::STATE_UPDATE_CHANNEL_ID), 1u);

  // The next block takes it, with its update.
  model_.set(b.first.data.input.new_user_leaf);
  auto second = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 2));
  EXPECT_EQ(second.final_header.state_transition.new_node_value, model_.root());
  ASSERT_TRUE(ctx.store->flush_simple());
  EXPECT_EQ(core_ok(R::get_user_leaf_data(*base_, 2, 4)), b.first.data.input.new_user_leaf);
  EXPECT_EQ(core_ok(R::get_user_contract_tree_root(*base_, 2, 4)), h(41));
  ok(ctx.commit_offset());
  EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 0u);
  EXPECT_EQ(list_length(rp::STATE_UPDATE_CHANNEL_ID), 0u);
}

// Two end caps of user 3 from one committed leaf (a resubmission after a lost reply),
// each moving the user's contract tree to a root of its own, queued with their updates
// as the edge queues them; and an end cap of user 4 whose update is not queued. The block
// takes user 3's first end cap and writes exactly its updates: the user's stored tree
// still hashes to the root in its new leaf.
TEST_F(PlanTest, OnlyTheTakenEndCapsStateUpdatesAreWritten) {
  world({3, 4});
  auto with_root = [&](uint64_t user, uint64_t tag, const VHashOut& root) {
    auto c = cap(user, tag);
    c.data.input.new_user_leaf.user_state_tree_root = root;
    c.data.input.state_transition.end_user_leaf_hash = c.data.input.new_user_leaf.vfhash();
    return c;
  };
  auto update = [&](const vyn_core::WithDrainQueueMetadata<EndCapQueueItem>& c, uint64_t leaf_index) {
    vyn_data::vstore::CSTUserUpdate u;
    u.checkpoint_id = c.data.checkpoint_id;
    u.user_id = c.data.input.new_user_leaf.user_id;
    u.uct_updates = {{{0, 0}, c.data.input.new_user_leaf.user_state_tree_root}, {{24, leaf_index}, h(leaf_index, 5)}};
    u.updates = {{{0, 0, leaf_index}, h(leaf_index, 6)}};
    return rp::CstItem{u, {rp::STATE_UPDATE_CHANNEL_ID, c.data.checkpoint_id, u.user_id}};
  };
  const auto first = with_root(3, 1, h(71)), second = with_root(3, 2, h(72)), unbacked = with_root(4, 3, h(73));
  queue_end_cap(first);
  core_ok(queues_->cdq_push_imm(update(first, 10)));
  queue_end_cap(second);
  core_ok(queues_->cdq_push_imm(update(second, 20)));
  queue_end_cap(unbacked);
  model_.set(first.data.input.new_user_leaf);

  auto ctx = context();
  auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 2));
  // User 3's first end cap alone: the second and user 4's are not aggregated.
  EXPECT_EQ(plan.final_header.state_transition.new_node_value, model_.root());
  ASSERT_TRUE(ctx.store->flush_simple());
  const auto leaf = core_ok(R::get_user_leaf_data(*base_, 2, 3));
  EXPECT_EQ(leaf.user_state_tree_root, h(71));
  EXPECT_EQ(core_ok(R::get_user_contract_tree_root(*base_, 2, 3)), leaf.user_state_tree_root);
  // The dropped end cap's nodes were not written.
  EXPECT_EQ(core_ok(R::get_user_contract_tree_leaf_hash(*base_, 2, 3, 10)), h(10, 5));
  EXPECT_NE(core_ok(R::get_user_contract_tree_leaf_hash(*base_, 2, 3, 20)), h(20, 5));
  // User 3's second end cap, valid too, waits with its update and what follows it.
  EXPECT_EQ(core_ok(queues_->get_last_peek_offset(rp::STATE_UPDATE_CHANNEL_ID))->consumed_count, 1u);
  EXPECT_EQ(core_ok(queues_->get_last_peek_offset(rp::GUTA_CHANNEL_BASE))->consumed_count, 1u);
}

TEST_F(PlanTest, PendingWorkSources) {
  world({3});
  auto ctx = context();
  EXPECT_FALSE(ok(ctx.has_pending_tasks()));
  queue_end_cap(cap(3));
  EXPECT_TRUE(ok(ctx.has_pending_tasks()));
  server_->flush_all();
  std::vector<rp::MerkleProof> one(1);
  core_ok(queues_->pending_users().push_pending_users<rp::MerkleProof>(one));
  EXPECT_TRUE(ok(ctx.has_pending_tasks()));
}

}  // namespace
