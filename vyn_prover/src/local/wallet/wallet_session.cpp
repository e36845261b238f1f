/*
 * Runs a wallet for several users: it holds their keys, reads chain state over RPC and takes a
 * user's session from its start to a submitted end cap. A user is registered and added first; then
 * a session is started, given its calls, signed and submitted, which
 * exec_contract_call_with_sign_type does in one go. user_infos_ and session_states_ are keyed by
 * the public key hash, and an accessor locks one user's entry while a step works on it. Each
 * user's state pairs a session manager with the nonce and checkpoint it was made for.
 */
#include "vyn_prover/local/wallet/wallet_session.hpp"

#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include "local/wallet/session_failure.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/signature/zk.hpp"
#include "vyn_prover/local/native/remote.hpp"
#include "util/log_text.hpp"
#include "vyn_prover/session/deploy.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"

namespace vyn_prover::local::wallet {

using vyn_core::ZKPublicKeyInfo;
using vyn_data::ups::LocalCircuitId;
using vyn_data::ups::LocalCircuitType;

namespace {

using detail::fail;
using detail::fail_with;

// Sets the user on a clone, so the provider passed in keeps its own user_id.
RpcProvider routed(const RpcProvider& p, uint64_t user_id) {
  RpcProvider copy = p.clone();
  copy.user_id = user_id;
  return copy;
}

// The nonce a renewed session signs: never below the leaf's next nonce, so that a lost
// reply to an accepted submission does not leave every later end cap refused.
GoldilocksField renewed_nonce(GoldilocksField entry_nonce, uint64_t leaf_nonce) {
  // If the session nonce is 5 and the leaf already shows 5, next is 6 and 6 is returned. If the
  // session has moved to 8 while the leaf still shows 5, the result is 8.
  const uint64_t next = (GoldilocksField{leaf_nonce} + GoldilocksField{1}).to_canonical_u64();
  return GoldilocksField{std::max(entry_nonce.to_canonical_u64(), next)};
}

}  // namespace

std::string_view sign_type_name(SignType t) {
  switch (t) {
    case SignType::ZKSign: return "ZKSign";
    case SignType::SECP256K1Sign: return "SECP256K1Sign";
    case SignType::SoftwareDefinedSign: return "SoftwareDefinedSign";
  }
  return "SignType";
}

// Opens a session pinned to checkpoint_id; the store and the returned state carry the same
// checkpoint, user and nonce. The nonce is the one this session will sign, not the one in the
// leaf. Readiness 0 tells start_session that this is a real session.
SessionManagerResult<UserSessionStateManager> UserSessionStateManager::create(
    uint64_t user_id, GoldilocksField nonce, uint64_t checkpoint_id, const RpcProvider& provider,
    const SessionCircuitInfoStore& info, const ProveProxyRpcTrait& backend) {
  spdlog::info("create local proving session store");
  RpcProvider user_provider = routed(provider, user_id);
  auto store = SessionStore::new_at(user_provider.clone(), GoldilocksField{checkpoint_id}, GoldilocksField{user_id}, nonce,
                                    SESSION_PROOF_TREE_HEIGHT);
  spdlog::info("create ups manager");
  auto manager = UserProvingSessionManager::create(std::move(store), info.clone(),
                                                   backend.common_circuits_data().ups_circuit_whitelist_root);
  if (!manager) return std::unexpected(manager.error());
  return UserSessionStateManager{std::make_unique<UserProvingSessionManager>(std::move(*manager)), std::move(user_provider),
                                 user_id, nonce, checkpoint_id, 0};
}

// Makes a placeholder for a user whose id or leaf cannot be read yet, with user id, nonce and
// checkpoint at zero. Its nonzero readiness marks it, and start_session replaces the whole value
// once the id and leaf are available.
UserSessionStateManager UserSessionStateManager::new_with_dummy_mgr(uint8_t readiness, const RpcProvider& provider,
                                                                    const SessionCircuitInfoStore& info) {
  spdlog::info("create dummy local proving session store");
  RpcProvider copy = provider.clone();
  auto store = SessionStore::new_at(copy.clone(), GoldilocksField{0}, GoldilocksField{0}, GoldilocksField{0},
                                    SESSION_PROOF_TREE_HEIGHT);
  spdlog::info("create ups manager");
  auto manager = UserProvingSessionManager::new_dummy(std::move(store), info.clone());
  return UserSessionStateManager{std::make_unique<UserProvingSessionManager>(std::move(manager)), std::move(copy), 0,
                                 GoldilocksField{0}, 0, readiness};
}

// Chooses where proofs are made: a configured prove_proxy_url gives a remote backend, otherwise a
// circuit manager for network_id is built in this process. Both paths go on through
// create_with_backend.
SessionManagerResult<std::unique_ptr<WalletSession>> WalletSession::create(const RpcConfig& config, uint64_t network_id,
                                                                         RpcClientSettings settings) {
  spdlog::info("init wallet");
  spdlog::info("init ups step circuit manager");
  if (config.prove_proxy_url) {
    auto remote = native::ProveProxyRpcProvider::new_with_config(*config.prove_proxy_url);
    if (!remote) return fail(remote.error().message);
    return create_with_backend(config, VCircuitManager::from_backend(std::move(*remote)), network_id, std::move(settings));
  }
  return create_with_backend(
      config, VCircuitManager::local(std::make_shared<VYNUPSStepCircuitManager>(VYNUPSStepCircuitManager::new_with_config(network_id))),
      network_id, std::move(settings));
}

// Sets up the provider and fills the circuit info store that later sessions clone. The two
// signature circuits are entered here, then the backend registers its own entries. This must be
// complete before a session is created, because the session looks up whitelist proofs in its own
// copy.
SessionManagerResult<std::unique_ptr<WalletSession>> WalletSession::create_with_backend(const RpcConfig& config,
                                                                                         VCircuitManager backend,
                                                                                         uint64_t network_id,
                                                                                         RpcClientSettings settings) {
  spdlog::info("init rpc provider");
  auto provider = RpcProvider::new_with_config(config, std::move(settings));
  if (!provider) return fail_with(provider.error());
  SessionCircuitInfoStore info;
  spdlog::info("register ZKSignature circuit info");
  const auto& d = backend->common_circuits_data();
  if (auto r = info.insert_info_item({LocalCircuitId{LocalCircuitType::SimpleZKSignature, 0}, d.zk_circuit.fingerprint,
                                      backend->zk_circuit_verifier_config()});
      !r)
    return fail_with(r.error());
  if (auto r = info.insert_info_item({LocalCircuitId{LocalCircuitType::SimpleSecp256K1, 0}, d.secp_circuit.fingerprint,
                                      backend->secp_circuit_verifier_config()});
      !r)
    return fail_with(r.error());
  backend->register_info(info);
  return std::unique_ptr<WalletSession>(new WalletSession(std::move(*provider), std::move(backend), std::move(info), network_id));
}

// Puts the private key into the wallet and returns its public information. Registering and adding
// both come through here, so the key is stored before the network is asked. SoftwareDefinedSign
// also needs the fingerprint of the circuit the key is meant for.
SessionManagerResult<ZKPublicKeyInfo> WalletSession::register_key(const VHashOut& private_key, SignType type,
                                                                  const std::optional<VHashOut>& fingerprint) const {
  switch (type) {
    case SignType::ZKSign: return wallet_.add_zk_private_key(private_key);
    case SignType::SECP256K1Sign: {
      auto info = wallet_.add_secp_private_key(private_key);
      if (!info) return fail(info.error().message);
      return *info;
    }
    case SignType::SoftwareDefinedSign:
      if (!fingerprint) return fail("software defined sign need fingerprint");
      return wallet_.add_software_defined_private_key(private_key, *fingerprint);
  }
  return fail("unknown sign type");
}

// Registers the key unless the network already has a user id for it, so a second call for a known
// user sends no registration and returns the same hash. That hash is the handle by which the other
// methods find the user once add_user_with_type has run.
SessionManagerResult<VHashOut> WalletSession::register_user_with_type(const VHashOut& private_key, SignType type,
                                                                      std::optional<VHashOut> fingerprint) const {
  auto info = register_key(private_key, type, fingerprint);
  if (!info) return std::unexpected(info.error());
  const VHashOut public_key = info->vfhash();
  if (auto id = rpc_provider_.get_user_id(public_key)) {
    spdlog::info("user `{}` already registered with id {}", public_key.to_string(), *id);
    return public_key;
  }
  if (auto r = rpc_provider_.register_user({*info}); !r) return fail_with(r.error());
  spdlog::info("user `{}` registered", public_key.to_string());
  spdlog::warn("please add this user after 2 checkpoints!");
  return public_key;
}

// Makes a user known to this wallet and builds a real session or a placeholder, depending on what
// the network can tell about the key now. A freshly registered user can thus be added early:
// start_session fetches the missing id and leaf later.
SessionManagerResult<VHashOut> WalletSession::add_user_with_type(const VHashOut& private_key, SignType type,
                                                                 std::optional<VHashOut> fingerprint) const {
  auto info = register_key(private_key, type, fingerprint);
  if (!info) return std::unexpected(info.error());
  const VHashOut public_key = info->vfhash();
  auto block = rpc_provider_.get_latest_l2_block_state();
  if (!block) return fail_with(block.error());
  const uint64_t c = block->checkpoint_id;
  spdlog::info("add user {} with type {}, on checkpoint_id {}", public_key.to_string(), sign_type_name(type), c);

  // 0 means that the id and leaf were read, 1 that the leaf could not be read at checkpoint c, and
  // 2 that no user id was obtained. A failed realm check gets no value of its own and is returned
  // as an error.
  uint8_t readiness = 0;
  uint64_t user_id = 0, leaf_nonce = 0;
  if (auto id = rpc_provider_.get_user_id(public_key); !id) {
    spdlog::warn("can not get user id for user `{}`, please register it first: {}", public_key.to_string(), id.error().message);
    readiness = 2;
  } else if (auto listed = rpc_provider_.check_user_realm(*id); !listed) {
    return fail_with(listed.error());
  } else if (auto leaf = rpc_provider_.get_user_leaf_data(c, *id); !leaf) {
    spdlog::warn("can not get user id for user `{}`, wait for 2 blocks after register: {}", public_key.to_string(),
                 leaf.error().message);
    readiness = 1;
  } else {
    user_id = *id;
    leaf_nonce = leaf->nonce;
  }
  {
    // The enclosing block releases this lock before the session is built and before
    // session_states_ is locked. Signing locks the session entry first and the info entry second,
    // so holding both here in the reverse order could deadlock.
    Infos::accessor a;
    if (!user_infos_.insert(a, public_key)) {
      spdlog::info("user {} already added", public_key.to_string());
      return public_key;
    }
    a->second = *info;
  }
  // The session signs the nonce after the leaf's: a leaf with nonce 0 gives a session nonce of 1.
  // Readiness 1 and 2 both lead to a placeholder.
  auto state = readiness == 0 ? UserSessionStateManager::create(user_id, GoldilocksField{leaf_nonce} + GoldilocksField{1}, c,
                                                                rpc_provider_, circuit_info_, backend())
                              : UserSessionStateManager::new_with_dummy_mgr(readiness, rpc_provider_, circuit_info_);
  if (!state) return std::unexpected(state.error());
  // The entry is created and filled under one accessor, so a reader waiting for this key does not
  // see the value before it is set.
  States::accessor a;
  session_states_.insert(a, public_key);
  a->second = std::move(*state);
  spdlog::info("user {} added", public_key.to_string());
  return public_key;
}

// Copies nonce and readiness out under a read lock, so the two belong together and stay usable
// after the lock ends. A user that was not added gives nullopt.
std::optional<std::pair<GoldilocksField, uint8_t>> WalletSession::user_state(const VHashOut& public_key) const {
  States::const_accessor a;
  if (!session_states_.find(a, public_key)) return std::nullopt;
  return std::pair{a->second.nonce, a->second.readiness};
}

// A placeholder yields zeros here, so look at the readiness from user_state before relying on the
// point.
std::optional<WalletSession::SessionPoint> WalletSession::session_point(const VHashOut& public_key) const {
  States::const_accessor a;
  if (!session_states_.find(a, public_key)) return std::nullopt;
  return SessionPoint{a->second.user_id, a->second.checkpoint_id, a->second.nonce.to_canonical_u64()};
}

// Brings the user's session to the realm's latest checkpoint and proves its opening step. An
// unchanged, unused session is kept; otherwise a new one takes its place, and the old one stays if
// the new one cannot be built. The write accessor is held through the reads and the proof, so
// other work on the same user waits.
SessionManagerResult<void> WalletSession::start_session(const VHashOut& public_key) const {
  spdlog::info("start new user proving session");
  if (spdlog::should_log(spdlog::level::info)) {
    std::string keys;
    for (const auto& [k, v] : session_states_) keys += (keys.empty() ? "" : ", ") + k.to_string();
    spdlog::info("get user session manager: [{}]", keys);
  }
  States::accessor entry;
  if (!session_states_.find(entry, public_key)) return fail("user " + public_key.to_string() + " not found");
  auto& st = entry->second;
  auto realm = st.rpc_provider.get_realm_latest_l2_block_state();
  if (!realm) return fail_with(realm.error());
  auto coordinator = rpc_provider_.get_latest_l2_block_state();
  if (!coordinator) return fail_with(coordinator.error());
  // The session is pinned to the realm's checkpoint r, not to the coordinator's k. With r at 12
  // and k at 11 the start is refused, as the coordinator has not reached that checkpoint; with r
  // at 10 and k at 11 the session uses 10.
  const uint64_t r = realm->checkpoint_id, k = coordinator->checkpoint_id;
  if (r > k) {
    spdlog::error("realm latest checkpoint {} is ahead coordinator checkpoint {}", r, k);
    return fail("realm latest checkpoint " + std::to_string(r) + " is ahead of coordinator checkpoint " + std::to_string(k));
  }
  spdlog::info("block state: user_id {}, realm latest checkpoint {}, coordinator checkpoint {}", st.user_id, r, k);
  if (st.readiness != 0) {
    auto id = rpc_provider_.get_user_id(public_key);
    if (!id) {
      // Advice only where it fits: a coordinator that did not answer says nothing of the key.
      const auto kind = id.error().kind;
      if (kind == ProviderErrorKind::Transport || kind == ProviderErrorKind::NotSent)
        return fail("can not reach the coordinator for the user id of `" + public_key.to_string() + "`: " + id.error().message);
      return fail("can not get user id for user `" + public_key.to_string() + "`, please add it first: " + id.error().message);
    }
    // Read through a copy that carries the id just found, because the placeholder was made without
    // one.
    auto leaf = routed(rpc_provider_, *id).get_user_leaf_data(r, *id);
    if (!leaf) {
      if (leaf.error().kind == vyn_data::DataErrorKind::Unreachable)
        return fail("can not reach the realm of user " + std::to_string(*id) + " (`" + public_key.to_string() +
                    "`) for its user leaf: " + leaf.error().message);
      return fail("can not get user id for user `" + public_key.to_string() +
                  "`, please wait for 2 blocks after register: " + leaf.error().message);
    }
    auto fresh = UserSessionStateManager::create(*id, GoldilocksField{leaf->nonce} + GoldilocksField{1}, r, rpc_provider_,
                                                 circuit_info_, backend());
    if (!fresh) return std::unexpected(fresh.error());
    st = std::move(*fresh);
  } else {
    auto leaf = st.rpc_provider.get_user_leaf_data(r, st.user_id);
    if (!leaf) return fail_with(leaf.error());
    const GoldilocksField next = GoldilocksField{leaf->nonce} + GoldilocksField{1};
    // A session that already contains a transaction cannot be started over: its header and proof
    // tree include that work.
    const bool used = st.ups_manager->header().current_state.tx_count.to_canonical_u64() != 0;
    // Leaf nonce 4, session nonce 5, the same checkpoint and no transaction keep the session. A
    // newer checkpoint, a different nonce or a used session leads to a new one.
    if (next.to_canonical_u64() != st.nonce.to_canonical_u64() || r != st.checkpoint_id || used) {
      spdlog::info("create new user session manager");
      // If a submission has raised the session nonce to 6 while the leaf still shows 4, the new
      // session signs 6 and not 5.
      auto fresh = UserSessionStateManager::create(st.user_id, renewed_nonce(st.nonce, leaf->nonce), r, rpc_provider_,
                                                   circuit_info_, backend());
      if (!fresh) return std::unexpected(fresh.error());
      st = std::move(*fresh);
    } else {
      spdlog::info("user session manager already exists");
    }
  }
  spdlog::info("local proving ups start");
  spdlog::info("user session manager nonce: {}", st.nonce.to_canonical_u64());
  return st.ups_manager->prove_ups_start(backend());
}

// Takes the accessor itself, as the caller must hold the user's lock for the whole batch. The fee
// is proved once after the last call: three calls lead to three user calls and one fee call, and
// an empty list leads to the fee alone. The first failure ends the batch, with the calls before it
// already in the session.
SessionManagerResult<void> WalletSession::prove_calls_locked(States::accessor& entry,
                                                             const std::vector<ContractCallArgs>& calls) const {
  auto& st = entry->second;
  for (const auto& call : calls) {
    spdlog::info("prove contract call at contract {}, method {}", call.contract_id, util::log_text(call.method_name));
    auto code = st.rpc_provider.get_contract_code_definition(call.contract_id);
    if (!code) return fail_with(code.error());
    // Registration comes before get_method_id, so the backend knows the contract when it is asked
    // for a method name. The position it returns is then used as an index into this code's
    // functions.
    if (auto r = backend().register_contract_circuits(call.contract_id, *code); !r) return fail(r.error().message);
    auto position = backend().get_method_id(call.contract_id, call.method_name);
    if (!position) return fail(position.error().message);
    // The position comes from the backend and the list from the provider, so the range is checked
    // before indexing.
    if (*position >= code->functions.size()) return fail("contract " + std::to_string(call.contract_id) + " method " +
                                                         call.method_name + " is not found");
    auto definition = vynlang_core::cfc_code_definition_to_zorvik_fc(code->functions[*position]);
    if (!definition) return fail_with(definition.error());
    if (auto r = st.ups_manager->prove_standard_call(backend(), call.contract_id, static_cast<uint32_t>(*position), *definition,
                                                     call.inputs);
        !r)
      return r;
  }
  return st.ups_manager->prove_burn_fee(backend());
}

SessionManagerResult<void> WalletSession::prove_contract_call(const VHashOut& public_key, const ContractCallArgs& call) const {
  States::accessor entry;
  if (!session_states_.find(entry, public_key)) return fail("user " + public_key.to_string() + " not found");
  return prove_calls_locked(entry, {call});
}

SessionManagerResult<void> WalletSession::prove_contract_calls(const VHashOut& public_key,
                                                               const std::vector<ContractCallArgs>& calls) const {
  States::accessor entry;
  if (!session_states_.find(entry, public_key)) return fail("user " + public_key.to_string() + " not found");
  return prove_calls_locked(entry, calls);
}

// Signs the session's final header, proves the end cap and submits it. Call it after the calls and
// the fee are proved, since the sighash covers the header as it stands. The session entry stays
// locked to the end, so no call can be added between signing and submission.
SessionManagerResult<void> WalletSession::sign_and_submit_with_sign_type(const VHashOut& public_key, SignType type,
                                                                         std::optional<VHashOut> fingerprint,
                                                                         std::optional<uint64_t> contract_id,
                                                                         const std::vector<GoldilocksField>& sign_inputs) const {
  spdlog::info("🔔sign and submit with sign type: {}", sign_type_name(type));
  States::accessor entry;
  if (!session_states_.find(entry, public_key)) return fail("user " + public_key.to_string() + " not found");
  auto& st = entry->second;
  // One nonce value goes into both the sighash and the end cap. prove_end_cap computes the sighash
  // again and refuses a signature made for another nonce.
  const uint64_t nonce = st.nonce.to_canonical_u64();
  const VHashOut sighash = st.ups_manager->get_sighash(network_id_, nonce);
  Infos::const_accessor info;
  if (!user_infos_.find(info, public_key)) return fail("user " + public_key.to_string() + " not found");
  const VHashOut param = info->second.public_key_param;
  spdlog::info("zk sign for signhash: {}", sighash.to_string());

  varnak2::ProofWithPublicInputs signature;
  VHashOut sig_fingerprint;
  varnak2::VerifierOnlyCircuitData sig_verifier;
  const auto& d = backend().common_circuits_data();
  // A case has to set the signature proof, the fingerprint of its circuit and that circuit's
  // verifier data. The three must belong together, because prove_end_cap puts them into one leaf.
  switch (type) {
    case SignType::ZKSign: {
      auto p = wallet_.zk_sign_for_public_key(param, sighash);
      if (!p) return fail(p.error().message);
      signature = std::move(*p);
      sig_fingerprint = d.zk_circuit.fingerprint;
      sig_verifier = backend().zk_circuit_verifier_config();
      break;
    }
    case SignType::SECP256K1Sign: {
      // The key signs first, and the backend then proves that signature in its circuit. What
      // enters the tree is the proof, not the signature.
      auto sig = wallet_.secp256k1_sign_with_public_key(param, sighash);
      if (!sig) return fail(sig.error().message);
      auto p = backend().prove_secp_sign(*sig);
      if (!p) return fail(p.error().message);
      signature = std::move(*p);
      sig_fingerprint = backend().secp_circuit_fingerprint();
      sig_verifier = backend().secp_circuit_verifier_config();
      break;
    }
    case SignType::SoftwareDefinedSign: {
      if (!fingerprint) return fail("software defined sign need fingerprint");
      auto p = software_defined_sign(st, *fingerprint, param, sighash, contract_id.value_or(0), sign_inputs);
      if (!p) return std::unexpected(p.error());
      signature = std::move(p->first);
      sig_fingerprint = *fingerprint;
      sig_verifier = std::move(p->second);
      break;
    }
  }
  if (auto r = st.ups_manager->finalize_tree(backend()); !r) return r;
  spdlog::info("prove end cap with network magic {}, nonce {}, fingerprint {}, public key param {}, signature proof {}",
               network_id_, nonce, sig_fingerprint.to_string(), param.to_string(), signature.public_inputs.size());
  auto end_cap = st.ups_manager->prove_end_cap(backend(), network_id_, nonce, sig_fingerprint, param, signature, sig_verifier);
  if (!end_cap) return std::unexpected(end_cap.error());
  // Must follow prove_end_cap, which puts the new nonce into the leaf that is hashed here.
  auto input = st.ups_manager->get_api_input();
  if (!input) return std::unexpected(input.error());
  if (spdlog::should_log(spdlog::level::info)) spdlog::info("get user ec input: {}", vyn_core::to_json_value(*input).dump(2));
  if (auto r = st.rpc_provider.submit_end_cap_proof({std::move(*input), std::move(*end_cap)}); !r) return fail_with(r.error());
  // Raised only after the submission has succeeded. On a failure the nonce stays, and the next
  // start_session settles it against the leaf through renewed_nonce.
  st.nonce = st.nonce + GoldilocksField{1};
  return {};
}

// Proves a signature with a circuit the wallet holds under the given fingerprint. A sign option
// works on the signer's contract state, while the other kind runs the gadget's own function in the
// session store. Both end in the same prove call with the private key, the witness and the
// sighash.
SessionManagerResult<std::pair<varnak2::ProofWithPublicInputs, varnak2::VerifierOnlyCircuitData>>
WalletSession::software_defined_sign(UserSessionStateManager& st, const VHashOut& fingerprint, const VHashOut& param,
                                     const VHashOut& sighash, uint64_t contract_id,
                                     const std::vector<GoldilocksField>& sign_inputs) const {
  // Held for the whole signature: the circuit must not be replaced under it.
  SoftwareDefinedCircuitMap::const_accessor circuit_entry;
  if (!wallet_.software_defined_circuits().find(circuit_entry, fingerprint))
    return fail("software defined circuit `" + fingerprint.to_string() + "` not found");
  const auto& circuit = *circuit_entry->second;
  auto& store = st.ups_manager->store();
  sdc::SoftwareDefinedSignatureWitnessInput witness;
  if (circuit.is_sign_option()) {
    // The leaf, the checkpoint root and the start root below are all read at st.checkpoint_id, the
    // checkpoint the session is pinned to, so that they describe the same state.
    auto leaf = store.cmd_reads().resolve_get_user_leaf_mut({st.checkpoint_id, st.user_id});
    if (!leaf) return fail_with(leaf.error());
    auto checkpoint_root = rpc_provider_.get_checkpoint_tree_root(st.checkpoint_id);
    if (!checkpoint_root) return fail_with(checkpoint_root.error());
    if (store.transactions.empty()) return fail("you must exec at least one contract call before sign");
    const auto& record = store.transactions.back();
    if (spdlog::should_log(spdlog::level::info))
      spdlog::info("transaction_record: {}", vyn_core::to_json_value(record).dump(2));
    // The option proves a slot of the signer's state in the chosen contract as of the
    // session checkpoint, so it starts from that tree's root there, not from the root of
    // the session's last call (the fee burn's, in contract 0).
    if (contract_id >> vyn_store::controllers::local::USER_CONTRACT_TREE_HEIGHT)
      return fail("contract id " + std::to_string(contract_id) + " is outside the user contract tree (height 24)");
    // The check above bounds the id, so the cast to 32 bits loses nothing: at height 24 the
    // largest id let through is 16777215.
    auto start_root =
        st.rpc_provider.get_user_contract_state_tree_root(st.checkpoint_id, st.user_id, static_cast<uint32_t>(contract_id));
    if (!start_root) return fail_with(start_root.error());
    vyn_data::vdata::UserContractState state{*checkpoint_root, *leaf, *start_root, contract_id, st.checkpoint_id};
    if (spdlog::should_log(spdlog::level::info))
      spdlog::info("user_contract_state: {}", vyn_core::to_json_value(state).dump(2));
    store.session_proof_tree_root = st.ups_manager->proof_tree().proof_tree().root();
    auto* reads = dynamic_cast<vyn_store::controllers::local::CmdStoreReads<RpcProvider>*>(&store.cmd_reads());
    if (!reads) return fail("the session store does not read through the network client");
    // The session's own trees: ingests stay visible to the session, which outlives the signature.
    std::shared_ptr<kvv::KVVBinaryStore> trees(std::shared_ptr<void>{}, &store.session_trees);
    // trees has an empty owner: it points to the session's trees without freeing them or keeping
    // them alive. The reader must therefore not outlive the session store; here it belongs to
    // witness, a local of this function.
    witness = sdc::SignOptionWitnessInput{
        sdc::simple_sign::StateReader(std::make_unique<sdc::simple_sign::CmdStoreSignState<RpcProvider>>(reads->store.clone()),
                                      std::move(trees), std::move(state)),
        sign_inputs};
  } else {
    // std::get throws if the circuit holds another gadget type, so a new kind of circuit needs its
    // own branch before this one.
    const auto& g = std::get<sdc::VSoftwareDefinedSignatureGadget>(circuit.gadget());
    store.session_proof_tree_root = st.ups_manager->proof_tree().proof_tree().root();
    auto input = vyn_exec::vm::VYNEvalSessionResult::exec_contract_call({}, store, GoldilocksField{contract_id}, g.fn_def,
                                                                         sign_inputs);
    if (!input) return fail_with(input.error());
    witness = sdc::VSoftwareDefinedSignatureWitnessInput{std::move(*input)};
  }
  // Looked up by the key parameter, not by the public key hash. The accessor is held while
  // proving, because the private key is passed on straight from the map.
  VHashOutMap::const_accessor key;
  if (!wallet_.software_defined_private_keys().find(key, param))
    return fail("public key `" + param.to_string() + "` does not exist in the store");
  auto proof = circuit.prove(key->second, witness, sighash);
  if (!proof) return fail(proof.error().message);
  return std::pair{std::move(*proof), circuit.verifier_data()};
}

// The circuit is made for the height of the contract's state tree. Callers pass the returned
// fingerprint along with SoftwareDefinedSign, and signing finds the circuit by it.
SessionManagerResult<VHashOut> WalletSession::register_simple_sign_circuit(uint64_t contract_id) const {
  auto height = rpc_provider_.get_contract_state_tree_height(contract_id);
  if (!height) return fail_with(height.error());
  auto fingerprint = wallet_.register_software_defined_circuit(sdc::simple_sign_input(*height));
  if (!fingerprint) return fail(fingerprint.error().message);
  return *fingerprint;
}

// Does the whole round for one user. Each step locks the user's entry on its own, so a caller must
// not hold an accessor to it, or it would wait on itself. The two block reads serve the log, yet a
// failure in one of them still ends the round.
SessionManagerResult<void> WalletSession::exec_contract_call_with_sign_type(
    const VHashOut& public_key, const std::vector<ContractCallArgs>& calls, SignType type, std::optional<VHashOut> fingerprint,
    std::optional<uint64_t> contract_id, const std::vector<GoldilocksField>& sign_inputs) const {
  if (spdlog::should_log(spdlog::level::info)) {
    vyn_core::record::Json j = vyn_core::record::Json::array();
    for (const auto& c : calls) j.push_back(vyn_core::to_json_value(c));
    spdlog::info("exec contract call: {}", util::log_text(j.dump(2)));
  }
  auto block = rpc_provider_.get_latest_l2_block_state();
  if (!block) return fail_with(block.error());
  spdlog::info("start session on checkpoint: {}", block->checkpoint_id);
  if (auto r = start_session(public_key); !r) return r;
  spdlog::info("prove contract calls");
  if (auto r = prove_contract_calls(public_key, calls); !r) return r;
  auto again = rpc_provider_.get_latest_l2_block_state();
  if (!again) return fail_with(again.error());
  spdlog::info("sign and submit on checkpoint: {}", again->checkpoint_id);
  return sign_and_submit_with_sign_type(public_key, type, fingerprint, contract_id, sign_inputs);
}

SessionManagerResult<vyn_data::vblock::cmds::deploy_contract::VBCDeployContract> WalletSession::get_deploy_contract_cmd(
    const VHashOut& deployer, const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions) const {
  auto built = session::build_contract_deploy_and_circuits(deployer, DEPLOY_STATE_TREE_HEIGHT, functions);
  if (!built) return fail_with(built.error());
  return vyn_data::vblock::cmds::deploy_contract::VBCDeployContract{built->deployer, std::move(built->code),
                                                                    std::move(built->function_leaves)};
}

// Uses the secp256k1 type, as add_user and exec_contract_call do. Keep to one type for a key: the
// public key hash comes from information that register_key obtains by type.
SessionManagerResult<VHashOut> WalletSession::register_user(const VHashOut& private_key) const {
  return register_user_with_type(private_key, SignType::SECP256K1Sign, std::nullopt);
}

SessionManagerResult<VHashOut> WalletSession::add_user(const VHashOut& private_key) const {
  return add_user_with_type(private_key, SignType::SECP256K1Sign, std::nullopt);
}

SessionManagerResult<void> WalletSession::exec_contract_call(const VHashOut& public_key,
                                                             const std::vector<ContractCallArgs>& calls) const {
  return exec_contract_call_with_sign_type(public_key, calls, SignType::SECP256K1Sign, std::nullopt, std::nullopt, {});
}

SessionManagerResult<void> WalletSession::deploy_contract(
    const VHashOut& deployer, const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions) const {
  auto cmd = get_deploy_contract_cmd(deployer, functions);
  if (!cmd) return std::unexpected(std::move(cmd.error()));
  auto sent = rpc_provider_.deploy_contract(VDeployContractRPCRequest{std::move(*cmd)});
  if (!sent) return fail_with(sent.error());
  return {};
}

SessionManagerResult<vyn_core::ZKPublicKeyInfo> WalletSession::get_secp_public_key(const VHashOut& private_key) const {
  auto info = wallet_.get_secp_pk_info(private_key);
  if (!info) return fail_with(info.error());
  return *info;
}

// Draws a private key of four field elements and derives its public information; nothing is stored
// in the wallet or registered. The information carries the ZK circuit's fingerprint, so it goes
// with SignType::ZKSign and not with the type that register_user and add_user use.
SessionManagerResult<WalletKeyPair> WalletSession::get_random_keypair() const {
  // A source that fails this many draws in a row will not recover: the error is reported.
  constexpr int RANDOM_ATTEMPTS = 3;
  std::array<GoldilocksField, 4> k{};
  for (auto& e : k) {
    // Uniform below p: draws of p or more are discarded.
    for (int failed = 0;;) {
      uint64_t w = 0;
      if (RAND_bytes(reinterpret_cast<unsigned char*>(&w), sizeof w) != 1) {
        // Counts failures in a row: two failures, a good draw and two more failures do not reach
        // the limit of three.
        if (++failed == RANDOM_ATTEMPTS) {
          // Clears the elements drawn so far, so that no part of a key stays in k when the error
          // is returned.
          k.fill({});
          return fail("the system's random source failed " + std::to_string(RANDOM_ATTEMPTS) + " times in a row");
        }
        continue;
      }
      failed = 0;
      // Reducing modulo the order p = 2^64 - 2^32 + 1 instead would make the values 0 to 2^32 - 2
      // twice as likely as the rest. A draw is discarded about once in 2^32, so a repeat is rare.
      if (w < field::GoldilocksField::ORDER) {
        e = GoldilocksField{w};
        break;
      }
    }
  }
  const vyn_crypto::signature::SimpleVYNPrivateKey key{k};
  return WalletKeyPair{VHashOut{varnak2::HashOut{k}},
                       ZKPublicKeyInfo{backend().common_circuits_data().zk_circuit.fingerprint, key.get_public_key_param()}};
}

}  // namespace vyn_prover::local::wallet
