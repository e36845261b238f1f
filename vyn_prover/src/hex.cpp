/*
 * Converts between bytes and hex text, reading either letter case and writing lowercase; decoding
 * stops at the first bad character.
 */
#include "hex.hpp"

namespace vyn_prover::detail {

namespace {
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::expected<std::vector<uint8_t>, std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const int v = nibble(text[i]);
    if (v < 0) {
      std::string msg = "Invalid character ";
      const unsigned char c = static_cast<unsigned char>(text[i]);
      // Bytes outside printable ASCII are shown by number, so a tab reads as "byte 9" and the
      // message stays plain text.
      if (c >= 0x20 && c < 0x7f) msg += std::string("'") + text[i] + "'";
      else msg += "byte " + std::to_string(c);
      return std::unexpected(msg + " at position " + std::to_string(i));
    }
    // An even position sets the high half and the odd one fills the low: for "a7", 10 << 4 gives
    // 0xa0, then | 7 gives 0xa7.
    out[i / 2] = static_cast<uint8_t>(i % 2 == 0 ? v << 4 : out[i / 2] | v);
  }
  return out;
}

std::string hex_encode(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace vyn_prover::detail
