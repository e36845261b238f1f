#include "vyn_data/vblock/deploy_contract.hpp"

#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"

namespace vyn_data::vblock::cmds::deploy_contract {

DataResult<VBCDeployContractWithRoot> VBCDeployContract::into_with_whitelist_root() && {
  if (function_whitelist.size() > MAX_FUNCTION_WHITELIST)
    return std::unexpected(DataError{DataErrorKind::Capacity, "function whitelist of " + std::to_string(function_whitelist.size()) +
                                                                  " entries exceeds the function tree's 65536 leaves"});
  vyn_crypto::hash::SimpleMerkleTree<> tree(FUNCTION_TREE_HEIGHT);
  for (size_t i = 0; i < function_whitelist.size(); ++i) tree.set_leaf(i, function_whitelist[i]);
  return VBCDeployContractWithRoot{deployer, std::move(code_definition), std::move(function_whitelist), tree.root()};
}

}  // namespace vyn_data::vblock::cmds::deploy_contract
