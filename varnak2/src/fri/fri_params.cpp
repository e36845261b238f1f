/*
 * Fixes FRI parameters for one polynomial size from a general configuration, and renders both as
 * text. The size-dependent part is the list of reduction arities, which the configuration's
 * strategy derives; the stream operators print the same debug strings.
 */
#include "varnak2/fri/fri_params.hpp"

namespace varnak2 {

namespace {
const char* bool_text(bool b) { return b ? "true" : "false"; }
}  // namespace

// degree_bits is the log2 of the polynomial length before extension: with degree_bits 10 and
// rate_bits 3, the extended domain has 2^13 points.
FriParams FriConfig::fri_params(uint64_t degree_bits, bool hiding) const {
  return FriParams{
      .config = *this,
      .hiding = hiding,
      .degree_bits = degree_bits,
      .reduction_arity_bits = reduction_strategy.reduction_arity_bits(degree_bits, rate_bits, cap_height,
                                                                      num_query_rounds),
  };
}

std::string FriConfig::to_debug_string() const {
  return "FriConfig { rate_bits: " + std::to_string(rate_bits) + ", cap_height: " + std::to_string(cap_height) +
         ", proof_of_work_bits: " + std::to_string(proof_of_work_bits) +
         ", reduction_strategy: " + reduction_strategy.to_debug_string() +
         ", num_query_rounds: " + std::to_string(num_query_rounds) + " }";
}

std::string FriParams::to_debug_string() const {
  return "FriParams { config: " + config.to_debug_string() + ", hiding: " + bool_text(hiding) +
         ", degree_bits: " + std::to_string(degree_bits) +
         ", reduction_arity_bits: " + debug_u64_list(reduction_arity_bits) + " }";
}

std::ostream& operator<<(std::ostream& os, const FriConfig& c) { return os << c.to_debug_string(); }
std::ostream& operator<<(std::ostream& os, const FriParams& p) { return os << p.to_debug_string(); }

}  // namespace varnak2
