/*
 * Turns parsed options into running roles and the end of each role into an Outcome, where empty
 * means success. The edges and processors run under run_stoppable, with signals listened for
 * before the role starts and a stop flag shared with it. The processors also start a backup task
 * fed through a channel, and give it a short time to drain once the role has ended. The API
 * service has its own race between its result and a grace after the signal, and the watcher is
 * simply awaited. Where a role or an upload may still hold a thread, the runner calls
 * end_process_with instead of returning.
 */
#include "subcommand/roles.hpp"

#include <filesystem>
#include <functional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>

#include "subcommand/stoppable.hpp"
#include "vyn_api_services/service.hpp"
#include "vyn_node/common/slot_clock.hpp"
#include "vyn_node/backup/task.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/coordinator/processor/node.hpp"
#include "vyn_node/realm/edge/mod.hpp"
#include "vyn_node/realm/processor/processor.hpp"
#include "vyn_node/watcher/watcher_service.hpp"

namespace vyn_rollup_cli::subcommand {
namespace {

namespace asio = boost::asio;
using vyn_core::cli::ErrorReport;
using vyn_core::cli::Outcome;
namespace backup = vyn_node::backup;

ErrorReport node_report(const vyn_node::NodeError& e) { return ErrorReport{e.message, e.causes}; }
// A CoreError is reported by its message alone, so the list of causes stays empty.
ErrorReport core_report(const vyn_core::CoreError& e) { return ErrorReport{e.message, {}}; }

// Every processor of a network runs on the slot length its configuration file sets. A
// processor runs without the file as it did before there was a slot setting (a resumed
// store needs no genesis), on the default length.
Outcome use_network_slot(const std::string& config_path) {
  std::error_code ec;
  // With an error code given, exists does not throw, and a missing file leaves ec clear. A missing
  // file therefore returns here with the slot length untouched, while an empty path or one that
  // could not be checked goes on to slot_ms_from_config. An empty return tells the caller to go
  // on; a report ends the runner before its role starts.
  if (!config_path.empty() && !std::filesystem::exists(config_path, ec) && !ec) return std::nullopt;
  auto slot = vyn_node::slot_ms_from_config(config_path);
  if (!slot) return node_report(slot.error());
  vyn_node::set_slot_ms(*slot);
  if (*slot != vyn_node::DEFAULT_SLOT_MS) spdlog::info("Slots of {} ms", *slot);
  return std::nullopt;
}

// Moves keys and values out of the received record. The callers pass pair_to_set as an lvalue,
// which is left with moved-from entries, so the record must not be read afterwards.
template <class Pairs>
backup::BackupItem item_of(uint64_t checkpoint_id, Pairs&& pairs, std::vector<kvv::Bytes>&& removed) {
  backup::BackupItem item;
  item.checkpoint_id = checkpoint_id;
  item.pair_to_set.reserve(pairs.size());
  for (auto& p : pairs) item.pair_to_set.emplace_back(std::move(p.key), std::move(p.value));
  item.removed_keys = std::move(removed);
  return item;
}

// The task has polled the channel at least once since the role ended.
asio::awaitable<void> settle() {
  // The timer runs on the caller's executor and does not block its thread, so the backup task can
  // go on while this waits.
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
  co_await t.async_wait(asio::use_awaitable);
}

// Parameters by value: the frame owns them, whatever becomes of its caller.
asio::awaitable<vyn_node::NodeResult<void>> realm_role(vyn_node::config::RealmNodeConfig args,
                                                      std::shared_ptr<std::atomic<bool>> stop,
                                                      std::optional<vyn_node::realm::processor::RealmBackupSender> sender) {
  // The processor belongs to this frame and is destroyed with it when the role ends. The stop flag
  // is the one run_stoppable sets on a signal.
  auto processor = co_await vyn_node::realm::processor::RealmProcessor::create(args, stop);
  if (!processor) co_return std::unexpected(processor.error());
  // The sender and the watcher are attached between create and start, so they are in place before
  // the processor does any work. A watcher that cannot be created costs only the reports, not the
  // role.
  if (sender) (*processor)->backup_sender = std::move(*sender);
  // The realm edge's watcher queue, on the same Redis: each block its checkpoint took is
  // reported there.
  if (auto watcher = co_await vyn_node::watcher_service::WatcherClient::create(args.redis.redis_uri); watcher)
    (*processor)->watcher = std::move(*watcher);
  else
    spdlog::warn("The realm's block commits are not reported to the watcher: {}", watcher.error().message);
  auto r = co_await (*processor)->start();
  co_return r;
}

// The API service's end after a signal: it stops taking connections and lets those open
// finish; past this grace the process ends without them (a client sends again what
// was not answered).
constexpr std::chrono::seconds API_DRAIN_GRACE{5};

asio::awaitable<void> api_shutdown_signal(std::shared_ptr<asio::signal_set> signals,
                                          std::shared_ptr<std::atomic<bool>> signalled) {
  // as_tuple hands the error back as a value instead of throwing it, and it is not looked at: a
  // wait that fails sets the flag just as a signal does.
  co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
  spdlog::info("Received shutdown signal, starting graceful shutdown");
  signalled->store(true);
}

// Completes API_DRAIN_GRACE after the signal.
asio::awaitable<void> api_drain_grace(std::shared_ptr<std::atomic<bool>> signalled) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  // Until the flag is set this cannot complete, so without a signal only the service itself can
  // end the race in api_services. The flag is polled every 50 ms, so the grace ends between 5 and
  // about 5.05 s after it was set.
  while (!signalled->load()) {
    t.expires_after(std::chrono::milliseconds(50));
    co_await t.async_wait(asio::use_awaitable);
  }
  t.expires_after(API_DRAIN_GRACE);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace

// An edge given the signal drains its requests for up to 5 s itself; this only bounds a hang.
constexpr std::chrono::seconds EDGE_GRACE{10};

asio::awaitable<Outcome> coordinator_edge(vyn_node::config::CoordinatorEdgeArgs args) {
  auto signals = std::make_shared<ShutdownSignals>(co_await asio::this_coro::executor);
  vyn_node::coordinator::edge::EdgeRunSettings settings;
  settings.stop = std::make_shared<std::atomic<bool>>(false);
  // A copy is kept because settings is moved into the role; run_stoppable needs the same flag to
  // ask the role to stop.
  auto stop = settings.stop;
  auto out = co_await run_stoppable(signals, vyn_node::coordinator::edge::run_edge(std::move(args), std::move(settings)),
                                    stop, "Coordinator edge", node_report, EDGE_GRACE);
  // A role still running 10 s after the signal gives the report "Coordinator edge did not stop
  // within 10 s", and the process ends here with status 1.
  if (out.left_running) end_process_with(out.outcome);
  co_return out.outcome;
}

// Follows the same steps as coordinator_edge, with the realm's settings and the same grace.
asio::awaitable<Outcome> realm_edge(vyn_node::config::RealmEdgeConfig args) {
  auto signals = std::make_shared<ShutdownSignals>(co_await asio::this_coro::executor);
  vyn_node::realm::edge::RealmEdgeRunSettings settings;
  settings.stop = std::make_shared<std::atomic<bool>>(false);
  auto stop = settings.stop;
  auto out = co_await run_stoppable(signals, vyn_node::realm::edge::run_realm_edge(std::move(args), std::move(settings)),
                                    stop, "Realm edge", node_report, EDGE_GRACE);
  if (out.left_running) end_process_with(out.outcome);
  co_return out.outcome;
}

asio::awaitable<Outcome> coordinator_processor(vyn_node::config::CoordinatorProcessorArgs args) {
  // Set before anything else starts, so the role runs on the network's slot length from its first
  // step. A value in slot is an error report, which becomes the runner's outcome.
  if (auto slot = use_network_slot(args.config_path)) co_return slot;
  auto signals = std::make_shared<ShutdownSignals>(co_await asio::this_coro::executor);
  namespace cp = vyn_node::coordinator::processor;
  // The channel and the task's queue share one bound in bytes.
  auto room = std::make_shared<backup::BackupRoom>();
  // Shared by the callbacks below, the processor's settings and the pending count, so it lives
  // until the last of them lets go.
  auto channel = std::make_shared<cp::CoordinatorBackupChannel>(room);
  // In order, the callbacks take the next item if there is one, tell whether the source has
  // closed, and acknowledge a checkpoint. This channel is never reported as closed, because the
  // runner itself holds on to it.
  backup::BackupSource source{[channel]() -> std::optional<backup::BackupItem> {
                                auto r = channel->try_receive();
                                if (!r) return std::nullopt;
                                return item_of(r->checkpoint_id, r->pair_to_set, std::move(r->removed_keys));
                              },
                              [] { return false; },
                              [channel](uint64_t checkpoint_id) { channel->acknowledge(checkpoint_id); }, room};
  auto task = co_await backup::start_backup_task<backup::CoordinatorSide>(std::move(source));
  cp::ProcessorSettings settings;
  // Without a task nothing would take items out of the channel, so the processor is then given no
  // sender.
  if (task) settings.backup_sender = channel;
  // The coordinator edge's watcher queue, on the same Redis: each commit is reported there.
  if (auto watcher = co_await vyn_node::watcher_service::WatcherClient::create(args.redis_uri); watcher)
    settings.watcher = std::move(*watcher);
  else
    spdlog::warn("Checkpoint commits are not reported to the watcher: {}", watcher.error().message);
  // Taken before settings is moved into the role. It must not be null, since run_stoppable stores
  // through it when a signal comes.
  auto stop = settings.stop;
  auto out = co_await run_stoppable(signals, cp::run_processor(std::move(args), std::move(settings)), stop,
                                    "Coordinator processor", core_report);
  // A role given up at its grace may still hand over changes: its uploads are not waited for.
  if (out.left_running) end_process_with(out.outcome);
  // Reached only when the role has really ended, so no new changes arrive. The pending count adds
  // what the task holds to what still sits in the channel. If the drain leaves 2 checkpoints after
  // a clean stop, the process ends at once but still with status 0, because the outcome is the
  // role's.
  if (task) {
    co_await settle();
    std::shared_ptr<backup::CoordinatorBackupTask> held = std::move(task);
    // A named local: GCC 12 destroys a lambda temporary's captures twice across a co_await.
    const auto pending = [held, channel] { return held->pending() + channel->size(); };
    // An upload in flight holds the task's thread, which its end would wait for.
    if (co_await drain_backups(pending, signals) > 0) end_process_with(out.outcome);
  }
  co_return out.outcome;
}

asio::awaitable<Outcome> realm_processor(vyn_node::config::RealmNodeConfig args) {
  if (auto slot = use_network_slot(args.config_path)) co_return slot;
  auto signals = std::make_shared<ShutdownSignals>(co_await asio::this_coro::executor);
  namespace rp = vyn_node::realm::processor;
  auto [sender, receiver] = rp::RealmBackupChannel::create();
  // Held by shared_ptr because several callbacks of the source use the one receiver.
  auto rx = std::make_shared<rp::RealmBackupReceiver>(std::move(receiver));
  backup::BackupSource source{[rx]() -> std::optional<backup::BackupItem> {
                                auto r = rx->try_receive();
                                if (!r) return std::nullopt;
                                return item_of(r->checkpoint_id, r->pair_to_set, std::move(r->removed_keys));
                              },
                              [rx] { return rx->closed_and_empty(); },
                              [rx](uint64_t checkpoint_id) { rx->acknowledge(checkpoint_id); }, rx->room()};
  // Reads realm_id here, before args is moved into the role below.
  auto task = co_await backup::start_backup_task<backup::RealmSide>(std::move(source), args.realm.realm_id);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<rp::RealmBackupSender> backup_sender;
  // The sender goes to the role only if a task is there to receive. The role then owns it, and it
  // goes away with the processor when the role ends.
  if (task) backup_sender.emplace(std::move(sender));
  auto out = co_await run_stoppable(signals, realm_role(std::move(args), stop, std::move(backup_sender)), stop,
                                    "Realm processor", node_report);
  if (out.left_running) end_process_with(out.outcome);
  if (task) {
    // The pending count below covers only the task, not the channel. The pause lets the task pick
    // up what the role sent last; otherwise the count could be 0 with items still waiting.
    co_await settle();
    // Shared ownership lets drain_backups copy the pending callback into its own coroutine and
    // still reach the task.
    std::shared_ptr<backup::RealmBackupTask> held = std::move(task);
    const auto pending = [held] { return held->pending(); };
    if (co_await drain_backups(pending, signals) > 0) end_process_with(out.outcome);
  }
  co_return out.outcome;
}

asio::awaitable<Outcome> api_services(ApiServicesOptions args) {
  vyn_api_services::Config config;
  config.server.host = args.host;
  config.server.port = args.port;
  config.database.url = args.database_url;
  config.database.max_connections = args.max_connections;
  config.admin_token = args.admin_token;
  config.telemetry_token = args.telemetry_token;
  config.telemetry_open = args.telemetry_open;
  // The plain numbers of the options get their units here: 10000 becomes a statement timeout of 10
  // s, and 600 below a reward deadline of 10 minutes.
  config.database.statement_timeout = std::chrono::milliseconds(args.statement_timeout_ms);
  config.feed_queue_bytes = args.feed_queue_bytes;
  config.max_feed_subscribers = args.max_feed_subscribers;
  config.feed_filters.max_keys = args.feed_filter_keys;
  config.feed_filters.max_bytes = args.feed_filter_bytes;
  config.max_http_connections = args.max_http_connections;
  config.max_http_connections_per_address = args.max_http_connections_per_address;
  config.newest_known_checkpoint = args.newest_known_checkpoint;
  config.reward_deadline = std::chrono::seconds(args.reward_deadline_secs);

  using Result = std::expected<void, vyn_api_services::ApiError>;
  using Done = asio::experimental::channel<void(boost::system::error_code, Result)>;
  using namespace asio::experimental::awaitable_operators;
  // The signal set, the service and the race all use this one strand, so their handlers do not run
  // at the same time although the runtime has many threads.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Listening before the service opens anything: a signal during its start is kept.
  auto signals = std::make_shared<asio::signal_set>(strand);
  boost::system::error_code ec;
  signals->add(SIGINT, ec);
  // Without both signals the service could not be asked to stop, so a failed registration ends the
  // runner before the service starts.
  if (ec) co_return ErrorReport{"failed to install Ctrl+C handler", {ec.message()}};
  signals->add(SIGTERM, ec);
  if (ec) co_return ErrorReport{"failed to install signal handler", {ec.message()}};
  auto signalled = std::make_shared<std::atomic<bool>>(false);
  // The service calls this to learn when to stop. The flag it sets on the way also starts the
  // drain grace in the race below.
  std::function<asio::awaitable<void>()> until = [signals, signalled] { return api_shutdown_signal(signals, signalled); };
  // Room for one result lets the service deposit it and finish even when nobody is receiving any
  // more.
  auto done = std::make_shared<Done>(strand, 1);
  auto task = [config = std::move(config), until, done]() mutable -> asio::awaitable<void> {
    auto r = co_await vyn_api_services::run(std::move(config), {}, until);
    co_await done->async_send(boost::system::error_code{}, std::move(r), asio::use_awaitable);
  };
  // Detached, so losing the race does not cancel the service. The lambda is passed uncalled
  // because its captures live in the closure, which co_spawn keeps for as long as the coroutine
  // runs.
  asio::co_spawn(strand, std::move(task), asio::detached);
  auto first = [done, signalled]() -> asio::awaitable<std::variant<Result, std::monostate>> {
    co_return co_await (done->async_receive(asio::use_awaitable) || api_drain_grace(signalled));
  };
  auto outcome = co_await asio::co_spawn(strand, std::move(first), asio::use_awaitable);
  // Index 1 means the grace ran out first. This counts as a normal end, without waiting for the
  // service's result.
  if (outcome.index() == 1) {
    spdlog::warn("Requests still open {} s after the signal are cut", API_DRAIN_GRACE.count());
    co_return std::nullopt;
  }
  const Result& r = std::get<0>(outcome);
  if (!r) co_return ErrorReport{r.error().message, {}};
  co_return std::nullopt;
}

asio::awaitable<Outcome> watcher(vyn_node::watcher::WatcherArgs args) {
  // Awaited directly, with no signal set, stop flag or grace made here, so the outcome depends on
  // this result alone.
  auto r = co_await vyn_node::watcher::run(std::move(args));
  if (!r) co_return node_report(r.error());
  co_return std::nullopt;
}

}  // namespace vyn_rollup_cli::subcommand
