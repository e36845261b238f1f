/*
 * Describes each JSON-RPC call as a plain value type whose static members tell the envelope writer
 * how to send it: `method` goes into the envelope, and `params_form_v` decides whether "params" is
 * left out, sent as [] or built from the record through `fields()`. The codecs in the middle turn
 * members that are not plain records into JSON and back, and stand before the records that hold
 * them. A record is sent by itself, its type fixing the method at compile time, or inside one of
 * the two variants at the end, where a visit picks it at run time. Nothing here keeps shared
 * state.
 */
#pragma once
// The parameter records of the JSON-RPC methods, one per method, and the two method
// tables `RequestParams` (94 methods) and `RequestParamsV2` (6). Each record is written
// as one JSON object with its members in declaration order; the "_f" twins carry their
// ids as field elements (written canonical, read as any 64-bit word reduced).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "field/goldilocks.hpp"
#include "varnak2/plonk/proof.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_core/data/verifier_data.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_crypto/common/witnesses/vrecursion.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_data/ups/step_inputs.hpp"
#include "vyn_data/vblock/deploy_contract.hpp"
#include "vyn_prover/sdc/circuit.hpp"
#include "vyn_data/vdata/record_support.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_exec/vm/contract_call.hpp"

namespace vyn_prover::local {

using Json = vyn_core::record::Json;
using field::GoldilocksField;
using varnak2::ProofWithPublicInputs;
using vyn_core::AltVerifierOnlyCircuitData;
using vyn_core::SubmitGUTARealmResultAPINoProofInput;
using vyn_core::VHashOut;
using vyn_core::ZKPublicKeyInfo;
using vyn_crypto::common::VRecursionAggStandardHeader;
using vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature;
using vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput;
using vyn_data::ups::UPSEndCapFromProofTreeGadgetInput;
using vyn_data::ups::UPSStartStepInput;
using vyn_data::ups::UPSVerifyCFCStandardStepInput;
using vyn_data::ups::UPSVerifyPopDeferredTxStepInput;
using vyn_data::ups::VerifyPreviousUPSStepProofInProofTreeInput;
using vyn_data::vblock::cmds::deploy_contract::VBCDeployContract;
using vyn_data::vdata::ContractCodeDefinition;
using vyn_exec::vm::ZorvikContractFunctionCircuitInput;
using MerkleProofCore = vyn_core::MerkleProofCore<VHashOut>;
using DeltaMerkleProofCore = vyn_core::DeltaMerkleProofCore<VHashOut>;

// An id of an "_f" method: a field element. Written as its canonical word; read from
// any unsigned 64-bit number, reduced.
struct FieldParam {
  // The element is not assumed to hold a reduced word. Comparing, writing and printing a
  // FieldParam all go through to_canonical_u64(), and new code that looks at the number should do
  // the same, or one id could show up as two different numbers.
  GoldilocksField value;
  // Has to be spelled out because the two constructors below suppress the implicit one. Without it
  // the "_f" records could not be default-constructed and then filled in. The starting value is
  // whatever a default GoldilocksField holds.
  FieldParam() = default;
  // Implicit on purpose of use: a record can be built from field elements directly in its braces,
  // without naming FieldParam around each one.
  FieldParam(GoldilocksField v) : value(v) {}  // NOLINT: a field element is a parameter
  // Explicit, so a bare integer does not slip into an "_f" record unnoticed. A record with one id
  // is built as {FieldParam{uint64_t{7}}}, while {7} does not compile, because the braces
  // copy-initialize the member and skip explicit constructors.
  explicit FieldParam(uint64_t word) : value(GoldilocksField{word}) {}
  friend bool operator==(const FieldParam& a, const FieldParam& b) {
    // Two elements are the same id when their canonical words match, whatever words they were
    // built from. With the Goldilocks modulus 18446744069414584321, a param built from
    // 18446744069414584326 equals one built from 5. The "_f" records' defaulted comparisons rest
    // on this operator.
    return a.value.to_canonical_u64() == b.value.to_canonical_u64();
  }
};

// Bytes written as lowercase hexadecimal text without a prefix.
struct HexBytes {
  // Held as raw bytes; the hexadecimal form exists only in the JSON and debug text. Each byte
  // gives two digits, so {0x0a, 0xff} is written as "0aff", and an empty vector gives an empty
  // string rather than null.
  std::vector<uint8_t> bytes;
  friend bool operator==(const HexBytes&, const HexBytes&) = default;
};
// The length is part of the type, so a 20-byte and a 32-byte value cannot be mixed up by the
// compiler, and the codec below can demand exactly that length from the incoming text without a
// separate member to carry it.
template <size_t N>
struct HexArray {
  // The braces zero the array, so a default-built value is N zero bytes and is still written at
  // its full length of 2 * N digits. There is no "unset" state to test for.
  std::array<uint8_t, N> bytes{};
  friend bool operator==(const HexArray&, const HexArray&) = default;
};

// How a method carries its parameters.
enum class ParamsForm { Object, Absent, EmptyArray };
// Computes the form once per record type, at compile time, from a lambda called on the spot.
// `detail::params_text` in request.hpp branches on it with `if constexpr`, so a record whose form
// is not Object never has its `fields()` asked for.
template <class P>
constexpr ParamsForm params_form_v = [] {
  // Records opt out by declaring a static `params_form`; the requires-expression only tests
  // whether that name exists. A record that says nothing is an Object, which is why the ordinary
  // records below carry no such member. A misspelled member name would therefore not fail to
  // compile but fall back to Object.
  if constexpr (requires { P::params_form; }) return P::params_form;
  else return ParamsForm::Object;
}();

// The methods without a parameter record.
struct VBuildBlockRPCRequest {
  static constexpr std::string_view method = "vyn_build_block";
  // Absent leads `params_text` to return no text, so the envelope gets no "params" member at all.
  // That is a different message from an empty object or an empty array. It also lets the struct go
  // without `record_name` and `fields()`.
  static constexpr ParamsForm params_form = ParamsForm::Absent;
  // With no members to compare, any two values are equal. The operator is still needed so that a
  // variant holding this type can be compared.
  friend bool operator==(const VBuildBlockRPCRequest&, const VBuildBlockRPCRequest&) = default;
};
struct VGetLatestCheckpointRPCRequest {
  // This string and the one of the next record are two separate methods that differ only by
  // "get_". Each has its own type, and so its own place in `RequestParams`; one cannot stand in
  // for the other.
  static constexpr std::string_view method = "vyn_get_latest_checkpoint";
  static constexpr ParamsForm params_form = ParamsForm::Absent;
  friend bool operator==(const VGetLatestCheckpointRPCRequest&, const VGetLatestCheckpointRPCRequest&) = default;
};
struct VLatestCheckpointRPCRequest {
  static constexpr std::string_view method = "vyn_latest_checkpoint";
  static constexpr ParamsForm params_form = ParamsForm::Absent;
  friend bool operator==(const VLatestCheckpointRPCRequest&, const VLatestCheckpointRPCRequest&) = default;
};
struct VGetLatestCheckpointIdRPCRequest {
  // Asks for the id alone by its own method, again without params. The method string is the only
  // thing on the wire that tells these parameterless calls apart, so it must match what the node
  // serves letter for letter.
  static constexpr std::string_view method = "vyn_get_latest_checkpoint_id";
  static constexpr ParamsForm params_form = ParamsForm::Absent;
  friend bool operator==(const VGetLatestCheckpointIdRPCRequest&, const VGetLatestCheckpointIdRPCRequest&) = default;
};
struct VGetCircuitsDataRPCRequest {
  static constexpr std::string_view method = "vyn_get_circuits_data";
  // The one record here in the EmptyArray form: its "params" is the literal text [], not {} and
  // not left out. Changing it to Absent or removing the line changes the message sent, although
  // the struct would look just as empty.
  static constexpr ParamsForm params_form = ParamsForm::EmptyArray;
  friend bool operator==(const VGetCircuitsDataRPCRequest&, const VGetCircuitsDataRPCRequest&) = default;
};

}  // namespace vyn_prover::local

namespace vyn_core::record {

// Shared by the two hex codecs below for both the JSON value and the debug text, so the two forms
// agree. Taking a span lets it accept the vector of HexBytes and the array of HexArray without a
// copy.
std::string hex_text(std::span<const uint8_t> bytes);
// The second argument separates the two callers: HexBytes passes none and takes whatever length
// the text gives, HexArray passes its N. A failure comes back as a ReadError that the callers pass
// on unchanged.
ReadResult<std::vector<uint8_t>> hex_bytes_from_json(const Json& j, std::optional<size_t> length);

// Lets an "_f" id be an ordinary member of a record: the record's own codec reaches it by type. On
// the wire it is a plain JSON number, so the value 7 looks the same here as in a uint64_t member.
template <>
struct Codec<vyn_prover::local::FieldParam> {
  static void to_json(Json& j, const vyn_prover::local::FieldParam& v) { j = v.value.to_canonical_u64(); }
  static ReadResult<vyn_prover::local::FieldParam> from_json(const Json& j) {
    // Reading as an unsigned 64-bit word first leaves the refusal of wrong types, negative numbers
    // and too large numbers to the integer codec. Its error is handed on as it is.
    auto w = Codec<uint64_t>::from_json(j);
    if (!w) return std::unexpected(std::move(w.error()));
    // The word is reduced before it is stored, so a param that was read holds the canonical word
    // itself. For example 18446744073709551615 becomes 4294967294, which is that number less the
    // modulus 18446744069414584321. A word at or above the modulus is thus accepted and changed,
    // not refused.
    return vyn_prover::local::FieldParam{field::GoldilocksField{field::GoldilocksField{*w}.to_canonical_u64()}};
  }
  // Prints the canonical number, so debug text and JSON show the same id even for a param built
  // from an unreduced word.
  static void debug(std::string& out, const vyn_prover::local::FieldParam& v) { out += std::to_string(v.value.to_canonical_u64()); }
};

// The variable-length half of the pair. A record holding HexBytes accepts a value of any byte
// count here, so a limit on the size has to come from elsewhere, such as the bounds on the whole
// message.
template <>
struct Codec<vyn_prover::local::HexBytes> {
  static void to_json(Json& j, const vyn_prover::local::HexBytes& v) { j = hex_text(v.bytes); }
  static ReadResult<vyn_prover::local::HexBytes> from_json(const Json& j) {
    // nullopt means no expected length. What is left to go wrong is text that does not decode, or
    // a JSON value of another kind.
    auto b = hex_bytes_from_json(j, std::nullopt);
    if (!b) return std::unexpected(std::move(b.error()));
    return vyn_prover::local::HexBytes{std::move(*b)};
  }
  static void debug(std::string& out, const vyn_prover::local::HexBytes& v) { out += hex_text(v.bytes); }
};

// A partial specialization over N, so one definition serves each array length used below: 20, 32
// and 33 bytes. A new length needs no further codec.
template <size_t N>
struct Codec<vyn_prover::local::HexArray<N>> {
  static void to_json(Json& j, const vyn_prover::local::HexArray<N>& v) { j = hex_text(v.bytes); }
  static ReadResult<vyn_prover::local::HexArray<N>> from_json(const Json& j) {
    // N is passed down so that the length is settled before the copy. For HexArray<32> the text
    // has to hold 64 digits.
    auto b = hex_bytes_from_json(j, N);
    if (!b) return std::unexpected(std::move(b.error()));
    vyn_prover::local::HexArray<N> out;
    // The copy writes as many bytes as `b` holds and has no bound of its own. It relies on the
    // reader above having returned exactly N bytes; if that check were dropped, longer text would
    // run past the array and shorter text would leave zeros at the end.
    std::copy(b->begin(), b->end(), out.bytes.begin());
    return out;
  }
  static void debug(std::string& out, const vyn_prover::local::HexArray<N>& v) { out += hex_text(v.bytes); }
};

// A member carried as JSON of its own (records whose types live above this library).
template <>
struct Codec<Json> {
  // Copies the value through untouched, so the member appears in the request as nested JSON and
  // not as a quoted string holding JSON text.
  static void to_json(Json& j, const Json& v) { j = v; }
  // Accepts anything, null included, and cannot fail. The shape of such a member is left for
  // whoever takes it out of the record to check.
  static ReadResult<Json> from_json(const Json& j) { return j; }
  static void debug(std::string& out, const Json& v) { out += v.dump(); }
};

// Records with JSON writers of their own, carried inside the requests.
template <>
struct Codec<varnak2::ProofWithPublicInputs> {
  // Only declared here, but the declaration matters: a specialization must be visible before the
  // first use that would instantiate the general Codec. The requests below hold proofs as members,
  // so moving this below them could make the program ill-formed.
  static void to_json(Json& j, const varnak2::ProofWithPublicInputs& v);
  static ReadResult<varnak2::ProofWithPublicInputs> from_json(const Json& j);
  // Gives debug text for records with a proof inside; like the JSON pair, it is found by type when
  // a record's text is put together from its fields.
  static void debug(std::string& out, const varnak2::ProofWithPublicInputs& v);
};
// Serves the `input` of `VProveContractCallRPCRequest`, the record in this header that holds this
// type directly.
template <>
struct Codec<vyn_exec::vm::ZorvikContractFunctionCircuitInput> {
  static void to_json(Json& j, const vyn_exec::vm::ZorvikContractFunctionCircuitInput& v);
  static ReadResult<vyn_exec::vm::ZorvikContractFunctionCircuitInput> from_json(const Json& j);
  static void debug(std::string& out, const vyn_exec::vm::ZorvikContractFunctionCircuitInput& v);
};
// Serves the secp256k1 signature request. The specialization belongs to the signature type and not
// to the request, so any other record that gains such a member will use the same JSON form.
template <>
struct Codec<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature> {
  static void to_json(Json& j, const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& v);
  static ReadResult<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature> from_json(const Json& j);
  static void debug(std::string& out, const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& v);
};

// Joins the sdc module's own JSON functions to the record system, so that its types can be members
// of a request. The codec adds no format of its own: the shape is decided entirely by the sdc
// functions.
template <>
struct Codec<vyn_prover::sdc::VSoftwareDefinedSignatureInput> {
  // The full qualification is needed. Inside this struct a bare `to_json` would find the static
  // member being defined, which takes two arguments and returns nothing, and the call would not
  // compile.
  static void to_json(Json& j, const vyn_prover::sdc::VSoftwareDefinedSignatureInput& v) { j = vyn_prover::sdc::to_json(v); }
  static ReadResult<vyn_prover::sdc::VSoftwareDefinedSignatureInput> from_json(const Json& j) {
    auto v = vyn_prover::sdc::software_defined_input_from_json(j);
    // The sdc reader reports failures in its own error type. Only its message is kept, moved into
    // the ReadError that the record reader expects, so that a failure in this member surfaces like
    // one in any other.
    if (!v) return read_error(std::move(v.error().message));
    return std::move(*v);
  }
  static void debug(std::string& out, const vyn_prover::sdc::VSoftwareDefinedSignatureInput& v) {
    // A summary, not the whole value: the function's name and the contract id are shown and ".."
    // stands for the rest. Do not parse it or use it to compare two inputs.
    out += "VSoftwareDefinedSignatureInput { fn_def: " + v.fn_def.name + ", contract_id: " + std::to_string(v.contract_id) + ", .. }";
  }
};
// The witness has its own codec beside the definition's because the two are sent at different
// times: the definition when a circuit is registered, the witness when a signature is proved.
template <>
struct Codec<vyn_prover::sdc::VSoftwareDefinedSignatureWitnessInput> {
  static void to_json(Json& j, const vyn_prover::sdc::VSoftwareDefinedSignatureWitnessInput& v) {
    j = vyn_prover::sdc::to_json(v);
  }
  static ReadResult<vyn_prover::sdc::VSoftwareDefinedSignatureWitnessInput> from_json(const Json& j) {
    // Same conversion as for the definition above, with the witness reader. The optional-like
    // result must be tested before it is dereferenced; on failure only the message goes on.
    auto v = vyn_prover::sdc::software_defined_witness_from_json(j);
    if (!v) return read_error(std::move(v.error().message));
    return std::move(*v);
  }
  // The value parameter has no name because nothing of it is printed. The text is fixed, so the
  // witness's contents stay out of debug output, and two different witnesses print alike.
  static void debug(std::string& out, const vyn_prover::sdc::VSoftwareDefinedSignatureWitnessInput&) {
    out += "VSoftwareDefinedSignatureWitnessInput { cfc_input: .. }";
  }
};

}  // namespace vyn_core::record

namespace vyn_prover::local {

// ---- the state-tree and metadata readers ----

struct VCheckpointTreeRootRPCRequest {
  // A default-built record writes 0, which is an ordinary id on the wire and not a marker for the
  // newest checkpoint. The calls for the latest state are records of their own, further down.
  uint64_t checkpoint_id = 0;
  // Static, so `write_request` can read it from the type as P::method, while a visitor over the
  // variant can read it through the value as p.method. For checkpoint 7 the client sends
  // {"jsonrpc":"2.0","method":"vyn_get_checkpoint_tree_root","params":{"checkpoint_id":7},"id":1}.
  static constexpr std::string_view method = "vyn_get_checkpoint_tree_root";
  static constexpr std::string_view record_name = "VCheckpointTreeRootRPCRequest";
  // Lists the members for the record codec, and the tuple's order is the order in the JSON. The
  // alias T in the body is there for VYN_F, as nothing else in it uses the name. The records below
  // follow the same pattern.
  static constexpr auto fields() {
    using T = VCheckpointTreeRootRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  // Compares the data members themselves, not the tuple from `fields()`. A member added to a
  // record but forgotten in `fields()` would therefore still count here, yet be missing from the
  // JSON; the two have to be extended together.
  friend bool operator==(const VCheckpointTreeRootRPCRequest&, const VCheckpointTreeRootRPCRequest&) = default;
};

// For ids below the field's modulus the params text is the same as the plain twin's, and only the
// method string tells the two apart. From the modulus up they differ: 18446744069414584328 is
// written as it stands by the plain record and as 7 by this one.
struct VCheckpointTreeRootFRPCRequest {
  FieldParam checkpoint_id;
  static constexpr std::string_view method = "vyn_get_checkpoint_tree_root_f";
  static constexpr std::string_view record_name = "VCheckpointTreeRootFRPCRequest";
  static constexpr auto fields() {
    using T = VCheckpointTreeRootFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VCheckpointTreeRootFRPCRequest&, const VCheckpointTreeRootFRPCRequest&) = default;
};

// Has the same single member as the checkpoint-root record but is a type of its own. The type
// carries the method string, so sharing one struct between the root calls would leave
// `write_request` unable to choose the method.
struct VUserTreeRootRPCRequest {
  uint64_t checkpoint_id = 0;
  static constexpr std::string_view method = "vyn_get_user_tree_root";
  static constexpr std::string_view record_name = "VUserTreeRootRPCRequest";
  static constexpr auto fields() {
    using T = VUserTreeRootRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VUserTreeRootRPCRequest&, const VUserTreeRootRPCRequest&) = default;
};

// Keeps the member name `checkpoint_id` of the plain twin. The JSON key comes from that name, so
// renaming the member in one twin would change the message.
struct VUserTreeRootFRPCRequest {
  FieldParam checkpoint_id;
  static constexpr std::string_view method = "vyn_get_user_tree_root_f";
  static constexpr std::string_view record_name = "VUserTreeRootFRPCRequest";
  static constexpr auto fields() {
    using T = VUserTreeRootFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VUserTreeRootFRPCRequest&, const VUserTreeRootFRPCRequest&) = default;
};

// Asks for the root of the registration tree, which is not the user tree of the records above. Its
// leaves are addressed below by `leaf_index`, not by `user_id`.
struct VUserRegistrationTreeRootRPCRequest {
  uint64_t checkpoint_id = 0;
  static constexpr std::string_view method = "vyn_get_user_registration_tree_root";
  static constexpr std::string_view record_name = "VUserRegistrationTreeRootRPCRequest";
  static constexpr auto fields() {
    using T = VUserRegistrationTreeRootRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VUserRegistrationTreeRootRPCRequest&, const VUserRegistrationTreeRootRPCRequest&) = default;
};

struct VUserRegistrationTreeRootFRPCRequest {
  FieldParam checkpoint_id;
  static constexpr std::string_view method = "vyn_get_user_registration_tree_root_f";
  static constexpr std::string_view record_name = "VUserRegistrationTreeRootFRPCRequest";
  static constexpr auto fields() {
    using T = VUserRegistrationTreeRootFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VUserRegistrationTreeRootFRPCRequest&, const VUserRegistrationTreeRootFRPCRequest&) = default;
};

// Covers the tree of all contracts at a checkpoint, so no contract id is sent. The function tree
// inside one contract has a separate root call that does take one.
struct VContractTreeRootRPCRequest {
  uint64_t checkpoint_id = 0;
  static constexpr std::string_view method = "vyn_get_contract_tree_root";
  static constexpr std::string_view record_name = "VContractTreeRootRPCRequest";
  static constexpr auto fields() {
    using T = VContractTreeRootRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VContractTreeRootRPCRequest&, const VContractTreeRootRPCRequest&) = default;
};

// Also an implicit-conversion case: given a GoldilocksField `c`, the record is simply {c}, and the
// reduction is left until the value is written or compared.
struct VContractTreeRootFRPCRequest {
  FieldParam checkpoint_id;
  static constexpr std::string_view method = "vyn_get_contract_tree_root_f";
  static constexpr std::string_view record_name = "VContractTreeRootFRPCRequest";
  static constexpr auto fields() {
    using T = VContractTreeRootFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VContractTreeRootFRPCRequest&, const VContractTreeRootFRPCRequest&) = default;
};

// Only the checkpoint is needed for the root; the single deposits are addressed in the leaf and
// proof calls below with a 32-bit `deposit_id`.
struct VDepositTreeRootRPCRequest {
  uint64_t checkpoint_id = 0;
  static constexpr std::string_view method = "vyn_get_deposit_tree_root";
  static constexpr std::string_view record_name = "VDepositTreeRootRPCRequest";
  static constexpr auto fields() {
    using T = VDepositTreeRootRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VDepositTreeRootRPCRequest&, const VDepositTreeRootRPCRequest&) = default;
};

struct VDepositTreeRootFRPCRequest {
  FieldParam checkpoint_id;
  static constexpr std::string_view method = "vyn_get_deposit_tree_root_f";
  static constexpr std::string_view record_name = "VDepositTreeRootFRPCRequest";
  static constexpr auto fields() {
    using T = VDepositTreeRootFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VDepositTreeRootFRPCRequest&, const VDepositTreeRootFRPCRequest&) = default;
};

// Differs from the deposit record in its method alone. As the two are distinct alternatives of
// `RequestParams`, passing one where the other is meant is a type error and not a wrong answer at
// run time.
struct VWithdrawalTreeRootRPCRequest {
  uint64_t checkpoint_id = 0;
  static constexpr std::string_view method = "vyn_get_withdrawal_tree_root";
  static constexpr std::string_view record_name = "VWithdrawalTreeRootRPCRequest";
  static constexpr auto fields() {
    using T = VWithdrawalTreeRootRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VWithdrawalTreeRootRPCRequest&, const VWithdrawalTreeRootRPCRequest&) = default;
};

struct VWithdrawalTreeRootFRPCRequest {
  FieldParam checkpoint_id;
  static constexpr std::string_view method = "vyn_get_withdrawal_tree_root_f";
  static constexpr std::string_view record_name = "VWithdrawalTreeRootFRPCRequest";
  static constexpr auto fields() {
    using T = VWithdrawalTreeRootFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VWithdrawalTreeRootFRPCRequest&, const VWithdrawalTreeRootFRPCRequest&) = default;
};

// Asks for the leaf's contents by the checkpoint's own id. The leaf's hash is a different call,
// which takes a second id for the leaf beside the checkpoint it is read at.
struct VCheckpointLeafDataRPCRequest {
  uint64_t checkpoint_id = 0;
  static constexpr std::string_view method = "vyn_get_checkpoint_leaf_data";
  static constexpr std::string_view record_name = "VCheckpointLeafDataRPCRequest";
  static constexpr auto fields() {
    using T = VCheckpointLeafDataRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VCheckpointLeafDataRPCRequest&, const VCheckpointLeafDataRPCRequest&) = default;
};

struct VCheckpointLeafDataFRPCRequest {
  FieldParam checkpoint_id;
  static constexpr std::string_view method = "vyn_get_checkpoint_leaf_data_f";
  static constexpr std::string_view record_name = "VCheckpointLeafDataFRPCRequest";
  static constexpr auto fields() {
    using T = VCheckpointLeafDataFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VCheckpointLeafDataFRPCRequest&, const VCheckpointLeafDataFRPCRequest&) = default;
};

// For a known checkpoint. `RpcProvider` sends its block-state read to the realm of its own
// `user_id`, so that member has to be set before the call if the user is not 0.
struct VL2BlockStateRPCRequest {
  uint64_t checkpoint_id = 0;
  static constexpr std::string_view method = "vyn_get_l2_block_state";
  static constexpr std::string_view record_name = "VL2BlockStateRPCRequest";
  static constexpr auto fields() {
    using T = VL2BlockStateRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VL2BlockStateRPCRequest&, const VL2BlockStateRPCRequest&) = default;
};

// The reply side does not depend on the twin chosen here: the result type is the T given to
// `RpcProvider::send`, independently of the params type.
struct VL2BlockStateFRPCRequest {
  FieldParam checkpoint_id;
  static constexpr std::string_view method = "vyn_get_l2_block_state_f";
  static constexpr std::string_view record_name = "VL2BlockStateFRPCRequest";
  static constexpr auto fields() {
    using T = VL2BlockStateFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VL2BlockStateFRPCRequest&, const VL2BlockStateFRPCRequest&) = default;
};

// Has no "_f" twin, so an id held as a field element must be turned into its canonical word before
// it is put in here.
struct VCheckpointGlobalStateRootsRPCRequest {
  uint64_t checkpoint_id = 0;
  static constexpr std::string_view method = "vyn_get_checkpoint_global_state_roots";
  static constexpr std::string_view record_name = "VCheckpointGlobalStateRootsRPCRequest";
  static constexpr auto fields() {
    using T = VCheckpointGlobalStateRootsRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VCheckpointGlobalStateRootsRPCRequest&, const VCheckpointGlobalStateRootsRPCRequest&) = default;
};

// Takes the checkpoint alone. The fuller `vyn_get_checkpoint_sync_info` further down also wants a
// realm id, so the two are not interchangeable even though their method names differ only by a
// suffix.
struct VGetCheckpointSyncInfoCompactRPCRequest {
  uint64_t checkpoint_id = 0;
  static constexpr std::string_view method = "vyn_get_checkpoint_sync_info_compact";
  static constexpr std::string_view record_name = "VGetCheckpointSyncInfoCompactRPCRequest";
  static constexpr auto fields() {
    using T = VGetCheckpointSyncInfoCompactRPCRequest;
    return std::tuple{VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VGetCheckpointSyncInfoCompactRPCRequest&, const VGetCheckpointSyncInfoCompactRPCRequest&) = default;
};

struct VUserContractTreeRootRPCRequest {
  uint64_t checkpoint_id = 0;
  // The same type as `checkpoint_id` before it, so swapping the two in a braced initializer
  // compiles and asks for another user at another checkpoint. Naming the members, as in
  // {.checkpoint_id = 7, .user_id = 3}, avoids that.
  uint64_t user_id = 0;
  static constexpr std::string_view method = "vyn_get_user_contract_tree_root";
  static constexpr std::string_view record_name = "VUserContractTreeRootRPCRequest";
  static constexpr auto fields() {
    using T = VUserContractTreeRootRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id)};
  }
  friend bool operator==(const VUserContractTreeRootRPCRequest&, const VUserContractTreeRootRPCRequest&) = default;
};

// Each id is reduced on its own, so one canonical and one unreduced id in the same record still
// compare and print as expected.
struct VUserContractTreeRootFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam user_id;
  static constexpr std::string_view method = "vyn_get_user_contract_tree_root_f";
  static constexpr std::string_view record_name = "VUserContractTreeRootFRPCRequest";
  static constexpr auto fields() {
    using T = VUserContractTreeRootFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id)};
  }
  friend bool operator==(const VUserContractTreeRootFRPCRequest&, const VUserContractTreeRootFRPCRequest&) = default;
};

// `RpcProvider` sends this read to the realm of the user asked about, the `user_id` argument, and
// not to the realm of the provider's own user as it does for the block state.
struct VUserLeafDataRPCRequest {
  uint64_t checkpoint_id = 0;
  uint64_t user_id = 0;
  static constexpr std::string_view method = "vyn_get_user_leaf_data";
  static constexpr std::string_view record_name = "VUserLeafDataRPCRequest";
  static constexpr auto fields() {
    using T = VUserLeafDataRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id)};
  }
  friend bool operator==(const VUserLeafDataRPCRequest&, const VUserLeafDataRPCRequest&) = default;
};

struct VUserLeafDataFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam user_id;
  static constexpr std::string_view method = "vyn_get_user_leaf_data_f";
  static constexpr std::string_view record_name = "VUserLeafDataFRPCRequest";
  static constexpr auto fields() {
    using T = VUserLeafDataFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id)};
  }
  friend bool operator==(const VUserLeafDataFRPCRequest&, const VUserLeafDataFRPCRequest&) = default;
};

// Returns to the caller a hash only; the leaf's contents come from the leaf-data call above with
// the same two ids. Use the same `checkpoint_id` for both when the hash is to be compared with the
// data.
struct VUserTreeLeafHashRPCRequest {
  uint64_t checkpoint_id = 0;
  uint64_t user_id = 0;
  static constexpr std::string_view method = "vyn_get_user_tree_leaf_hash";
  static constexpr std::string_view record_name = "VUserTreeLeafHashRPCRequest";
  static constexpr auto fields() {
    using T = VUserTreeLeafHashRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id)};
  }
  friend bool operator==(const VUserTreeLeafHashRPCRequest&, const VUserTreeLeafHashRPCRequest&) = default;
};

struct VUserTreeLeafHashFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam user_id;
  static constexpr std::string_view method = "vyn_get_user_tree_leaf_hash_f";
  static constexpr std::string_view record_name = "VUserTreeLeafHashFRPCRequest";
  static constexpr auto fields() {
    using T = VUserTreeLeafHashFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id)};
  }
  friend bool operator==(const VUserTreeLeafHashFRPCRequest&, const VUserTreeLeafHashFRPCRequest&) = default;
};

// One step of a longer path in `RpcProvider`: its user-tree proof joins a realm's proof of the
// user's leaf with the coordinator's proof of the realm's sub-tree, and the joined proof is
// checked before it is returned.
struct VUserTreeMerkleProofRPCRequest {
  uint64_t checkpoint_id = 0;
  uint64_t user_id = 0;
  static constexpr std::string_view method = "vyn_get_user_tree_merkle_proof";
  static constexpr std::string_view record_name = "VUserTreeMerkleProofRPCRequest";
  static constexpr auto fields() {
    using T = VUserTreeMerkleProofRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id)};
  }
  friend bool operator==(const VUserTreeMerkleProofRPCRequest&, const VUserTreeMerkleProofRPCRequest&) = default;
};

struct VUserTreeMerkleProofFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam user_id;
  static constexpr std::string_view method = "vyn_get_user_tree_merkle_proof_f";
  static constexpr std::string_view record_name = "VUserTreeMerkleProofFRPCRequest";
  static constexpr auto fields() {
    using T = VUserTreeMerkleProofFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id)};
  }
  friend bool operator==(const VUserTreeMerkleProofFRPCRequest&, const VUserTreeMerkleProofFRPCRequest&) = default;
};

// Addresses the state tree of one user within one contract, hence three ids. The user's contract
// tree, one level up, is the call `vyn_get_user_contract_tree_root`, and needs no contract.
struct VUserContractStateTreeRootRPCRequest {
  uint64_t checkpoint_id = 0;
  uint64_t user_id = 0;
  // 32 bits wide in the tree calls, unlike the 64-bit `contract_id` of the leaf-data and code
  // calls. A caller holding the wide form has to narrow it, and braces refuse that without a cast
  // unless the value is a constant that fits.
  uint32_t contract_id = 0;
  static constexpr std::string_view method = "vyn_get_user_contract_state_tree_root";
  static constexpr std::string_view record_name = "VUserContractStateTreeRootRPCRequest";
  static constexpr auto fields() {
    using T = VUserContractStateTreeRootRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id), VYN_F(contract_id)};
  }
  friend bool operator==(const VUserContractStateTreeRootRPCRequest&, const VUserContractStateTreeRootRPCRequest&) = default;
};

struct VUserContractStateTreeRootFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam user_id;
  // As a field element this id loses the 32-bit limit that the plain twin has in its type:
  // 4294967296 fits here and not there. Any such range has to be kept by the caller.
  FieldParam contract_id;
  static constexpr std::string_view method = "vyn_get_user_contract_state_tree_root_f";
  static constexpr std::string_view record_name = "VUserContractStateTreeRootFRPCRequest";
  static constexpr auto fields() {
    using T = VUserContractStateTreeRootFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id), VYN_F(contract_id)};
  }
  friend bool operator==(const VUserContractStateTreeRootFRPCRequest&, const VUserContractStateTreeRootFRPCRequest&) = default;
};

// Here `contract_id` picks the leaf in the user's contract tree; in the state-tree calls the same
// three ids pick a whole tree.
struct VUserContractTreeLeafHashRPCRequest {
  uint64_t checkpoint_id = 0;
  uint64_t user_id = 0;
  uint32_t contract_id = 0;
  static constexpr std::string_view method = "vyn_get_user_contract_tree_leaf_hash";
  static constexpr std::string_view record_name = "VUserContractTreeLeafHashRPCRequest";
  static constexpr auto fields() {
    using T = VUserContractTreeLeafHashRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id), VYN_F(contract_id)};
  }
  friend bool operator==(const VUserContractTreeLeafHashRPCRequest&, const VUserContractTreeLeafHashRPCRequest&) = default;
};

struct VUserContractTreeLeafHashFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam user_id;
  FieldParam contract_id;
  static constexpr std::string_view method = "vyn_get_user_contract_tree_leaf_hash_f";
  static constexpr std::string_view record_name = "VUserContractTreeLeafHashFRPCRequest";
  static constexpr auto fields() {
    using T = VUserContractTreeLeafHashFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id), VYN_F(contract_id)};
  }
  friend bool operator==(const VUserContractTreeLeafHashFRPCRequest&, const VUserContractTreeLeafHashFRPCRequest&) = default;
};

// Carries the same ids as the leaf-hash call. A proof and a hash fetched separately belong
// together only if all three ids agree, the checkpoint included.
struct VUserContractTreeMerkleProofRPCRequest {
  uint64_t checkpoint_id = 0;
  uint64_t user_id = 0;
  uint32_t contract_id = 0;
  static constexpr std::string_view method = "vyn_get_user_contract_tree_merkle_proof";
  static constexpr std::string_view record_name = "VUserContractTreeMerkleProofRPCRequest";
  static constexpr auto fields() {
    using T = VUserContractTreeMerkleProofRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id), VYN_F(contract_id)};
  }
  friend bool operator==(const VUserContractTreeMerkleProofRPCRequest&, const VUserContractTreeMerkleProofRPCRequest&) = default;
};

struct VUserContractTreeMerkleProofFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam user_id;
  FieldParam contract_id;
  static constexpr std::string_view method = "vyn_get_user_contract_tree_merkle_proof_f";
  static constexpr std::string_view record_name = "VUserContractTreeMerkleProofFRPCRequest";
  static constexpr auto fields() {
    using T = VUserContractTreeMerkleProofFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id), VYN_F(contract_id)};
  }
  friend bool operator==(const VUserContractTreeMerkleProofFRPCRequest&, const VUserContractTreeMerkleProofFRPCRequest&) = default;
};

// Four of the five members are unsigned integers that convert into one another, so a wrong order
// in the braces can go unnoticed. The order matches the parameters of the provider's reader of the
// same name.
struct VUserContractStateTreeLeafHashRPCRequest {
  uint64_t checkpoint_id = 0;
  uint64_t user_id = 0;
  uint32_t contract_id = 0;
  // The caller must supply the height of the contract's state tree.
  // `RpcProvider::get_contract_state_tree_height` obtains it from the contract's code definition.
  // In a binary tree of height 3 the leaves are 0 to 7, so `leaf_id` has to fit the height given.
  uint8_t height = 0;
  uint64_t leaf_id = 0;
  static constexpr std::string_view method = "vyn_get_user_contract_state_tree_leaf_hash";
  static constexpr std::string_view record_name = "VUserContractStateTreeLeafHashRPCRequest";
  static constexpr auto fields() {
    using T = VUserContractStateTreeLeafHashRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id), VYN_F(contract_id), VYN_F(height), VYN_F(leaf_id)};
  }
  friend bool operator==(const VUserContractStateTreeLeafHashRPCRequest&, const VUserContractStateTreeLeafHashRPCRequest&) = default;
};

struct VUserContractStateTreeLeafHashFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam user_id;
  FieldParam contract_id;
  // Stays a plain byte among field elements, because it is a size and not an id. It is therefore
  // not reduced on reading, and a number above 255 does not fit.
  uint8_t height = 0;
  FieldParam leaf_id;
  static constexpr std::string_view method = "vyn_get_user_contract_state_tree_leaf_hash_f";
  static constexpr std::string_view record_name = "VUserContractStateTreeLeafHashFRPCRequest";
  static constexpr auto fields() {
    using T = VUserContractStateTreeLeafHashFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id), VYN_F(contract_id), VYN_F(height), VYN_F(leaf_id)};
  }
  friend bool operator==(const VUserContractStateTreeLeafHashFRPCRequest&, const VUserContractStateTreeLeafHashFRPCRequest&) = default;
};

// Takes the same five members as the leaf-hash call, height included. If the height used for the
// two calls differs, they describe trees of different shapes.
struct VUserContractStateTreeMerkleProofRPCRequest {
  uint64_t checkpoint_id = 0;
  uint64_t user_id = 0;
  uint32_t contract_id = 0;
  uint8_t height = 0;
  uint64_t leaf_id = 0;
  static constexpr std::string_view method = "vyn_get_user_contract_state_tree_merkle_proof";
  static constexpr std::string_view record_name = "VUserContractStateTreeMerkleProofRPCRequest";
  static constexpr auto fields() {
    using T = VUserContractStateTreeMerkleProofRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id), VYN_F(contract_id), VYN_F(height), VYN_F(leaf_id)};
  }
  friend bool operator==(const VUserContractStateTreeMerkleProofRPCRequest&, const VUserContractStateTreeMerkleProofRPCRequest&) = default;
};

struct VUserContractStateTreeMerkleProofFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam user_id;
  FieldParam contract_id;
  uint8_t height = 0;
  // Last in `fields()` too, after the plain `height`. The field elements and the byte are written
  // side by side as numbers, so the JSON gives no sign of which member is which kind.
  FieldParam leaf_id;
  static constexpr std::string_view method = "vyn_get_user_contract_state_tree_merkle_proof_f";
  static constexpr std::string_view record_name = "VUserContractStateTreeMerkleProofFRPCRequest";
  static constexpr auto fields() {
    using T = VUserContractStateTreeMerkleProofFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id), VYN_F(contract_id), VYN_F(height), VYN_F(leaf_id)};
  }
  friend bool operator==(const VUserContractStateTreeMerkleProofFRPCRequest&, const VUserContractStateTreeMerkleProofFRPCRequest&) = default;
};

struct VUserRegistrationTreeLeafHashRPCRequest {
  uint64_t checkpoint_id = 0;
  // A position in the registration tree, not a user id. Both are 64-bit numbers, so the compiler
  // does not tell them apart.
  uint64_t leaf_index = 0;
  static constexpr std::string_view method = "vyn_get_user_registration_tree_leaf_hash";
  static constexpr std::string_view record_name = "VUserRegistrationTreeLeafHashRPCRequest";
  static constexpr auto fields() {
    using T = VUserRegistrationTreeLeafHashRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(leaf_index)};
  }
  friend bool operator==(const VUserRegistrationTreeLeafHashRPCRequest&, const VUserRegistrationTreeLeafHashRPCRequest&) = default;
};

struct VUserRegistrationTreeLeafHashFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam leaf_index;
  static constexpr std::string_view method = "vyn_get_user_registration_tree_leaf_hash_f";
  static constexpr std::string_view record_name = "VUserRegistrationTreeLeafHashFRPCRequest";
  static constexpr auto fields() {
    using T = VUserRegistrationTreeLeafHashFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(leaf_index)};
  }
  friend bool operator==(const VUserRegistrationTreeLeafHashFRPCRequest&, const VUserRegistrationTreeLeafHashFRPCRequest&) = default;
};

// The record only names the leaf; checking the proof that comes back against a root is work for
// the caller, who can get a root for the same checkpoint from the registration-tree root call.
struct VUserRegistrationTreeMerkleProofRPCRequest {
  uint64_t checkpoint_id = 0;
  uint64_t leaf_index = 0;
  static constexpr std::string_view method = "vyn_get_user_registration_tree_merkle_proof";
  static constexpr std::string_view record_name = "VUserRegistrationTreeMerkleProofRPCRequest";
  static constexpr auto fields() {
    using T = VUserRegistrationTreeMerkleProofRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(leaf_index)};
  }
  friend bool operator==(const VUserRegistrationTreeMerkleProofRPCRequest&, const VUserRegistrationTreeMerkleProofRPCRequest&) = default;
};

struct VUserRegistrationTreeMerkleProofFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam leaf_index;
  static constexpr std::string_view method = "vyn_get_user_registration_tree_merkle_proof_f";
  static constexpr std::string_view record_name = "VUserRegistrationTreeMerkleProofFRPCRequest";
  static constexpr auto fields() {
    using T = VUserRegistrationTreeMerkleProofFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(leaf_index)};
  }
  friend bool operator==(const VUserRegistrationTreeMerkleProofFRPCRequest&, const VUserRegistrationTreeMerkleProofFRPCRequest&) = default;
};

// Asks for part of the user tree, between two levels, instead of a full path. The provider has a
// reader of the same name, and its full user-tree proof includes the coordinator's proof of a
// realm's sub-tree. This record has no "_f" twin.
struct VUserSubTreeMerkleProofRPCRequest {
  uint64_t checkpoint_id = 0;
  // `root_level` comes before `leaf_level`, here and in the provider's reader. Both are bytes, so
  // exchanging them compiles.
  uint8_t root_level = 0;
  uint8_t leaf_level = 0;
  uint64_t leaf_index = 0;
  static constexpr std::string_view method = "vyn_get_user_sub_tree_merkle_proof";
  static constexpr std::string_view record_name = "VUserSubTreeMerkleProofRPCRequest";
  static constexpr auto fields() {
    using T = VUserSubTreeMerkleProofRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(root_level), VYN_F(leaf_level), VYN_F(leaf_index)};
  }
  friend bool operator==(const VUserSubTreeMerkleProofRPCRequest&, const VUserSubTreeMerkleProofRPCRequest&) = default;
};

// The tree of the functions of one contract, hence the contract id beside the checkpoint. It is
// the upper half of the address that the function leaf calls below complete with `function_id`.
struct VContractFunctionTreeRootRPCRequest {
  uint64_t checkpoint_id = 0;
  uint32_t contract_id = 0;
  static constexpr std::string_view method = "vyn_get_contract_function_tree_root";
  static constexpr std::string_view record_name = "VContractFunctionTreeRootRPCRequest";
  static constexpr auto fields() {
    using T = VContractFunctionTreeRootRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(contract_id)};
  }
  friend bool operator==(const VContractFunctionTreeRootRPCRequest&, const VContractFunctionTreeRootRPCRequest&) = default;
};

struct VContractFunctionTreeRootFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam contract_id;
  static constexpr std::string_view method = "vyn_get_contract_function_tree_root_f";
  static constexpr std::string_view record_name = "VContractFunctionTreeRootFRPCRequest";
  static constexpr auto fields() {
    using T = VContractFunctionTreeRootFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(contract_id)};
  }
  friend bool operator==(const VContractFunctionTreeRootFRPCRequest&, const VContractFunctionTreeRootFRPCRequest&) = default;
};

// The contract is a leaf here, not a tree: with the same two ids the function-tree root call above
// treats it as the owner of a tree.
struct VContractTreeLeafHashRPCRequest {
  uint64_t checkpoint_id = 0;
  uint32_t contract_id = 0;
  static constexpr std::string_view method = "vyn_get_contract_tree_leaf_hash";
  static constexpr std::string_view record_name = "VContractTreeLeafHashRPCRequest";
  static constexpr auto fields() {
    using T = VContractTreeLeafHashRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(contract_id)};
  }
  friend bool operator==(const VContractTreeLeafHashRPCRequest&, const VContractTreeLeafHashRPCRequest&) = default;
};

struct VContractTreeLeafHashFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam contract_id;
  static constexpr std::string_view method = "vyn_get_contract_tree_leaf_hash_f";
  static constexpr std::string_view record_name = "VContractTreeLeafHashFRPCRequest";
  static constexpr auto fields() {
    using T = VContractTreeLeafHashFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(contract_id)};
  }
  friend bool operator==(const VContractTreeLeafHashFRPCRequest&, const VContractTreeLeafHashFRPCRequest&) = default;
};

// Proves the contract's leaf in the tree of all contracts. A proof that a function belongs to the
// contract is a separate call, with one id more.
struct VContractTreeMerkleProofRPCRequest {
  uint64_t checkpoint_id = 0;
  uint32_t contract_id = 0;
  static constexpr std::string_view method = "vyn_get_contract_tree_merkle_proof";
  static constexpr std::string_view record_name = "VContractTreeMerkleProofRPCRequest";
  static constexpr auto fields() {
    using T = VContractTreeMerkleProofRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(contract_id)};
  }
  friend bool operator==(const VContractTreeMerkleProofRPCRequest&, const VContractTreeMerkleProofRPCRequest&) = default;
};

struct VContractTreeMerkleProofFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam contract_id;
  static constexpr std::string_view method = "vyn_get_contract_tree_merkle_proof_f";
  static constexpr std::string_view record_name = "VContractTreeMerkleProofFRPCRequest";
  static constexpr auto fields() {
    using T = VContractTreeMerkleProofFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(contract_id)};
  }
  friend bool operator==(const VContractTreeMerkleProofFRPCRequest&, const VContractTreeMerkleProofFRPCRequest&) = default;
};

struct VContractFunctionTreeLeafHashRPCRequest {
  uint64_t checkpoint_id = 0;
  uint32_t contract_id = 0;
  // Both ids are 32 bits wide, so the compiler accepts them in either order; contract first, then
  // function, is the order of the members, of the JSON and of the provider's readers.
  uint32_t function_id = 0;
  static constexpr std::string_view method = "vyn_get_contract_function_tree_leaf_hash";
  static constexpr std::string_view record_name = "VContractFunctionTreeLeafHashRPCRequest";
  static constexpr auto fields() {
    using T = VContractFunctionTreeLeafHashRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(contract_id), VYN_F(function_id)};
  }
  friend bool operator==(const VContractFunctionTreeLeafHashRPCRequest&, const VContractFunctionTreeLeafHashRPCRequest&) = default;
};

// With field elements all three members have one type, checkpoint included, so unlike in the plain
// twin not even a narrowing error hints at a wrong order.
struct VContractFunctionTreeLeafHashFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam contract_id;
  FieldParam function_id;
  static constexpr std::string_view method = "vyn_get_contract_function_tree_leaf_hash_f";
  static constexpr std::string_view record_name = "VContractFunctionTreeLeafHashFRPCRequest";
  static constexpr auto fields() {
    using T = VContractFunctionTreeLeafHashFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(contract_id), VYN_F(function_id)};
  }
  friend bool operator==(const VContractFunctionTreeLeafHashFRPCRequest&, const VContractFunctionTreeLeafHashFRPCRequest&) = default;
};

struct VContractFunctionTreeMerkleProofRPCRequest {
  uint64_t checkpoint_id = 0;
  uint32_t contract_id = 0;
  uint32_t function_id = 0;
  static constexpr std::string_view method = "vyn_get_contract_function_tree_merkle_proof";
  static constexpr std::string_view record_name = "VContractFunctionTreeMerkleProofRPCRequest";
  static constexpr auto fields() {
    using T = VContractFunctionTreeMerkleProofRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(contract_id), VYN_F(function_id)};
  }
  friend bool operator==(const VContractFunctionTreeMerkleProofRPCRequest&, const VContractFunctionTreeMerkleProofRPCRequest&) = default;
};

struct VContractFunctionTreeMerkleProofFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam contract_id;
  FieldParam function_id;
  static constexpr std::string_view method = "vyn_get_contract_function_tree_merkle_proof_f";
  static constexpr std::string_view record_name = "VContractFunctionTreeMerkleProofFRPCRequest";
  static constexpr auto fields() {
    using T = VContractFunctionTreeMerkleProofFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(contract_id), VYN_F(function_id)};
  }
  friend bool operator==(const VContractFunctionTreeMerkleProofFRPCRequest&, const VContractFunctionTreeMerkleProofFRPCRequest&) = default;
};

struct VDepositTreeLeafHashRPCRequest {
  uint64_t checkpoint_id = 0;
  // 32 bits as a leaf of the deposit tree. The claim request further down carries a `deposit_id`
  // of 64 bits, so the value can be widened from here to there but not the other way without a
  // range check.
  uint32_t deposit_id = 0;
  static constexpr std::string_view method = "vyn_get_deposit_tree_leaf_hash";
  static constexpr std::string_view record_name = "VDepositTreeLeafHashRPCRequest";
  static constexpr auto fields() {
    using T = VDepositTreeLeafHashRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(deposit_id)};
  }
  friend bool operator==(const VDepositTreeLeafHashRPCRequest&, const VDepositTreeLeafHashRPCRequest&) = default;
};

struct VDepositTreeLeafHashFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam deposit_id;
  static constexpr std::string_view method = "vyn_get_deposit_tree_leaf_hash_f";
  static constexpr std::string_view record_name = "VDepositTreeLeafHashFRPCRequest";
  static constexpr auto fields() {
    using T = VDepositTreeLeafHashFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(deposit_id)};
  }
  friend bool operator==(const VDepositTreeLeafHashFRPCRequest&, const VDepositTreeLeafHashFRPCRequest&) = default;
};

struct VDepositTreeMerkleProofRPCRequest {
  uint64_t checkpoint_id = 0;
  uint32_t deposit_id = 0;
  static constexpr std::string_view method = "vyn_get_deposit_tree_merkle_proof";
  static constexpr std::string_view record_name = "VDepositTreeMerkleProofRPCRequest";
  static constexpr auto fields() {
    using T = VDepositTreeMerkleProofRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(deposit_id)};
  }
  friend bool operator==(const VDepositTreeMerkleProofRPCRequest&, const VDepositTreeMerkleProofRPCRequest&) = default;
};

struct VDepositTreeMerkleProofFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam deposit_id;
  static constexpr std::string_view method = "vyn_get_deposit_tree_merkle_proof_f";
  static constexpr std::string_view record_name = "VDepositTreeMerkleProofFRPCRequest";
  static constexpr auto fields() {
    using T = VDepositTreeMerkleProofFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(deposit_id)};
  }
  friend bool operator==(const VDepositTreeMerkleProofFRPCRequest&, const VDepositTreeMerkleProofFRPCRequest&) = default;
};

// Follows the deposit pair with its own member name. The key in the JSON is "withdrawal_id", so
// the deposit record could not be reused even with another method string.
struct VWithdrawalTreeLeafHashRPCRequest {
  uint64_t checkpoint_id = 0;
  uint32_t withdrawal_id = 0;
  static constexpr std::string_view method = "vyn_get_withdrawal_tree_leaf_hash";
  static constexpr std::string_view record_name = "VWithdrawalTreeLeafHashRPCRequest";
  static constexpr auto fields() {
    using T = VWithdrawalTreeLeafHashRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(withdrawal_id)};
  }
  friend bool operator==(const VWithdrawalTreeLeafHashRPCRequest&, const VWithdrawalTreeLeafHashRPCRequest&) = default;
};

struct VWithdrawalTreeLeafHashFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam withdrawal_id;
  static constexpr std::string_view method = "vyn_get_withdrawal_tree_leaf_hash_f";
  static constexpr std::string_view record_name = "VWithdrawalTreeLeafHashFRPCRequest";
  static constexpr auto fields() {
    using T = VWithdrawalTreeLeafHashFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(withdrawal_id)};
  }
  friend bool operator==(const VWithdrawalTreeLeafHashFRPCRequest&, const VWithdrawalTreeLeafHashFRPCRequest&) = default;
};

struct VWithdrawalTreeMerkleProofRPCRequest {
  uint64_t checkpoint_id = 0;
  uint32_t withdrawal_id = 0;
  static constexpr std::string_view method = "vyn_get_withdrawal_tree_merkle_proof";
  static constexpr std::string_view record_name = "VWithdrawalTreeMerkleProofRPCRequest";
  static constexpr auto fields() {
    using T = VWithdrawalTreeMerkleProofRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(withdrawal_id)};
  }
  friend bool operator==(const VWithdrawalTreeMerkleProofRPCRequest&, const VWithdrawalTreeMerkleProofRPCRequest&) = default;
};

// Reads and writes like its plain twin for small ids. As a rule of thumb, choose it when the ids
// are already field elements, so that nothing has to be converted before the call.
struct VWithdrawalTreeMerkleProofFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam withdrawal_id;
  static constexpr std::string_view method = "vyn_get_withdrawal_tree_merkle_proof_f";
  static constexpr std::string_view record_name = "VWithdrawalTreeMerkleProofFRPCRequest";
  static constexpr auto fields() {
    using T = VWithdrawalTreeMerkleProofFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(withdrawal_id)};
  }
  friend bool operator==(const VWithdrawalTreeMerkleProofFRPCRequest&, const VWithdrawalTreeMerkleProofFRPCRequest&) = default;
};

struct VCheckpointTreeLeafHashRPCRequest {
  uint64_t checkpoint_id = 0;
  // The checkpoint whose leaf is wanted, while `checkpoint_id` says at which checkpoint the tree
  // is read. To look up checkpoint 5 in the tree as it stood at 9, send checkpoint_id 9 and
  // leaf_checkpoint_id 5.
  uint64_t leaf_checkpoint_id = 0;
  static constexpr std::string_view method = "vyn_get_checkpoint_tree_leaf_hash";
  static constexpr std::string_view record_name = "VCheckpointTreeLeafHashRPCRequest";
  static constexpr auto fields() {
    using T = VCheckpointTreeLeafHashRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(leaf_checkpoint_id)};
  }
  friend bool operator==(const VCheckpointTreeLeafHashRPCRequest&, const VCheckpointTreeLeafHashRPCRequest&) = default;
};

struct VCheckpointTreeLeafHashFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam leaf_checkpoint_id;
  static constexpr std::string_view method = "vyn_get_checkpoint_tree_leaf_hash_f";
  static constexpr std::string_view record_name = "VCheckpointTreeLeafHashFRPCRequest";
  static constexpr auto fields() {
    using T = VCheckpointTreeLeafHashFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(leaf_checkpoint_id)};
  }
  friend bool operator==(const VCheckpointTreeLeafHashFRPCRequest&, const VCheckpointTreeLeafHashFRPCRequest&) = default;
};

// Uses the same two ids as the leaf-hash call, and again they are of one type: exchanged, they
// would ask about the later checkpoint in the earlier tree.
struct VCheckpointTreeMerkleProofRPCRequest {
  uint64_t checkpoint_id = 0;
  uint64_t leaf_checkpoint_id = 0;
  static constexpr std::string_view method = "vyn_get_checkpoint_tree_merkle_proof";
  static constexpr std::string_view record_name = "VCheckpointTreeMerkleProofRPCRequest";
  static constexpr auto fields() {
    using T = VCheckpointTreeMerkleProofRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(leaf_checkpoint_id)};
  }
  friend bool operator==(const VCheckpointTreeMerkleProofRPCRequest&, const VCheckpointTreeMerkleProofRPCRequest&) = default;
};

struct VCheckpointTreeMerkleProofFRPCRequest {
  FieldParam checkpoint_id;
  FieldParam leaf_checkpoint_id;
  static constexpr std::string_view method = "vyn_get_checkpoint_tree_merkle_proof_f";
  static constexpr std::string_view record_name = "VCheckpointTreeMerkleProofFRPCRequest";
  static constexpr auto fields() {
    using T = VCheckpointTreeMerkleProofFRPCRequest;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(leaf_checkpoint_id)};
  }
  friend bool operator==(const VCheckpointTreeMerkleProofFRPCRequest&, const VCheckpointTreeMerkleProofFRPCRequest&) = default;
};

struct VContractLeafDataRPCRequest {
  // The only parameter: the request names no checkpoint, so it cannot ask for the leaf as it stood
  // at a given one. The id is 64 bits wide here.
  uint64_t contract_id = 0;
  static constexpr std::string_view method = "vyn_get_contract_leaf_data";
  static constexpr std::string_view record_name = "VContractLeafDataRPCRequest";
  static constexpr auto fields() {
    using T = VContractLeafDataRPCRequest;
    return std::tuple{VYN_F(contract_id)};
  }
  friend bool operator==(const VContractLeafDataRPCRequest&, const VContractLeafDataRPCRequest&) = default;
};

struct VContractLeafDataFRPCRequest {
  FieldParam contract_id;
  static constexpr std::string_view method = "vyn_get_contract_leaf_data_f";
  static constexpr std::string_view record_name = "VContractLeafDataFRPCRequest";
  static constexpr auto fields() {
    using T = VContractLeafDataFRPCRequest;
    return std::tuple{VYN_F(contract_id)};
  }
  friend bool operator==(const VContractLeafDataFRPCRequest&, const VContractLeafDataFRPCRequest&) = default;
};

struct VContractCodeDefinitionRPCRequest {
  uint64_t contract_id = 0;
  static constexpr std::string_view method = "vyn_get_contract_code_definition";
  static constexpr std::string_view record_name = "VContractCodeDefinitionRPCRequest";
  static constexpr auto fields() {
    using T = VContractCodeDefinitionRPCRequest;
    return std::tuple{VYN_F(contract_id)};
  }
  friend bool operator==(const VContractCodeDefinitionRPCRequest&, const VContractCodeDefinitionRPCRequest&) = default;
};

struct VContractCodeDefinitionFRPCRequest {
  // As in the other twins a word above the modulus is reduced on reading, so the id looked up can
  // differ from the number in the text.
  FieldParam contract_id;
  static constexpr std::string_view method = "vyn_get_contract_code_definition_f";
  static constexpr std::string_view record_name = "VContractCodeDefinitionFRPCRequest";
  static constexpr auto fields() {
    using T = VContractCodeDefinitionFRPCRequest;
    return std::tuple{VYN_F(contract_id)};
  }
  friend bool operator==(const VContractCodeDefinitionFRPCRequest&, const VContractCodeDefinitionFRPCRequest&) = default;
};

// Written as {}.
struct VLatestCheckpointTreeRootRPCRequest {
  static constexpr std::string_view method = "vyn_get_latest_checkpoint_tree_root";
  static constexpr std::string_view record_name = "VLatestCheckpointTreeRootRPCRequest";
  // An empty tuple makes the record codec write {}. As the struct declares no `params_form`, it
  // counts as an Object, so "params" is present and empty, unlike in the Absent records near the
  // top.
  static constexpr auto fields() { return std::tuple{}; }
  friend bool operator==(const VLatestCheckpointTreeRootRPCRequest&, const VLatestCheckpointTreeRootRPCRequest&) = default;
};

// Written as {}.
struct VLatestL2BlockStateRPCRequest {
  static constexpr std::string_view method = "vyn_get_latest_l2_block_state";
  static constexpr std::string_view record_name = "VLatestL2BlockStateRPCRequest";
  // Must stay although it lists nothing: the Object form sends the record through
  // `to_json_string`, which works from the field list. Without it the type could not be written.
  static constexpr auto fields() { return std::tuple{}; }
  friend bool operator==(const VLatestL2BlockStateRPCRequest&, const VLatestL2BlockStateRPCRequest&) = default;
};

// ---- user operations and the network's other methods ----

struct VRegisterUserRPCRequest {
  // Registration takes the full key info, while looking up the id afterwards takes only a hash, as
  // the next record shows. The types differ, so one cannot be passed for the other.
  ZKPublicKeyInfo public_key;
  static constexpr std::string_view method = "vyn_register_user";
  static constexpr std::string_view record_name = "VRegisterUserRPCRequest";
  static constexpr auto fields() {
    using T = VRegisterUserRPCRequest;
    return std::tuple{VYN_F(public_key)};
  }
  friend bool operator==(const VRegisterUserRPCRequest&, const VRegisterUserRPCRequest&) = default;
};

struct VGetUserIdRPCRequest {
  // A hash, written by the hash type's own codec. `RpcProvider::get_user_id` takes the same type
  // and runs under the longer state-read time-out, not the default one.
  VHashOut public_key;
  static constexpr std::string_view method = "vyn_get_user_id";
  static constexpr std::string_view record_name = "VGetUserIdRPCRequest";
  static constexpr auto fields() {
    using T = VGetUserIdRPCRequest;
    return std::tuple{VYN_F(public_key)};
  }
  friend bool operator==(const VGetUserIdRPCRequest&, const VGetUserIdRPCRequest&) = default;
};

struct VDeployContractRPCRequest {
  // The whole deployment is nested under one key, so the params read {"deploy_contract":{...}}.
  // Flattening it would change the message.
  VBCDeployContract deploy_contract;
  static constexpr std::string_view method = "vyn_deploy_contract";
  static constexpr std::string_view record_name = "VDeployContractRPCRequest";
  static constexpr auto fields() {
    using T = VDeployContractRPCRequest;
    return std::tuple{VYN_F(deploy_contract)};
  }
  friend bool operator==(const VDeployContractRPCRequest&, const VDeployContractRPCRequest&) = default;
};

struct VSubmitEndCapRPCRequest {
  // Everything but the proof; the proof travels beside it as its own member. `RpcProvider` sends
  // the request to the realm of its own `user_id`, so the provider has to be set to the submitting
  // user first.
  SubmitUserEndCapNonProofInput user_ec_input;
  // Written and read by the codec specialized above, not by a field list of its own. It is held by
  // value, so copying the request copies the proof; moving it into the call avoids that.
  ProofWithPublicInputs proof;
  static constexpr std::string_view method = "vyn_submit_user_end_cap";
  static constexpr std::string_view record_name = "VSubmitEndCapRPCRequest";
  static constexpr auto fields() {
    using T = VSubmitEndCapRPCRequest;
    return std::tuple{VYN_F(user_ec_input), VYN_F(proof)};
  }
  friend bool operator==(const VSubmitEndCapRPCRequest&, const VSubmitEndCapRPCRequest&) = default;
};

struct VSubmitGutaRPCRequest {
  // Has the same split as the end-cap request: data without the proof first, then the proof. The
  // type of this member and the method are what set them apart.
  SubmitGUTARealmResultAPINoProofInput input;
  ProofWithPublicInputs proof;
  static constexpr std::string_view method = "vyn_submit_guta";
  static constexpr std::string_view record_name = "VSubmitGutaRPCRequest";
  static constexpr auto fields() {
    using T = VSubmitGutaRPCRequest;
    return std::tuple{VYN_F(input), VYN_F(proof)};
  }
  friend bool operator==(const VSubmitGutaRPCRequest&, const VSubmitGutaRPCRequest&) = default;
};

struct VGetCheckpointSyncInfoRPCRequest {
  // 32 bits here, while the realm ids of the configuration structs are 64 bits wide. A configured
  // id has to be brought into this range before the call. It comes before the checkpoint, the
  // reverse of the usual order in the tree calls.
  uint32_t realm_id = 0;
  uint64_t checkpoint_id = 0;
  static constexpr std::string_view method = "vyn_get_checkpoint_sync_info";
  static constexpr std::string_view record_name = "VGetCheckpointSyncInfoRPCRequest";
  static constexpr auto fields() {
    using T = VGetCheckpointSyncInfoRPCRequest;
    return std::tuple{VYN_F(realm_id), VYN_F(checkpoint_id)};
  }
  friend bool operator==(const VGetCheckpointSyncInfoRPCRequest&, const VGetCheckpointSyncInfoRPCRequest&) = default;
};

struct VTokenTransferRPCRequest {
  uint64_t user_id = 0;
  // The receiving user's id, of the same type as the sender's `user_id` and the two numbers below.
  // With four equal types in a row, naming the members in the initializer is the way to keep them
  // apart.
  uint64_t to = 0;
  uint64_t value = 0;
  uint64_t nonce = 0;
  HexBytes signature_proof;
  // The one method string in these records without the "vyn_" prefix. It goes on the wire exactly
  // as written, so it must not be brought into line with the others on this side alone.
  static constexpr std::string_view method = "TokenTransfer";
  static constexpr std::string_view record_name = "VTokenTransferRPCRequest";
  static constexpr auto fields() {
    using T = VTokenTransferRPCRequest;
    return std::tuple{VYN_F(user_id), VYN_F(to), VYN_F(value), VYN_F(nonce), VYN_F(signature_proof)};
  }
  friend bool operator==(const VTokenTransferRPCRequest&, const VTokenTransferRPCRequest&) = default;
};

struct VClaimDepositRPCRequest {
  uint64_t user_id = 0;
  uint64_t deposit_id = 0;
  uint64_t value = 0;
  // 32 bytes, so 64 hexadecimal digits in the JSON; the codec leaves the order of the bytes as it
  // finds it in the array.
  HexArray<32> txid;
  // 33 bytes, 66 digits. It is a different type from `txid`, so the two cannot be exchanged by
  // mistake.
  HexArray<33> public_key;
  HexBytes signature_proof;
  static constexpr std::string_view method = "vyn_claim_deposit";
  static constexpr std::string_view record_name = "VClaimDepositRPCRequest";
  static constexpr auto fields() {
    using T = VClaimDepositRPCRequest;
    return std::tuple{VYN_F(user_id), VYN_F(deposit_id), VYN_F(value), VYN_F(txid), VYN_F(public_key), VYN_F(signature_proof)};
  }
  friend bool operator==(const VClaimDepositRPCRequest&, const VClaimDepositRPCRequest&) = default;
};

struct VAddWithdrawalRPCRequest {
  uint64_t user_id = 0;
  uint64_t value = 0;
  uint64_t nonce = 0;
  // A bare byte that is sent as a number. It does not influence how `destination` is read or
  // written: that member has the same fixed length for each value.
  uint8_t destination_type = 0;
  // Exactly 20 bytes, 40 digits. A shorter address is not padded by the codec, which asks for the
  // full length when reading.
  HexArray<20> destination;
  HexBytes signature_proof;
  static constexpr std::string_view method = "vyn_add_withdrawal";
  static constexpr std::string_view record_name = "VAddWithdrawalRPCRequest";
  static constexpr auto fields() {
    using T = VAddWithdrawalRPCRequest;
    return std::tuple{VYN_F(user_id), VYN_F(value), VYN_F(nonce), VYN_F(destination_type), VYN_F(destination), VYN_F(signature_proof)};
  }
  friend bool operator==(const VAddWithdrawalRPCRequest&, const VAddWithdrawalRPCRequest&) = default;
};

// ---- the prove proxy ----

struct VProveUpsStartRPCRequest {
  // Wrapped under the key "input" even though it is the only member, so the params are
  // {"input":{...}}. The other proving requests that take a single input use the same shape.
  UPSStartStepInput input;
  static constexpr std::string_view method = "vyn_prove_ups_start";
  static constexpr std::string_view record_name = "VProveUpsStartRPCRequest";
  static constexpr auto fields() {
    using T = VProveUpsStartRPCRequest;
    return std::tuple{VYN_F(input)};
  }
  friend bool operator==(const VProveUpsStartRPCRequest&, const VProveUpsStartRPCRequest&) = default;
};

struct VRegisterCircuitsRPCRequest {
  uint64_t contract_id = 0;
  // The same type that the contract-code call returns, so a definition read from a node can be
  // moved straight into this request. The contract id has to be given beside it.
  ContractCodeDefinition contract_code;
  static constexpr std::string_view method = "vyn_register_contract_circuits";
  static constexpr std::string_view record_name = "VRegisterCircuitsRPCRequest";
  static constexpr auto fields() {
    using T = VRegisterCircuitsRPCRequest;
    return std::tuple{VYN_F(contract_id), VYN_F(contract_code)};
  }
  friend bool operator==(const VRegisterCircuitsRPCRequest&, const VRegisterCircuitsRPCRequest&) = default;
};

struct VGetMethodIdRPCRequest {
  uint64_t contract_id = 0;
  // The name of a method of the contract, sent as text. Do not confuse it with the static
  // `method`, the name of the RPC call, or with the free function `method_name` in request.hpp,
  // which returns the latter.
  std::string method_name;
  static constexpr std::string_view method = "vyn_get_method_id";
  static constexpr std::string_view record_name = "VGetMethodIdRPCRequest";
  static constexpr auto fields() {
    using T = VGetMethodIdRPCRequest;
    return std::tuple{VYN_F(contract_id), VYN_F(method_name)};
  }
  friend bool operator==(const VGetMethodIdRPCRequest&, const VGetMethodIdRPCRequest&) = default;
};

struct VGetContractMethodCommonDataRPCRequest {
  uint64_t contract_id = 0;
  // The number of the contract's method, where the record above takes its name. Here it is 32 bits
  // wide while the contract id beside it has 64.
  uint32_t method_id = 0;
  static constexpr std::string_view method = "vyn_get_contract_method_common_data";
  static constexpr std::string_view record_name = "VGetContractMethodCommonDataRPCRequest";
  static constexpr auto fields() {
    using T = VGetContractMethodCommonDataRPCRequest;
    return std::tuple{VYN_F(contract_id), VYN_F(method_id)};
  }
  friend bool operator==(const VGetContractMethodCommonDataRPCRequest&, const VGetContractMethodCommonDataRPCRequest&) = default;
};

struct VProveContractCallRPCRequest {
  uint64_t contract_id = 0;
  uint32_t method_id = 0;
  // Goes through the codec specialized above for this type. The two ids before it say which method
  // of which contract the input is for; nothing in the record ties them to the input's contents,
  // so the caller must keep them matched.
  ZorvikContractFunctionCircuitInput input;
  static constexpr std::string_view method = "vyn_prove_contract_call";
  static constexpr std::string_view record_name = "VProveContractCallRPCRequest";
  static constexpr auto fields() {
    using T = VProveContractCallRPCRequest;
    return std::tuple{VYN_F(contract_id), VYN_F(method_id), VYN_F(input)};
  }
  friend bool operator==(const VProveContractCallRPCRequest&, const VProveContractCallRPCRequest&) = default;
};

// A nested record and not a request: it has no `method`, so passing it to `write_request` does not
// compile. It groups the previous step's proof input with the new step, and the request below
// sends it under "input".
struct VUpsCfcStandardTxInput {
  VerifyPreviousUPSStepProofInProofTreeInput verify_previous_ups_step;
  UPSVerifyCFCStandardStepInput standard_cfc_step;
  static constexpr std::string_view record_name = "VUpsCfcStandardTxInput";
  static constexpr auto fields() {
    using T = VUpsCfcStandardTxInput;
    return std::tuple{VYN_F(verify_previous_ups_step), VYN_F(standard_cfc_step)};
  }
  friend bool operator==(const VUpsCfcStandardTxInput&, const VUpsCfcStandardTxInput&) = default;
};

struct VUpsCfcStandardTxRPCRequest {
  VUpsCfcStandardTxInput input;
  static constexpr std::string_view method = "vyn_prove_ups_cfc_standard_tx";
  static constexpr std::string_view record_name = "VUpsCfcStandardTxRPCRequest";
  static constexpr auto fields() {
    using T = VUpsCfcStandardTxRPCRequest;
    return std::tuple{VYN_F(input)};
  }
  friend bool operator==(const VUpsCfcStandardTxRPCRequest&, const VUpsCfcStandardTxRPCRequest&) = default;
};

// Parallel to the standard input above: the first member has the same type and key, and only the
// step differs. The key names the kind of step, so the JSON of one does not fit the other.
struct VUpsCfcDeferredTxInput {
  VerifyPreviousUPSStepProofInProofTreeInput verify_previous_ups_step;
  UPSVerifyPopDeferredTxStepInput deferred_tx_cfc_step;
  static constexpr std::string_view record_name = "VUpsCfcDeferredTxInput";
  static constexpr auto fields() {
    using T = VUpsCfcDeferredTxInput;
    return std::tuple{VYN_F(verify_previous_ups_step), VYN_F(deferred_tx_cfc_step)};
  }
  friend bool operator==(const VUpsCfcDeferredTxInput&, const VUpsCfcDeferredTxInput&) = default;
};

// The kind of transaction shows twice, in the method string and in the type of `input`. As the two
// are bound in one struct, a deferred step cannot be sent to the standard method by accident.
struct VUpsCfcDeferredTxRPCRequest {
  VUpsCfcDeferredTxInput input;
  static constexpr std::string_view method = "vyn_prove_ups_cfc_deferred_tx";
  static constexpr std::string_view record_name = "VUpsCfcDeferredTxRPCRequest";
  static constexpr auto fields() {
    using T = VUpsCfcDeferredTxRPCRequest;
    return std::tuple{VYN_F(input)};
  }
  friend bool operator==(const VUpsCfcDeferredTxRPCRequest&, const VUpsCfcDeferredTxRPCRequest&) = default;
};

struct VSignatureProofRPCRequest {
  // The key itself is part of the params, so the request text is as secret as the key. Keep the
  // body and this record's debug text out of logs and error messages.
  VHashOut private_key;
  // The same type as `private_key`, so exchanging the two compiles. The key comes first, both in
  // the braces and in the JSON.
  VHashOut sig_hash;
  static constexpr std::string_view method = "vyn_prove_zk_sign";
  static constexpr std::string_view record_name = "VSignatureProofRPCRequest";
  static constexpr auto fields() {
    using T = VSignatureProofRPCRequest;
    return std::tuple{VYN_F(private_key), VYN_F(sig_hash)};
  }
  friend bool operator==(const VSignatureProofRPCRequest&, const VSignatureProofRPCRequest&) = default;
};

struct VSecpSignatureProofRPCRequest {
  // Carries a finished signature and no private key, unlike the request above. What is asked for
  // here is a proof about the signature, so the signing has to be done before.
  VYNCompressedSecp256K1Signature signature;
  static constexpr std::string_view method = "vyn_prove_secp_sign";
  static constexpr std::string_view record_name = "VSecpSignatureProofRPCRequest";
  static constexpr auto fields() {
    using T = VSecpSignatureProofRPCRequest;
    return std::tuple{VYN_F(signature)};
  }
  friend bool operator==(const VSecpSignatureProofRPCRequest&, const VSecpSignatureProofRPCRequest&) = default;
};

struct VRegisterSoftwareDefinedCircuitRPCRequest {
  // Written by the sdc module's own JSON function through the codec above, so the layout under
  // "input" is changed there and not in this record.
  vyn_prover::sdc::VSoftwareDefinedSignatureInput input;
  static constexpr std::string_view method = "vyn_register_software_defined_circuit";
  static constexpr std::string_view record_name = "VRegisterSoftwareDefinedCircuitRPCRequest";
  static constexpr auto fields() {
    using T = VRegisterSoftwareDefinedCircuitRPCRequest;
    return std::tuple{VYN_F(input)};
  }
  friend bool operator==(const VRegisterSoftwareDefinedCircuitRPCRequest&, const VRegisterSoftwareDefinedCircuitRPCRequest&) = default;
};

struct VSoftwareDefinedSignatureProofRPCRequest {
  // A hash and not the definition: the request does not carry the circuit's input from the
  // registration call, so the caller must give the fingerprint that belongs to it.
  VHashOut fingerprint;
  VHashOut private_key;
  // The witness type, not the definition type of the registration request, although both members
  // are called `input`. It sits between the two remaining hashes, so the order here is
  // fingerprint, key, witness, hash to sign.
  vyn_prover::sdc::VSoftwareDefinedSignatureWitnessInput input;
  VHashOut sig_hash;
  static constexpr std::string_view method = "vyn_prove_software_defined_sign";
  static constexpr std::string_view record_name = "VSoftwareDefinedSignatureProofRPCRequest";
  static constexpr auto fields() {
    using T = VSoftwareDefinedSignatureProofRPCRequest;
    return std::tuple{VYN_F(fingerprint), VYN_F(private_key), VYN_F(input), VYN_F(sig_hash)};
  }
  friend bool operator==(const VSoftwareDefinedSignatureProofRPCRequest&, const VSoftwareDefinedSignatureProofRPCRequest&) = default;
};

// ---- the prove proxy's recursion-tree and end-cap proving ----

struct VUpsEndCapRPCRequestV2 {
  UPSEndCapFromProofTreeGadgetInput end_cap_from_proof_tree_input;
  // A plain byte with no enum behind it in this record, so the type does not limit it to known
  // circuits. It is sent as a number together with the fingerprint and header that describe the
  // proof below.
  uint8_t circuit_type = 0;
  VHashOut fingerprint;
  VRecursionAggStandardHeader agg_header;
  ProofWithPublicInputs proof;
  static constexpr std::string_view method = "vyn_prove_ups_end_cap";
  static constexpr std::string_view record_name = "VUpsEndCapRPCRequestV2";
  static constexpr auto fields() {
    using T = VUpsEndCapRPCRequestV2;
    return std::tuple{VYN_F(end_cap_from_proof_tree_input), VYN_F(circuit_type), VYN_F(fingerprint), VYN_F(agg_header), VYN_F(proof)};
  }
  friend bool operator==(const VUpsEndCapRPCRequestV2&, const VUpsEndCapRPCRequestV2&) = default;
};

// The smallest of the tree requests: one leaf, described by its insertion proof, its proof and its
// verifier data, plus the whitelist root. The two-leaf request repeats this group of three for
// each side.
struct VSingleLeafRpcRequestV2 {
  VHashOut agg_circuit_whitelist_root;
  // A delta proof, the form used on the leaf side in all these requests. An aggregated side is
  // described by a plain Merkle proof and a header instead, so the member type shows which kind of
  // child is meant.
  DeltaMerkleProofCore single_insert_leaf_proof;
  ProofWithPublicInputs single_proof;
  // Uses the Alt form as the member type, so it is written like any record. A caller holding the
  // other verifier-data type has to convert it first.
  AltVerifierOnlyCircuitData single_verifier_data;
  static constexpr std::string_view method = "vyn_prove_single_leaf_circuit";
  static constexpr std::string_view record_name = "VSingleLeafRpcRequestV2";
  static constexpr auto fields() {
    using T = VSingleLeafRpcRequestV2;
    return std::tuple{VYN_F(agg_circuit_whitelist_root), VYN_F(single_insert_leaf_proof), VYN_F(single_proof), VYN_F(single_verifier_data)};
  }
  friend bool operator==(const VSingleLeafRpcRequestV2&, const VSingleLeafRpcRequestV2&) = default;
};

// Left and right have the same types throughout, so the compiler cannot notice if the sides are
// exchanged or one side's proof is paired with the other's verifier data. Fill each side
// completely from one child.
struct VTwoLeafRpcRequestV2 {
  VHashOut agg_circuit_whitelist_root;
  DeltaMerkleProofCore left_insert_leaf_proof;
  ProofWithPublicInputs left_proof;
  AltVerifierOnlyCircuitData left_verifier_data;
  DeltaMerkleProofCore right_insert_leaf_proof;
  ProofWithPublicInputs right_proof;
  AltVerifierOnlyCircuitData right_verifier_data;
  static constexpr std::string_view method = "vyn_prove_two_leaf_circuit";
  static constexpr std::string_view record_name = "VTwoLeafRpcRequestV2";
  static constexpr auto fields() {
    using T = VTwoLeafRpcRequestV2;
    return std::tuple{VYN_F(agg_circuit_whitelist_root), VYN_F(left_insert_leaf_proof), VYN_F(left_proof), VYN_F(left_verifier_data), VYN_F(right_insert_leaf_proof), VYN_F(right_proof), VYN_F(right_verifier_data)};
  }
  friend bool operator==(const VTwoLeafRpcRequestV2&, const VTwoLeafRpcRequestV2&) = default;
};

// Both children are aggregations. There is no whitelist root member as in the leaf requests; each
// side brings a Merkle proof for the whitelist and its header, which makes four members per side
// and eight in all.
struct VTwoAggRpcRequsetV2 {
  MerkleProofCore left_agg_whitelist_merkle_proof;
  VRecursionAggStandardHeader left_agg_proof_header;
  ProofWithPublicInputs left_proof;
  AltVerifierOnlyCircuitData left_verifier_data;
  MerkleProofCore right_agg_whitelist_merkle_proof;
  VRecursionAggStandardHeader right_agg_proof_header;
  ProofWithPublicInputs right_proof;
  AltVerifierOnlyCircuitData right_verifier_data;
  static constexpr std::string_view method = "vyn_prove_two_agg_circuit";
  static constexpr std::string_view record_name = "VTwoAggRpcRequsetV2";
  static constexpr auto fields() {
    using T = VTwoAggRpcRequsetV2;
    return std::tuple{VYN_F(left_agg_whitelist_merkle_proof), VYN_F(left_agg_proof_header), VYN_F(left_proof), VYN_F(left_verifier_data), VYN_F(right_agg_whitelist_merkle_proof), VYN_F(right_agg_proof_header), VYN_F(right_proof), VYN_F(right_verifier_data)};
  }
  friend bool operator==(const VTwoAggRpcRequsetV2&, const VTwoAggRpcRequsetV2&) = default;
};

// The mixed case: three members for the leaf on the left, four for the aggregation on the right.
// As the sides have different shapes, exchanging them wholesale does not compile here; the
// mirrored order has a record and a method of its own below.
struct VLeftLeafRightAggRpcRequestV2 {
  DeltaMerkleProofCore left_insert_leaf_proof;
  ProofWithPublicInputs left_proof;
  AltVerifierOnlyCircuitData left_verifier_data;
  MerkleProofCore right_agg_whitelist_merkle_proof;
  VRecursionAggStandardHeader right_agg_proof_header;
  ProofWithPublicInputs right_proof;
  AltVerifierOnlyCircuitData right_verifier_data;
  static constexpr std::string_view method = "vyn_prove_left_leaf_right_agg_circuit";
  static constexpr std::string_view record_name = "VLeftLeafRightAggRpcRequestV2";
  static constexpr auto fields() {
    using T = VLeftLeafRightAggRpcRequestV2;
    return std::tuple{VYN_F(left_insert_leaf_proof), VYN_F(left_proof), VYN_F(left_verifier_data), VYN_F(right_agg_whitelist_merkle_proof), VYN_F(right_agg_proof_header), VYN_F(right_proof), VYN_F(right_verifier_data)};
  }
  friend bool operator==(const VLeftLeafRightAggRpcRequestV2&, const VLeftLeafRightAggRpcRequestV2&) = default;
};

// The mirror of the record above, with the aggregation on the left. Choose between them by which
// side the leaf is on, and do not reorder the children to fit one record, since left and right are
// separate keys in the message.
struct VLeftAggRightLeafRpcRequestV2 {
  MerkleProofCore left_agg_whitelist_merkle_proof;
  VRecursionAggStandardHeader left_agg_proof_header;
  ProofWithPublicInputs left_proof;
  AltVerifierOnlyCircuitData left_verifier_data;
  DeltaMerkleProofCore right_insert_leaf_proof;
  ProofWithPublicInputs right_proof;
  AltVerifierOnlyCircuitData right_verifier_data;
  static constexpr std::string_view method = "vyn_prove_left_agg_right_leaf_circuit";
  static constexpr std::string_view record_name = "VLeftAggRightLeafRpcRequestV2";
  static constexpr auto fields() {
    using T = VLeftAggRightLeafRpcRequestV2;
    return std::tuple{VYN_F(left_agg_whitelist_merkle_proof), VYN_F(left_agg_proof_header), VYN_F(left_proof), VYN_F(left_verifier_data), VYN_F(right_insert_leaf_proof), VYN_F(right_proof), VYN_F(right_verifier_data)};
  }
  friend bool operator==(const VLeftAggRightLeafRpcRequestV2&, const VLeftAggRightLeafRpcRequestV2&) = default;
};

// The 94 methods of the nodes and the prove proxy, in table order.
using RequestParams = std::variant<
    VDeployContractRPCRequest,
    VRegisterUserRPCRequest,
    VBuildBlockRPCRequest,
    VGetUserIdRPCRequest,
    VSubmitGutaRPCRequest,
    VGetLatestCheckpointRPCRequest,
    VLatestCheckpointRPCRequest,
    VGetLatestCheckpointIdRPCRequest,
    VGetCheckpointSyncInfoRPCRequest,
    VGetCheckpointSyncInfoCompactRPCRequest,
    VTokenTransferRPCRequest,
    VClaimDepositRPCRequest,
    VAddWithdrawalRPCRequest,
    VSubmitEndCapRPCRequest,
    VUserContractStateTreeRootRPCRequest,
    VUserContractStateTreeRootFRPCRequest,
    VUserContractStateTreeLeafHashRPCRequest,
    VUserContractStateTreeLeafHashFRPCRequest,
    VUserContractStateTreeMerkleProofRPCRequest,
    VUserContractStateTreeMerkleProofFRPCRequest,
    VUserContractTreeRootRPCRequest,
    VUserContractTreeRootFRPCRequest,
    VUserContractTreeLeafHashRPCRequest,
    VUserContractTreeLeafHashFRPCRequest,
    VUserContractTreeMerkleProofRPCRequest,
    VUserContractTreeMerkleProofFRPCRequest,
    VUserRegistrationTreeRootRPCRequest,
    VUserRegistrationTreeRootFRPCRequest,
    VUserRegistrationTreeLeafHashRPCRequest,
    VUserRegistrationTreeLeafHashFRPCRequest,
    VUserRegistrationTreeMerkleProofRPCRequest,
    VUserRegistrationTreeMerkleProofFRPCRequest,
    VUserTreeRootRPCRequest,
    VUserTreeRootFRPCRequest,
    VUserTreeLeafHashRPCRequest,
    VUserTreeLeafHashFRPCRequest,
    VUserTreeMerkleProofRPCRequest,
    VUserTreeMerkleProofFRPCRequest,
    VUserSubTreeMerkleProofRPCRequest,
    VContractFunctionTreeRootRPCRequest,
    VContractFunctionTreeRootFRPCRequest,
    VContractFunctionTreeLeafHashRPCRequest,
    VContractFunctionTreeLeafHashFRPCRequest,
    VContractFunctionTreeMerkleProofRPCRequest,
    VContractFunctionTreeMerkleProofFRPCRequest,
    VContractTreeRootRPCRequest,
    VContractTreeRootFRPCRequest,
    VContractTreeLeafHashRPCRequest,
    VContractTreeLeafHashFRPCRequest,
    VContractTreeMerkleProofRPCRequest,
    VContractTreeMerkleProofFRPCRequest,
    VDepositTreeRootRPCRequest,
    VDepositTreeRootFRPCRequest,
    VDepositTreeLeafHashRPCRequest,
    VDepositTreeLeafHashFRPCRequest,
    VDepositTreeMerkleProofRPCRequest,
    VDepositTreeMerkleProofFRPCRequest,
    VWithdrawalTreeRootRPCRequest,
    VWithdrawalTreeRootFRPCRequest,
    VWithdrawalTreeLeafHashRPCRequest,
    VWithdrawalTreeLeafHashFRPCRequest,
    VWithdrawalTreeMerkleProofRPCRequest,
    VWithdrawalTreeMerkleProofFRPCRequest,
    VLatestCheckpointTreeRootRPCRequest,
    VCheckpointTreeRootRPCRequest,
    VCheckpointTreeRootFRPCRequest,
    VCheckpointTreeLeafHashRPCRequest,
    VCheckpointTreeLeafHashFRPCRequest,
    VCheckpointTreeMerkleProofRPCRequest,
    VCheckpointTreeMerkleProofFRPCRequest,
    VCheckpointGlobalStateRootsRPCRequest,
    VUserLeafDataRPCRequest,
    VUserLeafDataFRPCRequest,
    VContractLeafDataRPCRequest,
    VContractLeafDataFRPCRequest,
    VCheckpointLeafDataRPCRequest,
    VCheckpointLeafDataFRPCRequest,
    VContractCodeDefinitionRPCRequest,
    VContractCodeDefinitionFRPCRequest,
    VLatestL2BlockStateRPCRequest,
    VL2BlockStateRPCRequest,
    VL2BlockStateFRPCRequest,
    VGetCircuitsDataRPCRequest,
    VProveUpsStartRPCRequest,
    VRegisterCircuitsRPCRequest,
    VGetMethodIdRPCRequest,
    VGetContractMethodCommonDataRPCRequest,
    VProveContractCallRPCRequest,
    VUpsCfcStandardTxRPCRequest,
    VUpsCfcDeferredTxRPCRequest,
    VSignatureProofRPCRequest,
    VSecpSignatureProofRPCRequest,
    VRegisterSoftwareDefinedCircuitRPCRequest,
    VSoftwareDefinedSignatureProofRPCRequest>;

// The prove proxy's 6 recursion-tree and end-cap methods.
using RequestParamsV2 = std::variant<
    VUpsEndCapRPCRequestV2,
    VSingleLeafRpcRequestV2,
    VTwoLeafRpcRequestV2,
    VTwoAggRpcRequsetV2,
    VLeftLeafRightAggRpcRequestV2,
    VLeftAggRightLeafRpcRequestV2>;

}  // namespace vyn_prover::local
