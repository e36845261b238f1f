#pragma once
// The read side of a proving session: the command processor behind per-kind caches, so
// every distinct read reaches the reader at most once for the store's life. Failures are
// never cached; nothing is evicted.

#include <unordered_map>

#include "vyn_data/vstore/reader.hpp"

namespace vyn_data::vstore {

struct U64Hash {
  size_t operator()(uint64_t v) const noexcept { return std::hash<uint64_t>{}(v * 0x9e3779b97f4a7c15ULL); }
};

struct VYNCmdDataStoreCache {
  std::unordered_map<VSRCmdGetUserLeafData, VYNUserLeaf, CmdHash> user_leaves;
  std::unordered_map<uint64_t, VYNContractLeaf, U64Hash> contract_leaves;
  std::unordered_map<uint64_t, VYNCheckpointLeaf, U64Hash> checkpoint_leaves;
  std::unordered_map<uint64_t, ContractCodeDefinition, U64Hash> contract_codes;
  std::unordered_map<uint64_t, VYNL2BlockState, U64Hash> l2_block_states;
  std::unordered_map<VSRHashCmd, VHashOut, CmdHash> hashes;
  std::unordered_map<VSRMerkleCmd, MerkleProofCore<>, CmdHash> merkle_proofs;
};

template <StateReaderSync S>
class VYNCmdStoreWithCache {
 public:
  // The checkpoint id is kept, in canonical form, for the session that owns the store.
  VYNCmdStoreWithCache(field::GoldilocksField checkpoint_id, S reader)
      : reader_(std::move(reader)), checkpoint_id_(checkpoint_id), start_checkpoint_id_(checkpoint_id) {}

  // An independent copy of every map; the reader's copy shares its store or client.
  VYNCmdStoreWithCache clone() const { return *this; }

  const VYNCmdDataStoreCache& cache() const { return cache_; }
  const S& reader() const { return reader_; }
  field::GoldilocksField checkpoint_id() const { return checkpoint_id_; }
  field::GoldilocksField start_checkpoint_id() const { return start_checkpoint_id_; }

  DataResult<VHashOut> resolve_get_hash_mut(const VSRHashCmd& cmd) {
    return cached(cache_.hashes, cmd, [&] { return VYNReadCommandProcessorSync::resolve_get_hash(reader_, cmd); });
  }
  DataResult<VYNUserLeaf> resolve_get_user_leaf_mut(const VSRCmdGetUserLeafData& cmd) {
    return cached(cache_.user_leaves, cmd, [&] { return reader_.get_user_leaf_data(cmd.checkpoint_id, cmd.user_id); });
  }
  DataResult<MerkleProofCore<>> resolve_get_merkle_proof_mut(const VSRMerkleCmd& cmd) {
    return cached(cache_.merkle_proofs, cmd, [&] { return VYNReadCommandProcessorSync::resolve_get_merkle_proof(reader_, cmd); });
  }
  DataResult<ContractCodeDefinition> resolve_get_contract_code_mut(uint64_t contract_id) {
    return cached(cache_.contract_codes, contract_id, [&] { return reader_.get_contract_code_definition(contract_id); });
  }
  DataResult<VYNContractLeaf> resolve_get_contract_leaf_mut(uint64_t contract_id) {
    return cached(cache_.contract_leaves, contract_id, [&] { return reader_.get_contract_leaf_data(contract_id); });
  }
  DataResult<VYNCheckpointLeaf> resolve_get_checkpoint_leaf_mut(uint64_t checkpoint_id) {
    return cached(cache_.checkpoint_leaves, checkpoint_id,
                  [&] { return VYNReadCommandProcessorSync::resolve_get_checkpoint_leaf(reader_, checkpoint_id); });
  }

 private:
  template <class Map, class Key, class Read>
  static auto cached(Map& map, const Key& key, Read&& read) -> DataResult<typename Map::mapped_type> {
    if (auto it = map.find(key); it != map.end()) return it->second;
    auto v = read();
    if (!v) return std::unexpected(std::move(v.error()));
    map.emplace(key, *v);
    return v;
  }

  VYNCmdDataStoreCache cache_;
  S reader_;
  field::GoldilocksField checkpoint_id_;
  field::GoldilocksField start_checkpoint_id_;
};

}  // namespace vyn_data::vstore
