#include "vyn_prover/local/native/wire.hpp"

#include "vyn_core/data/verifier_data.hpp"

namespace vyn_prover::local::native::wire {

using vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature;
using vyn_exec::vm::ZorvikContractFunctionCircuitInput;

namespace {

// The words as their writer left them: inputs unchanged, outputs not reduced.
ReadResult<std::vector<field::GoldilocksField>> read_words(const Json* j, const char* name) {
  if (!j || !j->is_array()) return std::unexpected(std::string("`") + name + "` must be an array of numbers");
  std::vector<field::GoldilocksField> out;
  out.reserve(j->size());
  for (const auto& w : *j) {
    if (!w.is_number_unsigned() && !(w.is_number_integer() && w.get<int64_t>() >= 0))
      return std::unexpected(std::string("`") + name + "` must be an array of unsigned 64-bit numbers");
    out.push_back(field::GoldilocksField{w.get<uint64_t>()});
  }
  return out;
}

const Json* member(const Json& j, const char* name) {
  auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace

template <>
ReadResult<varnak2::ProofWithPublicInputs> read<varnak2::ProofWithPublicInputs>(const Json& j) {
  try {
    return j.get<varnak2::ProofWithPublicInputs>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("invalid proof: ") + e.what());
  }
}

template <>
ReadResult<VYNCompressedSecp256K1Signature> read<VYNCompressedSecp256K1Signature>(const Json& j) {
  auto v = vyn_crypto::signature::secp256k1::compressed_signature_from_json(vyn_core::record::Json(j));
  if (!v) return std::unexpected(std::string(v.error().what()));
  return std::move(*v);
}

template <>
ReadResult<ZorvikContractFunctionCircuitInput> read<ZorvikContractFunctionCircuitInput>(const Json& j) {
  if (!j.is_object()) return std::unexpected(std::string("a contract call input must be an object"));
  ZorvikContractFunctionCircuitInput out;
  auto inputs = read_words(member(j, "inputs"), "inputs");
  if (!inputs) return std::unexpected(inputs.error());
  out.inputs = std::move(*inputs);
  auto outputs = read_words(member(j, "outputs"), "outputs");
  if (!outputs) return std::unexpected(outputs.error());
  out.outputs = std::move(*outputs);
  const Json* cmds = member(j, "cmd_witnesses");
  if (!cmds || !cmds->is_array()) return std::unexpected(std::string("`cmd_witnesses` must be an array"));
  for (const auto& c : *cmds) {
    if (!c.is_object()) return std::unexpected(std::string("a command witness must be an object"));
    vyn_store::controllers::local::VYNCmdWithInputAndWitness w;
    const Json* cmd = member(c, "state_cmd");
    if (!cmd) return std::unexpected(std::string("missing field `state_cmd`"));
    auto state_cmd = vynlang_core::read_state_cmd_json(cmd->dump());
    if (!state_cmd) return std::unexpected("state_cmd: " + std::string(state_cmd.error().what()));
    w.state_cmd = std::move(*state_cmd);
    const Json* witness = member(c, "witness");
    if (!witness) return std::unexpected(std::string("missing field `witness`"));
    auto wv = vyn_data::zvk::ZVKStateCmdWitness::from_json(vyn_core::record::Json(*witness));
    if (!wv) return std::unexpected("witness: " + std::string(wv.error().what()));
    w.witness = std::move(*wv);
    auto result = read_words(member(c, "result"), "result");
    if (!result) return std::unexpected(result.error());
    w.result = std::move(*result);
    out.cmd_witnesses.push_back(std::move(w));
  }
  const Json* root = member(j, "session_proof_tree_root");
  if (!root) return std::unexpected(std::string("missing field `session_proof_tree_root`"));
  auto r = read<vyn_core::VHashOut>(*root);
  if (!r) return std::unexpected("session_proof_tree_root: " + r.error());
  out.session_proof_tree_root = *r;
  const Json* ctx = member(j, "tx_input_ctx");
  if (!ctx) return std::unexpected(std::string("missing field `tx_input_ctx`"));
  auto c = read<vyn_data::zvk::ZorvikCFCUserTransactionInputContext>(*ctx);
  if (!c) return std::unexpected("tx_input_ctx: " + c.error());
  out.tx_input_ctx = std::move(*c);
  return out;
}

template <>
ReadResult<varnak2::VerifierOnlyCircuitData> read<varnak2::VerifierOnlyCircuitData>(const Json& j) {
  auto v = read<vyn_core::AltVerifierOnlyCircuitData>(j);
  if (!v) return std::unexpected(v.error());
  return v->to_verifier_data();
}

template <>
Json write<varnak2::ProofWithPublicInputs>(const varnak2::ProofWithPublicInputs& v) {
  return Json(v);
}

template <>
Json write<VYNCompressedSecp256K1Signature>(const VYNCompressedSecp256K1Signature& v) {
  vyn_core::record::Json o;
  vyn_crypto::signature::secp256k1::to_json(o, v);
  return Json(o);
}

template <>
Json write<ZorvikContractFunctionCircuitInput>(const ZorvikContractFunctionCircuitInput& v) {
  return Json(vyn_exec::vm::to_json(v));
}

template <>
Json write<varnak2::VerifierOnlyCircuitData>(const varnak2::VerifierOnlyCircuitData& v) {
  return write(vyn_core::AltVerifierOnlyCircuitData::from(v));
}

}  // namespace vyn_prover::local::native::wire
