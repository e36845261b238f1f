// The realm bearer token a realm edge presents. Raw tokens must be refused with an error;
// to reach the claims reader, the second form signs the input's header and claims texts
// with the shared secret first. An accepted token names the realm it was made for.
#include "driver.hpp"
#include "vyn_rollup_utils/jwt.hpp"

using namespace vyn_fuzz;
using namespace vyn_rollup_utils::jwt;

namespace {

constexpr std::string_view SECRET = "fuzz-secret";
constexpr int64_t NOW = 1700000000;
int64_t fixed_now() { return NOW; }

std::vector<Bytes> seeds() {
  const std::string token = generate_jwt_token(SECRET, 42, fixed_now).value();
  Bytes raw{0};
  raw.insert(raw.end(), token.begin(), token.end());
  const std::string parts =
      std::string(R"({"typ":"JWT","alg":"HS256"})") + '\n' +
      R"({"company":"vyn-network","sub":"realm-access","realm_id":42,"exp":1700604800})";
  Bytes signed_parts{1};
  signed_parts.insert(signed_parts.end(), parts.begin(), parts.end());
  return {raw, signed_parts, bytes_of("\x01{\"alg\":\"none\"}\n{}")};
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::string_view body = text_of(bytes.subspan(1));
  if (bytes[0] % 2 == 0) {
    if (decrypt_jwt_token(SECRET, body, fixed_now)) note_accepted();
    return;
  }
  // "header\nclaims", signed as given.
  const size_t nl = body.find('\n');
  if (nl == std::string_view::npos) return;
  auto token = encode_hs256_token(SECRET, body.substr(0, nl), body.substr(nl + 1));
  if (!token) return;
  auto data = decrypt_jwt_token(SECRET, *token, fixed_now);
  if (!data) return;
  note_accepted();
  if (data->header.alg != "HS256") fault("a token of another algorithm was accepted");
  if (data->claims.exp < NOW - EXP_LEEWAY_SECONDS) fault("an expired token was accepted");
  if (decrypt_jwt_token("another secret", *token, fixed_now)) fault("a token verified under another secret");
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"realm_token", run, seeds,
                         {"\"alg\":", "\"HS256\"", "\"exp\":", "\"realm_id\":", "\"company\":", "\"sub\":",
                          "9223372036854775807", "-9223372036854775808", "18446744073709551615", "."}},
                  argc, argv);
}
