// The local key tools: public keys of a private key, a random ZK key, and keystore
// wallets. None of them reads the network configuration.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <spdlog/spdlog.h>

#include "subcommand/bodies.hpp"
#include "subcommand/register_user.hpp"
#include "vyn_crypto/signature/zk.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_prover/wallet.hpp"
#include "vyn_core/cli/key_text.hpp"

namespace vyn_user_cli::subcommand {
namespace {

using vyn_core::ZKPublicKeyInfo;
using vyn_core::cli::ErrorReport;

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

ErrorReport report(const vyn_prover::WalletError& e) { return ErrorReport{e.message, e.causes}; }

std::string hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// The ZK key's record under the basic ZK signature circuit. The circuit is deterministic and
// its fingerprint pinned (register-user names the same one), so none is built for it: a
// build took seconds per run for one constant.
ZKPublicKeyInfo zk_info(const VHashOut& key) {
  static const VHashOut fingerprint = VHashOut::from_string_or_panic(register_user::EXPECTED_ZK_FINGERPRINT);
  return vyn_crypto::signature::SimpleVYNPrivateKey{key.elements()}.get_public_key_info(fingerprint);
}

// Prints the prompt, then reads one line from the controlling terminal with its echo off.
// Without a terminal it fails at once rather than wait on standard input.
std::expected<std::string, ErrorReport> read_password(const char* prompt) {
  print(prompt);
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(ErrorReport{"Failed to read password: none was given and there is no terminal to type it on",
                                       {"opening /dev/tty: " + std::string(std::strerror(errno))}});
  termios saved{};
  const bool is_tty = ::tcgetattr(fd, &saved) == 0;
  if (is_tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSANOW, &quiet);
  }
  std::string line;
  int error = 0;
  for (;;) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0 || c == '\n') break;
    line.push_back(c);
  }
  if (is_tty) ::tcsetattr(fd, TCSANOW, &saved);
  ::close(fd);
  if (error != 0) return std::unexpected(ErrorReport{"Failed to read password", {std::strerror(error)}});
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void print_key_lines(const vyn_prover::Wallet& w) {
  print("ETH Address: " + w.address() + "\nPublic Key Hash: " + w.compressed_key_hash().to_string() +
        "\nPrivate Key: " + w.private_key_hex() + "\n");
}

constexpr const char* ANOTHER_OUTPUT = "give another --output, or move that file away first";

ErrorReport exists_refusal(const std::string& path) {
  return ErrorReport{"Refusing to replace " + path + ": a file is already there (a keystore is never written over)",
                     {ANOTHER_OUTPUT}};
}

Outcome create(const WalletCreate& o) {
  auto w = vyn_prover::Wallet::random();
  if (!o.output) {
    print("✅ Wallet created:\n");
    print_key_lines(w);
    return std::nullopt;
  }
  // Asked before the password: a file already there is kept, whatever the password.
  std::error_code ec;
  if (std::filesystem::symlink_status(*o.output, ec).type() != std::filesystem::file_type::not_found &&
      !std::filesystem::is_directory(*o.output, ec))
    return exists_refusal(*o.output);
  std::string password;
  if (o.password) {
    password = *o.password;
  } else {
    auto typed = read_password("Enter password for wallet: ");
    if (!typed) return typed.error();
    password = std::move(*typed);
  }
  auto saved = w.save(*o.output, password);
  if (!saved) {
    // Another process put a file there meanwhile; the save left it.
    if (saved.error().message.starts_with("Refusing to replace ")) {
      ErrorReport r = report(saved.error());
      r.causes.push_back(ANOTHER_OUTPUT);
      return r;
    }
    return report(saved.error());
  }
  print("✅ Wallet created and saved to: " + *o.output + "\n");
  print_key_lines(w);
  return std::nullopt;
}

Outcome load(const WalletLoad& o) {
  if (o.private_key)
    if (auto form = vyn_core::cli::private_key_digits(*o.private_key, "--private-key"); !form)
      return ErrorReport{form.error().message, {}};
  std::optional<std::filesystem::path> path;
  if (o.keystore_path) path = *o.keystore_path;
  auto w = vyn_prover::Wallet::load(o.private_key, path, o.password);
  if (!w) return report(w.error());
  print("✅ Wallet loaded:\nETH Address: " + w->address() + "\nPublic Key Hash: " + w->compressed_key_hash().to_string() + "\n");
  return std::nullopt;
}

Outcome list(const WalletList& o) {
  std::optional<std::filesystem::path> dir;
  if (o.keystore_dir) dir = *o.keystore_dir;
  auto names = vyn_prover::Wallet::list_accounts(dir);
  if (!names) return report(names.error());
  if (names->empty()) {
    print("No wallets found\n");
    return std::nullopt;
  }
  std::string text = "Found " + std::to_string(names->size()) + " wallet(s):\n";
  for (const auto& n : *names) text += "  " + n + "\n";
  print(text);
  return std::nullopt;
}

}  // namespace

namespace get_public_key {

Outcome run(GetPublicKeyArgs args) {
  switch (args.sign_type) {
    case SignType::ZKSign: {
      auto key = vyn_core::cli::read_private_key_text(args.private_key, "--private-key");
      if (!key) return ErrorReport{key.error().message, {}};
      const ZKPublicKeyInfo info = zk_info(*key);
      print("ZK Signature Public Key:\n  public_key_param: " + info.public_key_param.to_string() +
            "\n  fingerprint: " + info.fingerprint.to_string() + "\n  public_key: " + info.vfhash().to_string() + "\n");
      return std::nullopt;
    }
    case SignType::SECP256K1Sign: {
      // Read as every network command reads a key, so that what is printed here is a key
      // they take: a 64-bit word at or past the field's modulus is refused.
      if (auto key = vyn_core::cli::read_private_key_text(args.private_key, "--private-key"); !key)
        return ErrorReport{key.error().message, {}};
      auto w = vyn_prover::Wallet::from_hex(args.private_key);
      if (!w) return report(w.error());
      const auto compressed = w->compressed_public_key();
      SPDLOG_INFO("get secp public key {}", compressed.debug_string());
      // The fingerprint this build's secp256k1 signature circuit has; a drift test of the
      // circuit library holds it, so no circuit is built here.
      const ZKPublicKeyInfo info = vyn_prover::secp_public_key_info(compressed);
      SPDLOG_INFO("add secp user {}", vyn_core::to_json_value(info).dump(2));
      print("Secp256k1 Signature Public Key:\n  ETH Address: " + w->address() + "\n  Secp256k1 Public Key: " +
            hex(w->public_key()) + "\n  public_key_hash: " + info.public_key_param.to_string() +
            "\n  fingerprint: " + info.fingerprint.to_string() + "\n  public_key: " + info.vfhash().to_string() + "\n");
      return std::nullopt;
    }
    case SignType::SoftwareDefinedSign:
      print("Software Defined signature type not supported for public key display\n");
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace get_public_key

namespace random_wallet {

Outcome run() {
  const VHashOut key = VHashOut::rand();
  print("private key: " + key.to_string() + "\n");
  const ZKPublicKeyInfo info = zk_info(key);
  print(vyn_core::to_json_value(info).dump(2) + "\n");
  // The record is the key's ZK one, while register-user and the session commands take a key
  // as secp256k1 unless told otherwise: the same key would be another user. Said beside the
  // output, which scripts read.
  const std::string note =
      "note: the record above is this key's ZK record (sign type zk); register-user and the session commands take the key as "
      "secp256k1 unless given --sign-type zk, and the two are different users\n";
  std::fwrite(note.data(), 1, note.size(), stderr);
  return std::nullopt;
}

}  // namespace random_wallet

namespace wallet {

Outcome run(WalletArgs args) {
  return std::visit(
      [](const auto& c) -> Outcome {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, WalletCreate>) return create(c);
        else if constexpr (std::is_same_v<C, WalletLoad>) return load(c);
        else return list(c);
      },
      args.command);
}

}  // namespace wallet

}  // namespace vyn_user_cli::subcommand
