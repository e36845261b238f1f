// secp256k1 signature records from users: the compact JSON record, the prepared witness
// made from it, and the raw key and signature bytes libsecp256k1 is handed. The first
// byte picks the reader; a record that is read writes back to the same record.
#include <algorithm>

#include "driver.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"

using namespace vyn_fuzz;
using namespace vyn_crypto::signature::secp256k1;

namespace {

template <size_t N>
std::array<uint8_t, N> fixed(std::span<const uint8_t> b) {
  std::array<uint8_t, N> out{};
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

std::vector<Bytes> seeds() {
  Bytes32 secret{};
  secret[31] = 7;
  Bytes32 msg{};
  msg[0] = 0xAB;
  VYNCompressedSecp256K1Signature s{public_key_from_secret(secret).value(), sign_ecdsa(msg, secret).value(), msg};
  Bytes json{0};
  const auto text = to_json_string(s);
  json.insert(json.end(), text.begin(), text.end());
  Bytes raw{1};
  raw.insert(raw.end(), s.public_key.begin(), s.public_key.end());
  raw.insert(raw.end(), s.signature.begin(), s.signature.end());
  raw.insert(raw.end(), s.message.begin(), s.message.end());
  return {json, raw};
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const auto body = bytes.subspan(1);
  VYNCompressedSecp256K1Signature sig;
  if (bytes[0] % 2 == 0) {
    auto s = compressed_signature_from_json_text(text_of(body));
    if (!s) return;
    note_accepted();
    auto again = compressed_signature_from_json_text(to_json_string(*s));
    if (!again || !(*again == *s)) fault("a signature record does not survive its JSON form");
    sig = *s;
  } else {
    // Key, signature and message as raw bytes, zero-filled when short.
    sig.public_key = fixed<33>(body);
    sig.signature = fixed<64>(body.size() > 33 ? body.subspan(33) : std::span<const uint8_t>{});
    sig.message = fixed<32>(body.size() > 97 ? body.subspan(97) : std::span<const uint8_t>{});
  }
  (void)VYNPreparedSecp256K1Signature::try_from(sig);
  (void)decompress_public_key(sig.public_key);
  const bool ok = verify_ecdsa(sig.public_key, sig.message, sig.signature);
  auto norm = normalize_signature(sig.signature);
  if (ok && (!norm || *norm != sig.signature)) fault("a verified signature is not in low-s form");
  if (norm && !is_low_s(*norm)) fault("a normalised signature has a high s");
  for (int id = 0; id < 4; ++id) (void)recover_public_key(sig.message, sig.signature, id);
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(
      Target{"signatures", run, seeds, {"\"public_key\":", "\"signature\":", "\"message\":", "\"02", "\"03", "00"}},
      argc, argv);
}
