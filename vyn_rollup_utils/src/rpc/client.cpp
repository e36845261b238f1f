#include "vyn_rollup_utils/rpc/client.hpp"

#include "util/json_reader.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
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

bool url_scheme_ok(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  return v;
}

ClientError error_of(ClientErrorKind kind, std::string message) { return ClientError{kind, std::move(message), std::nullopt}; }

constexpr long POOL_CONNECTIONS = 256;

class ContextTransfers;

// One transfer: the easy handle and everything its callbacks and options point into.
struct Transfer {
  CURL* easy = nullptr;
  bool owns_easy = true;
  curl_slist* headers = nullptr;
  std::string url;
  std::string method;
  std::string body;
  int connections = 0;
  bool resend_refused = false;
  std::vector<std::string> header_lines;
  std::optional<std::string> user_password;
  std::optional<std::string> aws_sigv4;
  size_t limit = 0;
  std::chrono::milliseconds timeout{0};

  std::string reply_body;
  std::vector<std::pair<std::string, std::string>> reply_headers;
  bool overflow = false;
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  std::atomic<bool> cancelled{false};
  bool finished = false;  // on the runner thread
  // The caller's handler, handed on by the runner or taken back by the caller's context as
  // it shuts down; whichever comes first holds `hand_mu` while it does.
  std::mutex hand_mu;
  std::move_only_function<void(ClientResult<HttpReply>)> done;
  // The context the handler completes on, and this transfer's place in its list.
  ContextTransfers* home = nullptr;
  size_t home_slot = 0;

  ~Transfer() {
    if (easy && owns_easy) curl_easy_cleanup(easy);
    if (easy && !owns_easy) {
      // Left for the thread's next call: nothing of this transfer may stay pointed to.
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, nullptr);
    }
    if (headers) curl_slist_free_all(headers);
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    if (t->reply_body.size() + bytes > t->limit) {
      t->overflow = true;
      return 0;  // aborts the transfer
    }
    t->reply_body.append(data, bytes);
    return bytes;
  }

  // A request is never sent again: libcurl would resend a POST whose kept-alive
  // connection closed before the reply, and the server may have acted on it. Its second
  // connection is where that shows.
  static int on_prereq(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    if (t->connections++ == 0) return CURL_PREREQFUNC_OK;
    t->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
      t->reply_headers.clear();  // an interim reply (100 Continue) came before
      return bytes;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (iequal(name, "content-length")) {
      uint64_t length = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && p == value.data() + value.size() && length > t->limit) {
        t->overflow = true;
        return 0;
      }
    }
    t->reply_headers.emplace_back(std::string(name), std::string(value));
    return bytes;
  }

  // Sets every option; false when libcurl refuses one.
  bool prepare(bool verify_tls, const std::vector<std::pair<std::string, std::string>>& extra,
               std::string_view content_type, CURL* reuse) {
    if (reuse) {
      curl_easy_reset(reuse);
      easy = reuse;
      owns_easy = false;
    } else {
      easy = curl_easy_init();
    }
    if (!easy) return false;
    bool has_type = false;
    for (const auto& [k, v] : extra) {
      header_lines.push_back(fmt::format("{}: {}", k, v));
      has_type = has_type || iequal(k, "content-type");
    }
    if (!has_type) header_lines.push_back(content_type.empty() ? "Content-Type:" : fmt::format("Content-Type: {}", content_type));
    header_lines.push_back("Expect:");
    for (const auto& line : header_lines) {
      curl_slist* next = curl_slist_append(headers, line.c_str());
      if (!next) return false;
      headers = next;
    }
    bool ok = true;
    auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(easy, opt, value) == CURLE_OK; };
    set(CURLOPT_SHARE, curl_share().share);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    if (method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
      // From memory, a small body goes out in the header's packet: one segment for the
      // server to wake up to, not two.
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      set(CURLOPT_POSTFIELDS, body.data());
      set(CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
      set(CURLOPT_PREREQDATA, this);
    } else {
      set(CURLOPT_POSTFIELDS, body.data());
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<int64_t>(timeout.count(), 30'000)));
    set(CURLOPT_ERRORBUFFER, errbuf.data());
    set(CURLOPT_SSL_VERIFYPEER, verify_tls ? 1L : 0L);
    set(CURLOPT_SSL_VERIFYHOST, verify_tls ? 2L : 0L);
    set(CURLOPT_TCP_NODELAY, 1L);
    // The pool keeps a connection per concurrent caller (libcurl's default of 5 would
    // close and reopen them under load).
    set(CURLOPT_MAXCONNECTS, POOL_CONNECTIONS);
    if (user_password) set(CURLOPT_USERPWD, user_password->c_str());
    if (aws_sigv4) set(CURLOPT_AWS_SIGV4, aws_sigv4->c_str());
    return ok;
  }

  ClientResult<HttpReply> outcome(CURLcode rc) {
    if (cancelled.load()) return std::unexpected(error_of(ClientErrorKind::Cancelled, "request cancelled"));
    if (overflow)
      return std::unexpected(error_of(ClientErrorKind::ReplyTooLarge, fmt::format("response body exceeds {} bytes", limit)));
    if (resend_refused)
      return std::unexpected(
          error_of(ClientErrorKind::Transport, fmt::format("connection to {} lost before the reply (not sent again)", url)));
    if (rc != CURLE_OK) {
      const std::string detail = errbuf[0] ? std::string(errbuf.data()) : std::string(curl_easy_strerror(rc));
      switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
          return std::unexpected(error_of(ClientErrorKind::Timeout, fmt::format("request timed out: {}", detail)));
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: {
          auto e = error_of(ClientErrorKind::Transport, fmt::format("cannot connect to {}: {}", url, detail));
          e.not_sent = true;
          return std::unexpected(std::move(e));
        }
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
          return std::unexpected(
              error_of(ClientErrorKind::Transport, fmt::format("connection to {} lost before the reply: {}", url, detail)));
        case CURLE_PARTIAL_FILE:
          return std::unexpected(error_of(ClientErrorKind::Transport, fmt::format("reply from {} cut short: {}", url, detail)));
        default:
          return std::unexpected(error_of(ClientErrorKind::Transport, fmt::format("request to {} failed: {}", url, detail)));
      }
    }
    HttpReply reply;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(reply_body);
    reply.headers = std::move(reply_headers);
    return reply;
  }
};

// The one multi handle of the process, run by a thread of its own. Transfers come in
// and are cancelled through a queue and `curl_multi_wakeup`; each finished one gets its
// result on this thread, through `done`, which only hands it on.
class MultiRunner {
 public:
  MultiRunner() {
    curl_share();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, POOL_CONNECTIONS);
    std::thread([this] { run(); }).detach();
  }

  void submit(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

  void cancel(const std::shared_ptr<Transfer>& t) {
    t->cancelled = true;
    {
      std::lock_guard lock(mu_);
      cancels_.push_back(t);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void finish(const std::shared_ptr<Transfer>& t, CURLcode rc) {
    if (t->finished) return;
    t->finished = true;
    if (running_.erase(t->easy)) curl_multi_remove_handle(multi_, t->easy);
    auto result = t->outcome(rc);
    // Posted under the lock: a context shutting down waits for it, so its scheduler is
    // still there; once the context has taken the handler back there is nothing to post.
    std::lock_guard lock(t->hand_mu);
    auto done = std::move(t->done);
    if (done) done(std::move(result));
  }

  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> incoming, cancels;
      {
        std::lock_guard lock(mu_);
        incoming.swap(incoming_);
        cancels.swap(cancels_);
      }
      for (auto& t : incoming) {
        if (t->cancelled) {
          finish(t, CURLE_ABORTED_BY_CALLBACK);
        } else if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
          finish(t, CURLE_FAILED_INIT);
        } else {
          running_.emplace(t->easy, t);
        }
      }
      for (auto& t : cancels) finish(t, CURLE_ABORTED_BY_CALLBACK);
      int still = 0;
      curl_multi_perform(multi_, &still);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = running_.find(msg->easy_handle);
        if (it == running_.end()) continue;
        auto t = it->second;
        finish(t, msg->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::vector<std::shared_ptr<Transfer>> incoming_;
  std::vector<std::shared_ptr<Transfer>> cancels_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;  // on the runner thread
};

MultiRunner& runner() {
  // Never destroyed: transfers may still run while the process exits.
  static MultiRunner* r = new MultiRunner();
  return *r;
}

// The transfers in flight whose handlers complete on one execution context. The runner
// thread would otherwise hand a result to a context already destroyed (its handler, a
// coroutine frame with timers of that context, then destroyed on the runner thread): as
// the context shuts down, before any of its services is destroyed, this takes back the
// handlers the runner still holds, destroys them here and cancels their transfers.
class ContextTransfers : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ContextTransfers(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  // False once the context is shutting down.
  bool add(const std::shared_ptr<Transfer>& t) {
    std::lock_guard lock(mu_);
    if (shut_) return false;
    t->home = this;
    t->home_slot = in_flight_.size();
    in_flight_.push_back(t);
    return true;
  }

  // On the context, as the transfer's completion runs there.
  void remove(Transfer& t) {
    std::shared_ptr<Transfer> last;
    std::lock_guard lock(mu_);
    const size_t i = t.home_slot;
    if (i >= in_flight_.size() || in_flight_[i].get() != &t) return;
    last = std::move(in_flight_[i]);
    if (i + 1 != in_flight_.size()) {
      in_flight_[i] = std::move(in_flight_.back());
      in_flight_[i]->home_slot = i;
    }
    in_flight_.pop_back();
  }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<Transfer>> left;
    {
      std::lock_guard lock(mu_);
      shut_ = true;
      left.swap(in_flight_);
    }
    for (auto& t : left) {
      std::move_only_function<void(ClientResult<HttpReply>)> handler;
      {
        std::lock_guard lock(t->hand_mu);
        handler = std::move(t->done);
      }
      // A handler the runner already handed on waits in the context's queue, which
      // destroys it as it shuts down after this.
      handler = nullptr;
      runner().cancel(t);
    }
  }

  std::mutex mu_;
  bool shut_ = false;
  std::vector<std::shared_ptr<Transfer>> in_flight_;
};

struct TransferSpec {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;  // used when `headers` has none
  std::string body;
  size_t max_request_bytes = DEFAULT_BODY_LIMIT;
  size_t max_reply_bytes = DEFAULT_REPLY_LIMIT;
  std::chrono::milliseconds timeout{60'000};
  bool verify_tls = true;
  std::optional<std::string> aws_sigv4;
  std::optional<std::string> user_password;
};

// A blocking call on this thread reuses the thread's handle (its buffers and settings
// stay allocated); the connections themselves live in the shared pool either way.
CURL* thread_handle() {
  struct Handle {
    CURL* h = curl_easy_init();
    ~Handle() {
      if (h) curl_easy_cleanup(h);
    }
  };
  thread_local Handle handle;
  return handle.h;
}

ClientResult<std::shared_ptr<Transfer>> make_transfer(TransferSpec spec, bool blocking) {
  if (!url_scheme_ok(spec.url))
    return std::unexpected(error_of(ClientErrorKind::InvalidUrl, fmt::format("invalid URL (http or https only): {}", spec.url)));
  if (spec.body.size() > spec.max_request_bytes)
    return std::unexpected(
        error_of(ClientErrorKind::RequestTooLarge, fmt::format("request body exceeds {} bytes", spec.max_request_bytes)));
  auto t = std::make_shared<Transfer>();
  t->url = std::move(spec.url);
  t->method = std::move(spec.method);
  t->body = std::move(spec.body);
  t->limit = spec.max_reply_bytes;
  t->timeout = spec.timeout;
  t->aws_sigv4 = std::move(spec.aws_sigv4);
  t->user_password = std::move(spec.user_password);
  if (!t->prepare(spec.verify_tls, spec.headers, spec.content_type, blocking ? thread_handle() : nullptr))
    return std::unexpected(error_of(ClientErrorKind::Transport, "cannot set up the transfer"));
  return t;
}

// The blocking form runs its transfer on the caller's thread (no hand-over to the
// runner), sharing the pool all the same.
ClientResult<HttpReply> perform_blocking(const std::shared_ptr<Transfer>& t) {
  const CURLcode rc = curl_easy_perform(t->easy);
  return t->outcome(rc);
}

template <class Token>
auto async_perform(std::shared_ptr<Transfer> t, Token&& token) {
  return asio::async_initiate<Token, void(ClientResult<HttpReply>)>(
      [](auto handler, std::shared_ptr<Transfer> t) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.assign([weak = std::weak_ptr<Transfer>(t)](asio::cancellation_type) {
          if (auto t = weak.lock()) runner().cancel(t);
        });
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        auto& home = asio::use_service<ContextTransfers>(asio::query(work.get_executor(), asio::execution::context));
        Transfer* raw = t.get();
        t->done = [h = std::move(handler), work = std::move(work), raw](ClientResult<HttpReply> r) mutable {
          auto ex = work.get_executor();
          asio::post(ex, [h = std::move(h), r = std::move(r), work = std::move(work), raw]() mutable {
            raw->home->remove(*raw);
            asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(std::move(r));
          });
        };
        // A context already shutting down takes no transfer; its handler goes with it.
        if (!home.add(t)) {
          t->done = nullptr;
          return;
        }
        runner().submit(std::move(t));
      },
      token, std::move(t));
}

asio::awaitable<ClientResult<HttpReply>> perform_async(ClientResult<std::shared_ptr<Transfer>> t) {
  if (!t) co_return std::unexpected(t.error());
  auto result = co_await async_perform(std::move(*t), asio::use_awaitable);
  co_return result;
}

TransferSpec spec_of(const HttpCall& call) {
  TransferSpec s;
  s.method = call.method;
  s.url = call.url;
  s.headers = call.headers;
  s.body = call.body;
  s.max_request_bytes = std::numeric_limits<size_t>::max();
  s.max_reply_bytes = call.max_reply_bytes;
  s.timeout = call.timeout;
  s.verify_tls = call.verify_tls;
  s.aws_sigv4 = call.aws_sigv4;
  s.user_password = call.user_password;
  return s;
}

}  // namespace

std::optional<std::string_view> HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return std::string_view(v);
  return std::nullopt;
}

ClientConfig node_client_config() {
  ClientConfig c;
  c.max_reply_bytes = NODE_REPLY_LIMIT;
  return c;
}

ClientResult<HttpReply> http_request(const HttpCall& call) {
  auto t = make_transfer(spec_of(call), true);
  if (!t) return std::unexpected(t.error());
  return perform_blocking(std::move(*t));
}

asio::awaitable<ClientResult<HttpReply>> async_http_request(HttpCall call) {
  auto t = make_transfer(spec_of(call), false);
  auto result = co_await perform_async(std::move(t));
  co_return result;
}

ClientResult<HttpClient> HttpClient::create(std::string url, ClientConfig config) {
  if (!url_scheme_ok(url))
    return std::unexpected(error_of(ClientErrorKind::InvalidUrl, fmt::format("invalid URL (http or https only): {}", url)));
  runner();
  return HttpClient(std::make_shared<const Shared>(Shared{std::move(url), std::move(config)}));
}

namespace {
TransferSpec post_spec(const std::string& url, const ClientConfig& cfg, std::string body, std::string_view content_type) {
  TransferSpec s;
  s.method = "POST";
  s.url = url;
  s.headers = cfg.headers;
  s.content_type = std::string(content_type);
  s.body = std::move(body);
  s.max_request_bytes = cfg.max_request_bytes;
  s.max_reply_bytes = cfg.max_reply_bytes;
  s.timeout = cfg.timeout;
  s.verify_tls = cfg.verify_tls;
  return s;
}
}  // namespace

ClientResult<HttpReply> HttpClient::post(std::string_view body, std::string_view content_type) const {
  auto t = make_transfer(post_spec(shared_->url, shared_->config, std::string(body), content_type), true);
  if (!t) return std::unexpected(t.error());
  return perform_blocking(std::move(*t));
}

asio::awaitable<ClientResult<HttpReply>> HttpClient::async_post(std::string body, std::string content_type,
                                                               std::optional<std::chrono::milliseconds> timeout) const {
  TransferSpec spec = post_spec(shared_->url, shared_->config, std::move(body), content_type);
  // At least 1 ms: libcurl reads 0 as no time-out at all.
  if (timeout) spec.timeout = std::max(std::chrono::milliseconds(1), std::min(*timeout, spec.timeout));
  auto t = make_transfer(std::move(spec), false);
  auto result = co_await perform_async(std::move(t));
  co_return result;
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

ClientResult<Json> RpcClient::read_reply(const HttpReply& reply, uint64_t id, const JsonBounds& bounds) {
  auto bad = [&](std::string what) {
    if (reply.status != 200)
      return ClientError{ClientErrorKind::HttpStatus, fmt::format("HTTP status {}", reply.status), std::nullopt, reply.status};
    return ClientError{ClientErrorKind::BadReply, fmt::format("invalid JSON-RPC reply: {}", what), std::nullopt, reply.status};
  };
  auto parsed = read_reply_json(reply.body, bounds);
  if (!parsed) return std::unexpected(bad(parsed.error()));
  Json& j = *parsed;
  if (!j.is_object()) return std::unexpected(bad("not an object"));
  auto version = j.find("jsonrpc");
  if (version == j.end() || *version != "2.0") return std::unexpected(bad("missing \"jsonrpc\": \"2.0\""));
  auto err = j.find("error");
  auto res = j.find("result");
  auto rid = j.find("id");
  if (err != j.end()) {
    auto e = peer_error_object(*err);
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

std::string RpcClient::request_body_text(std::string_view method, std::string_view params, uint64_t id) {
  // A value tree writes the members in name order.
  std::string out = "{\"id\":";
  out += std::to_string(id);
  out += ",\"jsonrpc\":\"2.0\",\"method\":";
  out += Json(method).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ",\"params\":";
  out += params;
  out.push_back('}');
  return out;
}

ClientResult<std::string> RpcClient::read_reply_text(const HttpReply& reply, uint64_t id, const JsonBounds& bounds) {
  // A plain result read without a value tree; anything else (an error object, any fault)
  // through `read_reply`, which gives the same answer and every error.
  util::json::Cursor c(reply.body, MAX_JSON_DEPTH);
  std::optional<std::string_view> result;
  bool version = false, id_ok = false;
  util::json::NameSet names;
  const bool read = c.next_is('{') &&
                    c.object([&](std::string_view name) {
                      if (!names.insert(name)) return false;
                      c.skip_space();
                      const char* start = c.position();
                      if (name == "id") {
                        uint64_t v = 0;
                        id_ok = c.u64(v) && v == id;
                        return id_ok;
                      }
                      if (!c.skip_value(1)) return false;
                      const std::string_view text(start, static_cast<size_t>(c.position() - start));
                      if (name == "jsonrpc") version = text == "\"2.0\"";
                      else if (name == "result") result = text;
                      else if (name == "error") return false;
                      return true;
                    }) &&
                    c.at_end();
  if (read && version && id_ok && result) return std::string(*result);
  auto j = read_reply(reply, id, bounds);
  if (!j) return std::unexpected(std::move(j.error()));
  // The result as sent, not the value's dump: a reader of the text then takes or refuses
  // what the value path's reader would (a dump writes -0 as 0).
  auto text = detail::member_text(reply.body, "result");
  if (!text) return std::unexpected(ClientError{ClientErrorKind::BadReply, "invalid JSON-RPC reply: neither result nor error", std::nullopt, reply.status});
  return std::string(*text);
}

ClientResult<Json> RpcClient::call(std::string_view method, Json params, std::optional<JsonBounds> bounds) const {
  const uint64_t id = ids_->fetch_add(1, std::memory_order_relaxed);
  auto reply = http_.post(request_body(method, params, id));
  if (!reply) return std::unexpected(reply.error());
  return read_reply(*reply, id, bounds_or_default(bounds));
}

asio::awaitable<ClientResult<std::string>> RpcClient::async_call_text(std::string method, std::string params,
                                                                     std::optional<std::chrono::milliseconds> timeout,
                                                                     std::optional<JsonBounds> bounds) const {
  const uint64_t id = ids_->fetch_add(1, std::memory_order_relaxed);
  // Nothing of the client is read after the wait: it may be gone by then.
  const JsonBounds admitted = bounds_or_default(bounds);
  std::string body = request_body_text(method, params, id);
  params = {};
  auto reply = co_await http_.async_post(std::move(body), "application/json", timeout);
  if (!reply) co_return std::unexpected(reply.error());
  co_return read_reply_text(*reply, id, admitted);
}

asio::awaitable<ClientResult<Json>> RpcClient::async_call(std::string method, Json params,
                                                         std::optional<std::chrono::milliseconds> timeout,
                                                         std::optional<JsonBounds> bounds) const {
  const uint64_t id = ids_->fetch_add(1, std::memory_order_relaxed);
  // Nothing of the client is read after the wait: it may be gone by then.
  const JsonBounds admitted = bounds_or_default(bounds);
  std::string body = request_body(method, params, id);
  auto reply = co_await http_.async_post(std::move(body), "application/json", timeout);
  if (!reply) co_return std::unexpected(reply.error());
  co_return read_reply(*reply, id, admitted);
}

}  // namespace vyn_rollup_utils::rpc
