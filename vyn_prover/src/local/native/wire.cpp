/*
 * Converts proofs, compressed secp256k1 signatures, contract call inputs and verifier data between
 * JSON and their C++ types. A read specialization gives either the value or an error string, so a
 * caller handles one failure shape whichever decoder underneath reported it. The write
 * specializations are the counterparts for the same types.
 */
#include "vyn_prover/local/native/wire.hpp"

#include "vyn_core/data/verifier_data.hpp"

namespace vyn_prover::local::native::wire {

using vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature;
using vyn_exec::vm::ZorvikContractFunctionCircuitInput;


// The conversion reports bad input by throwing, so the throw is caught here and turned into the
// error string.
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
  auto v = vyn_exec::vm::contract_call_input_from_json(vyn_core::record::Json(j));
  if (!v) return std::unexpected(std::move(v.error().message));
  return std::move(*v);
}

// The JSON has the layout of AltVerifierOnlyCircuitData, which is decoded first and then
// converted. The matching write goes through the same intermediate type; change both together or
// written data no longer reads back.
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
