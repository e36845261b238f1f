#pragma once
// Why a signature circuit made no proof.

#include <expected>
#include <string>

#include "varnak2/plonk/proof.hpp"
#include "varnak2/plonk/prover.hpp"

namespace vyn_common_circuit::circuits {

enum class SignatureCircuitErrorKind {
  // The compressed public key has no curve point ("Invalid public key").
  InvalidPublicKey,
  // A witness write conflicted with an earlier one.
  Witness,
  // The base proof or a minifier proof failed; `prover_kind` says how.
  Prove,
  // The manager holds no private key for the public key asked for.
  UnknownPublicKey,
};

struct SignatureCircuitError {
  SignatureCircuitErrorKind kind;
  std::string message;
  varnak2::ProverErrorKind prover_kind = varnak2::ProverErrorKind::Witness;

  const std::string& what() const { return message; }

  static SignatureCircuitError from_prover(varnak2::ProverError e) {
    return {SignatureCircuitErrorKind::Prove, std::move(e.message), e.kind};
  }
};

using SignatureProveResult = std::expected<varnak2::ProofWithPublicInputs, SignatureCircuitError>;

}  // namespace vyn_common_circuit::circuits
