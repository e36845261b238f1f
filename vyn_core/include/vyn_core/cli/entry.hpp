#pragma once
// What the three programs share at their start and end: `.env`, the parse of the command line
// and its statuses, a multi-threaded runtime whose main thread is one of its threads, and the
// report of an error.

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "vyn_core/cli/report.hpp"

namespace CLI {
class App;
}

namespace vyn_core::cli {

// Parses the command line. Empty when the program should go on; else the status to exit with:
// 0 after help on standard output, 2 after a usage error (the parser's message) or when no
// argument was given (the help on standard error).
std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv);

// The word of the command line that stands where a command is required and names none (a
// misspelt command), for a parser that only says that one is required.
std::optional<std::string> unrecognized_subcommand(const CLI::App& app, int argc, const char* const* argv);

// Adds a "help [subcommand]" subcommand that prints the help of the program or of the named
// subcommand on standard output.
void add_help_subcommand(CLI::App& app);

// The body's outcome: empty for success, else the error to report.
using Outcome = std::optional<ErrorReport>;
using EntryBody = std::function<boost::asio::awaitable<Outcome>(boost::asio::io_context&)>;

// Runs `body` on an io_context with one thread per core, the calling thread among them. When it
// ends the context is stopped and its threads joined. An error is written to standard error as
// "Error: " and its report; the status is 0 or 1. `threads` 0 means one per core.
int run_entry(const EntryBody& body, unsigned threads = 0);

}  // namespace vyn_core::cli
