#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "vyn_api_services/service.hpp"

namespace vyn_api_services {

namespace asio = boost::asio;

asio::awaitable<void> run_reward_task(PgPool pool) {
  const RewardService service(std::move(pool));
  co_await service.start_reward_processing_task();
}

asio::awaitable<DbResult<void>> run_reward_pass(PgPool pool) {
  const RewardService service(std::move(pool));
  co_return co_await service.process_pending_rewards();
}

asio::awaitable<void> RewardService::start_reward_processing_task() const {
  spdlog::info("Starting reward processing background task (interval: 10s)");
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;
    next += REWARD_PROCESSING_INTERVAL;
    auto r = co_await process_pending_rewards();
    // A run cut short by the service's stop is no failure.
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return;
    if (r) spdlog::debug("Reward processing task completed successfully");
    else spdlog::error("Reward processing task failed: {}", r.error().message);
  }
}

asio::awaitable<DbResult<void>> RewardService::process_pending_rewards() const {
  spdlog::info("Starting reward processing task");
  WorkerEventRepository workers(pool_);
  auto max = co_await workers.get_max_checkpoint();
  if (!max) co_return std::unexpected(max.error());
  const int64_t max_checkpoint = max->value_or(0);
  spdlog::info("Max worker checkpoint: {}", max_checkpoint);
  auto candidates = co_await workers.get_unprocessed_guta_worker_events(
      GUTA_REWARD_CIRCUIT_TYPES, std::pair<int64_t, int64_t>{0, max_checkpoint - 1});
  if (!candidates) co_return std::unexpected(candidates.error());
  if (candidates->empty()) {
    spdlog::debug("No unprocessed GUTA worker events found");
    co_return DbResult<void>{};
  }
  spdlog::info("Processing rewards for {} unprocessed GUTA worker events", candidates->size());
  std::map<int64_t, std::vector<WorkerEvent>> groups;
  for (auto& e : *candidates) groups[e.checkpoint_id].push_back(std::move(e));
  uint64_t total = 0;
  for (auto& [checkpoint, events] : groups) {
    auto n = co_await process_checkpoint_rewards(checkpoint, std::move(events));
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

asio::awaitable<DbResult<uint64_t>> RewardService::process_checkpoint_rewards(int64_t checkpoint,
                                                                               std::vector<WorkerEvent> events) const {
  spdlog::debug("Processing rewards for checkpoint {} with {} worker events", checkpoint, events.size());
  if (events.empty()) co_return uint64_t(0);
  auto guta = co_await UserEventRepository(pool_).get_guta_events_by_checkpoint(std::to_string(checkpoint));
  if (!guta) co_return std::unexpected(guta.error());
  const int64_t count = int64_t(guta->size());
  const int64_t pool = int64_t(uint64_t(count) * uint64_t(REWARD_PER_GUTA_USER_EVENT));
  spdlog::debug("Found {} GUTA user events for checkpoint {} (total reward pool: {} vyn)", count, checkpoint, pool);
  if (count == 0) {
    spdlog::debug("No GUTA user events found for checkpoint {}, no rewards to distribute", checkpoint);
    co_return uint64_t(0);
  }
  const int64_t share = pool / int64_t(events.size());
  spdlog::debug("Reward per worker event: {} vyn (total pool: {} / {} events)", share, pool, events.size());
  const UtcTime now = models::utc_now();
  std::vector<WorkerEventReward> rewards;
  rewards.reserve(events.size());
  for (const auto& e : events) {
    WorkerEventReward r{e.id.value_or(Uuid{}), e.public_key.value_or(""), e.checkpoint_id, share, now, now, now};
    spdlog::debug("Created reward for worker event {} (worker: {}, checkpoint: {}): {} vyn", r.id.to_string(),
                  e.public_key.value_or("unknown"), e.checkpoint_id, share);
    rewards.push_back(std::move(r));
  }
  const uint64_t n = rewards.size();
  auto stored = co_await WorkerEventRewardRepository(pool_).create_rewards(std::move(rewards));
  if (!stored) co_return std::unexpected(stored.error());
  co_return n;
}

}  // namespace vyn_api_services
