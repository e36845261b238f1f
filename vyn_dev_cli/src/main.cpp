// vyn_dev_cli: the developer's tool for a running network and for the rollup's values.

#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>

#include "subcommand/bodies.hpp"
#include "subcommand/cli.hpp"
#include "vyn_common/logging.hpp"
#include "vyn_core/cli/dotenv.hpp"
#include "vyn_core/cli/entry.hpp"
#include "vyn_core/cli/user_words.hpp"

namespace asio = boost::asio;
using vyn_core::cli::Outcome;

namespace {

// Inherits from several lambdas and brings their call operators into one overload set, so
// std::visit can pick one by the type of the record. A record type without a matching lambda stops
// the build.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the compiler deduce the lambda types from the braces, since a lambda's type cannot be
// written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The lambdas take a plain reference and move the record out of it, so the local variant is used
// up by the call. Each body runs to its end before this returns.
Outcome dispatch(vyn_dev_cli::Commands command) {
  using namespace vyn_dev_cli;
  namespace s = vyn_dev_cli::subcommand;
  return std::visit(
      Overloaded{
          [](TestFullGroup1Args& a) { return s::test_full_group_1::run(std::move(a)); },
          [](TestRegisterV2Args& a) { return s::test_register_v2::run(std::move(a)); },
          [](BenchmarkFullGroup1Args& a) { return s::benchmark_full_group_1::run(std::move(a)); },
          [](BenchmarkFullGroup2Args& a) { return s::benchmark_full_group_2::run(std::move(a)); },
          [](BenchmarkFullGroup3Args& a) { return s::benchmark_full_group_3::run(std::move(a)); },
          [](BenchmarkRegisterV2Args& a) { return s::benchmark_register_v2::run(std::move(a)); },
          [](GenerateTokenArgs& a) { return s::generate_token::run(std::move(a)); },
          [](ProduceBlockArgs& a) { return s::produce_block::run(std::move(a)); },
          [](RegisterUserArgs& a) { return s::register_user::run(std::move(a)); },
          [](RandomArgs& a) { return s::register_user::run_random(std::move(a)); },
          [](GetUserIdFromRegistrationIdArgs& a) { return s::get_user_id_from_registration_id::run(std::move(a)); },
          [](GenerateArgs& a) { return s::generate::run(std::move(a)); },
          [](RunArgs& a) { return s::generate::run_deployment(std::move(a)); },
          [](LaunchArgs& a) { return s::launch::run(std::move(a)); },
          [](GetJobProofArgs& a) { return s::get_job_proof::run(std::move(a)); },
          [](VHashArgs& a) { return s::vhash::run(std::move(a)); },
          [](StressTestArgs& a) { return s::stress_test::run(std::move(a)); },
          [](JobArgs& a) { return s::job::run(std::move(a)); },
      },
      command);
}

// With a filter, CLI11 lists the subcommands that are defined; without one it would list just
// those that were parsed. The result is null when no name matches.
CLI::App* subcommand_named(CLI::App& app, const std::string& name) {
  for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (sub->get_name() == name) return sub;
  return nullptr;
}

// "help" under a command with subcommands: that command's help, or the named one's.
std::optional<int> nested_help(CLI::App& app) {
  // These are the commands of the table that have subcommands of their own; another such command
  // has to be added here and to the list in main.
  for (const char* name : {"generate", "vhash", "job"}) {
    CLI::App* parent = subcommand_named(app, name);
    if (parent == nullptr || !parent->parsed()) continue;
    CLI::App* help = subcommand_named(*parent, "help");
    if (help == nullptr || !help->parsed()) continue;
    CLI::App* target = parent;
    // The words after "help" lead down one level each: "vhash help hash-many" goes from vhash to
    // hash-many and prints the help of the latter.
    for (const auto& n : help->remaining()) {
      target = subcommand_named(*target, n);
      if (target == nullptr) {
        std::cerr << "error: unrecognized subcommand '" << n << "'\n";
        return 2;
      }
    }
    // help() would describe the parsed "help" itself: the formatter is asked directly.
    std::cout << target->get_formatter()->make_help(target, target->get_name(), CLI::AppFormatMode::Normal);
    return 0;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // This has to come before parsing, because some options take their value from environment
  // variables.
  vyn_core::cli::load_dotenv();
  auto app = vyn_dev_cli::build_definition();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // One of these names alone prints its help to stderr and ends with status 2, before the parser
  // can report a missing subcommand.
  if (args.size() == 1)
    for (const char* bare : {"generate", "vhash", "job"})
      if (args.front() == bare) {
        std::cerr << subcommand_named(*app, bare)->help();
        return 2;
      }
  // The raw arguments are checked first because CLI11 itself accepts a value on a flag, as in
  // "--verbose=true".
  if (auto e = vyn_dev_cli::flag_value_error(args)) {
    std::cerr << "error: " << *e << "\n\nFor more information, try '--help'.\n";
    return 2;
  }
  if (auto status = vyn_core::cli::parse_command_line(*app, argc, argv)) return *status;
  // This must come before from_parse_result, which does not count "help" as a chosen command and
  // would report "vhash help" as a missing subcommand.
  if (auto status = nested_help(*app)) return *status;
  auto cli = vyn_dev_cli::from_parse_result(*app);
  if (!cli) {
    std::cerr << "error: " << cli.error().message << "\n\nFor more information, try '--help'.\n";
    return 2;
  }
  logging::setup_logging();
  // The lambda refers to cli on main's stack, which stays alive until run_entry returns. The
  // command is moved out, so the body can run just once.
  return vyn_core::cli::run_entry([&](asio::io_context&) -> asio::awaitable<Outcome> {
    Outcome outcome = dispatch(std::move(cli->command));
    // An empty outcome means success and passes through; only an error is reworded.
    if (outcome) outcome = vyn_core::cli::user_words(std::move(*outcome));
    co_return outcome;
  });
}
