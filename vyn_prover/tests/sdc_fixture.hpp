#pragma once
// Software-defined signature fixtures over the contract-circuit checkpoint: a read-only
// signing function, the sign option's inputs, a network where the signer's slot 0 holds
// a chosen value, and the circuits built once per test binary.

#include <memory>

#include "varnak2/plonk/verifier.hpp"
#include "vyn_prover/sdc/circuit.hpp"
#include "zvk_token_fixture.hpp"

namespace sdc_fixture {

using namespace zvk_fixture;
using vyn_prover::sdc::SignOptionInput;
using vyn_prover::sdc::SignOptionWitnessInput;
using vyn_prover::sdc::SoftwareDefinedSignatureCircuit;
using vyn_prover::sdc::SoftwareDefinedSignGadget;
using vyn_prover::sdc::VSoftwareDefinedSignatureInput;
using vyn_prover::sdc::VSoftwareDefinedSignatureWitnessInput;
using vyn_prover::sdc::simple_sign::CmdStoreSignState;
namespace simple_sign = vyn_prover::sdc::simple_sign;

inline const VHashOut KEY = VHashOut::from_elements(11, 22, 33, 44);
inline const VHashOut SIGHASH = VHashOut::from_elements(5, 6, 7, 8);

// A signing function that reads slot 2 and asserts its first word is 20; it writes nothing.
inline ZVKFunctionCircuitDefinition trace_check() {
  VExecContext ctx;
  auto v = ctx.get_state_hash_at(felt(2)).value();
  EXPECT_TRUE(ctx.assert_eq(v[0], felt(20), "slot 2 is not 20"));
  const std::vector<SymFeltRef> outs{v[1]};
  return VYNCompileResult::compile_exec("check", 9, ctx, outs).value();
}

inline VSoftwareDefinedSignatureInput function_input(const ZVKFunctionCircuitDefinition& f, uint8_t height) {
  return VSoftwareDefinedSignatureInput{f, CONTRACT, height, 16, false};
}

inline SignOptionInput option_input(uint8_t height, size_t num_inputs = 0) {
  return SignOptionInput{std::make_unique<SoftwareDefinedSignGadget>(), num_inputs, height};
}

inline const SoftwareDefinedSignatureCircuit& option_circuit() {
  static const auto* c = new SoftwareDefinedSignatureCircuit(SoftwareDefinedSignatureCircuit::create(option_input(8)).value());
  return *c;
}

inline const SoftwareDefinedSignatureCircuit& function_circuit() {
  static const auto* c =
      new SoftwareDefinedSignatureCircuit(SoftwareDefinedSignatureCircuit::create(function_input(trace_check(), HEIGHT)).value());
  return *c;
}

// A network where user 7 holds `slot0` in slot 0 of contract 3, and the signer's state
// there as the wallet session gives it.
struct OptionWorld {
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<World> w;
  VHashOut state_root;

  explicit OptionWorld(uint64_t slot0) {
    w = std::make_unique<World>(open_store(StoreKind::Memory, dir));
    w->set_slot(World::USER, 3, 8, 0, VHashOut::from_elements(slot0, 1, 2, 3));
    state_root = KVVStoreStateReader(w->store).get_user_contract_state_tree_root(World::C, World::USER, 3).value();
  }

  simple_sign::StateReader reader(uint64_t contract = 3) const {
    vyn_data::vdata::UserContractState state;
    state.user_leaf = KVVStoreStateReader(w->store).get_user_leaf_data(World::C, World::USER).value();
    state.start_contract_state_root = state_root;
    state.contract_id = contract;
    state.checkpoint_id = World::C;
    auto store = std::make_unique<CmdStoreSignState<KVVStoreStateReader>>(
        vyn_data::vstore::VYNCmdStoreWithCache<KVVStoreStateReader>(F{World::C}, KVVStoreStateReader(w->store)));
    return simple_sign::StateReader(std::move(store), std::make_shared<kvv::KVVSimpleMemoryBackingStore>(), state);
  }
};

// The proof verifies against the last minifier and carries H(SIGHASH ‖ param of KEY).
inline void expect_verifies(const SoftwareDefinedSignatureCircuit& c, const varnak2::ProofWithPublicInputs& proof) {
  const VHashOut param = vyn_prover::sdc::get_sdc_public_key_param(KEY);
  const VHashOut expected = vyn_prover::sdc::sdc_signature_public_inputs(SIGHASH, param);
  EXPECT_EQ(proof.public_inputs, std::vector<F>(expected.elements().begin(), expected.elements().end()));
  const auto& last = c.minifier_chain().circuit_data();
  auto ok = varnak2::verify_standard_proof(proof, last.verifier_data, last.common_data);
  EXPECT_TRUE(ok) << ok.error().what();
}

}  // namespace sdc_fixture
