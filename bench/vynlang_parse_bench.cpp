// vynlang front end: lexing with the `>>` filter, and whole packages through the parser
// driver (files, lexer, parse machine, arenas), on one core.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>

#include "../vyn_compiler/vyn-parser/testing/program_gen.hpp"
#include "bench_support.hpp"
#include "vyn_lexer/transformer.hpp"
#include "vyn_parser/parser.hpp"

namespace vynlang_parse_bench {

namespace {

namespace fs = std::filesystem;

// A generated package written once per size below the temporary folder.
struct Package {
  vyn_testing::GeneratedPackage pkg;
  fs::path dir;
  // The path write_package returns, from which the crate graph is built.
  fs::path entry;

  explicit Package(std::size_t lines) : pkg(vyn_testing::generate_package(lines)) {
    std::random_device rd;
    // The random suffix keeps runs that share the temporary folder apart.
    dir = fs::temp_directory_path() / ("vyn_parse_bench_" + std::to_string(rd()));
    entry = vyn_testing::write_package(pkg, dir);
  }
  // The object owns its folder, so it is removed however the benchmark's scope is left, including
  // after a parse error. The error_code overload matters here: an exception leaving a destructor
  // would end the process.
  ~Package() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_VynLexFilter(benchmark::State& state) {
  const vyn_testing::GeneratedPackage pkg = vyn_testing::generate_package(10000);
  std::string text;
  // All files are joined into one buffer beforehand, so that the loop measures no file access.
  for (const auto& [path, file] : pkg.files) text += file;
  std::size_t tokens = 0;
  for (auto _ : state) {
    vyn_lexer::GenericTokenTransformer filter{vyn_lexer::Lexer(text)};
    // The loop ends when next() returns nothing; an item without a value adds 0, so n counts only
    // the items that hold a token.
    std::size_t n = 0;
    while (auto item = filter.next()) n += item->has_value();
    benchmark::DoNotOptimize(n);
    tokens = n;
  }
  // The library divides by time itself, so it is given the bytes of all iterations together.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_VynLexFilter)->Unit(benchmark::kMicrosecond);

void BM_VynParsePackage(benchmark::State& state) {
  vyn_bench::find_std(VYN_SOURCE_ROOT);
  const Package package(static_cast<std::size_t>(state.range(0)));
  // Built once and handed to every parser; graph construction is thus not part of the timing.
  vyn_parser::CrateGraph graph;
  graph.add_node(package.entry);
  for (auto _ : state) {
    state.PauseTiming();
    // The parser fills the program it is given, so each iteration needs an empty one; its
    // allocation is left out of the time.
    auto program = std::make_unique<vyn_parser::Program>();
    state.ResumeTiming();
    auto r = vyn_parser::Parser(*program, graph).parse();
    if (!r) {
      state.SkipWithError(r.error().what().c_str());
      break;
    }
    benchmark::DoNotOptimize(program->expressions.size());
    state.PauseTiming();
    // Frees the parsed program while the timer is paused, before the pointer's own destructor
    // would do it with the timer running.
    program.reset();
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(package.pkg.lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.pkg.bytes));
}
BENCHMARK(BM_VynParsePackage)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The parse machine alone over tokens lexed beforehand.
void BM_VynParseMachine(benchmark::State& state) {
  const vyn_testing::GeneratedPackage pkg = vyn_testing::generate_package(10000);
  // Uses a single file, the second of the package, so the byte rate at the end refers to this text
  // alone.
  const std::string& text = pkg.files[1].second;
  // Lexed once and reused by every iteration, together with the text it came from.
  auto tokens = vyn_parser::tokenize(text);
  if (!tokens) {
    state.SkipWithError("lexing failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto program = std::make_unique<vyn_parser::Program>();
    state.ResumeTiming();
    auto m = vyn_parser::run_machine(*program, text, *tokens, vyn_common::FileId{0},
                                     vyn_ast::Identifier{}, vyn_ast::Visibility::Public);
    // The result is kept alive but not examined for errors, so the loop holds nothing but the
    // machine's run.
    benchmark::DoNotOptimize(m);
    state.PauseTiming();
    program.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VynParseMachine)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace vynlang_parse_bench
