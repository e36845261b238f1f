#include "vyn_core/cli/entry.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>

namespace vyn_core::cli {
namespace {

const CLI::App* find_subcommand(const CLI::App& app, const std::string& name) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (sub->get_name() == name) return sub;
  return nullptr;
}

// The first word of the command line that stands where a command is required and names
// none: each word names a command of the one before, up to the first option.
std::optional<std::string> unknown_subcommand(const CLI::App& app, int argc, const char* const* argv) {
  const CLI::App* target = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.starts_with("-")) return std::nullopt;
    if (const CLI::App* next = find_subcommand(*target, word)) {
      target = next;
      continue;
    }
    if (target->get_require_subcommand_min() > 0 && !target->get_subcommands([](const CLI::App*) { return true; }).empty())
      return word;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unrecognized_subcommand(const CLI::App& app, int argc, const char* const* argv) {
  return unknown_subcommand(app, argc, argv);
}

void add_help_subcommand(CLI::App& app) {
  auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  // What follows names the subcommand, never parsed as arguments of the program.
  help->prefix_command();
}

std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv) {
  if (argc <= 1) {
    std::cerr << app.help();
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A misspelt command is not a missing one: the parser sees a word it does not know where
    // a command is required, and says only that one is required.
    if (const auto unknown = unknown_subcommand(app, argc, argv)) {
      std::cerr << "error: unrecognized subcommand '" << *unknown << "'\nRun with --help for more information.\n";
      return 2;
    }
    int code = app.exit(e, std::cout, std::cerr);
    return code == 0 ? 0 : 2;
  }
  if (const CLI::App* help = find_subcommand(app, "help"); help != nullptr && help->parsed()) {
    const CLI::App* target = &app;
    for (const auto& name : help->remaining()) {
      const CLI::App* next = find_subcommand(*target, name);
      if (next == nullptr) {
        std::cerr << "error: unrecognized subcommand '" << name << "'\n";
        return 2;
      }
      target = next;
    }
    std::cout << target->help();
    return 0;
  }
  return std::nullopt;
}

int run_entry(const EntryBody& body, unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::optional<boost::asio::io_context> ctx;
  try {
    ctx.emplace(static_cast<int>(threads));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 1;
  }
  auto guard = boost::asio::make_work_guard(*ctx);
  Outcome outcome;
  boost::asio::co_spawn(*ctx, body(*ctx), [&](std::exception_ptr error, Outcome result) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        result = ErrorReport{e.what(), {}};
      } catch (...) {
        result = ErrorReport{"unknown error", {}};
      }
    }
    outcome = std::move(result);
    guard.reset();
    ctx->stop();
  });
  std::vector<std::thread> pool;
  try {
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&] { ctx->run(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    ctx->stop();
    for (auto& t : pool) t.join();
    return 1;
  }
  ctx->run();
  for (auto& t : pool) t.join();
  if (!outcome) return 0;
  std::string text = "Error: " + format_report(*outcome) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace vyn_core::cli
