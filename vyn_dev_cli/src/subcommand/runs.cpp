/*
 * Drives one PipelineRun per call through a fixed order of steps and ends at the first step that
 * returns an error. What a step produces stays inside the run object, such as the stores, the
 * contract and the session, so a later step relies on what the earlier ones left there and the
 * order cannot be changed freely. Two sequences use the run's own demo keys and session; the other
 * two compile a contract in code, register demo users and prove a batch for them. The last one
 * also hands block production to a grouping of the run's roles.
 */
#include "subcommand/runs.hpp"

#include "subcommand/test_grouping.hpp"
#include "vyn_node/realm/edge/sync.hpp"

namespace vyn_dev_cli::pipeline {

// The store and pool kinds in the options are overwritten from the flag, so a caller's own choice
// of either has no effect. One realm cycle runs before the session is set up and at least one
// after it, since the session builds on the state the first one leaves.
Async<void> run_full_group_1(RunOptions options, bool benchmark) {
  options.store = benchmark ? StoreKind::Memory : StoreKind::Lmdb;
  options.pool = benchmark ? PoolKind::InPlace : PoolKind::Named;
  PipelineRun run(std::move(options));
  if (auto r = co_await run.s1_setup(); !r) co_return r;
  if (auto r = run.s2_demo_keys(); !r) co_return r;
  if (auto r = co_await run.s3_first_requests(!benchmark); !r) co_return r;
  // The error is lifted out and wrapped again instead of returning the result as the other steps
  // do; a value this step yields is dropped.
  if (auto r = co_await run.s4_coordinator_cycle(); !r) co_return std::unexpected(std::move(r.error()));
  if (auto r = co_await run.s5_realm_setup(); !r) co_return r;
  if (auto r = co_await run.s6_first_hand_down(); !r) co_return r;
  if (auto r = co_await run.s7_realm_cycle(false); !r) co_return r;
  if (auto r = co_await run.s9_session_setup(); !r) co_return r;
  if (auto r = co_await run.s10_session(); !r) co_return r;
  if (auto r = co_await run.s7_realm_cycle(true); !r) co_return r;
  run.timer().lap("finished jobs");
  // Both laps carry the same label, so in the timer's output the two benchmark cycles can be told
  // apart only by their order.
  if (benchmark) {
    if (auto r = co_await run.s7_realm_cycle(true); !r) co_return r;
    run.timer().lap("finished jobs");
  }
  co_return NodeResult<void>{};
}

// Only the store kind is forced here; the pool kind stays as the caller set it. The sequence is
// that of run_full_group_1 with other flags: the demo keys step gets true, and the cycle after the
// session gets false.
Async<void> run_register_v2(RunOptions options) {
  options.store = StoreKind::Memory;
  PipelineRun run(std::move(options));
  if (auto r = co_await run.s1_setup(); !r) co_return r;
  if (auto r = run.s2_demo_keys(true); !r) co_return r;
  if (auto r = co_await run.s3_first_requests(false); !r) co_return r;
  if (auto r = co_await run.s4_coordinator_cycle(); !r) co_return std::unexpected(std::move(r.error()));
  if (auto r = co_await run.s5_realm_setup(); !r) co_return r;
  if (auto r = co_await run.s6_first_hand_down(); !r) co_return r;
  if (auto r = co_await run.s7_realm_cycle(false); !r) co_return r;
  if (auto r = co_await run.s9_session_setup(); !r) co_return r;
  if (auto r = co_await run.s10_session(); !r) co_return r;
  if (auto r = co_await run.s7_realm_cycle(false); !r) co_return r;
  run.timer().lap("finished jobs");
  co_return NodeResult<void>{};
}

namespace {

// Must stay at 2 or more, because demo_batch takes its sender and its recipient from the first two
// registered ids.
constexpr size_t DEMO_USERS = 100;

// Each element is a fresh draw from the run's random source, which draw_keys uses as well. With a
// source that repeats its sequence, swapping the two calls would change both the deployer and the
// keys.
vyn_core::VHashOut draw_deployer(varnak2::RandomSource& random) {
  vyn_core::VHashOut v;
  for (auto& e : v.hash.elements) e = varnak2::sample_field(random);
  return v;
}

std::vector<vyn_crypto::signature::SimpleVYNPrivateKey> draw_keys(varnak2::RandomSource& random) {
  std::vector<vyn_crypto::signature::SimpleVYNPrivateKey> keys;
  keys.reserve(DEMO_USERS);
  for (size_t i = 0; i < DEMO_USERS; ++i) keys.push_back(test_helpers::ups::draw_private_key(random));
  return keys;
}

// The first user mints 1000 for itself and sends 100 to the second.
std::vector<test_helpers::ups::UserBatchEntry> demo_batch(const std::vector<uint64_t>& ids) {
  using F = field::GoldilocksField;
  test_helpers::ups::UserBatchEntry entry;
  // at() throws std::out_of_range when fewer than two ids come in, rather than reading past the
  // end.
  entry.user_id = ids.at(0);
  // The mint has to come first: simple_transfer asserts that the amount is at most the balance.
  // Starting from 0, the mint gives 1000 and the transfer then leaves 900.
  entry.calls.push_back({std::string(test_helpers::contract::SIMPLE_MINT_DEBUG), std::vector<F>(1, F{1000})});
  std::vector<F> transfer;
  // Inputs are positional and follow the order in which simple_transfer declares them: recipient,
  // then amount.
  transfer.push_back(F{ids.at(1)});
  transfer.push_back(F{100});
  entry.calls.push_back({std::string(test_helpers::contract::SIMPLE_TRANSFER), std::move(transfer)});
  std::vector<test_helpers::ups::UserBatchEntry> batch;
  batch.push_back(std::move(entry));
  return batch;
}

// The batch proven for the demo users and its end caps handed to the realm edge.
Async<void> prove_and_send(PipelineRun& run, test_helpers::ups::ExampleDemoUserInfoStore& users,
                           const std::vector<uint64_t>& ids, const vyn_node::realm::edge::RealmEdgeContext& edge) {
  const auto batch = demo_batch(ids);
  // The session is taken out of the run, passed through the proving and put back from the result.
  // On an error it is not put back, so a caller has to end the run there, as both callers do.
  auto session = users.run_txs_for_users_prep(run.take_session(), run.contract(), run.session_backend(), SESSION_CONTRACT,
                                              batch, &run.out());
  if (!session) co_return std::unexpected(NodeError(session.error().message));
  run.put_session(std::move(*session));
  run.timer().lap("proved group");
  // No batch is passed here: the store sends what it kept from the proving above, so both calls
  // must go to the same object.
  auto sent = co_await users.send_txs_to_edge(edge);
  if (!sent) co_return std::unexpected(NodeError(sent.error().message));
  run.timer().lap("sent all to edge");
  co_return NodeResult<void>{};
}

}  // namespace

Async<void> run_full_group_2(RunOptions options) {
  options.store = StoreKind::Memory;
  options.pool = PoolKind::InPlace;
  PipelineRun run(std::move(options));
  if (auto r = co_await run.s1_setup(); !r) co_return r;
  test_helpers::ups::ExampleDemoUserInfoStore users;
  run.timer().lap("finished building wallet/zksig/helper circuits");
  const auto deployer = draw_deployer(run.random());
  auto built = test_helpers::contract::gen_test_contract(deployer, &run.out());
  if (!built) co_return std::unexpected(NodeError(built.error().message));
  // The code definition is read before the deployment is moved to the coordinator edge below;
  // after that move it could no longer be relied on.
  run.set_contract(std::move(built->contract), built->deploy.code_definition);
  if (auto r = co_await run.deploy_fee_contract(deployer); !r) co_return r;
  if (auto r = co_await run.coordinator_edge()->handle_deploy_contract(std::move(built->deploy)); !r) co_return r;
  auto ids = co_await users.register_users(*run.coordinator_edge(), draw_keys(run.random()), 0);
  if (!ids) co_return std::unexpected(NodeError(ids.error().message));
  run.timer().lap("deployed contract and registered users");
  if (auto r = co_await run.s4_coordinator_cycle(); !r) co_return std::unexpected(std::move(r.error()));
  if (auto r = co_await run.s5_realm_setup(); !r) co_return r;
  if (auto r = co_await run.s6_first_hand_down(); !r) co_return r;
  if (auto r = co_await run.s7_realm_cycle(false); !r) co_return r;
  // The run receives a pointer into the user store, so that store must outlive the session steps
  // that use the signatures. It is set before the session setup.
  run.use_signatures(&users.signatures());
  if (auto r = co_await run.s9_session_setup(false); !r) co_return r;
  if (auto r = co_await prove_and_send(run, users, *ids, *run.realm_edge()); !r) co_return r;
  for (int cycle = 0; cycle < 2; ++cycle) {
    if (auto r = co_await run.s7_realm_cycle(true, "built block"); !r) co_return r;
    run.timer().lap("finished jobs");
  }
  co_return NodeResult<void>{};
}

Async<void> run_full_group_3(RunOptions options) {
  options.store = StoreKind::Memory;
  options.pool = PoolKind::InPlace;
  PipelineRun run(std::move(options));
  if (auto r = co_await run.setup_stores(); !r) co_return r;
  if (auto r = co_await run.setup_verifier(); !r) co_return r;
  run.setup_circuits();
  if (auto r = co_await run.setup_coordinator(false); !r) co_return r;
  run.timer().lap("finished building wallet/zksig/helper circuits");
  run.timer().lap("deployed contract and registered users");
  if (auto r = co_await run.s4_coordinator_cycle(); !r) co_return std::unexpected(std::move(r.error()));
  if (auto r = co_await run.s5_realm_setup(); !r) co_return r;
  // Checkpoint 1 goes onto the realm edge's sync queue. The in-process realm reads no
  // such queue, so it is applied to the realm processor as well.
  {
    using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
    // Checkpoint 1 is the one the coordinator cycle above has to have produced; without it there
    // is nothing to read and the run ends here.
    auto compact = co_await CR::get_checkpoint_sync_info_compact(*run.state(), 1);
    if (!compact) co_return std::unexpected(NodeError(compact.error().message));
    vyn_core::CheckpointSyncInfo info;
    info.latest_checkpoint_id = 1;
    info.compact = *compact;
    auto pushed = co_await vyn_node::realm::edge::push_checkpoint_sync_info(*run.realm_store(), info);
    if (!pushed) co_return std::unexpected(NodeError(pushed.error().message));
    if (auto r = co_await run.s6_first_hand_down(); !r) co_return r;
  }
  // The grouping copies the run's role pointers as they are now, so it can only be made once the
  // coordinator and the realm have been set up.
  BenchmarkGrouping grouping = group_roles(run, &run.out());
  run.timer().lap("created coordinator nodes");

  test_helpers::ups::ExampleDemoUserInfoStore users;
  const auto deployer = draw_deployer(run.random());
  auto built = test_helpers::contract::gen_test_contract(deployer, &run.out());
  if (!built) co_return std::unexpected(NodeError(built.error().message));
  // Copied out now because the whole built contract is moved into deploy_contract, which gives
  // back only the part the session needs.
  auto code = built->deploy.code_definition;
  if (auto r = co_await run.deploy_fee_contract(deployer); !r) co_return r;
  auto contract = co_await grouping.deploy_contract(std::move(*built));
  if (!contract) co_return std::unexpected(std::move(contract.error()));
  run.set_contract(std::move(*contract), std::move(code));
  run.timer().lap("finished building wallet/zksig/helper circuits");
  if (auto r = co_await grouping.produce_block(); !r) co_return r;
  run.timer().lap("deployed contract");
  const auto keys = draw_keys(run.random());
  auto ids = co_await users.register_users(*grouping.coordinator_edge, keys, 0);
  if (!ids) co_return std::unexpected(NodeError(ids.error().message));
  // The same keys are registered a second time and only success is checked; the ids used later are
  // those of the first call.
  auto again = co_await users.register_users(*grouping.coordinator_edge, keys, 0);
  if (!again) co_return std::unexpected(NodeError(again.error().message));
  run.timer().lap("reg users");
  // The checkpoint of the registration block hands the users down; the realm writes their
  // leaves only in its next block. The session starts at that block's checkpoint, which
  // holds them.
  for (int block = 0; block < 2; ++block)
    if (auto r = co_await grouping.produce_block(); !r) co_return r;
  run.timer().lap("prod block");
  run.use_signatures(&users.signatures());
  if (auto r = co_await run.s9_session_setup(false); !r) co_return r;
  if (auto r = co_await prove_and_send(run, users, *ids, *grouping.realm_edge); !r) co_return r;
  // One call is enough to carry the end caps through the realm's block, the coordinator's block
  // and back to the realm.
  if (auto r = co_await grouping.produce_block(); !r) co_return r;
  run.timer().lap("built block");
  run.timer().lap("finished jobs");
  co_return NodeResult<void>{};
}

}  // namespace vyn_dev_cli::pipeline
