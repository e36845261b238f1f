#pragma once
// The in-memory registry of a process's signing keys, looked up by key hash, with the
// proving backend it takes over. Safe for concurrent use through a shared reference.

#include <tbb/concurrent_hash_map.h>

#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/error.hpp"
#include "vyn_prover/public_key.hpp"

namespace vyn_prover {

struct VHashOutHashCompare {
  static size_t hash(const VHashOut& h) { return std::hash<VHashOut>{}(h); }
  static bool equal(const VHashOut& a, const VHashOut& b) { return a == b; }
};
using VHashOutMap = tbb::concurrent_hash_map<VHashOut, VHashOut, VHashOutHashCompare>;

class VYNMemoryWallet {
 public:
  explicit VYNMemoryWallet(VCircuitManager circuit_manager);

  // Registers the key under its compressed-key hash (replacing an entry for the same
  // hash); an invalid key leaves the maps as they were.
  WalletResult<ZKPublicKeyInfo> add_secp_private_key(const VHashOut& private_key) const;
  WalletResult<ZKPublicKeyInfo> get_secp_pk_info(const VHashOut& private_key) const;
  WalletResult<CompressedPublicKey> get_secp_public_key(const VHashOut& private_key) const {
    return vyn_prover::get_secp_public_key(private_key);
  }

  const VCircuitManager& circuit_manager() const { return circuit_manager_; }
  // Compressed-key hash → private key.
  VHashOutMap& secp_private_keys() const { return *secp_private_keys_; }
  // Public-key parameter → private key.
  VHashOutMap& zk_private_keys() const { return *zk_private_keys_; }
  VHashOutMap& software_defined_private_keys() const { return *software_defined_private_keys_; }

 private:
  VCircuitManager circuit_manager_;
  std::unique_ptr<VHashOutMap> zk_private_keys_;
  std::unique_ptr<VHashOutMap> secp_private_keys_;
  std::unique_ptr<VHashOutMap> software_defined_private_keys_;
};

}  // namespace vyn_prover
