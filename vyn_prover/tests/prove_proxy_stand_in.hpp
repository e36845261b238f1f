/*
 * Supplies circuits, hashes and proofs made from small numbers, so that a test can tell from a
 * value which operation or circuit it came from. h, face and stand_in_proof turn a number into
 * such a value, and stand_in_data joins the circuits into the description that StandInBackend
 * hands out. Proxy puts a StandInBackend behind a provider, a thread pool and a background server;
 * tests reach it with a client at the server's URL or through call and post. The backend stays
 * reachable beside the server, and its mutex, condition variable and counters let a test hold
 * signing calls inside and release them.
 */
#pragma once
// A stand-in proving backend that proves nothing, and a prove proxy serving it on a
// loopback port: the wire tests of both sides run without building a circuit.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_prover/local/native/wire.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace native = vyn_prover::local::native;
namespace rpc = vyn_rollup_utils::rpc;
using native::BackendResult;
using native::ProofWithPublicInputs;
using rpc::Json;
using vyn_core::VHashOut;

namespace stand_in {

// Four consecutive elements: h(5) is 5, 6, 7, 8. Numbers at least 4 apart give hashes with no
// element in common.
inline VHashOut h(uint64_t x) { return VHashOut::from_elements(x, x + 1, x + 2, x + 3); }

// One circuit uses the numbers x to x + 33: face(600) has the fingerprint h(600) and verifier
// hashes h(610), h(620) and h(630). Bases 100 apart therefore never overlap.
inline native::VCommonCircuitData face(uint64_t x) {
  return native::VCommonCircuitData{h(x), vyn_core::AltVerifierOnlyCircuitData{{h(x + 10), h(x + 20)}, h(x + 30)}};
}

// Gives each circuit its own multiple of 100, so a mix-up of two fields changes the value. A new
// circuit needs a base that is still free; 700 and 1600 are taken by the two whitelist roots.
inline native::LocalCommonCircuitsData stand_in_data() {
  native::LocalCommonCircuitsData d;
  d.ups_start = face(100);
  d.ups_cfc_standard_tx = face(200);
  d.ups_cfc_deferred_tx = face(300);
  d.ups_end_cap = face(400);
  d.zk_circuit = face(500);
  d.secp_circuit = face(600);
  d.ups_circuit_whitelist_root = h(700);
  d.single_leaf_circuit = face(1100);
  d.two_leaf_circuit = face(1200);
  d.two_agg_circuit = face(1300);
  d.left_leaf_right_agg_circuit = face(1400);
  d.left_agg_right_leaf_circuit = face(1500);
  d.leaf_circuit_config_id = 1;
  d.leaf_verifier_data_cap_height = 4;
  d.agg_verifier_data_cap_height = 4;
  d.circuit_inclusion_proofs.circuit_whitelist_tree_root = h(1600);
  return d;
}

inline ProofWithPublicInputs stand_in_proof(uint64_t tag) {
  ProofWithPublicInputs p;
  p.public_inputs = {field::GoldilocksField{tag}, field::GoldilocksField{tag + 1}, field::GoldilocksField{tag + 2},
                     field::GoldilocksField{tag + 3}};
  return p;
}

// Proves nothing; `prove_zk_sign` of a sighash whose element 0 is 40 or more waits until
// two such calls are inside at once or `open()` is called (up to 30 s), one of 10000 or
// more takes that much less 10000 milliseconds.
class StandInBackend final : public native::ProveProxyRpcTrait {
 public:
  // Mutable because the proving methods are const in the interface, yet prove_zk_sign has to lock
  // and count.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Number of prove_zk_sign calls now waiting, guarded by mu. Calls that answer at once or merely
  // sleep are not counted.
  mutable int inside = 0;
  // Highest value that inside has reached; it is not lowered when calls leave, and the release
  // condition depends on that.
  mutable int most_inside = 0;
  mutable bool opened = false;

  // Opening lasts: nothing sets opened back, so later calls pass without waiting for a partner.
  void open() const {
    std::lock_guard lock(mu);
    opened = true;
    cv.notify_all();
  }
  // Waits (up to 30 s) until `n` calls are inside.
  bool wait_inside(int n) const {
    std::unique_lock lock(mu);
    // Woken by the notify that each counted call sends on entry. Returns false if the 30 s pass
    // first, so the caller has to check the result.
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside >= n; });
  }

  BackendResult<ProofWithPublicInputs> prove_ups_start(const vyn_data::ups::UPSStartStepInput&) const override {
    return stand_in_proof(1);
  }
  BackendResult<void> register_contract_circuits(uint64_t, const vyn_data::vdata::ContractCodeDefinition&) const override {
    return {};
  }
  // One known pair, contract 7 with "transfer", gives method id 1; other pairs give an error for
  // the tests of failing lookups.
  BackendResult<uint64_t> get_method_id(uint64_t contract_id, const std::string& name) const override {
    if (contract_id == 7 && name == "transfer") return 1;
    return native::backend_error("contract " + std::to_string(contract_id) + " method " + name + " is not found");
  }
  BackendResult<native::VCommonCircuitData> get_contract_method_common_data(uint64_t contract_id,
                                                                            uint32_t method_id) const override {
    // Methods 0 and 1 of contract 7 exist, and the id is added to the base so that the two answers
    // differ.
    if (contract_id == 7 && method_id < 2) return face(9000 + method_id);
    return native::backend_error("contract " + std::to_string(contract_id) + " method " + std::to_string(method_id) +
                                 " is not found");
  }
  BackendResult<ProofWithPublicInputs> prove_contract_call(uint64_t, uint32_t,
                                                           const vyn_exec::vm::ZorvikContractFunctionCircuitInput&) const override {
    return stand_in_proof(5);
  }
  BackendResult<ProofWithPublicInputs> prove_ups_cfc_standard_tx(
      const vyn_data::ups::UPSCFCStandardTransactionCircuitInput&) const override {
    return stand_in_proof(6);
  }
  BackendResult<ProofWithPublicInputs> prove_ups_cfc_deferred_tx(
      const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput&) const override {
    // This operation fails whatever its input is, which gives tests a proving error to follow
    // through the proxy.
    return native::backend_error("constraint does not hold");
  }
  // Element 0 of the sighash picks the behaviour: h(1) answers at once, h(41) waits for a partner,
  // and h(10250) sleeps 250 ms. Below 40 the proof carries element 0 of the key, which shows that
  // the key arrived and was not swapped with the sighash; otherwise it carries that of the
  // sighash.
  BackendResult<ProofWithPublicInputs> prove_zk_sign(const VHashOut& key, const VHashOut& sig_hash) const override {
    const uint64_t tag = sig_hash.hash.elements[0].to_canonical_u64();
    if (tag < 40) return stand_in_proof(key.hash.elements[0].to_canonical_u64());
    if (tag >= 10'000) {
      // Sleeps without holding mu, so several slow calls can run side by side and the pool's
      // threads decide how many do.
      std::this_thread::sleep_for(std::chrono::milliseconds(tag - 10'000));
      return stand_in_proof(tag);
    }
    std::unique_lock lock(mu);
    ++inside;
    // Raised under the lock and before the notify, so a caller woken by it already finds the new
    // peak.
    most_inside = std::max(most_inside, inside);
    cv.notify_all();
    // Tests the peak and not inside: the first call to leave lowers inside to 1, and the other
    // would then go on waiting. Once two calls have met, later ones pass straight through. A wait
    // that times out also ends in a proof, not an error.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return most_inside >= 2 || opened; });
    --inside;
    return stand_in_proof(sig_hash.hash.elements[0].to_canonical_u64());
  }
  BackendResult<ProofWithPublicInputs> prove_secp_sign(
      const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature&) const override {
    return stand_in_proof(9);
  }
  BackendResult<ProofWithPublicInputs> prove_ups_end_cap(const native::SessionCircuitInfoStore&,
                                                         const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput&,
                                                         const native::AggProofRecord&) const override {
    return stand_in_proof(11);
  }
  const native::LocalCommonCircuitsData& common_circuits_data() const override { return data_; }
  // The four aggregation proofs ignore their inputs and carry the tags 33 to 36, one per tree
  // shape.
  varnak2::ProveResult prove_single_leaf_circuit(const VHashOut&, const native::DeltaProof&, const ProofWithPublicInputs&,
                                                 const varnak2::VerifierOnlyCircuitData&) const override {
    return stand_in_proof(33);
  }
  varnak2::ProveResult prove_two_leaf_circuit(const VHashOut&, const native::DeltaProof&, const ProofWithPublicInputs&,
                                              const varnak2::VerifierOnlyCircuitData&, const native::DeltaProof&,
                                              const ProofWithPublicInputs&,
                                              const varnak2::VerifierOnlyCircuitData&) const override {
    return stand_in_proof(34);
  }
  varnak2::ProveResult prove_two_agg_circuit(const native::MerkleProof&, const vyn_crypto::common::VRecursionAggStandardHeader&,
                                             const ProofWithPublicInputs&, const varnak2::VerifierOnlyCircuitData&,
                                             const native::MerkleProof&, const vyn_crypto::common::VRecursionAggStandardHeader&,
                                             const ProofWithPublicInputs&,
                                             const varnak2::VerifierOnlyCircuitData&) const override {
    return stand_in_proof(35);
  }
  varnak2::ProveResult prove_left_agg_right_leaf_circuit(const native::MerkleProof&,
                                                         const vyn_crypto::common::VRecursionAggStandardHeader&,
                                                         const ProofWithPublicInputs&, const varnak2::VerifierOnlyCircuitData&,
                                                         const native::DeltaProof&, const ProofWithPublicInputs&,
                                                         const varnak2::VerifierOnlyCircuitData&) const override {
    return stand_in_proof(36);
  }

 private:
  native::LocalCommonCircuitsData data_ = stand_in_data();
};

struct Proxy {
  // Shared with the provider so that a test can read the counters or call open() while the server
  // is running. Declared before server, so this reference is dropped after the server is
  // destroyed.
  std::shared_ptr<StandInBackend> backend = std::make_shared<StandInBackend>();
  std::unique_ptr<rpc::BackgroundServer> server;

  // A small thread count or queue lets a test fill the pool on purpose.
  explicit Proxy(size_t threads = 4, size_t queue = native::DEFAULT_BLOCKING_QUEUE,
                 std::optional<vyn_prover::ContractCircuitLimits> limits = std::nullopt) {
    // Port 0 lets the system choose a free port, so several proxies can run at once; tests learn
    // the real address from server->url().
    auto config = native::prove_proxy_server_config("127.0.0.1:0");
    EXPECT_TRUE(config.has_value());
    auto pool = std::make_shared<native::BlockingPool>(threads, queue);
    auto provider = native::ProveProxyServerProvider::from_backend(backend);
    // Limits must be set before the provider is moved into the method table below.
    if (limits) provider.set_limits(*limits);
    auto s = rpc::BackgroundServer::start(*config, native::into_rpc(std::move(provider), pool), native::prove_proxy_routes());
    EXPECT_TRUE(s.has_value());
    server = std::move(*s);
  }
  // Stops the server while the backend member still exists, since running jobs may be using it.
  ~Proxy() { server->stop(); }

  // The reply object of one request body.
  Json post(const std::string& body) const {
    auto client = rpc::HttpClient::create(server->url());
    EXPECT_TRUE(client.has_value());
    auto reply = client->post(body);
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().message);
    // A lost reply has already been recorded as a failure; the null value lets the test go on to
    // its own comparisons.
    if (!reply) return Json();
    return Json::parse(reply->body);
  }
  Json call(const std::string& method, const Json& params) const {
    // The id is fixed at 1, so replies to different calls are not told apart by it.
    return post(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", 1}}.dump());
  }
};

// The text form in which tests write a hash into params or compare it with a reply.
inline Json hash_json(uint64_t x) { return Json(h(x).to_string()); }

}  // namespace stand_in
