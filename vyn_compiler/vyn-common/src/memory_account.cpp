#include "vyn_common/memory_account.hpp"

#include <cstdlib>
#include <new>

#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include <optional>

#include "vyn_common/meter.hpp"

namespace vyn_common {

namespace detail {

constinit thread_local MemoryLedger* t_current_ledger = nullptr;
const MemoryLedger g_no_ledger{};

void MemoryLedger::stop_for_memory() noexcept {
  std::uint8_t none = 0;
  stop.compare_exchange_strong(none, static_cast<std::uint8_t>(RunStop::Memory), std::memory_order_relaxed);
}

bool MemoryLedger::charge_here(std::uint64_t n) noexcept {
  const std::uint64_t now = held.fetch_add(n, std::memory_order_relaxed) + n;
  const std::uint64_t bytes = now & (kOwned - 1);
  if (bytes > budget && !holder) [[unlikely]] {
    if (bytes > hard_cap) {
      held.fetch_sub(n, std::memory_order_relaxed);
      stop_for_memory();
      return false;
    }
    stop_for_memory();
  }
  if (bytes > peak.load(std::memory_order_relaxed)) peak.store(bytes, std::memory_order_relaxed);
  return true;
}

bool MemoryLedger::charge(std::uint64_t n) noexcept {
  if (parent == nullptr) [[likely]] return charge_here(n);
  // The whole's budget bounds each part: past it this run stops, past its cap the block is
  // refused; the whole itself goes on.
  const std::uint64_t whole = (parent->held.fetch_add(n, std::memory_order_relaxed) + n) & (kOwned - 1);
  if (whole > parent->budget) [[unlikely]] {
    const std::uint64_t cap = parent->budget + std::max<std::uint64_t>(parent->budget / 8, std::uint64_t{32} << 20);
    stop_for_memory();
    if (whole > cap) {
      parent->held.fetch_sub(n, std::memory_order_relaxed);
      return false;
    }
  }
  if (whole > parent->peak.load(std::memory_order_relaxed)) parent->peak.store(whole, std::memory_order_relaxed);
  if (!charge_here(n)) {
    parent->held.fetch_sub(n, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void MemoryLedger::credit_here(std::uint64_t n) noexcept {
  // The last block of an account already gone frees the ledger.
  if (held.fetch_sub(n, std::memory_order_acq_rel) == n) {
    this->~MemoryLedger();
    std::free(this);
  }
}

void MemoryLedger::credit(std::uint64_t n) noexcept {
  MemoryLedger* up = parent;
  credit_here(n);
  if (up != nullptr) up->credit_here(n);
}

void MemoryLedger::release_owner() noexcept { credit_here(kOwned); }

namespace {
constinit thread_local MemoryAccount* t_current_account = nullptr;
}  // namespace

}  // namespace detail

MemoryAccount::MemoryAccount(std::uint64_t budget) {
  void* raw = std::malloc(sizeof(detail::MemoryLedger));
  if (raw == nullptr) throw std::bad_alloc();
  ledger_ = new (raw) detail::MemoryLedger();
  ledger_->held.store(detail::MemoryLedger::kOwned, std::memory_order_relaxed);
  ledger_->budget = budget;
  // Room for the refusal to unwind and be reported.
  const std::uint64_t margin = std::max<std::uint64_t>(budget / 8, std::uint64_t{32} << 20);
  ledger_->hard_cap = budget > UINT64_MAX / 4 ? budget : budget + margin;
}

MemoryAccount::MemoryAccount(std::uint64_t budget, MemoryAccount* parent) : MemoryAccount(budget) {
  if (parent != nullptr) ledger_->parent = parent->ledger_;
}

MemoryAccount* MemoryAccount::holder(std::uint64_t budget) {
  auto* account = new MemoryAccount(budget);
  account->ledger_->holder = true;
  return account;
}

MemoryAccount::~MemoryAccount() { ledger_->release_owner(); }

std::uint64_t MemoryAccount::charged() const {
  return ledger_->held.load(std::memory_order_relaxed) & (detail::MemoryLedger::kOwned - 1);
}

void MemoryAccount::stop(RunStop why) {
  std::uint8_t none = 0;
  ledger_->stop.compare_exchange_strong(none, static_cast<std::uint8_t>(why), std::memory_order_relaxed);
}

MemoryAccount* MemoryAccount::current() { return detail::t_current_account; }

namespace {

// The pool's workers take on the run's account while they work in its arena: a run's proving
// and circuit building are charged to the run, on any number of threads. The thread that
// runs the work has its own scope already.
class AccountObserver final : public tbb::task_scheduler_observer {
 public:
  AccountObserver(tbb::task_arena& arena, MemoryAccount& account)
      : tbb::task_scheduler_observer(arena), account_(account) {
    observe(true);
  }
  void on_scheduler_entry(bool worker) override {
    if (!worker) return;
    inside_.fetch_add(1, std::memory_order_acq_rel);
    detail::t_current_ledger = account_.ledger();
    detail::t_current_account = &account_;
  }
  void on_scheduler_exit(bool worker) override {
    if (!worker) return;
    detail::t_current_ledger = nullptr;
    detail::t_current_account = nullptr;
    inside_.fetch_sub(1, std::memory_order_acq_rel);
  }
  // A worker still in the arena when observing ends would keep the account after the run:
  // they leave once the arena has no work, which is when the run's calls have returned.
  bool wait_for_workers() const {
    for (int i = 0; i < 20000; ++i) {
      if (inside_.load(std::memory_order_acquire) == 0) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }

 private:
  MemoryAccount& account_;
  std::atomic<int> inside_{0};
};

}  // namespace

void detail::run_in_arena(MemoryAccount& account, void (*work)(void*), void* data) {
  // The arena and its observer are the process's, not the run's.
  tbb::task_arena* arena = nullptr;
  AccountObserver* observer = nullptr;
  {
    MemoryScope outside(nullptr);
    // As many threads as the caller may use (a test's limited pool too).
    arena = new tbb::task_arena(tbb::this_task_arena::max_concurrency());
    arena->initialize();
    observer = new AccountObserver(*arena, account);
  }
  auto end = [&] {
    MemoryScope outside(nullptr);
    // Kept for good if a worker never left: it must still be told to drop the account.
    if (!observer->wait_for_workers()) return;
    observer->observe(false);
    delete observer;
    delete arena;
  };
  try {
    arena->execute([&] { work(data); });
  } catch (...) {
    end();
    throw;
  }
  end();
}

std::expected<std::uint64_t, std::string> MemoryAccount::budget_from_environment() {
  return setting_value(setting(), kDefaultBudget);
}

std::string MemoryAccount::message() const {
  return "the program holds more than " + std::to_string(budget()) + " bytes of memory";
}

std::string MemoryAccount::refusal() const {
  return message() + " (a budget set by " + setting() + ")";
}

MemoryScope::MemoryScope(MemoryAccount* account)
    : previous_ledger_(detail::t_current_ledger), previous_account_(detail::t_current_account) {
  detail::t_current_ledger = account != nullptr ? account->ledger_ : nullptr;
  detail::t_current_account = account;
}

MemoryScope::~MemoryScope() {
  detail::t_current_ledger = previous_ledger_;
  detail::t_current_account = previous_account_;
}

RunDeadline::RunDeadline(MemoryAccount& account, std::chrono::milliseconds budget) {
  // The watcher is not part of the run: its thread and stack are not charged.
  MemoryScope outside(nullptr);
  account.ledger()->time_seconds.store(static_cast<std::uint64_t>(budget.count() / 1000), std::memory_order_relaxed);
  watcher_ = std::thread([this, &account, budget] {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, budget, [this] { return done_; })) account.stop(RunStop::Time);
  });
}

RunDeadline::~RunDeadline() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  cv_.notify_all();
  watcher_.join();
}

std::expected<std::chrono::milliseconds, std::string> RunDeadline::budget_from_environment() {
  auto s = setting_value(setting(), kDefaultSeconds);
  if (!s) return std::unexpected(s.error());
  if (*s > 86400ull * 365) return std::chrono::milliseconds(86400ull * 365 * 1000);
  return std::chrono::milliseconds(*s * 1000);
}

std::string RunDeadline::message(std::chrono::milliseconds budget) {
  return "the program runs longer than " + std::to_string(budget.count() / 1000) + " seconds";
}

std::string RunDeadline::refusal(std::chrono::milliseconds budget) {
  return message(budget) + " (a budget set by " + setting() + ")";
}

}  // namespace vyn_common
