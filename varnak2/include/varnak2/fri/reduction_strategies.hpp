#pragma once
// How the FRI folding schedule (arity bits per layer) is chosen for a given degree.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace varnak2 {

class FriReductionStrategy {
 public:
  // The schedule itself, whatever the degree.
  struct Fixed {
    std::vector<uint64_t> arity_bits;
    friend bool operator==(const Fixed&, const Fixed&) = default;
  };
  // Fold by 2^arity_bits per layer until at most 2^final_poly_bits coefficients remain.
  struct ConstantArityBits {
    uint64_t arity_bits = 0;
    uint64_t final_poly_bits = 0;
    friend bool operator==(const ConstantArityBits&, const ConstantArityBits&) = default;
  };
  // Exhaustive search for the smallest estimated proof; caps the arity bits of a layer
  // (4 when absent).
  struct MinSize {
    std::optional<uint64_t> max_arity_bits;
    friend bool operator==(const MinSize&, const MinSize&) = default;
  };

  using Variant = std::variant<Fixed, ConstantArityBits, MinSize>;

  FriReductionStrategy() : value_(ConstantArityBits{4, 5}) {}
  FriReductionStrategy(Fixed v) : value_(std::move(v)) {}
  FriReductionStrategy(ConstantArityBits v) : value_(v) {}
  FriReductionStrategy(MinSize v) : value_(v) {}

  static FriReductionStrategy fixed(std::vector<uint64_t> arity_bits) { return Fixed{std::move(arity_bits)}; }
  static FriReductionStrategy constant_arity_bits(uint64_t arity_bits, uint64_t final_poly_bits) {
    return ConstantArityBits{arity_bits, final_poly_bits};
  }
  static FriReductionStrategy min_size(std::optional<uint64_t> max_arity_bits) { return MinSize{max_arity_bits}; }

  const Variant& value() const { return value_; }

  // The arity bits of each FRI layer, in order. Fatal: "assertion failed: degree_bits >=
  // arity_bits" (ConstantArityBits), "assertion failed: current_layer_bits >= rate_bits"
  // (MinSize).
  std::vector<uint64_t> reduction_arity_bits(uint64_t degree_bits, uint64_t rate_bits, uint64_t cap_height,
                                             uint64_t num_queries) const;

  friend bool operator==(const FriReductionStrategy&, const FriReductionStrategy&) = default;

  // ConstantArityBits(4, 5), Fixed([3, 2]), MinSize(Some(4)), MinSize(None)
  std::string to_debug_string() const;

 private:
  Variant value_;
};

std::ostream& operator<<(std::ostream& os, const FriReductionStrategy& s);

// Field elements of a FRI proof with this schedule, initial openings not counted: per
// layer and query the 2^a - 1 sibling values and the Merkle path, 4 elements each, plus
// the final polynomial.
uint64_t relative_proof_size(uint64_t degree_bits, uint64_t rate_bits, uint64_t num_queries,
                             const std::vector<uint64_t>& arity_bits);

// The best non-increasing schedule extending `prefix` whose entries stay within
// max_arity_bits, with its estimated size. Ties keep the earlier candidate.
std::pair<std::vector<uint64_t>, uint64_t> min_size_arity_bits_helper(uint64_t degree_bits, uint64_t rate_bits,
                                                                      uint64_t num_queries, uint64_t max_arity_bits,
                                                                      std::vector<uint64_t> prefix);

// Formats arity bits as [a, b, c].
std::string debug_u64_list(const std::vector<uint64_t>& xs);

}  // namespace varnak2
