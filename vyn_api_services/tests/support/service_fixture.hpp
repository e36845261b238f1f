/*
 * Runs the service coroutine on an io_context inside the test process, so a case can call it over
 * real HTTP and also read its state and database directly. The constructor builds the
 * configuration, spawns the service, starts the threads and blocks until the listening port is
 * reported. Requests then use that port through blocking helpers, each with an io_context of its
 * own. Stopping cancels a timer the service waits on, collects its result and joins the threads.
 */
#pragma once
// The API service in the test process: a database of its own, the service on a free
// loopback port with two runtime threads, a small HTTP client, and a stop that ends the
// service as a shutdown signal would. Its telemetry ingestion is open unless a test sets
// a token.

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "postgres_fixture.hpp"
#include "vyn_api_services/service.hpp"

namespace vyn_api_services::pgtest {

struct HttpResult {
  unsigned status = 0;
  std::string body;
  boost::beast::http::fields headers;
  // The lookup ignores case. An absent header and one with an empty value both give an empty
  // string.
  std::string header(std::string_view name) const {
    auto it = headers.find(boost::beast::string_view(name.data(), name.size()));
    return it == headers.end() ? std::string() : std::string(it->value());
  }
};

// One request on a fresh connection.
inline HttpResult http_request(uint16_t port, boost::beast::http::verb method, const std::string& target,
                               const std::string& body = {}, const std::string& content_type = "application/json",
                               std::vector<std::pair<std::string, std::string>> headers = {}) {
  namespace beast = boost::beast;
  namespace bhttp = beast::http;
  boost::asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(std::chrono::seconds(60));
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  bhttp::request<bhttp::string_body> req{method, target, 11};
  req.set(bhttp::field::host, "127.0.0.1");
  if (!content_type.empty() && !body.empty()) req.set(bhttp::field::content_type, content_type);
  // Applied after the defaults, so a caller can replace Host or Content-Type; of two entries with
  // the same name the last one stays.
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Derives Content-Length from the body, so it has to follow the body's assignment.
  req.prepare_payload();
  bhttp::write(stream, req);
  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::string_body> parser;
  // Raises Beast's default limit for response bodies to 64 MiB; a larger body makes the read
  // throw.
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD response may announce a Content-Length but carries no body; without this the read would
  // wait for those bytes.
  if (method == bhttp::verb::head) parser.skip(true);
  // Transport failures throw, while an HTTP error status such as 404 is returned as an ordinary
  // result.
  bhttp::read(stream, buf, parser);
  auto res = parser.release();
  HttpResult out;
  out.status = res.result_int();
  out.body = res.body();
  out.headers = res.base();
  beast::error_code ec;
  // The error code overload keeps a connection the server has already closed from throwing after a
  // complete response.
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  return out;
}

inline HttpResult http_get(uint16_t port, const std::string& target) {
  return http_request(port, boost::beast::http::verb::get, target);
}
inline HttpResult http_post(uint16_t port, const std::string& target, const std::string& body,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
  return http_request(port, boost::beast::http::verb::post, target, body, "application/json", std::move(headers));
}

class ServiceFixture {
 public:
  // The lambda may capture the parameter by reference because the other constructor calls it
  // before returning.
  explicit ServiceFixture(PostgresServer& pg, std::optional<std::string> admin_token = std::nullopt)
      : ServiceFixture(pg, [&](Config& c) { c.admin_token = std::move(admin_token); }) {}
  // `configure` changes the test configuration before the service starts.
  ServiceFixture(PostgresServer& pg, const std::function<void(Config&)>& configure)
      : pg_(pg), db_(pg.create_database()), stop_timer_(ioc_) {
    Config c;
    c.server.host = "127.0.0.1";
    // Port 0 lets the system choose a free port; the real number comes back through the callback
    // below.
    c.server.port = 0;
    c.database.url = pg.url(db_);
    c.database.max_connections = 10;
    c.telemetry_open = true;
    // Runs after the defaults, so a test can override each of them, the database URL included.
    configure(c);
    std::promise<uint16_t> port;
    auto port_f = port.get_future();
    // At the largest time point the timer does not expire by itself, so its wait ends through the
    // cancel in stop().
    stop_timer_.expires_at(boost::asio::steady_timer::time_point::max());
    done_ = boost::asio::co_spawn(
        ioc_,
        run(
            c, [&port](uint16_t p) { port.set_value(p); },
            [this]() -> boost::asio::awaitable<void> {
              // as_tuple delivers the cancellation as a value; otherwise it would be thrown into
              // the service's shutdown wait.
              co_await stop_timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            },
            [this](const ApiService& state) { worker_feed_ = state.worker_event_manager; }),
        boost::asio::use_future);
    // Started after co_spawn, since run() returns at once on a context that has no work.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    if (port_f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // The destructor does not run when this constructor throws, so the threads must be joined
      // here: destroying a joinable std::thread terminates the process.
      stop();
      throw std::runtime_error("service did not start");
    }
    port_ = port_f.get();
  }
  ~ServiceFixture() { stop(); }

  // Ends the service as a shutdown signal does; its result.
  std::expected<void, ApiError> stop() {
    // A later call, such as the destructor's after an explicit stop, returns the stored result.
    if (stopped_) return result_;
    stopped_ = true;
    boost::asio::post(ioc_, [this] { stop_timer_.cancel(); });
    if (done_.valid()) {
      if (done_.wait_for(std::chrono::seconds(90)) == std::future_status::ready) result_ = done_.get();
      else result_ = std::unexpected(ApiError{"service did not stop"});
    }
    // Makes run() return even if handlers are still pending, so the joins below can finish.
    ioc_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    return result_;
  }

  uint16_t port() const { return port_; }
  // The worker feed's registry, where a case waits for the service's own state.
  const WorkerEventManager& worker_feed() const { return *worker_feed_; }
  const std::string& db() const { return db_; }
  PostgresServer& pg() { return pg_; }
  void sql(const std::string& text) const { pg_.exec(db_, text); }
  std::string scalar(const std::string& text) const { return pg_.scalar(db_, text); }

 private:
  // Held by reference: the server must outlive the fixture.
  PostgresServer& pg_;
  std::string db_;
  boost::asio::io_context ioc_;
  boost::asio::steady_timer stop_timer_;
  std::future<std::expected<void, ApiError>> done_;
  std::vector<std::thread> threads_;
  uint16_t port_ = 0;
  std::shared_ptr<WorkerEventManager> worker_feed_;
  bool stopped_ = false;
  std::expected<void, ApiError> result_;
};

}  // namespace vyn_api_services::pgtest
