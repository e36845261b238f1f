#pragma once
// The new node values of a user's contract tree (UCT) and contract state trees (CST)
// taken from the delta proofs of a verified end cap: each proof is checked on its own
// and every node it writes is recorded, the last write of a node winning.

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_data/error.hpp"

namespace vyn_data::vstore {

using vyn_core::DeltaMerkleProofCore;
using vyn_core::VHashOut;

struct CSTDeltaNodeKey {
  uint32_t contract_id = 0;
  uint8_t level = 0;  // 0 is the root
  uint64_t index = 0;

  static constexpr size_t SIZE = 13;
  void encode(util::ByteWriter& w) const {
    w.put_u32(contract_id);
    w.put_u8(level);
    w.put_u64(index);
  }
  static util::DecodeResult<CSTDeltaNodeKey> decode(util::ByteReader& r);
  friend bool operator==(const CSTDeltaNodeKey&, const CSTDeltaNodeKey&) = default;
};

struct UCTNodeKey {
  uint8_t level = 0;
  uint64_t index = 0;
  friend bool operator==(const UCTNodeKey&, const UCTNodeKey&) = default;
};

struct CSTDeltaNodeKeyHash {
  size_t operator()(const CSTDeltaNodeKey& k) const noexcept {
    return std::hash<uint64_t>{}((k.index * 0x9e3779b97f4a7c15ULL) ^ (uint64_t{k.contract_id} << 8 | k.level));
  }
};
struct UCTNodeKeyHash {
  size_t operator()(const UCTNodeKey& k) const noexcept { return std::hash<uint64_t>{}(k.index * 0x9e3779b97f4a7c15ULL ^ k.level); }
};

// The drain-queue payload; its compact binary form is the queue's wire format.
struct CSTUserUpdate {
  uint64_t checkpoint_id = 0;
  uint64_t user_id = 0;
  std::vector<std::pair<UCTNodeKey, VHashOut>> uct_updates;
  std::vector<std::pair<CSTDeltaNodeKey, VHashOut>> updates;

  static constexpr std::array<std::string_view, 4> FIELD_NAMES{"checkpoint_id", "user_id", "uct_updates", "updates"};

  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<CSTUserUpdate> decode(util::ByteReader& r);
  std::vector<uint8_t> to_bytes() const;
  static util::DecodeResult<CSTUserUpdate> from_bytes(std::span<const uint8_t> bytes);
  friend bool operator==(const CSTUserUpdate&, const CSTUserUpdate&) = default;
};

class CSTUserUpdateStore {
 public:
  CSTUserUpdateStore() = default;

  // One CST delta proof of `contract_id`: the old path must climb to old_root; the new
  // path is recorded, then must climb to new_root.
  DataResult<void> verify_injest_delta_merkle_proof(uint32_t contract_id, const DeltaMerkleProofCore<>& proof);
  // The same for the user's contract tree.
  DataResult<void> verify_injest_uct_delta_merkle_proof(const DeltaMerkleProofCore<>& proof);
  CSTUserUpdate into_updates(uint64_t checkpoint_id, uint64_t user_id) &&;

  size_t cst_node_count() const { return cst_nodes_.size(); }
  size_t uct_node_count() const { return uct_nodes_.size(); }
  const std::unordered_map<CSTDeltaNodeKey, VHashOut, CSTDeltaNodeKeyHash>& cst_nodes() const { return cst_nodes_; }
  const std::unordered_map<UCTNodeKey, VHashOut, UCTNodeKeyHash>& uct_nodes() const { return uct_nodes_; }

 private:
  std::unordered_map<CSTDeltaNodeKey, VHashOut, CSTDeltaNodeKeyHash> cst_nodes_;
  std::unordered_map<UCTNodeKey, VHashOut, UCTNodeKeyHash> uct_nodes_;
};

}  // namespace vyn_data::vstore
