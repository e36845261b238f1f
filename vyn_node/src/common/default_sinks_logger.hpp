#pragma once
// A logger of its own name that writes to the default logger's sinks, at the level the
// default logger has when it is made.

#include <memory>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

namespace vyn_node::detail {

inline std::shared_ptr<spdlog::logger> logger_on_default_sinks(std::string name) {
  auto base = spdlog::default_logger();
  auto lg = std::make_shared<spdlog::logger>(std::move(name), base->sinks().begin(), base->sinks().end());
  lg->set_level(base->level());
  return lg;
}

}  // namespace vyn_node::detail
