/*
 * Gives the stored records their hashes, byte forms and lookups by hash or public key. Each leaf
 * hash is taken over a flat list of field elements, so the order of the elements is part of the
 * format: changing it changes the roots and signatures built on top. Two helper stores sit beside
 * that: one maps a checkpoint hash back to its checkpoint id, the other a public key to a user
 * record.
 */
#include "vyn_data/vdata/records.hpp"

#include "kvv/adapters/standard.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_data::vdata {

using vyn_crypto::hash::v_hash_many;

// Besides vfhash, make_sign_context copies this list into the signed data, so both depend on its
// order and length.
std::array<GoldilocksField, VYNUserLeaf::VFELTS_LEN> VYNUserLeaf::to_vfelts() const {
  const auto& pk = public_key.elements();
  const auto& r = user_state_tree_root.elements();
  return {pk[0], pk[1], pk[2], pk[3], r[0], r[1], r[2], r[3], GoldilocksField{balance}, GoldilocksField{nonce},
          GoldilocksField{last_checkpoint_id}, GoldilocksField{event_index}, GoldilocksField{user_id}};
}

VHashOut VYNUserLeaf::vfhash() const {
  auto f = to_vfelts();
  return v_hash_many(f);
}

VHashOut VYNContractLeaf::vfhash() const {
  const auto& d = deployer.elements();
  const auto& f = function_tree_root.elements();
  const std::array<GoldilocksField, 9> in{d[0], d[1], d[2], d[3], f[0], f[1], f[2], f[3], GoldilocksField{state_tree_height}};
  return v_hash_many(in);
}

// Keeps the tree height and four fields per function; whatever else the full definition holds is
// left behind.
SimpleContractCodeDefinition SimpleContractCodeDefinition::from(const ContractCodeDefinition& c) {
  SimpleContractCodeDefinition out;
  out.state_tree_height = c.state_tree_height;
  out.functions.reserve(c.functions.size());
  for (const auto& f : c.functions) out.functions.push_back({f.method_id, f.num_inputs, f.num_outputs, f.vm_type});
  return out;
}

VHashOut VYNCheckpointLeafCompact::vfhash() const {
  const auto& g = global_chain_root.elements();
  const auto& s = stats_hash.elements();
  const std::array<GoldilocksField, 8> in{g[0], g[1], g[2], g[3], s[0], s[1], s[2], s[3]};
  return v_hash_many(in);
}

// The layout is kind, first_id, second_id, with the ids big-endian. For first_id 258, bytes 1 to 6
// are 0, byte 7 is 1 and byte 8 is 2.
kvv::KVVResult<kvv::Bytes> VYNHashHelperResult::to_bytes() const {
  kvv::Bytes out(SIZE);
  out[0] = kind;
  for (size_t i = 0; i < 8; ++i) {
    out[1 + i] = static_cast<uint8_t>(first_id >> (8 * (7 - i)));
    out[9 + i] = static_cast<uint8_t>(second_id >> (8 * (7 - i)));
  }
  return out;
}

kvv::KVVResult<VYNHashHelperResult> VYNHashHelperResult::from_bytes(kvv::BytesView b) {
  if (b.size() != SIZE)
    return std::unexpected(kvv::KVVError{kvv::KVVErrorKind::Decode, "expected 17 bytes for deserializing VYNHashHelperResult, got " +
                                                                        std::to_string(b.size()) + " bytes"});
  VYNHashHelperResult r;
  r.kind = b[0];
  for (size_t i = 0; i < 8; ++i) {
    // Undoes the big-endian layout. The shift binds tighter than the or, so final bytes 1 and 2
    // give 1 * 256 + 2 = 258.
    r.first_id = r.first_id << 8 | b[1 + i];
    r.second_id = r.second_id << 8 | b[9 + i];
  }
  return r;
}

kvv::Bytes VYNHashHelperKey::to_bytes() const {
  // 2 bytes of table number and 4 words of 8 bytes fill the 34. Canonical words make equal hashes
  // give the same key.
  kvv::KeyBuilder<34> k;
  k.put_u16(tables::CHECKPOINT_HASH_HELPERS);
  for (uint64_t w : canonical_words(hash)) k.put_u64(w);
  return k.finish();
}

std::string CheckpointError::what() const {
  if (is_not_found()) return "not found";
  return std::get<Other>(value).message;
}

std::string CheckpointError::debug_string() const {
  if (is_not_found()) return "NotFound";
  return "Other(" + std::get<Other>(value).debug + ")";
}

kvv::KVVResult<void> VYNCheckpointHashHelperModelCore::set_checkpoint_hash_helper_info(kvv::KVVBinaryStore& store,
                                                                                     uint64_t checkpoint_id,
                                                                                     const VHashOut& checkpoint_leaf_hash,
                                                                                     const VHashOut& checkpoint_tree_root) {
  // The two records differ in kind alone, which lets a lookup tell whether a hash was a leaf or a
  // tree root.
  const VYNHashHelperResult leaf{checkpoint_id, checkpoint_id, VYNHashHelperResult::KIND_LEAF_HASH};
  const VYNHashHelperResult root{checkpoint_id, checkpoint_id, VYNHashHelperResult::KIND_TREE_ROOT};
  std::vector<kvv::KVVPairBytes> pairs;
  // Dereferenced without a test because to_bytes has no error path.
  pairs.push_back({VYNHashHelperKey{checkpoint_leaf_hash}.to_bytes(), *leaf.to_bytes()});
  pairs.push_back({VYNHashHelperKey{checkpoint_tree_root}.to_bytes(), *root.to_bytes()});
  return store.set_many_vec(std::move(pairs));
}

kvv::KVVResult<std::optional<VYNHashHelperResult>> VYNCheckpointHashHelperModelCore::get_checkpoint_hash_helper_info(
    const kvv::KVVBinaryStore& store, const VHashOut& hash) {
  auto raw = store.get_exact_if_exists(VYNHashHelperKey{hash}.to_bytes());
  if (!raw) return std::unexpected(std::move(raw.error()));
  // An unknown hash is a normal result, an empty optional; errors are kept for store failures and
  // bytes that do not decode.
  if (!*raw) return std::optional<VYNHashHelperResult>{};
  auto v = VYNHashHelperResult::from_bytes(**raw);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<VYNHashHelperResult>{*v};
}

kvv::KVVResult<void> VYNUserPublicKeyHelperModelCore::set_user_public_key_records(
    kvv::KVVBinaryStore& store, std::span<const VYNUserPublicKeyRecord> records) {
  std::vector<kvv::KVVKeyHashAndId> keys;
  keys.reserve(records.size());
  // keys[i] must belong to records[i], since the two lists are passed side by side.
  for (const auto& r : records) keys.push_back(r.store_key());
  using Adapter = kvv::KVVStandardAdapter<kvv::KVVBinaryStore, kvv::KVVKeyHashAndId, VYNUserPublicKeyRecord>;
  return Adapter::set_many_split_ref(store, keys, records);
}

kvv::KVVResult<std::optional<VYNUserPublicKeyRecord>> VYNUserPublicKeyHelperModelCore::find_user_by_public_key(
    const kvv::KVVBinaryStore& store, const VHashOut& public_key) {
  using Adapter = kvv::KVVStandardAdapter<kvv::KVVBinaryStore, kvv::KVVKeyHashAndId, VYNUserPublicKeyRecord>;
  // Searches downward from id 16777215 under this key, so with several records the highest id up
  // to that bound wins.
  return Adapter::get_leq(store, VYNUserPublicKeyRecord::store_key(public_key, 16777215), 8);
}

}  // namespace vyn_data::vdata
