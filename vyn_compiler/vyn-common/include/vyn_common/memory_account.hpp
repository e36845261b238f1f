#pragma once
// The byte account of one run of the toolchain (a pelko command, one check or request of the
// language server). The allocator charges it: every `operator new` made on a thread where the
// account is current is charged its usable size, and credited back on `operator delete`, on
// whatever thread and however late that happens (each block remembers its account).
//
// Only programs that link the target `vyn_common_allocator` (the replaced global operators)
// charge accounts; elsewhere an account stays at zero.
//
// Use:
//   vyn_common::MemoryAccount account(budget);        // budget: MemoryAccount::budget_from_environment()
//   {
//     vyn_common::MemoryScope scope(account);         // current on this thread
//     ... the run; threads it starts take their own `MemoryScope scope(account);`
//   }
// Past its budget the account is marked exceeded and keeps granting: every `Meter` made while
// the account is current refuses its next charge (its `exhausted()` is `Resource::Memory`), so
// the run stops at its next dispatch step with one located `error[BudgetExceeded]` naming
// PELKO_MAX_MEMORY. An allocation past the hard cap (budget plus a margin) is refused with
// `std::bad_alloc`; the run's boundary catches it and reports it the same way
// (`MemoryAccount::message()`, `MemoryAccount::setting()`). A run that ends exceeded reports
// the budget even when its passes finished.
//
// The same account carries the run's wall-clock budget: `RunDeadline` stops it when the time
// is up, and the meters see that as `Resource::Time`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace vyn_common {

// Why a run was stopped from outside its passes.
enum class RunStop : std::uint8_t { None = 0, Memory = 1, Time = 2 };

namespace detail {
// What an account keeps; allocated outside the charged heap and freed when the account and
// every block charged to it are gone.
struct MemoryLedger {
  // Bytes held, plus kOwned while the account object lives.
  std::atomic<std::uint64_t> held{0};
  std::atomic<std::uint64_t> peak{0};
  std::atomic<std::uint8_t> stop{0};  // a RunStop
  std::uint64_t budget = 0;
  std::uint64_t hard_cap = 0;
  std::atomic<std::uint64_t> time_seconds{0};  // the wall-clock budget, once one is set
  // The account this one is part of: each charge here is a charge there too, and its budget
  // bounds this one's as well. It outlives this ledger.
  MemoryLedger* parent = nullptr;
  // A holder's own charges (not its parts') are always granted and never stop it: it is no
  // run, but the sum of the runs and what else a long-lived program keeps.
  bool holder = false;

  static constexpr std::uint64_t kOwned = std::uint64_t{1} << 62;

  // False when the block would pass the hard cap (its own or its parent's): nothing is
  // charged then.
  bool charge(std::uint64_t n) noexcept;
  void credit(std::uint64_t n) noexcept;
  void release_owner() noexcept;

 private:
  bool charge_here(std::uint64_t n) noexcept;
  void credit_here(std::uint64_t n) noexcept;
  void stop_for_memory() noexcept;
};
// The account current on this thread, or none.
extern constinit thread_local MemoryLedger* t_current_ledger;
// Never stopped: what meters made with no account current watch.
extern const MemoryLedger g_no_ledger;
}  // namespace detail

class MemoryAccount {
 public:
  // Well under a developer machine's memory, well above the largest example with the standard
  // library (a few hundred MB).
  static constexpr std::uint64_t kDefaultBudget = std::uint64_t{2} << 30;

  explicit MemoryAccount(std::uint64_t budget = kDefaultBudget);
  // A run that is part of `parent` (the language server's holder, say): what it holds counts
  // towards both budgets, and passing either stops it.
  MemoryAccount(std::uint64_t budget, MemoryAccount* parent);
  // The account of all a long-lived program holds, its runs as its parts: its own charges
  // are never refused and never stop it; `room()` is what its parts and callers may still take.
  static MemoryAccount* holder(std::uint64_t budget);
  ~MemoryAccount();
  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;

  std::uint64_t budget() const { return ledger_->budget; }
  // Bytes allocated while current and not yet freed.
  std::uint64_t charged() const;
  // The most it held at once (approximate when several threads allocate together).
  std::uint64_t peak() const { return ledger_->peak.load(std::memory_order_relaxed); }
  bool exceeded() const { return stop_reason() == RunStop::Memory; }
  // Bytes left under the budget.
  std::uint64_t room() const {
    const std::uint64_t held = charged();
    return held < budget() ? budget() - held : 0;
  }
  RunStop stop_reason() const { return static_cast<RunStop>(ledger_->stop.load(std::memory_order_relaxed)); }
  // Stops the run from outside (the wall clock); the first reason stays.
  void stop(RunStop why);

  // The account current on this thread, or nullptr.
  static MemoryAccount* current();

  // PELKO_MAX_MEMORY (decimal bytes, above 0), or the default.
  static std::expected<std::uint64_t, std::string> budget_from_environment();
  static const char* setting() { return "PELKO_MAX_MEMORY"; }
  // What passing the budget is reported as, without the setting.
  std::string message() const;
  // The whole refusal text: the message and the setting that sets it.
  std::string refusal() const;

  detail::MemoryLedger* ledger() const { return ledger_; }

 private:
  friend class MemoryScope;
  detail::MemoryLedger* ledger_;
};

// Makes an account current on this thread for its lifetime (nullptr: none), restoring the
// previous one after. Worker threads a run starts (pool tasks, std::thread) open their own.
class MemoryScope {
 public:
  explicit MemoryScope(MemoryAccount* account);
  explicit MemoryScope(MemoryAccount& account) : MemoryScope(&account) {}
  ~MemoryScope();
  MemoryScope(const MemoryScope&) = delete;
  MemoryScope& operator=(const MemoryScope&) = delete;

 private:
  detail::MemoryLedger* previous_ledger_;
  MemoryAccount* previous_account_;
};

// Stops an account with RunStop::Time once `budget` has passed, unless destroyed first. A
// watcher thread waits; the passes pay nothing for it but the meters' look at the stop flag.
class RunDeadline {
 public:
  RunDeadline(MemoryAccount& account, std::chrono::milliseconds budget);
  ~RunDeadline();
  RunDeadline(const RunDeadline&) = delete;
  RunDeadline& operator=(const RunDeadline&) = delete;

  // PELKO_MAX_SECONDS (whole seconds, above 0), or the default.
  static constexpr std::uint64_t kDefaultSeconds = 120;
  static std::expected<std::chrono::milliseconds, std::string> budget_from_environment();
  static const char* setting() { return "PELKO_MAX_SECONDS"; }
  static std::string message(std::chrono::milliseconds budget);
  // The whole refusal text: the message and the setting that sets it.
  static std::string refusal(std::chrono::milliseconds budget);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

namespace detail {
// Runs `work(data)` on this thread in a pool arena of its own, whose workers are charged to
// `account` while they work in it.
void run_in_arena(MemoryAccount& account, void (*work)(void*), void* data);
}  // namespace detail

// One run of `work` on this thread: what it allocates, and what the pool's tasks it starts
// allocate, is charged to `account`, and the account is stopped once `budget` has passed. No
// value when an allocation was refused; the account's stop reason tells its budgets from the
// process's own memory.
template <class F>
std::optional<std::invoke_result_t<F&>> run_within(MemoryAccount& account, std::chrono::milliseconds budget, F&& work) {
  using Out = std::optional<std::invoke_result_t<F&>>;
  struct Call {
    F& work;
    Out out;
  } call{work, {}};
  RunDeadline deadline(account, budget);
  MemoryScope scope(account);
  try {
    detail::run_in_arena(account, [](void* p) {
      auto& c = *static_cast<Call*>(p);
      c.out.emplace(c.work());
    }, &call);
  } catch (const std::bad_alloc&) {
  }
  return std::move(call.out);
}

}  // namespace vyn_common
