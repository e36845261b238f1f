#include "vyn_rollup_utils/rpc/server.hpp"

#include <fmt/format.h>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace vyn_rollup_utils::rpc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> bearer_token(const HttpRequest& req) {
  auto it = req.find(http::field::authorization);
  if (it == req.end()) return std::nullopt;
  std::string_view v(it->value().data(), it->value().size());
  constexpr std::string_view PREFIX = "Bearer ";
  if (v.size() < PREFIX.size()) return std::string();
  for (size_t i = 0; i < PREFIX.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(v[i])) != std::tolower(static_cast<unsigned char>(PREFIX[i])))
      return std::string();
  return std::string(v.substr(PREFIX.size()));
}

AuthHook bearer_auth(std::function<bool(std::string_view token)> accept, bool allow_missing) {
  return [accept = std::move(accept), allow_missing](const HttpRequest& req) -> std::optional<Rejection> {
    auto token = bearer_token(req);
    if (!token) {
      if (allow_missing) return std::nullopt;
      return Rejection{401, ErrorObject{-32001, "missing bearer token", std::nullopt}};
    }
    if (token->empty() || !accept(*token)) return Rejection{401, ErrorObject{-32001, "invalid bearer token", std::nullopt}};
    return std::nullopt;
  };
}

struct Server::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor e, ServerConfig c, MethodTable t)
      : ex(std::move(e)), config(std::move(c)), table(std::move(t)), acceptor(asio::make_strand(ex)) {}

  asio::any_io_executor ex;
  ServerConfig config;
  MethodTable table;
  tcp::acceptor acceptor;
  tcp::endpoint endpoint;

  std::mutex mu;
  bool stopped = false;
  uint64_t next_id = 0;
  struct Connection {
    std::weak_ptr<beast::tcp_stream> stream;
    std::shared_ptr<bool> busy;  // touched only on the connection's strand
  };
  std::unordered_map<uint64_t, Connection> connections;
};

namespace {

using Response = http::response<http::string_body>;
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(30);

void add_cors(const ServerConfig& config, Response& res) {
  if (config.cors) res.set(http::field::access_control_allow_origin, config.cors->allow_origin);
}

Response plain(unsigned status, unsigned version, std::string body, std::string_view type = "text/plain") {
  Response res{static_cast<http::status>(status), version};
  res.set(http::field::content_type, type);
  res.body() = std::move(body);
  return res;
}

asio::awaitable<Response> handle(Server::State& st, const HttpRequest& req) {
  const unsigned version = req.version();
  if (req.method() == http::verb::options && st.config.cors) {
    Response res{http::status::no_content, version};
    add_cors(st.config, res);
    res.set(http::field::access_control_allow_methods, st.config.cors->allow_methods);
    res.set(http::field::access_control_allow_headers, st.config.cors->allow_headers);
    res.set(http::field::access_control_max_age, "86400");
    co_return res;
  }
  if (st.config.authorize) {
    if (auto rej = st.config.authorize(req)) {
      Response res = rej->error ? plain(rej->status, version, make_error_reply(nullptr, *rej->error), "application/json")
                                : plain(rej->status, version, "");
      add_cors(st.config, res);
      co_return res;
    }
  }
  if (req.method() != http::verb::post) {
    Response res = plain(405, version, "method not allowed");
    res.set(http::field::allow, st.config.cors ? "POST, OPTIONS" : "POST");
    add_cors(st.config, res);
    co_return res;
  }
  std::optional<std::string> reply = co_await dispatch(st.table, req.body());
  Response res = reply ? plain(200, version, std::move(*reply), "application/json")
                       : Response{http::status::no_content, version};
  add_cors(st.config, res);
  co_return res;
}

template <class Msg>
asio::awaitable<bool> write_message(beast::tcp_stream& stream, Msg& msg) {
  stream.expires_after(WRITE_TIMEOUT);
  auto r = co_await http::async_write(stream, msg, asio::as_tuple(asio::use_awaitable));
  co_return !std::get<0>(r);
}

// 413, then the rest of what the client sends is read and dropped (bounded in time and
// bytes), so that it sees the answer rather than a reset connection.
asio::awaitable<void> refuse_too_large(Server::State& st, beast::tcp_stream& stream, unsigned version) {
  Response res = plain(413, version, "payload too large");
  add_cors(st.config, res);
  res.keep_alive(false);
  res.prepare_payload();
  const bool sent = co_await write_message(stream, res);
  if (!sent) co_return;
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  std::vector<char> sink(64 * 1024);
  size_t drained = 0;
  stream.expires_after(std::chrono::seconds(5));
  while (drained < 4 * st.config.body_limit + (1 << 20)) {
    auto r = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(r)) break;
    drained += std::get<1>(r);
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<Server::State> st, std::shared_ptr<beast::tcp_stream> stream,
                                       std::shared_ptr<bool> busy) {
  beast::flat_buffer buffer;
  for (;;) {
    {
      std::lock_guard lock(st->mu);
      if (st->stopped) break;
    }
    http::request_parser<http::string_body> parser;
    parser.body_limit(st->config.body_limit);
    parser.header_limit(64 * 1024);
    stream->expires_after(st->config.read_timeout);
    auto hr = co_await http::async_read_header(*stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    beast::error_code ec = std::get<0>(hr);
    if (ec == http::error::body_limit) {
      co_await refuse_too_large(*st, *stream, 11);
      break;
    }
    if (ec) {
      if (ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
          ec != http::error::partial_message) {
        Response res = plain(ec == http::error::header_limit ? 431 : 400, 11, "bad request");
        res.keep_alive(false);
        res.prepare_payload();
        co_await write_message(*stream, res);
      }
      break;
    }
    *busy = true;
    auto& header = parser.get();
    const auto length = parser.content_length();
    if (length && *length > st->config.body_limit) {
      co_await refuse_too_large(*st, *stream, header.version());
      break;
    }
    if (beast::iequals(header[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, header.version()};
      const bool sent = co_await write_message(*stream, cont);
      if (!sent) break;
    }
    stream->expires_after(st->config.read_timeout);
    auto br = co_await http::async_read(*stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    ec = std::get<0>(br);
    if (ec == http::error::body_limit) {
      co_await refuse_too_large(*st, *stream, header.version());
      break;
    }
    if (ec) break;
    HttpRequest req = parser.release();
    stream->expires_never();
    Response res = co_await handle(*st, req);
    bool keep = req.keep_alive();
    {
      std::lock_guard lock(st->mu);
      if (st->stopped) keep = false;
    }
    res.keep_alive(keep);
    res.prepare_payload();
    const bool written = co_await write_message(*stream, res);
    if (!written || !keep) break;
    *busy = false;
  }
  beast::error_code ignored;
  stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream->close();
}

asio::awaitable<void> run_connection(std::shared_ptr<Server::State> st, tcp::socket socket) {
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  auto busy = std::make_shared<bool>(false);
  uint64_t id;
  {
    std::lock_guard lock(st->mu);
    if (st->stopped || st->connections.size() >= st->config.max_connections) {
      stream->close();
      co_return;
    }
    id = st->next_id++;
    st->connections.emplace(id, Server::State::Connection{stream, busy});
  }
  try {
    co_await serve_connection(st, stream, busy);
  } catch (const std::exception&) {
    stream->close();
  }
  std::lock_guard lock(st->mu);
  st->connections.erase(id);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server::State> st) {
  for (;;) {
    auto r = co_await st->acceptor.async_accept(asio::make_strand(st->ex), asio::as_tuple(asio::use_awaitable));
    auto ec = std::get<0>(r);
    if (ec == asio::error::operation_aborted || !st->acceptor.is_open()) co_return;
    if (ec) continue;  // a connection reset before it was taken, or out of descriptors
    tcp::socket sock = std::move(std::get<1>(r));
    beast::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    auto ex = sock.get_executor();
    asio::co_spawn(ex, run_connection(st, std::move(sock)), asio::detached);
  }
}

}  // namespace

std::expected<std::shared_ptr<Server>, ServerError> Server::start(asio::any_io_executor ex, ServerConfig config,
                                                                  MethodTable table) {
  auto st = std::make_shared<State>(ex, std::move(config), std::move(table));
  beast::error_code ec;
  auto address = asio::ip::make_address(st->config.host, ec);
  if (ec) return std::unexpected(ServerError{fmt::format("invalid listen address {}: {}", st->config.host, ec.message())});
  tcp::endpoint ep(address, st->config.port);
  st->acceptor.open(ep.protocol(), ec);
  if (!ec) st->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) st->acceptor.bind(ep, ec);
  if (!ec) st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ServerError{fmt::format("cannot listen on {}:{}: {}", st->config.host, st->config.port, ec.message())});
  st->endpoint = st->acceptor.local_endpoint();
  asio::co_spawn(st->acceptor.get_executor(), accept_loop(st), asio::detached);
  return std::shared_ptr<Server>(new Server(std::move(st)));
}

Server::~Server() { stop(); }

tcp::endpoint Server::local_endpoint() const { return state_->endpoint; }

size_t Server::open_connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections.size();
}

void Server::stop() {
  std::vector<std::pair<std::shared_ptr<beast::tcp_stream>, std::shared_ptr<bool>>> open;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return;
    state_->stopped = true;
    for (auto& [id, c] : state_->connections)
      if (auto s = c.stream.lock()) open.emplace_back(std::move(s), c.busy);
  }
  asio::post(state_->acceptor.get_executor(), [st = state_] {
    beast::error_code ec;
    st->acceptor.close(ec);
  });
  // Idle connections are closed; a busy one sends its reply and then closes itself.
  for (auto& [s, busy] : open) {
    auto ex = s->get_executor();
    asio::post(ex, [s, busy] {
      if (!*busy) s->close();
    });
  }
}

std::expected<std::unique_ptr<BackgroundServer>, ServerError> BackgroundServer::start(ServerConfig config,
                                                                                    MethodTable table,
                                                                                    unsigned threads) {
  std::unique_ptr<BackgroundServer> bg(new BackgroundServer());
  auto server = Server::start(bg->ioc_.get_executor(), std::move(config), std::move(table));
  if (!server) return std::unexpected(server.error());
  bg->server_ = std::move(*server);
  for (unsigned i = 0; i < std::max(1u, threads); ++i)
    bg->threads_.emplace_back([b = bg.get()] {
      b->ioc_.run();
      std::lock_guard lock(b->exit_mu_);
      ++b->exited_;
      b->exit_cv_.notify_all();
    });
  return bg;
}

std::string BackgroundServer::url() const { return fmt::format("http://127.0.0.1:{}", port()); }

void BackgroundServer::stop() {
  if (!server_) return;
  server_->stop();
  // Without a work guard the threads return once the accept loop and every connection
  // have ended; requests in flight get a grace period, then whatever still waits is cut off.
  {
    std::unique_lock lock(exit_mu_);
    if (!exit_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return exited_ == threads_.size(); })) ioc_.stop();
  }
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // The handlers go before the io_context whose I/O objects they may own.
  server_.reset();
}

BackgroundServer::~BackgroundServer() { stop(); }

}  // namespace vyn_rollup_utils::rpc
