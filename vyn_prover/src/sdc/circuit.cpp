/*
 * Builds and proves circuits that tie a programmable signing rule to a private key and a sighash.
 * The rule is either a contract function or a sign option; each has its own input, gadget and
 * witness type, and variants carry the two forms through shared entry points. create() lays out
 * the key and sighash targets, adds the gadget, registers the public inputs, pads, builds, and
 * prepares the minifier chain; prove() fills the same targets and runs both proving stages. The
 * gadgets keep the input they were built from, so a circuit can be described or rebuilt later. The
 * JSON functions read and write the contract-function form.
 */
#include "vyn_prover/sdc/circuit.hpp"

#include <array>
#include <string>

#include "varnak2/gates/noop.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_common_circuit/circuits/zk_signature.hpp"
#include "vyn_common_circuit/u32/gates/comparison.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_crypto/signature/zk.hpp"

namespace vyn_prover::sdc {

namespace {

using field::GoldilocksField;
using vyn_core::record::Json;

// Turns a result whose error offers what() into an SdcResult, dropping any success value, so that
// calls from different libraries share one error type.
template <class R>
SdcResult<void> lift(R r) {
  if (!r) return sdc_error(std::string(r.error().what()));
  return {};
}

// Merges the call operators of several lambdas into one object, so std::visit can pick the lambda
// by the alternative held.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Lets the template arguments be deduced from the lambdas in the braces.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The members of `j` by name, refusing a missing one; unknown ones are skipped.
SdcResult<const Json*> member(const Json& j, const char* name, std::string_view record) {
  // The pointer returned leads into `j` itself, so it is valid only while `j` lives unchanged.
  auto it = j.find(name);
  if (it == j.end()) return sdc_error("missing field `" + std::string(name) + "` in " + std::string(record));
  return &*it;
}

// Reads one named member through the codec for T. A missing member is reported with the record's
// name, a member of the wrong form with the field's name before the codec's message.
template <class T>
SdcResult<T> field_value(const Json& j, const char* name, std::string_view record) {
  auto m = member(j, name, record);
  if (!m) return std::unexpected(m.error());
  auto v = vyn_core::record::Codec<T>::from_json(**m);
  if (!v) return sdc_error(std::string(name) + ": " + v.error().message);
  return std::move(*v);
}

constexpr std::string_view INPUT_RECORD = "struct VSoftwareDefinedSignatureInput";
constexpr std::string_view WITNESS_RECORD = "struct VSoftwareDefinedSignatureWitnessInput";
// The order matters, not only the names: the positional form maps element i to name i, so the
// third array element is read as contract_state_tree_height. The names must also match the keys
// that to_json writes.
constexpr std::array<const char*, 5> INPUT_FIELDS{"fn_def", "contract_id", "contract_state_tree_height",
                                                  "session_proof_tree_height", "force_four_align"};

// The positional form: the fields in declaration order, all of them.
template <size_t N>
SdcResult<Json> named(const Json& j, const std::array<const char*, N>& names, std::string_view record) {
  // Shorter and longer arrays are both refused. Four elements for the five-field record give
  // "invalid length 4, expected struct VSoftwareDefinedSignatureInput with 5 elements".
  if (j.size() != N)
    return sdc_error("invalid length " + std::to_string(j.size()) + ", expected " + std::string(record) + " with " +
                     std::to_string(N) + " elements");
  Json out = Json::object();
  for (size_t i = 0; i < N; ++i) out[names[i]] = j[i];
  return out;
}

}  // namespace

// Computes outside the circuit the parameter that create() derives inside it from the private key
// target. The two must agree, or the expected public inputs will not match the proof's.
VHashOut get_sdc_public_key_param(const VHashOut& private_key) {
  return vyn_crypto::signature::SimpleVYNPrivateKey{private_key.hash.elements}.get_public_key_param();
}

// Takes the sighash first and the key parameter second, the same order in which create() joins
// them before hashing.
VHashOut sdc_signature_public_inputs(const VHashOut& sig_hash, const VHashOut& public_key_param) {
  return vyn_common_circuit::circuits::zk_signature_public_inputs(sig_hash, public_key_param);
}

// ---- the contract-function gadget ----------------------------------------------------

SdcResult<VSoftwareDefinedSignatureGadget> VSoftwareDefinedSignatureGadget::add_signature_circuit(
    varnak2::CircuitBuilder& builder, const VSoftwareDefinedSignatureInput& input, std::size_t max_rows) {
  VSoftwareDefinedSignatureGadget g;
  // One target per circuit input of the function. They are made before the body, because the body
  // is wired to them.
  g.input_targets = builder.new_virtual_targets(input.fn_def.circuit_inputs.size());
  auto body = zvk::VYNContractFunctionBuilderGadget::add_virtual_to(builder, input.fn_def, input.contract_state_tree_height,
                                                                    input.session_proof_tree_height, g.input_targets,
                                                                    input.force_four_align, max_rows);
  if (!body) return sdc_error(body.error().message);
  g.builder_gadget = std::move(*body);
  // The signing function may read its contract's state, never change it.
  builder.connect_hashes(g.builder_gadget.tx_input_ctx.transaction_call_start_ctx.start_contract_state_tree_root,
                         g.builder_gadget.tx_input_ctx.transaction_end_ctx.end_contract_state_tree_root);
  // The definition is kept because the state reader needs it again when the witness is set, and
  // input() needs it with the other fields to describe the circuit.
  g.fn_def = input.fn_def;
  g.contract_id = input.contract_id;
  g.force_four_align = input.force_four_align;
  g.contract_state_tree_height = input.contract_state_tree_height;
  g.session_proof_tree_height = input.session_proof_tree_height;
  return g;
}

// Assigns the values for targets made in add_signature_circuit: function inputs, session proof
// root, transaction context, then state reads. It stops at the first failure, which leaves the
// witness partly filled, so a witness that came back with an error should be dropped.
SdcResult<void> VSoftwareDefinedSignatureGadget::set_signature_circuit_witness(
    varnak2::PartialWitness& witness, const VSoftwareDefinedSignatureWitnessInput& input) const {
  const auto& cfc = input.cfc_input;
  // Pairs are taken up to the shorter list, so neither index can run past its end.
  const size_t n = std::min(input_targets.size(), cfc.inputs.size());
  for (size_t i = 0; i < n; ++i)
    if (auto r = lift(witness.set_target(input_targets[i], cfc.inputs[i])); !r) return r;
  if (auto r = lift(witness.set_hash_target(builder_gadget.session_proof_tree_root, cfc.session_proof_tree_root.hash)); !r)
    return r;
  if (auto r = lift(builder_gadget.tx_input_ctx.set_witness(witness, cfc.tx_input_ctx)); !r) return r;
  return lift(builder_gadget.state_reader.set_witness(witness, cfc, fn_def));
}

// ---- the sign-option gadget ----------------------------------------------------------

SdcResult<PSoftwareDefinedSignatureGadget> PSoftwareDefinedSignatureGadget::add_signature_circuit(
    varnak2::CircuitBuilder& builder, const SignOptionInput& input) {
  // The option is dereferenced below, so an empty pointer has to be refused here.
  if (!input.sign_option) return sdc_error("custom sign option failed: no sign option");
  PSoftwareDefinedSignatureGadget g;
  g.input_targets = builder.new_virtual_targets(input.num_inputs);
  // The reader starts with the user contract state but no Merkle proofs or commands. The option's
  // own circuit function appends those, which is why the reader is handed to it by reference.
  g.state_reader = simple_sign::StateReaderGadget::add_virtual_to(builder, input.contract_state_tree_height);
  // Works on a clone, so the caller's input stays whole and can be used to build another circuit.
  const auto option = input.sign_option->box_clone();
  // The option adds its constraints here and records in the reader each state read it expects. Its
  // message, if it has one, follows a colon; with an empty message the error is just "custom sign
  // option failed".
  if (auto r = option->custom_sign_option_f(builder, g.state_reader, g.input_targets); !r)
    return sdc_error("custom sign option failed" + (r.error().message.empty() ? "" : ": " + r.error().message));
  // The gadget owns its own clone, since the same option must run again on the witness side to
  // fetch matching proofs.
  g.sign_option = input.sign_option->box_clone();
  g.num_inputs = input.num_inputs;
  g.contract_state_tree_height = input.contract_state_tree_height;
  return g;
}

SdcResult<void> PSoftwareDefinedSignatureGadget::set_signature_circuit_witness(varnak2::PartialWitness& witness,
                                                                              const SignOptionWitnessInput& input) const {
  // As in the contract-function form, pairs stop at the shorter list.
  const size_t n = std::min(input_targets.size(), input.inputs.size());
  for (size_t i = 0; i < n; ++i)
    if (auto r = lift(witness.set_target(input_targets[i], input.inputs[i])); !r) return r;
  // A working copy: the caller's lists stay as they were; ingests reach the shared model.
  simple_sign::StateReader reader = input.reader;
  // Must run before the state reader's witness is set: it appends to the working copy the proofs
  // and commands that set_witness then compares with those recorded in the circuit. In the other
  // order the lists would differ in length and be refused.
  if (auto r = sign_option->custom_sign_option(reader, input.inputs); !r) return r;
  return state_reader.set_witness(witness, reader);
}

// ---- the sum types -------------------------------------------------------------------

SdcResult<SoftwareDefinedSignatureGadget> add_signature_circuit(varnak2::CircuitBuilder& builder,
                                                                const SoftwareDefinedSignatureInput& input, std::size_t max_rows) {
  // The alternative held by the input decides the gadget type at compile time, inside a generic
  // lambda: a contract-function input gives the contract-function gadget, and the other
  // alternative gives the sign-option gadget.
  return std::visit(
      [&](const auto& in) -> SdcResult<SoftwareDefinedSignatureGadget> {
        using In = std::remove_cvref_t<decltype(in)>;
        using G = std::conditional_t<std::is_same_v<In, VSoftwareDefinedSignatureInput>, VSoftwareDefinedSignatureGadget,
                                     PSoftwareDefinedSignatureGadget>;
        // The two static functions take different arguments, as only the contract-function form
        // uses max_rows. The inner lambda gives both calls one result type.
        auto g = [&]() -> SdcResult<G> {
          if constexpr (std::is_same_v<G, VSoftwareDefinedSignatureGadget>)
            return G::add_signature_circuit(builder, in, max_rows);
          else
            return G::add_signature_circuit(builder, in);
        }();
        if (!g) return std::unexpected(g.error());
        // The gadget type is named outright, so the variant's alternative does not depend on
        // conversion rules.
        return SoftwareDefinedSignatureGadget{std::in_place_type<G>, std::move(*g)};
      },
      input);
}

// The witness input must be of the same form as the gadget. A contract-function circuit given a
// sign-option witness, or the reverse, is refused with "invalid input type" before any target is
// set by the gadget.
SdcResult<void> set_signature_circuit_witness(const SoftwareDefinedSignatureGadget& gadget, varnak2::PartialWitness& witness,
                                              const SoftwareDefinedSignatureWitnessInput& input) {
  if (const auto* g = std::get_if<VSoftwareDefinedSignatureGadget>(&gadget)) {
    const auto* in = std::get_if<VSoftwareDefinedSignatureWitnessInput>(&input);
    if (!in) return sdc_error("invalid input type");
    return g->set_signature_circuit_witness(witness, *in);
  }
  const auto& g = std::get<PSoftwareDefinedSignatureGadget>(gadget);
  const auto* in = std::get_if<SignOptionWitnessInput>(&input);
  if (!in) return sdc_error("invalid input type");
  return g.set_signature_circuit_witness(witness, *in);
}

// ---- the circuit ---------------------------------------------------------------------

SdcResult<SoftwareDefinedSignatureCircuit> SoftwareDefinedSignatureCircuit::create(const SoftwareDefinedSignatureInput& input,
                                                                                  std::size_t max_rows) {
  // The sequence of builder calls below shapes the circuit. Moving, adding or dropping a call can
  // change the circuit data, and with it the fingerprint, so treat the order as part of the
  // format.
  varnak2::CircuitBuilder builder(varnak2::CircuitConfig::standard_recursion_config());
  SoftwareDefinedSignatureCircuit c;
  // The key and the sighash come first, so the gadget's targets never shift them.
  c.private_key_target_ = builder.new_virtual_hash();
  c.sig_hash_target_ = builder.new_virtual_hash();
  // Adds the signing rule's constraints to the same builder. On failure the half-built builder is
  // simply discarded with this call.
  auto gadget = add_signature_circuit(builder, input, max_rows);
  if (!gadget) return std::unexpected(gadget.error());
  c.gadget_ = std::move(*gadget);

  // The key parameter is computed from the private key target inside the circuit. This binds the
  // proof to knowledge of the key, while the key target itself is not appended as a public input
  // here.
  const HashOutTarget param = vyn_common_circuit::circuits::zk_public_key_param_circuit(builder, c.private_key_target_);
  // Sighash elements come first and key parameter elements after them. The joined list is hashed
  // down to four elements, and those four are what this function exposes, so a verifier sees one
  // hash and neither part on its own.
  std::vector<varnak2::Target> combined(c.sig_hash_target_.elements.begin(), c.sig_hash_target_.elements.end());
  combined.insert(combined.end(), param.elements.begin(), param.elements.end());
  for (const varnak2::Target t : builder.hash_n_to_m_no_pad(combined, 4)) builder.append_public_input(t);

  // These gates go in before the padding loop, so the rows they take count towards SDC_MIN_GATES.
  // A circuit already at or above that number gets no padding rows.
  vyn_common_circuit::builder::add_vyn_type_b_common_gates(builder);
  while (builder.row_count() < SDC_MIN_GATES) builder.add_gate(varnak2::NoopGate{}, {});
  // The build reports failure through the second value, which has to be checked before the data is
  // used.
  auto [data, ok] = builder.try_build_with_options(true);
  if (!ok) return sdc_error("Failed to build circuit");
  // Held through a shared pointer to const, so copies of the circuit object can share the large
  // prover data without being able to change it.
  c.circuit_data_ = std::make_shared<const varnak2::CircuitData>(std::move(data));
  // Handed to the chain as an additional gate. The chain is built from this circuit's own verifier
  // and common data, so it belongs to proofs of this circuit and must be made anew whenever the
  // circuit changes.
  const std::vector<varnak2::GateRef> extra{varnak2::GateRef::make<vyn_common_circuit::u32::gates::ComparisonGate>(32, 16)};
  c.minifier_chain_ = std::make_shared<const vyn_common_circuit::proof_minifier::VYNProofMinifierChain>(
      vyn_common_circuit::proof_minifier::VYNProofMinifierChain::new_add_gates(
          c.circuit_data_->verifier_data, c.circuit_data_->common_data, SDC_MINIFIERS, extra));
  return c;
}

// Fills the private key, the sighash and the gadget's targets, proves the base circuit, then
// passes that proof through the minifier chain. Only the chain's result is returned. The witness
// input must fit the input given to create().
SdcResult<ProofWithPublicInputs> SoftwareDefinedSignatureCircuit::prove(const VHashOut& private_key,
                                                                        const SoftwareDefinedSignatureWitnessInput& input,
                                                                        const VHashOut& sig_hash) const {
  varnak2::PartialWitness pw;
  if (auto r = lift(pw.set_hash_target(private_key_target_, private_key.hash)); !r) return std::unexpected(r.error());
  if (auto r = lift(pw.set_hash_target(sig_hash_target_, sig_hash.hash)); !r) return std::unexpected(r.error());
  if (auto r = set_signature_circuit_witness(gadget_, pw, input); !r) return std::unexpected(r.error());
  // The witness is moved in and is used up by this call; each proof starts from a fresh one.
  auto base = varnak2::prove(*circuit_data_, std::move(pw));
  if (!base) return sdc_error(std::string(base.error().what()));
  auto minified = minifier_chain_->prove(*base);
  if (!minified) return sdc_error(std::string(minified.error().what()));
  return std::move(*minified);
}

// Rebuilds, from the fields the gadget kept, the input that create() was given. A new input field
// has to be stored in the gadget and returned here too, or clone() would lose it.
SoftwareDefinedSignatureInput SoftwareDefinedSignatureCircuit::input() const {
  return std::visit(Overloaded{
                        [](const VSoftwareDefinedSignatureGadget& g) -> SoftwareDefinedSignatureInput {
                          return VSoftwareDefinedSignatureInput{g.fn_def, g.contract_id, g.contract_state_tree_height,
                                                                g.session_proof_tree_height, g.force_four_align};
                        },
                        [](const PSoftwareDefinedSignatureGadget& g) -> SoftwareDefinedSignatureInput {
                          // The returned input owns its option, so it gets a clone and the gadget
                          // keeps its own.
                          return SignOptionInput{g.sign_option->box_clone(), g.num_inputs, g.contract_state_tree_height};
                        },
                    },
                    gadget_);
}

// Builds the circuit a second time from input(), with create()'s default row limit. It therefore
// costs as much as a full build and can fail like one.
SdcResult<SoftwareDefinedSignatureCircuit> SoftwareDefinedSignatureCircuit::clone() const { return create(input()); }

SignOptionInput simple_sign_input(uint8_t contract_state_tree_height) {
  // Zero inputs, because SoftwareDefinedSignGadget ignores the input targets and values it is
  // handed.
  return SignOptionInput{std::make_unique<SoftwareDefinedSignGadget>(), 0, contract_state_tree_height};
}

// Builds the whole circuit just to read its fingerprint, so the result is worth keeping. The
// fingerprint depends on the height, which sets the depth of the Merkle proof inside the circuit.
SdcResult<VHashOut> simple_sign_fingerprint(uint8_t contract_state_tree_height) {
  auto c = SoftwareDefinedSignatureCircuit::create(simple_sign_input(contract_state_tree_height));
  if (!c) return std::unexpected(c.error());
  return c->fingerprint();
}

// ---- JSON ----------------------------------------------------------------------------

Json to_json(const VSoftwareDefinedSignatureInput& v) {
  Json j = Json::object();
  // The keys written here and below are those listed in INPUT_FIELDS, which the reader expects by
  // name.
  j["fn_def"] = vynlang_core::to_json(v.fn_def);
  j["contract_id"] = v.contract_id;
  j["contract_state_tree_height"] = v.contract_state_tree_height;
  j["session_proof_tree_height"] = v.session_proof_tree_height;
  j["force_four_align"] = v.force_four_align;
  return j;
}

// Accepts an object with named fields or an array with the fields by position. An array is first
// turned into an object and read by this same function; the recursion goes one level deep, since
// named() returns an object.
SdcResult<VSoftwareDefinedSignatureInput> software_defined_input_from_json(const Json& j) {
  if (j.is_array()) {
    auto o = named(j, INPUT_FIELDS, INPUT_RECORD);
    if (!o) return std::unexpected(o.error());
    return software_defined_input_from_json(*o);
  }
  if (!j.is_object()) return sdc_error("invalid type: " + vyn_core::record::json_type_text(j) + ", expected " + std::string(INPUT_RECORD));
  VSoftwareDefinedSignatureInput out;
  auto fn = member(j, "fn_def", INPUT_RECORD);
  if (!fn) return std::unexpected(fn.error());
  // The function reader takes text, so the member is written back to a string first.
  auto def = vynlang_core::read_function_json((*fn)->dump());
  if (!def) return sdc_error("fn_def: " + std::string(def.error().what()));
  out.fn_def = std::move(*def);
  // The remaining fields are read in declaration order and the first bad one ends the read. If
  // contract_id and force_four_align are both missing, the error names contract_id.
  auto id = field_value<uint64_t>(j, "contract_id", INPUT_RECORD);
  if (!id) return std::unexpected(id.error());
  out.contract_id = *id;
  auto ch = field_value<uint8_t>(j, "contract_state_tree_height", INPUT_RECORD);
  if (!ch) return std::unexpected(ch.error());
  out.contract_state_tree_height = *ch;
  auto sh = field_value<uint8_t>(j, "session_proof_tree_height", INPUT_RECORD);
  if (!sh) return std::unexpected(sh.error());
  out.session_proof_tree_height = *sh;
  auto align = field_value<bool>(j, "force_four_align", INPUT_RECORD);
  if (!align) return std::unexpected(align.error());
  out.force_four_align = *align;
  return out;
}

Json to_json(const VSoftwareDefinedSignatureWitnessInput& v) {
  Json j = Json::object();
  j["cfc_input"] = vyn_exec::vm::to_json(v.cfc_input);
  return j;
}

// Reads the one-field witness record in the same two forms: the array [x] is treated as an object
// whose cfc_input is x.
SdcResult<VSoftwareDefinedSignatureWitnessInput> software_defined_witness_from_json(const Json& j) {
  if (j.is_array()) {
    auto o = named(j, std::array<const char*, 1>{"cfc_input"}, WITNESS_RECORD);
    if (!o) return std::unexpected(o.error());
    return software_defined_witness_from_json(*o);
  }
  if (!j.is_object())
    return sdc_error("invalid type: " + vyn_core::record::json_type_text(j) + ", expected " + std::string(WITNESS_RECORD));
  auto cfc = member(j, "cfc_input", WITNESS_RECORD);
  if (!cfc) return std::unexpected(cfc.error());
  // The nested record has its own reader; its message is prefixed with the field name so the
  // caller can tell where it failed.
  auto in = vyn_exec::vm::contract_call_input_from_json(**cfc);
  if (!in) return sdc_error("cfc_input: " + in.error().message);
  return VSoftwareDefinedSignatureWitnessInput{std::move(*in)};
}

}  // namespace vyn_prover::sdc
