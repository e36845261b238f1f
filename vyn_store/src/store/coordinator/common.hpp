#pragma once
// Shared pieces of the coordinator and realm state readers and writers: tree
// coordinates, node and record reads as of a checkpoint, and error conversion.

#include <string>

#include "kvv/base_types.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/error.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_data/vstore/reader.hpp"

namespace vyn_store::store::state_detail {

using kvv::KVVBinaryStore;
using kvv::KVVMerkleNodeKey;
using vyn_core::CoreError;
using vyn_core::CoreResult;
using vyn_core::VHashOut;
using vyn_data::kvv_merkle::KVVMerkleTreeModelReaderCore;
using vyn_data::vstore::StateTreeCoords;
namespace trees = vyn_data::vstore::trees;

inline constexpr size_t VERSION_BYTES = 8;

inline std::unexpected<CoreError> fail(const kvv::KVVError& e) { return std::unexpected(CoreError::from(e)); }
inline std::unexpected<CoreError> fail(const util::DecodeError& e) { return std::unexpected(CoreError::from(e)); }
inline std::unexpected<CoreError> fail_msg(std::string m) {
  return std::unexpected(CoreError{vyn_core::CoreErrorKind::Store, std::move(m)});
}

template <class T>
CoreResult<T> lift(kvv::KVVResult<T> r) {
  if (!r) return fail(r.error());
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

inline KVVMerkleNodeKey node_key(const StateTreeCoords& t, uint64_t primary, uint32_t secondary, uint8_t level,
                                 uint64_t index, uint64_t checkpoint_id) {
  return {t.table, t.tree_id, primary, secondary, level, index, checkpoint_id};
}

// A node as of the key's checkpoint; a node never written is the zero hash of its height.
inline CoreResult<VHashOut> node(const KVVBinaryStore& s, uint8_t height, const KVVMerkleNodeKey& k) {
  return lift(KVVMerkleTreeModelReaderCore::get_node(s, height, k));
}
inline CoreResult<vyn_core::MerkleProofCore<VHashOut>> leaf_proof(const KVVBinaryStore& s, const KVVMerkleNodeKey& k) {
  return lift(KVVMerkleTreeModelReaderCore::get_leaf(s, k));
}
inline CoreResult<VHashOut> root_of(const KVVBinaryStore& s, const StateTreeCoords& t, uint64_t c, uint64_t primary = 0) {
  return node(s, t.height, node_key(t, primary, 0, 0, 0, c));
}
inline CoreResult<VHashOut> leaf_of(const KVVBinaryStore& s, const StateTreeCoords& t, uint64_t c, uint64_t index,
                                    uint64_t primary = 0) {
  return node(s, t.height, node_key(t, primary, 0, t.height, index, c));
}
inline CoreResult<vyn_core::MerkleProofCore<VHashOut>> proof_of(const KVVBinaryStore& s, const StateTreeCoords& t,
                                                                uint64_t c, uint64_t index, uint64_t primary = 0) {
  return leaf_proof(s, node_key(t, primary, 0, t.height, index, c));
}

// A record in its compact binary form.
template <class T>
CoreResult<T> decode_compact(kvv::BytesView bytes) {
  auto v = vyn_core::decode_record<T>(bytes);
  if (!v) return fail(v.error());
  return std::move(*v);
}

// The newest version at or below the key's version (its last 8 bytes), decoded
// compactly; none when the key has no version at or below it.
template <class T>
CoreResult<std::optional<T>> newest_compact(const KVVBinaryStore& s, const kvv::Bytes& key) {
  auto raw = s.get_leq(key, VERSION_BYTES);
  if (!raw) return fail(raw.error());
  if (!*raw) return std::optional<T>{};
  auto v = decode_compact<T>(**raw);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}

inline uint64_t canonical(field::GoldilocksField f) { return f.to_canonical_u64(); }
inline uint32_t canonical_u32(field::GoldilocksField f) { return static_cast<uint32_t>(f.to_canonical_u64()); }

}  // namespace vyn_store::store::state_detail
