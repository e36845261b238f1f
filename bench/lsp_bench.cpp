// The language server driven over pipes as an editor would, on a generated 5,000-line
// file: a save to its diagnostics, definition, references, hover, formatting, initialize.
// Each figure is the time from the request written to its answer read (spawn excluded).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../vyn_compiler/vyn-lsp-server/tests/lsp_process.hpp"
#include "../vyn_compiler/vyn-parser/testing/program_gen.hpp"

namespace lsp_bench {

namespace {

using namespace lsp_test;
using Clock = std::chrono::steady_clock;

// Runs a language server process on a generated package in a temporary folder and times it from
// the client's side. Workspace writes the package and keeps the path and text of one of its files,
// from which the edits and cursor positions are worked out. A server is sent initialize before
// anything else, and the benchmarks of later requests do this ahead of their timed loop. Each
// sample goes to the benchmark library as a manual time in seconds and into a list in
// milliseconds, which report turns into percentiles.
struct Workspace {
  TempDir dir;
  fs::path big;  // the 5,000-line file
  std::string text;
  Workspace() {
    const auto pkg = vyn_testing::generate_package(5000, 1);
    vyn_testing::write_package(pkg, dir.path);
    dir.write("gen/Pelko.toml", "[package]\nname = \"gen\"\ntype = \"bin\"\n");
    // substr(4) drops as many characters as "gen/" has, since that folder is put in front again
    // here.
    big = dir.path / "gen" / pkg.files[1].first.substr(4);
    text = pkg.files[1].second;
  }
  fs::path root() const { return dir.path / "gen"; }
  // Line and character of the n-th occurrence of `needle`, plus `shift` characters.
  json position_of(const std::string& needle, std::size_t shift = 0) const {
    // The needle has to occur in the text; the first match is used.
    const std::size_t at = text.find(needle) + shift;
    // Counting the newlines before the offset gives a line number from zero, as the protocol
    // expects.
    const std::size_t line = std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
    // The column is the distance from the character after the last newline: offset 12 with a
    // newline at 9 gives 12 - 10 = 2. On the first line rfind returns npos, and adding 1 wraps it
    // to 0. This counts bytes, which match the protocol's default UTF-16 units while the line is
    // ASCII.
    const std::size_t col = at - (text.rfind('\n', at - 1) + 1);
    return json{{"line", line}, {"character", col}};
  }
};

// Takes its own copy of the samples because it sorts them. With no samples it sets no counters.
void report(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  // With 200 samples this is index 198, the second largest; with 40 it is index 39, simply the
  // largest.
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

double since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_LspSaveToDiagnostics(benchmark::State& state) {
  Workspace ws;
  ServerProcess server(ws.dir.path);
  server.request("initialize", initialize_params(file_uri(ws.root())));
  server.notify("initialized", json::object());
  const std::string uri = file_uri(ws.big);
  std::string bad = ws.text;
  // 17 is the length of "let mut acc: Felt". The replacement is equally long, so no other position
  // in the file moves.
  bad.replace(bad.find("let mut acc: Felt"), 17, "let mut acc: bool");
  std::vector<double> ms;
  bool broken = false;
  for (auto _ : state) {
    // Flipped before the write, so the first save is the broken text and every save changes the
    // file's contents.
    broken = !broken;
    // The temporary stream is closed at the end of this statement, so the whole text is written
    // out before the server hears of the save, and the write is not timed.
    std::ofstream(ws.big, std::ios::binary | std::ios::trunc) << (broken ? bad : ws.text);
    const auto t0 = Clock::now();
    server.notify("textDocument/didSave", json{{"textDocument", text_document(uri)}});
    json d = server.wait_notification("textDocument/publishDiagnostics");
    const double t = since(t0);
    state.SetIterationTime(t / 1000);
    ms.push_back(t);
    if (d["params"]["diagnostics"].size() != (broken ? 1u : 0u)) state.SkipWithError("unexpected diagnostics");
  }
  report(state, std::move(ms));
}
BENCHMARK(BM_LspSaveToDiagnostics)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The server starts once and answers all the iterations, so the figures are those of a running
// server, not of start-up.
void query_bench(benchmark::State& state, const std::string& method, bool with_position) {
  Workspace ws;
  ServerProcess server(ws.dir.path);
  server.request("initialize", initialize_params(file_uri(ws.root())));
  server.notify("initialized", json::object());
  json params{{"textDocument", text_document(file_uri(ws.big))}};
  // `acc` in `acc = acc + sum0(arr);`
  if (with_position) params["position"] = ws.position_of("acc = acc + sum", 6);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    json r = server.request(method, params);
    const double t = since(t0);
    state.SetIterationTime(t / 1000);
    ms.push_back(t);
    // A null result is the protocol's way of saying nothing was found, so it counts as a failure
    // here and not as a fast answer.
    if (!r.contains("result") || r["result"].is_null()) state.SkipWithError(("no answer: " + r.dump()).c_str());
  }
  report(state, std::move(ms));
}

void BM_LspDefinition(benchmark::State& state) { query_bench(state, "textDocument/definition", true); }
void BM_LspReferences(benchmark::State& state) { query_bench(state, "textDocument/references", true); }
void BM_LspHover(benchmark::State& state) { query_bench(state, "textDocument/hover", true); }
void BM_LspFormatting(benchmark::State& state) { query_bench(state, "textDocument/formatting", false); }
BENCHMARK(BM_LspDefinition)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_LspReferences)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_LspHover)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_LspFormatting)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_LspInitialize(benchmark::State& state) {
  Workspace ws;
  std::vector<double> ms;
  for (auto _ : state) {
    ServerProcess server(ws.dir.path);
    const auto t0 = Clock::now();
    json r = server.request("initialize", initialize_params(file_uri(ws.root())));
    const double t = since(t0);
    state.SetIterationTime(t / 1000);
    ms.push_back(t);
    if (!r.contains("result")) state.SkipWithError("initialize failed");
    // Ending the server after the measurement, and waiting for it, keeps it from running beside
    // the next iteration's server.
    server.close_input();
    server.wait_exit();
  }
  report(state, std::move(ms));
}
BENCHMARK(BM_LspInitialize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

}  // namespace lsp_bench
