// Registers users with a running network: one with the developer's key, or a paced batch
// of fresh keys with a block request after every batch.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "subcommand/bodies.hpp"
#include "subcommand/network.hpp"
#include "vyn_common_circuit/circuits/zk_signature.hpp"
#include "vyn_prover/local/provider.hpp"
#include "vyn_core/cli/key_text.hpp"

namespace vyn_dev_cli::subcommand::register_user {

namespace {

using vyn_common_circuit::circuits::SimpleVYNZKSignatureManager;
using vyn_core::VHashOut;
using vyn_core::ZKPublicKeyInfo;
using vyn_crypto::signature::SimpleVYNPrivateKey;
using vyn_prover::local::RpcProvider;
using vyn_prover::local::VRegisterUserRPCRequest;

// Builds the JSON by hand with no newline at the end, so callers add their own; run_random relies
// on the inner line breaks to indent it again.
std::string pretty_info(const ZKPublicKeyInfo& info) {
  return "{\n  \"fingerprint\": \"" + info.fingerprint.to_string() + "\",\n  \"public_key_param\": \"" +
         info.public_key_param.to_string() + "\"\n}";
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once because stdout may be buffered when it is not a terminal, and run goes on to a
  // network call after printing.
  std::fflush(stdout);
}

// Blocks the calling thread for `interval` seconds, but only once the request has succeeded; a
// failure returns without waiting.
Outcome request_block(const RpcProvider& provider, uint64_t interval) {
  if (auto r = vyn_dev_cli::produce_block(provider); !r) return ErrorReport{r.error().message, {}};
  std::this_thread::sleep_for(std::chrono::seconds(interval));
  return std::nullopt;
}

}  // namespace

Outcome run(RegisterUserArgs args) {
  auto provider = RpcProvider::new_with_config_path(args.rpc_config);
  if (!provider) return ErrorReport{provider.error().message, {}};
  if (args.private_key.empty()) return ErrorReport{"you must provide --private-key", {}};
  auto key = vyn_core::cli::read_private_key_text(args.private_key, "--private-key");
  if (!key) return ErrorReport{key.error().message, {}};

  auto manager = SimpleVYNZKSignatureManager::create();
  const ZKPublicKeyInfo info = manager.add_private_key_get_info(SimpleVYNPrivateKey{key->elements()});
  // Printed before the registration is sent, so the key's info and hash are on screen even if the
  // call below fails. The second print then appears only after success.
  print(pretty_info(info) + "\n\"" + info.vfhash().to_string() + "\"\n");

  if (auto r = provider->register_user(VRegisterUserRPCRequest{info}); !r) return ErrorReport{r.error().message, {}};
  print(pretty_info(info) + "\n");
  return std::nullopt;
}

Outcome run_random(RandomArgs args) {
  // Batches need at least one user each; refused before anything is sent.
  if (args.user_per_block == 0) return ErrorReport{"--user-per-block must be at least 1", {}};
  auto provider = RpcProvider::new_with_config_path(args.rpc_config);
  if (!provider) return ErrorReport{provider.error().message, {}};

  auto manager = SimpleVYNZKSignatureManager::create();
  for (uint64_t i = 0; i < args.total_user; ++i) {
    const VHashOut key = VHashOut::rand();
    const ZKPublicKeyInfo info = manager.add_private_key_get_info(SimpleVYNPrivateKey{key.elements()});
    // The first failure ends the run; users registered in earlier rounds stay registered, and no
    // block is requested for a batch cut short.
    if (auto r = provider->register_user(VRegisterUserRPCRequest{info}); !r) return ErrorReport{r.error().message, {}};
    spdlog::info("user {}: {{\n  \"public_key\": {}\n}}", i, [&] {
      std::string inner = pretty_info(info);
      // Nested one level: every line after the first is indented by two more blanks.
      std::string out;
      // The closing brace of the inner object ends up two blanks in, under "public_key", while the
      // first line stays behind its label.
      for (char c : inner) {
        out += c;
        if (c == '\n') out += "  ";
      }
      return out;
    }());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Counts from one: with 5 users and 2 per block, requests follow i = 1 and i = 3. The modulo
    // relies on the zero check at the top.
    if ((i + 1) % args.user_per_block == 0)
      if (auto r = request_block(*provider, args.interval)) return r;
  }
  // Covers the last, partly filled batch: 5 users at 2 per block leave 1, so a third request
  // follows. With 4 users, or none, the remainder is 0 and nothing more is sent.
  if (args.total_user % args.user_per_block != 0)
    if (auto r = request_block(*provider, args.interval)) return r;
  return std::nullopt;
}

}  // namespace vyn_dev_cli::subcommand::register_user
