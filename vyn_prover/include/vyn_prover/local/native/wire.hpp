#pragma once
// The JSON forms of what the prove proxy and the local prover carry: readers that refuse
// what does not decode with a message naming the fault (never the value, which may be a
// key), and writers in the records' declaration order.

#include <cstdint>
#include <expected>
#include <string>

#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_prover::local::native::wire {

using vyn_rollup_utils::rpc::Json;

template <class T>
using ReadResult = std::expected<T, std::string>;

// Records and the codec's own types (hashes, Merkle proofs, tree types, integers, text).
template <class T>
ReadResult<T> read(const Json& j) {
  const vyn_core::record::Json o(j);
  auto v = vyn_core::record::Codec<T>::from_json(o);
  if (!v) return std::unexpected(v.error().what());
  return std::move(*v);
}

template <>
ReadResult<varnak2::ProofWithPublicInputs> read<varnak2::ProofWithPublicInputs>(const Json& j);
template <>
ReadResult<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature>
read<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature>(const Json& j);
template <>
ReadResult<vyn_exec::vm::ZorvikContractFunctionCircuitInput> read<vyn_exec::vm::ZorvikContractFunctionCircuitInput>(
    const Json& j);
// Verifier data travels in its `AltVerifierOnlyCircuitData` form.
template <>
ReadResult<varnak2::VerifierOnlyCircuitData> read<varnak2::VerifierOnlyCircuitData>(const Json& j);

template <class T>
Json write(const T& v) {
  vyn_core::record::Json o;
  vyn_core::record::Codec<T>::to_json(o, v);
  return Json(o);
}
template <>
Json write<varnak2::ProofWithPublicInputs>(const varnak2::ProofWithPublicInputs& v);
template <>
Json write<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature>(
    const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& v);
template <>
Json write<vyn_exec::vm::ZorvikContractFunctionCircuitInput>(const vyn_exec::vm::ZorvikContractFunctionCircuitInput& v);
template <>
Json write<varnak2::VerifierOnlyCircuitData>(const varnak2::VerifierOnlyCircuitData& v);

}  // namespace vyn_prover::local::native::wire
