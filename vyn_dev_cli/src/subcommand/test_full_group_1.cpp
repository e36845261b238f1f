// Runs the in-process pipeline of this command; its first error is the command's.

#include <filesystem>

#include "subcommand/bodies.hpp"
#include "subcommand/runs.hpp"

namespace vyn_dev_cli::subcommand::test_full_group_1 {

Outcome run(TestFullGroup1Args args) {
  // The run builds a new store at --db-path: one already there (a node's, or an earlier
  // run's) would take the test's blocks over its own. An empty folder is a new store's place.
  std::error_code ec;
  const std::filesystem::path db(args.db_path);
  const bool occupied = std::filesystem::symlink_status(db, ec).type() != std::filesystem::file_type::not_found &&
                        !(std::filesystem::is_directory(db, ec) && std::filesystem::is_empty(db, ec));
  if (occupied)
    return ErrorReport{"Refusing to write into " + args.db_path + ": it is already there and not an empty folder",
                       {"this run builds a new store; give another --db-path, or move that one away first"}};
  pipeline::RunOptions options;
  options.redis_url = args.redis_url;
  options.db_path = args.db_path;
  auto r = pipeline::run_blocking([options = std::move(options)]() { return pipeline::run_full_group_1(options, false); });
  if (!r) return ErrorReport{r.error().message, r.error().causes};
  return std::nullopt;
}

}  // namespace vyn_dev_cli::subcommand::test_full_group_1
