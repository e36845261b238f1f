#include "framework.hpp"

#include "vyn_common/bounded_json.hpp"
#include "vyn_common/memory_account.hpp"
#include "vyn_common/meter.hpp"
#include "frontend.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vyn_lsp {

// ---- base protocol ---------------------------------------------------------------------

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// What a header block says about its body: the length when one value could be read, and
// why the block is unusable when it is.
struct HeaderScan {
  std::optional<std::uint64_t> length;
  std::optional<std::string> problem;
};

HeaderScan scan_header(std::string_view block) {
  HeaderScan scan;
  bool conflicting = false;
  auto problem = [&](const char* why) {
    if (!scan.problem) scan.problem = why;
  };
  while (!block.empty()) {
    const std::size_t eol = block.find("\r\n");
    const std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 2);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      problem("header line without a colon");
      continue;
    }
    if (!iequals(trim(line.substr(0, colon)), "Content-Length")) continue;
    const std::string_view value = trim(line.substr(colon + 1));
    bool number = !value.empty() && value.size() <= 19;
    std::uint64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') number = false;
      if (number) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!number) {
      problem("Content-Length is not a number");
      conflicting = true;
      continue;
    }
    if (scan.length && *scan.length != n) {
      problem("two different Content-Length values");
      conflicting = true;
    }
    scan.length = n;
  }
  if (conflicting) scan.length.reset();
  if (!scan.length) problem("no Content-Length");
  return scan;
}

constexpr std::string_view kLengthMarker = "content-length:";

// The first place where "Content-Length:" starts, in any case.
std::size_t find_length_marker(std::string_view text) {
  for (std::size_t i = 0; i + kLengthMarker.size() <= text.size(); ++i) {
    if (iequals(text.substr(i, kLengthMarker.size()), kLengthMarker)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::expected<std::uint64_t, std::string> content_length_of(std::string_view block) {
  HeaderScan scan = scan_header(block);
  if (scan.problem) return std::unexpected(std::move(*scan.problem));
  return *scan.length;
}

void FrameReader::bad_header(std::string reason, std::optional<std::uint64_t> length, std::vector<FrameEvent>& out) {
  out.push_back({FrameEvent::Kind::BadHeader, {}, std::move(reason), 0});
  if (length) {
    state_ = State::SkipBody;
    remaining_ = *length;
  } else {
    state_ = State::Resync;
  }
}

void FrameReader::finish_header(std::string_view block, std::vector<FrameEvent>& out) {
  HeaderScan scan = scan_header(block);
  if (scan.problem) {
    bad_header(std::move(*scan.problem), scan.length, out);
    return;
  }
  const std::uint64_t length = *scan.length;
  length_ = length;
  remaining_ = length;
  // Refused before its body is read: the client hears of it at once, not after sending it all.
  if (length > max_body_ || (account_ != nullptr && length > kAlwaysRead && length > account_->room())) {
    out.push_back({FrameEvent::Kind::Oversized, {}, {}, length});
    state_ = State::SkipBody;
  } else {
    state_ = State::Body;
    body_.clear();
    // Taken at once, so that the account counts the whole message from its header on.
    body_.reserve(static_cast<std::size_t>(account_ != nullptr ? length : std::min<std::uint64_t>(length, 1 << 20)));
  }
}

void FrameReader::feed(std::string_view bytes, std::vector<FrameEvent>& out) {
  while (!bytes.empty() || (state_ == State::Body && remaining_ == 0) ||
         (state_ == State::DiscardBody && remaining_ == 0) || (state_ == State::SkipBody && remaining_ == 0)) {
    switch (state_) {
      case State::Header:
      case State::DiscardHeader: {
        // The terminator may straddle two reads: look from a little before the new bytes.
        const std::size_t old = header_.size();
        const std::size_t take = std::min(bytes.size(), kMaxHeaderBlock + 4);
        header_.append(bytes.substr(0, take));
        const std::size_t from = old >= 3 ? old - 3 : 0;
        const std::size_t end = header_.find(kHeaderEnd, from);
        if (end == std::string::npos) {
          bytes.remove_prefix(take);
          if (header_.size() > kMaxHeaderBlock) {
            // Keep only a possible partial terminator.
            header_.erase(0, header_.size() - 3);
            state_ = State::DiscardHeader;
          }
          break;
        }
        const std::size_t used = end + kHeaderEnd.size() - old;
        bytes.remove_prefix(used);
        const bool discarded = state_ == State::DiscardHeader;
        std::string block = header_.substr(0, end);
        header_.clear();
        state_ = State::Header;
        if (discarded) {
          bad_header("header block too long", std::nullopt, out);
        } else {
          finish_header(block, out);
        }
        break;
      }
      case State::Body: {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
        body_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        remaining_ -= take;
        if (remaining_ == 0) {
          out.push_back({FrameEvent::Kind::Message, std::move(body_), {}, length_});
          body_ = {};
          state_ = State::Header;
        }
        break;
      }
      case State::SkipBody: {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
        bytes.remove_prefix(take);
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::Header;
        break;
      }
      case State::Resync: {
        // header_ holds the end of what came before: a marker may straddle two reads.
        std::string window = std::move(header_);
        header_.clear();
        const std::size_t carried = window.size();
        window.append(bytes);
        const std::size_t at = find_length_marker(window);
        if (at == std::string::npos) {
          const std::size_t keep = std::min(window.size(), kLengthMarker.size() - 1);
          header_ = window.substr(window.size() - keep);
          bytes = {};
          break;
        }
        if (at < carried) {
          header_ = window.substr(at, carried - at);
        } else {
          bytes.remove_prefix(at - carried);
        }
        state_ = State::Header;
        break;
      }
      case State::DiscardBody: {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
        bytes.remove_prefix(take);
        remaining_ -= take;
        if (remaining_ == 0) {
          out.push_back({FrameEvent::Kind::Oversized, {}, {}, length_});
          state_ = State::Header;
        }
        break;
      }
    }
  }
}

std::string encode_frame(const json& message) {
  return *encode_frame_at_most(message, UINT64_MAX);
}

std::optional<std::string> encode_frame_at_most(const json& message, std::uint64_t limit) {
  // Text that is not UTF-8 (a path, say) is replaced rather than failing the write.
  std::optional<std::string> body = vyn_common::dump_at_most(message, limit, json::error_handler_t::replace);
  if (!body) return std::nullopt;
  std::string frame = "Content-Length: " + std::to_string(body->size()) + "\r\n\r\n";
  frame += *body;
  return frame;
}

// ---- JSON-RPC --------------------------------------------------------------------------

Incoming classify(json body) {
  Incoming in;
  if (!body.is_object()) {
    in.problem = "a message must be a JSON object";
    return in;
  }
  const auto id = body.find("id");
  const bool has_id = id != body.end();
  if (has_id) {
    if (id->is_string() || id->is_number_integer()) {
      in.id = *id;
    } else if (!id->is_null()) {
      in.problem = "id must be a number or a string";
      return in;
    }
  }
  const auto version = body.find("jsonrpc");
  if (version == body.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    in.problem = "jsonrpc must be \"2.0\"";
    return in;
  }
  const auto method = body.find("method");
  if (method == body.end() || !method->is_string()) {
    in.problem = "no method";
    return in;
  }
  // Some clients write "params": null for methods without parameters.
  if (const auto params = body.find("params"); params != body.end() && !params->is_null()) {
    if (!params->is_object() && !params->is_array()) {
      in.problem = "params must be an object or an array";
      return in;
    }
    // Taken, not copied: the parameters may be as long as the message.
    in.params = std::move(*params);
  }
  if (has_id && id->is_null()) {
    in.problem = "id must be a number or a string";
    return in;
  }
  in.method = method->get<std::string>();
  in.kind = has_id ? Incoming::Kind::Request : Incoming::Kind::Notification;
  return in;
}

namespace {

// A message's nesting depth and its count of values (one per comma, colon or opening bracket
// outside strings, and the first), read in one pass that stops once the depth passes `limit`.
struct MessageShape {
  std::size_t depth = 0;
  std::uint64_t values = 1;
};
MessageShape message_shape(std::string_view text, std::size_t limit) {
  MessageShape shape;
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++shape.values;
      if (++depth > shape.depth) shape.depth = depth;
      if (shape.depth > limit) return shape;
    } else if (c == ',' || c == ':') {
      ++shape.values;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return shape;
}

// Bytes a message takes as a tree, from above: each value costs at most this much besides
// its text.
constexpr std::uint64_t kTreeBytesPerValue = 96;
std::uint64_t tree_bytes(std::string_view text, const MessageShape& shape) {
  return text.size() + shape.values * kTreeBytesPerValue;
}

// Whether a message may be parsed: its tree fits what the server has left, or is small
// enough that a message FrameReader always reads could make it. A message it could read can
// still take tens of times its size as a tree.
bool tree_fits(std::string_view text, const MessageShape& shape) {
  constexpr std::uint64_t kAlwaysParsed = 8 << 20;
  const std::uint64_t tree = tree_bytes(text, shape);
  return tree <= kAlwaysParsed || tree <= frontend::server_account().room();
}

json error_response(const json& id, int code, std::string message) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

json result_response(const json& id, json result) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

}  // namespace

// ---- output and client ----------------------------------------------------------------

void Output::write(const json& message) { write_frame(encode_frame(message)); }

bool Output::write_at_most(const json& message, std::uint64_t limit) {
  std::optional<std::string> frame = encode_frame_at_most(message, limit);
  if (!frame) return false;
  write_frame(*frame);
  return true;
}

void Output::write_frame(const std::string& frame) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (broken_) return;
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::write(fd_, frame.data() + done, frame.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "[lsp] standard output closed; further messages are dropped\n");
      broken_ = true;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void Output::hold(json message) {
  std::lock_guard lock(held_mutex_);
  if (held_.size() == kMaxHeld) held_.pop_front();
  held_.push_back(std::move(message));
}

void Output::release_held(bool send) {
  std::deque<json> held;
  {
    std::lock_guard lock(held_mutex_);
    held.swap(held_);
  }
  if (!send) return;
  for (const json& m : held) write(m);
}

asio::awaitable<void> Client::notify(std::string method, json params, bool needs_initialized) {
  const Lifecycle state = output_->lifecycle.load();
  const bool open = state == Lifecycle::Initialized || state == Lifecycle::ShutDown;
  if (state == Lifecycle::Exited) co_return;
  if (needs_initialized && !open) {
    if (state == Lifecycle::Initializing) {
      output_->hold(json{{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}});
    }
    co_return;
  }
  json message = {{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}};
  output_->write(message);
  // A sent notification is a suspension point: other messages may run here.
  auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
}

asio::awaitable<void> Client::publish_diagnostics(const std::string& uri, json diagnostics,
                                                  std::optional<std::int64_t> version) {
  json params = {{"uri", uri}, {"diagnostics", std::move(diagnostics)}};
  if (version) params["version"] = *version;
  co_await notify("textDocument/publishDiagnostics", std::move(params), true);
}

asio::awaitable<void> Client::log_message(int type, std::string text) {
  json params = {{"type", type}, {"message", std::move(text)}};
  co_await notify("window/logMessage", std::move(params), false);
}

// ---- the serving loop -------------------------------------------------------------------

struct Server::Impl {
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::counting_semaphore<kMaxInFlight> slots{kMaxInFlight};
  std::atomic<bool> stop{false};
  int wake[2] = {-1, -1};
  std::thread reader;
  Handlers handlers;
  Output* output = nullptr;
  // What arrived while initialize was being answered, in arrival order: the client must
  // see the answer to initialize before anything that followed it is handled.
  std::deque<std::function<void()>> held;
  // Header blocks skipped so far, counted on the reading thread.
  std::uint64_t skipped_headers = 0;

  Lifecycle state() const { return output->lifecycle.load(); }
  void set_state(Lifecycle s) { output->lifecycle.store(s); }

  void end_serving(const char* why) {
    if (state() == Lifecycle::Exited) return;
    std::fprintf(stderr, "[lsp] serving ends: %s\n", why);
    set_state(Lifecycle::Exited);
    stop.store(true);
    if (wake[1] >= 0) {
      const char b = 1;
      [[maybe_unused]] ssize_t n = ::write(wake[1], &b, 1);
    }
    work.reset();
    // A check running off the loop keeps a wait of the loop open: its answer has nobody
    // left to go to.
    if (work_off_loop()) io.stop();
  }

  void read_loop(int in_fd) {
    // Messages read and waiting are held by the server: charged to its account, and one
    // longer than its room is refused from its header.
    vyn_common::MemoryAccount& whole = frontend::server_account();
    vyn_common::MemoryScope scope(whole);
    FrameReader frames(UINT64_MAX, &whole);
    std::vector<FrameEvent> events;
    std::string buffer(64 << 10, '\0');
    for (;;) {
      pollfd fds[2] = {{in_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0 || stop.load()) return;
      const ssize_t n = ::read(in_fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      events.clear();
      frames.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), events);
      for (FrameEvent& e : events) {
        // A skipped header block is only a line on standard error: said here, never held
        // (while initialize runs nothing else would bound how many wait).
        if (e.kind == FrameEvent::Kind::BadHeader) {
          skipped_header(e.reason);
          continue;
        }
        if (e.kind == FrameEvent::Kind::Message) {
          while (!slots.try_acquire_for(std::chrono::milliseconds(50))) {
            if (stop.load()) return;
          }
        }
        asio::post(io, [this, ev = std::move(e)]() mutable {
          // An exit waits behind initialize, whose check may take until its deadline: what
          // keeps the check long is ended now.
          if (state() == Lifecycle::Initializing && handlers.exit_coming && is_exit(ev)) handlers.exit_coming();
          in_order([this, ev = std::move(ev)]() mutable { on_frame(std::move(ev)); });
        });
      }
    }
    const bool mid = frames.mid_frame();
    asio::post(io, [this, mid] {
      in_order([this, mid] { end_serving(mid ? "end of input inside a frame" : "end of input"); });
    });
  }

  // A run of skipped blocks is said in full at first, then at each power of two.
  void skipped_header(const std::string& reason) {
    ++skipped_headers;
    if (skipped_headers <= 16 || (skipped_headers & (skipped_headers - 1)) == 0) {
      std::fprintf(stderr, "[lsp] skipped a header block: %s (%llu so far)\n", reason.c_str(),
                   static_cast<unsigned long long>(skipped_headers));
    }
  }

  static bool is_exit(const FrameEvent& e) {
    if (e.kind != FrameEvent::Kind::Message || e.body.find("\"exit\"") == std::string::npos) return false;
    // Parsed under the same bound as any other message: one that does not fit is refused
    // when its turn comes, not taken for an exit.
    const MessageShape shape = message_shape(e.body, 256);
    if (shape.depth > 256 || !tree_fits(e.body, shape)) return false;
    const json parsed = json::parse(e.body, nullptr, false);
    return parsed.is_object() && !parsed.contains("id") && parsed.value("method", json()) == "exit";
  }

  void in_order(std::function<void()> step) {
    if (state() == Lifecycle::Initializing) {
      held.push_back(std::move(step));
      return;
    }
    step();
  }

  // Runs what initialize held back, until the held steps are done or one of them starts
  // another initialize.
  void release_held() {
    while (!held.empty() && state() != Lifecycle::Initializing) {
      std::function<void()> step = std::move(held.front());
      held.pop_front();
      step();
    }
  }

  void on_frame(FrameEvent e) {
    if (e.kind == FrameEvent::Kind::Oversized) {
      const vyn_common::MemoryAccount& whole = frontend::server_account();
      std::fprintf(stderr, "[lsp] refused a message of %llu bytes (room %llu)\n",
                   static_cast<unsigned long long>(e.length), static_cast<unsigned long long>(whole.room()));
      if (state() != Lifecycle::Exited) {
        output->write(error_response(nullptr, rpc::kInvalidRequest,
                                     "Message too large: a message of " + std::to_string(e.length) +
                                         " bytes passes what the server can hold: error[BudgetExceeded]: " +
                                         whole.refusal()));
      }
      return;
    }
    if (state() == Lifecycle::Exited) {
      slots.release();
      return;
    }
    if (!dispatch(e.body)) slots.release();
  }

  // Handles one body; true when a task took over its slot.
  bool dispatch(const std::string& body) {
    const MessageShape shape = message_shape(body, 256);
    if (shape.depth > 256) {
      output->write(error_response(nullptr, rpc::kInvalidRequest, "Invalid request: nested too deeply"));
      return false;
    }
    if (!tree_fits(body, shape)) {
      output->write(error_response(nullptr, rpc::kInvalidRequest,
                                   "error[BudgetExceeded]: " + frontend::server_account().refusal()));
      return false;
    }
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
      output->write(error_response(nullptr, rpc::kParseError, "Parse error"));
      return false;
    }
    Incoming in = classify(std::move(parsed));
    switch (in.kind) {
      case Incoming::Kind::Invalid:
        output->write(error_response(in.id, rpc::kInvalidRequest, "Invalid request: " + in.problem));
        return false;
      case Incoming::Kind::Notification:
        return on_notification(std::move(in));
      case Incoming::Kind::Request:
        return on_request(std::move(in));
    }
    return false;
  }

  bool on_notification(Incoming in) {
    if (in.method == "exit") {
      end_serving("exit");
      return false;
    }
    if (state() != Lifecycle::Initialized) return false;
    auto it = handlers.notifications.find(in.method);
    if (it == handlers.notifications.end()) return false;
    spawn(run_notification(it->second, std::move(in.method), std::move(in.params)));
    return true;
  }

  bool on_request(Incoming in) {
    const Lifecycle s = state();
    if (in.method == "initialize") {
      if (s != Lifecycle::Uninitialized) {
        output->write(error_response(in.id, rpc::kInvalidRequest,
                                     "Invalid request: initialize may be sent only once"));
        return false;
      }
      set_state(Lifecycle::Initializing);
      spawn(run_initialize(std::move(in.id), std::move(in.params)));
      return true;
    }
    if (s == Lifecycle::ShutDown) {
      output->write(error_response(in.id, rpc::kInvalidRequest, "Invalid request: the server is shut down"));
      return false;
    }
    if (s != Lifecycle::Initialized) {
      output->write(error_response(in.id, rpc::kServerNotInitialized, "Server not initialized"));
      return false;
    }
    if (in.method == "shutdown") {
      set_state(Lifecycle::ShutDown);
      spawn(run_request(handlers.shutdown, std::move(in.id), std::move(in.params)));
      return true;
    }
    auto it = handlers.requests.find(in.method);
    if (it == handlers.requests.end()) {
      output->write(error_response(in.id, rpc::kMethodNotFound, "Method not found: " + in.method));
      return false;
    }
    spawn(run_request(it->second, std::move(in.id), std::move(in.params)));
    return true;
  }

  void spawn(asio::awaitable<void> task) {
    asio::co_spawn(io, std::move(task), [this](std::exception_ptr e) {
      slots.release();
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        std::fprintf(stderr, "[lsp] a handler failed: %s\n", ex.what());
      }
    });
  }

  void respond(const json& id, RpcResult result) {
    if (state() == Lifecycle::Exited) return;
    if (result) {
      // An answer is encoded within the text setting and the room the server has left; past
      // either it is refused, naming the one it passed.
      const vyn_common::MemoryAccount& whole = frontend::server_account();
      // The settings are the process's: read once.
      static const vyn_common::MeterLimits limits =
          vyn_common::MeterLimits::from_environment().value_or(vyn_common::MeterLimits{});
      const std::uint64_t text = limits.bytes;
      const std::uint64_t room = whole.room();
      // Small answers (initialize's, shutdown's) go whatever is left.
      constexpr std::uint64_t kAlwaysSent = 64 << 10;
      if (output->write_at_most(result_response(id, std::move(*result)), std::max(std::min(text, room), kAlwaysSent))) return;
      std::string refusal;
      if (text <= room) {
        const vyn_common::Resource bytes = vyn_common::Resource::Bytes;
        refusal = vyn_common::Meter(limits).message(bytes) + " (a budget set by " + vyn_common::Meter::setting(bytes) + ")";
      } else {
        refusal = whole.refusal();
      }
      output->write(error_response(id, rpc::kInternalError, "error[BudgetExceeded]: the answer is not sent: " + refusal));
    } else {
      output->write(error_response(id, result.error().code, std::move(result.error().message)));
    }
  }

  static RpcResult failed(const std::exception& e) {
    return std::unexpected(RpcError{rpc::kInternalError, std::string("Internal error: ") + e.what()});
  }

  // Writing a large answer may fail too (out of memory while it is encoded): nothing of it
  // is written then, and the request is answered with that failure instead.
  // True when the answer written is the handler's success.
  bool answer(const json& id, RpcResult result) {
    const bool ok = result.has_value();
    try {
      respond(id, std::move(result));
      return ok;
    } catch (const std::exception& e) {
      respond(id, std::unexpected(RpcError{rpc::kInternalError,
                                           std::string("Internal error: the answer could not be written: ") + e.what()}));
      return false;
    }
  }

  asio::awaitable<void> run_request(RequestHandler handler, json id, json params) {
    RpcResult result;
    try {
      result = co_await handler(std::move(params));
    } catch (const std::exception& e) {
      result = failed(e);
    }
    answer(id, std::move(result));
  }

  asio::awaitable<void> run_initialize(json id, json params) {
    RpcResult result;
    try {
      result = co_await handlers.initialize(std::move(params));
    } catch (const std::exception& e) {
      result = failed(e);
    }
    const bool ok = answer(id, std::move(result));
    // Notifications go out only once the answer is written.
    if (state() == Lifecycle::Initializing) set_state(ok ? Lifecycle::Initialized : Lifecycle::Uninitialized);
    output->release_held(state() == Lifecycle::Initialized);
    release_held();
  }

  asio::awaitable<void> run_notification(NotificationHandler handler, std::string method, json params) {
    try {
      co_await handler(std::move(params));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[lsp] notification %s failed: %s\n", method.c_str(), e.what());
    }
  }
};

Server::Server(int in_fd, int out_fd)
    : impl_(std::make_unique<Impl>()), output_(std::make_shared<Output>(out_fd)),
      client_(std::make_shared<Client>(output_)), in_fd_(in_fd) {
  impl_->output = output_.get();
}

Server::~Server() {
  if (impl_->reader.joinable()) {
    impl_->stop.store(true);
    impl_->reader.join();
  }
  for (int fd : impl_->wake) {
    if (fd >= 0) ::close(fd);
  }
}

void Server::serve(Handlers handlers) {
  impl_->handlers = std::move(handlers);
  if (::pipe(impl_->wake) != 0) {
    std::fprintf(stderr, "[lsp] cannot create the wake-up pipe\n");
    return;
  }
  impl_->work.emplace(impl_->io.get_executor());
  impl_->reader = std::thread([this] { impl_->read_loop(in_fd_); });
  // What the loop holds (messages parsed, answers encoded) is the server's.
  vyn_common::MemoryScope scope(frontend::server_account());
  impl_->io.run();
  impl_->stop.store(true);
  const char b = 1;
  [[maybe_unused]] ssize_t n = ::write(impl_->wake[1], &b, 1);
  impl_->reader.join();
}

}  // namespace vyn_lsp
