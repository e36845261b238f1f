#include "vyn_prover/memory_wallet.hpp"

#include <spdlog/spdlog.h>

#include "vyn_core/data/record_codec.hpp"

namespace vyn_prover {

VYNMemoryWallet::VYNMemoryWallet(VCircuitManager circuit_manager)
    : circuit_manager_(std::move(circuit_manager)),
      zk_private_keys_(std::make_unique<VHashOutMap>()),
      secp_private_keys_(std::make_unique<VHashOutMap>()),
      software_defined_private_keys_(std::make_unique<VHashOutMap>()) {}

WalletResult<ZKPublicKeyInfo> VYNMemoryWallet::get_secp_pk_info(const VHashOut& private_key) const {
  auto pk = get_secp_public_key(private_key);
  if (!pk) return std::unexpected(pk.error());
  spdlog::info("get secp public key {}", pk->debug_string());
  return ZKPublicKeyInfo{circuit_manager_.secp_circuit_fingerprint(), hash_no_pad_compressed_public_key(*pk)};
}

WalletResult<ZKPublicKeyInfo> VYNMemoryWallet::add_secp_private_key(const VHashOut& private_key) const {
  auto info = get_secp_pk_info(private_key);
  if (!info) return std::unexpected(info.error());
  if (spdlog::should_log(spdlog::level::info)) {
    try {
      spdlog::info("add secp user {}", vyn_core::to_json_value(*info).dump(2));
    } catch (const std::exception& e) {
      return wallet_error(WalletErrorKind::PublicKey, e.what());
    }
  }
  VHashOutMap::accessor entry;
  secp_private_keys_->insert(entry, info->public_key_param);
  entry->second = private_key;
  return *info;
}

}  // namespace vyn_prover
