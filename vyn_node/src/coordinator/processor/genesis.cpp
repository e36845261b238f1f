/*
 * Brings an empty coordinator store to checkpoint 0, or finds the checkpoint at which a used one
 * resumes. Contracts are read from JSON artifacts and written first, then the registrations, then
 * the user tree's realm nodes; the roots read back are handed to the store's own initialization as
 * a check. The user tree itself is computed in memory from the configuration, and only its nodes
 * for realms with users are stored. List positions serve as ids, so reordering the configuration's
 * lists changes the genesis.
 */
#include "vyn_node/coordinator/processor/genesis.hpp"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "vyn_crypto/common/user_id.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_prover/session/deploy.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace vyn_node::coordinator::processor {

namespace {
using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using W = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;
using vyn_core::CoreError;
using vyn_core::CoreErrorKind;
using vyn_core::CoreResult;
using vyn_core::VHashOut;
using Tree = vyn_crypto::hash::SimpleMerkleTree<>;

// Bounds contract ids to below 2^24, that is 16777216.
constexpr uint8_t USER_CONTRACT_TREE_HEIGHT = 24;
constexpr uint8_t USER_TREE_HEIGHT = 24;
// Counted from the root, so there are 2^4 = 16 realms, and a realm is the top 4 bits of a 24-bit
// user id.
constexpr uint8_t REALM_LEVEL = 4;
constexpr uint8_t REGISTRATION_APPEND_PARAM = 8;

CoreError fail(std::string m) { return CoreError{CoreErrorKind::InvalidValue, std::move(m)}; }

// Reads a JSON array of function definitions. A missing or unreadable file gives InvalidValue, and
// bad content gives Decode. One bad function rejects the whole artifact, while an empty array is a
// valid result that the caller handles.
CoreResult<std::vector<vynlang_core::ZVKFunctionCircuitDefinition>> read_artifact(const std::string& path) {
  std::error_code ec;
  // With an error_code the lookup does not throw; if it fails it returns false, and the path is
  // reported as missing.
  if (!std::filesystem::exists(path, ec)) return std::unexpected(fail("contract target: " + path + " doesn't exists"));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fail("cannot read contract target " + path));
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json doc;
  // The parser throws on malformed text; the exception is turned into an error result here, as
  // callers expect no throw.
  try {
    doc = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(CoreError{CoreErrorKind::Decode, "contract target " + path + ": " + e.what()});
  }
  if (!doc.is_array()) return std::unexpected(CoreError{CoreErrorKind::Decode, "contract target " + path + " is not a JSON array"});
  std::vector<vynlang_core::ZVKFunctionCircuitDefinition> out;
  for (const auto& f : doc) {
    auto def = vynlang_core::read_function_json(f.dump());
    if (!def) return std::unexpected(CoreError{CoreErrorKind::Decode, "contract target " + path + ": " + def.error().message});
    out.push_back(std::move(*def));
  }
  return out;
}
}  // namespace

// Works from the configuration alone, without a store. Slot values give the state root of one
// contract for one user, those roots fill the user's contract tree, and that tree's root goes into
// the user's leaf. State that names an unknown registration or contract, or a slot out of range,
// fails the whole computation.
CoreResult<Tree> genesis_user_tree(const vyn_core::GenesisConfig& genesis) {
  const auto& users = genesis.users;
  // User state: explicit keys everywhere, so the map's order changes no root.
  struct UserState {
    uint64_t registration_id = 0;
    std::map<uint64_t, VHashOut> contract_roots;
  };
  // Every genesis user has its leaf, state or not, as a later registration gets one: a user
  // without a leaf is registered but can never act.
  std::map<uint64_t, UserState> by_user;
  for (size_t i = 0; i < users.size(); ++i)
    by_user[vyn_crypto::common::get_user_id_from_registration_id(i)].registration_id = i;
  for (const auto& [contract_id, per_user] : genesis.contracts.entries) {
    for (const auto& [registration_id, state] : per_user.entries) {
      // Ids count from 0, so with 3 users the last one accepted is 2. This also keeps the later
      // lookup in users within bounds.
      if (registration_id >= users.size())
        return std::unexpected(fail("genesis user contract state names registration " + std::to_string(registration_id) +
                                       " of " + std::to_string(users.size())));
      // State of a contract the genesis does not name would hang in the user's contract
      // tree under an id that a later deployment takes.
      if (contract_id >= genesis.precompiles.size())
        return std::unexpected(fail("genesis user contract state names contract " + std::to_string(contract_id) +
                                       ", which is not one of the " + std::to_string(genesis.precompiles.size()) +
                                       " genesis contracts"));
      if (contract_id >= (uint64_t{1} << USER_CONTRACT_TREE_HEIGHT))
        return std::unexpected(fail("genesis user contract state names contract " + std::to_string(contract_id) +
                                       " outside the user contract tree"));
      // A new tree for each pair of contract and user, so slots do not leak from one state into
      // the next. Slots not listed keep the tree's default value.
      Tree slots(GENESIS_CONTRACT_STATE_TREE_HEIGHT);
      for (const auto& [slot, value] : state.slots.entries) {
        if (slot >= (uint64_t{1} << GENESIS_CONTRACT_STATE_TREE_HEIGHT))
          return std::unexpected(fail("genesis slot index " + std::to_string(slot) + " outside the contract state tree"));
        slots.set_leaf(slot, value);
      }
      const uint64_t user_id = vyn_crypto::common::get_user_id_from_registration_id(registration_id);
      auto& u = by_user[user_id];
      u.registration_id = registration_id;
      u.contract_roots[contract_id] = slots.root();
    }
  }
  Tree user_tree(USER_TREE_HEIGHT);
  for (const auto& [user_id, u] : by_user) {
    // A user without any state gets the root of an untouched contract tree.
    Tree contracts(USER_CONTRACT_TREE_HEIGHT);
    for (const auto& [cid, root] : u.contract_roots) contracts.set_leaf(cid, root);
    // Derived the same way as the key that initialize_store registers, so leaf and registration
    // agree.
    const VHashOut pk = vyn_core::VBCRegisterUser::from_info(users[u.registration_id]).get_public_key();
    const vyn_data::vdata::VYNUserLeaf leaf{pk, contracts.root(), 0, 0, 0, 0, user_id};
    user_tree.set_leaf(user_id, leaf.vfhash());
  }
  return user_tree;
}

// Returns the checkpoint id to go on from: the latest one of a used store, otherwise 0. In a new
// store the contracts, registrations and user nodes are all written before the roots are checked,
// and the first failure ends the setup.
vyn_core::Task<uint64_t> initialize_store(vyn_store::store::JournalStore& s, std::optional<vyn_core::GenesisConfig> genesis) {
  // A store that already holds a block state resumes there: nothing of the genesis is
  // recomputed or written.
  auto latest = co_await R::find_latest_l2_block_state(s);
  // Two layers: the outer result tells whether the lookup worked, the inner optional whether a
  // block state exists.
  if (!latest) co_return std::unexpected(std::move(latest.error()));
  if (*latest) co_return (*latest)->checkpoint_id;

  // Without a genesis the store is set up with no contracts or users, and there are no roots to
  // check it against.
  if (!genesis) {
    auto r = co_await W::initialize_store(s, std::nullopt);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return uint64_t{0};
  }

  // Contracts: the list position is the contract id, an empty artifact keeps its id.
  for (size_t id = 0; id < genesis->precompiles.size(); ++id) {
    const auto& c = genesis->precompiles[id];
    // A path of contracts/token with the name token gives contracts/token/target/token.json.
    const std::string path = c.path + "/target/" + c.name + ".json";
    auto functions = read_artifact(path);
    if (!functions) co_return std::unexpected(std::move(functions.error()));
    // The loop counter still advances: with three contracts and an empty second artifact, ids 0
    // and 2 are written and 1 stays unused.
    if (functions->empty()) continue;
    // An artifact is a file like any other: a function in it may have no circuit.
    auto deploy = vyn_prover::session::build_contract_deploy_and_circuits(c.deployer, GENESIS_CONTRACT_STATE_TREE_HEIGHT,
                                                                          *functions);
    if (!deploy) co_return std::unexpected(fail("contract target " + path + ": " + deploy.error().message));
    // The whitelist comes first because the contract leaf contains its root, and the leaf's hash
    // in turn goes into the contract tree at the end of the loop.
    auto root = co_await W::set_contract_function_whitelist_imm(s, 0, id, deploy->function_leaves);
    if (!root) co_return std::unexpected(std::move(root.error()));
    const vyn_data::vdata::VYNContractLeaf leaf{c.deployer, *root, deploy->code.state_tree_height};
    auto leaf_set = co_await W::set_contract_leaf_data_imm(s, 0, id, leaf);
    if (!leaf_set) co_return std::unexpected(std::move(leaf_set.error()));
    auto code_set = co_await W::set_contract_code_definition_imm(s, 0, id, deploy->code);
    if (!code_set) co_return std::unexpected(std::move(code_set.error()));
    auto hash_set = co_await W::set_contract_tree_leaf_hash_imm(s, 0, id, leaf.vfhash());
    if (!hash_set) co_return std::unexpected(std::move(hash_set.error()));
  }
  // Read back after the last contract, so it covers all of them.
  auto contract_root = co_await R::get_contract_tree_root(s, 0);
  if (!contract_root) co_return std::unexpected(std::move(contract_root.error()));

  // Registrations: the list position is the registration id.
  const auto& users = genesis->users;
  std::vector<vyn_data::vdata::VYNUserPublicKeyRecord> records;
  std::vector<VHashOut> keys;
  for (size_t i = 0; i < users.size(); ++i) {
    const auto cmd = vyn_core::VBCRegisterUser::from_info(users[i]);
    const VHashOut pk = cmd.get_public_key();
    // Position i is the registration id, and the user id is derived from it by the same function
    // that genesis_user_tree uses.
    records.push_back({cmd.public_key_param, cmd.fingerprint, pk, vyn_crypto::common::get_user_id_from_registration_id(i), 0});
    keys.push_back(pk);
  }
  // With no users both writes are skipped, but the registration root is still read for the check.
  if (!records.empty()) {
    auto set = co_await W::set_user_public_key_records(s, std::move(records));
    if (!set) co_return std::unexpected(std::move(set.error()));
    // Takes the keys in list order, which is what ties a position in the tree to a registration
    // id. The records have been moved away by now, hence the separate list.
    auto appended = co_await W::batch_append_user_registration_tree_imm(s, 0, 0, REGISTRATION_APPEND_PARAM, keys);
    if (!appended) co_return std::unexpected(std::move(appended.error()));
  }
  auto registration_root = co_await R::get_user_registration_tree_root(s, 0);
  if (!registration_root) co_return std::unexpected(std::move(registration_root.error()));

  // Recomputed as a whole in memory; a bad contract state in the configuration shows up only here.
  auto user_tree = genesis_user_tree(*genesis);
  if (!user_tree) co_return std::unexpected(std::move(user_tree.error()));
  if (!users.empty()) {
    // Each realm's sub-tree root becomes its user-tree node.
    std::map<uint64_t, bool> realms;
    // The shift is 24 - 4 = 20 bits, so user ids 0 to 1048575 belong to realm 0 and 1048576 opens
    // realm 1. The map serves as a sorted set: users of one realm collapse into one entry, and the
    // bool is not read.
    for (size_t i = 0; i < users.size(); ++i)
      realms[vyn_crypto::common::get_user_id_from_registration_id(i) >> (USER_TREE_HEIGHT - REALM_LEVEL)] = true;
    std::vector<std::pair<vyn_crypto::hash::SimpleMerkleNodeKey, VHashOut>> nodes;
    for (const auto& [realm, _] : realms)
      nodes.emplace_back(vyn_crypto::hash::SimpleMerkleNodeKey{realm, REALM_LEVEL}, user_tree->get_node_value({realm, REALM_LEVEL}));
    // Only the realm nodes are handed over, not the leaves below them.
    auto ingested = co_await W::injest_user_tree_nodes_imm(s, 0, 0, std::move(nodes));
    if (!ingested) co_return std::unexpected(std::move(ingested.error()));
  }
  auto user_root = co_await R::get_user_tree_root(s, 0);
  if (!user_root) co_return std::unexpected(std::move(user_root.error()));

  // The roots come from the store, not from the in-memory tree. The contract count is the length
  // of the list, so contracts with an empty artifact are included.
  const vyn_store::store::coordinator::GenesisStoreCheck check{*user_root, *contract_root, *registration_root,
                                                                users.size(),
                                                                static_cast<uint32_t>(genesis->precompiles.size())};
  // Has to be last, as the check refers to what all the writes above produced.
  auto init = co_await W::initialize_store(s, check);
  if (!init) co_return std::unexpected(std::move(init.error()));
  co_return uint64_t{0};
}

}  // namespace vyn_node::coordinator::processor
