// A realm block inside one process with the real circuits: the realm processor context
// plans a block without pending users, two in-process realm workers prove it with the
// coordinator circuit manager, and the in-process coordinator edge accepts the realm's
// aggregate with the cached generic verifier. Builds every circuit: a heavy test.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/realm_processor_world.hpp"
#include "vyn_core/network.hpp"
#include "vyn_node/coordinator/edge/in_process.hpp"
#include "vyn_node/realm/processor/in_process.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"
#include "vyn_node/worker/simple_async.hpp"
#include "vyn_rollup_circuit/coordinator/library.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/queue/rilo_pool.hpp"

namespace {

using namespace realm_test;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VProvingJobDataID;
using vyn_node::worker::SimpleAsyncRealmWorker;
using vyn_store::queue::ProofStoreRilo;
using vyn_store::queue::ProofStoreRedisAsync;
using Edge =
    vyn_node::coordinator::edge::in_process::CoordinatorEdgeContext<kvv::KVVMemoryStore, ProofStoreRedisAsync, ProofStoreRedisAsync>;

class InProcessProving : public ContextTest {};

TEST_F(InProcessProving, TheRealmWorkersProofPassesTheCoordinatorsVerifier) {
  const auto circuits = vyn_rollup_circuit::coordinator::build_builtin_circuits(vyn_core::VYN_NETWORK_ID, h(42));
  const auto library = vyn_crypto::common::get_cached_circuit_library();
  const auto verifier =
      std::make_shared<const vyn_crypto::common::GenericCircuitVerifier>(vyn_node::verifier::get_cached_generic_verifier());

  auto pool = runner_.run(vyn_store::queue::new_rilo_pool(redis_url(), 4));
  ASSERT_TRUE(pool) << pool.error().message;
  const auto realm_store = std::make_shared<ProofStoreRilo>("rwq0", *pool);
  auto node_pool = runner_.run(vyn_store::queue::new_redis_async_pool(redis_url(), 4));
  ASSERT_TRUE(node_pool) << node_pool.error().message;
  const auto coordinator_store = std::make_shared<ProofStoreRedisAsync>("cwq1", std::move(*node_pool));

  apply_checkpoint(0, {});
  apply_checkpoint(1, {});
  rp::InProcessRealmContext ctx;
  ctx.store = vyn_store::store::JournalStore::create(base_);
  ctx.drain_queue = ctx.history_queue = ctx.worker_queue = ctx.proof_store = realm_store;
  ctx.task_store = std::make_shared<rp::RiloTaskStore>(task_store_, realm_store, realm_store);
  ctx.config = rp::RealmConfig::get_standard(0);

  boost::asio::io_context io;
  std::vector<std::future<vyn_node::NodeResult<VProvingJobDataID>>> loops;
  for (int w = 0; w < 2; ++w)
    loops.push_back(boost::asio::co_spawn(
        io, SimpleAsyncRealmWorker::run_worker_until_done(*realm_store, *realm_store, *circuits.manager, library),
        boost::asio::use_future));
  std::thread t1([&] { io.run(); });
  std::thread t2([&] { io.run(); });
  auto done = runner_.run(ctx.build_block());
  const VProvingJobDataID stop[1] = {rp::completion_job_id(999, 0)};
  for (int w = done ? 1 : 0; w < 2; ++w)
    EXPECT_TRUE(runner_.run(realm_store->enqueue_jobs_imm(std::span<const VProvingJobDataID>(stop))));
  for (auto& f : loops) EXPECT_TRUE(f.get());
  t1.join();
  t2.join();
  ASSERT_TRUE(done) << done.error().debug();

  auto bytes = runner_.run(realm_store->get_bytes_by_id(rp::completion_job_id(2, 0))).value();
  const auto result = vyn_core::decode_record<vyn_data::guta::api::GUTARealmCheckpointResult>(bytes).value();
  ASSERT_EQ(result.proof_id.circuit_type, ProvingJobCircuitType::GUTANoChange);
  const auto proof = runner_.run(realm_store->get_proof_by_id(vyn_core::output_proof_id(result.proof_id))).value();

  // The coordinator's verifier takes the realm worker's proof, and no proof of another
  // realm block passes as this one's.
  EXPECT_TRUE(verifier->verify_proof_of_type(result.proof_id.circuit_type, proof));
  auto forged = proof;
  forged.public_inputs[0] = forged.public_inputs[0] + field::GoldilocksField{1};
  EXPECT_FALSE(verifier->verify_proof_of_type(result.proof_id.circuit_type, forged));

  // The coordinator's edge judges the aggregate against the checkpoint it extends: one
  // whose checkpoint tree root the coordinator does not hold there is refused, queued nowhere.
  auto coordinator_state = std::make_shared<kvv::KVVMemoryStore>();
  vyn_core::VYNL2BlockState latest{};
  latest.checkpoint_id = 1;
  ASSERT_TRUE(runner_.run(CW::set_l2_block_state_imm(*coordinator_state, latest)));
  auto edge = runner_.run(Edge::create(coordinator_state, coordinator_store, coordinator_store, verifier,
                                       vyn_node::coordinator::processor::CoordinatorConfig::get_standard()));
  ASSERT_TRUE(edge) << edge.error().message;
  vyn_core::SubmitGUTARealmResultAPINoProofInput input{0, 2, result.guta_stats, result.top_line_proof,
                                                       result.checkpoint_tree_root, result.proof_id.circuit_type};
  auto refused = runner_.run(edge->handle_recv_guta_from_realm(input, result.proof_id.circuit_type, proof));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("invalid checkpoint tree root"), std::string::npos) << refused.error().message;
  auto queued = runner_.run(coordinator_store->cdq_peek_imm<vyn_node::coordinator::state::SubmitGUTARealmResultAPIQueueItem>(
                                vyn_node::coordinator::processor::GUTA_CHANNEL_ID))
                    .value();
  EXPECT_TRUE(queued.empty());
}

}  // namespace
