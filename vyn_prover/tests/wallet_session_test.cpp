// The wallet session facade against stand-in coordinator and realm nodes on loopback and
// a stand-in backend: key registration, users the network does not know yet, the realm
// ahead of the coordinator, and the refusals that come before any network call.
#include <gtest/gtest.h>

#include <atomic>

#include "wallet_stand_in.hpp"
#include "vyn_core/network.hpp"
#include "vyn_prover/local/wallet/wallet_session.hpp"

namespace wallet = vyn_prover::local::wallet;
using stand_in::StandInBackend;
using vyn_prover::local::RpcConfig;
using wallet::SignType;

using namespace wallet_stand_in;

namespace {

const VHashOut KEY = VHashOut::from_elements(3, 1, 4, 1);

}  // namespace

TEST(WalletSession, PublicKeysPerSignTypeAndRegistration) {
  Network net;
  auto zk = net.session->register_user_with_type(KEY, SignType::ZKSign, std::nullopt);
  ASSERT_TRUE(zk.has_value()) << zk.error().message;
  EXPECT_EQ(net.coordinator.registrations, 1);
  auto secp = net.session->register_user_with_type(KEY, SignType::SECP256K1Sign, std::nullopt);
  ASSERT_TRUE(secp.has_value()) << secp.error().message;
  EXPECT_NE(*zk, *secp);
  EXPECT_EQ(net.session->register_user_with_type(KEY, SignType::SoftwareDefinedSign, std::nullopt).error().message,
            "software defined sign need fingerprint");

  // A key the coordinator knows is not registered again, and keeps its public key.
  net.coordinator.user_ids[zk->to_string()] = 42;
  const int before = net.coordinator.registrations;
  EXPECT_EQ(net.session->register_user_with_type(KEY, SignType::ZKSign, std::nullopt).value(), *zk);
  EXPECT_EQ(net.coordinator.registrations, before);

  // A random key pair's parameter is the one registration computes for its key.
  const auto drawn = net.session->get_random_keypair();
  ASSERT_TRUE(drawn) << drawn.error().message;
  const auto& pair = *drawn;
  EXPECT_EQ(pair.public_key.fingerprint, stand_in::stand_in_data().zk_circuit.fingerprint);
  EXPECT_EQ(net.session->wallet().add_zk_private_key(pair.private_key), pair.public_key);
  for (const auto& e : pair.private_key.hash.elements) EXPECT_LT(e.to_noncanonical_u64(), field::GoldilocksField::ORDER);
}

TEST(WalletSession, UsersTheNetworkDoesNotKnowYetArePlaceholders) {
  Network net;
  auto key = net.session->add_user_with_type(KEY, SignType::SECP256K1Sign, std::nullopt);
  ASSERT_TRUE(key.has_value()) << key.error().message;
  EXPECT_EQ(net.session->user_state(*key)->second, 2);
  auto start = net.session->start_session(*key);
  ASSERT_FALSE(start.has_value());
  EXPECT_TRUE(start.error().message.starts_with("can not get user id for user `" + key->to_string() + "`, please add it first: "))
      << start.error().message;

  // Registered but not yet in the realm's state: the leaf cannot be read.
  net.coordinator.user_ids[key->to_string()] = 7;
  start = net.session->start_session(*key);
  ASSERT_FALSE(start.has_value());
  EXPECT_TRUE(start.error().message.starts_with("can not get user id for user `" + key->to_string() +
                                                "`, please wait for 2 blocks after register: "))
      << start.error().message;
  // Adding it again changes nothing.
  EXPECT_EQ(net.session->add_user_with_type(KEY, SignType::SECP256K1Sign, std::nullopt).value(), *key);
  EXPECT_EQ(net.session->user_state(*key)->second, 2);
}

// Registered in a realm whose edge the configuration lacks: refused when added, naming
// the realm, rather than kept as a placeholder that waits for a leaf it can never read.
TEST(WalletSession, AUserOfARealmTheConfigurationDoesNotListIsRefusedWhenAdded) {
  Network net;
  const auto key = net.session->register_user_with_type(KEY, SignType::SECP256K1Sign, std::nullopt).value();
  net.coordinator.user_ids[key.to_string()] = (1u << 20) + 1024;
  auto added = net.session->add_user_with_type(KEY, SignType::SECP256K1Sign, std::nullopt);
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message, "user id 1049600 is in realm 1, which this network configuration does not list");
  EXPECT_FALSE(net.session->user_state(key).has_value());
}

TEST(WalletSession, RefusalsBeforeAnyProof) {
  Network net;
  const VHashOut stranger = VHashOut::from_elements(9, 9, 9, 9);
  const std::string missing = "user " + stranger.to_string() + " not found";
  EXPECT_EQ(net.session->start_session(stranger).error().message, missing);
  EXPECT_EQ(net.session->prove_contract_call(stranger, {6, "mint", {}}).error().message, missing);
  EXPECT_EQ(net.session->prove_contract_calls(stranger, {}).error().message, missing);
  EXPECT_EQ(net.session->sign_and_submit_with_sign_type(stranger, SignType::SECP256K1Sign, {}, {}, {}).error().message, missing);

  auto key = net.session->add_user_with_type(KEY, SignType::ZKSign, std::nullopt).value();
  net.realm.checkpoint_id = 9;  // ahead of the coordinator's 5
  EXPECT_EQ(net.session->start_session(key).error().message, "realm latest checkpoint 9 is ahead of coordinator checkpoint 5");
  EXPECT_EQ(net.session->user_state(key)->second, 2);
}
