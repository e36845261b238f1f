// The worker against broken and hostile peers: a reply within the byte cap that is not the
// small record asked for costs a small multiple of its bytes, never a tree of it. The
// user-id lookup through the worker program itself; the job claim through the worker's
// client (the program claims only once its circuits are built, minutes later).

#include <cstdlib>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include "../../vyn_core/tests/support/child_process.hpp"
#include "../../vyn_core/tests/support/fake_peer.hpp"
#include "support/memory_peak.hpp"
#include "vyn_node/common/job_scheduler.hpp"

namespace {

namespace peer = vyn_testing::peer;
using peer::RawServer;
namespace asio = boost::asio;
namespace rpc = vyn_rollup_utils::rpc;
using namespace std::chrono_literals;

constexpr size_t MiB = size_t(1) << 20;
constexpr const char* KEY = "0x000000000000000000000000000000000000000000000000000000000000000b";

std::string network_json(const std::string& url) {
  return R"({"network": {"users_per_realm": 1, "global_user_tree_height": 8, "realm_user_tree_height": 4,
    "native_currency": "VYN", "coordinator_configs": [{"id": 0, "rpc_url": [")" +
         url + R"("]}], "realm_configs": [{"id": 3, "rpc_url": ["ftp://127.0.0.1:1"]}]}})";
}

struct WorkerRun {
  int status = -1;
  std::string err;
  uint64_t peak_rss = 0;
};

// The worker program until its lookup of its user id has failed every try.
WorkerRun worker_against(const RawServer& coordinator) {
  vyn_testing::TempDir dir("vyn_worker_hostile");
  vyn_testing::write_file(dir.path() / "config.json", network_json(coordinator.url()));
  vyn_testing::Child worker(VYN_ROLLUP_CLI_BIN, {"worker", "--config", "config.json", "--private-key", KEY}, dir.path(),
                            vyn_testing::child_environment(dir.path(), {"PRIVATE_KEY", "KEYSTORE_PATH", "WALLET_PASSWORD", "SPDLOG_LEVEL"}, {}));
  WorkerRun r;
  r.status = worker.finish(std::chrono::seconds(300));
  r.err = worker.out + worker.err;
  r.peak_rss = worker.peak_rss_bytes();
  return r;
}

// A coordinator that answers the lookup with `body_of(request id)`.
RawServer::Handler answering(std::function<std::string(uint64_t)> body_of) {
  return [body_of = std::move(body_of)](const std::string& body) { return rpc_test::reply(body_of(peer::request_id(body))); };
}

TEST(WorkerAgainstHostilePeers, ALargeUserIdReplyCostsASmallMultipleOfItsBytes) {
  // An instrumented build keeps freed memory resident (its quarantine): peaks say nothing.
  if (std::getenv("VYN_SANITIZED") != nullptr) GTEST_SKIP() << "resident peaks are not measured in a sanitized build";
  const size_t reply_bytes = 10 * MiB - 1024;  // under the node clients' cap
  RawServer refusing(answering([](uint64_t id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":-32000,"message":"User not found"}})";
  }));
  const WorkerRun reference = worker_against(refusing);
  ASSERT_NE(reference.status, 0);
  ASSERT_GE(refusing.requests(), 2u) << reference.err;

  RawServer hostile(answering([&](uint64_t id) { return peer::empty_objects_body(reply_bytes, id); }));
  const WorkerRun r = worker_against(hostile);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(hostile.requests(), refusing.requests()) << r.err.substr(0, 4000);
  EXPECT_NE(r.err.find("an array holds at most"), std::string::npos) << r.err.substr(0, 4000);
  const uint64_t grown = r.peak_rss > reference.peak_rss ? r.peak_rss - reference.peak_rss : 0;
  std::printf("peak %llu MiB against %llu MiB for the reference\n", static_cast<unsigned long long>(r.peak_rss / MiB),
              static_cast<unsigned long long>(reference.peak_rss / MiB));
  EXPECT_LT(grown, 3 * reply_bytes) << "peak " << r.peak_rss / MiB << " MiB against " << reference.peak_rss / MiB
                                    << " MiB for replies of " << reply_bytes / MiB << " MiB";
}

// The claim's reply is a job or null: 10 MiB of empty objects, or a job record holding
// them, is refused by its shape, and this process's peak grows by a small multiple of it.
TEST(WorkerAgainstHostilePeers, ABadJobReplyCostsASmallMultipleOfItsBytes) {
  // An instrumented build keeps freed memory resident (its quarantine): peaks say nothing.
  if (std::getenv("VYN_SANITIZED") != nullptr) GTEST_SKIP() << "resident peaks are not measured in a sanitized build";
  const size_t reply_bytes = 10 * MiB - 1024;
  const std::string flat = peer::empty_objects_body(reply_bytes);
  const std::string in_a_job =
      peer::result_body(R"({"job_id":)" + peer::empty_objects(reply_bytes - 100) + R"(,"layer_id":"x"})");
  for (const std::string* reply : {&flat, &in_a_job}) {
    RawServer edge([&](const std::string& body) {
      std::string r = *reply;
      r.replace(r.find("\"id\":1"), 6, "\"id\":" + std::to_string(peer::request_id(body)));
      return rpc_test::reply(r);
    });
    auto client = rpc::RpcClient::create(edge.url(), rpc::node_client_config());
    ASSERT_TRUE(client);
    const vyn_node::JobSchedulerRpcClient scheduler(std::move(*client));
    // The peer reads no signature.
    const vyn_node::SignedRequest request;

    std::optional<decltype(vyn_testing::run_awaitable(scheduler.get_pending_job(request)))> job;
    const auto p = vyn_testing::peak_of([&] { job.emplace(vyn_testing::run_awaitable(scheduler.get_pending_job(request))); });
    const uint64_t before = p.before_kib, peak = p.peak_kib, grown = p.grown_bytes();
    EXPECT_FALSE(*job) << "a job read from " << reply->size() << " bytes";
    std::printf("peak %llu MiB from %llu MiB\n", static_cast<unsigned long long>(peak / 1024),
                static_cast<unsigned long long>(before / 1024));
    // The stand-in edge answers from this process too: its copy of the reply and the
    // framed answer are in the peak beside the client's receive buffer and body.
    EXPECT_LT(grown, 5 * reply->size()) << "peak " << peak / 1024 << " MiB from " << before / 1024 << " MiB for a reply of "
                                        << reply->size() / MiB << " MiB";
  }
}

// The witness and the submission replies: 10 MiB of empty objects where a byte array or
// null belongs is refused by its shape, this process's peak growing by a small multiple of
// the reply.
TEST(WorkerAgainstHostilePeers, ALargeWitnessOrSubmissionReplyCostsASmallMultipleOfItsBytes) {
  // An instrumented build keeps freed memory resident (its quarantine): peaks say nothing.
  if (std::getenv("VYN_SANITIZED") != nullptr) GTEST_SKIP() << "resident peaks are not measured in a sanitized build";
  const size_t reply_bytes = 10 * MiB - 1024;
  const std::string reply = peer::empty_objects_body(reply_bytes);
  RawServer edge([&](const std::string& body) {
    std::string r = reply;
    r.replace(r.find("\"id\":1"), 6, "\"id\":" + std::to_string(peer::request_id(body)));
    return rpc_test::reply(r);
  });
  auto client = rpc::RpcClient::create(edge.url(), rpc::node_client_config());
  ASSERT_TRUE(client);
  const vyn_node::JobSchedulerRpcClient scheduler(std::move(*client));
  const vyn_node::SignedRequest request;
  const vyn_node::VJob job;
  using Call = std::function<vyn_node::NodeResult<void>()>;
  const std::pair<const char*, Call> calls[] = {
      {"vyn_get_bytes_by_id",
       [&] {
         auto r = vyn_testing::run_awaitable(scheduler.get_bytes_by_id(vyn_core::VProvingJobDataID{}));
         return r ? vyn_node::NodeResult<void>{} : std::unexpected(r.error());
       }},
      {"vyn_set_proof_by_id", [&] { return vyn_testing::run_awaitable(scheduler.set_proof_by_id(job, std::nullopt, request)); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    std::optional<vyn_node::NodeResult<void>> r;
    const auto p = vyn_testing::peak_of([&] { r.emplace(call()); });
    EXPECT_FALSE(*r);
    std::printf("%s: peak %llu MiB from %llu MiB\n", name, static_cast<unsigned long long>(p.peak_kib / 1024),
                static_cast<unsigned long long>(p.before_kib / 1024));
    // The stand-in edge's copies of the reply (the answer and its framing) are in the peak
    // beside the client's growing receive buffer and body; a tree of the reply's objects
    // costs some forty times its bytes.
    EXPECT_LT(p.grown_bytes(), 8 * reply.size()) << "peak " << p.peak_kib / 1024 << " MiB from " << p.before_kib / 1024
                                                 << " MiB for a reply of " << reply.size() / MiB << " MiB";
  }
}

// An edge whose error message and data are 4 MiB each: the worker's error value, which every
// log of the failure writes, holds a cut of them for each call of the claim loop.
TEST(WorkerAgainstHostilePeers, AnEdgesLongErrorMessageIsCutInTheErrorValue) {
  const std::string message(4 * MiB, 'e');
  RawServer edge([&](const std::string& body) {
    return rpc_test::reply(R"({"jsonrpc":"2.0","id":)" + std::to_string(peer::request_id(body)) +
                           R"(,"error":{"code":1,"message":")" + message + R"(","data":[")" + message + R"("]}})");
  });
  auto client = rpc::RpcClient::create(edge.url(), rpc::node_client_config());
  ASSERT_TRUE(client);
  const vyn_node::JobSchedulerRpcClient scheduler(std::move(*client));
  const vyn_node::SignedRequest request;
  const vyn_node::VJob job;
  const auto claim = vyn_testing::run_awaitable(scheduler.get_pending_job(request));
  const auto witness = vyn_testing::run_awaitable(scheduler.get_bytes_by_id(vyn_core::VProvingJobDataID{}));
  const auto submit = vyn_testing::run_awaitable(scheduler.set_proof_by_id(job, std::nullopt, request));
  ASSERT_FALSE(claim);
  ASSERT_FALSE(witness);
  ASSERT_FALSE(submit);
  // The claim's reply is a small record: its string bound refuses the message itself.
  EXPECT_LT(claim.error().debug().size(), 4096u) << claim.error().debug().substr(0, 200);
  for (const vyn_node::NodeError* e : {&witness.error(), &submit.error()}) {
    EXPECT_LT(e->debug().size(), 4096u) << e->debug().substr(0, 200);
    EXPECT_NE(e->debug().find("eeee"), std::string::npos) << e->debug().substr(0, 200);
  }
}

}  // namespace
