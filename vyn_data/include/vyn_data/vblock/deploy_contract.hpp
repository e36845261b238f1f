#pragma once
// The deploy-contract command and its queued form with the function tree root.

#include <tuple>
#include <vector>

#include "vyn_data/error.hpp"
#include "vyn_data/vdata/records.hpp"

namespace vyn_data::vblock::cmds::deploy_contract {

using vyn_core::VHashOut;

// Leaves of a contract's function tree (height 16).
inline constexpr uint8_t FUNCTION_TREE_HEIGHT = 16;
inline constexpr size_t MAX_FUNCTION_WHITELIST = size_t{1} << FUNCTION_TREE_HEIGHT;
// A function's leaves: its circuit's fingerprint, then its method id and arity.
inline constexpr size_t WHITELIST_ENTRIES_PER_FUNCTION = 2;

// Refuses a state tree height past `vdata::MAX_CONTRACT_STATE_TREE_HEIGHT`.
DataResult<void> check_contract_state_tree_height(uint64_t height);

struct VBCDeployContractWithRoot {
  VHashOut deployer;
  vdata::ContractCodeDefinition code_definition;
  std::vector<VHashOut> function_whitelist;
  VHashOut function_whitelist_root;

  static constexpr std::string_view record_name = "VBCDeployContractWithRoot";
  static constexpr auto fields() {
    using T = VBCDeployContractWithRoot;
    return std::tuple{VYN_F(deployer), VYN_F(code_definition), VYN_F(function_whitelist), VYN_F(function_whitelist_root)};
  }
  // Its queued form: a tag no hash text length can take, the hashes in their 32-byte
  // binary form (a 65,536-entry whitelist is 2 MiB, not 4.7 MiB of text), the code
  // definition as its compact record. A reader also takes the record form written before
  // (every hash as its text), which begins with a hash text's length.
  static constexpr uint64_t BINARY_FORM_TAG = ~uint64_t{0};
  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<VBCDeployContractWithRoot> decode(util::ByteReader& r);
  friend bool operator==(const VBCDeployContractWithRoot&, const VBCDeployContractWithRoot&) = default;
};

struct VBCDeployContract {
  VHashOut deployer;
  vdata::ContractCodeDefinition code_definition;
  std::vector<VHashOut> function_whitelist;  // two leaves per function

  // The root of a height-16 tree holding the whitelist from leaf 0; a whitelist over
  // 65,536 entries does not fit and is refused.
  DataResult<VBCDeployContractWithRoot> into_with_whitelist_root() &&;
  // A whitelist of more entries than the code's functions have leaves is refused: the
  // extra leaves name no function, and each costs the coordinator a tree node to store.
  DataResult<void> check_whitelist_fits_code() const;
  // A state tree height the deploy circuit cannot prove is refused: queued, it would fail
  // every block that took it.
  DataResult<void> check_state_tree_height() const;

  static constexpr std::string_view record_name = "VBCDeployContract";
  static constexpr auto fields() {
    using T = VBCDeployContract;
    return std::tuple{VYN_F(deployer), VYN_F(code_definition), VYN_F(function_whitelist)};
  }
  VYN_COMPACT_RECORD(VBCDeployContract)
  friend bool operator==(const VBCDeployContract&, const VBCDeployContract&) = default;
};

}  // namespace vyn_data::vblock::cmds::deploy_contract
