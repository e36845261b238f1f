/*
 * Checks Merkle update proofs for a user's contract state trees and contract tree, gathers the
 * nodes they change, and encodes the result. A proof is climbed twice: with the old value to
 * confirm the old root, then with the new value, recording the nodes on the path. The store keeps
 * one map for each kind of tree, and into_updates empties both into a CSTUserUpdate. encode and
 * decode must agree on field order and on the text form of hashes.
 */
#include "vyn_data/vstore/cst_update.hpp"

#include <spdlog/spdlog.h>

#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_data::vstore {

namespace {
using vyn_crypto::hash::index_bit;
using vyn_crypto::hash::shr;
using vyn_crypto::hash::two_to_one;

// An 8-byte length and 64 hex digits.
constexpr size_t HASH_BYTES = 72;

// Digit values, 0xFF for anything else: a table keeps random digits free of branches.
constexpr std::array<uint8_t, 256> HEX_TABLE = [] {
  std::array<uint8_t, 256> t{};
  t.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) t[c] = uint8_t(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = uint8_t(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = uint8_t(c - 'A' + 10);
  return t;
}();

// The hash text form without a temporary string: 64 digits, element 3 first.
util::DecodeResult<VHashOut> decode_hash(util::ByteReader& r) {
  auto n = r.get_u64();
  if (!n) return std::unexpected(n.error());
  auto text = r.get_bytes(*n);
  if (!text) return std::unexpected(text.error());
  if (*n == 64) {
    std::array<uint64_t, 4> w{};
    const uint8_t* p = text->data();
    uint8_t bad = 0;
    for (size_t e = 0; e < 4; ++e) {
      uint64_t v = 0;
      for (size_t i = 0; i < 16; ++i) {
        const uint8_t d = HEX_TABLE[p[16 * e + i]];
        // Values 0 to 15 leave the high bits clear, while 0xFF sets them; bad collects this over
        // the 64 digits, so one test after the loop is enough.
        bad |= d & 0xF0;
        v = v << 4 | (d & 0x0F);
      }
      // The text starts with element 3, so the first 16 digits land in w[3] and the last 16 in
      // w[0].
      w[3 - e] = v;
    }
    if (!bad) return VHashOut::from_elements(w[0], w[1], w[2], w[3]);
  }
  // Takes other lengths and text with a bad digit, so parse decides what is accepted and words the
  // error.
  auto h = VHashOut::parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!h) return std::unexpected(util::DecodeError{util::DecodeErrorKind::InvalidValue, h.error().message});
  return *h;
}

bool debug_enabled() { return spdlog::should_log(spdlog::level::debug); }

DataResult<void> check_shape(const DeltaMerkleProofCore<>& proof) {
  if (proof.siblings.size() > vyn_crypto::hash::MAX_MERKLE_PROOF_SIBLINGS)
    return data_error("invalid tree height in siblings");
  // The path hashes only the low `height` bits; the nodes are recorded under the whole
  // index, so a higher bit would record them outside the tree.
  const size_t height = proof.siblings.size();
  // Shifting a 64-bit value by 64 is undefined, hence the first test; from that height on, any
  // index fits. For height 3, index 7 shifts to 0 and passes, while 8 shifts to 1 and is refused.
  if (height < 64 && (proof.index >> height) != 0)
    return data_error(fmt::format("index {} outside a tree of height {}", proof.index, height));
  return {};
}

// Rebuilds the root from old_value. Bit i of the index says whether the node at step i is a right
// child, and so on which side the sibling goes. With no siblings the value is itself the root. log
// spares the to_string calls.
VHashOut climb_old(const DeltaMerkleProofCore<>& proof, bool log) {
  VHashOut cur = proof.old_value;
  for (size_t i = 0; i < proof.siblings.size(); ++i) {
    const VHashOut& s = proof.siblings[i];
    if (log) SPDLOG_DEBUG("UCT proof step {} - before: current={}, sibling={}", i, cur.to_string(), s.to_string());
    cur = index_bit(proof.index, i) ? two_to_one(s, cur) : two_to_one(cur, s);
    if (log) SPDLOG_DEBUG("UCT proof step {} - after: current={}, sibling={}", i, cur.to_string(), s.to_string());
  }
  return cur;
}

// Records the new path, leaf first, through `record(level, index, value)`.
template <class Record>
VHashOut climb_new(const DeltaMerkleProofCore<>& proof, Record&& record) {
  const size_t n = proof.siblings.size();
  VHashOut cur = proof.new_value;
  record(static_cast<uint8_t>(n), proof.index, cur);
  for (size_t i = 0; i < n; ++i) {
    const VHashOut& s = proof.siblings[i];
    cur = index_bit(proof.index, i) ? two_to_one(s, cur) : two_to_one(cur, s);
    // Level 0 is the root. For 3 siblings and index 5, the records are level 3 index 5, level 2
    // index 2, level 1 index 1 and level 0 index 0.
    record(static_cast<uint8_t>(n - i - 1), shr(proof.index, i + 1), cur);
  }
  return cur;
}

DataResult<void> new_root_check(const VHashOut& cur, const VHashOut& new_root) {
  if (cur == new_root) return {};
  SPDLOG_DEBUG("UCT new root verification failed - current: {}, new_root: {}", cur.to_string(), new_root.to_string());
  return data_error("invalid new root!");
}
}  // namespace

util::DecodeResult<CSTDeltaNodeKey> CSTDeltaNodeKey::decode(util::ByteReader& r) {
  CSTDeltaNodeKey k;
  auto c = r.get_u32();
  if (!c) return std::unexpected(c.error());
  auto l = r.get_u8();
  if (!l) return std::unexpected(l.error());
  auto i = r.get_u64();
  if (!i) return std::unexpected(i.error());
  return CSTDeltaNodeKey{*c, *l, *i};
}

DataResult<void> CSTUserUpdateStore::verify_injest_delta_merkle_proof(uint32_t contract_id, const DeltaMerkleProofCore<>& proof) {
  if (auto s = check_shape(proof); !s) return s;
  const bool log = debug_enabled();
  // The guard matters because the macro's arguments are evaluated even when the level is off at
  // run time, and this one turns the whole proof into JSON.
  if (log) SPDLOG_DEBUG("UCT delta merkle proof: {}", vyn_core::to_json_string(proof));
  const VHashOut old_root = climb_old(proof, log);
  // Checked before climb_new, so a proof against the wrong old root records nothing.
  if (!(old_root == proof.old_root)) {
    SPDLOG_DEBUG("UCT old root verification failed - current: {}, old_root: {}", old_root.to_string(), proof.old_root.to_string());
    return data_error("invalid old root");
  }
  const VHashOut cur = climb_new(proof, [&](uint8_t level, uint64_t index, const VHashOut& v) {
    // A later proof through the same node overwrites it, so the map ends with the newest value.
    // The contract id keeps nodes of different contracts apart.
    cst_nodes_.insert_or_assign(CSTDeltaNodeKey{contract_id, level, index}, v);
  });
  return new_root_check(cur, proof.new_root);
}

// Same steps as for a contract's state tree, but these nodes come from a single tree, so the key
// needs no contract id.
DataResult<void> CSTUserUpdateStore::verify_injest_uct_delta_merkle_proof(const DeltaMerkleProofCore<>& proof) {
  if (auto s = check_shape(proof); !s) return s;
  if (debug_enabled()) SPDLOG_DEBUG("UCT merkle proof: {}", vyn_core::to_json_string(proof));
  const VHashOut old_root = climb_old(proof, false);
  if (!(old_root == proof.old_root)) {
    SPDLOG_DEBUG("UCT verification failed - current: {}, old_root: {}", old_root.to_string(), proof.old_root.to_string());
    return data_error("invalid old root");
  }
  const VHashOut cur = climb_new(proof, [&](uint8_t level, uint64_t index, const VHashOut& v) {
    uct_nodes_.insert_or_assign(UCTNodeKey{level, index}, v);
  });
  return new_root_check(cur, proof.new_root);
}

CSTUserUpdate CSTUserUpdateStore::into_updates(uint64_t checkpoint_id, uint64_t user_id) && {
  CSTUserUpdate out;
  out.checkpoint_id = checkpoint_id;
  out.user_id = user_id;
  out.uct_updates.assign(uct_nodes_.begin(), uct_nodes_.end());
  out.updates.assign(cst_nodes_.begin(), cst_nodes_.end());
  // assign copies the entries, so the maps are emptied here to leave no old nodes in the store.
  uct_nodes_.clear();
  cst_nodes_.clear();
  return out;
}

void CSTUserUpdate::encode(util::ByteWriter& w) const {
  w.put_u64(checkpoint_id);
  w.put_u64(user_id);
  w.put_len(uct_updates.size());
  for (const auto& [k, v] : uct_updates) {
    w.put_u8(k.level);
    w.put_u64(k.index);
    v.encode(w);
  }
  w.put_len(updates.size());
  for (const auto& [k, v] : updates) {
    k.encode(w);
    v.encode(w);
  }
}

util::DecodeResult<CSTUserUpdate> CSTUserUpdate::decode(util::ByteReader& r) {
  CSTUserUpdate out;
  auto c = r.get_u64();
  if (!c) return std::unexpected(c.error());
  auto u = r.get_u64();
  if (!u) return std::unexpected(u.error());
  out.checkpoint_id = *c;
  out.user_id = *u;
  // One entry is 1 byte of level, 8 of index and the hash, 81 bytes in total.
  auto n = r.get_len(9 + HASH_BYTES);
  if (!n) return std::unexpected(n.error());
  out.uct_updates.reserve(*n);
  for (uint64_t i = 0; i < *n; ++i) {
    auto l = r.get_u8();
    if (!l) return std::unexpected(l.error());
    auto x = r.get_u64();
    if (!x) return std::unexpected(x.error());
    auto h = decode_hash(r);
    if (!h) return std::unexpected(h.error());
    out.uct_updates.emplace_back(UCTNodeKey{*l, *x}, *h);
  }
  auto m = r.get_len(CSTDeltaNodeKey::SIZE + HASH_BYTES);
  if (!m) return std::unexpected(m.error());
  out.updates.reserve(*m);
  for (uint64_t i = 0; i < *m; ++i) {
    // Entries of this second list start with the contract id, which the first list does not have.
    auto k = CSTDeltaNodeKey::decode(r);
    if (!k) return std::unexpected(k.error());
    auto h = decode_hash(r);
    if (!h) return std::unexpected(h.error());
    out.updates.emplace_back(*k, *h);
  }
  return out;
}

std::vector<uint8_t> CSTUserUpdate::to_bytes() const {
  util::ByteWriter w;
  encode(w);
  return std::move(w).take();
}

util::DecodeResult<CSTUserUpdate> CSTUserUpdate::from_bytes(std::span<const uint8_t> bytes) {
  util::ByteReader r(bytes);
  return decode(r);
}

}  // namespace vyn_data::vstore
