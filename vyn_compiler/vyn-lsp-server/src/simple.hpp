#pragma once
// The server record and every protocol handler.

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "error.hpp"
#include "framework.hpp"
#include "frontend.hpp"
#include "utils.hpp"

namespace vyn_lsp {

// Stops the server: a broken invariant of the server itself.
[[noreturn]] void fatal(std::string_view message);

// A reader-writer lock that records poisoning: a write guard left by an exception marks
// the lock poisoned for everyone after.
template <class T>
class PoisonLock {
 public:
  explicit PoisonLock(T value) : value_(std::move(value)) {}

  class Read {
   public:
    explicit Read(const PoisonLock& l) : lock_(l.mutex_), value_(&l.value_) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };
  class Write {
   public:
    explicit Write(PoisonLock& l) : owner_(&l), lock_(l.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Write() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    Write(Write&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Write& operator=(Write&&) = delete;
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    PoisonLock* owner_;
    std::unique_lock<std::shared_mutex> lock_;
    int exceptions_;
  };

  std::optional<Read> read() const {
    Read r(*this);
    if (poisoned_.load()) return std::nullopt;
    return r;
  }
  std::optional<Write> write() {
    Write w(*this);
    if (poisoned_.load()) return std::nullopt;
    return w;
  }
  // Runs `f` on the value under the write lock, for updates that leave the value as it was
  // when they throw (a move, one insertion): their failure does not poison the lock. False
  // when the lock is poisoned already.
  template <class F>
  bool update(F&& f) {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) return false;
    std::forward<F>(f)(value_);
    return true;
  }
  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
  std::atomic<bool> poisoned_{false};
};

// The diagnostics of one check and the document they belong to, if any.
struct DiagnosticBundle {
  json diagnostics = json::array();
  std::optional<std::string> uri;
};

using CratePathGraph = frontend::CratePathGraph;
using CrateGraphCache = std::unordered_map<std::filesystem::path, CratePathGraph, vyn_common::PathHash>;

class VLspSimple : public std::enable_shared_from_this<VLspSimple> {
 public:
  static std::shared_ptr<VLspSimple> create(std::shared_ptr<Client> client);

  std::shared_ptr<Client> client;
  // The context of the last good check. Requests take a snapshot of it and work without
  // the lock, so that a failing one (out of memory, say) leaves it to the next.
  std::shared_ptr<PoisonLock<std::shared_ptr<const Ctx>>> ctx;
  std::shared_ptr<PoisonLock<std::filesystem::path>> root_path;
  std::shared_ptr<PoisonLock<CrateGraphCache>> crate_path_graph_cache;
  std::shared_ptr<PoisonLock<std::optional<DiagnosticBundle>>> last_diagnostics;

  // ---- accessors ----------------------------------------------------------------------
  PoisonLock<std::shared_ptr<const Ctx>>::Write get_ctx_write() const;
  std::shared_ptr<const Ctx> ctx_snapshot() const;
  std::expected<void, VLspError> set_ctx(std::unique_ptr<Ctx> context) const;
  std::filesystem::path get_root_path() const;
  std::expected<void, VLspError> set_root_path(const std::filesystem::path& path) const;
  std::optional<CratePathGraph> get_cached_crate_path_graph(const std::filesystem::path& root) const;
  void set_crate_path_graph_cache(std::filesystem::path root, CratePathGraph graph) const;
  void set_last_diagnostics(DiagnosticBundle bundle) const;
  std::optional<DiagnosticBundle> get_last_diagnostics() const;
  void clear_last_diagnostics() const;
  std::expected<FileId, VLspError> resolve_file_id(const std::filesystem::path& path) const;

  // ---- diagnostics --------------------------------------------------------------------
  asio::awaitable<void> init_and_publish_diagnostics(std::filesystem::path root);
  std::expected<DiagnosticBundle, VLspError> collect_diagnostics_sync(const std::filesystem::path& root) const;
  // As collect_diagnostics_sync; a failure it throws (memory, say) is its error.
  std::expected<DiagnosticBundle, VLspError> collect_diagnostics_guarded(const std::filesystem::path& root) const;
  asio::awaitable<void> maybe_publish_cached_diagnostics(std::string uri);
  asio::awaitable<void> clear_cached_diagnostics();

  // ---- handlers -----------------------------------------------------------------------
  asio::awaitable<RpcResult> initialize(json params);
  asio::awaitable<RpcResult> shutdown(json params);
  asio::awaitable<void> initialized(json params);
  asio::awaitable<void> did_open(json params);
  asio::awaitable<void> did_save(json params);
  asio::awaitable<void> did_change(json params);
  asio::awaitable<void> did_close(json params);
  asio::awaitable<RpcResult> completion(json params);
  asio::awaitable<RpcResult> rename(json params);
  asio::awaitable<void> did_change_configuration(json params);
  asio::awaitable<void> did_change_workspace_folders(json params);
  asio::awaitable<void> did_change_watched_files(json params);
  asio::awaitable<RpcResult> goto_definition(json params);
  asio::awaitable<RpcResult> references(json params);
  asio::awaitable<RpcResult> hover(json params);
  asio::awaitable<RpcResult> formatting(json params);

  // The framework's table of the methods above.
  static Handlers handlers(std::shared_ptr<VLspSimple> server);

 private:
  bool context_populated() const;
  // One check off the serving loop and the publishing of what it found.
  asio::awaitable<void> check_and_publish(std::filesystem::path root);
  // A navigation request's document and position in the checked workspace; nothing (the
  // answer null) while no workspace has been checked.
  struct PositionRequest {
    std::string uri;
    std::filesystem::path path;
    Position position;
  };
  std::expected<std::optional<PositionRequest>, RpcError> position_request(const json& params) const;
  // The requests' work, each run under its own budgets by the handler of the same name.
  RpcResult completion_now(const json& params) const;
  RpcResult rename_now(const json& params) const;
  RpcResult goto_definition_now(const json& params) const;
  RpcResult references_now(const json& params) const;
  RpcResult hover_now(const json& params) const;
  RpcResult formatting_now(const json& params) const;
  // A check runs off the serving loop, so that requests are answered from the last good
  // context meanwhile; saves that arrive during it ask for one more check after it. Only
  // the serving loop touches these.
  bool check_running_ = false;
  bool recheck_pending_ = false;
};

// The editor check: parse, storage pass, type check.
std::expected<frontend::CheckedWorkspace, LspCheckError> typecheck_lsp(CratePathGraph graph);

// The "capabilities" the server advertises.
json server_capabilities();

// Debug forms of protocol parameters for trace lines: the record's name and its fields,
// on one line or (pretty) one field per line.
std::string debug_params(std::string_view record, const json& params, bool pretty);

}  // namespace vyn_lsp
