/*
 * Sends watcher events that were left in Redis because their first sender did not get them
 * through. A pass lists the completion marks, then the kept aggregate submissions, then the kept
 * commits, and for a key that is old enough it sends the event and deletes the key. A completion
 * is rebuilt from the job's status record, while the other two kinds were stored already encoded.
 * The first failure ends the pass, and what is still in Redis is met again by a later one. A
 * background coroutine repeats the pass at a set interval.
 */
#include "vyn_node/watcher/kept_events.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "common/clock.hpp"
#include "log.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace vyn_node::watcher {

namespace asio = boost::asio;
namespace q = vyn_store::queue;
namespace tq = vyn_store::queue::task_queue;
namespace ws = watcher_service;

namespace {

NodeError failure(const std::string& what, const std::string& cause) { return NodeError(what + ": " + cause); }

// Glob characters of a key prefix taken literally.
std::string glob_literal(std::string_view s) {
  // A backslash goes before each special character, so the prefix kept[1]: becomes kept\[1\]: and
  // matches those brackets and not a character class.
  std::string out;
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The state of one pass. It holds references, so the pool, the client and the settings must
// outlive it; the counters in pass are added up across the scans.
struct Sweep {
  const q::RedisPool& pool;
  const ws::WatcherClient& watcher;
  const KeptEventSettings& settings;
  KeptEventPass pass;

  // Whether the key has lived `min_age` of its `ttl`; a key gone or without expiry: no.
  asio::awaitable<NodeResult<bool>> old_enough(q::RedisConnection& conn, const std::string& key,
                                               std::chrono::milliseconds ttl) const {
    // PTTL answers in milliseconds, with -2 for a missing key and -1 for one without expiry. The
    // age is the full lifetime less what is left: with a ttl of 60000 and 45000 left, the key is
    // 15000 old. The ttl passed in must therefore be the one the key was written with. Young keys
    // are skipped, as their own sender may still be at work on them.
    auto r = co_await conn.command(std::move(q::RedisCommand("PTTL").arg(key)));
    if (!r) co_return std::unexpected(failure("cannot read the age of " + key, r.error().message));
    auto left = q::reply_integer(*r);
    if (!left) co_return std::unexpected(failure("cannot read the age of " + key, left.error().message));
    if (*left < 0) co_return false;
    co_return ttl.count() - *left >= settings.min_age.count();
  }

  asio::awaitable<NodeResult<void>> send_and_drop(q::RedisConnection& conn, const std::string& key,
                                                  const ws::WatcherMessage& event) {
    // Sending comes before the delete: if the send fails, the key is still there for a later pass.
    // The other order could lose the event.
    auto sent = co_await watcher.send_event(event);
    if (!sent) co_return std::unexpected(sent.error());
    // Sent twice when this DEL fails: the event's id is the same, and it is stored once.
    auto r = co_await conn.command(std::move(q::RedisCommand("DEL").arg(key)));
    if (!r) co_return std::unexpected(failure("the kept event was sent, but " + key + " was not dropped", r.error().message));
    ++pass.sent;
    co_return NodeResult<void>{};
  }

  asio::awaitable<NodeResult<void>> completion(q::RedisConnection& conn, const std::string& key) {
    auto old = co_await old_enough(conn, key, std::chrono::seconds(tq::STATUS_CLEANUP_SECONDS));
    if (!old) co_return std::unexpected(old.error());
    if (!*old) co_return NodeResult<void>{};
    // The mark names whom the event pays when the proof was not its sender's own.
    auto m = co_await conn.command(std::move(q::RedisCommand("GET").arg(key)));
    if (!m) co_return std::unexpected(failure("cannot read " + key, m.error().message));
    auto mark = q::reply_optional_string(*m);
    if (!mark) co_return std::unexpected(failure("cannot read " + key, mark.error().message));
    // The mark can vanish between the age check and this read; then there is nothing to send.
    if (!*mark) co_return NodeResult<void>{};
    // The key is the prefix, a colon and the job's hex id; the extra 1 steps over the colon. The
    // same hex names the status record.
    const std::string hex = key.substr(tq::JOB_REPORT_PREFIX.size() + 1);
    const std::string status_key = fmt::format("{}:{}", tq::JOB_STATUS_PREFIX, hex);
    auto r = co_await conn.command(std::move(q::RedisCommand("GET").arg(status_key)));
    if (!r) co_return std::unexpected(failure("cannot read " + status_key, r.error().message));
    auto text = q::reply_optional_string(*r);
    if (!text) co_return std::unexpected(failure("cannot read " + status_key, text.error().message));
    std::optional<tq::VJobStatus> status;
    if (*text) {
      // A record that does not decode leaves status empty and is treated like a missing one. A
      // failed read has already returned above, so a Redis error does not cost the mark.
      auto decoded = tq::VJobStatus::from_bytes(
          std::span(reinterpret_cast<const uint8_t*>((*text)->data()), (*text)->size()));
      if (decoded) status = std::move(*decoded);
    }
    if (!status || status->status != tq::Status::Completed || !status->end_time) {
      // Nothing left to report from: the record expired or never completed.
      WLOG(service_log, warn, "Kept completion mark {} has no completed job record; dropping it", key);
      auto d = co_await conn.command(std::move(q::RedisCommand("DEL").arg(key)));
      if (!d) co_return std::unexpected(failure("cannot drop " + key, d.error().message));
      ++pass.dropped;
      co_return NodeResult<void>{};
    }
    const ws::WatcherMessage event =
        ws::JobCompletedEvent{status->id, tq::reported_credit(**mark, status->worker_id), status->start_time,
                              *status->end_time, *status->end_time - status->start_time};
    co_return co_await send_and_drop(conn, key, event);
  }

  // A kept message (an aggregate's submission, a commit), as it was encoded.
  asio::awaitable<NodeResult<void>> kept_message(q::RedisConnection& conn, const std::string& key,
                                                 std::chrono::seconds ttl) {
    auto old = co_await old_enough(conn, key, ttl);
    if (!old) co_return std::unexpected(old.error());
    if (!*old) co_return NodeResult<void>{};
    auto r = co_await conn.command(std::move(q::RedisCommand("GET").arg(key)));
    if (!r) co_return std::unexpected(failure("cannot read " + key, r.error().message));
    auto text = q::reply_optional_string(*r);
    if (!text) co_return std::unexpected(failure("cannot read " + key, text.error().message));
    if (!*text) co_return NodeResult<void>{};
    auto event = ws::decode_watcher_message(std::span(reinterpret_cast<const uint8_t*>((*text)->data()), (*text)->size()));
    if (!event) {
      WLOG(service_log, err, "Kept event {} does not decode ({}); left for inspection", key,
           event.error().message);
      // Returns success so that one unreadable entry does not stop the scan for the keys after it.
      // The entry stays until it expires and is logged again when a later pass meets it.
      co_return NodeResult<void>{};
    }
    co_return co_await send_and_drop(conn, key, *event);
  }

  // Every key of `pattern`, a page per SCAN.
  template <class Each>
  asio::awaitable<NodeResult<void>> scan(const std::string& pattern, Each each) {
    std::string cursor = "0";
    // SCAN is finished when the cursor comes back as "0", not when a page is empty. It may list a
    // key twice; if the first visit deleted it, the second gets a negative PTTL and skips it. The
    // connection is taken anew for each page and also serves the calls made for that page's keys.
    do {
      auto conn = co_await pool.get();
      if (!conn) co_return std::unexpected(failure("cannot reach Redis", conn.error().message));
      auto r = co_await (*conn)->command(
          std::move(q::RedisCommand("SCAN").arg(cursor).arg("MATCH").arg(pattern).arg("COUNT").arg(uint64_t{settings.page})));
      if (!r) co_return std::unexpected(failure("cannot list kept events", r.error().message));
      if (r->type != q::RedisReply::Type::Array || r->elements.size() != 2)
        co_return std::unexpected(NodeError("unexpected Redis reply to SCAN"));
      cursor = r->elements[0].str;
      for (const auto& k : r->elements[1].elements) {
        auto done = co_await each(**conn, k.str);
        // An error for one key ends the scan, and with it the pass.
        if (!done) co_return done;
      }
    } while (cursor != "0");
    co_return NodeResult<void>{};
  }
};

}  // namespace

asio::awaitable<NodeResult<KeptEventPass>> send_kept_events(const q::RedisPool& pool, const ws::WatcherClient& watcher,
                                                            const KeptEventSettings& settings) {
  Sweep s{pool, watcher, settings, {}};
  auto marks = co_await s.scan(std::string(tq::JOB_REPORT_PREFIX) + ":*",
                               [&s](q::RedisConnection& c, const std::string& k) { return s.completion(c, k); });
  if (!marks) co_return std::unexpected(marks.error());
  // An empty prefix turns the scan off. Without this test the pattern would be a bare "*" and
  // match every key in the database.
  if (!settings.guta_prefix.empty()) {
    auto kept = co_await s.scan(glob_literal(settings.guta_prefix) + "*", [&s](q::RedisConnection& c, const std::string& k) {
      return s.kept_message(c, k, KEPT_GUTA_EVENT_TTL);
    });
    if (!kept) co_return std::unexpected(kept.error());
  }
  // Reached only when the scans before it ended without an error, so after a failed send of a
  // completion or an aggregate no kept commit goes out in this pass.
  if (!settings.commit_prefix.empty()) {
    auto kept = co_await s.scan(glob_literal(settings.commit_prefix) + "*", [&s](q::RedisConnection& c, const std::string& k) {
      return s.kept_message(c, k, KEPT_COMMIT_EVENT_TTL);
    });
    if (!kept) co_return std::unexpected(kept.error());
  }
  co_return s.pass;
}

void spawn_kept_event_sender(asio::any_io_executor ex, q::RedisPool pool, std::shared_ptr<const ws::WatcherClient> watcher,
                             KeptEventSettings settings) {
  // The lambda captures nothing and takes its state as parameters, which are kept in the
  // coroutine's frame. Captures would live in the lambda object, which is gone once this function
  // returns while the loop still runs.
  auto loop = [](q::RedisPool pool, std::shared_ptr<const ws::WatcherClient> watcher,
                 KeptEventSettings settings) -> asio::awaitable<void> {
    for (;;) {
      // The pause comes first, so the first pass runs one interval after the start. The next pause
      // begins after the pass has ended, so passes of this loop do not overlap.
      co_await vyn_node::detail::sleep_for(settings.interval);
      auto pass = co_await send_kept_events(pool, *watcher, settings);
      if (!pass) WLOG(service_log, warn, "Kept events not sent this time: {}", pass.error().message);
      else if (pass->sent > 0) WLOG(service_log, info, "Sent {} kept events their callers left behind", pass->sent);
    }
  };
  asio::co_spawn(asio::make_strand(ex), loop(std::move(pool), std::move(watcher), std::move(settings)), asio::detached);
}

}  // namespace vyn_node::watcher
