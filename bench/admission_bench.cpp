// The admission pass every server runs on a body before parsing it, beside the parse that
// follows it, per byte of three bodies: a batch of small requests, one large string, and
// a proof-like array of field elements. bytes_per_second is the figure (MiB/s).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "vyn_rollup_utils/rpc/admission.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"

namespace admission_bench {

namespace {

namespace rpc = vyn_rollup_utils::rpc;

// 1,000 requests (the batch bound) of a signed-request shape: about 0.4 MiB.
std::string small_requests() {
  std::string body = "[";
  for (int i = 0; i < 1000; ++i) {
    if (i) body += ",";
    body += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
            R"(,"method":"vyn_get_pending_job","params":[{"address":"0xabff7093f60fa681e7db668d38d2d0f15611fbb3",)"
            R"("chain_id":1448693249,"data":"a1a034ee6f0c7b2e5a8d9c1f3e4b5a6978800112233445566778899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677889900aa",)"
            R"("signature":"0x1c2b3a49586776859a0b1c2d3e4f5061728394a5b6c7d8e9f00112233445566778899aabbccddeeff0011223344556677889900aabbccddeeff00","nonce":)" +
            std::to_string(1000 + i) + "}]}";
  }
  return body + "]";
}

// One request whose one parameter is a 4 MiB string.
std::string large_string() {
  std::string s(4 << 20, 'a');
  std::mt19937_64 rng(1);
  for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  return R"({"jsonrpc":"2.0","id":1,"method":"m","params":[")" + s + "\"]}";
}

// About 4 MiB of field elements in arrays of four, as a proof's openings and Merkle caps are.
std::string field_arrays() {
  std::mt19937_64 rng(2);
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"vyn_set_proof_by_id","params":[)";
  for (int i = 0; i < 50'000; ++i) {
    body += i ? ",[" : "[";
    for (int k = 0; k < 4; ++k) body += (k ? "," : "") + std::to_string(rng() % rpc::GOLDILOCKS_P);
    body += "]";
  }
  return body + "]}";
}

const std::string& body(int64_t kind) {
  static const std::string bodies[] = {small_requests(), large_string(), field_arrays()};
  return bodies[kind];
}

const char* const NAMES[] = {"small_requests", "large_string", "field_arrays"};

rpc::JsonBounds bounds() {
  rpc::JsonBounds b;
  b.max_string_bytes = 8 << 20;  // the large string's
  return b;
}

void BM_AdmitBody(benchmark::State& state) {
  const std::string& text = body(state.range(0));
  const rpc::JsonBounds b = bounds();
  for (auto _ : state) {
    auto r = rpc::admit_json(text, b, rpc::DEFAULT_BATCH_LIMIT);
    if (!r) state.SkipWithError(r.error().what().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(NAMES[state.range(0)]);
}
BENCHMARK(BM_AdmitBody)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The parse a server runs next (the fast reader, else the general parser), value freed.
void BM_ParseBody(benchmark::State& state) {
  const std::string& text = body(state.range(0));
  for (auto _ : state) {
    auto j = rpc::detail::parse_json_admitted(text);
    if (!j) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(NAMES[state.range(0)]);
}
BENCHMARK(BM_ParseBody)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace admission_bench
