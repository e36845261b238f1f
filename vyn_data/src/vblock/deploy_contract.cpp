/*
 * Turns a contract deployment command into one that also carries its function whitelist root, and
 * reads and writes that second form as bytes. The limits are split: into_with_whitelist_root
 * checks the tree's capacity itself, while the checks against the function count and the state
 * tree height are separate calls that it does not make. encode and decode must keep the same field
 * order.
 */
#include "vyn_data/vblock/deploy_contract.hpp"

#include "vyn_data/models/kvv_merkle/model.hpp"

namespace vyn_data::vblock::cmds::deploy_contract {

DataResult<VBCDeployContractWithRoot> VBCDeployContract::into_with_whitelist_root() && {
  if (function_whitelist.size() > MAX_FUNCTION_WHITELIST)
    return std::unexpected(DataError{DataErrorKind::Capacity, "function whitelist of " + std::to_string(function_whitelist.size()) +
                                                                  " entries exceeds the function tree's 65536 leaves"});
  // The root has to be computed before the next line, which moves the whitelist out of this
  // command.
  const VHashOut root = kvv_merkle::packed_tree_root(FUNCTION_TREE_HEIGHT, function_whitelist);
  return VBCDeployContractWithRoot{deployer, std::move(code_definition), std::move(function_whitelist), root};
}

DataResult<void> VBCDeployContract::check_whitelist_fits_code() const {
  // The bound is a maximum, not an exact count: at two per function, 3 functions allow up to 6
  // entries, and 5 or none pass as well.
  const size_t needed = WHITELIST_ENTRIES_PER_FUNCTION * code_definition.functions.size();
  if (function_whitelist.size() <= needed) return {};
  return std::unexpected(DataError{
      DataErrorKind::Capacity, "function whitelist of " + std::to_string(function_whitelist.size()) + " entries for " +
                                   std::to_string(code_definition.functions.size()) + " functions: at most " +
                                   std::to_string(needed) + " entries (two per function)"});
}

// Takes a bare height, so it also works without a command; the maximum itself passes.
DataResult<void> check_contract_state_tree_height(uint64_t height) {
  if (height <= vdata::MAX_CONTRACT_STATE_TREE_HEIGHT) return {};
  return std::unexpected(DataError{DataErrorKind::Capacity,
                                   "contract state tree height " + std::to_string(height) + " exceeds the most a contract can have (" +
                                       std::to_string(vdata::MAX_CONTRACT_STATE_TREE_HEIGHT) + ")"});
}

DataResult<void> VBCDeployContract::check_state_tree_height() const {
  return check_contract_state_tree_height(code_definition.state_tree_height);
}

void VBCDeployContractWithRoot::encode(util::ByteWriter& w) const {
  // decode looks at this leading tag to tell the binary form from the record form.
  w.put_u64(BINARY_FORM_TAG);
  deployer.encode_binary(w);
  vyn_core::record::Codec<vdata::ContractCodeDefinition>::encode(w, code_definition);
  w.put_len(function_whitelist.size());
  for (const auto& h : function_whitelist) h.encode_binary(w);
  function_whitelist_root.encode_binary(w);
}

util::DecodeResult<VBCDeployContractWithRoot> VBCDeployContractWithRoot::decode(util::ByteReader& r) {
  using Record = vyn_core::record::Codec<VBCDeployContractWithRoot>;
  // The tag is read on a copy of the reader. If it is missing or different, r still stands at the
  // start and the record decoder gets the whole input; if it matches, r moves past the tag.
  util::ByteReader probe = r;
  auto tag = probe.get_u64();
  if (!tag || *tag != BINARY_FORM_TAG) return Record::decode(r);
  r = probe;
  VBCDeployContractWithRoot out;
  auto deployer = VHashOut::decode_binary(r);
  if (!deployer) return std::unexpected(deployer.error());
  out.deployer = *deployer;
  auto code = vyn_core::record::Codec<vdata::ContractCodeDefinition>::decode(r);
  if (!code) return std::unexpected(code.error());
  out.code_definition = std::move(*code);
  auto n = r.get_len(VHashOut::BINARY_SIZE);
  if (!n) return std::unexpected(n.error());
  out.function_whitelist.reserve(*n);
  for (uint64_t i = 0; i < *n; ++i) {
    auto h = VHashOut::decode_binary(r);
    if (!h) return std::unexpected(h.error());
    out.function_whitelist.push_back(*h);
  }
  auto root = VHashOut::decode_binary(r);
  if (!root) return std::unexpected(root.error());
  out.function_whitelist_root = *root;
  return out;
}

}  // namespace vyn_data::vblock::cmds::deploy_contract
