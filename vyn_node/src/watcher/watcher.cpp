/*
 * Turns expired job time-out keys in Redis into JobTimeoutEvent messages on the watcher queue. Two
 * loops run side by side until cancelled: one subscribes to the expiry channel and subscribes
 * again after a failure, the other sweeps the stored records at a fixed period for claims whose
 * expiry was not heard. Both end in report_locked, which takes a short Redis lock so that one
 * watcher among several handles a given time-out key, then reads the lapsed claims, pushes an
 * event for each and ends the claim. A report that fails for a passing reason is armed again as a
 * key that expires later.
 */
#include "vyn_node/watcher/watcher.hpp"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log.hpp"
#include "redis_failure.hpp"
#include "vyn_core/job/graph.hpp"
#include "vyn_node/watcher_service/watcher.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

#include <set>

namespace vyn_node::watcher {

namespace asio = boost::asio;
namespace q = vyn_store::queue;
using watcher_service::JobTimeoutEvent;
using watcher_service::WatcherMessage;

namespace {
using detail::redis_failure;

std::string optional_debug(const std::optional<std::string>& s) { return s ? "Some(\"" + *s + "\")" : "None"; }
}  // namespace

// node must not be null: watcher_id_ reads node_->node_id while the members are being initialised,
// so node_ has to be declared ahead of watcher_id_ in the class. The fresh UUID gives two watchers
// of one node different ids, which lets report_later tell its own lock from another's.
TimeoutWatcher::TimeoutWatcher(q::RedisPool pool, std::string redis_url, std::shared_ptr<q::RsmqQueue> queue,
                               std::shared_ptr<const NodeIdentity> node, std::string queue_name,
                               std::chrono::milliseconds sweep_period)
    : pool_(std::move(pool)), redis_url_(std::move(redis_url)), queue_(std::move(queue)),
      queue_name_(std::move(queue_name)), node_(std::move(node)),
      watcher_id_(node_->node_id + "_" + vyn_core::Uuid::new_v4().to_string()), sweep_period_(sweep_period) {}

// Reads the server's present flags first and writes only if one of the two it needs is missing. It
// runs at the start of each subscription, so a Redis that restarted with its old settings is set
// up again.
asio::awaitable<NodeResult<void>> TimeoutWatcher::enable_keyspace_notifications() const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  auto r = co_await (*conn)->command(std::move(q::RedisCommand("CONFIG").arg("GET").arg("notify-keyspace-events")));
  if (!r) co_return std::unexpected(redis_failure(r.error()));
  std::string current;
  // CONFIG GET answers with name and value, so the flags are the second element. A reply of
  // another shape leaves the text empty, and the flags are then set to "Ex" alone.
  if (r->type == q::RedisReply::Type::Array && r->elements.size() >= 2) current = r->elements[1].str;
  if (current.find('E') != std::string::npos && current.find('x') != std::string::npos) {
    WLOG(timeout_log, debug, "Redis keyspace notifications already enabled: {}", current);
    co_return NodeResult<void>{};
  }
  // The two flags are added to those already set, since other clients may depend on them: "Kg"
  // becomes "KgEx". E turns on the channels named by event, x the expired events.
  const std::string updated = current + "Ex";
  auto s = co_await (*conn)->command(
      std::move(q::RedisCommand("CONFIG").arg("SET").arg("notify-keyspace-events").arg(updated)));
  if (!s) co_return std::unexpected(redis_failure(s.error()));
  WLOG(timeout_log, debug, "Enabled Redis keyspace notifications: {}", updated);
  co_return NodeResult<void>{};
}

// The URL has to be checked before the loops start, because subscribe_until_cancelled would take a
// parse failure for an outage and retry it without end. The first loop to finish cancels the
// other, and its result is the one returned.
asio::awaitable<NodeResult<void>> TimeoutWatcher::start_monitoring() const {
  // A URL that does not parse is mended by no retry.
  if (auto url = q::parse_redis_url(redis_url_); !url) co_return std::unexpected(redis_failure(url.error()));
  using namespace asio::experimental::awaitable_operators;
  auto ended = co_await (subscribe_until_cancelled() || sweep_until_cancelled());
  co_return ended.index() == 0 ? std::get<0>(std::move(ended)) : std::get<1>(std::move(ended));
}

// Waits a full period before its first sweep; the sweep at the start is made by watch_until_ended
// once it has subscribed.
asio::awaitable<NodeResult<void>> TimeoutWatcher::sweep_until_cancelled() const {
  // An announcement Redis dropped while subscribed (a full output buffer) is found here.
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    pause.expires_after(sweep_period_);
    auto [ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    // The cancellation state is read besides the timer's error, since a cancel that came while no
    // wait was pending does not show in the error code.
    if (ec || (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return std::unexpected(NodeError("cancelled"));
    // A failed sweep is logged and dropped. The claims it missed keep their records, so the next
    // period finds them.
    if (auto swept = co_await detail::shielded(report_unannounced()); !swept)
      WLOG(timeout_log, debug, "Claims left past their time-out not looked for: {}; looked for again in {} ms",
           swept.error().message, sweep_period_.count());
  }
}

// One Outage lives across all subscriptions: watch_until_ended marks it as over once the channel
// is subscribed, while failed() here records the reason and gives the pause before the next try.
asio::awaitable<NodeResult<void>> TimeoutWatcher::subscribe_until_cancelled() const {
  Outage subscription("Watching job time-outs", {std::chrono::milliseconds(200), std::chrono::seconds(5)}, &detail::timeout_log());
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    auto ended = co_await watch_until_ended(subscription);
    // Looked at before the pause, so that a stop is returned at once and is not counted as a
    // failed subscription.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return ended;
    // Expiries while no subscription is in place are not heard: the next one looks for them.
    pause.expires_after(subscription.failed(ended ? std::string("ended") : ended.error().message));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return std::unexpected(NodeError("cancelled"));
  }
}

// Makes one subscription and stays in it until it breaks or is cancelled, so a return to the
// caller means an error. The order matters: notifications on, channel subscribed, then the sweep.
// With the sweep first, a key that expired between the two would be neither found nor heard.
asio::awaitable<NodeResult<void>> TimeoutWatcher::watch_until_ended(Outage& subscription) const {
  auto enabled = co_await detail::shielded(enable_keyspace_notifications());
  if (!enabled) co_return enabled;

  auto url = q::parse_redis_url(redis_url_);
  if (!url) co_return std::unexpected(redis_failure(url.error()));
  std::shared_ptr<asio::ssl::context> tls;
  if (url->tls) {
    auto ctx = q::make_tls_context(pool_.settings().connect);
    if (!ctx) co_return std::unexpected(redis_failure(ctx.error()));
    tls = std::move(*ctx);
  }
  // The subscription gets a connection of its own instead of one from the pool, which it would
  // otherwise occupy for as long as it lasts. The deadline is a point in time, so it bounds the
  // opening as a whole.
  const auto deadline = q::RedisConnection::Clock::now() + pool_.settings().connection_timeout;
  auto ex = co_await asio::this_coro::executor;
  auto conn = co_await detail::shielded(q::RedisConnection::open(ex, *url, tls, deadline, pool_.settings().limits));
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  // Redis publishes expiries per database, so the channel has to be built from the database number
  // in the URL.
  const std::string channels[] = {expired_channel(url->db)};
  auto sub = co_await detail::shielded(
      (*conn)->subscribe(channels, q::RedisConnection::Clock::now() + pool_.settings().limits.command_timeout));
  if (!sub) co_return std::unexpected(redis_failure(sub.error()));
  WLOG(timeout_log, debug, "Timeout watcher started for node {}, monitoring channel: {}", node_->node_id, channels[0]);
  subscription.succeeded();
  // Subscribed from here: what expired before is found in the records it left.
  if (auto swept = co_await detail::shielded(report_unannounced()); !swept)
    WLOG(timeout_log, warn, "Claims left past their time-out not looked for: {}; looked for at the next subscription",
         swept.error().message);

  for (;;) {
    auto msg = co_await (*conn)->next_push_message();
    if (!msg && (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return std::unexpected(NodeError("cancelled"));  // stopped, not ended: nothing to report
    // A read error and an empty result are treated alike: both end this subscription, and the
    // caller opens the next one after its pause.
    if (!msg || !*msg) {
      WLOG(timeout_log, warn, "PubSub stream ended unexpectedly");
      co_return std::unexpected(NodeError("PubSub stream terminated"));
    }
    const std::string& payload = (*msg)->payload;
    // The channel carries the expiry of any key in this database, with the key's name as payload,
    // so names that are no job time-outs are passed over.
    if (!payload.starts_with(JOB_TIMEOUT_PREFIX)) continue;
    (void)co_await detail::shielded(report_locked(payload));
  }
}

// Gives true when this watcher held the lock and the handler succeeded, even if the handler found
// nothing left to report. The lock is not released after success but runs out by itself, so a
// watcher that hears the same expiry slightly later still finds it taken.
asio::awaitable<bool> TimeoutWatcher::report_locked(const std::string& timeout_key) const {
  const std::string lock_key = std::string(TIMEOUT_LOCK_PREFIX) + timeout_key;
  auto locked = co_await try_acquire_lock(lock_key);
  if (!locked) {
    WLOG(timeout_log, err, "Failed to acquire lock for {}: {}", timeout_key, locked.error().message);
    (void)co_await report_later(timeout_key, lock_key);
  } else if (!*locked) {
    WLOG(timeout_log, debug, "Timeout event {} already being processed by another instance", timeout_key);
  } else {
    bool transient = false;
    auto handled = co_await handle_timeout_event(timeout_key, &transient);
    if (!handled) {
      WLOG(timeout_log, err, "Failed to handle timeout for {}: {}", timeout_key, handled.error().message);
      // Armed again only if the cause may pass. A missing or unreadable record would fail in the
      // same way at each retry.
      if (transient) (void)co_await report_later(timeout_key, lock_key);
      co_return false;
    }
    co_return true;
  }
  co_return false;
}

// Works in two steps: it collects the job suffixes from the stored records, then reports those
// without a running time-out key. The set merges a job found under both prefixes, and also keys
// that SCAN returns twice.
asio::awaitable<NodeResult<void>> TimeoutWatcher::report_unannounced() const {
  // Jobs with a status record or a list of lapsed claims; one whose time-out (plain or
  // lapsed) still runs is announced when it expires.
  std::set<std::string> suffixes;
  for (const std::string_view prefix : {q::task_queue::JOB_STATUS_PREFIX, q::task_queue::JOB_LAPSED_PREFIX}) {
    std::string cursor = "0";
    // SCAN uses cursor "0" both to begin and to say it is done, hence the test after the first
    // page. A page may be empty while the cursor is not "0", so an empty page does not end the
    // loop.
    do {
      auto conn = co_await pool_.get();
      if (!conn) co_return std::unexpected(redis_failure(conn.error()));
      auto r = co_await (*conn)->command(std::move(
          q::RedisCommand("SCAN").arg(cursor).arg("MATCH").arg(std::string(prefix) + "*").arg("COUNT").arg(500)));
      if (!r) co_return std::unexpected(redis_failure(r.error()));
      if (r->type != q::RedisReply::Type::Array || r->elements.size() != 2)
        co_return std::unexpected(NodeError("unexpected Redis reply to SCAN: " + r->type_name()));
      cursor = r->elements[0].str;
      for (const auto& k : r->elements[1].elements) suffixes.insert(k.str.substr(prefix.size()));
    } while (cursor != "0");
  }
  size_t reported = 0;
  for (const auto& suffix : suffixes) {
    const std::string timeout_key = std::string(JOB_TIMEOUT_PREFIX) + suffix;
    {
      // Given back before the report, which takes connections of its own.
      auto conn = co_await pool_.get();
      if (!conn) co_return std::unexpected(redis_failure(conn.error()));
      auto running = co_await (*conn)->command(std::move(
          q::RedisCommand("EXISTS").arg(timeout_key).arg(timeout_key + std::string(q::task_queue::LAPSED_TIMEOUT_TAG))));
      if (!running) co_return std::unexpected(redis_failure(running.error()));
      // EXISTS counts the keys that are there, 0 to 2 here. With 1 or 2 a time-out still runs, and
      // its own expiry will bring the report.
      if (running->integer != 0) continue;
    }
    auto lapsed = co_await q::task_queue::read_lapsed_claims(pool_, suffix);
    if (!lapsed || lapsed->empty()) continue;  // completed, or nothing that reads: no report
    // The claims read just above merely show that there is something to do. report_locked reads
    // them again under the lock, as another watcher may have reported and ended them in between.
    if (co_await report_locked(timeout_key)) ++reported;
  }
  if (reported > 0) WLOG(timeout_log, info, "Reported {} claims left past their time-out unannounced", reported);
  co_return NodeResult<void>{};
}

// Arms a retry by writing a key that expires after TIMEOUT_REPORT_RETRY, so the normal expiry path
// brings the report back, to this watcher or another. Gives false if the key could not be written;
// the record remains for a later sweep.
asio::awaitable<bool> TimeoutWatcher::report_later(const std::string& timeout_key, const std::string& lock_key) const {
  std::string again = timeout_key;
  // The tag is added once at most: key T becomes T plus the tag, and a key that already ends in
  // the tag keeps its name. Repeated retries therefore reuse one key.
  if (!again.ends_with(q::task_queue::LAPSED_TIMEOUT_TAG)) again += q::task_queue::LAPSED_TIMEOUT_TAG;
  auto conn = co_await pool_.get();
  if (!conn) {
    WLOG(timeout_log, err, "The time-out {} is not armed again: {}", timeout_key, conn.error().message);
    co_return false;
  }
  // Ours only: another watcher's lock on the same expiry is its own.
  static const std::string release =
      "if redis.call('GET', KEYS[1]) == ARGV[1] then redis.call('DEL', KEYS[1]) end "
      "redis.call('SET', KEYS[2], '', 'PX', ARGV[2], 'NX') return 1";
  // The first key is the lock, the second the time-out to arm. Comparing and deleting in one
  // script keeps the lock from expiring and passing to another watcher between the two. The
  // release matters for a key that already had the tag, as its retry asks for this same lock. NX
  // leaves a time-out that is already armed at its earlier expiry.
  auto r = co_await (*conn)->command(std::move(q::RedisCommand("EVAL")
                                                   .arg(release)
                                                   .arg(2)
                                                   .arg(lock_key)
                                                   .arg(again)
                                                   .arg(watcher_id_)
                                                   .arg(static_cast<uint64_t>(TIMEOUT_REPORT_RETRY.count()))));
  if (!r || r->is_error()) {
    WLOG(timeout_log, err, "The time-out {} is not armed again: {}", timeout_key, r ? r->str : r.error().message);
    co_return false;
  }
  WLOG(timeout_log, debug, "The time-out {} is reported again in {} ms", timeout_key, TIMEOUT_REPORT_RETRY.count());
  co_return true;
}

// Three outcomes: true if the lock was set, false if somebody holds it (SET with NX answers nil),
// an error if Redis failed. The lock ends after 10 seconds, so a watcher that stops while holding
// it blocks the key no longer than that.
asio::awaitable<NodeResult<bool>> TimeoutWatcher::try_acquire_lock(const std::string& lock_key) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  auto r = co_await (*conn)->command(
      std::move(q::RedisCommand("SET").arg(lock_key).arg(watcher_id_).arg("NX").arg("EX").arg("10")));
  if (!r) co_return std::unexpected(redis_failure(r.error()));
  if (r->is_nil()) co_return false;
  if (r->type == q::RedisReply::Type::Status || r->type == q::RedisReply::Type::String) co_return true;
  co_return std::unexpected(NodeError("unexpected Redis reply to SET NX: " + r->type_name()));
}

// Stops at the first event it cannot push. Claims pushed before that are already dealt with, and
// the others keep their records for the next report. transient may be null; otherwise it is
// cleared first and set when the store or the queue failed, which tells report_locked to try
// again.
asio::awaitable<NodeResult<void>> TimeoutWatcher::handle_timeout_event(const std::string& timeout_key, bool* transient) const {
  if (transient) *transient = false;
  if (!timeout_key.starts_with(JOB_TIMEOUT_PREFIX))
    co_return std::unexpected(NodeError("Failed to parse job status key from timeout key: " + timeout_key));
  // Takes the prefix off and lets timeout_job_suffix give the job's part, so a plain key and one
  // re-armed by report_later lead to the same records.
  const std::string suffix(
      q::task_queue::timeout_job_suffix(std::string_view(timeout_key).substr(JOB_TIMEOUT_PREFIX.size())));
  const std::string status_key = std::string(JOB_STATUS_PREFIX) + suffix;
  WLOG(timeout_log, debug, "Job timeout detected: {}", status_key);

  // The claims that lapsed, each by its own record: a claim that took the job over since
  // is neither reported nor removed.
  auto lapsed = co_await q::task_queue::read_lapsed_claims(pool_, suffix);
  if (!lapsed) {
    const auto& e = lapsed.error();
    if (e.kind == q::task_queue::TaskStoreErrorKind::NotFound)
      co_return std::unexpected(NodeError("Job status not found for timed out job: " + timeout_key));
    if (e.kind == q::task_queue::TaskStoreErrorKind::Decode)
      co_return std::unexpected(NodeError("Failed to deserialize job status for " + timeout_key + ": " + e.message));
    // Errors other than a missing or undecodable record count as passing.
    if (transient) *transient = true;
    co_return std::unexpected(NodeError(e.message));
  }
  if (lapsed->empty())
    WLOG(timeout_log, debug, "Nothing to report for {}: the job was completed or claimed again in time", status_key);
  for (const auto& claim : *lapsed) {
    const auto& status = claim.status;
    // From the record alone: a report pushed again (its reply lost) is the same event.
    JobTimeoutEvent ev{status.id, status.worker_id, status.start_time,
                       status.start_time + q::task_queue::JOB_TIMEOUT_SECONDS * 1000};
    // The time-out moment is computed from the start and the limit, not from the clock. With a
    // limit of, say, 60 seconds, a start of 5000 ms gives 65000 ms however late the report is
    // made.
    const WatcherMessage msg = ev;
    auto bytes = watcher_service::encode_watcher_message(msg);
    auto sent = co_await queue_->send_message(q::QueueId::named(queue_name_), std::move(bytes));
    if (!sent) {
      WLOG(timeout_log, err, "Failed to push timeout event to queue: {}", sent.error().message);
      if (transient) *transient = true;
      co_return std::unexpected(redis_failure(sent.error()));
    }
    WLOG(timeout_log, debug, "Timeout event sent for job {} (worker: {}, started: {}, timed out: {})",
         ev.job_id.to_display_string(), optional_debug(ev.worker_id), ev.start_time, ev.timeout_time);
    // Ended after the push, so that a stop between the two repeats an event and does not lose it.
    // If the ending fails, the claim stays on record and may be reported again with the same
    // content.
    auto ended = co_await q::task_queue::end_lapsed_claim(pool_, suffix, claim);
    if (!ended) WLOG(timeout_log, warn, "Failed to clean up job status key {}: {}", status_key, ended.error().message);
  }
  co_return NodeResult<void>{};
}

// A reply other than PONG gives false, while a Redis that cannot be reached gives an error;
// callers have to tell the two apart.
asio::awaitable<NodeResult<bool>> TimeoutWatcher::check_redis_health() const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  auto r = co_await (*conn)->command(q::RedisCommand("PING"));
  if (!r) co_return std::unexpected(redis_failure(r.error()));
  co_return (r->type == q::RedisReply::Type::Status || r->type == q::RedisReply::Type::String) && r->str == "PONG";
}

}  // namespace vyn_node::watcher
