#pragma once
// Sign options: predicates a software-defined key's owner adds to its signature circuit,
// over a small reader of the signer's own contract state. A reader records every read it
// makes natively; the gadget makes the same reads in-circuit, and the witness fills one
// from the other in order.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "kvv/traits.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_data/vstore/cached_store.hpp"
#include "vyn_rollup_circuit/gadgets/vdata/ups_context.hpp"
#include "vynlang_core/zvk/contract/state_cmd.hpp"

namespace vyn_prover::sdc {

struct SdcError {
  std::string message;
  const std::string& what() const { return message; }
};
template <class T>
using SdcResult = std::expected<T, SdcError>;

inline std::unexpected<SdcError> sdc_error(std::string message) { return std::unexpected(SdcError{std::move(message)}); }

namespace simple_sign {

using field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::Target;
using vyn_common_circuit::hash::merkle::gadgets::MerkleProofGadget;
using vyn_core::MerkleProofCore;
using vyn_core::VHashOut;
using vyn_data::vdata::UserContractState;
using vynlang_core::ZVKStateCmdU64;

// The reads a sign option makes of the network's checkpoint state, memoised. Copies are
// independent (their caches too) but share the reader's network client.
class SignStateStore {
 public:
  virtual ~SignStateStore() = default;
  virtual std::unique_ptr<SignStateStore> clone() const = 0;
  virtual vyn_data::DataResult<vyn_data::vdata::VYNContractLeaf> resolve_get_contract_leaf_mut(uint64_t contract_id) = 0;
  virtual vyn_data::DataResult<MerkleProofCore<>> resolve_get_merkle_proof_mut(const vyn_data::vstore::VSRMerkleCmd& cmd) = 0;
};

template <vyn_data::vstore::StateReaderSync R>
class CmdStoreSignState final : public SignStateStore {
 public:
  explicit CmdStoreSignState(vyn_data::vstore::VYNCmdStoreWithCache<R> store) : store_(std::move(store)) {}
  std::unique_ptr<SignStateStore> clone() const override {
    return std::make_unique<CmdStoreSignState>(store_.clone());
  }
  vyn_data::DataResult<vyn_data::vdata::VYNContractLeaf> resolve_get_contract_leaf_mut(uint64_t contract_id) override {
    return store_.resolve_get_contract_leaf_mut(contract_id);
  }
  vyn_data::DataResult<MerkleProofCore<>> resolve_get_merkle_proof_mut(const vyn_data::vstore::VSRMerkleCmd& cmd) override {
    return store_.resolve_get_merkle_proof_mut(cmd);
  }

 private:
  vyn_data::vstore::VYNCmdStoreWithCache<R> store_;
};

// The native side: the signer's state in one contract at a checkpoint, and the reads made
// through it so far.
struct StateReader {
  std::vector<MerkleProofCore<>> proofs;
  std::vector<ZVKStateCmdU64> commands;
  std::unique_ptr<SignStateStore> store;
  // Fetched proofs are ingested here and read back; shared with whoever else holds it.
  std::shared_ptr<kvv::KVVBinaryStore> tree_model;
  UserContractState user_contract_state;

  StateReader() = default;
  StateReader(std::unique_ptr<SignStateStore> store, std::shared_ptr<kvv::KVVBinaryStore> tree_model,
              UserContractState state)
      : store(std::move(store)), tree_model(std::move(tree_model)), user_contract_state(std::move(state)) {}
  // The lists, the store and its caches copied; the tree model shared.
  StateReader(const StateReader& o)
      : proofs(o.proofs),
        commands(o.commands),
        store(o.store ? o.store->clone() : nullptr),
        tree_model(o.tree_model),
        user_contract_state(o.user_contract_state) {}
  StateReader& operator=(const StateReader& o) {
    if (this != &o) *this = StateReader(o);
    return *this;
  }
  StateReader(StateReader&&) noexcept = default;
  StateReader& operator=(StateReader&&) noexcept = default;
};

// The in-circuit side: 23 unconstrained targets for the signer's state, and one Merkle
// proof gadget per read with its command.
struct StateReaderGadget {
  vyn_rollup_circuit::gadgets::vdata::UserContractStateGadget user_contract_state;
  std::vector<MerkleProofGadget> merkle_proofs;
  std::vector<ZVKStateCmdU64> commands;
  uint8_t contract_state_tree_height = 0;

  static StateReaderGadget add_virtual_to(CircuitBuilder& builder, uint8_t contract_state_tree_height);
  // The reader's reads must be the gadget's, in the same order and with the same commands.
  SdcResult<void> set_witness(varnak2::PartialWitness& witness, const StateReader& reader) const;
};

}  // namespace simple_sign

// A sign option: its constraints in the circuit, and the same predicate run natively,
// which records its reads in the reader and refuses when the predicate does not hold.
class SoftwareDefinedSignTrait {
 public:
  virtual ~SoftwareDefinedSignTrait() = default;
  virtual std::string debug_string() const = 0;
  virtual SdcResult<void> custom_sign_option_f(varnak2::CircuitBuilder& builder, simple_sign::StateReaderGadget& state_reader,
                                               std::vector<varnak2::Target> input_targets) const = 0;
  virtual SdcResult<void> custom_sign_option(simple_sign::StateReader& state_reader,
                                             std::vector<field::GoldilocksField> inputs) const = 0;
  virtual std::unique_ptr<SoftwareDefinedSignTrait> box_clone() const = 0;
};

// Slot 0 of the signer's own state in the contract must hold a value below 1000.
class SoftwareDefinedSignGadget : public SoftwareDefinedSignTrait {
 public:
  static constexpr uint64_t SLOT = 0;
  static constexpr uint64_t LIMIT = 1000;

  std::string debug_string() const override { return "SoftwareDefinedSignGadget"; }
  SdcResult<void> custom_sign_option_f(varnak2::CircuitBuilder& builder, simple_sign::StateReaderGadget& state_reader,
                                       std::vector<varnak2::Target> input_targets) const override;
  SdcResult<void> custom_sign_option(simple_sign::StateReader& state_reader,
                                     std::vector<field::GoldilocksField> inputs) const override;
  std::unique_ptr<SoftwareDefinedSignTrait> box_clone() const override {
    return std::make_unique<SoftwareDefinedSignGadget>();
  }
};

}  // namespace vyn_prover::sdc
