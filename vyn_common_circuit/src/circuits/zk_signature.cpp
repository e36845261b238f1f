/*
 * Proves knowledge of a private key behind a public key parameter, bound to a message. The circuit
 * hashes the secret with fixed constants into the parameter, then hashes message and parameter
 * into its four public inputs, so the secret stays a witness. The manager keeps private keys in a
 * map under their public key hash and hands the matching one to the shared circuit when asked to
 * sign. A key must be added before it can sign.
 */
#include "vyn_common_circuit/circuits/zk_signature.hpp"

#include <array>
#include <vector>

#include "signature_support.hpp"
#include "util/assert.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_common_circuit::circuits {

namespace zk = vyn_crypto::signature;
using field::GoldilocksField;
using varnak2::Target;

varnak2::HashOutTarget zk_public_key_param_circuit(varnak2::CircuitBuilder& builder,
                                                   const varnak2::HashOutTarget& private_key) {
  std::array<Target, zk::ZK_KEY_PARAM_CONSTANTS.size()> constants;
  for (size_t i = 0; i < constants.size(); ++i)
    constants[i] = builder.constant(GoldilocksField::from_canonical_u64(zk::ZK_KEY_PARAM_CONSTANTS[i]));
  // The arrangement of zk_key_param_input: the secret at its positions, the constants
  // in table order everywhere else.
  std::array<Target, zk::ZK_KEY_PARAM_INPUT_LEN> input;
  // Marks the slots that hold the secret, so the fill below can tell them from free ones. The four
  // positions must be distinct, because a repeated one would leave more free slots than there are
  // constants.
  std::array<bool, zk::ZK_KEY_PARAM_INPUT_LEN> taken{};
  for (size_t i = 0; i < 4; ++i) {
    input[zk::ZK_KEY_SECRET_POSITIONS[i]] = private_key.elements[i];
    taken[zk::ZK_KEY_SECRET_POSITIONS[i]] = true;
  }
  size_t c = 0;
  for (size_t p = 0; p < input.size(); ++p)
    if (!taken[p]) input[p] = constants[c++];
  // Constants left over would mean that the hashed input differs from the intended layout, so
  // building stops here.
  VYN_ASSERT(c == constants.size(), "the key layout leaves constants unused");
  const std::vector<Target> h = builder.hash_n_to_m_no_pad(input, 4);
  return varnak2::HashOutTarget{{h[0], h[1], h[2], h[3]}};
}

// The public inputs are H(message || param), four elements in total. Message comes first and
// parameter second, the same order as in zk_signature_public_inputs; if one side changes, the
// natively computed hash no longer matches the proof.
VYNBasicZKSignatureCircuit VYNBasicZKSignatureCircuit::create(proof_minifier::BuildRng rng) {
  varnak2::CircuitBuilder builder(varnak2::CircuitConfig::zero_knowledge_recursion_config());
  VYNBasicZKSignatureCircuit c;
  c.private_key_ = builder.new_virtual_hash();
  const varnak2::HashOutTarget param = zk_public_key_param_circuit(builder, c.private_key_);
  c.message_ = builder.new_virtual_hash();
  std::vector<Target> combined(c.message_.elements.begin(), c.message_.elements.end());
  combined.insert(combined.end(), param.elements.begin(), param.elements.end());
  for (const Target t : builder.hash_n_to_m_no_pad(combined, 4)) builder.append_public_input(t);
  ChainedCircuit built = build_with_minifier_chain(builder, std::move(rng));
  c.circuit_data_ = std::move(built.base);
  c.minifier_chain_ = std::move(built.chain);
  // Read from the chain the circuit now owns, because built.chain has been moved from by this
  // point.
  c.fingerprint_ = VHashOut{c.minifier_chain_.fingerprint()};
  return c;
}

// Sets the two hash targets that create left free; the parameter and the public inputs follow from
// them inside the circuit. A failure in setting the key skips the message step, so the first error
// is the one reported.
SignatureProveResult VYNBasicZKSignatureCircuit::prove_base(const SimpleVYNPrivateKey& private_key,
                                                            const VHashOut& message, varnak2::RandomSource* rng) const {
  varnak2::PartialWitness pw;
  auto w = pw.set_hash_target(private_key_, varnak2::HashOut{private_key.elements});
  if (w) w = pw.set_hash_target(message_, message.hash);
  if (!w) return std::unexpected(SignatureCircuitError{SignatureCircuitErrorKind::Witness, w.error().message});
  auto base = varnak2::prove(*circuit_data_, std::move(pw), rng);
  if (!base) return std::unexpected(SignatureCircuitError::from_prover(std::move(base.error())));
  auto minified = minifier_chain_.prove(*base, rng);
  if (!minified) return std::unexpected(SignatureCircuitError::from_prover(std::move(minified.error())));
  return std::move(*minified);
}

// Native counterpart of the circuit's public input hash: elements 0 to 3 are the message and 4 to
// 7 the key parameter.
VHashOut zk_signature_public_inputs(const VHashOut& message, const VHashOut& public_key_param) {
  std::array<GoldilocksField, 8> in;
  for (size_t i = 0; i < 4; ++i) {
    in[i] = message.hash.elements[i];
    in[4 + i] = public_key_param.hash.elements[i];
  }
  return vyn_crypto::hash::v_hash_many(in);
}

SimpleVYNZKSignatureManager SimpleVYNZKSignatureManager::create(proof_minifier::BuildRng rng) {
  SimpleVYNZKSignatureManager m;
  m.circuit_ = std::make_shared<const VYNBasicZKSignatureCircuit>(VYNBasicZKSignatureCircuit::create(std::move(rng)));
  return m;
}

// The circuit's fingerprint goes into the key info, and the hash of that info is the map key.
// Callers must therefore pass info.vfhash() to sign. Adding the same key again replaces its entry.
ZKPublicKeyInfo SimpleVYNZKSignatureManager::add_private_key_get_info(const SimpleVYNPrivateKey& private_key) {
  const ZKPublicKeyInfo info = private_key.get_public_key_info(circuit_->fingerprint());
  private_keys_.insert_or_assign(info.vfhash(), private_key);
  return info;
}

SignatureProveResult SimpleVYNZKSignatureManager::sign(const VHashOut& public_key, const VHashOut& message,
                                                       varnak2::RandomSource* rng) const {
  const auto it = private_keys_.find(public_key);
  if (it == private_keys_.end())
    return std::unexpected(SignatureCircuitError{SignatureCircuitErrorKind::UnknownPublicKey,
                                                 "no private key registered for this public key"});
  return circuit_->prove_base(it->second, message, rng);
}

}  // namespace vyn_common_circuit::circuits
