/*
 * Builds a signature-checking circuit once and then proves signatures against it. Creation places
 * the gadget, exposes its combined hash as the public inputs and builds the base circuit along
 * with its minifier chain. Proving prepares the native signature, brings s into the low half,
 * fills the gadget's targets, proves the base circuit and passes that proof through the chain. The
 * caller gets the minified proof or an error tagged with the stage that failed.
 */
#include "vyn_common_circuit/circuits/l1_secp256k1_signature.hpp"

#include <spdlog/spdlog.h>

#include "signature_support.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_common_circuit/crypto/secp256k1/ecdsa.hpp"

namespace vyn_common_circuit::circuits {

namespace native = vyn_crypto::signature::secp256k1;
using crypto::secp256k1::Secp256K1Scalar;
using crypto::secp256k1::Secp256K1VYNSignatureGadget;

L1Secp256K1SignatureCircuit L1Secp256K1SignatureCircuit::create(proof_minifier::BuildRng rng) {
  varnak2::CircuitBuilder builder(varnak2::CircuitConfig::wide_recursion_config());
  L1Secp256K1SignatureCircuit c;
  c.gadget_ = Secp256K1VYNSignatureGadget::add_virtual_to(builder);
  for (const varnak2::Target t : c.gadget_.combined_hash.elements) builder.append_public_input(t);
  ChainedCircuit built = build_with_minifier_chain(builder, std::move(rng));
  c.circuit_data_ = std::move(built.base);
  c.minifier_chain_ = std::move(built.chain);
  return c;
}

SignatureProveResult L1Secp256K1SignatureCircuit::prove(const native::VYNCompressedSecp256K1Signature& signature,
                                                        varnak2::RandomSource* rng) const {
  auto prepared = native::VYNPreparedSecp256K1Signature::try_from(signature);
  if (!prepared)
    return std::unexpected(SignatureCircuitError{SignatureCircuitErrorKind::InvalidPublicKey, prepared.error().what()});
  // The stored limbs, not reduced: s = n stays out of range for the circuit to refuse.
  const mpz_class s = crypto::secp256k1::biguint_from_array(prepared->s.value);
  // ECDSA accepts s and n - s for the same message and key, so a high s is swapped for its low
  // twin. With a toy order of 11 and half 5, s = 8 becomes 3, s = 4 stays, and s = 11 fails the
  // second test and is passed on as it is.
  const mpz_class n = Secp256K1Scalar::order();
  if (s > crypto::secp256k1::secp256k1_half_order() && s < n)
    prepared->s = Secp256K1Scalar::from_noncanonical_biguint(n - s);

  LapTimer timer("Secp256K1SignatureCircuit::Prove");
  spdlog::info("start prove base secp256k1 signature");
  timer.lap("start prove base");
  varnak2::PartialWitness pw;
  if (auto w = gadget_.set_witness(pw, *prepared); !w)
    return std::unexpected(SignatureCircuitError{SignatureCircuitErrorKind::Witness, w.error().message});
  auto base = varnak2::prove(*circuit_data_, std::move(pw), rng);
  if (!base) return std::unexpected(SignatureCircuitError::from_prover(std::move(base.error())));
  timer.lap("end prove base");
  spdlog::info("end prove base secp256k1 signature");
  timer.lap("start minifier");
  auto minified = minifier_chain_.prove(*base, rng);
  if (!minified) return std::unexpected(SignatureCircuitError::from_prover(std::move(minified.error())));
  timer.lap("end minifier");
  return std::move(*minified);
}

}  // namespace vyn_common_circuit::circuits
