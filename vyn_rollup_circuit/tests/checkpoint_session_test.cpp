// A user's session carried to a checkpoint proof with every circuit of the built-in
// library: each job proven from its stored input and checked natively, first over an
// in-memory proof store, then over the Redis proof store on a real redis-server.

#include <gtest/gtest.h>

#include "coordinator_fixture.hpp"
#include "session_checkpoint.hpp"
#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_core/network.hpp"
#include "vyn_store/queue/redis_queue.hpp"

namespace {

using namespace coordinator_fixture;
namespace co = vyn_rollup_circuit::coordinator;

// The circuits and the library are member initialisers, while the verifier is made in the
// constructor body because it needs both of them.
struct Built {
  co::BuiltinCircuits circuits = co::build_builtin_circuits(vyn_core::VYN_NETWORK_ID, hash_of(42));
  SimpleCircuitLibrary library = vyn_crypto::common::get_cached_circuit_library();
  std::unique_ptr<GenericCircuitVerifier> verifier;
  Built() {
    // The end cap belongs to the session's circuits, so its common data comes from there and the
    // loop skips that type. The manager supplies the rest.
    std::vector<std::pair<T, const CommonCircuitData*>> types{
        {T::UserEndCap, &circuits.session->end_cap_circuit.output_circuit_data().common_data}};
    for (const auto& [t, _] : co::builtin_library_entries(circuits))
      if (t != T::UserEndCap) types.emplace_back(t, &circuits.manager->common_data_of(t));
    verifier = std::make_unique<GenericCircuitVerifier>(verifier_of(library, types));
  }
};
// Created on the first call and then shared by both tests, so the circuits are built once per
// process. It is never deleted, so no destructor runs at exit.
Built& built() {
  static auto* b = new Built();
  return *b;
}

template <class Store, class Runner = checkpoint_flow::InlineRunner>
void carry_session(Store& store, Runner* runner = nullptr) {
  auto& b = built();
  checkpoint_flow::Coordinator<Store, Runner> c(*b.circuits.manager, b.library, *b.verifier, store);
  if (runner) c.runner = runner;
  auto out = session_checkpoint::run_session_checkpoint(c, *b.circuits.session);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_TRUE(out->checkpoint.verified);
  EXPECT_EQ(out->new_checkpoint_id, out->old_checkpoint_id + 1);
  std::vector<T> types;
  for (const auto& r : c.records) types.push_back(r.type);
  // Records are added as jobs finish, so this is also the proving order: children come before the
  // job that aggregates them.
  EXPECT_EQ(types, (std::vector<T>{T::GUTASingleEndCap, T::GUTAVerifyToCap, T::DummyAppendUserRegistrationTreeAggregate,
                                   T::DummyBatchDeployContractsAggregate, T::AggUserRegisterDeployContractsGUTA,
                                   T::GenerateRollupStateTransitionProof}));
  // Elements 11 to 14 hold the old root and 15 to 18 the new one; j = 3 compares 14 and 18. The
  // size is asserted first because the loop indexes up to 18.
  const auto& pis = out->checkpoint.checkpoint_proof.public_inputs;
  ASSERT_EQ(pis.size(), 19u);
  for (size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(pis[11 + j], out->checkpoint.old_root.hash.elements[j]);
    EXPECT_EQ(pis[15 + j], out->checkpoint.new_root.hash.elements[j]);
  }
  // Two aggregation jobs below the checkpoint (types 11 and 13).
  EXPECT_EQ(pis[10].to_canonical_u64(), 2u);
}

TEST(SessionCheckpoint, InMemoryTrees) {
  MemoryStore store;
  carry_session(store);
}

TEST(SessionCheckpoint, OverTheRedisProofStore) {
  auto server = vyn_test::RedisServer::start();
  ASSERT_TRUE(server) << "redis-server did not start";
  // Declared before the pool and the store, so it is destroyed after them. The pool is opened on
  // this runner, and carry_session receives it so that the store's tasks run there too.
  vyn_test::AsioRunner runner(2);
  auto pool = runner.run(vyn_store::queue::new_redis_async_pool(server->url(), 4));
  ASSERT_TRUE(pool.has_value()) << pool.error().message;
  vyn_store::queue::ProofStoreRedisAsync store("checkpoint_test", *pool);
  carry_session(store, &runner);
}

}  // namespace
