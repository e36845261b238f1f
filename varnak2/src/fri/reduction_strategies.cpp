/*
 * Chooses how many bits of arity each FRI folding step uses. A strategy holds one of three
 * alternatives in value_: a given list, a constant arity repeated up to a limit, or a search for
 * the smallest estimated proof. The search walks the candidate schedules recursively and compares
 * them by relative_proof_size, which counts elements from a formula and builds no proof.
 */
#include "varnak2/fri/reduction_strategies.hpp"

#include <algorithm>
#include <chrono>

#include "util/assert.hpp"
#include "varnak2/util/timing.hpp"

namespace varnak2 {

namespace {

// A step is taken while the degree is above final_poly_bits and the tree left after it still
// reaches cap_height. With degree bits 12, rate bits 3, cap height 4, arity bits 4 and final bits
// 5, the degree goes 12, 8, 4 and the result is {4, 4}; the last step may pass below
// final_poly_bits.
std::vector<uint64_t> constant_arity_schedule(uint64_t arity_bits, uint64_t final_poly_bits, uint64_t degree_bits,
                                          uint64_t rate_bits, uint64_t cap_height) {
  std::vector<uint64_t> result;
  // The sum wraps when arity_bits exceeds degree_bits + rate_bits; the assertion then stops it.
  while (degree_bits > final_poly_bits && degree_bits + rate_bits - arity_bits >= cap_height) {
    result.push_back(arity_bits);
    VYN_ASSERT(degree_bits >= arity_bits, "assertion failed: degree_bits >= arity_bits");
    degree_bits -= arity_bits;
  }
  return result;
}

std::vector<uint64_t> min_size_schedule(uint64_t degree_bits, uint64_t rate_bits, uint64_t num_queries,
                                          uint64_t max_arity_bits) {
  const auto start = std::chrono::steady_clock::now();
  const auto logger = target_logger("varnak2::fri::reduction_strategies");
  auto [schedule, size] = min_size_arity_bits_helper(degree_bits, rate_bits, num_queries, max_arity_bits, {});
  spdlog::logger& log = *logger;
  if (log.should_log(spdlog::level::debug)) {
    const std::chrono::duration<float> elapsed = std::chrono::steady_clock::now() - start;
    log.debug("min_size_arity_bits took {:.3f}s", elapsed.count());
    log.debug("Smallest arity_bits {} results in estimated FRI proof size of {} elements", debug_u64_list(schedule),
              size);
  }
  return schedule;
}

}  // namespace

std::string debug_u64_list(const std::vector<uint64_t>& xs) {
  std::string out = "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(xs[i]);
  }
  return out + "]";
}

// For each query, a step costs its coset's siblings plus a path as long as the layer's bits, at
// four elements each; the final polynomial is added once. Degree bits 12, rate bits 3, 28 queries
// and {4, 4} give 112·(15 + 15) + 112·(15 + 11) + 4·16 = 6336.
uint64_t relative_proof_size(uint64_t degree_bits, uint64_t rate_bits, uint64_t num_queries,
                             const std::vector<uint64_t>& arity_bits) {
  constexpr uint64_t HASH_ELEMENTS = 4;
  uint64_t current_layer_bits = degree_bits + rate_bits;
  uint64_t total = 0;
  for (uint64_t a : arity_bits) {
    const uint64_t siblings = (uint64_t{1} << a) - 1;
    total += HASH_ELEMENTS * num_queries * (siblings + current_layer_bits);
    VYN_ASSERT(current_layer_bits >= a, "assertion failed: current_layer_bits >= rate_bits");
    current_layer_bits -= a;
  }
  VYN_ASSERT(current_layer_bits >= rate_bits, "assertion failed: current_layer_bits >= rate_bits");
  total += HASH_ELEMENTS * (uint64_t{1} << (current_layer_bits - rate_bits));
  return total;
}

// Returns the best schedule that begins with prefix, which may be prefix itself, and its size.
// Extensions are explored without pruning by size, so the work grows quickly with the degree and
// the largest arity.
std::pair<std::vector<uint64_t>, uint64_t> min_size_arity_bits_helper(uint64_t degree_bits, uint64_t rate_bits,
                                                                      uint64_t num_queries, uint64_t max_arity_bits,
                                                                      std::vector<uint64_t> prefix) {
  uint64_t sum = 0;
  for (uint64_t a : prefix) sum += a;
  VYN_ASSERT(sum <= degree_bits + rate_bits && degree_bits + rate_bits - sum >= rate_bits,
             "assertion failed: current_layer_bits >= rate_bits");
  const uint64_t current_layer_bits = degree_bits + rate_bits - sum;

  // An entry may not exceed the one before it, which keeps the search to non-increasing schedules.
  // The second bound leaves at least rate_bits in the layer; once that is reached the limit is 0
  // and the recursion ends.
  const uint64_t limit = std::min(prefix.empty() ? max_arity_bits : prefix.back(), current_layer_bits - rate_bits);
  uint64_t best_size = relative_proof_size(degree_bits, rate_bits, num_queries, prefix);
  std::vector<uint64_t> best = prefix;
  for (uint64_t next = 1; next <= limit; ++next) {
    std::vector<uint64_t> extended = prefix;
    extended.push_back(next);
    auto [candidate, candidate_size] =
        min_size_arity_bits_helper(degree_bits, rate_bits, num_queries, limit, std::move(extended));
    // A tie keeps the earlier result, beginning with the bare prefix, so an extension must be
    // strictly smaller to win.
    if (candidate_size < best_size) {
      best = std::move(candidate);
      best_size = candidate_size;
    }
  }
  return {std::move(best), best_size};
}

std::vector<uint64_t> FriReductionStrategy::reduction_arity_bits(uint64_t degree_bits, uint64_t rate_bits,
                                                                 uint64_t cap_height, uint64_t num_queries) const {
  return std::visit(
      [&](const auto& s) -> std::vector<uint64_t> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Fixed>) {
          // The list is returned as given, whatever the degree, rate and cap height, so whoever
          // sets it must fit it to them.
          return s.arity_bits;
        } else if constexpr (std::is_same_v<S, ConstantArityBits>) {
          return constant_arity_schedule(s.arity_bits, s.final_poly_bits, degree_bits, rate_bits, cap_height);
        } else {
          // The cap height plays no part in the search.
          return min_size_schedule(degree_bits, rate_bits, num_queries, s.max_arity_bits.value_or(4));
        }
      },
      value_);
}

std::string FriReductionStrategy::to_debug_string() const {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Fixed>) {
          return "Fixed(" + debug_u64_list(s.arity_bits) + ")";
        } else if constexpr (std::is_same_v<S, ConstantArityBits>) {
          return "ConstantArityBits(" + std::to_string(s.arity_bits) + ", " + std::to_string(s.final_poly_bits) + ")";
        } else {
          return s.max_arity_bits ? "MinSize(Some(" + std::to_string(*s.max_arity_bits) + "))" : "MinSize(None)";
        }
      },
      value_);
}

std::ostream& operator<<(std::ostream& os, const FriReductionStrategy& s) { return os << s.to_debug_string(); }

}  // namespace varnak2
