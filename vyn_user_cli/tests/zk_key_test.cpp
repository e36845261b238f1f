// ZK keys: random-wallet's key read back by get-public-key, both naming the pinned
// fingerprint, which a freshly built ZK signature circuit must have.

#include <gtest/gtest.h>

#include "run_cli.hpp"
#include "subcommand/register_user.hpp"
#include "vyn_common_circuit/circuits/zk_signature.hpp"

namespace {

using namespace user_cli_test;

std::string line_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return {};
  const auto end = text.find('\n', at);
  return text.substr(at + label.size(), end - at - label.size());
}

TEST(UserCliZkKeys, RandomWalletKeyGivesTheSameRecordThroughGetPublicKey) {
  TempDir dir;
  auto w = run({"random-wallet"}, dir.path());
  ASSERT_EQ(w.status, 0) << w.err;
  const std::string key = line_after(w.out, "private key: ");
  ASSERT_EQ(key.size(), 64u);
  const std::string fingerprint = line_after(w.out, "  \"fingerprint\": \"").substr(0, 64);
  const std::string param = line_after(w.out, "  \"public_key_param\": \"").substr(0, 64);
  EXPECT_NE(w.out.find("{\n  \"fingerprint\": \"" + fingerprint + "\",\n  \"public_key_param\": \"" + param + "\"\n}\n"),
            std::string::npos)
      << w.out;

  EXPECT_EQ(fingerprint, vyn_user_cli::subcommand::register_user::EXPECTED_ZK_FINGERPRINT);
  // register-user takes a key as secp256k1 by default: the user is told which sign type this
  // record is, beside the output.
  EXPECT_EQ(w.err,
            "note: the record above is this key's ZK record (sign type zk); register-user and the session commands take the "
            "key as secp256k1 unless given --sign-type zk, and the two are different users\n");

  auto k = run({"get-public-key", "-s", "zk", "-p", key}, dir.path());
  ASSERT_EQ(k.status, 0) << k.err;
  EXPECT_NE(k.out.find("ZK Signature Public Key:\n  public_key_param: " + param + "\n  fingerprint: " + fingerprint +
                       "\n  public_key: "),
            std::string::npos)
      << k.out;
  EXPECT_EQ(line_after(k.out, "  public_key: ").size(), 64u);

  // Two draws differ; the empty key is refused, not read as the all-zero key.
  EXPECT_NE(line_after(run({"random-wallet"}, dir.path()).out, "private key: "), key);
  auto empty = run({"get-public-key", "-s", "zk", "-p", ""}, dir.path());
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out.find("public_key: "), std::string::npos) << empty.out;
}

TEST(UserCliZkKeys, ThePinnedFingerprintIsTheBuiltCircuits) {
  const auto manager = vyn_common_circuit::circuits::SimpleVYNZKSignatureManager::create();
  EXPECT_EQ(manager.circuit().fingerprint().to_string(), vyn_user_cli::subcommand::register_user::EXPECTED_ZK_FINGERPRINT);
}

}  // namespace
