/*
 * Builds fixed-size hash targets from lists of elements and renders them, and Merkle caps, as
 * debug text. One factory demands an exact element count, while the other tops up a short list
 * with a filler. The stream operators print the same text as to_debug_string.
 */
#include "varnak2/hash/hash_targets.hpp"

#include <algorithm>

namespace varnak2 {

HashOutTarget HashOutTarget::from_vec(std::vector<Target> v) {
  if (v.size() != NUM_HASH_OUT_ELTS) [[unlikely]]
    util::fatal("called `Result::unwrap()` on an `Err` value: " + debug_list(v.data(), v.data() + v.size()));
  HashOutTarget h;
  std::copy(v.begin(), v.end(), h.elements.begin());
  return h;
}

HashOutTarget HashOutTarget::from_partial(std::span<const Target> elements, Target fill) {
  if (elements.size() > NUM_HASH_OUT_ELTS) [[unlikely]]
    util::fatal("range end index " + std::to_string(elements.size()) + " out of range for slice of length 4");
  HashOutTarget h;
  // Every slot gets the filler first and the given elements then overwrite the front, so two
  // elements e0 and e1 give [e0, e1, fill, fill] and an empty span gives only fillers.
  h.elements.fill(fill);
  std::copy(elements.begin(), elements.end(), h.elements.begin());
  return h;
}

std::string HashOutTarget::to_debug_string() const {
  return "HashOutTarget { elements: " + debug_list(elements.data(), elements.data() + elements.size()) + " }";
}

std::string MerkleCapTarget::to_debug_string() const {
  std::string s = "MerkleCapTarget([";
  for (size_t i = 0; i < hashes.size(); ++i) {
    if (i > 0) s += ", ";
    s += hashes[i].to_debug_string();
  }
  return s + "])";
}

std::ostream& operator<<(std::ostream& os, const HashOutTarget& h) { return os << h.to_debug_string(); }
std::ostream& operator<<(std::ostream& os, const MerkleCapTarget& c) { return os << c.to_debug_string(); }

}  // namespace varnak2
