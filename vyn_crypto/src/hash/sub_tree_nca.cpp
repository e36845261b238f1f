/*
 * Sorts proofs into levels so that each one depends only on proofs in earlier levels, as a
 * scheduler needs. A negative dependency means none.
 */
#include "vyn_crypto/hash/merkle/utils/sub_tree_nca.hpp"

namespace vyn_crypto::hash {

CryptoResult<std::vector<std::vector<size_t>>> get_index_levels(const std::vector<std::pair<int64_t, int64_t>>& dependencies,
                                                               size_t n) {
  // Entries beyond n are accepted and ignored.
  if (dependencies.size() < n)
    return crypto_error(CryptoErrorKind::InvalidInput, "missing dependency entry: " + std::to_string(dependencies.size()) +
                                                           " entries for " + std::to_string(n) + " proofs");
  // Checked up front because the values later index done directly.
  for (size_t p = 0; p < n; ++p) {
    for (int64_t d : {dependencies[p].first, dependencies[p].second}) {
      if (d >= 0 && static_cast<uint64_t>(d) >= n)
        return crypto_error(CryptoErrorKind::InvalidInput, "proof " + std::to_string(p) + " depends on position " +
                                                               std::to_string(d) + ", outside " + std::to_string(n) +
                                                               " proofs");
    }
  }
  std::vector<size_t> remaining(n);
  for (size_t i = 0; i < n; ++i) remaining[i] = i;
  std::vector<bool> done(n, false);
  std::vector<std::vector<size_t>> levels;
  size_t placed = 0;
  while (placed < n) {
    // Dependencies (-1,-1), (-1,-1), (0,1) give the levels {0,1} and {2}.
    std::vector<size_t> level, next;
    for (size_t p : remaining) {
      auto ready = [&](int64_t d) { return d < 0 || done[static_cast<size_t>(d)]; };
      if (ready(dependencies[p].first) && ready(dependencies[p].second)) level.push_back(p);
      else next.push_back(p);
    }
    // A pass that places nothing can never progress. The names include proofs that merely wait on
    // the cycle, and a proof depending on itself ends here too.
    if (level.empty()) {
      std::string names;
      for (size_t p : next) names += (names.empty() ? "" : ", ") + std::to_string(p);
      return crypto_error(CryptoErrorKind::InvalidInput, "dependency cycle among proofs " + names);
    }
    // Marked only after the whole scan, so that a proof cannot share a level with its own
    // dependency.
    for (size_t p : level) done[p] = true;
    placed += level.size();
    levels.push_back(std::move(level));
    remaining = std::move(next);
  }
  return levels;
}

}  // namespace vyn_crypto::hash
