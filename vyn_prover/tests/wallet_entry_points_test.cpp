// The wallet session's secp256k1 entry points against stand-in nodes and backend.
#include <gtest/gtest.h>

#include "wallet_stand_in.hpp"

namespace {

namespace wallet = vyn_prover::local::wallet;
using wallet::SignType;
using namespace wallet_stand_in;

const VHashOut KEY = VHashOut::from_elements(3, 1, 4, 1);

TEST(WalletEntryPoints, RegisterAndAddAreTheSecp256k1FormsOfTheTypedCalls) {
  Network a, b;
  auto entry = a.session->register_user(KEY);
  ASSERT_TRUE(entry) << entry.error().message;
  auto typed = b.session->register_user_with_type(KEY, SignType::SECP256K1Sign, std::nullopt);
  ASSERT_TRUE(typed) << typed.error().message;
  EXPECT_EQ(*entry, *typed);
  EXPECT_EQ(a.coordinator.registrations, 1);

  // The coordinator does not know the user yet: both keep it as waiting for its id.
  auto added = a.session->add_user(KEY);
  auto added_typed = b.session->add_user_with_type(KEY, SignType::SECP256K1Sign, std::nullopt);
  ASSERT_TRUE(added) << added.error().message;
  ASSERT_TRUE(added_typed) << added_typed.error().message;
  EXPECT_EQ(*added, *entry);
  EXPECT_EQ(*added_typed, *entry);
  EXPECT_EQ(a.session->user_state(*entry), b.session->user_state(*entry));
}

TEST(WalletEntryPoints, SecpPublicKeyIsDerivedWithoutTouchingTheWallet) {
  Network net;
  auto first = net.session->get_secp_public_key(KEY);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(net.session->get_secp_public_key(KEY).value(), *first);
  EXPECT_EQ(first->fingerprint, stand_in::stand_in_data().secp_circuit.fingerprint);
  EXPECT_EQ(net.session->wallet().secp_private_keys().size(), 0u);
  EXPECT_FALSE(net.session->get_secp_public_key(VHashOut{})) << "a zero key has no public key";
  // The registration of the same key names the same information's hash.
  EXPECT_EQ(net.session->register_user(KEY).value(), first->vfhash());
}

TEST(WalletEntryPoints, DeployContractSendsTheBuiltCommand) {
  Network net;
  // The stand-in coordinator has no deployment method: the request went out and its
  // refusal comes back.
  auto r = net.session->deploy_contract(KEY, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("vyn rpc call failed", 0), 0u) << r.error().message;
}

}  // namespace
