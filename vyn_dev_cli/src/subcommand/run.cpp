// The local deployment: reads the deployment file, picks the storage backend and makes
// the LMDB folders. Starting the containers and roles is the launcher's, which this build
// does not have: the command says so at the first step that needs it.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "subcommand/bodies.hpp"
#include "subcommand/deploy_config.hpp"

namespace vyn_dev_cli::subcommand::generate {

namespace {

using deploy_config::DeployConfig;

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

Outcome make_directory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return ErrorReport{"Failed to create directory: " + path, {os_error_text(ec.value())}};
  return std::nullopt;
}

Outcome run_deployment_impl(const DeployConfig& config, const RunArgs& args) {
  spdlog::info("Starting VYN network deployment...");
  std::string backend = "lmdbx";
  if (args.backend) backend = *args.backend;
  else if (config.coordinator_backend && config.coordinator_backend->type) backend = *config.coordinator_backend->type;

  if (backend == "tikv" || backend == "scylla") return not_in_this_build("run");
  if (backend != "lmdbx") return ErrorReport{"Unsupported database backend: " + backend, {}};
  if (config.coordinator_backend && config.coordinator_backend->lmdbx_path)
    if (auto r = make_directory(*config.coordinator_backend->lmdbx_path)) return r;
  for (const auto& realm : config.realm_backends)
    if (realm && realm->lmdbx_path)
      if (auto r = make_directory(*realm->lmdbx_path)) return r;
  // Next: the Redis instances, the first of the launcher's routines.
  return not_in_this_build("run");
}

}  // namespace

Outcome run_deployment(RunArgs args) {
  std::error_code dir_ec;
  if (std::filesystem::is_directory(args.config, dir_ec))
    return ErrorReport{"Failed to read config file: " + args.config, {os_error_text(EISDIR)}};
  std::ifstream in(args.config, std::ios::binary);
  if (!in) return ErrorReport{"Failed to read config file: " + args.config, {os_error_text(errno)}};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return ErrorReport{"Failed to read config file: " + args.config, {os_error_text(errno)}};
  auto config = deploy_config::parse(text.str());
  if (!config) return ErrorReport{"Failed to parse config.json", {config.error()}};
  // Stopping is the launcher's too.
  if (args.stop) return not_in_this_build("run");
  return run_deployment_impl(*config, args);
}

}  // namespace vyn_dev_cli::subcommand::generate
