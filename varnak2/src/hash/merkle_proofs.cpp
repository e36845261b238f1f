/*
 * Stores Merkle caps and proofs as lists of hashes, converts them to and from the binary stream
 * and JSON, and checks a leaf against a cap. Both types share the list helpers, so their binary
 * forms are the same: a length, then the hashes. In JSON a cap is a bare array, while a proof is
 * an object with a "siblings" array. Binary decoding returns errors, and JSON reading throws.
 */
#include "varnak2/hash/merkle_proofs.hpp"

#include <nlohmann/json.hpp>

#include "field/json_errors.hpp"
#include "util/bits.hpp"
#include "varnak2/hash/hashing.hpp"

namespace varnak2 {

using field::GoldilocksField;

// The number of hashes must be a power of two: 16 hashes give height 4.
size_t MerkleCap::height() const { return util::log2_strict(hashes.size()); }

// Keeps the order of the cap, four elements per hash, so hash i starts at element 4 * i.
std::vector<GoldilocksField> MerkleCap::flatten() const {
  std::vector<GoldilocksField> out;
  out.reserve(hashes.size() * NUM_HASH_OUT_ELTS);
  for (const auto& h : hashes) out.insert(out.end(), h.elements.begin(), h.elements.end());
  return out;
}

namespace {

void encode_hashes(util::ByteWriter& w, const std::vector<HashOut>& hashes) {
  w.put_len(hashes.size());
  for (const auto& h : hashes) h.encode(w);
}

util::DecodeResult<std::vector<HashOut>> decode_hashes(util::ByteReader& r) {
  auto n = r.get_len(HashOut::BYTES);
  if (!n) return std::unexpected(n.error());
  std::vector<HashOut> out;
  out.reserve(*n);
  for (uint64_t i = 0; i < *n; ++i) {
    auto h = HashOut::decode(r);
    if (!h) return std::unexpected(h.error());
    out.push_back(*h);
  }
  return out;
}


std::vector<HashOut> hashes_from_json(const nlohmann::json& j) {
  if (!j.is_array())
    field::json_errors::invalid_type(j, "a sequence");
  std::vector<HashOut> out;
  out.reserve(j.size());
  // Each item goes through the from_json of HashOut, so one bad hash throws and the whole list is
  // dropped.
  for (const auto& item : j) out.push_back(item.get<HashOut>());
  return out;
}

}  // namespace

void MerkleCap::encode(util::ByteWriter& w) const { encode_hashes(w, hashes); }

util::DecodeResult<MerkleCap> MerkleCap::decode(util::ByteReader& r) {
  auto h = decode_hashes(r);
  if (!h) return std::unexpected(h.error());
  return MerkleCap{std::move(*h)};
}

void MerkleProof::encode(util::ByteWriter& w) const { encode_hashes(w, siblings); }

util::DecodeResult<MerkleProof> MerkleProof::decode(util::ByteReader& r) {
  auto h = decode_hashes(r);
  if (!h) return std::unexpected(h.error());
  return MerkleProof{std::move(*h)};
}

void to_json(nlohmann::json& j, const MerkleCap& cap) {
  j = nlohmann::json::array();
  for (const auto& h : cap.hashes) j.push_back(nlohmann::json(h));
}

void from_json(const nlohmann::json& j, MerkleCap& cap) { cap.hashes = hashes_from_json(j); }

void to_json(nlohmann::json& j, const MerkleProof& proof) {
  auto arr = nlohmann::json::array();
  for (const auto& h : proof.siblings) arr.push_back(nlohmann::json(h));
  j = nlohmann::json{{"siblings", std::move(arr)}};
}

void from_json(const nlohmann::json& j, MerkleProof& proof) {
  // Points into j, so nothing is copied. It is dereferenced at the end, so each branch must set it
  // or leave by an exception.
  const nlohmann::json* seq = nullptr;
  if (j.is_array()) {
    // The sequence form wraps the sibling list once more, so a proof without siblings is [[]] and
    // not [].
    if (j.size() != 1)
      throw nlohmann::json::other_error::create(
          501, "invalid length " + std::to_string(j.size()) + ", expected struct MerkleProof with 1 element", &j);
    seq = &j[0];
  } else if (j.is_object()) {
    // A parsed object holds each key once, so a repeated "siblings" cannot reach here.
    auto it = j.find("siblings");
    if (it == j.end()) throw nlohmann::json::other_error::create(501, "missing field `siblings`", &j);
    seq = &*it;
  } else {
    field::json_errors::invalid_type(j, "struct MerkleProof");
  }
  proof.siblings = hashes_from_json(*seq);
}

// Hashes the leaf, folds in one sibling per level from the bottom up, and compares the result with
// the cap entry that the remaining index bits select. Without siblings, the leaf hash is compared
// with cap entry leaf_index directly.
std::expected<void, MerkleProofError> verify_merkle_proof_to_cap(std::span<const GoldilocksField> leaf_data,
                                                                 size_t leaf_index, const MerkleCap& merkle_cap,
                                                                 const MerkleProof& proof) {
  HashOut current = PoseidonHash::hash_or_noop(leaf_data);
  size_t index = leaf_index;
  for (const HashOut& sibling : proof.siblings) {
    // The low bit tells whether the current node is the right child. Leaf 6 with two siblings: bit
    // 0 puts it left, index becomes 3, bit 1 puts it right, and index 1 picks the cap entry.
    current = (index & 1) ? PoseidonHash::two_to_one(sibling, current) : PoseidonHash::two_to_one(current, sibling);
    index >>= 1;
  }
  // A proof too short for its index (or an index beyond the tree) leaves an index past
  // the cap: that is a bad proof, not a read outside it.
  if (index >= merkle_cap.len() || current != merkle_cap[index]) return std::unexpected(MerkleProofError{});
  return {};
}

}  // namespace varnak2
