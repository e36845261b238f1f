// The L1 signature circuit end to end: libsecp256k1 signatures prove through the base
// circuit and both minifiers to the native commitment, a high s is normalised, bad
// records fail before or at the base proof. Its chain and the zero-knowledge signature
// chain end in one common shape, so a session tree folds a proof of each.

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <random>
#include <sstream>

#include "secp256k1_signing_testing.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/circuits/l1_secp256k1_signature.hpp"
#include "vyn_common_circuit/circuits/zk_signature.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/manager.hpp"

namespace {

using namespace vyn_common_circuit::circuits;
using secp_signing::library_signature;
using secp_signing::native_commitment;
using F = field::GoldilocksField;
namespace native = vyn_crypto::signature::secp256k1;
namespace tree = vyn_common_circuit::treeprover::vrecursion;

const L1Secp256K1SignatureCircuit& l1_circuit() {
  static const auto* c =
      new L1Secp256K1SignatureCircuit(L1Secp256K1SignatureCircuit::create(std::make_shared<varnak2::SeededRandomSource>(1)));
  return *c;
}

const VYNBasicZKSignatureCircuit& zk_circuit() {
  static const auto* c =
      new VYNBasicZKSignatureCircuit(VYNBasicZKSignatureCircuit::create(std::make_shared<varnak2::SeededRandomSource>(2)));
  return *c;
}

// Collects the text of every record of the default logger while alive.
class CapturedLog {
 public:
  CapturedLog() : saved_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  ~CapturedLog() { spdlog::set_default_logger(saved_); }
  std::string text() const { return out_.str(); }

 private:
  std::shared_ptr<spdlog::logger> saved_;
  std::ostringstream out_;
};

// n - s of a low-s signature: the same signature with a high s.
native::CompactSignature with_high_s(const native::CompactSignature& sig) {
  mpz_class s;
  mpz_import(s.get_mpz_t(), 32, 1, 1, 1, 0, sig.data() + 32);
  const mpz_class high = vyn_common_circuit::crypto::secp256k1::Secp256K1Scalar::order() - s;
  native::CompactSignature out = sig;
  std::fill(out.begin() + 32, out.end(), 0);
  size_t count = 0;
  std::array<uint8_t, 32> be{};
  mpz_export(be.data(), &count, 1, 1, 1, 0, high.get_mpz_t());
  std::copy(be.begin(), be.begin() + count, out.end() - count);
  return out;
}

struct L1Proof {
  native::VYNCompressedSecp256K1Signature signature;
  varnak2::ProofWithPublicInputs proof;
  std::string log;
};

// One honest proof per binary: the high-s form of a library signature, so the proof
// also shows the normalisation.
const L1Proof& l1_proof() {
  static const L1Proof* p = [] {
    std::mt19937_64 rng(141);
    L1Proof out;
    out.signature = library_signature(rng).compressed;
    out.signature.signature = with_high_s(out.signature.signature);
    EXPECT_FALSE(native::is_low_s(out.signature.signature));
    CapturedLog log;
    varnak2::SeededRandomSource prove_rng(3);
    auto proof = l1_circuit().prove(out.signature, &prove_rng);
    EXPECT_TRUE(proof.has_value()) << proof.error().what();
    out.proof = *proof;
    out.log = log.text();
    return new L1Proof(std::move(out));
  }();
  return *p;
}

TEST(L1SignatureCircuit, BaseCircuitShape) {
  const auto& c = l1_circuit();
  const auto& common = c.circuit_data().common_data;
  EXPECT_EQ(common.config, varnak2::CircuitConfig::wide_recursion_config());
  EXPECT_EQ(common.num_public_inputs, 4u);
  EXPECT_EQ(common.degree_bits(), 17u);
  ASSERT_EQ(c.minifier_chain().steps().size(), 2u);
  EXPECT_EQ(c.minifier_chain().circuit_data().common_data.config, varnak2::CircuitConfig::standard_recursion_config());
}

TEST(L1SignatureCircuit, HighSSignatureProvesToTheNativeCommitment) {
  const L1Proof& p = l1_proof();
  ASSERT_EQ(p.proof.public_inputs.size(), 4u);
  const varnak2::HashOut want = native_commitment(p.signature);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p.proof.public_inputs[i], want.elements[i]);
  const auto& last = l1_circuit().minifier_chain().circuit_data();
  EXPECT_TRUE(varnak2::verify_standard_proof(p.proof, last.verifier_data, last.common_data).has_value());
  // Laps in order, as log records only.
  const std::vector<std::string> laps = {"start prove base", "end prove base", "start minifier", "end minifier"};
  size_t at = 0;
  for (const auto& lap : laps) {
    const size_t found = p.log.find(lap, at);
    ASSERT_NE(found, std::string::npos) << lap << " in\n" << p.log;
    at = found + lap.size();
  }
}

TEST(L1SignatureCircuit, BadRecordsFailWithoutMinifying) {
  std::mt19937_64 rng(142);
  const native::VYNCompressedSecp256K1Signature good = library_signature(rng).compressed;
  {
    // The first small x whose x^3 + 7 is not a square modulo q.
    native::VYNCompressedSecp256K1Signature bad = good;
    std::fill(bad.public_key.begin() + 1, bad.public_key.end(), 0);
    do ++bad.public_key[32];
    while (native::decompress_public_key(bad.public_key).has_value());
    CapturedLog log;
    const auto r = l1_circuit().prove(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, SignatureCircuitErrorKind::InvalidPublicKey);
    EXPECT_EQ(r.error().what(), "Invalid public key");
    EXPECT_EQ(log.text(), "");
  }
  {
    native::VYNCompressedSecp256K1Signature bad = good;
    bad.message[17] ^= 0x04;
    CapturedLog log;
    const auto r = l1_circuit().prove(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, SignatureCircuitErrorKind::Prove);
    EXPECT_EQ(r.error().prover_kind, varnak2::ProverErrorKind::Witness);
    EXPECT_EQ(log.text().find("start minifier"), std::string::npos);
  }
}

TEST(SignatureChains, L1AndZkProofsFoldInOneSessionTree) {
  const auto& l1_last = l1_circuit().minifier_chain().circuit_data();
  const auto& zk_last = zk_circuit().minifier_chain().circuit_data();
  ASSERT_TRUE(l1_last.common_data == zk_last.common_data);

  const SimpleVYNPrivateKey key{{F{11}, F{22}, F{33}, F{44}}};
  const VHashOut message = VHashOut::from_elements(5, 6, 7, 8);
  varnak2::SeededRandomSource zk_rng(4);
  const auto zk_proof = zk_circuit().prove_base(key, message, &zk_rng);
  ASSERT_TRUE(zk_proof.has_value()) << zk_proof.error().what();

  const auto circuits = tree::PortableVTreeRecursionCircuits::create(8, 1, 4, l1_last.common_data);
  tree::PortableVTreeRecursionManager m(8);
  const VHashOut l1_fp{l1_circuit().minifier_chain().fingerprint()};
  ASSERT_TRUE(m.injest_single_leaf_proof({l1_proof().proof, l1_last.verifier_data, 1, l1_fp}).has_value());
  ASSERT_TRUE(
      m.injest_single_leaf_proof({*zk_proof, zk_last.verifier_data, 2, zk_circuit().fingerprint()}).has_value());
  ASSERT_TRUE(m.finalize_tree(circuits).has_value());
  ASSERT_EQ(m.agg_proofs().size(), 1u);
  const tree::AggProofRecord& root = m.agg_proofs()[0];
  EXPECT_EQ(root.circuit_type, tree::VStandardBinaryTreeCircuitType::TwoLeaf);
  EXPECT_EQ(root.agg_header.state_transition_end, m.proof_tree().root());
  EXPECT_TRUE(varnak2::verify_standard_proof(root.proof, circuits.get_verifier_data_by_type(root.circuit_type),
                                             circuits.circuits().two_leaf_circuit.circuit_data->common_data)
                  .has_value());
}

}  // namespace
