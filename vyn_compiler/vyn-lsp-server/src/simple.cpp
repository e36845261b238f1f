/*
 * Answers the editor from the context of the last check that succeeded, and runs the checks that
 * replace it. initialize and didSave reach init_and_publish_diagnostics, which collects a bundle
 * on a worker thread and publishes it back on the serving loop. Navigation and formatting run on
 * the loop without suspending, under within_budget, and read a snapshot of the context, so a check
 * that ends meanwhile cannot free what they use. The context, root path, crate graphs and last
 * bundle are shared between the threads behind poison locks. With no populated context these
 * requests answer null once their parameters pass.
 */
#include "simple.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vyn_common/memory_account.hpp"
#include "vyn_common/meter.hpp"
#include "vyn_interpreter/interpreter.hpp"
#include "vyn_package/git.hpp"
#include "vyn_common/stack.hpp"

namespace vyn_lsp {

namespace fs = std::filesystem;

namespace {

// Atomic because the worker lowers it while the serving thread reads it through work_off_loop.
std::atomic<int> off_loop_count{0};

// Work handed off the serving loop and its answer. The thread fills `answer` and wakes the
// waiting task through a timer of the loop, so nothing of the task itself leaves the loop's
// thread.
template <class R>
struct OffLoop {
  // An expiry at the far end of the clock means the timer does not fire by itself in practice: the
  // wait ends through the cancel that start_off_loop posts.
  explicit OffLoop(const asio::any_io_executor& ex) : done(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer done;
  std::optional<R> answer;
};

// Starts `work` on a thread of its own (with the passes' large stack). An ordinary function,
// not a task: the work and what it holds are moved into the thread here, never passed by
// value through a suspension, so the only owner of each of them is the thread.
// `work` answers every failure of its own; it must not throw.
template <class R, class F>
std::shared_ptr<OffLoop<R>> start_off_loop(const asio::any_io_executor& executor, F work) {
  // Owned by the caller and the thread together, so the answer has a place to go even when the
  // waiting task is destroyed before the work ends.
  auto shared = std::make_shared<OffLoop<R>>(executor);
  // Raised here, before the thread exists, and lowered in the thread after the wake is posted.
  // From the return of this function until then work_off_loop reports true, so main does not
  // mistake a check that has not started yet for no work at all.
  ++off_loop_count;
  std::thread([shared, executor, body = std::move(work)]() mutable {
    shared->answer.emplace(vyn_common::run_with_large_stack([&body] {
      // What the check keeps beside its own run (its answer, the bundle) is the server's.
      vyn_common::MemoryScope scope(frontend::server_account());
      return body();
    }));
    // The timer belongs to the loop: this thread lets go of it before the loop may drop it.
    auto wake = [shared = std::move(shared)] { shared->done.cancel(); };
    // A timer may not be used from two threads at once, so the cancel is posted and runs on the
    // loop. The answer is stored before the post, so the task that the cancel wakes finds it
    // there.
    asio::post(executor, std::move(wake));
    --off_loop_count;
  }).detach();
  return shared;
}

// Waits on the loop for what `start_off_loop` started; `pending` is owned by the caller.
template <class R>
asio::awaitable<R> finish_off_loop(OffLoop<R>& pending) {
  // The cancel completes the wait with an error code. Redirecting it into `ec` keeps that ordinary
  // wake from being thrown as an exception, and the code itself is not looked at: only the
  // presence of the answer ends the loop.
  boost::system::error_code ec;
  while (!pending.answer) {
    co_await pending.done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return std::move(*pending.answer);
}

}  // namespace

bool work_off_loop() { return off_loop_count.load() > 0; }

// For state that can no longer be relied on: a poisoned lock means that another holder failed
// inside it. The message is written first, since abort runs no destructors and gives no later
// chance to say why the process ended.
void fatal(std::string_view message) {
  err_line(message);
  std::abort();
}

// ---- construction and accessors ----------------------------------------------------------

std::shared_ptr<VLspSimple> VLspSimple::create(std::shared_ptr<Client> client) {
  // The context starts as that of an empty program rather than as a null pointer, so readers may
  // dereference it without a check. context_populated is how they learn that there is nothing to
  // answer from; collect_diagnostics_sync returns to the same empty form when it drops a context
  // to win memory.
  auto s = std::make_shared<VLspSimple>();
  s->client = std::move(client);
  s->ctx = std::make_shared<PoisonLock<std::shared_ptr<const Ctx>>>(std::make_shared<const Ctx>(frontend::Program{}));
  s->root_path = std::make_shared<PoisonLock<fs::path>>(fs::path{});
  s->crate_path_graph_cache = std::make_shared<PoisonLock<CrateGraphCache>>(CrateGraphCache{});
  s->last_diagnostics = std::make_shared<PoisonLock<std::optional<DiagnosticBundle>>>(std::nullopt);
  return s;
}

PoisonLock<std::shared_ptr<const Ctx>>::Write VLspSimple::get_ctx_write() const {
  auto guard = ctx->write();
  if (!guard) fatal("ctx write lock poisoned");
  return std::move(*guard);
}

// Copies the shared pointer under the read lock and lets the lock go on return. The caller can
// then read for as long as it likes without holding up set_ctx, and the context it reads lives
// until the last snapshot is dropped, even after a newer one has taken its place.
std::shared_ptr<const Ctx> VLspSimple::ctx_snapshot() const {
  auto guard = ctx->read();
  if (!guard) fatal("ctx read lock poisoned");
  return **guard;
}

std::expected<void, VLspError> VLspSimple::set_ctx(std::unique_ptr<Ctx> context) const {
  // The shared form allocates: made before the lock, and the old context is dropped after it.
  std::shared_ptr<const Ctx> next = std::move(context);
  if (!ctx->update([&](std::shared_ptr<const Ctx>& current) { current.swap(next); })) fatal("ctx write lock poisoned");
  return {};
}

fs::path VLspSimple::get_root_path() const {
  auto guard = root_path->read();
  if (!guard) fatal("root_path read lock poisoned");
  return **guard;
}

// The path is copied before the lock is taken, so an allocation that fails cannot poison it;
// inside there is only a swap. Unlike the context's setters, a poisoned lock here is returned as
// an error, which ends the check and not the process.
std::expected<void, VLspError> VLspSimple::set_root_path(const fs::path& path) const {
  fs::path next = path;
  if (!root_path->update([&](fs::path& current) { current.swap(next); })) {
    return std::unexpected(VLspError::internal(
        "Failed to lock root_path (poisoned): poisoned lock: another task failed inside"));
  }
  return {};
}

// Returns a copy, which the caller may move into a check without emptying the cache. A poisoned
// lock counts as a miss, so the graph is loaded again; the setter that follows such a load is the
// one that aborts on it.
std::optional<CratePathGraph> VLspSimple::get_cached_crate_path_graph(const fs::path& root) const {
  auto guard = crate_path_graph_cache->read();
  if (!guard) return std::nullopt;
  auto it = (*guard)->find(root);
  if (it == (*guard)->end()) return std::nullopt;
  return it->second;
}

void VLspSimple::set_crate_path_graph_cache(fs::path root, CratePathGraph graph) const {
  // One insertion changes nothing when it throws.
  if (!crate_path_graph_cache->update(
          [&](CrateGraphCache& cache) { cache.insert_or_assign(std::move(root), std::move(graph)); })) {
    fatal("lock poisoned");
  }
}

// The swap leaves the former bundle in `next`, which is freed after the lock is released. The same
// pattern serves clear_last_diagnostics, where the value swapped in is empty.
void VLspSimple::set_last_diagnostics(DiagnosticBundle bundle) const {
  std::optional<DiagnosticBundle> next(std::move(bundle));
  if (!last_diagnostics->update([&](std::optional<DiagnosticBundle>& current) { current.swap(next); })) {
    fatal("lock poisoned");
  }
}

// Hands out a copy, so callers can keep using its URI across a suspension while the stored bundle
// is replaced or cleared. A poisoned lock reads as no bundle.
std::optional<DiagnosticBundle> VLspSimple::get_last_diagnostics() const {
  auto guard = last_diagnostics->read();
  if (!guard) return std::nullopt;
  return **guard;
}

void VLspSimple::clear_last_diagnostics() const {
  std::optional<DiagnosticBundle> old;
  if (!last_diagnostics->update([&](std::optional<DiagnosticBundle>& current) { current.swap(old); })) {
    fatal("lock poisoned");
  }
}

std::expected<FileId, VLspError> VLspSimple::resolve_file_id(const fs::path& path) const {
  auto guard = ctx->read();
  if (!guard) fatal("ctx read lock poisoned");
  if (auto id = (**guard)->program().file_resolver.resolve_id(path)) return *id;
  return std::unexpected(VLspError::file_id_not_found(path));
}

bool VLspSimple::context_populated() const {
  auto guard = ctx->read();
  if (!guard) fatal("ctx read lock poisoned");
  return is_populated(***guard);
}

// ---- debug forms -----------------------------------------------------------------------------

namespace {

// Puts an underscore before each ASCII capital and lowers it: "textDocument" becomes
// "text_document". Runs of capitals are split letter by letter, so "rootURI" would become
// "root_u_r_i".
std::string snake(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// Renders into `out` until it holds `limit` bytes: the rest is left out (the parameters of
// a notification may be as long as its message).
void render(std::string& out, const json& v, bool pretty, int depth, std::string_view key, std::size_t limit) {
  // The limit is measured against the whole of `out`, including what stood there before the call.
  // It is a stopping point and not an exact length, since separators, quotes and closing brackets
  // may still be added past it. An object or array cut before its last item returns without its
  // closing bracket.
  if (out.size() >= limit) return;
  const std::string pad(pretty ? 4 * (depth + 1) : 0, ' ');
  const std::string close_pad(pretty ? 4 * depth : 0, ' ');
  if (v.is_null()) {
    out += "None";
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // The subtraction cannot wrap, because a full `out` has already returned above. The URI form
    // is used only when the whole string fitted; a URI that was cut is shown as plain quoted text.
    const std::string_view part = std::string_view(s).substr(0, limit - out.size());
    out += key == "uri" && part.size() == s.size() ? uri_debug(s) : quote_text(part);
  } else if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += pretty ? "{\n" : "{ ";
    bool first = true;
    for (const auto& [k, item] : v.items()) {
      if (out.size() >= limit) return;
      if (!pretty && !first) out += ", ";
      first = false;
      // A key is cut before it is rendered, as a value is: it may be as long as the message.
      // The room is what is left once the separator and the pad are in, which may be none.
      out += pad;
      const std::size_t room = out.size() < limit ? limit - out.size() : 0;
      out += snake(std::string_view(k).substr(0, room));
      out += ": ";
      render(out, item, pretty, depth + 1, k, limit);
      if (pretty) out += ",\n";
    }
    out += pretty ? close_pad + "}" : " }";
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += pretty ? "[\n" : "[";
    bool first = true;
    for (const auto& item : v) {
      if (out.size() >= limit) return;
      if (!pretty && !first) out += ", ";
      first = false;
      out += pad;
      // Array items are rendered with an empty key, so a string directly inside an array is not
      // shown in the URI form.
      render(out, item, pretty, depth + 1, {}, limit);
      if (pretty) out += ",\n";
    }
    out += pretty ? close_pad + "]" : "]";
  } else {
    out += v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

}  // namespace

// Parameters that are not an object, absent ones included, are shown as an empty object. With
// `pretty` off, the record DidCloseTextDocumentParams over a textDocument holding a uri gives
// "DidCloseTextDocumentParams { text_document: { uri: ... } }". The record's own length is added
// to the bound, so it takes nothing from the room for the parameters.
std::string debug_params(std::string_view record, const json& params, bool pretty) {
  std::string out(record);
  out += ' ';
  render(out, params.is_object() ? params : json::object(), pretty, 0, {}, out.size() + kTraceBound);
  return out;
}

// ---- parameters ---------------------------------------------------------------------------

namespace {

RpcError invalid_params(std::string why) { return RpcError{rpc::kInvalidParams, "Invalid params: " + why}; }

// A URI longer than any local file's is refused before it is copied, parsed or quoted.
std::optional<RpcError> overlong_uri(std::string_view name, const json& uri) {
  // get_ref throws on a value that is not a string, so callers test is_string first. A URI of
  // exactly kMaxUriBytes still passes.
  const std::size_t n = uri.get_ref<const std::string&>().size();
  if (n <= kMaxUriBytes) return std::nullopt;
  return invalid_params(std::string(name) + " of " + std::to_string(n) + " bytes is longer than a file's URI can be (" +
                        std::to_string(kMaxUriBytes) + ")");
}

// Each level is tested for its type before the next one is looked up, and the length before the
// text is copied out, so a malformed message ends as an InvalidParams answer and not as a JSON
// exception. The other parameter readers here build on this one.
std::expected<std::string, RpcError> document_uri(const json& params) {
  if (!params.is_object()) return std::unexpected(invalid_params("params must be an object"));
  auto td = params.find("textDocument");
  if (td == params.end() || !td->is_object()) return std::unexpected(invalid_params("textDocument must be an object"));
  auto uri = td->find("uri");
  if (uri == td->end() || !uri->is_string()) return std::unexpected(invalid_params("textDocument.uri must be a string"));
  if (auto too_long = overlong_uri("textDocument.uri", *uri)) return std::unexpected(std::move(*too_long));
  return uri->get<std::string>();
}

// A JSON value may store a non-negative integer as signed or as unsigned, so both forms are
// accepted. A negative number gives nothing, and so does any number stored as floating point: 3 is
// accepted, -1 and 3.0 are not.
std::optional<std::uint64_t> unsigned_of(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A position as the request states it, not yet compared with any text: the line may lie past the
// end of the file.
struct DocumentPosition {
  std::string uri;
  std::uint64_t line = 0;
  std::uint64_t character = 0;
};

std::expected<DocumentPosition, RpcError> document_position(const json& params) {
  auto uri = document_uri(params);
  if (!uri) return std::unexpected(uri.error());
  auto pos = params.find("position");
  if (pos == params.end() || !pos->is_object()) return std::unexpected(invalid_params("position must be an object"));
  auto line = pos->find("line");
  auto character = pos->find("character");
  // A missing member and one of the wrong type both leave these empty, so the two cases share one
  // error message.
  std::optional<std::uint64_t> l, c;
  if (line != pos->end()) l = unsigned_of(*line);
  if (character != pos->end()) c = unsigned_of(*character);
  if (!l || !c) return std::unexpected(invalid_params("position.line and position.character must be unsigned integers"));
  return DocumentPosition{std::move(*uri), *l, *c};
}

// Notifications with unusable parameters are dropped with a line on standard error.
std::optional<std::string> notification_uri(std::string_view method, const json& params) {
  // A JSON-RPC notification has no reply, so the error that a request would return can only be
  // logged here.
  auto uri = document_uri(params);
  if (!uri) {
    err_line("[lsp] " + std::string(method) + " dropped: " + uri.error().message);
    return std::nullopt;
  }
  return std::move(*uri);
}

std::string optional_uri_debug(const std::optional<std::string>& uri) {
  return uri ? "Some(" + uri_debug(*uri) + ")" : "None";
}

// The bound in debug_params applies to each diagnostic separately, so the length of the whole text
// still grows with the number of diagnostics.
std::string diagnostics_debug(const json& list) {
  std::string out = "[";
  bool first = true;
  for (const auto& d : list) {
    if (!first) out += ", ";
    first = false;
    out += debug_params("Diagnostic", d, false);
  }
  return out + "]";
}

json location_json(const std::string& uri, const LspRange& range) {
  return json{{"uri", uri}, {"range", to_json(range)}};
}

// The URI of a file for an answer: the request's own when it names the same path.
std::optional<std::string> answer_uri(const fs::path& path, const fs::path& request_path, const std::string& request_uri) {
  // One file can be spelled as a URI in several ways, for instance with different
  // percent-encoding. Giving back the request's own spelling lets the editor recognise the
  // document it already has open.
  if (path == request_path) return request_uri;
  return path_to_uri(path);
}

}  // namespace

// ---- the check ------------------------------------------------------------------------------

std::expected<frontend::CheckedWorkspace, LspCheckError> typecheck_lsp(CratePathGraph graph) {
  // Kept apart from the kind of failure, because a check that ran out of memory can also surface
  // as a parse or type error with a location. collect_diagnostics_sync decides on this flag, not
  // on the kind, whether to try again.
  bool ran_out = false;
  auto checked = frontend::check_workspace(std::move(graph), &ran_out);
  if (checked) return std::move(*checked);
  LspCheckError out;
  out.ran_out_of_memory = ran_out;
  std::visit(
      [&](auto& f) {
        using F = std::decay_t<decltype(f)>;
        // The diagnostic is made while the failure still owns the program, or the context, that
        // the error is described against. Both are dropped when this function returns, so only the
        // finished diagnostic may leave it.
        if constexpr (std::is_same_v<F, frontend::ParseFailure>) {
          out.kind = LspCheckError::Kind::Parse;
          out.diagnostic = parse_error_to_diagnostic(f.error, *f.program);
        } else if constexpr (std::is_same_v<F, frontend::StorageFailure> || std::is_same_v<F, frontend::MemoryFailure> ||
                             std::is_same_v<F, frontend::InternalFailure>) {
          out.kind = LspCheckError::Kind::Message;
          out.message = f.message;
        } else {
          out.kind = LspCheckError::Kind::Type;
          out.diagnostic = typecheck_error_to_diagnostic(f.error, *f.ctx);
        }
      },
      checked.error());
  return std::unexpected(std::move(out));
}

// Runs on the worker thread. An error is returned only when there was nothing to check: the root
// could not be stored or the crate graph not loaded. A check that fails is a normal result, a
// bundle with one diagnostic. The context is replaced on success, so a program with an error
// leaves navigation working on the last good one, except where memory forces that one out.
std::expected<DiagnosticBundle, VLspError> VLspSimple::collect_diagnostics_sync(const fs::path& root) const {
  if (auto set = set_root_path(root); !set) return std::unexpected(set.error());
  std::optional<CratePathGraph> graph = get_cached_crate_path_graph(root);
  if (graph) {
    trace("message", quote_text("Using cached crate graph"));
  } else {
    trace("message", quote_text("Cannot find cached crate graph, creating a new one"));
    auto loaded = frontend::load_crate_path_graph(root);
    if (!loaded) {
      // Indexed by the numeric value of LoadStage, so the entries must stay in the order of that
      // enum: ManifestFile is 1 and picks "Failed to get manifest file: ". A new stage needs its
      // prefix here too.
      static constexpr const char* kPrefix[] = {"Failed to find manifest root: ", "Failed to get manifest file: ",
                                                "Failed to resolve workspace: "};
      return std::unexpected(VLspError::internal(kPrefix[static_cast<int>(loaded.error().stage)] + loaded.error().message));
    }
    // The cache takes a copy and the check consumes the original. Later checks of the same root
    // find this entry and do not load the workspace again.
    set_crate_path_graph_cache(root, *loaded);
    graph = std::move(*loaded);
  }

  // The server holds one budget: the last good context and the check share it. A check that
  // does not fit beside the context runs once more without it, as it would have alone.
  std::optional<CratePathGraph> again;
  // typecheck_lsp consumes its graph, so a second run needs a copy made beforehand. It is made
  // only when a context is loaded: without one there is nothing to drop, and a second run would
  // have no more room than the first.
  if (context_populated()) again = *graph;
  auto result = typecheck_lsp(std::move(*graph));
  if (!result && result.error().ran_out_of_memory && again) {
    err_line("[diagnostics] The check does not fit beside the last good context: dropped, the check runs again");
    (void)set_ctx(std::make_unique<Ctx>(frontend::Program{}));
    // There is no third run: if this one fails too, its error is reported like any other. The old
    // context is gone by then, so navigation answers null until a check succeeds. A request that
    // still holds a snapshot keeps the old context's memory until it ends.
    result = typecheck_lsp(std::move(*again));
  }
  if (result) {
    err_line("typecheck_lsp success");
    (void)set_ctx(std::move(result->ctx));
    // A bundle without a URI stands for success: check_and_publish takes it as the order to clear
    // what was published before.
    return DiagnosticBundle{};
  }
  const LspCheckError& e = result.error();
  const std::optional<std::string> root_uri = path_to_uri(get_root_path());
  DiagnosticBundle bundle;
  // One character wide, the first of the first line, for failures that have no location of their
  // own.
  const LspRange start_range{{0, 0}, {0, 1}};
  if (e.kind == LspCheckError::Kind::Message) {
    bundle.uri = root_uri;
    bundle.diagnostics.push_back(make_diagnostic(start_range, e.message));
    return bundle;
  }
  const ErrorDiagnostic& d = e.diagnostic;
  // An error without a file of its own is shown at the start of the root directory.
  bundle.uri = d.path ? path_to_uri(*d.path) : root_uri;
  // A range counts only together with its path. Without a path the diagnostic goes to the root's
  // URI, where a range taken from some other text would mean nothing.
  const LspRange range = d.path && d.range ? *d.range : start_range;
  bundle.diagnostics.push_back(make_diagnostic(range, d.message));
  err_line("typecheck_lsp failed: uri = " + optional_uri_debug(bundle.uri) + ", message = " + d.message);
  return bundle;
}

// The work given to start_off_loop must not throw, since an exception that leaves a thread's
// function ends the process. Standard exceptions, a failed allocation among them, become an
// ordinary error here, which check_and_publish then logs.
std::expected<DiagnosticBundle, VLspError> VLspSimple::collect_diagnostics_guarded(const fs::path& root) const {
  try {
    return collect_diagnostics_sync(root);
  } catch (const std::exception& e) {
    return std::unexpected(VLspError::internal(std::string("the check failed: ") + e.what()));
  }
}

// In the protocol a published list replaces the one before it for the same URI, so an empty list
// removes the marks. The stored bundle is cleared before the publish can suspend; a didOpen
// handled in between then finds nothing old to publish again.
asio::awaitable<void> VLspSimple::clear_cached_diagnostics() {
  auto last = get_last_diagnostics();
  if (!last || !last->uri) co_return;
  clear_last_diagnostics();
  err_line("[diagnostics] Clearing cached diagnostics for " + uri_debug(*last->uri));
  json empty = json::array();
  co_await client->publish_diagnostics(*last->uri, std::move(empty));
}

// Lets one check run at a time. A call that arrives during a check only leaves a mark and returns
// at once, without waiting for a result; however many arrive, they add one further round. Three
// saves during a running check therefore lead to one more check, not three. Both flags are plain
// members because they are touched on the loop's thread only.
asio::awaitable<void> VLspSimple::init_and_publish_diagnostics(fs::path root) {
  if (check_running_) {
    recheck_pending_ = true;
    co_return;
  }
  check_running_ = true;
  // Resets the flag on every way out, including an exception or the destruction of a suspended
  // task. A flag left set would turn each later call into a mere mark, and no check would run
  // again.
  struct Running {
    VLspSimple* s;
    ~Running() { s->check_running_ = false; }
  } running{this};
  for (;;) {
    // Cleared before the check starts, not after it ends: a save that arrives while the check is
    // suspended must still be seen by the test below.
    recheck_pending_ = false;
    co_await check_and_publish(root);
    if (!recheck_pending_) break;
    root = get_root_path();
  }
}

asio::awaitable<void> VLspSimple::check_and_publish(fs::path root) {
  using Collected = std::expected<DiagnosticBundle, VLspError>;
  // The worker is detached and may outlive this task, so it owns a reference to the object and its
  // own copy of the root, and borrows nothing from the task's frame.
  auto self = shared_from_this();
  const auto executor = co_await asio::this_coro::executor;
  const auto pending = start_off_loop<Collected>(
      executor, [self, root]() -> Collected { return self->collect_diagnostics_guarded(root); });
  // The task is suspended here while the worker runs, so the loop goes on serving other messages,
  // which see the previous context until the worker replaces it.
  auto collected = co_await finish_off_loop(*pending);
  if (!collected) {
    const VLspError& e = collected.error();
    err_line("[diagnostics] Failed to collect diagnostics: " + e.debug());
    auto last = get_last_diagnostics();
    // Without a new result the old marks can no longer be vouched for, so they are withdrawn
    // before the failure is reported. `last` is a copy, so its URI stays valid across the
    // suspension.
    if (last && last->uri) {
      json empty = json::array();
      co_await client->publish_diagnostics(*last->uri, std::move(empty));
      clear_last_diagnostics();
      err_line("[diagnostics] Cleared previous diagnostics due to failure");
    }
    std::string text = "Context error: " + e.what();
    // Message type 1 is Error in the protocol.
    co_await client->log_message(1, std::move(text));
    co_return;
  }
  DiagnosticBundle bundle = std::move(*collected);
  err_line("[diagnostics] Start publishing diagnostics");
  err_line("[diagnostics] URI: " + optional_uri_debug(bundle.uri));
  err_line("[diagnostics] Payload: " + diagnostics_debug(bundle.diagnostics));
  if (bundle.uri) {
    // The publish takes its list by value and the bundle is stored right afterwards, so the list
    // is copied and not moved out. The stored bundle is what didOpen publishes again.
    json list = bundle.diagnostics;
    co_await client->publish_diagnostics(*bundle.uri, std::move(list));
    set_last_diagnostics(std::move(bundle));
    err_line("[diagnostics] Publish finished");
  } else {
    co_await clear_cached_diagnostics();
    err_line("[diagnostics] No URI in bundle, skipping publish and clearing cache");
  }
}

// Both URIs are normalised for the comparison, since the editor may spell a file differently from
// path_to_uri. The list is then published under the spelling the editor has just used, which is
// the one its open document goes by.
asio::awaitable<void> VLspSimple::maybe_publish_cached_diagnostics(std::string uri) {
  auto last = get_last_diagnostics();
  if (!last || !last->uri || normalize_uri(*last->uri) != normalize_uri(uri)) co_return;
  err_line("[diagnostics] Re-publishing cached diagnostics for " + uri_debug(uri));
  json list = last->diagnostics;
  co_await client->publish_diagnostics(uri, std::move(list));
}

// ---- lifecycle --------------------------------------------------------------------------------

json server_capabilities() {
  // A change value of 2 is incremental sync: the editor sends edits, not whole texts, and
  // did_change drops them. Checks start at initialize and on save. Completion and rename have
  // handlers that answer null, and they are not announced here.
  return json{{"textDocumentSync",
               {{"openClose", true}, {"change", 2}, {"willSave", false}, {"willSaveWaitUntil", false}, {"save", true}}},
              {"hoverProvider", true},
              {"definitionProvider", true},
              {"referencesProvider", true},
              {"documentFormattingProvider", true}};
}

asio::awaitable<RpcResult> VLspSimple::initialize(json params) {
  if (!params.is_object()) co_return std::unexpected(invalid_params("params must be an object"));
  auto root = params.find("rootUri");
  // The protocol lets an editor send a null rootUri when no folder is open. This server has
  // nothing to check without a root, so null is refused in the same way as a missing member.
  if (root == params.end() || root->is_null()) {
    err_line("Missing root_uri in InitializeParams");
    co_return std::unexpected(RpcError{rpc::kInvalidParams, "Missing root_uri in InitializeParams"});
  }
  if (!root->is_string()) co_return std::unexpected(invalid_params("rootUri must be a string or null"));
  if (auto too_long = overlong_uri("rootUri", *root)) {
    err_line(too_long->message);
    co_return std::unexpected(std::move(*too_long));
  }
  const std::string uri = root->get<std::string>();
  auto path = uri_to_path(uri);
  if (!path) {
    std::string text = "Failed to convert root_uri " + uri_debug(uri) + " to file path";
    err_line(text);
    co_return std::unexpected(RpcError{rpc::kInvalidParams, std::move(text)});
  }
  // The first check, the workspace's loading and fetches with it, ends by the run's deadline.
  co_await init_and_publish_diagnostics(*path);
  // The answer does not depend on how the check went: check_and_publish reports its failures
  // itself and returns normally. An editor that opens a program with errors, or one whose
  // workspace cannot be loaded, still gets a running server.
  co_return json{{"capabilities", server_capabilities()}};
}

asio::awaitable<RpcResult> VLspSimple::shutdown(json) {
  trace("message", quote_text("shutdown!"));
  co_return json(nullptr);
}

asio::awaitable<void> VLspSimple::initialized(json) {
  trace("message", quote_text("initialized!"));
  co_return;
}

// Edits are not tracked. Positions in later requests are therefore read against the text held by
// the checked context, not against what the editor shows before a save.
asio::awaitable<void> VLspSimple::did_change(json) { co_return; }

asio::awaitable<void> VLspSimple::did_close(json params) {
  trace("message", quote_text("did_close: " + debug_params("DidCloseTextDocumentParams", params, false)));
  co_return;
}

RpcResult VLspSimple::completion_now(const json& params) const {
  trace("params", debug_params("CompletionParams", params, true));
  return json(nullptr);
}

RpcResult VLspSimple::rename_now(const json& params) const {
  trace("params", debug_params("RenameParams", params, true));
  return json(nullptr);
}

asio::awaitable<void> VLspSimple::did_change_configuration(json) {
  trace("message", quote_text("configuration changed!"));
  co_return;
}

asio::awaitable<void> VLspSimple::did_change_workspace_folders(json) {
  trace("message", quote_text("workspace folders changed!"));
  co_return;
}

asio::awaitable<void> VLspSimple::did_change_watched_files(json) {
  trace("message", quote_text("watched files have changed!"));
  co_return;
}

// ---- documents -------------------------------------------------------------------------------

asio::awaitable<void> VLspSimple::did_open(json params) {
  trace("message", quote_text("did_open: " + debug_params("DidOpenTextDocumentParams", params, false)));
  auto uri = notification_uri("textDocument/didOpen", params);
  if (!uri) co_return;
  co_await maybe_publish_cached_diagnostics(std::move(*uri));
}

asio::awaitable<void> VLspSimple::did_save(json params) {
  trace("message", quote_text("did_save: " + debug_params("DidSaveTextDocumentParams", params, false)));
  auto uri = notification_uri("textDocument/didSave", params);
  if (!uri) co_return;
  auto path = try_uri_to_path(*uri);
  if (!path) {
    err_line(uri_debug(*uri) + " to_file_path error");
    co_return;
  }
  {
    // The inner scope matters: the snapshot must be gone before the check is awaited. Held any
    // longer, it would keep the old context in memory for the whole check, even where
    // collect_diagnostics_sync drops that context to make room.
    const std::shared_ptr<const Ctx> snapshot = ctx_snapshot();
    const Ctx& c = *snapshot;
    // A saved file that the checked program does not contain starts no check. With no populated
    // context it is not known which files belong to the program, so any saved file may start one.
    if (is_populated(c) && !c.program().file_resolver.resolve_id(*path)) {
      err_line(uri_debug(*uri) + " not found in file_resolver");
      co_return;
    }
  }
  fs::path root = get_root_path();
  trace("message", quote_text("did_save prepare init: {:?}"));
  trace("root_path", debug_path(root));
  co_await init_and_publish_diagnostics(std::move(root));
  trace("message", quote_text("did_save init Success"));
  trace("message", quote_text("Saved file: " + *uri));
}

// ---- navigation -----------------------------------------------------------------------------

std::expected<std::optional<VLspSimple::PositionRequest>, RpcError> VLspSimple::position_request(
    const json& params) const {
  // There are three outcomes: an error, an empty optional when no context is populated yet, which
  // callers turn into null, and a resolved position. Parameters are read first, so a malformed
  // request is refused even before the first successful check.
  auto request = document_position(params);
  if (!request) return std::unexpected(request.error());
  if (!context_populated()) return std::nullopt;
  auto path = uri_to_path(request->uri);
  if (!path) return std::unexpected(VLspError::uri_to_path(request->uri).to_rpc());
  auto file = resolve_file_id(*path);
  if (!file) return std::unexpected(file.error().to_rpc());
  return PositionRequest{std::move(request->uri), *path, Position{*file, request->line, request->character}};
}

RpcResult VLspSimple::goto_definition_now(const json& params) const {
  auto resolved = position_request(params);
  if (!resolved) return std::unexpected(resolved.error());
  if (!*resolved) return json(nullptr);
  const auto& [request_uri, path, position] = **resolved;
  const FileId file = position.file_id;
  trace("message", quote_text("goto position: " + debug_string(position)));

  // `c` refers into the snapshot, so the snapshot has to stay in scope until the answer has been
  // built.
  const std::shared_ptr<const Ctx> snapshot = ctx_snapshot();
  const Ctx& c = *snapshot;
  auto text = file_text(c, file);
  if (!text) {
    trace("message", quote_text("goto definition: failed to map position to location"));
    return json(nullptr);
  }
  const std::uint64_t offset = offset_from_position(*text, position);
  // The lookup takes a span, so the cursor becomes one a single unit wide: offset 42 is asked as
  // 42 to 43.
  const Location query{file, offset, offset + 1};
  trace("message", quote_text("goto: source loc " + vyn_ast::debug_string(query)));
  auto target = vyn_lsp::goto_definition(c, query);
  if (!target) {
    trace("message", quote_text("goto definition: target not found"));
    return json(nullptr);
  }
  trace("message", quote_text("goto: target location " + vyn_ast::debug_string(*target)));
  // The target may lie in another file than the request, so its offsets are turned into lines with
  // that file's own text.
  auto target_text = file_text(c, target->file_id);
  if (!target_text) {
    return std::unexpected(
        VLspError::internal("Cannot resolve file content for file_id: " + vyn_common::to_string(target->file_id)).to_rpc());
  }
  const LspRange range = span_to_range(*target, *target_text);
  auto target_path = file_path(c, target->file_id);
  if (!target_path) return std::unexpected(VLspError::internal("Cannot resolve path for target file_id").to_rpc());
  auto uri = answer_uri(*target_path, path, request_uri);
  if (!uri) return std::unexpected(VLspError::invalid_uri("Invalid target file path").to_rpc());
  return location_json(*uri, range);
}

RpcResult VLspSimple::references_now(const json& params) const {
  auto resolved = position_request(params);
  if (!resolved) return std::unexpected(resolved.error());
  if (!*resolved) return json(nullptr);
  const auto& [request_uri, path, position] = **resolved;
  const FileId file = position.file_id;

  const std::shared_ptr<const Ctx> snapshot = ctx_snapshot();
  const Ctx& c = *snapshot;
  auto text = file_text(c, file);
  if (!text) return std::unexpected(VLspError::internal("Cannot find location for position").to_rpc());
  const std::uint64_t offset = offset_from_position(*text, position);
  const Location query{file, offset, offset + 1};
  // With a maximum of 100 the search is asked for 101 places. SIZE_MAX is passed on as it is,
  // because adding one would wrap it to zero.
  const std::size_t max = max_references_from_environment();
  // One more than the answer lists: the query's own place is left out below.
  auto found = find_all_references(c, query, true, false, max == SIZE_MAX ? max : max + 1);
  if (!found) return json(nullptr);
  json out = json::array();
  // Each file's lines are found once: a position found from the start of its text for every
  // location made a large answer take minutes.
  struct FileLines {
    // `lines` is filled only after `uri` has been, so testing `lines` is enough before using both.
    // An entry with neither stands for a file without text, path or URI: it stays in the map, its
    // locations are skipped and the file is not looked up again.
    std::optional<std::string> uri;
    std::optional<LineIndex> lines;
  };
  std::unordered_map<std::uint64_t, FileLines> files;
  const auto* account = vyn_common::MemoryAccount::current();
  for (const Location& l : *found) {
    if (l == query) continue;
    // The current account is the one within_budget opened for this request. Leaving the loop early
    // does not send a shortened list: within_budget sees the same stop reason and refuses the
    // request as a whole.
    if (account != nullptr && account->stop_reason() != vyn_common::RunStop::None) break;
    auto [at, fresh] = files.try_emplace(l.file_id.value);
    FileLines& f = at->second;
    if (fresh) {
      auto t = file_text(c, l.file_id);
      auto p = file_path(c, l.file_id);
      if (t && p) {
        f.uri = answer_uri(*p, path, request_uri);
        if (f.uri) f.lines.emplace(*t);
      }
    }
    if (!f.lines) continue;
    // Tested after the skips and before the push, so the note is written only when a further
    // location would really have been listed. Exactly `max` locations and nothing more give a full
    // answer without a note.
    if (out.size() == max) {
      err_line("[references] the answer is cut at " + std::to_string(max) + " locations (" + kMaxReferencesSetting + ")");
      break;
    }
    out.push_back(location_json(*f.uri, f.lines->range(l)));
  }
  return out;
}

RpcResult VLspSimple::hover_now(const json& params) const {
  auto resolved = position_request(params);
  if (!resolved) return std::unexpected(resolved.error());
  if (!*resolved) return json(nullptr);
  const auto& [request_uri, path, position] = **resolved;
  const FileId file = position.file_id;

  const std::shared_ptr<const Ctx> snapshot = ctx_snapshot();
  const Ctx& c = *snapshot;
  auto text = file_text(c, file);
  if (!text) return std::unexpected(VLspError::internal("Failed to convert position to location").to_rpc());
  const std::uint64_t offset = offset_from_position(*text, position);
  auto shown = vyn_lsp::hover(c, Location{file, offset, offset + 1});
  // A place with nothing to show is an ordinary null answer; only a file whose text cannot be
  // found is an error.
  if (!shown) return json(nullptr);
  return json{{"contents", {{"kind", "markdown"}, {"value", "**Type**: `" + bounded_text(std::move(*shown)) + "`"}}}};
}

namespace {

RpcError budget_refusal(std::string text) {
  return RpcError{rpc::kInternalError, "error[BudgetExceeded]: " + std::move(text)};
}

// Bytes a text takes as a JSON string: control characters are written as six.
std::uint64_t encoded_size(std::string_view text) {
  // Starts at 2 for the surrounding quotes. A text of the letter a, a quote and a newline counts 2
  // + 1 + 2 + 2 = 7. The cast to unsigned keeps the bytes of non-ASCII characters, negative in a
  // signed char, from being taken for control characters.
  std::uint64_t n = 2;
  for (const char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    n += u < 0x20 ? (ch == '\n' || ch == '\t' || ch == '\r' || ch == '\b' || ch == '\f' ? 2 : 6)
                  : (ch == '"' || ch == '\\' ? 2 : 1);
  }
  return n;
}

}  // namespace

RpcResult VLspSimple::formatting_now(const json& params) const {
  auto uri = document_uri(params);
  if (!uri) return std::unexpected(uri.error());
  if (!context_populated()) return json(nullptr);
  auto path = uri_to_path(*uri);
  if (!path) return std::unexpected(VLspError::uri_to_path(*uri).to_rpc());
  std::expected<std::string, std::string> formatted;
  // The answer is one edit that replaces the document from its start to this point, which is
  // chosen to lie beyond the end of ordinary files. Longer texts move it further below.
  LspPosition end{100000, 1000};
  {
    // The formatter's output may be larger than memory allows: it works on a snapshot, so
    // its failure is this request's answer and the context stays for the next.
    const std::shared_ptr<const Ctx> snapshot = ctx_snapshot();
    const Ctx& c = *snapshot;
    // Bounded by the run's text setting, as `pelko fmt` is, and so is the answer it becomes.
    vyn_common::Meter meter(vyn_interpreter::Budgets::from_environment().value_or(vyn_interpreter::Budgets{}).limits());
    auto r = c.format_file(*path, &meter);
    // Text within the limit can still exceed it once encoded, since each newline, quote and
    // backslash takes two bytes in JSON. The encoded size is therefore measured before the answer
    // is built.
    if (r && encoded_size(*r) > meter.limit(vyn_common::Resource::Bytes)) {
      const vyn_common::Resource bytes = vyn_common::Resource::Bytes;
      return std::unexpected(
          budget_refusal(meter.message(bytes) + " (a budget set by " + vyn_common::Meter::setting(bytes) + ")"));
    }
    if (r) {
      formatted = std::move(*r);
      // A longer checked text would keep its tail after the edit: end past its last line.
      if (auto id = c.program().file_resolver.resolve_id(*path)) {
        const std::string_view text = c.program().file_resolver.text(*id);
        const LspPosition last = offset_to_position(text.size(), text);
        if (last.line > end.line || (last.line == end.line && last.character > end.character)) {
          std::uint64_t lines = 0;
          for (char ch : text) lines += ch == '\n';
          if (!text.empty() && text.back() != '\n') ++lines;
          end = LspPosition{static_cast<std::uint32_t>(lines + 1), 0};
        }
      }
    } else {
      formatted = std::unexpected(r.error().what());
    }
  }
  if (!formatted) return std::unexpected(VLspError::internal("format_file failed: " + formatted.error()).to_rpc());
  json edit = {{"range", to_json(LspRange{{0, 0}, end})}, {"newText", std::move(*formatted)}};
  json out = json::array();
  out.push_back(std::move(edit));
  return out;
}

// ---- requests under their own budgets ----------------------------------------------------

namespace {

// One request is one run: what it allocates (the answer with it) is charged to an account of
// its own within the server's, and PELKO_MAX_SECONDS bounds it, so that one costly answer
// is refused alone and the next request finds the server as before. The work runs here on
// the serving loop without suspending, so nothing else is charged to the account.
template <class F>
RpcResult within_budget(F&& work) {
  using vyn_common::MemoryAccount;
  using vyn_common::RunDeadline;
  // The request's account has the same limit as the server's and is charged within it, so a
  // request is held to what the context and other work leave free.
  MemoryAccount& whole = frontend::server_account();
  const auto seconds =
      RunDeadline::budget_from_environment().value_or(std::chrono::seconds(RunDeadline::kDefaultSeconds));
  MemoryAccount account(whole.budget(), &whole);
  std::optional<RpcResult> out = vyn_common::run_within(account, seconds, std::forward<F>(work));
  // The stop reason is examined before the result, because work that overran its budget may still
  // have returned a value, perhaps one cut short as in references_now. Such a value is discarded
  // in favour of the refusal.
  switch (account.stop_reason()) {
    case vyn_common::RunStop::Memory: return std::unexpected(budget_refusal(account.refusal()));
    case vyn_common::RunStop::Time:
      return std::unexpected(
          budget_refusal(RunDeadline::message(seconds) + " (a budget set by " + RunDeadline::setting() + ")"));
    case vyn_common::RunStop::None: break;
  }
  // Within the budget, the process itself had no more to give.
  if (!out) return std::unexpected(RpcError{rpc::kInternalError, "Internal error: the request ran out of memory"});
  return std::move(*out);
}

}  // namespace

asio::awaitable<RpcResult> VLspSimple::completion(json params) {
  // Capturing `params` by reference is sound because the work finishes inside this expression,
  // while the task's frame still holds them. Work that suspended or moved to another thread would
  // need its own copy.
  co_return within_budget([&] { return completion_now(params); });
}
asio::awaitable<RpcResult> VLspSimple::rename(json params) {
  co_return within_budget([&] { return rename_now(params); });
}
asio::awaitable<RpcResult> VLspSimple::goto_definition(json params) {
  co_return within_budget([&] { return goto_definition_now(params); });
}
asio::awaitable<RpcResult> VLspSimple::references(json params) {
  co_return within_budget([&] { return references_now(params); });
}
asio::awaitable<RpcResult> VLspSimple::hover(json params) {
  co_return within_budget([&] { return hover_now(params); });
}
asio::awaitable<RpcResult> VLspSimple::formatting(json params) {
  co_return within_budget([&] { return formatting_now(params); });
}

// ---- the method table -----------------------------------------------------------------------

Handlers VLspSimple::handlers(std::shared_ptr<VLspSimple> s) {
  // Every handler that calls into the object holds a shared reference to it, so the object lives
  // at least as long as the table. The parameters are moved through to the task, which keeps them
  // in its own frame across suspensions.
  Handlers h;
  h.initialize = [s](json p) { return s->initialize(std::move(p)); };
  h.shutdown = [s](json p) { return s->shutdown(std::move(p)); };
  h.requests["textDocument/definition"] = [s](json p) { return s->goto_definition(std::move(p)); };
  h.requests["textDocument/references"] = [s](json p) { return s->references(std::move(p)); };
  h.requests["textDocument/hover"] = [s](json p) { return s->hover(std::move(p)); };
  h.requests["textDocument/formatting"] = [s](json p) { return s->formatting(std::move(p)); };
  h.requests["textDocument/completion"] = [s](json p) { return s->completion(std::move(p)); };
  h.requests["textDocument/rename"] = [s](json p) { return s->rename(std::move(p)); };
  // The process is about to end: its fetches go first.
  h.exit_coming = [] { vyn_package::end_clones(); };
  h.notifications["initialized"] = [s](json p) { return s->initialized(std::move(p)); };
  h.notifications["textDocument/didOpen"] = [s](json p) { return s->did_open(std::move(p)); };
  h.notifications["textDocument/didSave"] = [s](json p) { return s->did_save(std::move(p)); };
  h.notifications["textDocument/didChange"] = [s](json p) { return s->did_change(std::move(p)); };
  h.notifications["textDocument/didClose"] = [s](json p) { return s->did_close(std::move(p)); };
  h.notifications["workspace/didChangeConfiguration"] = [s](json p) { return s->did_change_configuration(std::move(p)); };
  h.notifications["workspace/didChangeWorkspaceFolders"] = [s](json p) {
    return s->did_change_workspace_folders(std::move(p));
  };
  h.notifications["workspace/didChangeWatchedFiles"] = [s](json p) { return s->did_change_watched_files(std::move(p)); };
  return h;
}

}  // namespace vyn_lsp
