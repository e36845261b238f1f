// The local proving backend and the memory wallet over it. Building the manager builds
// every circuit of a user session (tens of seconds, gigabytes): one build serves the file.

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "vyn_core/network.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/memory_wallet.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_prover/wallet.hpp"

namespace {

using namespace vyn_prover;

const std::shared_ptr<VYNUPSStepCircuitManager>& manager() {
  static const auto* m = new std::shared_ptr<VYNUPSStepCircuitManager>(
      std::make_shared<VYNUPSStepCircuitManager>(VYNUPSStepCircuitManager::new_with_config(vyn_core::VYN_NETWORK_ID)));
  return *m;
}

// Collects the text of every record of the default logger while alive.
class CapturedLog {
 public:
  CapturedLog() : saved_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  ~CapturedLog() { spdlog::set_default_logger(saved_); }
  std::string text() const { return out_.str(); }

 private:
  std::shared_ptr<spdlog::logger> saved_;
  std::ostringstream out_;
};

TEST(StepCircuitManager, BuildsTheSessionSetAndBothSignatureCircuits) {
  const VYNUPSStepCircuitManager& m = *manager();
  EXPECT_EQ(m.network_id(), vyn_core::VYN_NETWORK_ID);
  EXPECT_EQ(m.session_circuits().network_id, vyn_core::VYN_NETWORK_ID);
  EXPECT_TRUE(m.contract_circuits().empty());

  // The public face of each signature circuit is its last minifier.
  EXPECT_EQ(m.secp_circuit_fingerprint(), VHashOut{m.secp_signature_circuit().minifier_chain().steps().back().fingerprint()});
  EXPECT_EQ(m.zk_circuit_fingerprint(), VHashOut{m.zk_signature_circuit().minifier_chain().fingerprint()});
  // Fingerprints compiled in elsewhere: the edges derive workers' ids from the first, every
  // user's public key derives from the second.
  EXPECT_EQ(m.secp_circuit_fingerprint(), secp_signature_circuit_fingerprint())
      << "the L1 signature circuit changed: update the fingerprint in public_key.cpp to "
      << m.secp_circuit_fingerprint();
  EXPECT_EQ(m.zk_circuit_fingerprint().to_string(), "e32f2439b6b5d56bf0182b62b9000f9cb22872463cf608fc0e8058f49e724650");

  // The registry holds contract ids → circuit lists, and many tasks may use it at once.
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < 4; ++t)
    threads.emplace_back([&m, t] {
      for (uint64_t i = 0; i < 100; ++i) {
        ContractCircuitRegistry::accessor a;
        m.contract_circuits().insert(a, t * 1000 + i);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(m.contract_circuits().size(), 400u);
  m.contract_circuits().clear();

  const VCircuitManager backend = VCircuitManager::local(manager());
  EXPECT_EQ(backend.local_manager(), manager().get());
  EXPECT_EQ(backend.secp_circuit_fingerprint(), m.secp_circuit_fingerprint());
}

TEST(MemoryWallet, RegistersSecpKeys) {
  const VYNMemoryWallet wallet(VCircuitManager::local(manager()));
  const Wallet keystore_wallet = *Wallet::from_hex("7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d");
  const VHashOut key = secp_private_key_to_vhashout(keystore_wallet.private_key());
  EXPECT_TRUE(wallet.secp_private_keys().empty());
  EXPECT_TRUE(wallet.zk_private_keys().empty());
  EXPECT_TRUE(wallet.software_defined_private_keys().empty());

  std::string log;
  ZKPublicKeyInfo info;
  {
    CapturedLog capture;
    auto added = wallet.add_secp_private_key(key);
    ASSERT_TRUE(added.has_value()) << added.error().message;
    info = *added;
    log = capture.text();
  }
  EXPECT_EQ(info.fingerprint, manager()->secp_circuit_fingerprint());
  EXPECT_EQ(info.public_key_param, keystore_wallet.compressed_key_hash());
  // The rollup public key that the worker names itself by; the edges derive the same.
  EXPECT_EQ(info.vfhash(), secp_public_key_hash(keystore_wallet.compressed_public_key()));
  EXPECT_EQ(info.vfhash(), vyn_crypto::hash::two_to_one(info.fingerprint, info.public_key_param));

  const std::string pk_line = "get secp public key " + keystore_wallet.compressed_public_key().debug_string();
  EXPECT_NE(log.find(pk_line), std::string::npos) << log;
  EXPECT_NE(log.find("add secp user {\n  \"fingerprint\": \"" + info.fingerprint.to_string() +
                     "\",\n  \"public_key_param\": \"" + info.public_key_param.to_string() + "\"\n}"),
            std::string::npos)
      << log;

  // Twice: the same information, one entry, under the key hash.
  EXPECT_EQ(*wallet.add_secp_private_key(key), info);
  EXPECT_EQ(wallet.secp_private_keys().size(), 1u);
  {
    VHashOutMap::const_accessor a;
    ASSERT_TRUE(wallet.secp_private_keys().find(a, info.public_key_param));
    EXPECT_EQ(a->second, key);
  }
  EXPECT_EQ(*wallet.get_secp_pk_info(key), info);
  EXPECT_EQ(*wallet.get_secp_public_key(key), keystore_wallet.compressed_public_key());

  // Invalid keys leave the maps as they were.
  for (const VHashOut& bad : {VHashOut::from_elements(0, 0, 0, 0),
                              VHashOut::from_elements(field::GoldilocksField::ORDER, 0, 0, 0)}) {
    const auto r = wallet.add_secp_private_key(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "signature error");
  }
  EXPECT_EQ(wallet.secp_private_keys().size(), 1u);
}

TEST(MemoryWallet, ConcurrentRegistrationThroughASharedReference) {
  const VYNMemoryWallet wallet(VCircuitManager::local(manager()));
  spdlog::set_level(spdlog::level::warn);
  std::vector<Wallet> keys;
  for (int i = 0; i < 64; ++i) keys.push_back(Wallet::random());
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each key twice, by two threads.
      for (int i = 0; i < 16; ++i) {
        const Wallet& w = keys[static_cast<size_t>((t * 16 + i) % 64)];
        const auto info = wallet.add_secp_private_key(secp_private_key_to_vhashout(w.private_key()));
        if (info && info->public_key_param == w.compressed_key_hash()) ++ok;
      }
    });
  for (auto& t : threads) t.join();
  spdlog::set_level(spdlog::level::info);
  EXPECT_EQ(ok.load(), 128);
  EXPECT_EQ(wallet.secp_private_keys().size(), 64u);
  for (const Wallet& w : keys) {
    VHashOutMap::const_accessor a;
    ASSERT_TRUE(wallet.secp_private_keys().find(a, w.compressed_key_hash()));
    EXPECT_EQ(secp_private_key_from_vhashout(a->second), w.private_key());
  }
}

}  // namespace
