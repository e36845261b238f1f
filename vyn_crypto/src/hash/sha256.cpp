/*
 * Computes SHA-256 through OpenSSL, in one call for bytes and as a buffered stream for 64-bit
 * words.
 */
#include "vyn_crypto/hash/core/sha256.hpp"

#include <openssl/evp.h>

#include <memory>

#include "util/assert.hpp"

namespace vyn_crypto::hash {

namespace {
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
}  // namespace

std::array<uint8_t, 32> CoreSha256Hasher::hash_bytes(std::span<const uint8_t> data) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  VYN_ASSERT(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) == 1,
             "SHA-256 digest failed");
  return out;
}

std::array<uint8_t, 32> CoreSha256Hasher::hash_u64s(std::span<const uint64_t> values) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  VYN_ASSERT(ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1, "SHA-256 init failed");
  // Holds 64 words. As 512 is a multiple of 8, used reaches the size exactly and never passes it.
  uint8_t buf[8 * 64];
  size_t used = 0;
  for (uint64_t v : values) {
    // Shifts fix little-endian order on any host: the value 1 is hashed as 01 followed by seven
    // zero bytes.
    for (size_t i = 0; i < 8; ++i) buf[used + i] = static_cast<uint8_t>(v >> (8 * i));
    used += 8;
    if (used == sizeof(buf)) {
      EVP_DigestUpdate(ctx.get(), buf, used);
      used = 0;
    }
  }
  // Hashes the partly filled tail; an empty list gives the digest of no bytes.
  if (used) EVP_DigestUpdate(ctx.get(), buf, used);
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  VYN_ASSERT(EVP_DigestFinal_ex(ctx.get(), out.data(), &len) == 1, "SHA-256 final failed");
  return out;
}

}  // namespace vyn_crypto::hash
