#pragma once
// A long-running role raced against the shutdown signals: the first to end decides, the
// other is dropped, one record says how the role ended. A role's error exits 1.

#include <string>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "subcommand/signals.hpp"
#include "vyn_core/cli/entry.hpp"
#include "vyn_node/common/error.hpp"

namespace vyn_rollup_cli::subcommand {

// The role's result, or the number of the signal that came first (the role then dropped).
template <class Role>
boost::asio::awaitable<std::variant<typename Role::value_type, int>> race_with_shutdown(Role role) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  // Both sides complete on one strand: the runtime has many threads.
  auto race = [role = std::move(role)]() mutable -> asio::awaitable<std::variant<typename Role::value_type, int>> {
    using namespace asio::experimental::awaitable_operators;
    co_return co_await (std::move(role) || wait_for_shutdown_signal());
  };
  auto outcome = co_await asio::co_spawn(asio::make_strand(ex), std::move(race), asio::use_awaitable);
  co_return outcome;
}

// `role` is the role's not yet started work; `name` starts its records ("Realm edge").
template <class Role>
boost::asio::awaitable<vyn_core::cli::Outcome> run_role(Role role, std::string name) {
  auto outcome = co_await race_with_shutdown(std::move(role));
  if (outcome.index() == 1) {
    spdlog::warn("{}", shutdown_record(std::get<1>(outcome)));
    co_return std::nullopt;
  }
  auto& result = std::get<0>(outcome);
  if (result) {
    spdlog::warn("{} exit.", name);
    co_return std::nullopt;
  }
  spdlog::error("{} exit error: {}", name, result.error().debug());
  co_return vyn_core::cli::ErrorReport{result.error().message, result.error().causes};
}

}  // namespace vyn_rollup_cli::subcommand
