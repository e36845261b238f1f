#pragma once
// A lookup table: a shared, immutable, non-empty list of (input, output) pairs of 16-bit
// values. Circuits and gates share one table by its handle.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace varnak2 {

using LookupEntry = std::pair<uint16_t, uint16_t>;
using LookupTable = std::shared_ptr<const std::vector<LookupEntry>>;

inline LookupTable make_lookup_table(std::vector<LookupEntry> entries) {
  return std::make_shared<const std::vector<LookupEntry>>(std::move(entries));
}

}  // namespace varnak2
