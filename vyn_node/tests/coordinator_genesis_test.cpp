// The coordinator store's checkpoint 0 from a genesis configuration, and resumption.

#include <fstream>

#include "support/coordinator_fixture.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace coordinator_test {
namespace {

using Tree = vyn_crypto::hash::SimpleMerkleTree<>;
using vyn_crypto::common::get_user_id_from_registration_id;

// Each test gets a fresh instance, so its own temporary directory holds both the LMDB store and,
// under c/target, the contract artifacts. Tests write artifacts, build a GenesisConfig, call init,
// then read the resulting trees and block state back through journal_.
class GenesisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = vyn_store::store::VYNStore::open(lmdb_backend(dir_.path()));
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can dereference
    // journal_ without a check.
    ASSERT_TRUE(store) << store.error().message;
    journal_ = vyn_store::store::JournalStore::create(std::move(*store));
  }
  void write_artifact(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir_.path() / "c" / "target");
    // The stream is a temporary that closes at the end of this statement, so the whole text is
    // written before init looks for the file.
    std::ofstream(dir_.path() / "c" / "target" / (name + ".json")) << text;
  }
  vyn_core::ContractConfig contract(const std::string& name) {
    return {name, (dir_.path() / "c").string(), name, {}, h(1, 2)};
  }
  static vyn_core::GenesisUserContractState slots(std::vector<std::pair<uint64_t, VHashOut>> s) {
    vyn_core::GenesisUserContractState st;
    st.slots.entries = std::move(s);
    return st;
  }
  vyn_core::CoreResult<uint64_t> init(std::optional<vyn_core::GenesisConfig> g) {
    return runner_.run(processor::initialize_store(*journal_, std::move(g)));
  }
  template <class V>
  V ok(vyn_core::Task<V> t) {
    // Throws instead of using ASSERT_*, which needs a function returning void; gtest reports the
    // exception as a test failure.
    auto r = runner_.run(std::move(t));
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(*r);
  }
  vyn_test::AsioRunner runner_{2};
  TempDir dir_;
  // Declared last and so destroyed first: this reference to the store is released before dir_ goes
  // away.
  std::shared_ptr<vyn_store::store::JournalStore> journal_;
};

// Two registration ids whose users live in different realms.
std::pair<uint64_t, uint64_t> two_realms() {
  // A realm is the user id without its low 20 bits, so a 24-bit id leaves 16 realms. The first
  // result is always registration 0, and r is the lowest id that lands elsewhere.
  for (uint64_t r = 1; r < 1024; ++r)
    if ((get_user_id_from_registration_id(r) >> 20) != (get_user_id_from_registration_id(0) >> 20)) return {0, r};
  throw std::runtime_error("no second realm");
}

TEST_F(GenesisTest, ContractsUsersAndStatesMakeCheckpointZero) {
  write_artifact("empty_a", "[]");
  write_artifact("empty_b", "[]");
  const auto [ra, rb] = two_realms();
  vyn_core::GenesisConfig g;
  // Contract ids are positions in this list, so repeated names still take separate ids 0 to 3.
  g.precompiles = {contract("empty_a"), contract("empty_b"), contract("empty_a"), contract("empty_b")};
  // Two more users without contract state, one in each realm's neighbourhood.
  for (uint64_t i = 0; i <= rb + 2; ++i) g.users.push_back({h(10 + i), h(20 + i)});
  vyn_core::OrderedU64Map<vyn_core::GenesisUserContractState> c0, c3;
  // The outer key is the contract id, the inner key the registration id (not the user id), then
  // come slot and value. User ra has state in contracts 0 and 3, rb only in contract 0.
  c0.entries = {{ra, slots({{1, h(5)}})}, {rb, slots({{0, h(6)}, {9, h(7)}})}};
  c3.entries = {{ra, slots({{2, h(8)}})}};
  g.contracts.entries = {{0, c0}, {3, c3}};

  ASSERT_EQ(init(g).value(), 0u);
  const auto state = ok(R::get_latest_l2_block_state(*journal_));
  EXPECT_EQ(state.next_user_id, g.users.size());
  EXPECT_EQ(state.next_contract_id, 4u);
  // Empty artifacts are skipped; their ids stay taken.
  EXPECT_EQ(ok(R::get_contract_tree_root(*journal_, 0)), vyn_crypto::hash::get_zero_hash<VHashOut>(24));

  // The same trees built here: one user leaf per genesis user (an empty contract tree for
  // those without state), each realm one node.
  const auto leaf_of = [&](uint64_t reg, std::vector<std::pair<uint64_t, std::vector<std::pair<uint64_t, VHashOut>>>> cs) {
    Tree uct(24);
    for (const auto& [cid, ss] : cs) {
      // Three levels are nested: slot values form a tree of height 32, its root is the leaf at the
      // contract id, and that tree's root goes into the user leaf.
      Tree st(32);
      for (const auto& [slot, v] : ss) st.set_leaf(slot, v);
      uct.set_leaf(cid, st.root());
    }
    const VHashOut pk = vyn_core::VBCRegisterUser::from_info(g.users[reg]).get_public_key();
    return vyn_data::vdata::VYNUserLeaf{pk, uct.root(), 0, 0, 0, 0, get_user_id_from_registration_id(reg)}.vfhash();
  };
  Tree users(24);
  // Every user first gets a leaf without state; the next two lines overwrite those of ra and rb,
  // so they must come after this loop. Leaves sit at the derived user id, not at the registration
  // id.
  for (uint64_t i = 0; i < g.users.size(); ++i) users.set_leaf(get_user_id_from_registration_id(i), leaf_of(i, {}));
  users.set_leaf(get_user_id_from_registration_id(ra), leaf_of(ra, {{0, {{1, h(5)}}}, {3, {{2, h(8)}}}}));
  users.set_leaf(get_user_id_from_registration_id(rb), leaf_of(rb, {{0, {{0, h(6)}, {9, h(7)}}}}));
  EXPECT_EQ(ok(R::get_user_tree_root(*journal_, 0)), users.root());
  for (const uint64_t reg : {ra, rb, rb + 1, rb + 2}) {
    const uint64_t realm = get_user_id_from_registration_id(reg) >> 20;
    // A node at level 4 of a 24-level tree covers 2^20 leaves, so its index is the user id shifted
    // right by 20. For example, user id 0x300005 falls under node 3.
    EXPECT_EQ(ok(R::get_user_top_tree_cap_root(*journal_, 0, 4, realm)), users.get_node_value({realm, 4})) << reg;
  }

  // Unlike the user tree, this one is indexed by the registration id itself.
  Tree registrations(24);
  for (size_t i = 0; i < g.users.size(); ++i)
    registrations.set_leaf(i, vyn_core::VBCRegisterUser::from_info(g.users[i]).get_public_key());
  EXPECT_EQ(ok(R::get_user_registration_tree_root(*journal_, 0)), registrations.root());

  // The order of the state map changes no root.
  const VHashOut root = users.root();
  ASSERT_TRUE(journal_->flush_simple());
  TempDir other;
  auto store = vyn_store::store::VYNStore::open(lmdb_backend(other.path()));
  ASSERT_TRUE(store);
  auto j2 = vyn_store::store::JournalStore::create(std::move(*store));
  std::reverse(g.contracts.entries.begin(), g.contracts.entries.end());
  // After the outer reversal contract 0 is last, so back() picks the contract with two users and
  // their order is swapped as well.
  std::reverse(g.contracts.entries.back().second.entries.begin(), g.contracts.entries.back().second.entries.end());
  ASSERT_EQ(runner_.run(processor::initialize_store(*j2, g)).value(), 0u);
  EXPECT_EQ(ok(R::get_user_tree_root(*j2, 0)), root);
}

TEST_F(GenesisTest, BrokenGenesisFailsAndAStoredCheckpointResumes) {
  vyn_core::GenesisConfig missing;
  missing.precompiles = {contract("absent")};
  const auto r = init(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "contract target: " + (dir_.path() / "c" / "target" / "absent.json").string() + " doesn't exists");

  vyn_core::GenesisConfig beyond;
  beyond.users = {{h(1), h(2)}};
  vyn_core::OrderedU64Map<vyn_core::GenesisUserContractState> c;
  // With one genesis user the only registration id is 0, so 5 points past the list.
  c.entries = {{5, slots({{0, h(1)}})}};
  beyond.contracts.entries = {{0, c}};
  // Rolling back between attempts keeps whatever a failed init staged in the journal out of the
  // next one.
  journal_->rollback();
  EXPECT_FALSE(init(beyond));

  // An artifact whose function has no circuit is the error naming both, not an abort.
  vynlang_core::ZVKFunctionCircuitDefinition broken;
  broken.name = "broken";
  broken.method_id = 3;
  // The definition sets an output at target 7 but no circuit that provides it. The "output 0" in
  // the expected message is the position in this list, not the target.
  broken.circuit_outputs = {7};
  write_artifact("broken", "[" + vynlang_core::to_json_text(broken) + "]");
  vyn_core::GenesisConfig unbuilt;
  unbuilt.precompiles = {contract("broken")};
  journal_->rollback();
  const auto no_circuit = init(unbuilt);
  ASSERT_FALSE(no_circuit);
  EXPECT_EQ(no_circuit.error().message, "contract target " + (dir_.path() / "c" / "target" / "broken.json").string() +
                                            ": function circuit of 'broken' cannot be built: output 0: Invalid target index");

  // State of a contract the genesis does not list: a later deployment would take its id.
  write_artifact("empty_a", "[]");
  vyn_core::GenesisConfig unlisted;
  unlisted.precompiles = {contract("empty_a"), contract("empty_a")};
  unlisted.users = {{h(1), h(2)}};
  vyn_core::OrderedU64Map<vyn_core::GenesisUserContractState> state_of_two;
  state_of_two.entries = {{0, slots({{0, h(1)}})}};
  // Two precompiles give ids 0 and 1, so contract 1 is the last valid key and 2 the first invalid
  // one; the error must name 2.
  unlisted.contracts.entries = {{1, state_of_two}, {2, state_of_two}};
  journal_->rollback();
  const auto refused = init(unlisted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "genesis user contract state names contract 2, which is not one of the 2 genesis contracts");

  // No genesis: an empty checkpoint 0; then a stored checkpoint n resumes, writing nothing.
  journal_->rollback();
  ASSERT_EQ(init(std::nullopt).value(), 0u);
  ASSERT_TRUE(journal_->flush_simple());
  vyn_core::VYNL2BlockState s{};
  // Checkpoint 3 is stored directly, without producing 1 and 2, so the later result of 3 can only
  // come from the stored state.
  s.checkpoint_id = 3;
  ASSERT_TRUE(runner_.run(W::set_l2_block_state_imm(*journal_, s)));
  ASSERT_TRUE(journal_->flush_simple());
  write_artifact("empty_a", "[]");
  vyn_core::GenesisConfig g;
  g.precompiles = {contract("empty_a")};
  g.users = {{h(1), h(2)}};
  EXPECT_EQ(init(g).value(), 3u);
  // The journal was flushed before this init, so being still committed shows that the supplied
  // genesis staged no writes.
  EXPECT_TRUE(journal_->is_committed());
}

}  // namespace
}  // namespace coordinator_test
