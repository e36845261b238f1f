/*
 * Holds a secp256k1 signing key with its address and key hash, signs and recovers signers, and
 * loads or saves the key as an encrypted keystore file. Every way of making a wallet ends in
 * SigningKey::from_bytes, which accepts a scalar only if a public key can be derived from it.
 * Loading takes an explicit key first, then a given keystore, then the default directory. Saving
 * encrypts the key and creates a new file without replacing one. Temporary copies of secrets are
 * wiped near where they are used, often before the error check, so keep that order when editing.
 */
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
#include "vyn_crypto/signature/secp256k1/signer.hpp"
#include "vyn_prover/keystore.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_prover/secret_file.hpp"

namespace vyn_prover {

namespace secp = vyn_crypto::signature::secp256k1;

namespace {

// Adds the number to the system's text; on Linux a missing file reads "No such file or directory
// (os error 2)".
WalletError io_error(const std::error_code& ec) {
  return WalletError{WalletErrorKind::Io, ec.message() + " (os error " + std::to_string(ec.value()) + ")", {}};
}

// Strict check, one code point at a time: it refuses stray continuation bytes, cut-off sequences,
// overlong forms, surrogates and values above 0x10ffff. Wallet uses it to decide which file names
// can be passed on as text.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    // The lead byte gives the sequence length, and its remaining bits start the code point.
    if ((c & 0xe0) == 0xc0) { len = 2; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { len = 3; cp = c & 0x0f; }
    else if ((c & 0xf8) == 0xf0) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the string is refused before its bytes are read.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    // Indexed by sequence length, the smallest code point that needs that many bytes. The bytes c0
    // af decode to 0x2f with length 2, which is below 0x80, so this overlong form is refused. The
    // bytes ed a0 80 decode to 0xd800 and fail as a surrogate.
    static constexpr uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_cp[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// Clears a string's bytes when the scope ends, on each return path. It keeps only a reference, so
// it must be declared after the string it guards; it then runs before that string is destroyed.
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
  // The prompt has no newline, so it could stay in the buffer while the read waits.
  std::fflush(stdout);
  // Opens the terminal itself rather than standard input, so the prompt still works when input is
  // redirected.
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Without a terminal the system's text ("No such device or address") says nothing of
    // what the user left out.
    const WalletError os = io_error({errno, std::generic_category()});
    return std::unexpected(WalletError{WalletErrorKind::Io,
                                       "Failed to read password: none was given and there is no terminal to type it on",
                                       {"opening /dev/tty: " + os.message}});
  }
  termios saved{};
  // If the settings cannot be read there is nothing to restore, so the line is read with the
  // terminal left as it is.
  const bool is_tty = ::tcgetattr(fd, &saved) == 0;
  if (is_tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Still echoes the newline, so that later output does not land on the prompt's line.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSANOW, &quiet);
  }
  std::string line;
  std::error_code ec;
  for (;;) {
    char c;
    // One byte at a time, so nothing after the newline is taken from the terminal.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = {errno, std::generic_category()};
      break;
    }
    // End of input ends the line just as a newline does; what was typed so far is then the
    // password.
    if (n == 0 || c == '\n') break;
    line.push_back(c);
  }
  // Comes before the error check, so a failed read cannot leave the terminal without echo.
  if (is_tty) ::tcsetattr(fd, TCSANOW, &saved);
  ::close(fd);
  if (ec) {
    // Part of a password may have been read before the failure.
    OPENSSL_cleanse(line.data(), line.size());
    return std::unexpected(io_error(ec));
  }
  // Drops one carriage return, for terminals that end lines with both characters. Other
  // characters, spaces included, stay part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Used both when the default directory is missing and when it has no usable file, so the hints
// cover the two cases.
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

std::string address_to_checksum_hex(const Address& address) { return secp::address_to_checksum_hex(address); }

WalletResult<Address> address_from_hex(std::string_view text) {
  // The prefix is optional and only its lowercase form is recognised; the rest must decode to
  // exactly 20 bytes, which is 40 hex digits.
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

Address address_of_public_point(std::span<const uint8_t, 64> xy) { return secp::address_of_point(xy); }

Bytes32 eip191_message_hash(std::span<const uint8_t> message) { return secp::personal_message_hash(message); }

// --- signing keys --------------------------------------------------------------------

WalletResult<SigningKey> SigningKey::from_bytes(const Bytes32& scalar) {
  // Deriving the public key doubles as the validity test for the scalar.
  auto compressed = secp::public_key_from_secret(scalar);
  if (!compressed) return wallet_error(WalletErrorKind::InvalidKey, "Invalid private key", {compressed.error().message});
  // The stored point needs the full y coordinate: the address is computed from x and y together.
  auto full = secp::decompress_public_key(*compressed);
  if (!full) return wallet_error(WalletErrorKind::InvalidKey, "Invalid private key", {full.error().message});
  SigningKey key;
  key.secret_ = scalar;
  // The first byte of the uncompressed form is a format tag; the 64 bytes after it, x then y, are
  // what is stored.
  std::copy(full->begin() + 1, full->end(), key.public_point_.begin());
  return key;
}

SigningKey SigningKey::random() {
  // Draws again whenever from_bytes refuses the scalar, so the caller always gets a valid key. A
  // failing random source ends the process instead, as there is no sound key to return.
  for (;;) {
    Bytes32 k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) util::fatal("the operating system's random source failed");
    auto key = from_bytes(k);
    // The local copy is wiped on each pass, whether the key was accepted or not.
    OPENSSL_cleanse(k.data(), k.size());
    if (key) return std::move(*key);
  }
}

// Each SigningKey wipes its own secret, so copies, such as the one inside a Wallet, are cleared
// separately.
SigningKey::~SigningKey() { OPENSSL_cleanse(secret_.data(), secret_.size()); }

CompressedPublicKey SigningKey::compressed_public_key() const {
  CompressedPublicKey pk;
  // Byte 63 is the lowest byte of y, and its last bit gives the prefix: a y ending in 0x08 gives
  // 0x02, one ending in 0x07 gives 0x03. The x coordinate follows unchanged.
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
  // Checked before the copy below, which writes into a fixed 32-byte array. Shorter input is
  // refused and not padded.
  if (bytes.size() != 32)
    return wallet_error(WalletErrorKind::InvalidKeyLength,
                        "Private key must be exactly 32 bytes, got " + std::to_string(bytes.size()));
  Bytes32 scalar{};
  std::copy(bytes.begin(), bytes.end(), scalar.begin());
  auto key = SigningKey::from_bytes(scalar);
  // The local scalar is cleared before the result is looked at, so both outcomes are covered.
  OPENSSL_cleanse(scalar.data(), scalar.size());
  if (!key) return std::unexpected(key.error());
  return from_signer(*key);
}

WalletResult<Wallet> Wallet::from_hex(std::string_view text) {
  // Accepts the key with or without the prefix, as address_from_hex does. The length is checked
  // later, in from_bytes, so 31 bytes of good hex give a key length error and not a hex error.
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto bytes = detail::hex_decode(text);
  if (!bytes) return wallet_error(WalletErrorKind::InvalidHex, "Invalid hex string", {bytes.error()});
  auto w = from_bytes(*bytes);
  // Clears the decoded key once the wallet has its own copy; the hex text belongs to the caller.
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return w;
}

std::string Wallet::private_key_hex() const { return "0x" + detail::hex_encode(key_.secret()); }

// Signs the 32 bytes as they are, with no prefix and no further hashing. Its counterpart is
// recover_prehash_signer.
WalletResult<Signature65> Wallet::sign_prehash(const Bytes32& prehash) const {
  auto sig = secp::sign_recoverable(prehash, key_.secret());
  if (!sig) return wallet_error(WalletErrorKind::Sign, "Failed to sign message", {sig.error().message});
  return *sig;
}

// Hashes the message the EIP-191 way first. A signature made here must be checked with
// recover_signer or verify_signature, which hash the same way; giving the plain message's hash to
// the prehash form would yield a different signer.
WalletResult<Signature65> Wallet::sign_message(std::span<const uint8_t> message) const {
  return sign_prehash(eip191_message_hash(message));
}

WalletResult<RecoveredSigner> Wallet::recover_prehash_signer(const Bytes32& prehash,
                                                             std::span<const uint8_t> signature) {
  auto key = secp::recover_signer_key(prehash, signature);
  if (!key) {
    const secp::RecoveryError& e = key.error();
    // The faults a caller can act on get fixed wording here. Normalize and Recover leave the
    // switch and carry the library's own message.
    switch (e.fault) {
      case secp::RecoveryFault::Length:
        return wallet_error(WalletErrorKind::InvalidSignature, "expected exactly 65 bytes");
      case secp::RecoveryFault::RecoveryByte:
        return wallet_error(WalletErrorKind::InvalidSignature, "invalid recovery byte v = " + std::to_string(e.v));
      case secp::RecoveryFault::Range:
        return wallet_error(WalletErrorKind::InvalidSignature, "signature r or s is zero or not below the group order");
      case secp::RecoveryFault::Normalize:
      case secp::RecoveryFault::Recover:
        break;
    }
    return wallet_error(WalletErrorKind::InvalidSignature, e.message);
  }
  // The address is computed from the recovered key, so the two fields returned always belong
  // together.
  auto address = secp::address_of_key(*key);
  if (!address) return wallet_error(WalletErrorKind::InvalidSignature, address.error().message);
  RecoveredSigner out;
  std::copy(key->begin(), key->end(), out.public_key.bytes.begin());
  out.address = *address;
  return out;
}

WalletResult<RecoveredSigner> Wallet::recover_signer(std::span<const uint8_t> message,
                                                     std::span<const uint8_t> signature) {
  return recover_prehash_signer(eip191_message_hash(message), signature);
}

// Keeps two outcomes apart: a signature from which no signer can be recovered is an error, while
// one that recovers to a different address is a plain false. Callers must check both.
WalletResult<bool> Wallet::verify_signature(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                                            const Address& expected) {
  auto signer = recover_signer(message, signature);
  if (!signer) return std::unexpected(signer.error());
  return signer->address == expected;
}

// --- keystore directory and loading ----------------------------------------------------

std::filesystem::path default_keystore_directory(const std::filesystem::path& home) {
  // A home of /home/u gives /home/u/.vyn/keystore. The path is only composed here, not created.
  return home / ".vyn" / "keystore";
}

// Looks in the environment hook, then HOME, then the password database. When the hook is set its
// answer is final, even if it is empty.
std::optional<std::filesystem::path> resolve_home_directory(const WalletLoadEnv& env) {
  if (env.home_directory) return env.home_directory();
  // An empty HOME counts as unset; otherwise the keystore path would become relative to the
  // current directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  passwd pw{};
  passwd* found = nullptr;
  // Backs the strings that pw points to, so the path is copied out before the buffer goes away.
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
  // A directory that does not exist is an empty list, not an error. Other failures, such as a
  // parent that may not be searched, are reported.
  if (!std::filesystem::exists(d, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_error(ec));
    return std::vector<std::string>{};
  }
  std::filesystem::directory_iterator it(d, ec);
  if (ec) return std::unexpected(io_error(ec));
  // Names stay in the order the directory iterator gives them, which the standard leaves
  // unspecified.
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A separate error code, so an entry that cannot be examined is skipped without ending the
    // walk.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    std::string name = it->path().filename().string();
    // Names are returned as text, so a file whose name is not valid UTF-8 is left out.
    if (valid_utf8(name)) names.push_back(std::move(name));
  }
  return names;
}

WalletResult<Wallet> Wallet::load(const std::optional<std::string>& private_key,
                                  const std::optional<std::filesystem::path>& keystore_path,
                                  const std::optional<std::string>& password, const WalletLoadEnv& env) {
  // An explicit key wins over everything else; no keystore is opened and no password is asked for.
  if (private_key) return from_hex(*private_key);

  const auto open_keystore = [&](const std::filesystem::path& path) -> WalletResult<Wallet> {
    // The password comes from the argument, else from the environment's reader, else from the
    // terminal prompt. It is needed only once a keystore has been chosen, so a missing directory
    // is reported without prompting.
    WalletResult<std::string> pw = password ? WalletResult<std::string>(*password)
                                   : env.read_password ? env.read_password()
                                                       : prompt_password();
    if (!pw) return std::unexpected(pw.error());
    // Clears this function's copy of the password on every return below, including a failed
    // decryption.
    ScopedWipe wipe(*pw);
    auto key = decrypt_keystore_file(path, *pw);
    if (!key) return std::unexpected(key.error());
    auto signer = SigningKey::from_bytes(*key);
    // The decrypted scalar is wiped before the check, since the SigningKey now holds its own copy
    // if it was accepted.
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
  // An existing directory without usable files gives the same message as a missing one.
  if (names->empty()) return std::unexpected(no_wallet_found(dir));
  return open_keystore(dir / names->front());
}

// --- saving --------------------------------------------------------------------------

WalletResult<std::filesystem::path> Wallet::save(const std::filesystem::path& path,
                                                 const std::optional<std::string>& password) const {
  std::error_code ec;
  // An existing directory gets a new file inside it; any other path names the file itself.
  const bool to_directory = !path.empty() && std::filesystem::is_directory(path, ec);
  std::filesystem::path dir;
  std::string name;
  if (to_directory) {
    // The name stays empty here and is filled from the keystore's id after encryption.
    dir = path;
  } else {
    // A path that does not exist names a file, even with a trailing slash.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // With the slashes gone, a path such as "new/keys/" that does not exist gives the parent "new"
    // and the file name "keys"; left on, the file name would be empty.
    const std::filesystem::path file(text);
    if (file.has_parent_path()) {
      dir = file.parent_path();
      // Missing parents are created with access for the owner only; those already there keep their
      // mode.
      if (auto e = create_private_directories(dir)) return std::unexpected(io_error(e));
    } else {
      // A bare file name has no parent, so it goes into the current directory.
      dir = ".";
    }
    name = file.filename().string();
    // A name that is not valid UTF-8 is dropped, and the file then takes the keystore's id as its
    // name.
    if (!valid_utf8(name)) name.clear();
  }

  std::string id;
  // Encryption comes before any file is opened, so a failure here leaves no keystore file behind.
  // The id is handed back through the last argument.
  auto text = encrypt_keystore(key_.secret(), password.value_or(""), KeystoreRandom::from_os(), &id);
  if (!text) return std::unexpected(text.error().wrapped(WalletErrorKind::Encrypt, "Failed to encrypt keystore"));
  if (name.empty()) name = id;
  const std::filesystem::path target = dir / name;
  // A keystore may be a key's only copy: nothing already at the path is ever replaced.
  if (auto e = create_secret_file(target, *text)) {
    // An occupied path gets its own message, so the user knows the old file is intact. Other
    // failures are wrapped with the system's text.
    if (e == std::errc::file_exists)
      return wallet_error(WalletErrorKind::Io, "Refusing to replace " + target.string() + ": a file is already there",
                          {"a keystore is never written over; it is left as it was"});
    return std::unexpected(io_error(e).wrapped(WalletErrorKind::Encrypt, "Failed to encrypt keystore"));
  }
  spdlog::info("Wallet saved to: {}", target.string());
  // Returns the path actually used, which the caller cannot know beforehand when the name came
  // from the id.
  return target;
}

}  // namespace vyn_prover
