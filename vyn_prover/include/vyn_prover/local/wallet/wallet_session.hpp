#pragma once
// The user side's one object: the user's keys, the users it serves, and per user the
// proving session in progress. Everything proven goes through the wallet's backend,
// everything read or sent through the network client. Operations on one user run one
// after the other (each holds that user's entry); different users may overlap.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tbb/concurrent_hash_map.h>

#include "vyn_data/vblock/deploy_contract.hpp"
#include "vyn_prover/local/provider.hpp"
#include "vyn_prover/local/wallet/session_manager.hpp"
#include "vyn_prover/memory_wallet.hpp"

namespace vyn_prover::local::wallet {

// The state tree height of a contract the session deploys.
inline constexpr uint8_t DEPLOY_STATE_TREE_HEIGHT = 32;

enum class SignType : uint8_t { ZKSign = 0, SECP256K1Sign = 1, SoftwareDefinedSign = 2 };
std::string_view sign_type_name(SignType t);

struct ContractCallArgs {
  uint64_t contract_id = 0;
  std::string method_name;
  std::vector<GoldilocksField> inputs;

  static constexpr std::string_view record_name = "ContractCallArgs";
  static constexpr auto fields() {
    using T = ContractCallArgs;
    using vyn_core::record::field;
    return std::tuple{field("contract_id", &T::contract_id), field("method_name", &T::method_name),
                      field("inputs", &T::inputs)};
  }
  friend bool operator==(const ContractCallArgs&, const ContractCallArgs&) = default;
};

struct WalletKeyPair {
  VHashOut private_key;
  vyn_core::ZKPublicKeyInfo public_key;
};

using SessionStore = vyn_store::controllers::local::VYNLocalProvingSessionStore<RpcProvider>;

struct UserSessionStateManager {
  std::unique_ptr<UserProvingSessionManager> ups_manager;
  RpcProvider rpc_provider;
  uint64_t user_id = 0;
  GoldilocksField nonce;
  uint64_t checkpoint_id = 0;
  // 0 ready; 1 the user id is known but not the leaf; 2 no user id yet.
  uint8_t readiness = 0;

  static SessionManagerResult<UserSessionStateManager> create(uint64_t user_id, GoldilocksField nonce, uint64_t checkpoint_id,
                                                              const RpcProvider& provider, const SessionCircuitInfoStore& info,
                                                              const ProveProxyRpcTrait& backend);
  static UserSessionStateManager new_with_dummy_mgr(uint8_t readiness, const RpcProvider& provider,
                                                    const SessionCircuitInfoStore& info);
};

struct HashCompare {
  static size_t hash(const VHashOut& h) { return std::hash<VHashOut>{}(h); }
  static bool equal(const VHashOut& a, const VHashOut& b) { return a == b; }
};

class WalletSession {
 public:
  // The backend named by the configuration: a prove proxy when it gives one, else every
  // circuit built here (tens of seconds). `settings` are the network client's (a command's
  // deadline for its calls).
  static SessionManagerResult<std::unique_ptr<WalletSession>> create(const RpcConfig& config, uint64_t network_id,
                                                                     RpcClientSettings settings = {});
  // Over a backend the caller built (shared by several sessions, or a test's stand-in).
  static SessionManagerResult<std::unique_ptr<WalletSession>> create_with_backend(const RpcConfig& config,
                                                                                   VCircuitManager backend,
                                                                                   uint64_t network_id,
                                                                                   RpcClientSettings settings = {});

  SessionManagerResult<VHashOut> register_user_with_type(const VHashOut& private_key, SignType type,
                                                         std::optional<VHashOut> fingerprint) const;
  SessionManagerResult<VHashOut> add_user_with_type(const VHashOut& private_key, SignType type,
                                                    std::optional<VHashOut> fingerprint) const;
  SessionManagerResult<void> start_session(const VHashOut& public_key) const;
  SessionManagerResult<void> prove_contract_call(const VHashOut& public_key, const ContractCallArgs& call) const;
  SessionManagerResult<void> prove_contract_calls(const VHashOut& public_key, const std::vector<ContractCallArgs>& calls) const;
  SessionManagerResult<void> sign_and_submit_with_sign_type(const VHashOut& public_key, SignType type,
                                                            std::optional<VHashOut> fingerprint,
                                                            std::optional<uint64_t> contract_id,
                                                            const std::vector<GoldilocksField>& sign_inputs) const;
  SessionManagerResult<void> exec_contract_call_with_sign_type(const VHashOut& public_key,
                                                               const std::vector<ContractCallArgs>& calls, SignType type,
                                                               std::optional<VHashOut> fingerprint,
                                                               std::optional<uint64_t> contract_id,
                                                               const std::vector<GoldilocksField>& sign_inputs) const;
  // Fails with the builder's text when a function's circuit cannot be built.
  SessionManagerResult<vyn_data::vblock::cmds::deploy_contract::VBCDeployContract> get_deploy_contract_cmd(
      const VHashOut& deployer, const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions) const;
  // Fails when the system's random source keeps failing.
  SessionManagerResult<WalletKeyPair> get_random_keypair() const;

  // The built-in sign option's circuit for the state tree of `contract_id` (the request's
  // error when the coordinator cannot give the contract's code), built and kept by the wallet or
  // registered with the prove proxy; the fingerprint a software-defined key signs with.
  SessionManagerResult<VHashOut> register_simple_sign_circuit(uint64_t contract_id) const;

  // Entry points that treat every key as a secp256k1 key (no software-defined inputs).
  SessionManagerResult<VHashOut> register_user(const VHashOut& private_key) const;
  SessionManagerResult<VHashOut> add_user(const VHashOut& private_key) const;
  SessionManagerResult<void> exec_contract_call(const VHashOut& public_key, const std::vector<ContractCallArgs>& calls) const;
  // Builds the deploy command and sends it to a coordinator with this session's client.
  SessionManagerResult<void> deploy_contract(const VHashOut& deployer,
                                             const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions) const;
  // The key's information under this backend's secp256k1 circuit; the key need not be
  // in the wallet, and nothing is added.
  SessionManagerResult<vyn_core::ZKPublicKeyInfo> get_secp_public_key(const VHashOut& private_key) const;

  const VYNMemoryWallet& wallet() const { return wallet_; }
  const RpcProvider& rpc_provider() const { return rpc_provider_; }
  const SessionCircuitInfoStore& circuit_info() const { return circuit_info_; }
  uint64_t network_id() const { return network_id_; }
  // A copy of the user's nonce and readiness, for callers that report them.
  std::optional<std::pair<GoldilocksField, uint8_t>> user_state(const VHashOut& public_key) const;
  // The user id, the checkpoint the user's session was proven on and the nonce its next
  // session signs, for callers that report a submission.
  struct SessionPoint {
    uint64_t user_id = 0, checkpoint_id = 0, next_nonce = 0;
  };
  std::optional<SessionPoint> session_point(const VHashOut& public_key) const;

 private:
  WalletSession(RpcProvider provider, VCircuitManager backend, SessionCircuitInfoStore info, uint64_t network_id)
      : rpc_provider_(std::move(provider)), wallet_(std::move(backend)), circuit_info_(std::move(info)), network_id_(network_id) {}
  SessionManagerResult<vyn_core::ZKPublicKeyInfo> register_key(const VHashOut& private_key, SignType type,
                                                               const std::optional<VHashOut>& fingerprint) const;
  const ProveProxyRpcTrait& backend() const { return wallet_.circuit_manager().backend(); }

  using States = tbb::concurrent_hash_map<VHashOut, UserSessionStateManager, HashCompare>;
  using Infos = tbb::concurrent_hash_map<VHashOut, vyn_core::ZKPublicKeyInfo, HashCompare>;

  SessionManagerResult<void> prove_calls_locked(States::accessor& entry, const std::vector<ContractCallArgs>& calls) const;
  // The signature proof of a software-defined key and its circuit's verifier data.
  SessionManagerResult<std::pair<varnak2::ProofWithPublicInputs, varnak2::VerifierOnlyCircuitData>> software_defined_sign(
      UserSessionStateManager& st, const VHashOut& fingerprint, const VHashOut& param, const VHashOut& sighash,
      uint64_t contract_id, const std::vector<GoldilocksField>& sign_inputs) const;

  RpcProvider rpc_provider_;
  VYNMemoryWallet wallet_;
  SessionCircuitInfoStore circuit_info_;
  uint64_t network_id_;
  mutable Infos user_infos_;
  mutable States session_states_;
};

}  // namespace vyn_prover::local::wallet
