#pragma once
// Real end caps from the session fixture of the circuit tests, for users kUserId,
// kUserId + 1, ... of one checkpoint, and a realm store that matches them: the sessions'
// checkpoint tree (leaves 0 to 2, then later checkpoints a test adds) and the users'
// leaves as the sessions start from. Each session writes real contract state, so its
// submission passes the realm edge's state checks.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvv/memory_store.hpp"
#include "ups_session_fixture.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_core/network.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace session_end_caps {

using ups_fixture::SessionFixture;
using vyn_core::VHashOut;
using vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput;
namespace rc = vyn_rollup_circuit::ups;

inline const rc::UPSSessionCircuitSet& session_set() {
  static const auto* set = new rc::UPSSessionCircuitSet(rc::UPSSessionCircuitSet::new_with_config(vyn_core::VYN_NETWORK_ID));
  return *set;
}

inline const ups_fixture::StandInCircuit& stand_in() {
  static const auto* c = new ups_fixture::StandInCircuit(ups_fixture::StandInCircuit::create());
  return *c;
}

struct EndCap {
  uint64_t user_id = 0;
  vyn_data::vdata::VYNUserLeaf start_leaf;
  SubmitUserEndCapNonProofInput input;
  varnak2::ProofWithPublicInputs proof;
};

class SessionUsers {
 public:
  static constexpr uint64_t kCheckpoint = SessionFixture::kCheckpointId;
  static constexpr uint64_t kNonce = SessionFixture::kStartNonce + 1;
  static constexpr uint64_t kSlots = 3;

  explicit SessionUsers(size_t users) : users_(users) {}

  SessionFixture fixture(uint64_t user_id) const {
    const auto& set = session_set();
    return SessionFixture({set.start_circuit.built.fingerprint, set.standard_circuit.built.fingerprint,
                           set.deferred_circuit.built.fingerprint},
                          stand_in().built.fingerprint, set.network_id, 1, user_id, users_, registration_root());
  }
  // The one registration the sessions' checkpoint committed (registration id 0), and the
  // root of the registration tree that holds it.
  static vyn_core::ZKPublicKeyInfo registration() { return {ups_fixture::hv(61, 1), ups_fixture::hv(62, 2)}; }
  static VHashOut registration_root() {
    vyn_crypto::hash::SimpleMerkleTree<> tree(24);
    tree.set_leaf(0, registration().vfhash());
    return tree.root();
  }
  uint64_t user(size_t i) const { return SessionFixture::kUserId + i; }
  size_t size() const { return users_; }

  // The session of `user_id` (one call, the fee burn) proven through its end cap; the
  // call starts a contract state tree of `state_tree_height` levels when that is set.
  // Another `nonce` and `salt` make another session from the same start leaf, one whose
  // call writes another slot.
  EndCap end_cap(uint64_t user_id, uint8_t state_tree_height = 0, uint64_t nonce = kNonce) const {
    return end_cap_with(user_id, state_tree_height, nonce, user_id);
  }
  EndCap end_cap_with(uint64_t user_id, uint8_t state_tree_height, uint64_t nonce, uint64_t salt) const {
    auto fx = fixture(user_id);
    fx.start();
    fx.standard_call(SessionFixture::writing_call(salt, state_tree_height));
    fx.standard_call(SessionFixture::writing_fee_burn());
    const auto end_input = fx.sign_and_end(nonce, kSlots);
    auto proof = ups_fixture::prove_end_cap(session_set(), stand_in(), fx, end_input);
    if (!proof) throw std::runtime_error("user " + std::to_string(user_id) + ": " + proof.error());
    return {user_id, fx.start_user_leaf(), fx.end_cap_submission(nonce, kSlots), std::move(*proof)};
  }

  // Leaf c of the checkpoint tree: the sessions' own for 0 to 2, made up after that.
  VHashOut checkpoint_leaf_hash(uint64_t c) const {
    if (c == kCheckpoint) return fixture(user(0)).checkpoint_leaf().vfhash();
    return ups_fixture::hv(100 + c);
  }

  // Checkpoints `from` to `latest` into a realm store (each with the sessions' state
  // roots and stats), and the users' start leaves as of checkpoint 2. `other_leaves`
  // replaces leaf hashes of the checkpoint tree.
  template <class Store, class Runner>
  void seed(Store& store, Runner& runner, uint64_t latest, uint64_t from = 0,
            uint8_t top_level = 0, const std::map<uint64_t, VHashOut>& other_leaves = {}) const {
    using RW = vyn_store::store::realm::VYNRealmStoreWriterAsyncImm;
    using CW = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;
    kvv::KVVMemoryStore coordinator;
    const auto fx = fixture(user(0));
    for (uint64_t c = 0; c <= latest; ++c) {
      vyn_data::vsync::coordinator::VYNCheckpointSyncInfo info;
      info.l2_block_state.checkpoint_id = c;
      // No registrations: the users are there from before these checkpoints.
      info.l2_block_state.next_user_id = 0;
      info.state_roots = fx.state_roots();
      info.checkpoint_leaf = fx.checkpoint_leaf();
      const auto other = other_leaves.find(c);
      info.new_checkpoint_leaf_hash = other == other_leaves.end() ? checkpoint_leaf_hash(c) : other->second;
      info.checkpoint_tree_update_proof =
          ok(runner.run(CW::set_checkpoint_tree_leaf_hash_imm(coordinator, c, info.new_checkpoint_leaf_hash)));
      info.new_checkpoint_tree_root = info.checkpoint_tree_update_proof.new_root;
      info.slot = 2 * c + 1;
      if (c < from) continue;
      ok(runner.run(RW::injest_checkpoint_sync_data_imm(store, info)));
      if (c == kCheckpoint) {
        std::vector<vyn_data::vdata::VYNUserLeaf> leaves;
        for (size_t i = 0; i < users_; ++i) leaves.push_back(fixture(user(i)).start_user_leaf());
        (void)ok(runner.run(RW::injest_user_leaves_imm(store, c, top_level, std::move(leaves))));
      }
    }
  }

 private:
  template <class R>
  static auto ok(R r) {
    if (!r) throw std::runtime_error("seeding the realm store: " + r.error().message);
    if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*r);
  }

  size_t users_;
};

}  // namespace session_end_caps
