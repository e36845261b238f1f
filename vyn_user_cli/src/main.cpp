// vyn_user_cli: the user's tool for keys, keystores, registration, deployment, contract
// calls, reward claims, reads of the network's state and the two local servers.

#include <cstdio>
#include <iostream>
#include <string>
#include <variant>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>

#include "subcommand/bodies.hpp"
#include "subcommand/cli.hpp"
#include "subcommand/user_words.hpp"
#include "vyn_common/logging.hpp"
#include "vyn_core/cli/dotenv.hpp"
#include "vyn_core/cli/entry.hpp"

namespace asio = boost::asio;
using vyn_core::cli::Outcome;

namespace {

// Inherits from each lambda it is given. The using-declaration merges their call operators into
// one overload set; without it, a call would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Picks the command body by the type the variant holds. An alternative that no lambda accepts
// fails to compile, so a new command needs its line here. The variant is this function's own copy,
// which is why the lambdas can move the arguments out of it.
Outcome dispatch(vyn_user_cli::Commands command) {
  using namespace vyn_user_cli;
  return std::visit(Overloaded{
                        [](GetPublicKeyArgs& a) { return subcommand::get_public_key::run(std::move(a)); },
                        [](RandomWalletArgs&) { return subcommand::random_wallet::run(); },
                        [](WalletArgs& a) { return subcommand::wallet::run(std::move(a)); },
                        [](RegisterUserArgs& a) { return subcommand::register_user::run(std::move(a)); },
                        [](DeployContractArgs& a) { return subcommand::deploy_contract::run(std::move(a)); },
                        [](SubmitEndCapArgs& a) { return subcommand::submit_end_cap_proof::run(std::move(a)); },
                        [](QueryArgs& a) { return subcommand::query::run(std::move(a)); },
                        [](WalletSessionArgs& a) { return subcommand::submit_end_cap_proof::run_multi(std::move(a)); },
                        [](ProverArgs& a) { return subcommand::local_prover::run(std::move(a)); },
                        [](ProveProxyArgs& a) { return subcommand::prove_proxy::run(std::move(a)); },
                        [](ClaimRewardsArgs& a) { return subcommand::claim_rewards::run(std::move(a)); },
                    },
                    command);
}

CLI::App* subcommand_named(CLI::App& app, const std::string& name) {
  // The filter that accepts everything matters: without a filter, CLI11 returns just the
  // subcommands parsed on this command line, and the lookup in main before parsing would find
  // none.
  for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (sub->get_name() == name) return sub;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  vyn_core::cli::load_dotenv();
  auto app = vyn_user_cli::build_definition();
  CLI::App* wallet = subcommand_named(*app, "wallet");
  // Catches a bare "wallet" ahead of the parser: help goes to stderr with status 2, whereas
  // "wallet help" prints the same text to stdout with status 0.
  if (argc == 2 && std::string(argv[1]) == "wallet" && wallet != nullptr) {
    std::cerr << wallet->help();
    return 2;
  }
  // A returned status ends the program here; an empty one means parsing went through and the run
  // goes on.
  if (auto status = vyn_core::cli::parse_command_line(*app, argc, argv)) return *status;
  if (wallet != nullptr && wallet->parsed()) {
    if (CLI::App* help = subcommand_named(*wallet, "help"); help != nullptr && help->parsed()) {
      const auto& rest = help->remaining();
      if (rest.empty()) {
        std::cout << wallet->help();
        return 0;
      }
      // Exactly one word is looked up; two or more give null and so the error below, which can use
      // front() because rest is not empty here.
      CLI::App* target = rest.size() == 1 ? subcommand_named(*wallet, rest.front()) : nullptr;
      if (target == nullptr) {
        std::cerr << "error: unrecognized subcommand '" << rest.front() << "'\n";
        return 2;
      }
      std::cout << target->help();
      return 0;
    }
  }
  auto cli = vyn_user_cli::from_parse_result(*app);
  if (!cli) {
    std::cerr << "error: " << cli.error().message << "\n\n" << vyn_user_cli::build_definition()->help();
    return 2;
  }
  logging::setup_logging();
  SPDLOG_INFO("vyn user cli");
  return vyn_core::cli::run_entry([&](asio::io_context&) -> asio::awaitable<Outcome> {
    Outcome outcome = dispatch(std::move(cli->command));
    // An empty outcome is success, so just a failure report is passed on for rewording.
    if (outcome) outcome = vyn_user_cli::user_words(std::move(*outcome));
    co_return outcome;
  });
}
