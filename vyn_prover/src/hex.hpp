#pragma once
// Hex texts of the wallet formats, with the decoding error's own words.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyn_prover::detail {

// "Odd number of digits" or "Invalid character 'g' at position 3".
std::expected<std::vector<uint8_t>, std::string> hex_decode(std::string_view text);
std::string hex_encode(std::span<const uint8_t> bytes);

}  // namespace vyn_prover::detail
