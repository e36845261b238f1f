#pragma once
// The genesis configuration: the built-in contracts to deploy, the initial contract
// state of users and the users to register before the first checkpoint. The node
// roles read it from the "genesis" member of their JSON configuration file.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_core/error.hpp"

namespace vyn_core {

struct ContractConfig {
  std::string name;
  std::string path;
  std::string contract_name;
  std::vector<std::string> method_names;
  VHashOut deployer;  // all zero when not given

  static constexpr std::string_view record_name = "ContractConfig";
  static constexpr auto fields() {
    using T = ContractConfig;
    return std::tuple{record::field("name", &T::name), record::field("path", &T::path),
                      record::field("contract_name", &T::contract_name),
                      record::field("method_names", &T::method_names),
                      record::defaulted_field("deployer", &T::deployer)};
  }
  friend bool operator==(const ContractConfig&, const ContractConfig&) = default;
};

// Slot index -> value, in file order.
struct GenesisUserContractState {
  OrderedU64Map<VHashOut> slots;

  static constexpr std::string_view record_name = "GenesisUserContractState";
  static constexpr auto fields() { return std::tuple{record::field("slots", &GenesisUserContractState::slots)}; }
  friend bool operator==(const GenesisUserContractState&, const GenesisUserContractState&) = default;
};

struct GenesisConfig {
  std::vector<ContractConfig> precompiles;
  // Two levels of identifiers, both in file order; which level is the user and which
  // the contract is the coordinator's genesis step's business.
  OrderedU64Map<OrderedU64Map<GenesisUserContractState>> contracts;
  std::vector<ZKPublicKeyInfo> users;  // empty when not given

  static constexpr size_t DEFAULT_MAX_FILE_BYTES = size_t{64} << 20;

  // None when the file cannot be read as text or has no "genesis" member; an error
  // for what is not a regular file, a file over `max_bytes`, bad JSON, a key given
  // twice inside the member, or a member that is not a valid configuration.
  static CoreResult<std::optional<GenesisConfig>> from_path(const std::string& path,
                                                            size_t max_bytes = DEFAULT_MAX_FILE_BYTES);
  // The same rules on the file's text.
  static CoreResult<std::optional<GenesisConfig>> from_config_text(std::string_view text);

  static constexpr std::string_view record_name = "GenesisConfig";
  static constexpr auto fields() {
    using T = GenesisConfig;
    return std::tuple{record::field("precompiles", &T::precompiles), record::field("contracts", &T::contracts),
                      record::defaulted_field("users", &T::users)};
  }
  friend bool operator==(const GenesisConfig&, const GenesisConfig&) = default;
};

}  // namespace vyn_core
