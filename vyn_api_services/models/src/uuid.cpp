/*
 * Writes, reads and generates UUIDs held as sixteen bytes in text order. Writing gives the
 * lower-case hyphenated form; parsing also takes upper case and the form without hyphens.
 */
#include "vyn_api_services/models/uuid.hpp"

#include <random>

namespace vyn_api_services::models {

std::string Uuid::to_string() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // The length alone picks the form, and it also guarantees that the indexes in the loop stay
  // inside the text.
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Uuid u;
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    const int hi = nibble(text[pos]), lo = nibble(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[i] = uint8_t(hi << 4 | lo);
    pos += 2;
  }
  return u;
}

Uuid Uuid::random_v4() {
  // Each thread seeds its own generator on first use, so calls need no lock.
  thread_local std::mt19937_64 gen{[] {
    std::random_device rd;
    return (uint64_t(rd()) << 32) ^ rd();
  }()};
  Uuid u;
  for (size_t i = 0; i < 16; i += 8) {
    const uint64_t r = gen();
    for (size_t k = 0; k < 8; ++k) u.bytes[i + k] = uint8_t(r >> (8 * k));
  }
  // Sets the version digit to 4 and, below, the top two bits of byte 8 to the RFC variant: 0xab
  // becomes 0x4b, and 0xff becomes 0xbf.
  u.bytes[6] = uint8_t((u.bytes[6] & 0x0f) | 0x40);
  u.bytes[8] = uint8_t((u.bytes[8] & 0x3f) | 0x80);
  return u;
}

}  // namespace vyn_api_services::models
