/*
 * Pays workers for their events, checkpoint by checkpoint, from a background loop that runs a pass
 * at a fixed interval. A pass first sorts the candidate checkpoints into those ready for payment,
 * those that must wait and those already closed, then pays each ready one in a database
 * transaction of its own. The payment divides a pool, sized by the checkpoint's GUTA user events,
 * evenly among its rewardable worker events. The service object keeps no progress between passes:
 * what is paid is known from the database alone, so a pass can be repeated after a stop or an
 * error.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "vyn_api_services/service.hpp"

namespace vyn_api_services {

namespace asio = boost::asio;

namespace {

// Lets a failed calculation travel through the same DbResult channel as a failed query, so callers
// handle one error type.
DbError arithmetic_error(std::string message) { return DbError{db::DbErrorKind::Decode, std::move(message), {}}; }

asio::awaitable<bool> cancelled() {
  auto cs = co_await asio::this_coro::cancellation_state;
  co_return cs.cancelled() != asio::cancellation_type::none;
}

}  // namespace

// The service lives in this coroutine's frame, which the member coroutine refers to through its
// this pointer, so it has to be awaited here and not returned to the caller.
asio::awaitable<void> run_reward_task(PgPool pool, std::chrono::milliseconds deadline) {
  const RewardService service(std::move(pool), deadline);
  co_await service.start_reward_processing_task();
}

asio::awaitable<DbResult<void>> run_reward_pass(PgPool pool, std::chrono::milliseconds deadline) {
  const RewardService service(std::move(pool), deadline);
  co_return co_await service.process_pending_rewards();
}

asio::awaitable<void> RewardService::start_reward_processing_task() const {
  spdlog::info("Starting reward processing background task (interval: 10s)");
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  // The first wait ends at once, so a pass runs right at the start.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Nothing else re-arms this timer while it waits, so an aborted wait means the task was
    // cancelled.
    if (ec == asio::error::operation_aborted) co_return;
    // Counted from the planned time, not from the end of the pass, so the rhythm doesn't drift.
    // With 10 s and a first pass of 25 s, the passes planned for 10 and 20 follow without a pause,
    // and the next waits for 30.
    next += REWARD_PROCESSING_INTERVAL;
    auto r = co_await process_pending_rewards();
    // A run cut short by the service's stop is no failure.
    if (co_await cancelled()) co_return;
    if (r) spdlog::debug("Reward processing task completed successfully");
    else spdlog::error("Reward processing task failed: {}", r.error().message);
  }
}

// Works in two phases. An error while collecting ends the pass before anything is paid; an error
// while paying one checkpoint is logged and the others still get their turn, so the pass as a
// whole then reports success.
asio::awaitable<DbResult<void>> RewardService::process_pending_rewards() const {
  spdlog::info("Starting reward processing task");
  WorkerEventRepository workers(pool_);
  auto max = co_await workers.get_max_checkpoint();
  if (!max) co_return std::unexpected(max.error());
  const int64_t max_checkpoint = max->value_or(0);
  spdlog::info("Max worker checkpoint: {}", max_checkpoint);
  // Without a stored commit, the newest checkpoint is not paid while it is the newest.
  int64_t last_payable = 0;
  if (__builtin_sub_overflow(max_checkpoint, int64_t(1), &last_payable))
    co_return std::unexpected(arithmetic_error(fmt::format("max checkpoint {} - 1 overflows", max_checkpoint)));
  auto candidates = co_await workers.get_reward_candidates(GUTA_REWARD_CIRCUIT_TYPES, 0, INT64_MAX);
  if (!candidates) co_return std::unexpected(candidates.error());

  std::vector<int64_t> unpaid;
  int64_t unpaid_events = 0;
  RewardCheckpointRepository paid(pool_);
  for (const auto& c : *candidates) {
    // No value here means the checkpoint is still open for payment; a value, 0 included, marks it
    // closed and holds the number of late events already logged.
    if (!c.late_events_logged) {
      auto ready = co_await payable(c.checkpoint_id);
      if (!ready) co_return std::unexpected(ready.error());
      if (!*ready) continue;
      unpaid.push_back(c.checkpoint_id);
      unpaid_events += c.unrewarded;
      continue;
    }
    // A closed checkpoint: events that came after its payment stay unpaid, logged once.
    if (c.unrewarded <= *c.late_events_logged) continue;
    auto recorded = co_await paid.record_late_events(c.checkpoint_id, c.unrewarded);
    if (!recorded) co_return std::unexpected(recorded.error());
    if (*recorded)
      spdlog::warn("Checkpoint {} was paid before {} of its GUTA worker events arrived: they are not rewarded",
                   c.checkpoint_id, c.unrewarded);
  }
  if (unpaid.empty()) {
    spdlog::debug("No unprocessed GUTA worker events found");
    co_return DbResult<void>{};
  }
  spdlog::info("Processing rewards for {} unprocessed GUTA worker events", unpaid_events);
  uint64_t total = 0;
  for (const int64_t checkpoint : unpaid) {
    // Asked before each checkpoint, so that no further transaction is begun once a stop is
    // requested.
    if (co_await cancelled()) break;
    auto n = co_await process_checkpoint_rewards(checkpoint);
    if (n) {
      spdlog::info("Successfully processed {} rewards for checkpoint {}", *n, checkpoint);
      total += *n;
    } else {
      spdlog::error("Failed to process rewards for checkpoint {}: {}", checkpoint, n.error().message);
    }
  }
  spdlog::info("Total processed rewards: {}", total);
  co_return DbResult<void>{};
}

// True when the checkpoint's events are complete or its deadline has lapsed, false when it should
// be looked at again in a later pass. Waiting is no error; only a failed query is.
asio::awaitable<DbResult<bool>> RewardService::payable(int64_t checkpoint) const {
  RewardCheckpointRepository repo(pool_);
  auto r = co_await repo.readiness(GUTA_REWARD_CIRCUIT_TYPES, checkpoint, deadline_);
  if (!r) co_return std::unexpected(r.error());
  if (r->complete()) co_return true;
  const std::string pool_state = r->next_aggregates
                                     ? fmt::format("{} of {} aggregates", r->aggregates_in, *r->next_aggregates)
                                     : fmt::format("{} aggregates, the next checkpoint's commit not stored", r->aggregates_in);
  // The jobs of a realm whose commit is missing are not known yet.
  const std::string realm_state =
      r->missing_realms > 0 ? fmt::format("the commits of {} of its realms missing, ", r->missing_realms) : "";
  if (!r->lapsed) {
    if (r->committed)
      spdlog::debug("Checkpoint {} waits for its events: {}{} of its completed jobs missing, {}", checkpoint,
                    realm_state, r->missing_jobs, pool_state);
    else
      spdlog::debug("Checkpoint {} waits for its commit", checkpoint);
    co_return false;
  }
  if (r->committed)
    spdlog::warn("Checkpoint {} paid at its deadline: {}{} of its completed jobs missing, {}", checkpoint, realm_state,
                 r->missing_jobs, pool_state);
  co_return true;
}

// Gives the number of rewards stored, which is 0 both for a checkpoint paid already and for one
// with nothing to distribute.
asio::awaitable<DbResult<uint64_t>> RewardService::process_checkpoint_rewards(int64_t checkpoint) const {
  // Kept outside because the transaction's body can only report success or an error. It is set
  // after the last step, so an early exit leaves it 0.
  uint64_t written = 0;
  auto done = co_await pool_.transaction([&](PgTransaction& tx) -> asio::awaitable<DbResult<void>> {
    RewardPaymentRepository payment(tx);
    // The marker first: a second service waits here, then finds the checkpoint paid.
    auto claimed = co_await payment.claim_checkpoint(checkpoint);
    if (!claimed) co_return std::unexpected(claimed.error());
    if (!*claimed) {
      spdlog::info("Checkpoint {} is paid already", checkpoint);
      tx.rollback();
      co_return DbResult<void>{};
    }
    auto events = co_await payment.rewardable_events(GUTA_REWARD_CIRCUIT_TYPES, checkpoint);
    if (!events) co_return std::unexpected(events.error());
    spdlog::debug("Processing rewards for checkpoint {} with {} worker events", checkpoint, events->size());
    auto count = co_await payment.count_guta_user_events(checkpoint);
    if (!count) co_return std::unexpected(count.error());
    int64_t pool = 0;
    if (__builtin_mul_overflow(*count, REWARD_PER_GUTA_USER_EVENT, &pool))
      co_return std::unexpected(arithmetic_error(
          fmt::format("the reward pool of {} GUTA user events overflows a signed 64-bit amount", *count)));
    spdlog::debug("Found {} GUTA user events for checkpoint {} (total reward pool: {} vyn)", *count, checkpoint, pool);
    if (*count == 0 || events->empty()) {
      // Not paid: the checkpoint stays a candidate of later runs.
      spdlog::debug("No GUTA user events found for checkpoint {}, no rewards to distribute", checkpoint);
      // Success is returned, yet the marker claimed above must not be kept, or the checkpoint
      // would count as paid. Leaving here for an empty list also keeps the division below from
      // dividing by zero.
      tx.rollback();
      co_return DbResult<void>{};
    }
    // Whole-number division: a pool of 1000 over 3 events gives 333 each, and the remaining 1 is
    // not handed out. The payment record still gets the undivided 1000.
    const int64_t share = pool / int64_t(events->size());
    spdlog::debug("Reward per worker event: {} vyn (total pool: {} / {} events)", share, pool, events->size());
    const UtcTime now = models::utc_now();
    std::vector<Uuid> ids;
    ids.reserve(events->size());
    for (const auto& e : *events) {
      spdlog::debug("Created reward for worker event {} (worker: {}, checkpoint: {}): {} vyn", e.id.to_string(),
                    e.public_key.value_or("unknown"), checkpoint, share);
      ids.push_back(e.id);
    }
    // One share and one timestamp serve the whole batch, so all rewards of a payment carry the
    // same time.
    auto stored = co_await payment.create_rewards(ids, share, now);
    if (!stored) co_return std::unexpected(stored.error());
    auto recorded = co_await payment.record_payment(checkpoint, pool, share, int64_t(*stored));
    if (!recorded) co_return std::unexpected(recorded.error());
    written = *stored;
    co_return DbResult<void>{};
  });
  if (!done) co_return std::unexpected(done.error());
  co_return written;
}

}  // namespace vyn_api_services
