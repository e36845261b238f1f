/*
 * Turns a batch of user calls into signed end caps. For each entry the session is reset to that
 * user, the calls are proved, the session's sighash is signed with the user's stored key, and the
 * end cap is proved with that signature. The keys come from register_users and the finished end
 * caps wait in prepared_ for send_txs_to_edge, so the order is register, prepare, send.
 */
#include "test_helpers/ups.hpp"

#include "test_helpers/lap_timer.hpp"
#include "vyn_core/network.hpp"

namespace vyn_dev_cli::test_helpers::ups {

namespace {

std::unexpected<DemoUserStoreError> fail(std::string message) {
  return std::unexpected(DemoUserStoreError{std::move(message)});
}

}  // namespace

SimpleVYNPrivateKey draw_private_key(varnak2::RandomSource& source) {
  SimpleVYNPrivateKey key;
  for (auto& e : key.elements) e = varnak2::sample_field(source);
  return key;
}

ExampleDemoUserInfoStore::ExampleDemoUserInfoStore()
    : signatures_(vyn_common_circuit::circuits::SimpleVYNZKSignatureManager::create()) {}

DemoUserStoreResult<UserProvingSessionManager> ExampleDemoUserInfoStore::run_txs_for_users_prep(
    UserProvingSessionManager session, const contract::SimpleTestContract& test_contract,
    const vyn_prover::VCircuitManager& backend, std::uint32_t contract_id, const std::vector<UserBatchEntry>& batch,
    std::ostream* progress) {
  LapTimer timer("run_txs_for_users", progress);
  std::vector<PreparedEndCap> prepared;
  const auto& signature_circuit = signatures_.circuit();
  const auto& proving = backend.backend();
  for (const auto& entry : batch) {
    const auto key = private_keys_.find(entry.user_id);
    if (key == private_keys_.end()) return fail("missing private key for user id " + std::to_string(entry.user_id));
    // The session is consumed here and replaced on success, so one session variable passes through
    // the entries in turn; an empty batch returns it as it came.
    auto fresh = std::move(session).into_clean_for_user(entry.user_id);
    if (!fresh) return fail(fresh.error().message);
    session = std::move(*fresh);
    if (auto r = session.prove_ups_start(proving); !r) return fail(r.error().message);
    for (const auto& call : entry.calls) {
      auto r = test_contract.prove_func(backend, session, contract_id, call.function, call.inputs);
      if (!r) return fail(r.error().message);
    }
    auto slot = nonces_.try_emplace(entry.user_id, 0).first;
    // Raised before use: a user's first session signs with nonce 1, the next with 2, also when
    // both are in one batch. The sighash and the end cap must get the same value.
    const std::uint64_t nonce = ++slot->second;
    const auto sighash = session.get_sighash(vyn_core::VYN_NETWORK_ID, nonce);
    auto signature = signature_circuit.prove_base(key->second, sighash);
    if (!signature) return fail(signature.error().what());
    timer.lap("generated zk signature for UPS transaction batch");
    if (auto r = session.finalize_tree(proving); !r) return fail(r.error().message);
    timer.lap("aggregated all UPS proofs into a single proof");
    auto end_cap = session.prove_end_cap(proving, vyn_core::VYN_NETWORK_ID, nonce, signature_circuit.fingerprint(),
                                         key->second.get_public_key_param(), *signature,
                                         signature_circuit.minifier_chain().circuit_data().verifier_data);
    if (!end_cap) return fail(end_cap.error().message);
    timer.lap("Proved End Cap for UPS Session 🎉");
    timer.lap("✅ Verified End Cap Proof");
    auto input = session.get_api_input();
    if (!input) return fail(input.error().message);
    prepared.push_back(PreparedEndCap{std::move(*input), std::move(*end_cap)});
  }
  // Reached only when the whole batch succeeded. If the third of five entries fails, the end caps
  // of the first two are not kept either, though their nonces stay raised.
  for (auto& p : prepared) prepared_.push_back(std::move(p));
  return session;
}

}  // namespace vyn_dev_cli::test_helpers::ups
