#include "vyn_prover/wallet.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "hex.hpp"
#include "util/assert.hpp"
#include "varnak2/hash/keccak.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"
#include "vyn_prover/keystore.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_prover/secret_file.hpp"

namespace vyn_prover {

namespace secp = vyn_crypto::signature::secp256k1;

namespace {

// The secp256k1 group order n, big-endian.
constexpr Bytes32 GROUP_ORDER = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

bool is_zero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}
bool below_order(std::span<const uint8_t> b) {
  return std::lexicographical_compare(b.begin(), b.end(), GROUP_ORDER.begin(), GROUP_ORDER.end());
}

WalletError io_error(const std::error_code& ec) {
  return WalletError{WalletErrorKind::Io, ec.message() + " (os error " + std::to_string(ec.value()) + ")", {}};
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xe0) == 0xc0) { len = 2; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { len = 3; cp = c & 0x0f; }
    else if ((c & 0xf8) == 0xf0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    static constexpr uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_cp[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

class ScopedWipe {
 public:
  explicit ScopedWipe(std::string& s) : s_(s) {}
  ~ScopedWipe() {
    if (!s_.empty()) OPENSSL_cleanse(s_.data(), s_.size());
  }

 private:
  std::string& s_;
};

// "Enter password for keystore: " on standard output, one line from the terminal with
// its echo off (restored on every path).
WalletResult<std::string> prompt_password() {
  std::fputs("Enter password for keystore: ", stdout);
  std::fflush(stdout);
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error({errno, std::generic_category()}));
  termios saved{};
  const bool is_tty = ::tcgetattr(fd, &saved) == 0;
  if (is_tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSANOW, &quiet);
  }
  std::string line;
  std::error_code ec;
  for (;;) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = {errno, std::generic_category()};
      break;
    }
    if (n == 0 || c == '\n') break;
    line.push_back(c);
  }
  if (is_tty) ::tcsetattr(fd, TCSANOW, &saved);
  ::close(fd);
  if (ec) {
    OPENSSL_cleanse(line.data(), line.size());
    return std::unexpected(io_error(ec));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

WalletError no_wallet_found(const std::filesystem::path& dir) {
  return WalletError{
      WalletErrorKind::NoWalletFound,
      "❌ No wallet found in default keystore directory: " + dir.string() +
          ".\nHints:\n• Ensure the directory exists and contains a valid keystore JSON file (UTC--...json).\n"
          "• Or specify a private key explicitly with `--private-key <hex>`.\n"
          "• Or specify a keystore file with `--keystore-path <path-to-keystore.json>`.\n"
          "Note: The default keystore directory is typically created by `cast wallet new <DIR>` or other Ethereum "
          "wallet tools.",
      {}};
}

}  // namespace

// --- addresses and hashes ------------------------------------------------------------

std::string address_to_hex(const Address& address) { return "0x" + detail::hex_encode(address); }

std::string address_to_checksum_hex(const Address& address) {
  std::string lower = detail::hex_encode(address);
  const auto h = varnak2::keccak256(std::string_view(lower));
  for (size_t i = 0; i < lower.size(); ++i) {
    const uint8_t nib = i % 2 == 0 ? h[i / 2] >> 4 : h[i / 2] & 15;
    if (lower[i] >= 'a' && nib >= 8) lower[i] = static_cast<char>(lower[i] - 'a' + 'A');
  }
  return "0x" + lower;
}

WalletResult<Address> address_from_hex(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto bytes = detail::hex_decode(text);
  if (!bytes) return wallet_error(WalletErrorKind::InvalidHex, "Invalid hex string", {bytes.error()});
  if (bytes->size() != 20)
    return wallet_error(WalletErrorKind::InvalidHex,
                        "invalid address length: expected 20 bytes, got " + std::to_string(bytes->size()));
  Address a{};
  std::copy(bytes->begin(), bytes->end(), a.begin());
  return a;
}

Address address_of_public_point(std::span<const uint8_t, 64> xy) {
  const auto h = varnak2::keccak256(std::span<const uint8_t>(xy.data(), xy.size()));
  Address a{};
  std::copy(h.begin() + 12, h.end(), a.begin());
  return a;
}

Bytes32 eip191_message_hash(std::span<const uint8_t> message) {
  static constexpr std::string_view prefix = "\x19" "Ethereum Signed Message:\n";
  char digits[24];
  const int len = std::snprintf(digits, sizeof digits, "%zu", message.size());
  varnak2::Keccak256 k;
  k.update({reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size()});
  k.update({reinterpret_cast<const uint8_t*>(digits), static_cast<size_t>(len)});
  k.update(message);
  return k.finalize();
}

// --- signing keys --------------------------------------------------------------------

WalletResult<SigningKey> SigningKey::from_bytes(const Bytes32& scalar) {
  auto compressed = secp::public_key_from_secret(scalar);
  if (!compressed) return wallet_error(WalletErrorKind::InvalidKey, "Invalid private key", {compressed.error().message});
  auto full = secp::decompress_public_key(*compressed);
  if (!full) return wallet_error(WalletErrorKind::InvalidKey, "Invalid private key", {full.error().message});
  SigningKey key;
  key.secret_ = scalar;
  std::copy(full->begin() + 1, full->end(), key.public_point_.begin());
  return key;
}

SigningKey SigningKey::random() {
  for (;;) {
    Bytes32 k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) util::fatal("the operating system's random source failed");
    auto key = from_bytes(k);
    OPENSSL_cleanse(k.data(), k.size());
    if (key) return std::move(*key);
  }
}

SigningKey::~SigningKey() { OPENSSL_cleanse(secret_.data(), secret_.size()); }

CompressedPublicKey SigningKey::compressed_public_key() const {
  CompressedPublicKey pk;
  pk.bytes[0] = static_cast<uint8_t>(0x02 | (public_point_[63] & 1));
  std::copy(public_point_.begin(), public_point_.begin() + 32, pk.bytes.begin() + 1);
  return pk;
}

// --- the wallet ----------------------------------------------------------------------

Wallet::Wallet(const SigningKey& key)
    : key_(key),
      address_(address_of_public_point(key.public_point())),
      compressed_key_hash_(hash_no_pad_compressed_public_key(key.compressed_public_key())) {}

Wallet Wallet::from_signer(const SigningKey& key) { return Wallet(key); }

WalletResult<Wallet> Wallet::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 32)
    return wallet_error(WalletErrorKind::InvalidKeyLength,
                        "Private key must be exactly 32 bytes, got " + std::to_string(bytes.size()));
  Bytes32 scalar{};
  std::copy(bytes.begin(), bytes.end(), scalar.begin());
  auto key = SigningKey::from_bytes(scalar);
  OPENSSL_cleanse(scalar.data(), scalar.size());
  if (!key) return std::unexpected(key.error());
  return from_signer(*key);
}

WalletResult<Wallet> Wallet::from_hex(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto bytes = detail::hex_decode(text);
  if (!bytes) return wallet_error(WalletErrorKind::InvalidHex, "Invalid hex string", {bytes.error()});
  auto w = from_bytes(*bytes);
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return w;
}

std::string Wallet::private_key_hex() const { return "0x" + detail::hex_encode(key_.secret()); }

WalletResult<Signature65> Wallet::sign_prehash(const Bytes32& prehash) const {
  auto sig = secp::sign_ecdsa_recoverable(prehash, key_.secret());
  if (!sig) return wallet_error(WalletErrorKind::Sign, "Failed to sign message", {sig.error().message});
  Signature65 out{};
  std::copy(sig->first.begin(), sig->first.end(), out.begin());
  out[64] = static_cast<uint8_t>(27 + (sig->second & 1));
  return out;
}

WalletResult<Signature65> Wallet::sign_message(std::span<const uint8_t> message) const {
  return sign_prehash(eip191_message_hash(message));
}

WalletResult<RecoveredSigner> Wallet::recover_prehash_signer(const Bytes32& prehash,
                                                             std::span<const uint8_t> signature) {
  if (signature.size() != 65) return wallet_error(WalletErrorKind::InvalidSignature, "expected exactly 65 bytes");
  const uint8_t v = signature[64];
  int parity = 0;
  if (v == 0 || v == 27) parity = 0;
  else if (v == 1 || v == 28) parity = 1;
  else if (v >= 35) parity = (v - 35) % 2;
  else return wallet_error(WalletErrorKind::InvalidSignature, "invalid recovery byte v = " + std::to_string(v));

  const auto r = signature.subspan(0, 32);
  const auto s = signature.subspan(32, 32);
  if (is_zero(r) || !below_order(r) || is_zero(s) || !below_order(s))
    return wallet_error(WalletErrorKind::InvalidSignature, "signature r or s is zero or not below the group order");
  secp::CompactSignature compact{};
  std::copy(signature.begin(), signature.begin() + 64, compact.begin());
  if (!secp::is_low_s(compact)) {
    auto low = secp::normalize_signature(compact);
    if (!low) return wallet_error(WalletErrorKind::InvalidSignature, low.error().message);
    compact = *low;
    parity ^= 1;
  }
  auto key = secp::recover_public_key(prehash, compact, parity);
  if (!key) return wallet_error(WalletErrorKind::InvalidSignature, key.error().message);
  auto full = secp::decompress_public_key(*key);
  if (!full) return wallet_error(WalletErrorKind::InvalidSignature, full.error().message);
  RecoveredSigner out;
  std::copy(key->begin(), key->end(), out.public_key.bytes.begin());
  out.address = address_of_public_point(std::span<const uint8_t, 64>(full->data() + 1, 64));
  return out;
}

WalletResult<RecoveredSigner> Wallet::recover_signer(std::span<const uint8_t> message,
                                                     std::span<const uint8_t> signature) {
  return recover_prehash_signer(eip191_message_hash(message), signature);
}

WalletResult<bool> Wallet::verify_signature(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                                            const Address& expected) {
  auto signer = recover_signer(message, signature);
  if (!signer) return std::unexpected(signer.error());
  return signer->address == expected;
}

// --- keystore directory and loading ----------------------------------------------------

std::filesystem::path default_keystore_directory(const std::filesystem::path& home) {
  return home / ".vyn" / "keystore";
}

std::optional<std::filesystem::path> resolve_home_directory(const WalletLoadEnv& env) {
  if (env.home_directory) return env.home_directory();
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir &&
      *found->pw_dir != '\0')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

WalletResult<std::vector<std::string>> Wallet::list_accounts(const std::optional<std::filesystem::path>& dir,
                                                             const WalletLoadEnv& env) {
  std::filesystem::path d;
  if (dir) {
    d = *dir;
  } else {
    auto home = resolve_home_directory(env);
    if (!home) return wallet_error(WalletErrorKind::NoHomeDirectory, "Could not determine keystore directory");
    d = default_keystore_directory(*home);
  }
  std::error_code ec;
  if (!std::filesystem::exists(d, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_error(ec));
    return std::vector<std::string>{};
  }
  std::filesystem::directory_iterator it(d, ec);
  if (ec) return std::unexpected(io_error(ec));
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    std::string name = it->path().filename().string();
    if (valid_utf8(name)) names.push_back(std::move(name));
  }
  return names;
}

WalletResult<Wallet> Wallet::load(const std::optional<std::string>& private_key,
                                  const std::optional<std::filesystem::path>& keystore_path,
                                  const std::optional<std::string>& password, const WalletLoadEnv& env) {
  if (private_key) return from_hex(*private_key);

  const auto open_keystore = [&](const std::filesystem::path& path) -> WalletResult<Wallet> {
    WalletResult<std::string> pw = password ? WalletResult<std::string>(*password)
                                   : env.read_password ? env.read_password()
                                                       : prompt_password();
    if (!pw) return std::unexpected(pw.error());
    ScopedWipe wipe(*pw);
    auto key = decrypt_keystore_file(path, *pw);
    if (!key) return std::unexpected(key.error());
    auto signer = SigningKey::from_bytes(*key);
    OPENSSL_cleanse(key->data(), key->size());
    if (!signer) return std::unexpected(signer.error());
    return from_signer(*signer);
  };
  if (keystore_path) return open_keystore(*keystore_path);

  auto home = resolve_home_directory(env);
  if (!home) return wallet_error(WalletErrorKind::NoHomeDirectory, "Could not determine home directory");
  const std::filesystem::path dir = default_keystore_directory(*home);
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return std::unexpected(no_wallet_found(dir));
  auto names = list_accounts(dir, env);
  if (!names) return std::unexpected(names.error());
  if (names->empty()) return std::unexpected(no_wallet_found(dir));
  return open_keystore(dir / names->front());
}

// --- saving --------------------------------------------------------------------------

WalletResult<std::filesystem::path> Wallet::save(const std::filesystem::path& path,
                                                 const std::optional<std::string>& password) const {
  std::error_code ec;
  const bool to_directory = !path.empty() && std::filesystem::is_directory(path, ec);
  std::filesystem::path dir;
  std::string name;
  if (to_directory) {
    dir = path;
  } else {
    // A path that does not exist names a file, even with a trailing slash.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::filesystem::path file(text);
    if (file.has_parent_path()) {
      dir = file.parent_path();
      if (auto e = create_private_directories(dir)) return std::unexpected(io_error(e));
    } else {
      dir = ".";
    }
    name = file.filename().string();
    if (!valid_utf8(name)) name.clear();
  }

  std::string id;
  auto text = encrypt_keystore(key_.secret(), password.value_or(""), KeystoreRandom::from_os(), &id);
  if (!text) return std::unexpected(text.error().wrapped(WalletErrorKind::Encrypt, "Failed to encrypt keystore"));
  if (name.empty()) name = id;
  const std::filesystem::path target = dir / name;
  if (auto e = write_secret_file(target, *text))
    return std::unexpected(io_error(e).wrapped(WalletErrorKind::Encrypt, "Failed to encrypt keystore"));
  spdlog::info("Wallet saved to: {}", target.string());
  return target;
}

}  // namespace vyn_prover
