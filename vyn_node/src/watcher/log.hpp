#pragma once
// The watcher's log targets; records carry their file and line.

#include <spdlog/spdlog.h>

#include "varnak2/util/timing.hpp"

namespace vyn_node::watcher::detail {

#define VYN_WATCHER_TARGET(fn, name)                              \
  inline spdlog::logger& fn() {                                   \
    static std::shared_ptr<spdlog::logger> l = varnak2::target_logger(name); \
    return *l;                                                    \
  }
VYN_WATCHER_TARGET(service_log, "vyn_node::watcher::watcher_service")
VYN_WATCHER_TARGET(tasks_log, "vyn_node::watcher::schedule_tasks")
VYN_WATCHER_TARGET(height_log, "vyn_node::watcher::block_height")
VYN_WATCHER_TARGET(api_log, "vyn_node::watcher::api_client")
VYN_WATCHER_TARGET(timeout_log, "vyn_node::watcher::watcher")
VYN_WATCHER_TARGET(runner_log, "vyn_rollup_cli::subcommand::watcher")
#undef VYN_WATCHER_TARGET

}  // namespace vyn_node::watcher::detail

#define WLOG(logger, lvl, ...) SPDLOG_LOGGER_CALL(&::vyn_node::watcher::detail::logger(), spdlog::level::lvl, __VA_ARGS__)
