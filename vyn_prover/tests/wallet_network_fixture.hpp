/*
 * Keeps one in-memory key-value store behind a loopback JSON-RPC server, so that a wallet session
 * can register, deploy, prove and submit against real Merkle state. Reads go through a state
 * reader over the store; registrations and deployments write at checkpoint C and then reseal that
 * checkpoint's leaf, because its chain root commits to the trees they changed. Submitted end caps
 * are checked and recorded but do not change the state: the caller passes one to apply_checkpoint
 * to move on by a checkpoint. Handlers and the public methods that write state share one mutex.
 * The functions at the top trace the contracts' methods, and the caller has to deploy the fee
 * contract before the token for the ids to match.
 */
#pragma once
// A stand-in network for whole user sessions: one JSON-RPC server on loopback that
// answers the coordinator's and the realm's reads from a key-value state store, takes
// registrations and deployments into the state of the checkpoint sessions start at, and
// accepts an end cap only after the realm edge's native checks (proof included). The
// contracts: the fee contract (id 0, the burn every session ends with) and a token.
// No test framework: the benchmark runs it too.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvv/adapters/standard.hpp"
#include "kvv/shared_store.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_data/vstore/reader.hpp"
#include "vyn_prover/local/provider.hpp"
#include "vyn_prover/local/wallet/session_manager.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace wallet_network {

using namespace vyn_prover::local;
namespace rpc = vyn_rollup_utils::rpc;
using F = field::GoldilocksField;
using vyn_core::VHashOut;
using vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
using vyn_data::vstore::KVVStoreStateReader;
using namespace vynlang_core;

// The checkpoint every session of the stand-in network starts at.
constexpr uint64_t C = 5;
// Height of the user tree, of each user's contract tree and of the contract tree alike: writes to
// all three put this value in their node keys. A different height in one of those keys would
// address another tree.
constexpr uint8_t USER_TREE_HEIGHT = 24;
// These are not passed to deploy, which counts up from 0. The token has id 1 only if it is the
// second contract deployed.
constexpr uint64_t FEE_CONTRACT = 0, TOKEN = 1;
// Method ids compiled into the token's functions. The deferred call in transfer names RECEIVE, so
// it has to stay equal to the id trace_receive is compiled with.
constexpr uint32_t MINT = 1, TRANSFER = 2, RECEIVE = 3;
// The receive call credits the recipient in the sender's token state, at this slot plus
// the recipient's user id: a session writes its own user's state only.
constexpr uint64_t CREDIT_SLOTS = 16;

// Words left out are zero: hv(100, 7) is (100, 7, 0, 0).
inline VHashOut hv(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) { return VHashOut::from_elements(a, b, c, d); }
inline SymFeltRef felt(uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); }

// Unwraps a result or throws its error text, so a failed trace stops the setup where it happens.
// It needs an error type with what(); errors that carry only a message are handled separately
// below. With a void result there is nothing to return.
template <class T, class E>
T must(std::expected<T, E> r) {
  if (!r) throw std::runtime_error(std::string(r.error().what()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// burn(amount): the session fee; adds it to the user's burned total in slot 0.
inline ZVKFunctionCircuitDefinition trace_burn() {
  VExecContext ctx;
  const SymFeltRef amount = ctx.add_input();
  // A slot is four words and is written whole, so the three words that are not changed are read
  // and written back. With a total of 5 and an amount of 3, word 0 becomes 8.
  auto burned = must(ctx.get_state_hash_at(felt(0)));
  const SymFeltRef total = must(ctx.op_add(burned[0], amount));
  must(ctx.cset_state_hash_at(felt(0), {total, burned[1], burned[2], burned[3]}));
  // The method id comes from the wallet, which calls the burn by that id when it ends a session.
  // The function has no outputs.
  return must(VYNCompileResult::compile_exec("burn", vyn_prover::local::wallet::FEE_BURN_METHOD_ID, ctx, {}));
}

// mint(amount): slot 0 holds the balance.
inline ZVKFunctionCircuitDefinition trace_mint() {
  VExecContext ctx;
  const SymFeltRef amount = ctx.add_input();
  auto bal = must(ctx.get_state_hash_at(felt(0)));
  const SymFeltRef next = must(ctx.op_add(bal[0], amount));
  must(ctx.cset_state_hash_at(felt(0), {next, bal[1], bal[2], bal[3]}));
  // The new balance is also the return value, so a caller can check it without reading the slot.
  const std::vector<SymFeltRef> outs{next};
  return must(VYNCompileResult::compile_exec("mint", MINT, ctx, outs));
}

// transfer(amount, to): checks and debits the balance, adds to the sent total in slot 1
// and defers the receive call.
inline ZVKFunctionCircuitDefinition trace_transfer() {
  VExecContext ctx;
  const SymFeltRef amount = ctx.add_input(), to = ctx.add_input();
  auto bal = must(ctx.get_state_hash_at(felt(0)));
  // The comparison yields 1 or 0, and the assertion demands 1. Without it a transfer of 10 from a
  // balance of 3 would not fail: subtraction in the field wraps round to a huge balance. With 10
  // in the slot and an amount of 3 it passes and leaves 7.
  const SymFeltRef enough = must(ctx.op_lte(amount, bal[0]));
  must(ctx.assert_eq(enough, felt(1), "insufficient balance"));
  const SymFeltRef left = must(ctx.op_sub(bal[0], amount));
  must(ctx.cset_state_hash_at(felt(0), {left, bal[1], bal[2], bal[3]}));
  auto sent = must(ctx.get_state_hash_at(felt(1)));
  const SymFeltRef total = must(ctx.op_add(sent[0], amount));
  // Only the total in word 0 accumulates. Word 1 is overwritten with the latest recipient, and the
  // last two words are set to zero.
  must(ctx.cset_state_hash_at(felt(1), {total, to, felt(0), felt(0)}));
  // The order is that of receive's inputs, recipient first, which is the reverse of transfer's own
  // inputs.
  const std::vector<SymFeltRef> args{to, amount};
  // The target is the contract id read during execution, not the TOKEN constant, so the call goes
  // back to whichever contract runs this code.
  must(ctx.cinvoke_external_contract_function_deferred(make_inline_ref(ZVKOpType::GetContractId, 0), felt(RECEIVE), args));
  const std::vector<SymFeltRef> outs{left};
  return must(VYNCompileResult::compile_exec("transfer", TRANSFER, ctx, outs));
}

// receive(to, amount): the recipient's credit grows by the amount.
inline ZVKFunctionCircuitDefinition trace_receive() {
  VExecContext ctx;
  const SymFeltRef to = ctx.add_input(), amount = ctx.add_input();
  // User 3 is credited in slot 19. The offset keeps credits clear of slot 0, the balance, and slot
  // 1, the sent total.
  const SymFeltRef slot = must(ctx.op_add(to, felt(CREDIT_SLOTS)));
  auto credit = must(ctx.get_state_hash_at(slot));
  const SymFeltRef next = must(ctx.op_add(credit[0], amount));
  must(ctx.cset_state_hash_at(slot, {next, credit[1], credit[2], credit[3]}));
  const std::vector<SymFeltRef> outs{next};
  return must(VYNCompileResult::compile_exec("receive", RECEIVE, ctx, outs));
}

// The network: state at checkpoint C (and C + 1 once a checkpoint is applied).
class Network {
 public:
  // Fills the state first, then the method table, and starts the server last, so no request can
  // arrive before there is a sealed checkpoint to answer from. The verifier is kept by reference
  // and must outlive the network.
  explicit Network(const vyn_crypto::common::GenericCircuitVerifier& verifier) : verifier_(verifier) {
    // Checkpoints 0 to 4 get made-up but distinct leaf hashes, from (100, 7, 0, 0) to (104, 7, 0,
    // 0). They are written as part of the tree at C; the leaf at index C itself comes from seal().
    for (uint64_t i = 0; i < C; ++i) {
      checkpoint_leaves.push_back(hv(100 + i, 7));
      // The last three fields of a node key are the tree's height, the leaf index and the
      // checkpoint of the write. The fields before them select the tree, down to the user or
      // contract it belongs to.
      set_leaf({1, 1, 0, 0, 32, i, C}, checkpoint_leaves.back());
    }
    checkpoint_leaf.stats.fees_collected = 3;
    checkpoint_leaf.stats.block_time = 1000;
    checkpoint_leaf.stats.random_seed = hv(9, 8, 7, 6);
    // Has to follow the stats above, because the leaf hash that seal() writes is taken over the
    // whole leaf.
    seal();

    rpc::MethodTable t;
    serve_reads(t);
    // A missing key, one that is not a string and an unknown one all get the same answer: user not
    // found.
    add(t, "vyn_get_user_id", [this](const rpc::Json& p) -> rpc::MethodResult {
      const rpc::Json* key = rpc::param(p, 0, {"public_key"});
      if (key && key->is_string())
        if (auto it = user_ids.find(key->get<std::string>()); it != user_ids.end()) return rpc::Json(it->second);
      return std::unexpected(rpc::ErrorObject{-32000, "user not found", std::nullopt});
    });
    // Registering a known key again is also answered with ok; register_user then leaves the state
    // as it is.
    add(t, "vyn_register_user", [this](const rpc::Json& p) -> rpc::MethodResult {
      auto req = vyn_core::from_json_value<VRegisterUserRPCRequest>(Json(p));
      if (!req) return std::unexpected(rpc::ErrorObject::invalid_params(req.error().message));
      register_user(req->public_key);
      return rpc::Json("ok");
    });
    add(t, "vyn_deploy_contract", [this](const rpc::Json& p) -> rpc::MethodResult {
      auto req = vyn_core::from_json_value<VDeployContractRPCRequest>(Json(p));
      if (!req) return std::unexpected(rpc::ErrorObject::invalid_params(req.error().message));
      if (auto r = deploy(req->deploy_contract); !r) return std::unexpected(rpc::ErrorObject{-32000, r.error(), std::nullopt});
      return rpc::Json("ok");
    });
    add(t, "vyn_submit_user_end_cap", [this](const rpc::Json& p) -> rpc::MethodResult {
      auto req = vyn_core::from_json_value<VSubmitEndCapRPCRequest>(Json(p));
      if (!req) return std::unexpected(rpc::ErrorObject::invalid_params(req.error().message));
      // The reason for a refusal is kept for the caller and also sent back to the session. An
      // accepted request is only stored: the latest checkpoint and the trees stay the same until
      // apply_checkpoint is called with it.
      if (auto r = check_end_cap(*req); !r) {
        refused.push_back(r.error());
        return std::unexpected(rpc::ErrorObject{-32603, r.error(), std::nullopt});
      }
      accepted.push_back(std::move(*req));
      return rpc::Json("ok");
    });
    rpc::ServerConfig config;
    // 64 MiB, or 67108864 bytes. An end cap arrives as a single body with its proof and all its
    // state updates.
    config.body_limit = 64u << 20;
    auto s = rpc::BackgroundServer::start(config, std::move(t));
    if (!s) throw std::runtime_error("stand-in network did not start: " + s.error().message);
    server_ = std::move(*s);
  }
  // The handlers hold this object's address and use its mutex and store, so the server is stopped
  // before any member goes away.
  ~Network() { server_->stop(); }
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // One server plays both roles, so realm 0 and coordinator 0 get the same URL. The user count per
  // realm is 2^20 = 1048576, which matches the realm tree height of 20; ids handed out from 1
  // upwards therefore fall in realm 0.
  RpcConfig config() const {
    RpcConfig c;
    c.users_per_realm = 1u << 20;
    c.global_user_tree_height = USER_TREE_HEIGHT;
    c.realm_user_tree_height = 20;
    c.realm_configs = {{0, {server_->url()}}};
    c.coordinator_configs = {{0, {server_->url()}}};
    return c;
  }
  // This and the accessors after it take no lock, so call them when no request is being served.
  const KVVStoreStateReader& reader() const { return reader_; }
  uint64_t latest_checkpoint() const { return checkpoint_; }
  // Throws std::out_of_range for a key that was never registered.
  uint64_t user_id_of(const VHashOut& public_key) const { return user_ids.at(public_key.to_string()); }
  vyn_core::VYNCheckpointGlobalStateRoots state_roots(uint64_t c) const {
    // The fields are filled by position: contract, deposit, user, withdrawal, registration. The
    // chain root is a hash over them, so swapping two would change it.
    return {reader_.get_contract_tree_root(c).value(), reader_.get_deposit_tree_root(c).value(),
            reader_.get_user_tree_root(c).value(), reader_.get_withdrawal_tree_root(c).value(),
            reader_.get_user_registration_tree_root(c).value()};
  }

  // The realm's writes of an accepted end cap at checkpoint C + 1, and the coordinator's
  // new checkpoint leaf hash; sessions then start at C + 1.
  void apply_checkpoint(const VSubmitEndCapRPCRequest& end_cap, const VHashOut& new_checkpoint_leaf_hash) {
    std::lock_guard lock(mu_);
    const uint64_t next = checkpoint_ + 1;
    const auto& core = end_cap.user_ec_input.core;
    const uint64_t user = core.new_user_leaf.user_id;
    for (const auto& history : end_cap.user_ec_input.contract_state_updates) {
      const auto& uct = history.user_contract_tree_update_proof;
      // In a user's contract tree the leaf index is the contract id.
      const auto contract = static_cast<uint32_t>(uct.index);
      // A Merkle proof has one sibling per level, so the number of siblings is the height of the
      // contract's state tree: 32 siblings mean height 32.
      for (const auto& write : history.contract_state_tree_updates)
        set_leaf({9, 8, user, contract, static_cast<uint8_t>(write.siblings.size()), write.index, next}, write.new_value);
      // After the slots, the contract's new state root goes into the user's contract tree, as the
      // end cap gives it.
      set_leaf({8, 7, user, 0, USER_TREE_HEIGHT, uct.index, next}, uct.new_value);
    }
    // The leaf is stored twice, as a full record and as its hash in the user tree. Sessions read
    // both, so they have to come from the same leaf.
    put(vyn_data::vdata::VYNUserLeaf::store_key(user, next), core.new_user_leaf);
    set_leaf({2, 2, 0, 0, USER_TREE_HEIGHT, user, next}, core.new_user_leaf.vfhash());
    set_leaf({1, 1, 0, 0, 32, next, next}, new_checkpoint_leaf_hash);
    // Moved last: if one of the writes above throws, the latest checkpoint is still the old one.
    checkpoint_ = next;
  }

  // A value in a user's state of a contract at checkpoint C, as an earlier checkpoint would
  // have left it; the user's leaf and the trees above it follow.
  void set_user_slot(uint64_t user, uint64_t contract, uint64_t slot, const VHashOut& value) {
    std::lock_guard lock(mu_);
    // The height comes from the deployed contract's leaf, because the slot's key must name the
    // same height that later reads use.
    const auto height = static_cast<uint8_t>(reader_.get_contract_leaf_data(contract).value().state_tree_height);
    auto state = KVVMerkleTreeModelCore::set_leaf(*store_, {9, 8, user, static_cast<uint32_t>(contract), height, slot, C}, value);
    if (!state) throw std::runtime_error("stand-in state write: " + state.error().message);
    set_leaf({8, 7, user, 0, USER_TREE_HEIGHT, contract, C}, state->new_root);
    auto leaf = reader_.get_user_leaf_data(C, user).value();
    // Read back only after the contract tree was written, so the leaf commits to the new root.
    leaf.user_state_tree_root = reader_.get_user_contract_tree_root(C, user).value();
    put(vyn_data::vdata::VYNUserLeaf::store_key(user, C), leaf);
    set_leaf({2, 2, 0, 0, USER_TREE_HEIGHT, user, C}, leaf.vfhash());
    seal();
  }

  // What the stand-in nodes received.
  std::vector<vyn_core::ZKPublicKeyInfo> registered;
  // Keyed by the text form of the public key hash. Ids start at 1.
  std::map<std::string, uint64_t> user_ids;
  // Whole requests in order of arrival, ready to be handed to apply_checkpoint.
  std::vector<VSubmitEndCapRPCRequest> accepted;
  std::vector<std::string> refused;
  std::vector<VHashOut> checkpoint_leaves;  // 0 .. C - 1
  vyn_data::vdata::VYNCheckpointLeaf checkpoint_leaf;  // C

 private:
  using Handler = std::function<rpc::MethodResult(const rpc::Json&)>;
  // Each handler runs with the mutex held, and the mutex is not recursive. The private helpers
  // that handlers call must therefore not lock it, and a handler must not call apply_checkpoint or
  // set_user_slot, which lock it themselves.
  void add(rpc::MethodTable& t, std::string name, Handler f) {
    auto r = t.add_sync(name, [this, f = std::move(f)](const rpc::Json& p) -> rpc::MethodResult {
      std::lock_guard lock(mu_);
      return f(p);
    });
    if (!r) throw std::runtime_error("method " + name + " added twice");
  }
  // A read: the request record decoded, the reader called, its result written.
  template <class Req, class Fn>
  void serve(rpc::MethodTable& t, Fn fn) {
    // The request type supplies both the method name and the decoding. Parameters that do not
    // decode are reported as invalid params, while a failed read gets code -32000 with the
    // reader's message.
    add(t, std::string(Req::method), [this, fn](const rpc::Json& params) -> rpc::MethodResult {
      auto req = vyn_core::from_json_value<Req>(Json(params));
      if (!req) return std::unexpected(rpc::ErrorObject::invalid_params(req.error().message));
      auto r = fn(reader_, *req);
      if (!r) return std::unexpected(rpc::ErrorObject{-32000, r.error().message, std::nullopt});
      Json out;
      vyn_core::record::Codec<std::remove_cvref_t<decltype(*r)>>::to_json(out, *r);
      return rpc::Json(out);
    });
  }
  void serve_reads(rpc::MethodTable& t) {
    using R = KVVStoreStateReader;
    serve<VUserContractStateTreeRootRPCRequest>(t, [](const R& s, const auto& r) {
      return s.get_user_contract_state_tree_root(r.checkpoint_id, r.user_id, r.contract_id);
    });
    serve<VUserContractStateTreeLeafHashRPCRequest>(t, [](const R& s, const auto& r) {
      return s.get_user_contract_state_tree_leaf_hash(r.checkpoint_id, r.user_id, r.contract_id, r.height, r.leaf_id);
    });
    serve<VUserContractStateTreeMerkleProofRPCRequest>(t, [](const R& s, const auto& r) {
      return s.get_user_contract_state_tree_merkle_proof(r.checkpoint_id, r.user_id, r.contract_id, r.height, r.leaf_id);
    });
    serve<VUserContractTreeRootRPCRequest>(t, [](const R& s, const auto& r) { return s.get_user_contract_tree_root(r.checkpoint_id, r.user_id); });
    serve<VUserContractTreeLeafHashRPCRequest>(t, [](const R& s, const auto& r) {
      return s.get_user_contract_tree_leaf_hash(r.checkpoint_id, r.user_id, r.contract_id);
    });
    serve<VUserContractTreeMerkleProofRPCRequest>(t, [](const R& s, const auto& r) {
      return s.get_user_contract_tree_merkle_proof(r.checkpoint_id, r.user_id, r.contract_id);
    });
    serve<VUserTreeRootRPCRequest>(t, [](const R& s, const auto& r) { return s.get_user_tree_root(r.checkpoint_id); });
    serve<VUserTreeLeafHashRPCRequest>(t, [](const R& s, const auto& r) { return s.get_user_tree_leaf_hash(r.checkpoint_id, r.user_id); });
    serve<VUserTreeMerkleProofRPCRequest>(t, [](const R& s, const auto& r) { return s.get_user_tree_merkle_proof(r.checkpoint_id, r.user_id); });
    serve<VUserSubTreeMerkleProofRPCRequest>(t, [](const R& s, const auto& r) {
      return s.get_user_sub_tree_merkle_proof(r.checkpoint_id, r.root_level, r.leaf_level, r.leaf_index);
    });
    serve<VContractFunctionTreeRootRPCRequest>(t, [](const R& s, const auto& r) {
      return s.get_contract_function_tree_root(r.checkpoint_id, r.contract_id);
    });
    serve<VContractFunctionTreeLeafHashRPCRequest>(t, [](const R& s, const auto& r) {
      return s.get_contract_function_tree_leaf_hash(r.checkpoint_id, r.contract_id, r.function_id);
    });
    // As the coordinator's store answers it: the proof of leaf `function_id` itself.
    serve<VContractFunctionTreeMerkleProofRPCRequest>(t, [this](const R&, const auto& r) -> vyn_data::DataResult<vyn_core::MerkleProofCore<>> {
      // The key has the same form as the one deploy writes: height 16 and the plain leaf index. A
      // function takes up two leaves, so the second function's are at indexes 2 and 3.
      auto p = vyn_data::kvv_merkle::KVVMerkleTreeModelReaderCore::get_leaf(
          *store_, {4, 4, r.contract_id, 0, 16, r.function_id, r.checkpoint_id});
      if (!p) return std::unexpected(vyn_data::DataError::msg(p.error().message));
      return std::move(*p);
    });
    serve<VContractTreeRootRPCRequest>(t, [](const R& s, const auto& r) { return s.get_contract_tree_root(r.checkpoint_id); });
    serve<VContractTreeLeafHashRPCRequest>(t, [](const R& s, const auto& r) { return s.get_contract_tree_leaf_hash(r.checkpoint_id, r.contract_id); });
    serve<VContractTreeMerkleProofRPCRequest>(t, [](const R& s, const auto& r) {
      return s.get_contract_tree_merkle_proof(r.checkpoint_id, r.contract_id);
    });
    serve<VDepositTreeRootRPCRequest>(t, [](const R& s, const auto& r) { return s.get_deposit_tree_root(r.checkpoint_id); });
    serve<VWithdrawalTreeRootRPCRequest>(t, [](const R& s, const auto& r) { return s.get_withdrawal_tree_root(r.checkpoint_id); });
    serve<VCheckpointTreeRootRPCRequest>(t, [](const R& s, const auto& r) { return s.get_checkpoint_tree_root(r.checkpoint_id); });
    serve<VCheckpointTreeLeafHashRPCRequest>(t, [](const R& s, const auto& r) {
      return s.get_checkpoint_tree_leaf_hash(r.checkpoint_id, r.leaf_checkpoint_id);
    });
    serve<VCheckpointTreeMerkleProofRPCRequest>(t, [](const R& s, const auto& r) {
      return s.get_checkpoint_tree_merkle_proof(r.checkpoint_id, r.leaf_checkpoint_id);
    });
    serve<VUserRegistrationTreeRootRPCRequest>(t, [](const R& s, const auto& r) {
      return s.get_user_registration_tree_root(r.checkpoint_id);
    });
    serve<VUserLeafDataRPCRequest>(t, [](const R& s, const auto& r) { return s.get_user_leaf_data(r.checkpoint_id, r.user_id); });
    serve<VContractLeafDataRPCRequest>(t, [](const R& s, const auto& r) { return s.get_contract_leaf_data(r.contract_id); });
    serve<VCheckpointLeafDataRPCRequest>(t, [](const R& s, const auto& r) { return s.get_checkpoint_leaf_data(r.checkpoint_id); });
    serve<VContractCodeDefinitionRPCRequest>(t, [](const R& s, const auto& r) { return s.get_contract_code_definition(r.contract_id); });
    serve<VLatestL2BlockStateRPCRequest>(t, [this](const R&, const auto&) -> vyn_data::DataResult<vyn_data::vdata::VYNL2BlockState> {
      // Only the checkpoint id is filled in and the rest stays zero. Because it is the current
      // value, sessions move to C + 1 once a checkpoint has been applied.
      vyn_data::vdata::VYNL2BlockState s{};
      s.checkpoint_id = checkpoint_;
      return s;
    });
  }

  // Drops the new root that the model returns. Code that needs it, in deploy and set_user_slot,
  // calls the model directly.
  void set_leaf(const kvv::KVVMerkleNodeKey& key, const VHashOut& v) {
    auto d = KVVMerkleTreeModelCore::set_leaf(*store_, key, v);
    if (!d) throw std::runtime_error("stand-in state write: " + d.error().message);
  }
  template <class K, class V>
  void put(const K& key, const V& v) {
    if (!kvv::KVVStandardAdapter<kvv::KVVBinaryStore, K, V>::set_ref(*store_, key, v))
      throw std::runtime_error("stand-in state write failed");
  }

  // Checkpoint C's leaf: its chain root commits to the state roots, as the session start
  // and the checkpoint circuits check.
  void seal() {
    // Must run after every change to the trees at C, or the leaf would commit to old roots. The
    // checkpoint tree is not among the five roots, so writing the leaf does not alter its own
    // input, and sealing again simply replaces it.
    checkpoint_leaf.global_chain_root = state_roots(C).vfhash();
    put(vyn_data::vdata::VYNCheckpointLeaf::store_key(C), checkpoint_leaf);
    set_leaf({1, 1, 0, 0, 32, C, C}, checkpoint_leaf.vfhash());
  }

  // The user appears in C's state at once: the stand-in has no registration checkpoint.
  // Balance, event index and last checkpoint 0, as a registration leaves them (a session's
  // call start reads the first two as 0; a session must be at a later checkpoint).
  void register_user(const vyn_core::ZKPublicKeyInfo& info) {
    const VHashOut key = info.vfhash();
    if (user_ids.contains(key.to_string())) return;
    // Taken before the map grows: the first user gets 1, the second 2. Known keys have already
    // returned above, so no number is used twice.
    const uint64_t id = user_ids.size() + 1;
    registered.push_back(info);
    user_ids[key.to_string()] = id;
    // The contract tree root is read from the store for this id, so the new leaf agrees with what
    // a later read of that tree returns.
    const vyn_data::vdata::VYNUserLeaf leaf{key, reader_.get_user_contract_tree_root(C, id).value(), 0, 11, 0, 0, id};
    put(vyn_data::vdata::VYNUserLeaf::store_key(id, C), leaf);
    set_leaf({2, 2, 0, 0, USER_TREE_HEIGHT, id, C}, leaf.vfhash());
    seal();
  }

  // Contract ids in order of deployment: the first deployed is the fee contract.
  std::expected<void, std::string> deploy(const vyn_data::vblock::cmds::deploy_contract::VBCDeployContract& d) {
    const uint64_t id = next_contract_++;
    const auto& code = d.code_definition;
    // Two leaves are expected for each function, so a contract with two functions needs four
    // entries.
    if (d.function_whitelist.size() != 2 * code.functions.size()) return std::unexpected("whitelist does not match the code");
    // Starts as the root of an empty tree of height 16, which is what a contract without functions
    // keeps. Otherwise each write returns the root so far, and the last one covers all the leaves.
    VHashOut function_root = vyn_crypto::hash::get_zero_hash<VHashOut>(16);
    for (uint64_t k = 0; k < d.function_whitelist.size(); ++k) {
      auto w = KVVMerkleTreeModelCore::set_leaf(*store_, {4, 4, id, 0, 16, k, C}, d.function_whitelist[k]);
      if (!w) return std::unexpected(w.error().message);
      function_root = w->new_root;
    }
    auto bytes = code.to_bytes();
    if (!bytes || !store_->set(vyn_data::vdata::ContractCodeDefinition::store_key(id, C).to_bytes(), *bytes))
      return std::unexpected("code definition not stored");
    const vyn_data::vdata::VYNContractLeaf leaf{d.deployer, function_root, code.state_tree_height};
    put(vyn_data::vdata::VYNContractLeaf::store_key(id, C), leaf);
    // The contract tree changes here, so the checkpoint has to be sealed again afterwards.
    set_leaf({3, 3, 0, 0, USER_TREE_HEIGHT, id, C}, leaf.vfhash());
    seal();
    return {};
  }

  // The realm edge's intake checks, natively, against the network's state.
  std::expected<void, std::string> check_end_cap(const VSubmitEndCapRPCRequest& r) const {
    const auto& input = r.user_ec_input;
    const auto& core = input.core;
    // The four public inputs are the four words of one hash. The count is checked first because
    // the loop below indexes them directly.
    if (r.proof.public_inputs.size() != 4) return std::unexpected("invalid proof");
    if (input.contract_state_updates.empty()) return std::unexpected("invalid contract_state_updates: cannot be empty");
    VHashOut inputs_hash;
    for (size_t i = 0; i < 4; ++i) inputs_hash.hash.elements[i] = r.proof.public_inputs[i];
    // Ties the proof to the submitted data: the hash the proof carries must be the one that
    // follows from the input.
    if (auto ok = input.ensure_simple_self_consistent(inputs_hash, input.make_height_cache()); !ok)
      return std::unexpected(ok.error().message);
    const uint64_t e = core.checkpoint_id.to_canonical_u64();
    // Comes before the Merkle proof is read, so a checkpoint later than the latest one is refused
    // with its own message.
    if (e > checkpoint_) return std::unexpected("invalid checkpoint id");
    auto cp = reader_.get_checkpoint_tree_merkle_proof(checkpoint_, e);
    if (!cp) return std::unexpected(cp.error().message);
    // A session may have started before the latest checkpoint. One proof for leaf e yields the
    // root as it was at e and the root now; the first is compared with the one the session used.
    // With the latest at 6 and e = 5, the root at 5 is what counts.
    const auto [historical, current] = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(*cp);
    if (!(historical == core.state_transition.checkpoint_tree_root_hash))
      return std::unexpected("invalid checkpoint tree root for end cap checkpoint " + std::to_string(e));
    const uint64_t user = core.new_user_leaf.user_id;
    auto stored = reader_.get_user_leaf_data(checkpoint_, user);
    if (!stored) return std::unexpected(stored.error().message);
    // The session must have started from the leaf stored now. Once apply_checkpoint has replaced
    // that leaf, an end cap built on the old one is refused here.
    if (!(stored->vfhash() == core.state_transition.start_user_leaf_hash))
      return std::unexpected("invalid start user leaf state");
    // An equal nonce passes; only a lower one is refused.
    if (stored->nonce > core.new_user_leaf.nonce) return std::unexpected("invalid nonce: cannot go backward");
    // Checks the contract updates against the stored state root for the next checkpoint. The
    // generated updates are not kept, since apply_checkpoint does its own writes.
    if (auto u = input.verify_and_generate_cst_updates(checkpoint_ + 1, stored->user_state_tree_root); !u)
      return std::unexpected(u.error().message);
    if (auto v = verifier_.verify_proof_of_type(vyn_core::ProvingJobCircuitType::UserEndCap, r.proof); !v)
      return std::unexpected("end cap proof: " + std::string(v.error().what()));
    return {};
  }

  const vyn_crypto::common::GenericCircuitVerifier& verifier_;
  // Declared before the reader, whose initializer uses it; members are initialized in the order of
  // declaration.
  std::shared_ptr<kvv::KVVBinaryStore> store_ = std::make_shared<kvv::KVVSimpleMemoryBackingStore>();
  KVVStoreStateReader reader_{store_};
  mutable std::mutex mu_;
  uint64_t checkpoint_ = C;
  uint64_t next_contract_ = 0;
  std::unique_ptr<rpc::BackgroundServer> server_;
};

}  // namespace wallet_network
