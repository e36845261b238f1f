// Registers a signature key: the key's public-key record goes to the coordinator, the
// key record is printed (a generated key's before it is sent).

#include "subcommand/register_user.hpp"

#include <cstdio>
#include <string>

#include <spdlog/spdlog.h>

#include "subcommand/bodies.hpp"
#include "vyn_crypto/signature/zk.hpp"
#include "vyn_prover/local/args/args.hpp"
#include "vyn_prover/local/provider.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_prover/sdc/circuit.hpp"
#include "vyn_core/cli/key_text.hpp"

namespace vyn_user_cli::subcommand::register_user {

std::string_view expected_secp_fingerprint() {
  static const std::string text = vyn_prover::secp_signature_circuit_fingerprint().to_string();
  return text;
}

std::optional<VHashOut> public_key_hash(const VHashOut& private_key, SignType type) {
  vyn_core::ZKPublicKeyInfo info;
  switch (type) {
    case SignType::ZKSign:
      info.fingerprint = VHashOut::from_string_or_panic(EXPECTED_ZK_FINGERPRINT);
      info.public_key_param = vyn_crypto::signature::SimpleVYNPrivateKey{private_key.elements()}.get_public_key_param();
      return info.vfhash();
    case SignType::SECP256K1Sign: {
      auto compressed = vyn_prover::get_secp_public_key(private_key);
      if (!compressed) return std::nullopt;
      return vyn_prover::secp_public_key_info(*compressed).vfhash();
    }
    case SignType::SoftwareDefinedSign: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> registered_under_other_sign_type(const vyn_prover::local::RpcProvider& provider,
                                                            const VHashOut& private_key, SignType used) {
  const auto name = [](SignType t) { return std::string(vyn_prover::local::args::sign_type_cli_name(t)); };
  for (const SignType other : {SignType::ZKSign, SignType::SECP256K1Sign}) {
    if (other == used) continue;
    const auto hash = public_key_hash(private_key, other);
    if (!hash) continue;
    auto id = provider.get_user_id(*hash);
    if (!id) continue;
    const auto mine = public_key_hash(private_key, used);
    return "this private key is not registered with sign type " + name(used) +
           (mine ? " (public key hash " + mine->to_string() + ")" : std::string()) + "; it is registered with sign type " +
           name(other) + " as user " + std::to_string(*id) + " (public key hash " + hash->to_string() + "): run with --sign-type " +
           name(other);
  }
  return std::nullopt;
}

Outcome run(RegisterUserArgs args) {
  using vyn_core::cli::ErrorReport;
  auto provider = vyn_prover::local::RpcProvider::new_with_config_path(args.rpc_config, vyn_prover::local::RpcClientSettings::for_command());
  if (!provider) return ErrorReport{provider.error().message, {}};

  VHashOut private_key;
  const bool generated = !args.private_key;
  if (args.private_key) {
    auto k = vyn_core::cli::read_private_key_text(*args.private_key, "--private-key");
    if (!k) return ErrorReport{"Failed to parse private key: " + k.error().message, {}};
    private_key = *k;
  } else {
    private_key = VHashOut::rand();
    SPDLOG_INFO("random private key");
  }

  vyn_core::ZKPublicKeyInfo info;
  switch (args.sign_type) {
    case SignType::ZKSign: {
      if (args.fingerprint && *args.fingerprint != EXPECTED_ZK_FINGERPRINT) return ErrorReport{"ZK key fingerprint mismatch", {}};
      info.fingerprint = VHashOut::from_string_or_panic(EXPECTED_ZK_FINGERPRINT);
      info.public_key_param = vyn_crypto::signature::SimpleVYNPrivateKey{private_key.elements()}.get_public_key_param();
      break;
    }
    case SignType::SECP256K1Sign: {
      auto compressed = vyn_prover::get_secp_public_key(private_key);
      if (!compressed) return ErrorReport{compressed.error().message, compressed.error().causes};
      SPDLOG_INFO("compressed public key {}", compressed->debug_string());
      if (args.fingerprint && *args.fingerprint != expected_secp_fingerprint())
        return ErrorReport{"SECP key fingerprint mismatch", {}};
      info.fingerprint = VHashOut::from_string_or_panic(expected_secp_fingerprint());
      info.public_key_param = vyn_prover::hash_no_pad_compressed_public_key(*compressed);
      break;
    }
    case SignType::SoftwareDefinedSign: {
      // The circuit is built for contract 0's state tree: a key registered for a guessed
      // height could never sign. Only this branch needs the height, so only it asks.
      auto height = provider->get_contract_state_tree_height(0);
      if (!height) return ErrorReport{height.error().message, {}};
      auto fingerprint = vyn_prover::sdc::simple_sign_fingerprint(*height);
      if (!fingerprint) return ErrorReport{fingerprint.error().message, {}};
      info.fingerprint = *fingerprint;
      info.public_key_param = vyn_prover::sdc::get_sdc_public_key_param(private_key);
      break;
    }
  }

  // A key is a different user under each sign type: the record says which one this is.
  const std::string sign_name(vyn_prover::local::args::sign_type_cli_name(args.sign_type));
  SPDLOG_INFO("key record of sign type {}", sign_name);
  std::string text = "{\n";
  if (generated) text += "  \"private_key\": \"" + private_key.to_string() + "\",\n";
  text += "  \"public_key_hash\": \"" + info.vfhash().to_string() + "\",\n";
  text += "  \"fingerprint\": \"" + info.fingerprint.to_string() + "\",\n";
  text += "  \"public_key_param\": \"" + info.public_key_param.to_string() + "\"\n}\n";
  const auto print = [&] {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  // A generated key exists nowhere else: it is shown before the coordinator may take it,
  // so that a lost reply never loses a key that may be registered for good.
  if (generated) print();

  auto sent = provider->register_user(vyn_prover::local::VRegisterUserRPCRequest{info});
  if (!sent) {
    using vyn_prover::local::ProviderErrorKind;
    const ProviderErrorKind kind = sent.error().kind;
    // Only a refusal, or nothing sent, leaves the key unregistered for sure.
    if (generated && kind != ProviderErrorKind::Rpc && kind != ProviderErrorKind::Route && kind != ProviderErrorKind::Config &&
        kind != ProviderErrorKind::NotSent)
      return ErrorReport{sent.error().message + "; the registration may have been taken; the key is " + private_key.to_string() +
                             " with sign type " + sign_name + " (retry with -s " +
                             sign_name + " -p <key>)",
                         {}};
    return ErrorReport{sent.error().message, {}};
  }
  if (!generated) print();
  // The coordinator gives the user id when a block takes the registration in.
  const std::string key = info.vfhash().to_string();
  std::printf("registration sent: public key %s, sign type %s; its user id: vyn_user_cli get-user-id --pub-key %s "
              "(once a checkpoint holds it)\n",
              key.c_str(), sign_name.c_str(), key.c_str());
  std::fflush(stdout);
  return std::nullopt;
}

}  // namespace vyn_user_cli::subcommand::register_user
