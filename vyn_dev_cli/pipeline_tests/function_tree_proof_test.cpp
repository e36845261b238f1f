// A contract's function tree as a deployment writes it, proven through every reader a
// session may sit on: the coordinator's store (what "vyn_get_contract_function_tree_merkle_proof"
// and the user tool's query answer), the key-value reader of the in-process pipeline, and
// the proving session's inclusion proof. Each must prove the leaf the session names.
#include <gtest/gtest.h>

#include "kvv/shared_store.hpp"
#include "support/asio_runner.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_data/vblock/deploy_contract.hpp"
#include "vyn_data/vstore/reader.hpp"
#include "vyn_store/controllers/local/proving_session.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace {

using F = field::GoldilocksField;
using vyn_core::VHashOut;
using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using CW = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;
using Session = vyn_store::controllers::local::VYNLocalProvingSessionStore<vyn_data::vstore::KVVStoreStateReader>;

// Writes a contract with three functions through the coordinator's writer, then fetches the proof
// of each function's leaf in three ways and holds all three to the same checks. One store lies
// under the coordinator's reader, the direct reader and the session, so a difference between the
// proofs can come from the readers alone. The whitelist root has to be known before the contract
// leaf is made, and the leaf before its hash goes into the contract tree.
constexpr uint64_t CHECKPOINT = 3;
constexpr uint32_t CONTRACT = 1;
constexpr uint32_t FUNCTIONS = 3;

TEST(FunctionTreeProof, EveryReaderProvesTheNamedLeafOfADeployedWhitelist) {
  // Function k: a stand-in fingerprint at leaf 2k, its method id and arities at 2k + 1.
  vyn_data::vblock::cmds::deploy_contract::VBCDeployContract deploy;
  deploy.deployer = VHashOut::from_elements(1, 2, 3, 4);
  deploy.code_definition.state_tree_height = 8;
  for (uint64_t k = 0; k < FUNCTIONS; ++k) {
    deploy.function_whitelist.push_back(VHashOut::from_elements(0xF00 + k, 7, 8, 9));
    // The second element packs two arities into one number, 2 in the low 32 bits and 1 above them.
    deploy.function_whitelist.push_back(VHashOut::from_elements(0xA0 + k, 2 + (uint64_t{1} << 32), 0, 0));
  }
  // Copied here because the next statement moves deploy away, while the list is still needed for
  // the writer and for the expected leaves.
  const auto whitelist = deploy.function_whitelist;
  auto with_root = std::move(deploy).into_with_whitelist_root();
  ASSERT_TRUE(with_root) << with_root.error().message;

  auto store = std::make_shared<kvv::KVVSimpleMemoryBackingStore>(kvv::KVVSimpleMemoryBackingStore::create());
  vyn_test::AsioRunner runner;
  auto written = runner.run(CW::set_contract_function_whitelist_imm(*store, CHECKPOINT, CONTRACT, whitelist));
  ASSERT_TRUE(written) << written.error().message;
  // The root reached by writing the leaves to the store must equal the one the deployment computes
  // for itself, or the contract leaf would commit to a tree that the store does not hold.
  ASSERT_EQ(*written, with_root->function_whitelist_root);
  const vyn_data::vdata::VYNContractLeaf leaf{with_root->deployer, with_root->function_whitelist_root, 8};
  // The leaf's data and its hash are stored separately. The inclusion proof returns both, and the
  // checks at the end tie one to the other.
  ASSERT_TRUE(runner.run(CW::set_contract_leaf_data_imm(*store, CHECKPOINT, CONTRACT, leaf)));
  ASSERT_TRUE(runner.run(CW::set_contract_tree_leaf_hash_imm(*store, CHECKPOINT, CONTRACT, leaf.vfhash())));

  const vyn_data::vstore::KVVStoreStateReader reader(store);
  auto session = Session::new_at(vyn_data::vstore::KVVStoreStateReader(store), F{CHECKPOINT}, F{0}, F{1}, 16);
  for (uint32_t k = 0; k < FUNCTIONS; ++k) {
    SCOPED_TRACE(k);
    // Functions 0, 1 and 2 have their fingerprints at leaves 0, 2 and 4.
    const uint32_t index = 2 * k;
    auto coordinator = runner.run(CR::get_contract_function_tree_merkle_proof(*store, CHECKPOINT, CONTRACT, index));
    ASSERT_TRUE(coordinator) << coordinator.error().message;
    auto direct = reader.get_contract_function_tree_merkle_proof(CHECKPOINT, CONTRACT, index);
    ASSERT_TRUE(direct) << direct.error().message;
    auto inclusion = session.get_contract_function_inclusion_proof(CONTRACT, index);
    ASSERT_TRUE(inclusion) << inclusion.error().message;

    for (const auto* p : {&*coordinator, &*direct, &inclusion->contract_function_merkle_proof}) {
      EXPECT_TRUE(vyn_crypto::hash::verify_merkle_proof_core(*p));
      EXPECT_EQ(p->root, leaf.function_tree_root);
      EXPECT_EQ(p->index, index);
      EXPECT_EQ(p->value, whitelist[index]);
      ASSERT_FALSE(p->siblings.empty());
      // At the lowest level the sibling of an even leaf is the next one, so for k = 1 leaf 2 is
      // proven with leaf 3 beside it. The proof of a fingerprint thus also carries the leaf with
      // that function's method id and arities.
      EXPECT_EQ(p->siblings[0], whitelist[index + 1]);
    }
    EXPECT_EQ(inclusion->contract_inclusion_proof.contract_leaf, leaf);
    // Closes the chain: the function tree's root is in the contract leaf, and the hash of that
    // leaf is the value proven in the contract tree.
    EXPECT_EQ(inclusion->contract_inclusion_proof.contract_tree_merkle_proof.value, leaf.vfhash());
  }
}

}  // namespace
