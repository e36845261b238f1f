#pragma once
// Proves one secp256k1 signature of a user's L1 key. The only public inputs are the four
// elements of the gadget's commitment to the message and the compressed key; two
// minifiers shrink the large base proof to the common shape of session-tree leaves.

#include <memory>

#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "vyn_common_circuit/circuits/signature_circuit_error.hpp"
#include "vyn_common_circuit/crypto/secp256k1/ecdsa_gadget.hpp"
#include "vyn_common_circuit/proof_minifier/minifier.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"

namespace vyn_common_circuit::circuits {

class L1Secp256K1SignatureCircuit {
 public:
  // `rng` feeds the build's random-value generators (the operating system's when null).
  // A failed build is fatal.
  static L1Secp256K1SignatureCircuit create(proof_minifier::BuildRng rng = nullptr);

  // A high s (n / 2 < s < n) is replaced by n - s before proving: both sign the same
  // message, and the public inputs do not depend on s. The last minifier's proof.
  SignatureProveResult prove(const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& signature,
                             varnak2::RandomSource* rng = nullptr) const;

  const varnak2::CircuitData& circuit_data() const { return *circuit_data_; }
  const proof_minifier::VYNProofMinifierChain& minifier_chain() const { return minifier_chain_; }
  const crypto::secp256k1::Secp256K1VYNSignatureGadget& gadget() const { return gadget_; }

 private:
  crypto::secp256k1::Secp256K1VYNSignatureGadget gadget_;
  std::shared_ptr<const varnak2::CircuitData> circuit_data_;
  proof_minifier::VYNProofMinifierChain minifier_chain_;
};

}  // namespace vyn_common_circuit::circuits
