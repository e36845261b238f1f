// The job-scheduler methods as an edge serves them: every request body goes through the
// method table over an in-memory edge. Whatever the parameters, the reply is a JSON-RPC
// reply; a claim or submission is admitted only with a good signature of the named
// worker, and a signed request that was read writes back to what was read.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "driver.hpp"
#include "vyn_core/network.hpp"
#include "vyn_node/testing/job_edge.hpp"

using namespace vyn_fuzz;
using namespace vyn_node;
using Json = nlohmann::json;

namespace {

const VHashOut FINGERPRINT = VHashOut::from_elements(5, 6, 7, 8);

std::shared_ptr<vyn_node::testing::MemoryJobEdge> edge() {
  static auto e = [] {
    auto m = std::make_shared<vyn_node::testing::MemoryJobEdge>(FINGERPRINT);
    VProvingJobDataID id;
    id.goal_id = 1;
    m->put_bytes(id, {1, 2, 3});
    return m;
  }();
  return e;
}

const rpc::MethodTable& table() {
  static const rpc::MethodTable t = into_rpc(edge());
  return t;
}

std::vector<Bytes> seeds() {
  auto signer = SecretKeySigner::create(Bytes32{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                                9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9})
                    .value();
  auto claim = SignedRequest::sign_hashable(signer, claim_payload(), 1'700'000'000, vyn_core::VYN_NETWORK_ID,
                                            {GET_PENDING_JOB, COORDINATOR_EDGE, std::nullopt})
                   .value();
  claim.worker_public_key = worker_public_key_hash(FINGERPRINT, signer.public_key()).to_string();
  Json cj;
  to_json(cj, claim);
  // A claim naming the one before, whose answer was lost.
  const std::string name = claim_name(claim.digest({GET_PENDING_JOB, COORDINATOR_EDGE, std::nullopt}));
  auto named = SignedRequest::sign_hashable(signer, claim_payload(name), 1'700'000'000, vyn_core::VYN_NETWORK_ID,
                                            {GET_PENDING_JOB, COORDINATOR_EDGE, std::nullopt})
                   .value();
  named.worker_public_key = claim.worker_public_key;
  named.previous_claim = name;
  Json nj;
  to_json(nj, named);
  VProvingJobDataID id;
  id.goal_id = 1;
  Json idj = id;
  VJob job;
  job.job_id = id;
  auto mk = [](std::string_view method, Json params) {
    Json r = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
    return bytes_of(r.dump());
  };
  return {mk("vyn_get_pending_job", Json::array({cj})), mk("vyn_get_pending_job", Json::array({nj})),
          mk("vyn_get_bytes_by_id", Json{{"jobId", idj}}),
          mk("vyn_get_proof_by_id", Json::array({idj})),
          mk("vyn_set_proof_by_id", Json::array({job_to_json(job), nullptr, cj}))};
}

void run(std::span<const uint8_t> bytes) {
  const std::string_view body = text_of(bytes);
  boost::asio::io_context ioc;
  auto fut = boost::asio::co_spawn(ioc, rpc::dispatch(table(), body), boost::asio::use_future);
  ioc.run();
  const auto reply = fut.get();
  if (reply && !rpc::parse_json(*reply)) fault("reply is not JSON");
  if (!edge()->submissions().empty()) fault("a submission was admitted without a fresh signature");

  // The signed-request reader on its own: what it reads writes back the same.
  auto parsed = rpc::parse_json(body);
  if (!parsed || !parsed->is_object()) return;
  auto params = parsed->find("params");
  if (params == parsed->end()) return;
  for (size_t i : {size_t{0}, size_t{2}}) {
    const Json* s = rpc::param(*params, i, {"signed"});
    if (!s) continue;
    auto req = signed_request_from_json(*s);
    if (!req) continue;
    note_accepted();
    Json back;
    to_json(back, *req);
    auto again = signed_request_from_json(back);
    if (!again || !(*again == *req)) fault("a signed request does not read back as written");
  }
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"rpc_job_scheduler", run, seeds,
                         {"\"signed\":", "\"job_id\":", "\"jobId\":", "\"proof\":", "\"data\":", "\"address\":",
                          "\"signature\":", "\"timestamp\":", "\"chain_id\":", "\"worker_public_key\":", "null",
                          "18446744073709551615", "\"0x\""}},
                  argc, argv);
}
