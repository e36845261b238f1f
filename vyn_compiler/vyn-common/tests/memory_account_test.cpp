#include "vyn_common/memory_account.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "parallel/parallel.hpp"
#include "vyn_common/meter.hpp"

namespace vyn_common {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Every form of the operators charges the account current where the block is made and
// credits it where the block is freed, whichever thread that is and after the account is gone.
TEST(MemoryAccount, ChargesEveryFormAndCreditsOnFreeAnywhere) {
  auto outside = std::make_unique<std::vector<char>>(kMiB);
  MemoryAccount account(64 * kMiB);
  std::unique_ptr<char[]> plain;
  std::vector<int> vec;
  struct alignas(256) Wide { char c[512]; };
  std::unique_ptr<Wide> wide;
  {
    MemoryScope scope(account);
    plain.reset(new char[kMiB]);
    EXPECT_GE(account.charged(), kMiB);
    wide = std::make_unique<Wide>();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 256, 0u);
    outside.reset();  // made before the scope: charged to nobody, credits nobody
    std::thread([&] {
      MemoryScope worker(account);
      vec.resize(kMiB / sizeof(int));
    }).join();
    void* nt = ::operator new(1000, std::nothrow);
    ::operator delete(nt, std::nothrow);
    void* al = ::operator new[](3000, std::align_val_t{64}, std::nothrow);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(al) % 64, 0u);
    ::operator delete[](al, std::align_val_t{64});
  }
  EXPECT_GE(account.charged(), 2 * kMiB + 512);
  EXPECT_LT(account.charged(), 2 * kMiB + 64 * 1024);
  EXPECT_FALSE(account.exceeded());
  std::thread([&] { plain.reset(); }).join();
  wide.reset();
  std::vector<int>().swap(vec);
  EXPECT_LT(account.charged(), 4096u);
  EXPECT_GE(account.peak(), 2 * kMiB);

  // A block that outlives its account is freed without harm later.
  std::unique_ptr<std::string> late;
  {
    MemoryAccount short_lived(kMiB);
    MemoryScope scope(short_lived);
    late = std::make_unique<std::string>(1000, 'x');
  }
  late.reset();
}

// Past the budget the account grants but marks the run: a meter made under it refuses its
// next charge of any kind and names the memory setting; past the hard cap the allocation
// itself fails with bad_alloc, caught at the run's boundary.
TEST(MemoryAccount, PastTheBudgetTheMeterStopsAndTheHardCapRefuses) {
  MemoryAccount account(4 * kMiB);
  std::vector<std::unique_ptr<char[]>> held;
  bool refused = false;
  {
    MemoryScope scope(account);
    Meter meter;
    EXPECT_TRUE(meter.charge(Resource::Steps, 1));
    held.emplace_back(new char[5 * kMiB]);
    EXPECT_TRUE(account.exceeded());
    EXPECT_FALSE(meter.charge(Resource::Steps, 1));
    EXPECT_EQ(meter.exhausted(), Resource::Memory);
    EXPECT_EQ(meter.message(Resource::Memory) + " (" + Meter::setting(Resource::Memory) + ")",
              "the program holds more than 4194304 bytes of memory (PELKO_MAX_MEMORY)");
    try {
      held.emplace_back(new char[64 * kMiB]);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    EXPECT_EQ(::operator new(64 * kMiB, std::nothrow), nullptr);
  }
  EXPECT_TRUE(refused);
  EXPECT_LT(account.charged(), 6 * kMiB);
  EXPECT_EQ(account.refusal(), "the program holds more than 4194304 bytes of memory (a budget set by PELKO_MAX_MEMORY)");
  // A meter made with no account current never sees another run's stop.
  Meter free_meter;
  EXPECT_TRUE(free_meter.charge(Resource::Steps, 1));
}

TEST(MemoryAccount, TheDeadlineStopsTheMetersOfTheRun) {
  MemoryAccount account;
  MemoryScope scope(account);
  Meter meter;
  {
    RunDeadline deadline(account, std::chrono::milliseconds(1));
    while (meter.charge(Resource::Steps, 1)) std::this_thread::yield();
  }
  EXPECT_EQ(meter.exhausted(), Resource::Time);
  EXPECT_EQ(account.stop_reason(), RunStop::Time);
  EXPECT_FALSE(account.exceeded());
  // A deadline ended in time leaves the run going.
  MemoryAccount other;
  { RunDeadline deadline(other, std::chrono::seconds(60)); }
  EXPECT_EQ(other.stop_reason(), RunStop::None);
}

// A run is every thread it starts: the pool's tasks are charged to the run whichever worker
// runs them, so a run ends the same on one thread and on all of them; after the run the
// workers are charged to nobody.
TEST(MemoryAccount, ThePoolsTasksAreChargedToTheirRun) {
  const std::size_t all = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  for (const std::size_t threads : {std::size_t{1}, all}) {
    SCOPED_TRACE(threads);
    parallel::with_threads(threads, [&] {
      std::vector<std::unique_ptr<char[]>> blocks(64);
      MemoryAccount roomy(std::uint64_t{1} << 30);
      auto done = run_within(roomy, std::chrono::seconds(600), [&] {
        parallel::for_each_index(0, blocks.size(), [&](std::size_t i) { blocks[i].reset(new char[kMiB]); });
        return true;
      });
      EXPECT_TRUE(done.has_value());
      EXPECT_GE(roomy.charged(), 64 * kMiB);
      EXPECT_FALSE(roomy.exceeded());
      std::atomic<int> charged_elsewhere{0};
      parallel::for_each_index(0, 256, [&](std::size_t) {
        if (MemoryAccount::current() != nullptr) ++charged_elsewhere;
      });
      EXPECT_EQ(charged_elsewhere.load(), 0);
      for (auto& b : blocks) b.reset();
      EXPECT_LT(roomy.charged(), kMiB);

      MemoryAccount small(16 * kMiB);
      auto refused = run_within(small, std::chrono::seconds(600), [&] {
        parallel::for_each_index(0, blocks.size(), [&](std::size_t i) { blocks[i].reset(new char[kMiB]); });
        return true;
      });
      EXPECT_TRUE(small.exceeded());
      (void)refused;
      for (auto& b : blocks) b.reset();
    });
  }
}

// A holder's parts share its budget: what one part keeps after its run counts against the
// next, which stops past the whole's budget and is refused past its cap, while the holder's
// own charges always go through.
TEST(MemoryAccount, PartsShareTheirHoldersBudget) {
  MemoryAccount* whole = MemoryAccount::holder(64 * kMiB);
  std::unique_ptr<char[]> kept;
  {
    MemoryAccount first(64 * kMiB, whole);
    MemoryScope scope(first);
    kept.reset(new char[40 * kMiB]);
    EXPECT_FALSE(first.exceeded());
  }
  EXPECT_GE(whole->charged(), 40 * kMiB);
  EXPECT_LE(whole->room(), 24 * kMiB);
  {
    MemoryAccount second(64 * kMiB, whole);
    MemoryScope scope(second);
    std::unique_ptr<char[]> more(new char[30 * kMiB]);
    EXPECT_TRUE(second.exceeded());
    EXPECT_LT(second.charged(), 64 * kMiB);
    bool refused = false;
    try {
      std::unique_ptr<char[]> past(new char[40 * kMiB]);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
  }
  {
    MemoryScope scope(whole);
    std::unique_ptr<char[]> own(new char[80 * kMiB]);
    EXPECT_FALSE(whole->exceeded());
    EXPECT_EQ(whole->room(), 0u);
  }
  kept.reset();
  EXPECT_LT(whole->charged(), kMiB);
  {
    MemoryAccount third(64 * kMiB, whole);
    {
      MemoryScope scope(third);
      std::unique_ptr<char[]> fits(new char[40 * kMiB]);
    }
    EXPECT_FALSE(third.exceeded());
  }
  delete whole;
}

TEST(MemoryAccount, TheSettingsAreRead) {
  ::setenv("PELKO_MAX_MEMORY", "12345", 1);
  EXPECT_EQ(MemoryAccount::budget_from_environment(), 12345u);
  ::setenv("PELKO_MAX_MEMORY", "1G", 1);
  EXPECT_FALSE(MemoryAccount::budget_from_environment().has_value());
  ::unsetenv("PELKO_MAX_MEMORY");
  EXPECT_EQ(MemoryAccount::budget_from_environment(), MemoryAccount::kDefaultBudget);
  ::setenv("PELKO_MAX_SECONDS", "7", 1);
  EXPECT_EQ(RunDeadline::budget_from_environment(), std::chrono::seconds(7));
  ::unsetenv("PELKO_MAX_SECONDS");
}

}  // namespace
}  // namespace vyn_common
