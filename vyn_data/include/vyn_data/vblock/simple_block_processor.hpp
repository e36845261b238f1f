#pragma once
// Applies one block of commands to the state in a versioned store, without proofs: user
// registrations, contract deployments and user updates, then the next block state and
// checkpoint leaf. Every write of a block is versioned at the next checkpoint id.

#include <cstdint>
#include <functional>
#include <vector>

#include "kvv/traits.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_data/error.hpp"
#include "vyn_data/vblock/deploy_contract.hpp"
#include "vyn_data/vdata/records.hpp"

namespace vyn_data::vblock {

using vyn_core::VHashOut;
using DeltaMerkleProofCore = vyn_core::DeltaMerkleProofCore<VHashOut>;
using MerkleProofCore = vyn_core::MerkleProofCore<VHashOut>;

struct VBCUserContractStateUpdateKVPair {
  VHashOut value;
  uint64_t index = 0;
};

struct VBCUserContractStateUpdateKVPairs {
  uint32_t contract_id = 0;
  std::vector<VBCUserContractStateUpdateKVPair> pairs;
};

struct VBCUpdateUser {
  std::vector<VBCUserContractStateUpdateKVPairs> contract_updates;
  vdata::VYNUserLeaf user_leaf;  // the whole leaf after the update
};

struct VYNBlockCommands {
  std::vector<vyn_core::VBCRegisterUser> register_users;
  std::vector<cmds::deploy_contract::VBCDeployContract> deploy_contracts;
  std::vector<VBCUpdateUser> update_users;
};

struct BlockProcessingContext {
  VHashOut user_registration_context_hash;
  VHashOut deploy_contract_context_hash;
};

struct VYNUserRegistrationCircuitInput {
  DeltaMerkleProofCore user_tree_proof;
  vdata::VYNUserLeaf user_leaf;
  VHashOut context_hash;
};

struct VYNDeployContractCircuitInput {
  DeltaMerkleProofCore contract_tree_proof;
  VHashOut context_hash;
  vdata::VYNContractLeaf contract_leaf;
};

struct VYNInternalBlockCircuitInputs {
  std::vector<VYNUserRegistrationCircuitInput> register_users;
  std::vector<VYNDeployContractCircuitInput> deploy_contracts;
  MerkleProofCore user_tree_proof_after_registrations;
  MerkleProofCore user_tree_proof_after_updates;
  DeltaMerkleProofCore checkpoint_tree_proof;
  vyn_core::VYNCheckpointGlobalStateRoots previous_state_roots;
  vdata::VYNCheckpointLeaf previous_checkpoint_leaf;
  vyn_core::VYNCheckpointGlobalStateRoots new_state_roots;
  vdata::VYNCheckpointLeaf new_checkpoint_leaf;
};

// Whole seconds since 1970-01-01 UTC.
using BlockClock = std::function<uint64_t()>;
uint64_t system_block_time();

struct SimpleBlockProcessor {
  // Nothing is rolled back on failure: what was written at the new checkpoint stays.
  static DataResult<VYNInternalBlockCircuitInputs> process_block(kvv::KVVBinaryStore& store,
                                                                 const VYNBlockCommands& commands,
                                                                 const BlockProcessingContext& context,
                                                                 const BlockClock& clock = system_block_time);
};

// The whitelist as leaves 0.. of the contract's function tree; the root of the last
// write, or four zeros for an empty list.
DataResult<VHashOut> set_contract_function_whitelist(kvv::KVVBinaryStore& store, uint64_t checkpoint_id,
                                                     uint64_t contract_id, const std::vector<VHashOut>& whitelist);

// The newest version at or before the checkpoint.
DataResult<vdata::VYNUserLeaf> get_user_by_id(const kvv::KVVBinaryStore& store, uint64_t checkpoint_id, uint64_t user_id);
DataResult<vdata::VYNContractLeaf> get_contract_by_id(const kvv::KVVBinaryStore& store, uint64_t checkpoint_id,
                                                      uint64_t contract_id);

// The newest block state below checkpoint 2^56; none: "error getting latest block state".
DataResult<vdata::VYNL2BlockState> get_latest_block_state(const kvv::KVVBinaryStore& store);

}  // namespace vyn_data::vblock
