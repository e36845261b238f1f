/*
 * Runs Redis commands over a fixed set of connections, chosen in turn. A caller that finds its
 * client idle sends on the connection itself; otherwise it queues a request and waits on that
 * request's channel for the client's driver coroutine to answer. The `busy` flag, changed under
 * the client's mutex, decides who may use the connection, and no one holds the mutex across a
 * suspension. A broken connection is marked unusable and the driver is woken to re-open it with a
 * growing back-off. Destroying the pool state stops the drivers, which then answer whatever is
 * still queued.
 */
#include "vyn_store/queue/rilo_pool.hpp"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "queue/text.hpp"
#include "queue/use_tuple.hpp"
#include "varnak2/util/timing.hpp"
#include "vyn_core/data/record_codec.hpp"

namespace vyn_store::queue {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {
using detail::use_tuple;

spdlog::logger& rilo_pool_log() {
  static auto logger = varnak2::target_logger("vyn_store::queue::rilo_pool");
  return *logger;
}

// Gives 0 up to bound - 1, and 0 for a bound of 0, which would otherwise be a division by zero.
// One generator per thread needs no lock.
uint32_t random_jitter(uint32_t bound) {
  if (bound == 0) return 0;
  thread_local std::minstd_rand rng{std::random_device{}()};
  return static_cast<uint32_t>(rng() % bound);
}

const char* kind_name(RedisErrorKind k) {
  switch (k) {
    case RedisErrorKind::InvalidUrl: return "InvalidUrl";
    case RedisErrorKind::InvalidSetting: return "InvalidSetting";
    case RedisErrorKind::Connect: return "Connect";
    case RedisErrorKind::Io: return "Io";
    case RedisErrorKind::Protocol: return "Protocol";
    case RedisErrorKind::Server: return "Server";
    case RedisErrorKind::Timeout: return "Timeout";
    case RedisErrorKind::UnexpectedReply: return "UnexpectedReply";
    case RedisErrorKind::QueueNotFound: return "QueueNotFound";
    case RedisErrorKind::QueueExists: return "QueueExists";
    case RedisErrorKind::MessageTooLong: return "MessageTooLong";
    case RedisErrorKind::InvalidValue: return "InvalidValue";
    case RedisErrorKind::Decode: return "Decode";
  }
  return "Unknown";
}

std::string debug_form(const RedisError& e) {
  return std::string("RedisError { kind: ") + kind_name(e.kind) +
         ", message: " + vyn_core::record::debug_quoted(e.message) + " }";
}
}  // namespace

// Attempts 0 and 1 both start from the first delay. With a first delay of 100 ms, a cap of 1000
// and a jitter of 30, attempt 4 gives 100 << 3 = 800, plus 30 = 830. At attempt 5, 1000 >> 4 is
// 62, below 100, so the base becomes 1001 and the result is cut to 1000. Jitter is added before
// the cut and so cannot push the delay past the cap.
std::chrono::milliseconds rilo_reconnect_delay(const RiloPoolSettings& s, uint32_t attempt, uint32_t jitter_ms) {
  const uint32_t doublings = attempt == 0 ? 0 : std::min<uint32_t>(attempt - 1, 40);
  const uint64_t first = static_cast<uint64_t>(s.first_reconnect_delay.count());
  const uint64_t cap = static_cast<uint64_t>(s.max_reconnect_delay.count());
  // Past the cap the doubling stops mattering (and would overflow).
  const uint64_t base = doublings >= 40 || first > (cap >> doublings) ? cap + 1 : first << doublings;
  return std::chrono::milliseconds(std::min<uint64_t>(base + jitter_ms, cap));
}

namespace detail {

using Replies = RedisResult<std::vector<RedisReply>>;
using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Replies)>;
using SignalChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

enum class RequestKind { Command, Pipeline, Transaction };

// A queued unit of work. It owns copies of its arguments: the caller may stop waiting
// (and free its own) while the client still holds the request.
struct Request {
  Request(const asio::any_io_executor& ex, RequestKind k, Clock::time_point d) : kind(k), deadline(d), done(ex, 1) {}

  // A deque leaves existing elements in place when one is added at its end, so references to
  // earlier strings hold while later arguments are copied in. Each source command must have at
  // least one argument.
  void take(std::span<const RedisCommand> src) {
    cmds.reserve(src.size());
    for (const auto& c : src) {
      const auto& args = c.args();
      RedisCommand own(storage.emplace_back(args.front()));
      for (size_t i = 1; i < args.size(); ++i) own.arg(std::string_view(storage.emplace_back(args[i])));
      cmds.push_back(std::move(own));
    }
  }
  // The channel has room for one result, so this neither blocks nor needs a waiting receiver; the
  // result stays there until `submit()` picks it up.
  void finish(Replies r) { done.try_send(boost::system::error_code{}, std::move(r)); }

  RequestKind kind;
  Clock::time_point deadline;  // while queued
  std::deque<std::string> storage;
  std::vector<RedisCommand> cmds;
  size_t count = 0;  // commands, kept when they move into a pipeline
  std::atomic<bool> abandoned{false};
  DoneChannel done;
};

struct ClientConfig {
  RedisUrl url;
  RiloPoolSettings settings;
  std::shared_ptr<asio::ssl::context> tls;
};

// One connection and the work waiting for it. Whoever holds `busy` (the driver, or a
// caller that found the client idle and sends its own commands at once) alone uses
// `conn`; the driver alone re-opens it.
struct RiloClient {
  // `ex` is declared before the channels because they are built from it. Their single slot keeps a
  // signal sent while the driver is not waiting.
  RiloClient(asio::any_io_executor e, size_t i) : ex(std::move(e)), index(i), wake(ex, 1), stop(ex, 1) {}

  asio::any_io_executor ex;
  size_t index;
  SignalChannel wake;  // work was queued, or the connection broke
  SignalChannel stop;  // the pool is gone
  std::mutex mutex;
  std::deque<std::shared_ptr<Request>> queue;
  bool stopped = false;
  bool busy = false;
  bool usable = true;  // conn is open and not broken
  std::atomic<bool> connected{false};
  std::atomic<uint64_t> reconnects{0};
  std::shared_ptr<RedisConnection> conn;

  // Several signals may merge into one. That is enough, because the driver looks at the queue and
  // the flags again after waking and takes no count from the signal.
  void signal() { wake.try_send(boost::system::error_code{}); }
};

namespace {

Replies closed() { return redis_error(RedisErrorKind::Io, "Redis connection error: the pool is closed"); }

// Queued requests past their deadline, while the connection is away.
void fail_expired(RiloClient& c) {
  const auto now = Clock::now();
  // Expired requests are gathered under the lock but answered after it is released, so completing
  // them never runs with the mutex held.
  std::vector<std::shared_ptr<Request>> expired;
  {
    std::lock_guard lock(c.mutex);
    for (auto it = c.queue.begin(); it != c.queue.end();) {
      if ((*it)->deadline <= now) {
        expired.push_back(std::move(*it));
        it = c.queue.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : expired)
    r->finish(redis_error(RedisErrorKind::Timeout, "Redis command timed out waiting for the connection"));
}

// Re-opens the connection: attempt n after its back-off, until one succeeds or the pool goes.
asio::awaitable<void> reopen(const std::shared_ptr<RiloClient>& c, const ClientConfig& cfg) {
  c->connected = false;
  // The connection stays null until an open succeeds. `drive()` relies on that: a null connection
  // after `reopen()` means the pool was stopped.
  c->conn.reset();
  for (uint32_t attempt = 1;; ++attempt) {
    const auto until = Clock::now() + rilo_reconnect_delay(cfg.settings, attempt,
                                                           random_jitter(cfg.settings.reconnect_jitter_ms));
    // Waits in short steps so that queued work past its deadline fails on time.
    while (Clock::now() < until) {
      // A back-off of 2.5 s is waited out as 1, 1 and 0.5 s. The stop channel ends a step early,
      // but the `stopped` flag is what decides.
      asio::steady_timer timer(c->ex, std::min<Clock::time_point>(until, Clock::now() + std::chrono::seconds(1)));
      co_await (timer.async_wait(use_tuple) || c->stop.async_receive(use_tuple));
      {
        std::lock_guard lock(c->mutex);
        if (c->stopped) co_return;
      }
      fail_expired(*c);
    }
    auto opened = co_await RedisConnection::open(c->ex, cfg.url, cfg.tls, Clock::now() + cfg.settings.connect_timeout,
                                                 cfg.settings.limits);
    if (opened) {
      c->conn = std::move(*opened);
      c->connected = true;
      c->reconnects.fetch_add(1);
      SPDLOG_LOGGER_INFO(&rilo_pool_log(), "Redis client {} reconnected after {} attempts", c->index, attempt);
      co_return;
    }
    SPDLOG_LOGGER_WARN(&rilo_pool_log(), "Redis client {} reconnect attempt {} failed: {}", c->index, attempt,
                       opened.error().message);
    // An open may itself take up to the connect timeout, and queued deadlines can pass meanwhile.
    fail_expired(*c);
  }
}

// Plain requests in one pipeline; each gets its share of the replies.
asio::awaitable<void> send_plain(RiloClient& c, std::vector<std::shared_ptr<Request>>& reqs,
                                 Clock::time_point deadline) {
  if (reqs.empty()) co_return;
  std::vector<RedisCommand> flat;
  for (auto& r : reqs) {
    r->count = r->cmds.size();
    // Only the command objects move; the argument copies stay in each request's `storage`, and
    // `reqs` keeps the requests alive during the exchange.
    for (auto& cmd : r->cmds) flat.push_back(std::move(cmd));
  }
  auto replies = co_await c.conn->pipeline(flat, deadline);
  if (!replies) {
    // The requests shared one pipeline, so its failure is the answer to each of them; none goes
    // back to the queue.
    for (auto& r : reqs) r->finish(std::unexpected(replies.error()));
    reqs.clear();
    co_return;
  }
  // Replies come in the order of `flat`. Requests of 1, 2 and 1 commands get reply 0, replies 1
  // and 2, and reply 3.
  auto at = replies->begin();
  for (auto& r : reqs) {
    std::vector<RedisReply> mine(std::make_move_iterator(at), std::make_move_iterator(at + r->count));
    at += r->count;
    // Only a single command turns a server error into a failed result. A pipeline caller gets
    // error replies as elements, in their positions.
    if (r->kind == RequestKind::Command && mine.front().is_error())
      r->finish(redis_error(RedisErrorKind::Server, std::move(mine.front().str)));
    else
      r->finish(std::move(mine));
  }
  reqs.clear();
}

// Sends a batch in order; what a broken connection left unsent goes back to the queue's head.
asio::awaitable<void> send_batch(const std::shared_ptr<RiloClient>& c, const ClientConfig& cfg,
                                 std::vector<std::shared_ptr<Request>>& batch) {
  // One deadline covers the whole batch, however many exchanges it is split into.
  const auto deadline = Clock::now() + cfg.settings.limits.command_timeout;
  std::vector<std::shared_ptr<Request>> plain;
  size_t i = 0;
  for (; i < batch.size(); ++i) {
    auto& r = batch[i];
    // The caller has stopped waiting, so the commands are not sent at all.
    if (r->abandoned) continue;
    if (r->kind != RequestKind::Transaction) {
      plain.push_back(r);
      continue;
    }
    // Plain requests gathered so far go out before the transaction, which keeps the queue's order.
    co_await send_plain(*c, plain, deadline);
    // This transaction has not been sent; `i` still points at it, so it goes back to the queue
    // with the rest.
    if (c->conn->is_broken()) break;
    auto replies = co_await c->conn->transaction(r->cmds, deadline);
    r->finish(std::move(replies));
    if (c->conn->is_broken()) {
      // This transaction has its answer, even if a failure, and must not be queued again.
      ++i;
      break;
    }
  }
  if (i == batch.size()) co_await send_plain(*c, plain, deadline);
  if (i < batch.size()) {
    std::lock_guard lock(c->mutex);
    // Pushing from the back keeps the order: for A, B, C with i = 1, C and then B go to the front,
    // leaving B, C ahead of anything queued meanwhile.
    for (size_t k = batch.size(); k > i; --k) c->queue.push_front(std::move(batch[k - 1]));
  }
  batch.clear();
}

asio::awaitable<void> drive(std::shared_ptr<RiloClient> c, std::shared_ptr<const ClientConfig> cfg) {
  std::vector<std::shared_ptr<Request>> batch;
  for (;;) {
    bool holding = false, broken = false;
    {
      std::lock_guard lock(c->mutex);
      if (c->stopped) break;
      // The driver steps in only when no caller holds the client and there is work to send or a
      // connection to repair.
      if (!c->busy && (!c->queue.empty() || !c->usable)) {
        c->busy = holding = true;
        broken = !c->usable;
        size_t cmds = 0;
        // The limit is tested before each request is taken, and requests are not split. With
        // max_batch 100 and requests of 60 commands, two are taken, 120 in all.
        while (!broken && !c->queue.empty() && cmds < cfg->settings.max_batch) {
          cmds += c->queue.front()->cmds.size();
          batch.push_back(std::move(c->queue.front()));
          c->queue.pop_front();
        }
      }
    }
    if (!holding) {
      // Either nothing is to be done or a caller is using the connection. That caller signals on
      // leaving if work was queued or the connection broke.
      co_await c->wake.async_receive(use_tuple);
      continue;
    }
    // The connection may have gone away while idle. Nothing of the batch has been sent yet, so it
    // returns to the queue unchanged and waits for the new connection.
    if (!broken && !c->conn->is_usable()) {
      broken = true;
      std::lock_guard lock(c->mutex);
      for (size_t k = batch.size(); k > 0; --k) c->queue.push_front(std::move(batch[k - 1]));
      batch.clear();
    }
    if (broken) {
      SPDLOG_LOGGER_WARN(&rilo_pool_log(), "Redis client {} lost its connection; reconnecting", c->index);
      co_await reopen(c, *cfg);
      std::lock_guard lock(c->mutex);
      c->busy = false;
      if (!c->conn) break;  // the pool is gone
      c->usable = true;
      continue;
    }
    co_await send_batch(c, *cfg, batch);
    std::lock_guard lock(c->mutex);
    c->busy = false;
    if (c->conn->is_broken()) c->usable = false;
  }
  std::deque<std::shared_ptr<Request>> left;
  {
    std::lock_guard lock(c->mutex);
    // `stopped` is set by now, so `submit()` adds nothing after this swap and no request is left
    // without an answer.
    left.swap(c->queue);
  }
  for (auto& r : left) r->finish(closed());
  c->connected = false;
}

}  // namespace

struct RiloPoolState final : RedisCommands {
  std::shared_ptr<const ClientConfig> cfg;
  std::vector<std::shared_ptr<RiloClient>> clients;
  mutable std::atomic<size_t> next{0};

  // The flag is set before the signals so that a woken driver sees it. `wake` reaches a driver
  // waiting for work, `stop` one waiting out a back-off. The drivers share ownership of their
  // clients and may finish after this object is gone.
  ~RiloPoolState() override {
    for (auto& c : clients) {
      {
        std::lock_guard lock(c->mutex);
        c->stopped = true;
      }
      c->signal();
      c->stop.try_send(boost::system::error_code{});
    }
  }

  // Round robin: three clients are used as 0, 1, 2, 0. The modulo needs at least one client, which
  // `build()` ensures by refusing a size of 0.
  const std::shared_ptr<RiloClient>& pick() const {
    return clients[next.fetch_add(1, std::memory_order_relaxed) % clients.size()];
  }

  // The commands at once on an idle client's connection.
  static RedisTask<std::vector<RedisReply>> exchange(RedisConnection& conn, RequestKind kind,
                                                     std::span<const RedisCommand> cmds, Clock::time_point deadline) {
    if (kind == RequestKind::Transaction) co_return co_await conn.transaction(cmds, deadline);
    if (kind == RequestKind::Pipeline) co_return co_await conn.pipeline(cmds, deadline);
    // The single reply is wrapped in a vector so that `submit()` handles one result type for the
    // three kinds.
    auto one = co_await conn.command(cmds.front(), deadline);
    if (!one) co_return std::unexpected(std::move(one.error()));
    std::vector<RedisReply> out;
    out.push_back(std::move(*one));
    co_return out;
  }

  RedisTask<std::vector<RedisReply>> submit(std::shared_ptr<RiloClient> c, RequestKind kind,
                                            std::span<const RedisCommand> cmds) const {
    bool lead = false;
    {
      std::lock_guard lock(c->mutex);
      if (c->stopped) co_return closed();
      // Requiring an empty queue keeps a new caller from overtaking requests already waiting.
      if (!c->busy && c->usable && c->queue.empty()) c->busy = lead = true;
    }
    if (lead) {
      // An idle client: this caller sends its own commands, with no hand-over.
      const bool ready = c->conn->is_usable();
      // Stays empty if the connection was not usable. Nothing was sent then, so the commands can
      // go through the queue below without running twice.
      std::optional<Replies> result;
      if (ready)
        result = co_await exchange(*c->conn, kind, cmds, Clock::now() + cfg->settings.limits.command_timeout);
      bool wake;
      {
        std::lock_guard lock(c->mutex);
        c->busy = false;
        if (c->conn->is_broken() || !ready) c->usable = false;
        // Requests queued while this caller held the client found it busy, and the driver may have
        // gone back to sleep, so it needs another signal.
        wake = !c->usable || !c->queue.empty();
      }
      if (wake) c->signal();
      if (result) co_return std::move(*result);
    }
    auto ex = co_await asio::this_coro::executor;
    auto req = std::make_shared<Request>(ex, kind, Clock::now() + cfg->settings.limits.command_timeout);
    req->take(cmds);
    {
      std::lock_guard lock(c->mutex);
      // Checked again because the lock was released since the first look; a request queued after
      // the driver's last sweep would never be answered.
      if (c->stopped) co_return closed();
      c->queue.push_back(req);
    }
    c->signal();
    auto [ec, result] = co_await req->done.async_receive(use_tuple);
    if (!ec) co_return std::move(result);
    // The wait itself was cancelled. A request still queued will be skipped by `send_batch()`; one
    // already sent runs on and its result goes unread.
    req->abandoned = true;
    co_return redis_error(RedisErrorKind::Io, "Redis command cancelled: " + ec.message());
  }

  // `cmd` is passed on by reference, so it must stay alive until the task completes.
  RedisTask<RedisReply> one(std::shared_ptr<RiloClient> c, const RedisCommand& cmd) const {
    auto r = co_await submit(std::move(c), RequestKind::Command, std::span<const RedisCommand>(&cmd, 1));
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return std::move(r->front());
  }

  RedisTask<RedisReply> command(const RedisCommand& cmd) const override { return one(pick(), cmd); }
  RedisTask<std::vector<RedisReply>> pipeline(std::span<const RedisCommand> cmds) const override {
    return submit(pick(), RequestKind::Pipeline, cmds);
  }
  RedisTask<std::vector<RedisReply>> transaction(std::span<const RedisCommand> cmds) const override {
    return submit(pick(), RequestKind::Transaction, cmds);
  }
};

}  // namespace detail

RedisTask<RiloPool> RiloPool::build(asio::any_io_executor ex, RedisUrl url, size_t size,
                                    RiloPoolSettings settings) {
  if (size == 0) co_return redis_error(RedisErrorKind::InvalidSetting, "Redis pool size must be at least 1");
  auto cfg = std::make_shared<detail::ClientConfig>();
  cfg->url = url;
  cfg->settings = settings;
  // One TLS context serves the whole pool and is kept in the config for later reconnects.
  if (url.tls) {
    auto tls = make_tls_context(settings.connect);
    if (!tls) co_return std::unexpected(std::move(tls.error()));
    cfg->tls = std::move(*tls);
  }
  auto state = std::make_shared<detail::RiloPoolState>();
  state->clients.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    // Connections are opened one after another, and the first failure ends the build.
    auto conn = co_await RedisConnection::open(ex, url, cfg->tls, Clock::now() + settings.connect_timeout,
                                               settings.limits);
    if (!conn) co_return std::unexpected(std::move(conn.error()));
    auto c = std::make_shared<detail::RiloClient>(ex, i);
    c->conn = std::move(*conn);
    c->connected = true;
    state->clients.push_back(std::move(c));
  }
  state->cfg = cfg;
  // Drivers start only once every connection is open, so a failed build leaves none running. Each
  // gets its own shared hold on its client and the config.
  for (auto& c : state->clients) asio::co_spawn(ex, detail::drive(c, cfg), asio::detached);
  RiloPool pool;
  pool.state_ = std::move(state);
  co_return pool;
}

RedisTask<RedisReply> RiloPool::command(const RedisCommand& cmd) const { return state_->command(cmd); }
RedisTask<std::vector<RedisReply>> RiloPool::pipeline(std::span<const RedisCommand> cmds) const {
  return state_->pipeline(cmds);
}
RedisTask<std::vector<RedisReply>> RiloPool::transaction(std::span<const RedisCommand> cmds) const {
  return state_->transaction(cmds);
}
// An index outside the pool makes `at()` throw std::out_of_range.
RedisTask<RedisReply> RiloPool::command_on(size_t client, const RedisCommand& cmd) const {
  return state_->one(state_->clients.at(client), cmd);
}
size_t RiloPool::size() const { return state_->clients.size(); }
RiloClientStatus RiloPool::status(size_t client) const {
  const auto& c = *state_->clients.at(client);
  return {c.connected.load(), c.reconnects.load()};
}
// The returned pointer shares ownership, so the clients and their drivers keep running while it is
// held, even after the RiloPool is gone.
std::shared_ptr<const RedisCommands> RiloPool::commands() const { return state_; }

RedisTask<RiloPool> new_rilo_pool(std::string redis_url, size_t pool_size) {
  return new_rilo_pool(redis_url, pool_size, RiloPoolSettings{});
}

RedisTask<RiloPool> new_rilo_pool(std::string redis_url, size_t pool_size, RiloPoolSettings settings) {
  auto url = parse_redis_url(redis_url);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto pool = co_await RiloPool::build(co_await asio::this_coro::executor, *url, pool_size, settings);
  if (!pool) co_return pool;
  const char* env = std::getenv("VYN_ROLE");
  // An unset role or one that is not valid UTF-8 becomes "unknown-role".
  const std::string role = env && detail::valid_utf8(env) ? std::string(env) : std::string("unknown-role");
  for (size_t i = 0; i < pool->size(); ++i) {
    const std::string name = std::string(RILO_CLIENT_NAME_WORD) + "-" + role + "-client-" + std::to_string(i);
    // Addressed by index, since the rotation of `command()` would not tie a name to its client.
    // With role "worker", client 0 gets a name ending in "-worker-client-0". A single failure
    // gives up the whole pool but keeps the error's kind.
    auto r = co_await pool->command_on(i, std::move(RedisCommand("CLIENT").arg("SETNAME").arg(name)));
    if (!r)
      co_return redis_error(r.error().kind,
                            "Failed to set client name for client " + std::to_string(i) + ": " + debug_form(r.error()));
  }
  SPDLOG_LOGGER_INFO(&rilo_pool_log(), "Created the developer Redis pool with {} clients", pool->size());
  co_return pool;
}

}  // namespace vyn_store::queue
