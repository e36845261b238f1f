/*
 * Defines the keys under which a session's reads are requested and cached. A caller fills in a
 * small struct naming one tree position at one checkpoint, wraps it in VSRHashCmd or VSRMerkleCmd,
 * and the same value then serves as both the request to the reader and the key in an unordered
 * map. CmdHash walks the struct's integers through detail::hash_mix, starting from a tag that
 * tells the alternatives apart, while the defaulted equality settles collisions.
 */
#pragma once
// The read commands of a proving session: plain values that compare and hash over every
// field, so that they key the read caches.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>
#include <variant>

#include <boost/pfr.hpp>

namespace vyn_data::vstore {

namespace detail {
// Folds one value into the running seed. The old seed feeds the shifts, so order counts: mixing 1
// then 2 generally ends elsewhere than 2 then 1, which keeps swapped ids such as checkpoint 1,
// user 2 and checkpoint 2, user 1 apart.
inline void hash_mix(size_t& seed, uint64_t v) {
  seed ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
// The comma fold mixes the arguments strictly left to right, each widened to 64 bits first, so a
// uint8_t 5 and a uint64_t 5 contribute the same. With no arguments the tag itself comes back.
template <class... A>
size_t hash_all(size_t tag, const A&... a) {
  size_t seed = tag;
  (hash_mix(seed, static_cast<uint64_t>(a)), ...);
  return seed;
}
}  // namespace detail

// A command struct: its fields and equality (hashing walks the fields).
#define VYN_CMD(Name, ...)                                                        \
  struct Name {                                                                   \
    __VA_ARGS__                                                                   \
    friend bool operator==(const Name&, const Name&) = default;                   \
  };

// Keys the user leaf cache directly, outside the two variants. CmdHash names these fields by hand,
// so a field added here joins equality at once but the hash only when it is listed there too.
struct VSRCmdGetUserLeafData {
  uint64_t checkpoint_id = 0;
  uint64_t user_id = 0;
  friend bool operator==(const VSRCmdGetUserLeafData&, const VSRCmdGetUserLeafData&) = default;
};

namespace hash_cmd {
// Commands in this group ask for a single node hash. A Root command needs just enough ids to pick
// the tree, and a Leaf command adds the position in it. Fields must stay convertible to uint64_t
// and the structs must stay plain aggregates, or the field walk in CmdHash no longer compiles.
VYN_CMD(UserContractStateTreeRoot, uint64_t checkpoint_id = 0; uint64_t user_id = 0;)
VYN_CMD(UserContractStateTreeLeaf, uint64_t checkpoint_id = 0; uint64_t user_id = 0; uint32_t contract_id = 0; uint8_t height = 0;
        uint64_t index = 0;)
VYN_CMD(UserContractTreeRoot, uint64_t checkpoint_id = 0; uint64_t user_id = 0;)
VYN_CMD(UserContractTreeLeaf, uint64_t checkpoint_id = 0; uint64_t user_id = 0; uint32_t contract_id = 0;)
VYN_CMD(UserTreeRoot, uint64_t checkpoint_id = 0;)
VYN_CMD(UserTreeLeaf, uint64_t checkpoint_id = 0; uint64_t user_id = 0;)
VYN_CMD(ContractFunctionTreeRoot, uint64_t checkpoint_id = 0; uint32_t contract_id = 0;)
VYN_CMD(ContractFunctionTreeLeaf, uint64_t checkpoint_id = 0; uint32_t contract_id = 0; uint32_t index = 0;)
VYN_CMD(ContractTreeRoot, uint64_t checkpoint_id = 0;)
VYN_CMD(ContractTreeLeaf, uint64_t checkpoint_id = 0; uint32_t contract_id = 0;)
VYN_CMD(DepositTreeRoot, uint64_t checkpoint_id = 0;)
VYN_CMD(DepositTreeLeaf, uint64_t checkpoint_id = 0; uint32_t index = 0;)
VYN_CMD(WithdrawalTreeRoot, uint64_t checkpoint_id = 0;)
VYN_CMD(WithdrawalTreeLeaf, uint64_t checkpoint_id = 0; uint32_t index = 0;)
VYN_CMD(CheckpointTreeRoot, uint64_t checkpoint_id = 0;)
VYN_CMD(CheckpointTreeLeaf, uint64_t checkpoint_id = 0; uint64_t leaf_checkpoint_id = 0;)
VYN_CMD(UserRegistrationTreeRoot, uint64_t checkpoint_id = 0;)
VYN_CMD(UserRegistrationTreeLeaf, uint64_t checkpoint_id = 0; uint64_t index = 0;)
}  // namespace hash_cmd

namespace merkle_cmd {
// The height is part of the key: index 3 in a tree of height 4 and index 3 in one of height 8 are
// different reads and must not share a cached proof.
VYN_CMD(UserContractStateTree, uint64_t checkpoint_id = 0; uint64_t user_id = 0; uint32_t contract_id = 0; uint8_t height = 0;
        uint64_t index = 0;)
VYN_CMD(UserContractTree, uint64_t checkpoint_id = 0; uint64_t user_id = 0; uint32_t contract_id = 0;)
VYN_CMD(UserTree, uint64_t checkpoint_id = 0; uint64_t user_id = 0;)
VYN_CMD(ContractFunctionTree, uint64_t checkpoint_id = 0; uint32_t contract_id = 0; uint32_t function_index = 0;)
VYN_CMD(ContractTree, uint64_t checkpoint_id = 0; uint32_t contract_id = 0;)
VYN_CMD(DepositTree, uint64_t checkpoint_id = 0; uint32_t index = 0;)
VYN_CMD(WithdrawalTree, uint64_t checkpoint_id = 0; uint32_t index = 0;)
VYN_CMD(CheckpointTree, uint64_t checkpoint_id = 0; uint64_t leaf_checkpoint_id = 0;)
VYN_CMD(UserRegistrationTree, uint64_t checkpoint_id = 0; uint64_t index = 0;)
}  // namespace merkle_cmd

#undef VYN_CMD

using VSRHashCmd =
    std::variant<hash_cmd::UserContractStateTreeRoot, hash_cmd::UserContractStateTreeLeaf, hash_cmd::UserContractTreeRoot,
                 hash_cmd::UserContractTreeLeaf, hash_cmd::UserTreeRoot, hash_cmd::UserTreeLeaf,
                 hash_cmd::ContractFunctionTreeRoot, hash_cmd::ContractFunctionTreeLeaf, hash_cmd::ContractTreeRoot,
                 hash_cmd::ContractTreeLeaf, hash_cmd::DepositTreeRoot, hash_cmd::DepositTreeLeaf,
                 hash_cmd::WithdrawalTreeRoot, hash_cmd::WithdrawalTreeLeaf, hash_cmd::CheckpointTreeRoot,
                 hash_cmd::CheckpointTreeLeaf, hash_cmd::UserRegistrationTreeRoot, hash_cmd::UserRegistrationTreeLeaf>;

using VSRMerkleCmd = std::variant<merkle_cmd::UserContractStateTree, merkle_cmd::UserContractTree, merkle_cmd::UserTree,
                                  merkle_cmd::ContractFunctionTree, merkle_cmd::ContractTree, merkle_cmd::DepositTree,
                                  merkle_cmd::WithdrawalTree, merkle_cmd::CheckpointTree, merkle_cmd::UserRegistrationTree>;

// Hashes of commands over their tag and every field.
struct CmdHash {
  // Tag 0 is free for this type because the variants start at 1.
  size_t operator()(const VSRCmdGetUserLeafData& c) const noexcept { return detail::hash_all(0, c.checkpoint_id, c.user_id); }
  template <class... V>
  size_t operator()(const std::variant<V...>& cmd) const noexcept {
    // The alternative's position seeds the hash, so structs with equal fields still start apart:
    // UserContractTreeRoot is index 2 and gets tag 3, UserTreeLeaf is index 5 and gets tag 6.
    // Reordering the variant changes hash values but not equality, so it matters only if hashes
    // were kept outside the process.
    return std::visit([&](const auto& c) { return hash_fields(cmd.index() + 1, c); }, cmd);
  }

 private:
  template <class C>
  static size_t hash_fields(size_t tag, const C& c) {
    size_t seed = tag;
    // Boost.PFR visits the fields in declaration order without naming them, so a field added to a
    // command takes part in the hash with no change here.
    boost::pfr::for_each_field(c, [&](const auto& f) { detail::hash_mix(seed, static_cast<uint64_t>(f)); });
    return seed;
  }
};

}  // namespace vyn_data::vstore
