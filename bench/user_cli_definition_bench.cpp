// The user tool's command-line definition, built and parsed once per run of the program:
// its share of the start-up that every command pays.

#include <benchmark/benchmark.h>

#include <CLI/CLI.hpp>

// By its path: the developer tool has a header of the same name.
#include "../vyn_user_cli/src/subcommand/cli.hpp"

namespace user_cli_definition_bench {

namespace {

void BM_UserCliDefinitionBuild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vyn_user_cli::build_definition());
}
BENCHMARK(BM_UserCliDefinitionBuild)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace user_cli_definition_bench
