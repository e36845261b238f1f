// Seeded builds and proofs pinned to their digests: circuit digests and proof bytes are
// part of what peers and stored proofs rely on, so a faster prover must produce exactly
// the bytes the slower one did. A change here means the proof system changed.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "field/goldilocks.hpp"
#include "recursion_testing.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/gates/lookup_types.hpp"
#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/hash/keccak.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/proof_targets.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "varnak2/recursion/recursive_verifier.hpp"

namespace varnak2 {
namespace {

using recursion_testing::f;

// Writes two lowercase digits per byte, high nibble first, so 0x0a becomes "0a" and a 32-byte
// digest becomes 64 characters. The pinned strings have to be in this form.
std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string digest_hex(const CircuitData& data) { return hex(data.prover_data.circuit_digest.to_bytes()); }

// Proves with salts drawn from a fresh source seeded by salt_seed, so repeated calls start from
// the same random state. The proof must also verify before its bytes are hashed, which keeps a
// pinned digest from standing for a proof that the verifier rejects.
std::string proof_hex(const CircuitData& data, const PartialWitness& inputs, uint64_t salt_seed) {
  SeededRandomSource salt(salt_seed);
  const auto proof = prove(data, inputs, &salt);
  // The streamed message is evaluated just when the check fails, so error() is not called on a
  // successful proof.
  EXPECT_TRUE(proof) << proof.error().what();
  // EXPECT_TRUE does not leave the function, and the dereference below needs a value. The empty
  // string then fails the comparison with the pin as well.
  if (!proof) return {};
  EXPECT_TRUE(verify_standard_proof(*proof, data.verifier_data, data.common_data).has_value());
  return hex(keccak256(proof->to_bytes()));
}

// Arithmetic rows, a Poseidon chain, a swapped permutation and a lookup.
recursion_testing::InnerCircuit mixed_circuit(CircuitConfig config) {
  // Every constant, count and step here feeds the pinned digests, including the order in which
  // targets are created. Changing one means new pins for both configurations in both tests that
  // use this circuit.
  CircuitBuilder b(config);
  const Target x = b.new_virtual_target();
  const Target y = b.new_virtual_target();
  Target acc = b.arithmetic(f(3), f(5), x, y, x);
  // Each step computes acc * y + (i + 1) * x. With x = 21 and y = 34 the start is 3 * 21 * 34 + 5
  // * 21 = 2247 and the first step gives 2247 * 34 + 21 = 76419. The changing constant keeps the
  // operations distinct.
  for (size_t i = 0; i < 150; ++i) acc = b.arithmetic(f(1), f(i + 1), acc, y, x);
  HashOutTarget h = hash_n_to_hash_no_pad(b, std::vector<Target>{x, y, acc});
  for (size_t i = 0; i < 60; ++i) h = hash_n_to_hash_no_pad(b, h.elements);
  StateTarget state;
  state.fill(b.zero());
  state[0] = h.elements[0];
  state[5] = acc;
  // The swap flag is the constant one, so the swapped order is the one taken.
  const StateTarget swapped = permute_swapped(b, state, BoolTarget::new_unsafe(b.one()));
  std::vector<LookupEntry> entries;
  // The largest output is 49 * 49 + 1 = 2402, which fits in 16 bits.
  for (uint16_t i = 0; i < 50; ++i) entries.emplace_back(i, static_cast<uint16_t>(i * i + 1));
  const size_t table = b.add_lookup_table_from_pairs(make_lookup_table(std::move(entries)));
  // Looks up 7, so the first public input is 7 * 7 + 1 = 50.
  b.append_public_input(b.add_lookup_from_index(b.constant(f(7)), table));
  for (const Target& t : h.elements) b.append_public_input(t);
  b.append_public_input(swapped[3]);
  // The fixed build seed makes the randomness drawn while building repeatable; the prover's salts
  // come from a separate seed.
  recursion_testing::InnerCircuit c{b.build(std::make_shared<SeededRandomSource>(11)), {}};
  (void)c.witness.set_target(x, f(21));
  (void)c.witness.set_target(y, f(34));
  return c;
}

// Expected hex digests of one case; name is used for the failure trace alone.
struct Pinned {
  std::string name;
  std::string circuit_digest;
  std::string proof_keccak;
};

// The two checks separate causes: if the circuit digest still matches and the proof hash does not,
// the difference arose after the circuit was built.
void expect_pinned(const Pinned& pin, const CircuitData& data, const PartialWitness& inputs, uint64_t salt_seed) {
  SCOPED_TRACE(pin.name);
  EXPECT_EQ(digest_hex(data), pin.circuit_digest);
  EXPECT_EQ(proof_hex(data, inputs, salt_seed), pin.proof_keccak);
}

TEST(SeededProofBytes, StandardAndZeroKnowledge) {
  const std::vector<std::pair<Pinned, CircuitConfig>> cases = {
      {{"standard", "0a29f4192bc59a920b434d01a3691206d4c8e6a1a95b471fe344856571e0b86e",
        "44c19742f5e654a98bd9d907b22a0866c1d89ddd6e33872bc40e35b0dc610ed1"}, CircuitConfig::standard_recursion_config()},
      {{"zero knowledge", "3755b48edccbac4b896d4d47881bd578ee918a41f9ac180b6f68285cd57ef73a",
        "aa9f0ee396759bdf09491e5c8737275036e8c9848124bf4336acad41f9fbc3ae"}, CircuitConfig::zero_knowledge_recursion_config()},
  };
  for (const auto& [pin, config] : cases) {
    const auto c = mixed_circuit(config);
    expect_pinned(pin, c.data, c.witness, 17);
  }
}

// Releasing the extensions after the quotient and evaluating the queried rows from the
// coefficients must leave every byte of the proof as it was.
TEST(SeededProofBytes, ReleasedExtensionsKeepTheBytes) {
  // The threshold is global state shared with other tests in this process, so its old value is put
  // back at the end. The checks in between are non-fatal; an ASSERT added to this body could
  // return early and skip the restore.
  const size_t saved = lde_release_bytes;
  lde_release_bytes = 0;
  // The digests are the same as in the test above and have to be updated together with them.
  const std::vector<std::pair<Pinned, CircuitConfig>> cases = {
      {{"standard, released", "0a29f4192bc59a920b434d01a3691206d4c8e6a1a95b471fe344856571e0b86e",
        "44c19742f5e654a98bd9d907b22a0866c1d89ddd6e33872bc40e35b0dc610ed1"}, CircuitConfig::standard_recursion_config()},
      {{"zero knowledge, released", "3755b48edccbac4b896d4d47881bd578ee918a41f9ac180b6f68285cd57ef73a",
        "aa9f0ee396759bdf09491e5c8737275036e8c9848124bf4336acad41f9fbc3ae"}, CircuitConfig::zero_knowledge_recursion_config()},
  };
  for (const auto& [pin, config] : cases) {
    const auto c = mixed_circuit(config);
    expect_pinned(pin, c.data, c.witness, 17);
  }
  lde_release_bytes = saved;
}

// Pins a circuit that verifies another proof. The inner proof's values are witness inputs of the
// outer one, so the outer proof hash also depends on the inner proof coming out the same in every
// run.
TEST(SeededProofBytes, RecursionCircuit) {
  const auto inner = recursion_testing::make_inner_circuit(true);
  const ProofWithPublicInputs inner_proof = recursion_testing::prove_inner(inner);
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  const ProofWithPublicInputsTarget pt = add_virtual_proof_with_pis(b, inner.data.common_data);
  // The inner verifier data enters as constants, which ties the outer circuit to this one inner
  // circuit.
  const VerifierCircuitTarget vd = b.constant_verifier_data(inner.data.verifier_data);
  verify_proof(b, pt, vd, inner.data.common_data);
  // Forwards the inner public inputs as those of the outer proof.
  for (const Target& t : pt.public_inputs) b.append_public_input(t);
  const CircuitData outer = b.build(std::make_shared<SeededRandomSource>(5));
  PartialWitness inputs;
  // Fatal, because proving with a partly filled witness would only produce a second, less clear
  // failure.
  ASSERT_TRUE(set_proof_with_pis_target(inputs, pt, inner_proof).has_value());
  expect_pinned({"recursion", "8042a56af5b2909fcadfe9a4637b688d6bf79e27c454141edfb90f35f7dd1198",
                 "c8dce790c14929e19152999d47457b59ecfbe940b0fc3f41852390d71b232966"}, outer, inputs, 6);
}

}  // namespace
}  // namespace varnak2
