#include "vyn_rollup_utils/rpc/client.hpp"

#include <array>
#include <fmt/format.h>
#include <fmt/format.h>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

namespace vyn_rollup_utils::rpc {

namespace asio = boost::asio;

namespace {

// One pool of connections, TLS sessions and DNS entries for every client of the process.
struct CurlShare {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  CurlShare() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlShare*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlShare*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

CurlShare& curl_share() {
  // Never destroyed: transfers may still run on other threads while the process exits.
  static CurlShare* s = new CurlShare();
  return *s;
}

// Transfers of the awaitable form run here.
asio::thread_pool& transfer_pool() {
  static asio::thread_pool* p = new asio::thread_pool(64);
  return *p;
}

struct EasyHandle {
  CURL* h = nullptr;
  EasyHandle() { h = curl_easy_init(); }
  ~EasyHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

struct Sink {
  std::string body;
  size_t limit = 0;
  bool overflow = false;
};

size_t write_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * n;
  if (sink->body.size() + bytes > sink->limit) {
    sink->overflow = true;
    return 0;  // aborts the transfer
  }
  sink->body.append(data, bytes);
  return bytes;
}

bool url_scheme_ok(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

ClientConfig node_client_config() {
  ClientConfig c;
  c.max_reply_bytes = NODE_REPLY_LIMIT;
  return c;
}

ClientResult<HttpClient> HttpClient::create(std::string url, ClientConfig config) {
  if (!url_scheme_ok(url))
    return std::unexpected(ClientError{ClientErrorKind::InvalidUrl, fmt::format("invalid URL (http or https only): {}", url), std::nullopt});
  curl_share();
  return HttpClient(std::make_shared<const Shared>(Shared{std::move(url), std::move(config)}));
}

ClientResult<HttpReply> HttpClient::post(std::string_view body, std::string_view content_type) const {
  const ClientConfig& cfg = shared_->config;
  if (body.size() > cfg.max_request_bytes)
    return std::unexpected(ClientError{ClientErrorKind::RequestTooLarge,
                                       fmt::format("request body exceeds {} bytes", cfg.max_request_bytes), std::nullopt});
  thread_local EasyHandle easy;
  if (!easy.h) return std::unexpected(ClientError{ClientErrorKind::Transport, "cannot create a transfer handle", std::nullopt});
  CURL* h = easy.h;
  curl_easy_reset(h);

  Sink sink;
  sink.limit = cfg.max_reply_bytes;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  curl_slist* headers = nullptr;
  const std::string ct = fmt::format("Content-Type: {}", content_type);
  headers = curl_slist_append(headers, ct.c_str());
  headers = curl_slist_append(headers, "Expect:");
  std::vector<std::string> extra;
  for (const auto& [k, v] : cfg.headers) {
    extra.push_back(fmt::format("{}: {}", k, v));
    headers = curl_slist_append(headers, extra.back().c_str());
  }

  curl_easy_setopt(h, CURLOPT_SHARE, curl_share().share);
  curl_easy_setopt(h, CURLOPT_URL, shared_->url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(cfg.timeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, cfg.verify_tls ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, cfg.verify_tls ? 2L : 0L);
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);

  const CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  if (sink.overflow)
    return std::unexpected(ClientError{ClientErrorKind::ReplyTooLarge,
                                       fmt::format("response body exceeds {} bytes", cfg.max_reply_bytes), std::nullopt});
  if (rc != CURLE_OK) {
    const std::string detail = errbuf[0] ? std::string(errbuf.data()) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_OPERATION_TIMEDOUT)
      return std::unexpected(ClientError{ClientErrorKind::Timeout, fmt::format("request timed out: {}", detail), std::nullopt});
    return std::unexpected(ClientError{ClientErrorKind::Transport, fmt::format("request to {} failed: {}", shared_->url, detail), std::nullopt});
  }
  HttpReply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(sink.body);
  return reply;
}

namespace {

// Where a transfer leaves its result for the coroutine that waits for it. The waiter's
// timer is reachable only while the waiting frame lives, so a transfer that outlives its
// io_context (a stopped context, a dropped call) touches nothing of it.
struct TransferSlot {
  std::mutex mu;
  std::optional<ClientResult<HttpReply>> result;
  asio::steady_timer* timer = nullptr;
  asio::any_io_executor ex;
};

struct SlotGuard {
  std::shared_ptr<TransferSlot> slot;
  ~SlotGuard() {
    std::lock_guard lock(slot->mu);
    slot->timer = nullptr;
  }
};

}  // namespace

asio::awaitable<ClientResult<HttpReply>> HttpClient::async_post(std::string body, std::string content_type) const {
  auto ex = co_await asio::this_coro::executor;
  auto slot = std::make_shared<TransferSlot>();
  slot->ex = ex;
  asio::steady_timer timer(ex);
  // Bounds the wait only; the transfer's own time-out ends it first.
  timer.expires_after(shared_->config.timeout + std::chrono::seconds(30));
  {
    std::lock_guard lock(slot->mu);
    slot->timer = &timer;
  }
  SlotGuard guard{slot};
  asio::post(transfer_pool(), [self = *this, body = std::move(body), content_type = std::move(content_type), slot]() {
    auto result = self.post(body, content_type);
    std::lock_guard lock(slot->mu);
    slot->result = std::move(result);
    if (slot->timer)
      asio::post(slot->ex, [slot] {
        std::lock_guard l(slot->mu);
        if (slot->timer) slot->timer->cancel();
      });
  });
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  std::lock_guard lock(slot->mu);
  slot->timer = nullptr;
  if (!slot->result)
    co_return std::unexpected(ClientError{ClientErrorKind::Timeout, "request timed out", std::nullopt});
  co_return std::move(*slot->result);
}

// --- JSON-RPC ---------------------------------------------------------------------------

ClientResult<RpcClient> RpcClient::create(std::string url, ClientConfig config) {
  auto http = HttpClient::create(std::move(url), std::move(config));
  if (!http) return std::unexpected(http.error());
  return RpcClient(std::move(*http), std::make_shared<std::atomic<uint64_t>>(1));
}

std::string RpcClient::request_body(std::string_view method, const Json& params, uint64_t id) {
  Json j = Json::object();
  j["jsonrpc"] = "2.0";
  j["id"] = id;
  j["method"] = method;
  j["params"] = params;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ClientResult<Json> RpcClient::read_reply(const HttpReply& reply, uint64_t id) {
  auto bad = [&](std::string what) {
    if (reply.status != 200)
      return ClientError{ClientErrorKind::HttpStatus, fmt::format("HTTP status {}", reply.status), std::nullopt, reply.status};
    return ClientError{ClientErrorKind::BadReply, fmt::format("invalid JSON-RPC reply: {}", what), std::nullopt, reply.status};
  };
  auto parsed = parse_json(reply.body);
  if (!parsed) return std::unexpected(bad(parsed.error()));
  Json& j = *parsed;
  if (!j.is_object()) return std::unexpected(bad("not an object"));
  auto version = j.find("jsonrpc");
  if (version == j.end() || *version != "2.0") return std::unexpected(bad("missing \"jsonrpc\": \"2.0\""));
  auto err = j.find("error");
  auto res = j.find("result");
  auto rid = j.find("id");
  if (err != j.end()) {
    auto e = error_object_from_json(*err);
    if (!e) return std::unexpected(bad("malformed error object"));
    // A parse error or an invalid request is answered with id null.
    const bool id_ok = rid != j.end() && (rid->is_null() || (rid->is_number_unsigned() && rid->get<uint64_t>() == id));
    if (!id_ok) return std::unexpected(ClientError{ClientErrorKind::WrongId, "reply id does not match the request", std::nullopt, reply.status});
    return std::unexpected(ClientError{ClientErrorKind::Rpc, fmt::format("JSON-RPC error {}: {}", e->code, e->message), *e, reply.status});
  }
  if (rid == j.end() || !rid->is_number_unsigned() || rid->get<uint64_t>() != id)
    return std::unexpected(ClientError{ClientErrorKind::WrongId, "reply id does not match the request", std::nullopt, reply.status});
  if (res == j.end()) return std::unexpected(bad("neither result nor error"));
  return std::move(*res);
}

ClientResult<Json> RpcClient::call(std::string_view method, Json params) const {
  const uint64_t id = ids_->fetch_add(1, std::memory_order_relaxed);
  auto reply = http_.post(request_body(method, params, id));
  if (!reply) return std::unexpected(reply.error());
  return read_reply(*reply, id);
}

asio::awaitable<ClientResult<Json>> RpcClient::async_call(std::string method, Json params) const {
  const uint64_t id = ids_->fetch_add(1, std::memory_order_relaxed);
  std::string body = request_body(method, params, id);
  auto reply = co_await http_.async_post(std::move(body));
  if (!reply) co_return std::unexpected(reply.error());
  co_return read_reply(*reply, id);
}

}  // namespace vyn_rollup_utils::rpc
