// The signature gadget over libsecp256k1 signatures through the evaluator: a valid
// low-s signature passes with the commitment recomputed natively; every altered input,
// a high s and out-of-range scalars leave it unsatisfiable.

#include <gtest/gtest.h>

#include <random>

#include "secp256k1_eval_testing.hpp"
#include "secp256k1_signing_testing.hpp"
#include "vyn_common_circuit/crypto/secp256k1/ecdsa_gadget.hpp"

namespace {

using namespace vyn_common_circuit::crypto::secp256k1;
using secp_eval::FastEvaluator;
using F = field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::PartialWitness;
namespace native = vyn_crypto::signature::secp256k1;
using secp_signing::library_signature;
using secp_signing::native_commitment;
using secp_signing::Signed;

// `b` has to stay declared before `g`: members are initialised in this order, and `g` is built
// inside `b`.
struct GadgetCircuit {
  CircuitBuilder b{secp_eval::wide_config()};
  Secp256K1VYNSignatureGadget g = Secp256K1VYNSignatureGadget::add_virtual_to(b);
};
// Builds the gadget once and shares it read-only; cases differ in their witness alone. The object
// is never deleted, so no destructor runs at exit.
const GadgetCircuit& gadget_circuit() {
  static const GadgetCircuit* c = new GadgetCircuit();
  return *c;
}

TEST(Secp256k1EcdsaGadget, ValidSignaturesPassWithTheirCommitment) {
  std::mt19937_64 rng(31);
  native::Bytes32 wide{};
  // Eight 0xFF bytes read as 2^64 - 1, above the Goldilocks p = 2^64 - 2^32 + 1. Taken as one
  // field element it would become 2^32 - 2, so this message shows that such a word is handled
  // without loss.
  for (size_t i = 0; i < 8; ++i) wide[i] = 0xFF;  // a little-endian word at or above p
  std::vector<Signed> sigs = {library_signature(rng, {}, 0), library_signature(rng, {}, 1),
                              library_signature(rng, wide)};
  const GadgetCircuit& c = gadget_circuit();
  for (const Signed& s : sigs) {
    PartialWitness pw;
    ASSERT_TRUE(c.g.set_witness(pw, s.prepared).has_value());
    FastEvaluator ev(c.b, pw);
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    // Worked out natively from the compressed form, while the circuit was given the prepared form,
    // so the two paths check each other.
    const varnak2::HashOut want = native_commitment(s.compressed);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ev.value(c.g.combined_hash.elements[i]), want.elements[i]);
    // The signed bytes reach the circuit unchanged.
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(ev.value(c.g.message_bytes[i]), F{s.compressed.message[i]});
  }
}

TEST(Secp256k1EcdsaGadget, AlteredSignaturesFail) {
  std::mt19937_64 rng(32);
  const Signed good = library_signature(rng);
  const mpz_class n = Secp256K1Scalar::order();
  // Works on its own copy of the value, stored as 64-bit words: bit 130 is bit 2 of word 2.
  const auto flip = [](auto v, unsigned bit) {
    v.value[bit / 64] ^= uint64_t{1} << (bit % 64);
    return v;
  };
  struct Case {
    const char* name;
    native::VYNPreparedSecp256K1Signature sig;
  };
  std::vector<Case> cases;
  // Starts from the good signature each time, so a case carries its own change and nothing from
  // the earlier ones.
  auto add = [&](const char* name, auto change) {
    native::VYNPreparedSecp256K1Signature s = good.prepared;
    change(s);
    cases.push_back({name, s});
  };
  add("message bit", [](auto& s) { s.message[5] ^= 0x10; });
  add("r bit", [&](auto& s) { s.r = flip(s.r, 9); });
  add("s bit", [&](auto& s) { s.s = flip(s.s, 130); });
  add("key bit", [&](auto& s) { s.public_key_x = flip(s.public_key_x, 1); });
  add("key off the curve", [](auto& s) { s.public_key_y = s.public_key_y + Secp256K1Base::ONE; });
  // Plain ECDSA accepts n - s wherever it accepts s, so this case fails through the low-s rule
  // alone.
  add("high s", [&](auto& s) { s.s = Secp256K1Scalar::from_noncanonical_biguint(n - s.s.to_canonical_biguint()); });
  add("s = n", [&](auto& s) { s.s = Secp256K1Scalar::from_noncanonical_biguint(n); });
  add("r = 0", [](auto& s) { s.r = Secp256K1Scalar::ZERO; });
  add("r = n", [&](auto& s) { s.r = Secp256K1Scalar::from_noncanonical_biguint(n); });
  const GadgetCircuit& c = gadget_circuit();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PartialWitness pw;
    // The writer takes the altered values without complaint; it is the constraints that must
    // refuse them.
    ASSERT_TRUE(c.g.set_witness(pw, k.sig).has_value());
    EXPECT_FALSE(FastEvaluator(c.b, pw).satisfied());
  }
}

TEST(Secp256k1EcdsaGadget, WitnessWriterErrors) {
  std::mt19937_64 rng(33);
  const Signed good = library_signature(rng);
  const GadgetCircuit& c = gadget_circuit();
  PartialWitness pw;
  // Claims the first message byte in advance with a value one too high. Even 255 becomes 256, a
  // different field element, so the clash is certain for any byte.
  ASSERT_TRUE(pw.set_target(c.g.message_bytes[0], F{uint64_t{good.compressed.message[0]} + 1}).has_value());
  const auto r = c.g.set_witness(pw, good.prepared);
  ASSERT_FALSE(r.has_value());
  // Searches for the phrase only, as the error text may name the target around it.
  EXPECT_NE(r.error().what().find("was set twice with different values"), std::string::npos) << r.error().what();
}

}  // namespace
