// pelko: the vynlang toolchain.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <thread>

#include "cli.hpp"
#include "commands.hpp"
#include "panic.hpp"
#include "vyn_common/internal_error.hpp"
#include "vyn_common/logging.hpp"
#include "vyn_common/memory_account.hpp"
#include "vyn_common/stack.hpp"

namespace asio = boost::asio;

namespace {

int g_argc = 0;
int g_status = 0;  // the parser's status for usage errors and help
const char* const* g_argv = nullptr;

pelko::Outcome dispatch(pelko::PelkoCli cli) {
  using namespace pelko;
  return std::visit(
      [&](auto&& cmd) -> Outcome {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, NewCommand>) {
          return new_cmd::run(std::move(cmd), std::move(cli.config));
        } else if constexpr (std::is_same_v<T, InitCommand>) {
          return init_cmd::run(std::move(cmd), std::move(cli.config));
        } else if constexpr (std::is_same_v<T, CompileOptions>) {
          return with_workspace(std::move(cmd), std::move(cli.config), compile_cmd::run);
        } else if constexpr (std::is_same_v<T, ExecuteCommand>) {
          return with_workspace(std::move(cmd), std::move(cli.config), execute_cmd::run);
        } else if constexpr (std::is_same_v<T, TestCommand>) {
          return test_cmd::run(std::move(cmd));
        } else if constexpr (std::is_same_v<T, FmtCommand>) {
          return fmt_cmd::run(std::move(cmd));
        } else if constexpr (std::is_same_v<T, CompleteCommand>) {
          return complete_cmd::run(std::move(cmd));
        } else {
          return with_workspace(std::move(cmd), std::move(cli.config), generate_abi_cmd::run);
        }
      },
      std::move(cli.command));
}

// The command as one run: its memory charged to one account, its time bounded. An
// allocation the account refuses unwinds to here and is reported as the budget it passed.
pelko::Outcome run_metered(pelko::PelkoCli cli) {
  auto budget = vyn_common::MemoryAccount::budget_from_environment();
  if (!budget) return std::unexpected(pelko::CliError::generic(budget.error()));
  auto seconds = vyn_common::RunDeadline::budget_from_environment();
  if (!seconds) return std::unexpected(pelko::CliError::generic(seconds.error()));
  vyn_common::MemoryAccount account(*budget);
  std::optional<pelko::Outcome> outcome = vyn_common::run_within(account, *seconds, [&]() -> pelko::Outcome {
    try {
      return dispatch(std::move(cli));
    } catch (const vyn_common::InternalError& e) {
      // A broken invariant of the toolchain: this command fails with it, reported once.
      return std::unexpected(pelko::CliError::internal(e.what()));
    }
  });
  // Refused memory whose refusal no pass could locate.
  if (!outcome || (*outcome && account.exceeded())) return std::unexpected(pelko::CliError::budget(account.refusal()));
  // Work no meter watched (proving, a child process) may finish past the deadline: late is
  // not done.
  if (*outcome && account.stop_reason() == vyn_common::RunStop::Time) {
    return std::unexpected(pelko::CliError::budget(vyn_common::RunDeadline::refusal(*seconds)));
  }
  return std::move(*outcome);
}

// Parses and runs one command; a command's error ends the process here with status 1.
asio::awaitable<void> start_cli() {
  auto tree = pelko::CommandTree::command();
  auto cli = tree->parse(g_argc, g_argv);
  if (!cli) {
    g_status = cli.error();
    co_return;
  }
  tree.reset();
  auto outcome = run_metered(std::move(*cli));
  if (!outcome) {
    std::cout.flush();
    std::cerr << outcome.error().alternate() << "\n";
    std::cerr.flush();
    std::_Exit(1);
  }
  co_return;
}

asio::awaitable<void> main_task() {
  logging::setup_logging();
  co_await start_cli();
}

}  // namespace

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  pelko::install_crash_report();
  // The passes over a program recurse; on the large stack they stop with an error where
  // a source nests too deeply, long before the stack ends.
  vyn_common::run_with_large_stack([] {
    std::exception_ptr failure;
    // Worker threads for the asynchronous parts of commands; the main task runs here.
    asio::io_context main_ctx;
    unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    asio::thread_pool pool(workers);
    asio::co_spawn(main_ctx, main_task(), [&](std::exception_ptr e) { failure = e; });
    main_ctx.run();
    pool.join();
    if (failure) std::rethrow_exception(failure);  // the crash report takes it
  });
  std::cout.flush();
  return g_status;
}
