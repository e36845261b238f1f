#pragma once
// End caps the realm edge accepts without the session circuits: a realm store at one
// checkpoint with users whose leaves are known, and for each user an end cap of its next
// nonce that touches no contract state, proven by the small circuit of
// small_end_cap_verifier.hpp. For tests and benches that send many real submissions.

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvv/memory_store.hpp"
#include "support/realm_edge_fixture.hpp"
#include "support/small_end_cap_verifier.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/store/realm/realm_store.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/vstore/reader.hpp"

namespace vyn_edge_test {

struct EndCapSubmission {
  vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput input;
  varnak2::ProofWithPublicInputs proof;
  std::string body;  // the whole JSON-RPC request
};

// Contract 0 as these worlds deploy it, and the coordinator's answer for it.
inline constexpr uint64_t UNTOUCHED_CONTRACT = 0;
inline constexpr uint8_t UNTOUCHED_CONTRACT_HEIGHT = 16;
inline std::map<uint64_t, uint64_t> deployed_contracts() { return {{UNTOUCHED_CONTRACT, UNTOUCHED_CONTRACT_HEIGHT}}; }
inline std::unique_ptr<StandInCoordinator> deployed_coordinator(std::map<uint64_t, uint64_t> heights = deployed_contracts()) {
  return std::make_unique<StandInCoordinator>(
      std::map<std::string, StandInCoordinator::Script>{{"vyn_get_contract_leaf_data", contract_leaf_script(std::move(heights))}});
}

// The user contract tree of every user of these worlds: contract 0 used, its state tree
// empty, no other contract.
inline vyn_core::VHashOut untouched_user_contract_tree_root() {
  using vyn_crypto::hash::get_zero_hash;
  vyn_core::VHashOut cur = get_zero_hash<vyn_core::VHashOut>(UNTOUCHED_CONTRACT_HEIGHT);
  for (uint8_t level = 0; level < vyn_data::vstore::trees::USER_CONTRACT.height; ++level)
    cur = vyn_crypto::hash::two_to_one(cur, get_zero_hash<vyn_core::VHashOut>(level));
  return cur;
}

// What a session that changed no contract state submits: slot 0 of contract 0 written
// with the value it holds, on full paths through the contract's empty state tree and the
// user's contract tree.
inline vyn_data::guta::end_cap_input::VYNContractStateUpdateHistory untouched_contracts() {
  using vyn_crypto::hash::get_zero_hash;
  vyn_data::guta::end_cap_input::VYNContractStateUpdateHistory h;
  auto& uct = h.user_contract_tree_update_proof;
  uct.index = UNTOUCHED_CONTRACT;
  for (uint8_t level = 0; level < vyn_data::vstore::trees::USER_CONTRACT.height; ++level)
    uct.siblings.push_back(get_zero_hash<vyn_core::VHashOut>(level));
  uct.old_value = uct.new_value = get_zero_hash<vyn_core::VHashOut>(UNTOUCHED_CONTRACT_HEIGHT);
  uct.old_root = uct.new_root = untouched_user_contract_tree_root();
  auto& cst = h.contract_state_tree_updates.emplace_back();
  for (uint8_t level = 0; level < UNTOUCHED_CONTRACT_HEIGHT; ++level)
    cst.siblings.push_back(get_zero_hash<vyn_core::VHashOut>(level));
  cst.old_root = cst.new_root = get_zero_hash<vyn_core::VHashOut>(UNTOUCHED_CONTRACT_HEIGHT);
  return h;
}

class EndCapWorld {
 public:
  static constexpr uint64_t CHECKPOINT = 3;

  EndCapWorld(uint64_t first_user, size_t users) : first_user_(first_user), users_(users) {}

  static vyn_data::vdata::VYNUserLeaf stored_leaf(uint64_t user_id) {
    vyn_data::vdata::VYNUserLeaf leaf;
    leaf.user_id = user_id;
    leaf.user_state_tree_root = untouched_user_contract_tree_root();
    leaf.public_key = vyn_core::VHashOut::from_elements(user_id, 1, 2, 3);
    leaf.balance = 10;
    return leaf;
  }

  // Checkpoint 3 as a coordinator would send it, then the users' leaves at it.
  void seed(vyn_store::store::VYNStore& store, Runner& runner) {
    using RW = vyn_store::store::realm::VYNRealmStoreWriterAsyncImm;
    using RR = vyn_store::store::realm::VYNRealmStoreReaderAsync;
    using CW = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;
    kvv::KVVMemoryStore coordinator;
    vyn_data::vsync::coordinator::VYNCheckpointSyncInfo info;
    info.l2_block_state.checkpoint_id = CHECKPOINT;
    info.checkpoint_leaf.global_chain_root = info.state_roots.vfhash();
    info.new_checkpoint_leaf_hash = info.checkpoint_leaf.vfhash();
    info.checkpoint_tree_update_proof =
        ok(runner.run(CW::set_checkpoint_tree_leaf_hash_imm(coordinator, CHECKPOINT, info.new_checkpoint_leaf_hash)));
    info.new_checkpoint_tree_root = info.checkpoint_tree_update_proof.new_root;
    info.slot = CHECKPOINT + 1;
    if (auto r = runner.run(RW::injest_checkpoint_sync_data_imm(store, info)); !r) throw std::runtime_error(r.error().message);
    std::vector<vyn_data::vdata::VYNUserLeaf> leaves;
    for (size_t i = 0; i < users_; ++i) leaves.push_back(stored_leaf(first_user_ + i));
    (void)ok(runner.run(RW::injest_user_leaves_imm(store, CHECKPOINT, 0, std::move(leaves))));
    checkpoint_root_ = ok(runner.run(RR::get_checkpoint_tree_root(store, CHECKPOINT)));
  }

  // The same into a fresh LMDB folder, for an edge process that opens it afterwards.
  void seed_folder(const std::filesystem::path& db) {
    Runner runner(2);
    vyn_store::store::LmdbxConfig lmdb;
    lmdb.lmdbx_path = db.string();
    lmdb.lmdbx_mmap_size_gb = 1;
    auto opened = vyn_store::store::VYNStore::open(vyn_store::store::Backend{lmdb});
    if (!opened) throw std::runtime_error("lmdb: " + opened.error().message);
    seed(*opened, runner);
  }

  // The end caps of users [first, first + count), proven on as many threads.
  std::vector<EndCapSubmission> end_caps(const SmallEndCapCircuit& circuit, size_t first, size_t count) const {
    std::vector<EndCapSubmission> out(count);
    std::vector<std::future<void>> proving;
    for (size_t i = 0; i < count; ++i)
      proving.push_back(std::async(std::launch::async, [&, i] { out[i] = end_cap(circuit, first_user_ + first + i); }));
    for (auto& f : proving) f.get();
    return out;
  }

  EndCapSubmission end_cap(const SmallEndCapCircuit& circuit, uint64_t user_id) const {
    using field::GoldilocksField;
    EndCapSubmission s;
    auto& core = s.input.core;
    const auto before = stored_leaf(user_id);
    core.checkpoint_id = GoldilocksField::from_canonical_u64(CHECKPOINT);
    core.new_user_leaf = before;
    core.new_user_leaf.nonce = 1;
    core.new_user_leaf.last_checkpoint_id = CHECKPOINT;
    core.state_transition.user_id = GoldilocksField::from_canonical_u64(user_id);
    core.state_transition.start_user_leaf_hash = before.vfhash();
    core.state_transition.end_user_leaf_hash = core.new_user_leaf.vfhash();
    core.state_transition.checkpoint_tree_root_hash = checkpoint_root_;
    s.input.contract_state_updates.push_back(untouched_contracts());
    s.proof = circuit.prove(core.get_proof_public_inputs_hash());
    Json proof;
    to_json(proof, s.proof);
    Json req = {{"jsonrpc", "2.0"},
                {"id", 1},
                {"method", "vyn_submit_user_end_cap"},
                {"params", Json{{"userEcInput", Json(vyn_core::to_json_value(s.input))}, {"proof", proof}}}};
    s.body = req.dump();
    return s;
  }

  // Where the edge of realm `realm_id` stores the end cap of `user_id` with `nonce`.
  static vyn_core::VProvingJobDataID proof_id(uint64_t user_id, uint32_t realm_id = 0, uint32_t nonce = 1) {
    vyn_core::VProvingJobDataID id;
    id.topic = vyn_core::VJobTopic::GenerateStandardProof;
    id.goal_id = ~uint64_t{0};
    id.circuit_type = vyn_core::ProvingJobCircuitType::UserEndCap;
    id.group_id = realm_id;
    id.sub_group_id = static_cast<uint32_t>(user_id);
    id.task_index = nonce;
    id.data_type = vyn_core::ProvingJobDataType::OutputProof;
    return id;
  }

  uint64_t first_user() const { return first_user_; }
  size_t users() const { return users_; }

 private:
  template <class T>
  static T ok(std::expected<T, vyn_core::CoreError> r) {
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(*r);
  }

  uint64_t first_user_;
  size_t users_;
  vyn_core::VHashOut checkpoint_root_;
};

}  // namespace vyn_edge_test
