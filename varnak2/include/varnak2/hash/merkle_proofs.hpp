#pragma once
// Merkle caps, authentication paths and their check. A commitment is never a single
// root but the cap: the 2^cap_height digests of one level of the tree.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "field/goldilocks.hpp"
#include "util/codec.hpp"
#include "varnak2/hash/hash_types.hpp"

namespace varnak2 {

// Entry i is the root of the i-th subtree (consecutive leaves).
struct MerkleCap {
  std::vector<HashOut> hashes;

  size_t len() const { return hashes.size(); }
  bool is_empty() const { return hashes.empty(); }
  // log2 of the length; fatal unless the length is a power of two.
  size_t height() const;
  const HashOut& operator[](size_t i) const { return hashes[i]; }
  // The entries' elements in order, as a challenger observes them.
  std::vector<field::GoldilocksField> flatten() const;

  friend bool operator==(const MerkleCap&, const MerkleCap&) = default;

  // The u64 entry count, then 32 bytes per entry.
  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<MerkleCap> decode(util::ByteReader& r);
};

// Siblings from the leaf's own up to the child of the cap entry.
struct MerkleProof {
  std::vector<HashOut> siblings;

  size_t len() const { return siblings.size(); }

  friend bool operator==(const MerkleProof&, const MerkleProof&) = default;

  // The u64 sibling count, then 32 bytes per sibling.
  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<MerkleProof> decode(util::ByteReader& r);
};

// JSON: a cap is the bare array of hash values; a proof is {"siblings": [...]}, and its
// reader also takes the one-item sequence [[...]]. Readers throw nlohmann::json
// exceptions carrying the serialisation framework's texts.
void to_json(nlohmann::json& j, const MerkleCap& cap);
void from_json(const nlohmann::json& j, MerkleCap& cap);
void to_json(nlohmann::json& j, const MerkleProof& proof);
void from_json(const nlohmann::json& j, MerkleProof& proof);

enum class MerkleProofErrorKind { InvalidProof };

struct MerkleProofError {
  MerkleProofErrorKind kind = MerkleProofErrorKind::InvalidProof;

  std::string what() const { return "Invalid Merkle proof."; }
};

// Walks from the leaf's hash up through the siblings (the index's low bit picks the
// side) and compares with the cap entry the remaining index selects. A proof or index
// that leads outside the cap is rejected like any other bad proof.
std::expected<void, MerkleProofError> verify_merkle_proof_to_cap(std::span<const field::GoldilocksField> leaf_data,
                                                                 size_t leaf_index, const MerkleCap& merkle_cap,
                                                                 const MerkleProof& proof);

}  // namespace varnak2
