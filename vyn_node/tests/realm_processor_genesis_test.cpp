// The realm's checkpoint 0 from the genesis configuration: every genesis user of the realm
// has its user leaf, whether or not the configuration gives it contract state.

#include <gtest/gtest.h>

#include <fstream>

#include "support/realm_processor_world.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"

namespace {

using namespace realm_test;
using vyn_crypto::common::get_user_id_from_registration_id;

class GenesisUsersTest : public ProcessorTest {};

// Registrations 0..4 are users of realm 0 and of realm 1; only registration 0 has contract
// state. The realm's tree is the one built here from the same configuration, which is the
// tree the coordinator's genesis builds for the realm's node.
TEST_F(GenesisUsersTest, UsersWithoutContractStateGetTheirLeaf) {
  const size_t n = 5;
  size_t here = 0;
  for (size_t i = 0; i < n; ++i) here += (get_user_id_from_registration_id(i) >> 20) == 0;
  ASSERT_GE(here, 2u);
  ASSERT_LT(here, n);
  std::vector<vyn_core::ZKPublicKeyInfo> users;
  for (size_t i = 0; i < n; ++i) users.push_back(coordinator_.new_registration());
  std::ofstream out(dir_->path() / "config.json");
  out << R"({"genesis": {"precompiles": [], "contracts": {"3": {"0": {"slots": {"1": ")" << h(42).to_string()
      << R"("}}}}, "users": [)";
  for (size_t i = 0; i < n; ++i) out << (i ? "," : "") << vyn_core::to_json_string(users[i]);
  out << "]}}";
  out.close();
  ASSERT_TRUE(run(processor_->initialize_store()));

  using Tree = vyn_crypto::hash::SimpleMerkleTree<>;
  Tree tree(24);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t user_id = get_user_id_from_registration_id(i);
    if ((user_id >> 20) != 0) {
      EXPECT_FALSE(run(R::get_user_leaf_data(*lmdb_, 0, user_id))) << "registration " << i;
      continue;
    }
    Tree contracts(24);
    if (i == 0) {
      Tree slots(32);
      slots.set_leaf(1, h(42));
      contracts.set_leaf(3, slots.root());
    }
    const vyn_data::vdata::VYNUserLeaf leaf{vyn_core::VBCRegisterUser::from_info(users[i]).get_public_key(),
                                            contracts.root(), 0, 0, 0, 0, user_id};
    tree.set_leaf(user_id, leaf.vfhash());
    auto stored = run(R::get_user_leaf_data(*lmdb_, 0, user_id));
    ASSERT_TRUE(stored) << "registration " << i << " has no user leaf";
    EXPECT_EQ(*stored, leaf) << "registration " << i;
    EXPECT_EQ(core_ok(R::get_user_tree_leaf_hash(*lmdb_, 0, user_id)), leaf.vfhash()) << "registration " << i;
  }
  EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 0, 0, 4, 0)).value, tree.get_node_value({0, 4}));
}

}  // namespace
