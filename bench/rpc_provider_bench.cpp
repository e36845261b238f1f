// The network client on loopback against the system's JSON-RPC server over an in-memory
// state store: root reads on one thread and on eight sharing one provider, the joined
// user tree proof, and decoding a 1 MiB code definition.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "kvv/shared_store.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_prover/local/provider.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

#include <spdlog/spdlog.h>

namespace rpc_provider_bench {

namespace {

using namespace vyn_prover::local;
namespace rpc = vyn_rollup_utils::rpc;
using vyn_data::vstore::KVVStoreStateReader;

// Registers a handler under the request type's own method name. Parameters are decoded to Req,
// passed to f, and the result is encoded back to JSON. Undecodable parameters give an
// invalid-params error, and a failure of f gives a server error carrying its message.
template <class Req, class F>
void serve(rpc::MethodTable& t, F f) {
  (void)t.add_sync(std::string(Req::method), [f](const rpc::Json& params) -> rpc::MethodResult {
    auto req = vyn_core::from_json_value<Req>(Json(params));
    if (!req) return std::unexpected(rpc::ErrorObject::invalid_params(req.error().message));
    auto r = f(*req);
    // In JSON-RPC 2.0 the codes from -32099 to -32000 are left for server-defined errors.
    if (!r) return std::unexpected(rpc::ErrorObject{-32000, r.error().message, std::nullopt});
    Json out;
    // The codec is chosen from f's own result type, so changing what a handler returns changes the
    // JSON it sends.
    vyn_core::record::Codec<std::remove_cvref_t<decltype(*r)>>::to_json(out, *r);
    return rpc::Json(out);
  });
}

// The handlers capture this, so a Node must stay at one address and its reader must outlive the
// server. Members are destroyed in reverse order, which takes down provider and server before
// reader and store.
struct Node {
  std::shared_ptr<kvv::KVVSimpleMemoryBackingStore> store = std::make_shared<kvv::KVVSimpleMemoryBackingStore>();
  KVVStoreStateReader reader{store};
  std::unique_ptr<rpc::BackgroundServer> server;
  std::unique_ptr<RpcProvider> provider;
  Node() {
    // Sets the level for the default logger of the whole process, which keeps info messages out of
    // the timed calls.
    spdlog::set_level(spdlog::level::warn);
    // Fills 64 leaves at indices 0, 977, 1954 and so on up to 61551. The proof benchmark walks the
    // same indices, so the two loops must change together.
    for (uint64_t u = 0; u < 64; ++u)
      (void)vyn_data::kvv_merkle::KVVMerkleTreeModelCore::set_leaf(*store, {2, 2, 0, 0, 24, u * 977, 1},
                                                                    VHashOut::from_elements(u, 1, 2, 3));
    rpc::MethodTable t;
    serve<VUserTreeRootRPCRequest>(t, [this](const auto& r) { return reader.get_user_tree_root(r.checkpoint_id); });
    serve<VUserTreeMerkleProofRPCRequest>(t, [this](const auto& r) { return reader.get_user_tree_merkle_proof(r.checkpoint_id, r.user_id); });
    serve<VUserSubTreeMerkleProofRPCRequest>(t, [this](const auto& r) {
      return reader.get_user_sub_tree_merkle_proof(r.checkpoint_id, r.root_level, r.leaf_level, r.leaf_index);
    });
    // The method table is moved into the server, so handlers have to be registered before this
    // point. The URL used below exists only once the server has started.
    server = std::move(*rpc::BackgroundServer::start({}, std::move(t), 8));
    RpcConfig c;
    // The largest index, 61551, is below 1048576, so the one realm configured here covers the
    // users being read.
    c.users_per_realm = 1u << 20;
    c.realm_configs = {{0, {server->url()}}};
    c.coordinator_configs = {{0, {server->url()}}};
    provider = std::make_unique<RpcProvider>(*RpcProvider::new_with_config(c));
  }
};

// Initialisation of a function-local static is guarded, so the eight-thread run still gets one
// server and one provider. The node is not destroyed at exit.
Node& node() {
  static Node* n = new Node();
  return *n;
}

// Latency percentiles of the timed calls, in microseconds.
void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  // Sorts the caller's samples in place. With 200 samples the median is element 100 and the 99th
  // percentile element 198; a single sample serves as both. An empty vector has no element to
  // read, hence the early return.
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_RpcRootRead(benchmark::State& state) {
  const RpcProvider& p = *node().provider;
  // Each benchmark thread runs this function with its own vector, so samples are recorded without
  // locking while the provider itself is shared.
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = p.get_user_tree_root(1);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.SetItemsProcessed(state.iterations());
  // Counters set by several threads are summed, so percentiles from eight threads would come out
  // about eight times too large. One thread reports its own samples; the item counts are meant to
  // be summed.
  if (state.thread_index() == 0) report_percentiles(state, us);
}
BENCHMARK(BM_RpcRootRead)->Threads(1)->Threads(8)->UseRealTime();

void BM_RpcJoinedUserTreeProof(benchmark::State& state) {
  const RpcProvider& p = *node().provider;
  std::vector<double> us;
  uint64_t u = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = p.get_user_tree_merkle_proof(1, (u++ % 64) * 977);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.SetItemsProcessed(state.iterations());
  report_percentiles(state, us);
}
BENCHMARK(BM_RpcJoinedUserTreeProof)->UseRealTime();

void BM_RpcDecodeCodeDefinition1MiB(benchmark::State& state) {
  ContractCodeDefinition code{16, {}};
  // Four functions of 262144 bytes make 1048576 bytes of code. The fill bytes are 0, 37, 74 and
  // 111.
  for (uint32_t i = 0; i < 4; ++i) code.functions.push_back({i, 2, 1, 1, std::vector<uint8_t>(256 * 1024, static_cast<uint8_t>(i * 37))});
  // The response envelope is assembled by hand, so this benchmark measures decoding with no server
  // or socket involved.
  const std::string body = R"({"jsonrpc":"2.0","id":1,"result":)" + vyn_core::to_json_string(code) + "}";
  for (auto _ : state) {
    auto r = read_response<ContractCodeDefinition>(body);
    // A response can decode well and still carry an error object, so both conditions are checked.
    if (!r || !r->is_result()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  // Throughput is counted over the JSON text, whose length differs from the 1 MiB of code inside
  // it.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RpcDecodeCodeDefinition1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace rpc_provider_bench
