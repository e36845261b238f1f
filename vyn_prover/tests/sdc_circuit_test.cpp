// Software-defined signature circuits of both forms over the contract-circuit fixture's
// checkpoint: honest signatures prove and verify against the last minifier, predicates
// that fail leave no proof, and the fingerprint depends on the input alone.

#include <gtest/gtest.h>

#include <memory>

#include "vyn_crypto/signature/zk.hpp"
#include "vyn_prover/sdc/circuit.hpp"
#include "sdc_fixture.hpp"

namespace {

using namespace zvk_fixture;
using namespace sdc_fixture;

// Takes software-defined signatures from key and input record to a verified proof. An input is
// read from JSON or built by the fixture, create() turns it into a circuit, and prove() combines
// the key, a witness and the signature hash into a proof that expect_verifies checks. A circuit
// has one of two forms, sign option or contract function, and a witness of the other form is
// refused. option_circuit() and function_circuit() supply the reference circuits whose
// fingerprints the other circuits are compared with.
TEST(SdcKey, ParameterIsTheZkKeyLayoutAndOrderMatters) {
  const VHashOut param = vyn_prover::sdc::get_sdc_public_key_param(KEY);
  EXPECT_EQ(param, vyn_crypto::signature::SimpleVYNPrivateKey{KEY.hash.elements}.get_public_key_param());
  // Swaps the first two elements, and the next line the last two, so a parameter that ignored
  // order in either half would be caught.
  EXPECT_NE(param, vyn_prover::sdc::get_sdc_public_key_param(VHashOut::from_elements(22, 11, 33, 44)));
  EXPECT_NE(param, vyn_prover::sdc::get_sdc_public_key_param(VHashOut::from_elements(11, 22, 44, 33)));
}

TEST(SdcJson, InputRoundTripsSkipsUnknownAndNamesTheRecord) {
  const VSoftwareDefinedSignatureInput in = function_input(trace_check(), HEIGHT);
  auto j = vyn_prover::sdc::to_json(in);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The order of the keys counts, not just their presence: the positional form below is built from
  // this list and read back by position.
  EXPECT_EQ(keys, (std::vector<std::string>{"fn_def", "contract_id", "contract_state_tree_height",
                                            "session_proof_tree_height", "force_four_align"}));
  auto back = vyn_prover::sdc::software_defined_input_from_json(j);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, in);
  j["extra"] = 1;
  EXPECT_EQ(vyn_prover::sdc::software_defined_input_from_json(j).value(), in);
  // The positional form gives every field in order.
  vyn_core::record::Json positional = vyn_core::record::Json::array();
  for (const auto& k : keys) positional.push_back(j[k]);
  EXPECT_EQ(vyn_prover::sdc::software_defined_input_from_json(positional).value(), in);
  // Four of the five values are left. A short array is refused instead of being filled up with
  // defaults.
  positional.erase(positional.size() - 1);
  EXPECT_FALSE(vyn_prover::sdc::software_defined_input_from_json(positional));

  // One damaged copy of a good record: `drop` names a field to remove, `key` and `value` one to
  // overwrite, and `text` is how the error must begin.
  struct Bad {
    const char* drop;
    const char* key;
    vyn_core::record::Json value;
    const char* text;
  };
  // A missing field is reported with the name of the record, a bad value with the name of its
  // field. The height 256 is one past the largest eight-bit number.
  for (const Bad& b : {Bad{"force_four_align", nullptr, {}, "missing field `force_four_align` in struct VSoftwareDefinedSignatureInput"},
                       Bad{nullptr, "contract_state_tree_height", 256, "contract_state_tree_height: "},
                       Bad{nullptr, "force_four_align", "yes", "force_four_align: "},
                       Bad{nullptr, "fn_def", 3, "fn_def: "}}) {
    auto bad = vyn_prover::sdc::to_json(in);
    if (b.drop) bad.erase(b.drop);
    if (b.key) bad[b.key] = b.value;
    auto r = vyn_prover::sdc::software_defined_input_from_json(bad);
    ASSERT_FALSE(r) << (b.drop ? b.drop : b.key);
    EXPECT_TRUE(r.error().message.starts_with(b.text)) << r.error().message;
  }
  auto w = vyn_prover::sdc::software_defined_witness_from_json(vyn_core::record::Json::object());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "missing field `cfc_input` in struct VSoftwareDefinedSignatureWitnessInput");
}

TEST(SdcSignOption, SlotZeroBelowLimitSignsAndVerifies) {
  const auto& c = option_circuit();
  EXPECT_EQ(c.circuit_data().common_data.num_public_inputs, 4u);
  EXPECT_GE(c.circuit_data().common_data.degree(), vyn_prover::sdc::SDC_MIN_GATES);
  // One below the limit of 1000 at which the next tests are refused.
  const OptionWorld world(999);
  SignOptionWitnessInput witness{world.reader(), {}};
  auto proof = c.prove(KEY, witness, SIGHASH);
  ASSERT_TRUE(proof) << proof.error().message;
  expect_verifies(c, *proof);
  // The caller's reader keeps its lists; the working copy recorded the read.
  EXPECT_TRUE(witness.reader.proofs.empty());
  EXPECT_TRUE(witness.reader.commands.empty());
}

// The first two blocks pin the error text, so they also show which check refused. The third asks
// just for a failure.
TEST(SdcSignOption, RefusesWhatTheCircuitCannotHold) {
  const auto& c = option_circuit();
  {
    // At the limit the native predicate refuses before any proof.
    const OptionWorld world(1000);
    auto proof = c.prove(KEY, SignOptionWitnessInput{world.reader(), {}}, SIGHASH);
    ASSERT_FALSE(proof);
    EXPECT_NE(proof.error().message.find("holds 1000"), std::string::npos) << proof.error().message;
  }
  {
    // Contract 4's state tree is 32 high; the circuit reads one of height 8.
    const OptionWorld world(5);
    auto proof = c.prove(KEY, SignOptionWitnessInput{world.reader(4), {}}, SIGHASH);
    ASSERT_FALSE(proof);
    EXPECT_EQ(proof.error().message, "siblings len is not equal to height");
  }
  {
    // A start root that is not the slot's tree: the read cannot be tied to it.
    const OptionWorld world(5);
    auto reader = world.reader();
    reader.user_contract_state.start_contract_state_root = VHashOut::from_elements(1, 2, 3, 4);
    EXPECT_FALSE(c.prove(KEY, SignOptionWitnessInput{std::move(reader), {}}, SIGHASH));
  }
  // A witness of the contract-function form. A default one will do, because its type is refused
  // before its contents matter.
  auto wrong = c.prove(KEY, VSoftwareDefinedSignatureWitnessInput{}, SIGHASH);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "invalid input type");
}

// The same constraints with a native side that records the read and never refuses: what
// the circuit alone must stop.
class UncheckedSignGadget final : public SoftwareDefinedSignGadget {
 public:
  // The base method still has to run, because its read fills the reader's lists that the witness
  // is made from. Dropping its result is what removes the native refusal.
  vyn_prover::sdc::SdcResult<void> custom_sign_option(simple_sign::StateReader& reader, std::vector<F> inputs) const override {
    (void)SoftwareDefinedSignGadget::custom_sign_option(reader, std::move(inputs));
    return {};
  }
  // Returns this class and not the base. A copy made through the base's clone would bring the
  // native check back.
  std::unique_ptr<vyn_prover::sdc::SoftwareDefinedSignTrait> box_clone() const override {
    return std::make_unique<UncheckedSignGadget>();
  }
};

TEST(SdcSignOption, CircuitRefusesSlotZeroAtTheLimitWithoutTheNativeCheck) {
  auto c = SoftwareDefinedSignatureCircuit::create(SignOptionInput{std::make_unique<UncheckedSignGadget>(), 0, 8});
  ASSERT_TRUE(c) << c.error().message;
  // Equal fingerprints show that the override changed no constraint, so what this circuit refuses,
  // the ordinary option circuit refuses too.
  EXPECT_EQ(c->fingerprint(), option_circuit().fingerprint());
  // The control for the next line: 999 proves with this same gadget, so the failure at 1000 comes
  // from the value and not from the override.
  EXPECT_TRUE(c->prove(KEY, SignOptionWitnessInput{OptionWorld(999).reader(), {}}, SIGHASH));
  EXPECT_FALSE(c->prove(KEY, SignOptionWitnessInput{OptionWorld(1000).reader(), {}}, SIGHASH));
}

TEST(SdcSignOption, FingerprintDependsOnTheInputAlone) {
  const auto& c = option_circuit();
  auto again = SoftwareDefinedSignatureCircuit::create(option_input(8));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->fingerprint(), c.fingerprint());
  auto cloned = c.clone();
  ASSERT_TRUE(cloned) << cloned.error().message;
  EXPECT_EQ(cloned->fingerprint(), c.fingerprint());
  EXPECT_TRUE(cloned->is_sign_option());
  // Unused input targets leave the circuit as it is; another tree height does not.
  auto inputs = SoftwareDefinedSignatureCircuit::create(option_input(8, 2));
  ASSERT_TRUE(inputs) << inputs.error().message;
  EXPECT_EQ(inputs->fingerprint(), c.fingerprint());
  auto taller = SoftwareDefinedSignatureCircuit::create(option_input(16));
  ASSERT_TRUE(taller) << taller.error().message;
  EXPECT_NE(taller->fingerprint(), c.fingerprint());
  EXPECT_NE(c.fingerprint(), function_circuit().fingerprint());
}

TEST(SdcContractFunction, ReadOnlyFunctionSignsAndVerifies) {
  const auto& c = function_circuit();
  EXPECT_FALSE(c.is_sign_option());
  auto in = call(trace_check(), {});
  ASSERT_TRUE(in) << in.error().message;
  auto proof = c.prove(KEY, VSoftwareDefinedSignatureWitnessInput{*in}, SIGHASH);
  ASSERT_TRUE(proof) << proof.error().message;
  expect_verifies(c, *proof);

  auto cloned = c.clone();
  ASSERT_TRUE(cloned) << cloned.error().message;
  EXPECT_EQ(cloned->fingerprint(), c.fingerprint());

  // The mirror of the type check on the option circuit: here the sign-option witness is the wrong
  // one.
  const OptionWorld world(1);
  auto wrong = c.prove(KEY, SignOptionWitnessInput{world.reader(), {}}, SIGHASH);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "invalid input type");
}

TEST(SdcContractFunction, StateChangingFunctionCannotBeProven) {
  // Building the circuit for a state-changing function succeeds. The refusal comes later, when a
  // call is to be proven.
  auto c = SoftwareDefinedSignatureCircuit::create(VSoftwareDefinedSignatureInput{trace_mint(), TOKEN, TOKEN_HEIGHT, 16, false});
  ASSERT_TRUE(c) << c.error().message;
  auto in = call(trace_mint(), {F{100}}, TOKEN);
  ASSERT_TRUE(in) << in.error().message;
  // Makes sure that the mint really moved the contract's state root. With equal roots, the failure
  // below would say nothing about state changes.
  ASSERT_NE(in->tx_input_ctx.transaction_call_start_ctx.start_contract_state_tree_root,
            in->tx_input_ctx.transaction_end_ctx.end_contract_state_tree_root);
  EXPECT_FALSE(c->prove(KEY, VSoftwareDefinedSignatureWitnessInput{*in}, SIGHASH));
}

}  // namespace
