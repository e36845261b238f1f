/*
 * Pins the mapping from registration ids to user ids and the derivation of public key parameters
 * from a private key. The id mapping is tested twice, first as plain integer code against fixed
 * tables and then as a circuit whose output must equal the plain result. The key test rebuilds the
 * constants from SHA-256, checks where constants and secrets sit in the hash input, and then
 * compares the resulting hash with a fixed string.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/config.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/iop/witness.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_crypto/hash/core/sha256.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_crypto/signature/zk.hpp"

using namespace vyn_crypto;
using namespace vyn_crypto::common;
using field::GoldilocksField;

namespace {
// The to_string() form of the key parameter for the secret (1, 2, 3, 4). A change to the slot
// layout, the constants or the list hash makes it differ.
const std::string PINNED_PARAM = "52007811427657674bb8ab7e272836e49355f64703efb653caba3a7cd8e6caa5";
}  // namespace

TEST(UserIds, StrategyTable) {
  struct Case {
    uint64_t r, s1, s2, s3, s4;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 0, 0, 0},
                                         {1, 8388608, 8388608, 1, 1048576},
                                         {2048, 4096, 128, 4194304, 512},
                                         {0xABCDEF, 0xF7B3D5, 0xFABCDE, 0xCF55EF, 0xBBDE7A}}) {
    EXPECT_EQ(UserIdBitsStrategy1::get_user_id_from_registration_id(c.r), c.s1) << c.r;
    EXPECT_EQ(UserIdBitsStrategy2::get_user_id_from_registration_id(c.r), c.s2) << c.r;
    EXPECT_EQ(UserIdBitsStrategy3::get_user_id_from_registration_id(c.r), c.s3) << c.r;
    EXPECT_EQ(UserIdBitsStrategy4::get_user_id_from_registration_id(c.r), c.s4) << c.r;
  }
  EXPECT_EQ(get_user_id_from_registration_id(2), 1024u);
  // Input bits move independently: 1049600 = 1024 + 1048576, the result for 2 plus what strategy 4
  // gives for 1.
  EXPECT_EQ(get_user_id_from_registration_id(3), 1049600u);
  // Strategy 2 ORs bits at and above 24 into bits 20 and up; 3 and 4 read 32 bits only.
  EXPECT_EQ(UserIdBitsStrategy2::get_user_id_from_registration_id(uint64_t{1} << 24), uint64_t{1} << 20);
  // The lowest four bits land mirrored at the top and the rest moves down by four: bit 0 goes to
  // 23 and bit 24 to 20.
  EXPECT_EQ(UserIdBitsStrategy2::get_user_id_from_registration_id((uint64_t{1} << 24) | 1), (uint64_t{1} << 20) | (1u << 23));
  EXPECT_EQ(UserIdBitsStrategy4::get_user_id_from_registration_id(uint64_t{1} << 40), 0u);
  // One-to-one on 24 bits (sampled).
  std::vector<bool> seen(1 << 24);
  for (uint64_t r = 0; r < (1 << 24); r += 7) {
    uint64_t u = UserIdBitsStrategy4::get_user_id_from_registration_id(r);
    // Must stay ahead of the lookups below, since seen has exactly 1 << 24 entries and a larger id
    // would index past its end.
    ASSERT_LT(u, 1u << 24);
    ASSERT_FALSE(seen[u]);
    seen[u] = true;
  }
}

TEST(UserIds, CircuitFormMatchesStrategy4) {
  varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
  std::vector<varnak2::BoolTarget> bits;
  // bits[i] stands for bit i of the registration id, lowest first; the witness loop below fills it
  // in the same order.
  for (int i = 0; i < 24; ++i) bits.push_back(varnak2::BoolTarget::new_unsafe(b.new_virtual_target()));
  varnak2::Target out = UserIdBitsStrategy4::circuit_user_registration_tree_index_bits_to_user_id(b, bits);
  // The death check runs its statement in a child process, so the refused call leaves b unchanged
  // here and the build below still works.
  EXPECT_DEATH(UserIdBitsStrategy4::circuit_user_registration_tree_index_bits_to_user_id(b, std::span(bits).first(20)),
               "at least 21 levels");
  auto data = b.build();
  for (uint64_t r : {0ULL, 1ULL, 3ULL, 2048ULL, 0xABCDEFULL, 0xFFFFFFULL}) {
    // A new witness for each id, because the previous one was moved away; the built circuit is
    // reused.
    varnak2::PartialWitness pw;
    for (size_t i = 0; i < bits.size(); ++i) ASSERT_TRUE(pw.set_bool_target(bits[i], (r >> i) & 1));
    auto w = varnak2::generate_partial_witness(std::move(pw), data.prover_data, data.common_data);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->find_target_value(out).value().to_canonical_u64(), UserIdBitsStrategy4::get_user_id_from_registration_id(r)) << r;
  }
}

TEST(ZkKeys, ParameterLayoutConstantsAndVector) {
  // The constants follow their documented derivation.
  const uint64_t p = GoldilocksField::ORDER;
  for (size_t i = 0; i < signature::ZK_KEY_PARAM_CONSTANTS.size(); ++i) {
    const std::string text = "vyn zk key parameter constant " + std::to_string(i);
    auto d = hash::CoreSha256Hasher::hash_bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    uint64_t w = 0;
    // Going from d[7] down to d[0] reads the first eight digest bytes as a little-endian word,
    // which is then reduced below the field order.
    for (int k = 7; k >= 0; --k) w = w << 8 | d[k];
    EXPECT_EQ(signature::ZK_KEY_PARAM_CONSTANTS[i], w % p) << i;
  }
  signature::SimpleVYNPrivateKey key{{GoldilocksField{1}, GoldilocksField{2}, GoldilocksField{3}, GoldilocksField{4}}};
  auto in = signature::zk_key_param_input(key.elements);
  // The input has 26 slots: 22 constants in order, with secret elements 0, 1, 2 and 3 placed at
  // 11, 4, 13 and 19. Moving a slot changes every derived key.
  EXPECT_EQ(in[4], GoldilocksField{2});
  EXPECT_EQ(in[11], GoldilocksField{1});
  EXPECT_EQ(in[13], GoldilocksField{3});
  EXPECT_EQ(in[19], GoldilocksField{4});
  EXPECT_EQ(in[0], GoldilocksField{signature::ZK_KEY_PARAM_CONSTANTS[0]});
  EXPECT_EQ(in[25], GoldilocksField{signature::ZK_KEY_PARAM_CONSTANTS[21]});
  EXPECT_EQ(key.get_public_key_param(), hash::v_hash_many(in));
  // The secrets (a, b, c, d) and (b, a, c, d) hash differently.
  signature::SimpleVYNPrivateKey swapped{{GoldilocksField{2}, GoldilocksField{1}, GoldilocksField{3}, GoldilocksField{4}}};
  EXPECT_NE(key.get_public_key_param(), swapped.get_public_key_param());

  // The pinned vector every user's public key derives from.
  EXPECT_EQ(key.get_public_key_param().to_string(), PINNED_PARAM);
  const auto fp = vyn_core::VHashOut::from_elements(5, 6, 7, 8);
  auto info = key.get_public_key_info(fp);
  // The fingerprint argument is the left operand and the key parameter the right; the pair hash
  // depends on that order.
  EXPECT_EQ(info.vfhash(), hash::v_two_to_one(fp, key.get_public_key_param()));
  EXPECT_EQ(info.to_hash(), info.vfhash());

  std::ostringstream os;
  os << key;
  // The printed form contains none of the four secret elements, so streaming a key into a log does
  // not reveal them.
  EXPECT_EQ(os.str(), "SimpleVYNPrivateKey { <redacted> }");
}
