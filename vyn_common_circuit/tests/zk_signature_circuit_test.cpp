// The zero-knowledge signature circuit and its key manager: the pinned fingerprint every
// public key derives from, proofs whose public inputs a verifier recomputes from the
// message and the key parameter, and blinded base proofs.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/circuits/zk_signature.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace {

using namespace vyn_common_circuit::circuits;
using F = field::GoldilocksField;

// Users' public keys derive from this value: change it only with a new key scheme.
constexpr const char* kPinnedFingerprint = "e32f2439b6b5d56bf0182b62b9000f9cb22872463cf608fc0e8058f49e724650";

// Built with the operating system's randomness, as users build it.
SimpleVYNZKSignatureManager& manager() {
  // Built on first use and then shared by the tests, never deleted. Keys registered by one test
  // therefore stay for the next ones.
  static auto* m = new SimpleVYNZKSignatureManager(SimpleVYNZKSignatureManager::create());
  return *m;
}

// The elements include 0 and p - 2, both canonical field values.
const SimpleVYNPrivateKey kKey{{F{0x0123456789abcdefULL}, F{2}, F{0xfffffffeffffffffULL}, F{0}}};

TEST(ZkSignatureCircuit, ShapeAndPinnedFingerprint) {
  const VYNBasicZKSignatureCircuit& c = manager().circuit();
  const auto& base = c.circuit_data().common_data;
  EXPECT_EQ(base.config, varnak2::CircuitConfig::zero_knowledge_recursion_config());
  EXPECT_EQ(base.num_public_inputs, 4u);
  // The base proof passes through two further circuits. The configuration changes from the
  // zero-knowledge one to the standard one on the way, while the count of four public inputs
  // stays.
  ASSERT_EQ(c.minifier_chain().steps().size(), 2u);
  const auto& last = c.minifier_chain().circuit_data().common_data;
  EXPECT_EQ(last.config, varnak2::CircuitConfig::standard_recursion_config());
  EXPECT_EQ(last.num_public_inputs, 4u);
  // The fingerprint belongs to the last circuit of the chain, the one whose proofs a verifier
  // sees, and not to the base circuit.
  EXPECT_EQ(c.fingerprint(), VHashOut{c.minifier_chain().fingerprint()});
  std::ostringstream text;
  text << c.fingerprint();
  EXPECT_EQ(text.str(), kPinnedFingerprint);
}

TEST(ZkSignatureManager, RegisteringTwiceKeepsOneKey) {
  SimpleVYNZKSignatureManager& m = manager();
  const ZKPublicKeyInfo a = m.add_private_key_get_info(kKey);
  const ZKPublicKeyInfo b = m.add_private_key_get_info(kKey);
  EXPECT_EQ(a, b);
  // The manager is shared, so this count holds in whatever order the tests run only because they
  // all register kKey. A test that adds another key would break it.
  EXPECT_EQ(m.key_count(), 1u);
  EXPECT_EQ(a.fingerprint, m.circuit().fingerprint());
  EXPECT_EQ(a.public_key_param, kKey.get_public_key_param());
  // The public key hashes the circuit fingerprint together with the key parameter, in this order,
  // so a changed circuit changes each user's key.
  EXPECT_EQ(a.vfhash(), vyn_crypto::hash::two_to_one(a.fingerprint, a.public_key_param));
  EXPECT_TRUE(m.has_key(a.vfhash()));

  // The first argument is the public key to look up and the second the message; no registered key
  // has this hash.
  const auto unknown = m.sign(VHashOut::from_elements(1, 2, 3, 4), VHashOut::from_elements(9, 9, 9, 9));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, SignatureCircuitErrorKind::UnknownPublicKey);
}

TEST(ZkSignatureCircuit, SignaturesCarryTheirMessageUnderOneFingerprint) {
  SimpleVYNZKSignatureManager& m = manager();
  const ZKPublicKeyInfo info = m.add_private_key_get_info(kKey);
  const VHashOut m1 = VHashOut::from_elements(1, 2, 3, 4);
  // Differs from the first message in the last element only, which must be enough to change the
  // public inputs.
  const VHashOut m2 = VHashOut::from_elements(1, 2, 3, 5);
  varnak2::SeededRandomSource rng1(7), rng2(8);
  // One proof goes through the manager, which finds the private key by its public hash; the other
  // hands the key straight to the circuit. Both must verify against the same final verifier data.
  const auto p1 = m.sign(info.vfhash(), m1, &rng1);
  ASSERT_TRUE(p1.has_value()) << p1.error().what();
  const auto p2 = m.circuit().prove_base(kKey, m2, &rng2);
  ASSERT_TRUE(p2.has_value()) << p2.error().what();
  const auto& last = m.circuit().minifier_chain().circuit_data();
  for (const auto& [proof, message] : {std::pair{*p1, m1}, std::pair{*p2, m2}}) {
    ASSERT_EQ(proof.public_inputs.size(), 4u);
    // Computed from the message and the public parameter alone, without the private key, just as a
    // verifier would do it.
    const VHashOut want = zk_signature_public_inputs(message, info.public_key_param);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(proof.public_inputs[i], want.hash.elements[i]);
    EXPECT_TRUE(varnak2::verify_standard_proof(proof, last.verifier_data, last.common_data).has_value());
  }
  EXPECT_NE(p1->public_inputs, p2->public_inputs);
}

TEST(ZkSignatureCircuit, EqualStatementsGiveBlindedDistinctProofs) {
  const VYNBasicZKSignatureCircuit& c = manager().circuit();
  // Proves the base circuit directly, without the minifier chain, so the blinding can be seen in
  // the proof itself.
  const auto base_proof = [&](uint64_t seed) {
    varnak2::PartialWitness pw;
    EXPECT_TRUE(pw.set_hash_target(c.private_key_target(), varnak2::HashOut{kKey.elements}).has_value());
    EXPECT_TRUE(pw.set_hash_target(c.message_target(), VHashOut::from_elements(3, 1, 4, 1).hash).has_value());
    varnak2::SeededRandomSource rng(seed);
    auto p = varnak2::prove(c.circuit_data(), std::move(pw), &rng);
    EXPECT_TRUE(p.has_value());
    return *p;
  };
  // Equal salts, equal witness: only the blinding rows' random values tell them apart.
  const auto a = base_proof(21), b = base_proof(21);
  // The statement is the same, so the public inputs agree, but the wire commitments must differ
  // although both runs use seed 21.
  EXPECT_EQ(a.public_inputs, b.public_inputs);
  EXPECT_NE(a.proof.wires_cap, b.proof.wires_cap);
}

}  // namespace
