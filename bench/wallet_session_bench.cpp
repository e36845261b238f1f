// One user session through the wallet session over the full local backend, against the
// stand-in network on loopback: the backend's build (time and peak memory), then per
// session the time of each step (start, the transfer with its deferred receive, the fee
// burn, the signature, the end cap with the session tree's folding), ZK-signed and
// secp256k1-signed. Each step's time is the backend's proving time of its proofs.
// Run through heavy-run: the backend takes gigabytes.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "coordinator_fixture.hpp"
#include "vyn_core/network.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/local/wallet/wallet_session.hpp"
#include "vyn_prover/session/deploy.hpp"
#include "vyn_rollup_circuit/coordinator/library.hpp"
#include "wallet_network_fixture.hpp"

namespace wallet_session_bench {

namespace {

namespace co = vyn_rollup_circuit::coordinator;
namespace native = vyn_prover::local::native;
namespace wallet = vyn_prover::local::wallet;
using varnak2::ProofWithPublicInputs;
using varnak2::VerifierOnlyCircuitData;
using vyn_core::VHashOut;
using Clock = std::chrono::steady_clock;

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Forwards to the local manager and adds each operation's time to the step it belongs
// to: a call step is named by its function proof (the token's receive belongs to the
// transfer that deferred it), the session tree's folding belongs to the end cap.
class TimedBackend final : public native::ProveProxyRpcTrait {
 public:
  explicit TimedBackend(std::shared_ptr<const vyn_prover::VYNUPSStepCircuitManager> m) : m_(std::move(m)) {}
  mutable std::string step = "start";
  mutable std::map<std::string, double> seconds;

  template <class F>
  auto timed(const char* name, F f) const {
    if (name) step = name;
    return timed(f);
  }
  template <class F>
  auto timed(F f) const {
    const auto t0 = Clock::now();
    auto r = f();
    seconds[step] += std::chrono::duration<double>(Clock::now() - t0).count();
    return r;
  }

  native::BackendResult<ProofWithPublicInputs> prove_ups_start(const vyn_data::ups::UPSStartStepInput& i) const override {
    return timed("start", [&] { return m_->prove_ups_start(i); });
  }
  // Registrations and common-data lookups, where contract circuits are checked and built:
  // their time is "circuits", apart from the steps.
  mutable double circuit_seconds = 0;
  template <class F>
  auto circuit_work(F f) const {
    const auto t0 = Clock::now();
    auto r = f();
    circuit_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    return r;
  }
  native::BackendResult<void> register_contract_circuits(uint64_t c, const vyn_data::vdata::ContractCodeDefinition& d) const override {
    return circuit_work([&] { return m_->register_contract_circuits(c, d); });
  }
  native::BackendResult<uint64_t> get_method_id(uint64_t c, const std::string& n) const override { return m_->get_method_id(c, n); }
  native::BackendResult<native::VCommonCircuitData> get_contract_method_common_data(uint64_t c, uint32_t m) const override {
    return circuit_work([&] { return m_->get_contract_method_common_data(c, m); });
  }
  native::BackendResult<ProofWithPublicInputs> prove_contract_call(
      uint64_t c, uint32_t m, const vyn_exec::vm::ZorvikContractFunctionCircuitInput& i) const override {
    const char* name = c == wallet_network::FEE_CONTRACT ? "burn" : m == 0 ? "mint" : "transfer";
    return timed(name, [&] { return m_->prove_contract_call(c, m, i); });
  }
  native::BackendResult<ProofWithPublicInputs> prove_ups_cfc_standard_tx(
      const vyn_data::ups::UPSCFCStandardTransactionCircuitInput& i) const override {
    return timed([&] { return m_->prove_ups_cfc_standard_tx(i); });
  }
  native::BackendResult<ProofWithPublicInputs> prove_ups_cfc_deferred_tx(
      const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput& i) const override {
    return timed([&] { return m_->prove_ups_cfc_deferred_tx(i); });
  }
  native::BackendResult<ProofWithPublicInputs> prove_zk_sign(const VHashOut& k, const VHashOut& s) const override {
    return timed("signature", [&] { return m_->prove_zk_sign(k, s); });
  }
  native::BackendResult<ProofWithPublicInputs> prove_secp_sign(
      const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& s) const override {
    return timed("signature", [&] { return m_->prove_secp_sign(s); });
  }
  native::BackendResult<ProofWithPublicInputs> prove_ups_end_cap(const native::SessionCircuitInfoStore& store,
                                                                 const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& i,
                                                                 const native::AggProofRecord& root) const override {
    return timed("end_cap", [&] { return m_->prove_ups_end_cap(store, i, root); });
  }
  const native::LocalCommonCircuitsData& common_circuits_data() const override { return m_->common_circuits_data(); }
  varnak2::ProveResult prove_single_leaf_circuit(const VHashOut& a, const native::DeltaProof& b, const ProofWithPublicInputs& c,
                                                 const VerifierOnlyCircuitData& d) const override {
    return timed("end_cap", [&] { return m_->prove_single_leaf_circuit(a, b, c, d); });
  }
  varnak2::ProveResult prove_two_leaf_circuit(const VHashOut& a, const native::DeltaProof& b, const ProofWithPublicInputs& c,
                                              const VerifierOnlyCircuitData& d, const native::DeltaProof& e,
                                              const ProofWithPublicInputs& f, const VerifierOnlyCircuitData& g) const override {
    return timed("end_cap", [&] { return m_->prove_two_leaf_circuit(a, b, c, d, e, f, g); });
  }
  varnak2::ProveResult prove_two_agg_circuit(const native::MerkleProof& a, const vyn_crypto::common::VRecursionAggStandardHeader& b,
                                             const ProofWithPublicInputs& c, const VerifierOnlyCircuitData& d,
                                             const native::MerkleProof& e, const vyn_crypto::common::VRecursionAggStandardHeader& f,
                                             const ProofWithPublicInputs& g, const VerifierOnlyCircuitData& h) const override {
    return timed("end_cap", [&] { return m_->prove_two_agg_circuit(a, b, c, d, e, f, g, h); });
  }
  varnak2::ProveResult prove_left_agg_right_leaf_circuit(const native::MerkleProof& a,
                                                         const vyn_crypto::common::VRecursionAggStandardHeader& b,
                                                         const ProofWithPublicInputs& c, const VerifierOnlyCircuitData& d,
                                                         const native::DeltaProof& e, const ProofWithPublicInputs& f,
                                                         const VerifierOnlyCircuitData& g) const override {
    return timed("end_cap", [&] { return m_->prove_left_agg_right_leaf_circuit(a, b, c, d, e, f, g); });
  }

 private:
  std::shared_ptr<const vyn_prover::VYNUPSStepCircuitManager> m_;
};

struct Circuits {
  double build_seconds = 0;
  double build_peak_mib = 0;
  std::shared_ptr<vyn_prover::VYNUPSStepCircuitManager> backend;
  std::unique_ptr<vyn_crypto::common::GenericCircuitVerifier> verifier;
  std::vector<vyn_data::vblock::cmds::deploy_contract::VBCDeployContract> deployments;
};

// The full local backend as a wallet builds it, then the node's end-cap verifier; the
// coordinator's circuits are built only for the verifier's shape data.
Circuits& circuits() {
  static Circuits* c = [] {
    auto* out = new Circuits();
    const auto t0 = Clock::now();
    out->backend = std::make_shared<vyn_prover::VYNUPSStepCircuitManager>(
        vyn_prover::VYNUPSStepCircuitManager::new_with_config(vyn_core::VYN_NETWORK_ID));
    out->build_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out->build_peak_mib = peak_rss_mib();
    auto library = vyn_crypto::common::get_cached_circuit_library();
    const auto& end_cap = out->backend->session_circuits().end_cap_circuit.output_circuit_data().common_data;
    out->verifier = std::make_unique<vyn_crypto::common::GenericCircuitVerifier>(
        coordinator_fixture::verifier_of(library, {{vyn_core::ProvingJobCircuitType::UserEndCap, &end_cap}}));
    const VHashOut deployer = wallet_network::hv(77, 1);
    for (const auto& functions :
         {std::vector{wallet_network::trace_burn()},
          std::vector{wallet_network::trace_mint(), wallet_network::trace_transfer(), wallet_network::trace_receive()}}) {
      auto d = vyn_prover::session::gen_contract_deploy_and_circuits_for_functions(deployer, 32, functions);
      out->deployments.push_back({d.deployer, std::move(d.code), std::move(d.function_leaves)});
    }
    return out;
  }();
  return *c;
}

void BM_WalletSessionBackendBuild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(circuits().backend.get());
  state.counters["build_s"] = circuits().build_seconds;
  state.counters["peak_MiB"] = circuits().build_peak_mib;
}
BENCHMARK(BM_WalletSessionBackendBuild)->Iterations(1)->Unit(benchmark::kSecond);

// One session on a fresh network: start, mint 100, transfer 30 with its deferred receive,
// the burn, the signature and the end cap; its wall time, network reads and witness work
// included, or why it failed.
std::expected<double, std::string> one_session(const Circuits& c, wallet::SignType type, const VHashOut& key,
                                                const std::shared_ptr<TimedBackend>& timed, benchmark::State* state) {
  wallet_network::Network net(*c.verifier);
  auto session = wallet::WalletSession::create_with_backend(net.config(), vyn_prover::VCircuitManager::from_backend(timed),
                                                            vyn_core::VYN_NETWORK_ID);
  if (!session) return std::unexpected(session.error().message);
  auto& s = **session;
  for (const auto& d : c.deployments)
    if (!s.rpc_provider().deploy_contract({d})) return std::unexpected(std::string("deployment refused"));
  auto a = s.register_user_with_type(key, type, std::nullopt);
  auto b = s.register_user_with_type(wallet_network::hv(5, 6, 7, 8), wallet::SignType::ZKSign, std::nullopt);
  if (!a || !b || !s.add_user_with_type(key, type, std::nullopt)) return std::unexpected(std::string("registration failed"));
  const uint64_t to = net.user_id_of(*b);
  if (state) state->ResumeTiming();

  const auto t0 = Clock::now();
  if (!s.start_session(*a)) return std::unexpected(std::string("start failed"));
  const std::vector<wallet::ContractCallArgs> calls{
      {wallet_network::TOKEN, "mint", {field::GoldilocksField{100}}},
      {wallet_network::TOKEN, "transfer", {field::GoldilocksField{30}, field::GoldilocksField{to}}}};
  auto proven = s.prove_contract_calls(*a, calls);
  if (!proven) return std::unexpected(proven.error().message);
  auto signed_ = s.sign_and_submit_with_sign_type(*a, type, std::nullopt, std::nullopt, {});
  if (!signed_) return std::unexpected(signed_.error().message);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (state) state->PauseTiming();
  return seconds;
}

// The first session of the process builds the circuits of the functions it calls (the
// token's mint, transfer and receive, the fee contract's burn); the second, of the same
// contracts, builds nothing. Runs before the other sessions so that its first is the first.
void BM_WalletSessionFirstThenSecond(benchmark::State& state) {
  auto& c = circuits();
  for (auto _ : state) {
    const auto first_backend = std::make_shared<TimedBackend>(c.backend);
    const auto first = one_session(c, wallet::SignType::ZKSign, wallet_network::hv(3, 1, 4, 1), first_backend, nullptr);
    if (!first) return state.SkipWithError(first.error().c_str());
    const auto second_backend = std::make_shared<TimedBackend>(c.backend);
    const auto second = one_session(c, wallet::SignType::ZKSign, wallet_network::hv(3, 1, 4, 1), second_backend, nullptr);
    if (!second) return state.SkipWithError(second.error().c_str());
    state.counters["first_s"] = *first;
    state.counters["second_s"] = *second;
    state.counters["second_over_first"] = *second / *first;
    state.counters["first_circuits_s"] = first_backend->circuit_seconds;
    state.counters["second_circuits_s"] = second_backend->circuit_seconds;
  }
}
BENCHMARK(BM_WalletSessionFirstThenSecond)->Iterations(1)->Unit(benchmark::kSecond);

// One session per iteration on a fresh network; "session_s" is the whole session's wall
// time, and each step's time is reported apart.
void session_bench(benchmark::State& state, wallet::SignType type, const VHashOut& key) {
  auto& c = circuits();
  std::map<std::string, double> totals;
  double session_seconds = 0, circuit_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto timed = std::make_shared<TimedBackend>(c.backend);
    const auto seconds = one_session(c, type, key, timed, &state);
    if (!seconds) return state.SkipWithError(seconds.error().c_str());
    state.ResumeTiming();
    session_seconds += *seconds;
    circuit_seconds += timed->circuit_seconds;
    for (const auto& [k, v] : timed->seconds) totals[k] += v;
  }
  const double n = static_cast<double>(state.iterations());
  for (const auto& [k, v] : totals) state.counters[k + "_s"] = v / n;
  state.counters["circuits_s"] = circuit_seconds / n;
  state.counters["session_s"] = session_seconds / n;
}

void BM_WalletSessionZk(benchmark::State& state) { session_bench(state, wallet::SignType::ZKSign, wallet_network::hv(3, 1, 4, 1)); }
void BM_WalletSessionSecp256k1(benchmark::State& state) {
  session_bench(state, wallet::SignType::SECP256K1Sign, wallet_network::hv(0x1234567, 0, 0, 0));
}
BENCHMARK(BM_WalletSessionZk)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_WalletSessionSecp256k1)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

}  // namespace wallet_session_bench
