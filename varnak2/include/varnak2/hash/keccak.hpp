#pragma once
// Keccak-256 with the original Keccak padding (domain byte 0x01, rate 136 bytes), the
// form whose digest of the empty input is c5d24601...; not SHA3-256.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace varnak2 {

// Incremental form for inputs that arrive in pieces.
class Keccak256 {
 public:
  static constexpr size_t RATE = 136;
  static constexpr size_t DIGEST_SIZE = 32;

  void update(std::span<const uint8_t> data);
  std::array<uint8_t, DIGEST_SIZE> finalize();

 private:
  std::array<uint64_t, 25> state_{};
  std::array<uint8_t, RATE> buf_{};
  size_t buf_len_ = 0;
};

std::array<uint8_t, 32> keccak256(std::span<const uint8_t> data);
std::array<uint8_t, 32> keccak256(std::string_view data);

// The Keccak-f[1600] permutation on 25 lanes (lane x + 5y).
void keccak_f1600(std::array<uint64_t, 25>& state);

}  // namespace varnak2
