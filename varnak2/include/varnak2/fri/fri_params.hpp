#pragma once
// FRI settings of a configuration and the parameters they give a circuit of one degree.

#include <cstdint>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "varnak2/fri/reduction_strategies.hpp"

namespace varnak2 {

struct FriParams;

struct FriConfig {
  // log2 of the blow-up of the low-degree extension.
  uint64_t rate_bits = 3;
  // log2 of the number of entries of a Merkle cap.
  uint64_t cap_height = 4;
  uint32_t proof_of_work_bits = 16;
  FriReductionStrategy reduction_strategy = FriReductionStrategy::constant_arity_bits(4, 5);
  uint64_t num_query_rounds = 28;

  FriParams fri_params(uint64_t degree_bits, bool hiding) const;

  friend bool operator==(const FriConfig&, const FriConfig&) = default;

  // FriConfig { rate_bits: 3, cap_height: 4, ... }
  std::string to_debug_string() const;
};

struct FriParams {
  FriConfig config;
  // Whether the committed polynomials are blinded.
  bool hiding = false;
  uint64_t degree_bits = 0;
  // Arity bits of each FRI layer, in order.
  std::vector<uint64_t> reduction_arity_bits;

  uint64_t total_arities() const {
    return std::accumulate(reduction_arity_bits.begin(), reduction_arity_bits.end(), uint64_t{0});
  }
  std::optional<uint64_t> max_arity_bits() const {
    std::optional<uint64_t> m;
    for (uint64_t a : reduction_arity_bits)
      if (!m || a > *m) m = a;
    return m;
  }
  // Coefficients of the final FRI polynomial; meaningful while total_arities() <= degree_bits.
  uint64_t final_poly_len() const { return uint64_t{1} << (degree_bits - total_arities()); }

  friend bool operator==(const FriParams&, const FriParams&) = default;

  // FriParams { config: FriConfig { ... }, hiding: false, degree_bits: 16, reduction_arity_bits: [4, 4, 4] }
  std::string to_debug_string() const;
};

std::ostream& operator<<(std::ostream& os, const FriConfig& c);
std::ostream& operator<<(std::ostream& os, const FriParams& p);

}  // namespace varnak2
