#pragma once
// The Merkle proof records of every tree in the system: inclusion of one leaf and the
// change of one leaf. Generic over the hash type (VHashOut everywhere outside the
// circuits, HashOut in some circuit-side code); both write hashes in the VHashOut text.
// Siblings are listed leaf level first; bit i of `index` set means the path node at
// height i is a right child.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "varnak2/hash/hash_types.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/vhashout.hpp"

namespace vyn_core {

namespace record {
// A HashOut travels in the VHashOut text form; its debug text is its own.
template <>
struct Codec<varnak2::HashOut> {
  static void to_json(Json& j, const varnak2::HashOut& v) { Codec<VHashOut>::to_json(j, VHashOut{v}); }
  static ReadResult<varnak2::HashOut> from_json(const Json& j) {
    auto h = Codec<VHashOut>::from_json(j);
    if (!h) return std::unexpected(std::move(h.error()));
    return h->hash;
  }
  static void encode(util::ByteWriter& w, const varnak2::HashOut& v) { VHashOut{v}.encode(w); }
  static util::DecodeResult<varnak2::HashOut> decode(util::ByteReader& r) {
    auto h = VHashOut::decode(r);
    if (!h) return std::unexpected(h.error());
    return h->hash;
  }
  static void debug(std::string& out, const varnak2::HashOut& v) {
    out += "HashOut { elements: [";
    for (size_t i = 0; i < 4; ++i) {
      if (i) out += ", ";
      out += std::to_string(v.elements[i].to_canonical_u64());
    }
    out += "] }";
  }
};
}  // namespace record

// Inclusion of one leaf. At most 64 siblings are valid (the index has 64 bits).
template <class Hash = VHashOut>
struct MerkleProofCore {
  Hash root;
  Hash value;
  uint64_t index = 0;
  std::vector<Hash> siblings;

  static constexpr std::string_view record_name = "MerkleProofCore";
  static constexpr auto fields() {
    using T = MerkleProofCore;
    return std::tuple{record::field("root", &T::root), record::field("value", &T::value),
                      record::field("index", &T::index), record::field("siblings", &T::siblings)};
  }
  friend bool operator==(const MerkleProofCore&, const MerkleProofCore&) = default;
};

// The change of one leaf; the siblings are shared by both paths.
template <class Hash = VHashOut>
struct DeltaMerkleProofCore {
  Hash old_root;
  Hash old_value;
  Hash new_root;
  Hash new_value;
  uint64_t index = 0;
  std::vector<Hash> siblings;

  static constexpr std::string_view record_name = "DeltaMerkleProofCore";
  static constexpr auto fields() {
    using T = DeltaMerkleProofCore;
    return std::tuple{record::field("old_root", &T::old_root),   record::field("old_value", &T::old_value),
                      record::field("new_root", &T::new_root),   record::field("new_value", &T::new_value),
                      record::field("index", &T::index),         record::field("siblings", &T::siblings)};
  }
  friend bool operator==(const DeltaMerkleProofCore&, const DeltaMerkleProofCore&) = default;
};

}  // namespace vyn_core
