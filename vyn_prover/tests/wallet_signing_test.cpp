// The in-memory wallet's signing: secp256k1 over the four-element key and message forms,
// ZK signatures through the proving backend, and the texts of unknown keys.
#include <gtest/gtest.h>

#include "prove_proxy_stand_in.hpp"
#include "vyn_prover/memory_wallet.hpp"

using namespace stand_in;
using vyn_prover::VYNMemoryWallet;
namespace secp = vyn_crypto::signature::secp256k1;

namespace {

VYNMemoryWallet stand_in_wallet() {
  return VYNMemoryWallet(vyn_prover::VCircuitManager::from_backend(std::make_shared<StandInBackend>()));
}

}  // namespace

TEST(WalletSigning, Secp256k1KeysAndMessagesAreReadElementThreeFirst) {
  EXPECT_FALSE(VYNMemoryWallet::secp256k1_sign(VHashOut{}, h(1)).has_value());
  auto one = VYNMemoryWallet::secp256k1_sign(VHashOut::from_elements(1, 0, 0, 0), VHashOut::from_elements(5, 6, 7, 8));
  ASSERT_TRUE(one.has_value()) << one.error().message;
  // The scalar 1: its public key is the generator.
  EXPECT_EQ(kvv::to_hex(std::vector<uint8_t>(one->public_key.begin(), one->public_key.end())),
            "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  // z = m3 ‖ m2 ‖ m1 ‖ m0, big-endian.
  secp::Bytes32 z{};
  for (int i = 0; i < 4; ++i) z[8 * i + 7] = static_cast<uint8_t>(8 - i);
  EXPECT_EQ(one->message, z);
  EXPECT_TRUE(secp::verify_ecdsa(one->public_key, one->message, one->signature));
  // Deterministic, and a change of element 0 changes only the last 8 bytes of z.
  auto again = VYNMemoryWallet::secp256k1_sign(VHashOut::from_elements(1, 0, 0, 0), VHashOut::from_elements(5, 6, 7, 8));
  EXPECT_EQ(again->signature, one->signature);
  auto other = VYNMemoryWallet::secp256k1_sign(VHashOut::from_elements(1, 0, 0, 0), VHashOut::from_elements(9, 6, 7, 8));
  EXPECT_TRUE(std::equal(other->message.begin(), other->message.begin() + 24, one->message.begin()));
  EXPECT_NE(other->signature, one->signature);
}

TEST(WalletSigning, RegisteredKeysSignAndUnknownOnesAreNamed) {
  const auto wallet = stand_in_wallet();
  const VHashOut missing = h(321);
  auto zk = wallet.zk_sign_for_public_key(missing, h(1));
  ASSERT_FALSE(zk.has_value());
  EXPECT_EQ(zk.error().message, "tried to sign with a public key (" + missing.to_string() +
                                    ") which does not match any private keys in the store");
  auto sp = wallet.secp256k1_sign_with_public_key(missing, h(1));
  ASSERT_FALSE(sp.has_value());
  EXPECT_EQ(sp.error().message, "public key (" + missing.to_string() + ") does not match any private keys");

  const VHashOut key = VHashOut::from_elements(17, 2, 3, 4);
  const auto info = wallet.add_zk_private_key(key);
  EXPECT_EQ(info.fingerprint, stand_in_data().zk_circuit.fingerprint);
  EXPECT_EQ(wallet.add_zk_private_key(key), info);
  auto proof = wallet.zk_sign_for_public_key(info.public_key_param, h(1));
  ASSERT_TRUE(proof.has_value()) << proof.error().message;
  EXPECT_EQ(*proof, stand_in_proof(17));  // the stand-in answers with the key's element 0

  const VHashOut secp_key = VHashOut::from_elements(7, 0, 0, 0);
  auto secp_info = wallet.add_secp_private_key(secp_key);
  ASSERT_TRUE(secp_info.has_value());
  auto by_hash = wallet.secp256k1_sign_with_public_key(secp_info->public_key_param, h(2));
  ASSERT_TRUE(by_hash.has_value());
  EXPECT_EQ(by_hash->signature, VYNMemoryWallet::secp256k1_sign(secp_key, h(2))->signature);
}
