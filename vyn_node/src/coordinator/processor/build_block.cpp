// One checkpoint block: planning, publication, the waits on workers and the new
// checkpoint's records in the journal.

#include <spdlog/spdlog.h>

#include <chrono>

#include "common/default_sinks_logger.hpp"
#include "coordinator/state/context_helpers.hpp"
#include "vyn_data/protocol/circuit_inputs.hpp"
#include "vyn_node/common/job_wait.hpp"
#include "vyn_node/coordinator/state/processor.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace vyn_node::coordinator::state {

namespace {

using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using W = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;
using F = field::GoldilocksField;
using vyn_crypto::hash::CircuitInputWithDependencies;
namespace ci = vyn_data::protocol::circuit_inputs;

// The function-local static creates the logger on first use and just once, even with concurrent
// callers.
spdlog::logger& build_log() {
  static const auto l = vyn_node::detail::logger_on_default_sinks("vyn_node::coordinator::processor");
  return *l;
}
// Guards debug lines whose arguments are costly: levels_debug and pretty are ordinary function
// arguments and would run in full before the logger could drop the message.
bool build_debug_on() { return build_log().should_log(spdlog::level::debug); }
using detail::error;
using detail::pretty;
// Fits any error type with a message field. Only that text is kept, and the kind becomes Store.
template <class E>
CoreError task_store_error(const E& e) {
  return CoreError{CoreErrorKind::Store, e.message};
}

// Two levels holding jobs a, b and then c print as [[a, b], [c]]; no levels at all print as [].
std::string levels_debug(const JobLevels& levels) {
  std::string out = "[";
  for (size_t i = 0; i < levels.size(); ++i) {
    out += i ? ", [" : "[";
    for (size_t j = 0; j < levels[i].size(); ++j) out += (j ? ", " : "") + levels[i][j].debug_string();
    out += "]";
  }
  return out + "]";
}

// The reward root of one aggregate: the hash of its public inputs 0..7.
VHashOut reward_root(const varnak2::ProofWithPublicInputs& p) {
  // There is no size check here: the caller must have made sure of at least 8 public inputs.
  // build_block does so by refusing proofs with fewer than 11.
  const auto& x = p.public_inputs;
  return vyn_crypto::hash::PoseidonHash::v_two_to_one(VHashOut{varnak2::HashOut{{x[0], x[1], x[2], x[3]}}},
                                                      VHashOut{varnak2::HashOut{{x[4], x[5], x[6], x[7]}}});
}

// A stop travels as an ordinary Store error, so its text is what tells it from a real store
// failure.
CoreError stopped() { return CoreError{CoreErrorKind::Store, std::string(STOPPED_TEXT)}; }

// A wait on workers in pieces of STOP_POLL, so that a stop ends it within one piece, for
// as long as the block's jobs keep completing.
template <class T, class Wait>
Task<T> wait_unless_stopped(const CoordinatorProcessorContext& ctx, std::chrono::nanoseconds total, Wait wait) {
  // The stop check holds ctx by reference, so the context must live until this task ends.
  // build_block awaits the task on the spot, which keeps that true.
  return vyn_node::wait_while_jobs_progress<T>(*ctx.task_store, total, STOP_POLL, std::move(wait),
                                               [&ctx]() -> std::optional<CoreError> {
                                                 if (ctx.stopping()) return stopped();
                                                 return std::nullopt;
                                               });
}

// A start equal to the default hash is taken to mean that the block changed nothing in this tree.
// The transition then starts and ends at the root from before the block, so the circuit input
// still names a real root. Any other transition passes through untouched.
AggStateTransition or_unchanged(const AggStateTransition& t, const VHashOut& root_at_start) {
  if (t.state_transition_start == VHashOut{}) return {root_at_start, root_at_start};
  return t;
}

}  // namespace

// Writes the task graph to the task store and publishes it. The returned ids are the ones under
// which build_block later stores the combination and transition inputs, so both sides must work
// from this one result.
Task<BlockJobIds> CoordinatorProcessorContext::plan_jobs(uint64_t n, const JobLevels& registrations,
                                                         const JobLevels& deployments, const JobLevels& gutas) const {
  if (build_debug_on()) {
    SPDLOG_LOGGER_DEBUG(&build_log(), "Generated GUTA jobs: {}", levels_debug(gutas));
    SPDLOG_LOGGER_DEBUG(&build_log(), "Generated Deploy jobs: {}", levels_debug(deployments));
    SPDLOG_LOGGER_DEBUG(&build_log(), "Generated registration jobs: {}", levels_debug(registrations));
  }
  const BlockJobIds ids = block_job_ids(config, n);
  const BlockTaskPlan plan = make_block_task_plan(ids, registrations, deployments, gutas);
  // Each pair links one finished group of tasks to what follows it; the chains below do the same
  // for whole lists of levels.
  for (const auto& [current, next] : plan.next_tasks) {
    auto r = co_await task_store->write_next_tasks(current, next);
    if (!r) co_return std::unexpected(task_store_error(r.error()));
  }
  for (const auto& [tasks, next] : plan.chains) {
    auto r = co_await task_store->write_multidimensional_tasks(tasks, next);
    if (!r) co_return std::unexpected(task_store_error(r.error()));
  }
  // Has to come last: an error in either loop above returns before this point, so a half-written
  // graph is not finalized.
  auto published = co_await task_store->finalize_and_save_topology();
  if (!published) co_return std::unexpected(task_store_error(published.error()));
  co_return ids;
}

// Builds the checkpoint after the latest one. The handlers' jobs are planned and published, the
// three aggregate proofs awaited, then the combination and transition inputs stored, and the
// remaining proving awaited before the block state is written. The first failing step returns its
// error at once. Since the block state comes so late, an attempt that fails earlier has not moved
// the chain on, and the next one aims at the same checkpoint.
Task<void> CoordinatorProcessorContext::build_block(uint64_t slot) const {
  // A steady clock, because the value is only used to measure the elapsed time and must not jump
  // with the wall clock.
  const auto started = std::chrono::steady_clock::now();
  auto& s = *store;
  SPDLOG_LOGGER_INFO(&build_log(), "coordinator STARTED new block");
  // Done before any planning, so that the links written by plan_jobs do not mix with those of an
  // earlier block.
  auto cleared = co_await task_store->clear_task_graph();
  if (!cleared) co_return std::unexpected(task_store_error(cleared.error()));
  auto state = co_await R::get_latest_l2_block_state(s);
  if (!state) co_return std::unexpected(std::move(state.error()));
  // Reads of the past use old_id and writes use new_id: with 41 as the latest checkpoint, the
  // starting roots and the old leaf come from 41 and the new records go to 42.
  const uint64_t old_id = state->checkpoint_id;
  const uint64_t new_id = old_id + 1;
  auto cleaned = co_await proof_store.cleanup_old_proofs(old_id, KEPT_PROOF_CHECKPOINTS);
  if (!cleaned) co_return std::unexpected(std::move(cleaned.error()));
  // A failed attempt at this checkpoint leaves nothing behind: its layers are withdrawn
  // and its inputs and proofs removed, so that nothing of the old block time or seed is
  // proven again.
  std::vector<vyn_core::VProvingTaskLayer> no_layers;
  auto withdrawn = co_await task_store->save_task_topology_with_layers(std::move(no_layers));
  if (!withdrawn) co_return std::unexpected(task_store_error(withdrawn.error()));
  auto removed = co_await remove_block_entries(proof_store, new_id, config.job_group_id);
  if (!removed) co_return std::unexpected(std::move(removed.error()));

  // The two starting roots are taken at old_id, before the handlers work on new_id. or_unchanged
  // falls back on them when there were no registrations or deployments.
  auto reg_root_start = co_await R::get_user_registration_tree_root(s, old_id);
  if (!reg_root_start) co_return std::unexpected(std::move(reg_root_start.error()));
  auto contract_root_start = co_await R::get_contract_tree_root(s, old_id);
  if (!contract_root_start) co_return std::unexpected(std::move(contract_root_start.error()));
  // Its stats become old_stats of the transition input, the base on which the new leaf is
  // computed.
  auto old_leaf = co_await R::get_checkpoint_leaf_data(s, old_id);
  if (!old_leaf) co_return std::unexpected(std::move(old_leaf.error()));
  SPDLOG_LOGGER_INFO(&build_log(), "💥 coordinator processor build block checkpoint_id: {}", new_id);

  // The handlers run one after another with a stop check after each, so a stop is noticed between
  // them rather than only at the first wait on workers.
  auto deploys = co_await handle_deploy_contracts(new_id);
  if (!deploys) co_return std::unexpected(std::move(deploys.error()));
  if (stopping()) co_return std::unexpected(stopped());
  auto users = co_await handle_user_registrations(new_id);
  if (!users) co_return std::unexpected(std::move(users.error()));
  if (stopping()) co_return std::unexpected(stopped());
  auto gutas = co_await handle_guta_from_realms(new_id);
  if (!gutas) co_return std::unexpected(std::move(gutas.error()));
  if (stopping()) co_return std::unexpected(stopped());

  *rewards_note = BlockRewardsNote{new_id, {}, gutas->aggregates, gutas->realms};
  // The note was just replaced as a whole with an empty job list, so it ends up with this block's
  // jobs only, flattened in level order.
  for (const auto& level : gutas->levels) rewards_note->guta_jobs.insert(rewards_note->guta_jobs.end(), level.begin(), level.end());
  // Takes deployments first, whereas plan_jobs takes registrations first.
  auto graph_set = co_await task_store->set_job_dependency_graph(deploys->graph, users->graph, gutas->graph);
  if (!graph_set) co_return std::unexpected(task_store_error(graph_set.error()));
  // Calling back() on an empty vector is undefined, so these three checks must precede the root
  // lookups below. They also mean that a handler with nothing to do still has to deliver at least
  // one job, or the block fails here.
  if (deploys->levels.empty() || deploys->levels.back().empty()) co_return std::unexpected(error("No deploy contract jobs found"));
  if (users->levels.empty() || users->levels.back().empty()) co_return std::unexpected(error("No user registration jobs found"));
  if (gutas->levels.empty() || gutas->levels.back().empty()) co_return std::unexpected(error("No GUTA jobs found"));
  // The last job of the last level is the root of its aggregation. output_id gives the id under
  // which its proof is awaited and which the combination input names as a dependency.
  const VProvingJobDataID deploy_root = output_id(deploys->levels.back().back());
  const VProvingJobDataID reg_root = output_id(users->levels.back().back());
  const VProvingJobDataID guta_root = output_id(gutas->levels.back().back());

  SPDLOG_LOGGER_INFO(&build_log(), "Building new checkpoint new_checkpoint_id={}", new_id);
  // The three level lists share one type, so swapping them would still compile. The order is
  // registrations, deployments, GUTAs. The call must also precede the waits below, as they depend
  // on jobs that it publishes.
  auto ids = co_await plan_jobs(new_id, users->levels, deploys->levels, gutas->levels);
  if (!ids) co_return std::unexpected(std::move(ids.error()));

  using Proof = varnak2::ProofWithPublicInputs;
  // Makes the wait for one piece of time. The inner lambda copies the id, because it is called
  // again and again after proof_of has returned.
  const auto proof_of = [this](const VProvingJobDataID& id) {
    return [this, id](std::chrono::nanoseconds piece) { return worker_queue.wait_for_job_proof(id, piece); };
  };
  SPDLOG_LOGGER_DEBUG(&build_log(), "Waiting for user registration aggregation job to complete for checkpoint {}", new_id);
  // Each wait is given job_wait afresh instead of a share of one common budget.
  auto reg_proof = co_await wait_unless_stopped<Proof>(*this, job_wait, proof_of(reg_root));
  if (!reg_proof) co_return std::unexpected(std::move(reg_proof.error()));
  SPDLOG_LOGGER_DEBUG(&build_log(), "Waiting for deploy contracts aggregation job to complete for checkpoint {}", new_id);
  auto deploy_proof = co_await wait_unless_stopped<Proof>(*this, job_wait, proof_of(deploy_root));
  if (!deploy_proof) co_return std::unexpected(std::move(deploy_proof.error()));
  SPDLOG_LOGGER_DEBUG(&build_log(), "Waiting for GUTA aggregation job to complete for checkpoint {}", new_id);
  auto guta_proof = co_await wait_unless_stopped<Proof>(*this, job_wait, proof_of(guta_root));
  if (!guta_proof) co_return std::unexpected(std::move(guta_proof.error()));

  // With no registrations, for example, the first transition runs from reg_root_start to
  // reg_root_start.
  const ci::VCAggUserRegistartionDeployContractsGUTAInput part1{or_unchanged(users->transition, *reg_root_start),
                                                               or_unchanged(deploys->transition, *contract_root_start),
                                                               gutas->header};
  if (build_debug_on()) SPDLOG_LOGGER_DEBUG(&build_log(), "Part 1 input for AggUserRegisterDeployContractsGUTA part_1_input={}", pretty(part1));
  // Listed in the same order as the parts of the input above: registrations, deployments, GUTAs.
  const std::vector<VProvingJobDataID> part1_deps{reg_root, deploy_root, guta_root};
  const auto part1_bytes =
      vyn_core::encode_record(CircuitInputWithDependencies<ci::VCAggUserRegistartionDeployContractsGUTAInput>{part1, part1_deps});
  // Stored under the combination id from plan_jobs, once all three proofs it depends on have
  // arrived.
  auto part1_stored = co_await proof_store.set_bytes_by_id(ids->combination, part1_bytes);
  if (!part1_stored) co_return std::unexpected(std::move(part1_stored.error()));

  // The highest index read below is 10, in sum(10), hence the 11. Without this check reward_root
  // and sum would read past the end of a short proof.
  const bool short_inputs = reg_proof->public_inputs.size() < 11 || deploy_proof->public_inputs.size() < 11 ||
                            guta_proof->public_inputs.size() < 11;
  if (short_inputs) co_return std::unexpected(error("an aggregate proof carries fewer than 11 public inputs"));
  ci::VCVYNCheckpointStateTransitionInputPartial partial;
  partial.part_1_header = part1;
  partial.old_stats = old_leaf->stats;
  // Clock and random value are drawn anew on each attempt, so a repeated attempt does not
  // reproduce the earlier partial input.
  partial.block_time = now_ms();
  partial.final_random_seed_contribution = VHashOut::rand();
  // The order here is registrations, GUTAs, deployments, unlike the dependency list above. All
  // three have the same type, so a mix-up would not be caught by the compiler.
  partial.pm_rewards_commitment = {reward_root(*reg_proof), reward_root(*guta_proof), reward_root(*deploy_proof)};
  // Adds public input k of the three proofs. With 3, 1 and 5 at index 8, sum(8) is 9. The addition
  // is in the Goldilocks field, so the total is reduced modulo its prime before it becomes an
  // integer.
  const auto sum = [&](size_t k) {
    const F total = reg_proof->public_inputs[k] + deploy_proof->public_inputs[k] + guta_proof->public_inputs[k];
    return total.to_canonical_u64();
  };
  partial.pm_jobs_completed = {sum(8), sum(9), sum(10)};
  if (build_debug_on()) SPDLOG_LOGGER_DEBUG(&build_log(), "Checkpoint state transition partial input partial_input={}", pretty(partial));

  // The leaf is computed from the same partial input that goes into the witness, so the two cannot
  // drift apart. Set every field of partial before this call.
  const auto new_leaf = partial.get_new_checkpoint_leaf();
  const VHashOut new_leaf_hash = new_leaf.vfhash();
  if (build_debug_on()) {
    SPDLOG_LOGGER_DEBUG(&build_log(), "New checkpoint leaf new_checkpoint_leaf={}", pretty(new_leaf));
    SPDLOG_LOGGER_DEBUG(&build_log(), "New checkpoint leaf hash new_checkpoint_leaf_hash={}", new_leaf_hash.to_string());
  }
  // Proves the previous checkpoint's own leaf, and is fetched before the new leaf goes into the
  // tree.
  auto previous = co_await R::get_checkpoint_tree_merkle_proof(s, old_id, old_id);
  if (!previous) co_return std::unexpected(std::move(previous.error()));
  if (build_debug_on()) SPDLOG_LOGGER_DEBUG(&build_log(), "Previous checkpoint proof previous_checkpoint_proof={}", pretty(*previous));
  // The returned update is used twice: in the transition witness, and for the siblings and old
  // leaf hash of the sync info.
  auto dmp = co_await W::set_checkpoint_tree_leaf_hash_imm(s, new_id, new_leaf_hash);
  if (!dmp) co_return std::unexpected(std::move(dmp.error()));
  if (build_debug_on()) SPDLOG_LOGGER_DEBUG(&build_log(), "Checkpoint DMP checkpoint_dmp={}", pretty(*dmp));

  const ci::VCVYNCheckpointStateTransitionInput transition{partial, *dmp, *previous};
  // The transition builds on the combination job alone, which in turn covers the three aggregates.
  const std::vector<VProvingJobDataID> transition_deps{output_id(ids->combination)};
  const CircuitInputWithDependencies<ci::VCVYNCheckpointStateTransitionInput> witness{transition, transition_deps};
  if (build_debug_on())
    SPDLOG_LOGGER_DEBUG(&build_log(), "Checkpoint state transition witness witness_checkpoint_state_transition={}", pretty(witness));
  const auto witness_bytes = vyn_core::encode_record(witness);
  auto witness_stored = co_await proof_store.set_bytes_by_id(ids->transition, witness_bytes);
  if (!witness_stored) co_return std::unexpected(std::move(witness_stored.error()));

  SPDLOG_LOGGER_DEBUG(&build_log(), "Waiting for block proving jobs for checkpoint {}", new_id);
  // Waits by checkpoint id, not by job id. The value it yields is not used; only success or
  // failure matters. This must follow the storing of the witness, which the transition job needs
  // as its input.
  auto done = co_await wait_unless_stopped<VProvingJobDataID>(*this, job_wait, [this, new_id](std::chrono::nanoseconds piece) {
    return worker_queue.wait_for_block_proving_jobs_imm(new_id, piece);
  });
  if (!done) co_return std::unexpected(std::move(done.error()));
  SPDLOG_LOGGER_DEBUG(&build_log(), "Block proving jobs completed for checkpoint {}", new_id);

  // Starts as a copy of the old state, so fields not set below carry over unchanged.
  vyn_core::VYNL2BlockState next = *state;
  next.checkpoint_id = new_id;
  // Registrations are added to the old counter: 100 with 5 new users gives 105. The contract
  // counter, by contrast, comes ready-made from the deploy handler and replaces the old one.
  next.next_user_id = state->next_user_id + users->number_registered;
  next.next_contract_id = deploys->next_contract_id;
  // Leaf data and block state are written only now that proving has succeeded, so the next block
  // does not start from an unproven one.
  auto leaf_set = co_await W::set_checkpoint_leaf_data_imm(s, new_id, new_leaf);
  if (!leaf_set) co_return std::unexpected(std::move(leaf_set.error()));
  auto state_set = co_await W::set_l2_block_state_imm(s, next);
  if (!state_set) co_return std::unexpected(std::move(state_set.error()));
  // Asked for at new_id, so it has to follow the writes of this block.
  auto roots = co_await R::get_checkpoint_global_state_roots(s, new_id);
  if (!roots) co_return std::unexpected(std::move(roots.error()));

  vyn_core::VYNCheckpointSyncInfoCompact sync;
  sync.l2_block_state = next;
  sync.stats = new_leaf.stats;
  sync.state_roots = *roots;
  sync.checkpoint_tree_update_siblings = dmp->siblings;
  sync.regsitered_users_start_pivot_siblings = users->pivot_siblings;
  for (const auto& u : users->registered_users) sync.registered_users.push_back({u.fingerprint, u.public_key_param});
  // Taken from the tree update above, not computed from old_leaf.
  sync.old_checkpoint_leaf_hash = dmp->old_value;
  sync.slot = slot;
  if (build_debug_on()) SPDLOG_LOGGER_DEBUG(&build_log(), "Checkpoint sync info l2_sync={}", pretty(sync));
  // sync is moved away here and must not be read afterwards; the debug line therefore comes first.
  auto sync_set = co_await W::set_checkpoint_sync_info_imm(s, std::move(sync));
  if (!sync_set) co_return std::unexpected(std::move(sync_set.error()));

  SPDLOG_LOGGER_TRACE(&build_log(), "build block {}, slot {}, cost time: {}ms", new_id, slot,
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  co_return CoreResult<void>{};
}

}  // namespace vyn_node::coordinator::state
