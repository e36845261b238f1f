/*
 * Tests the circuit library and the common-data library, from assembly and JSON form to lookups
 * and proof verification. Twenty tiny circuits stand in for the real circuit types; they are built
 * once and shared as constant data by the tests that need real verifier data. Other tests use
 * hand-written records to pin loading rules such as which duplicate wins. Many checks compare
 * whole error messages, so rewording one in the library breaks them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/config.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/core/sha256.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"

using namespace vyn_crypto;
using namespace vyn_crypto::common;
using field::GoldilocksField;
using T = ProvingJobCircuitType;

namespace {

// The order matters: assembled libraries are compared with it entry by entry, and the index also
// chooses each circuit's seed.
constexpr std::array<T, 20> LISTED = {T::AppendUserRegistrationTree,
                                      T::AppendUserRegistrationTreeAggregate,
                                      T::UserEndCap,
                                      T::GUTATwoEndCap,
                                      T::GUTATwoGUTA,
                                      T::GUTALeftEndCapRightGUTA,
                                      T::GUTALeftGUTARightEndCap,
                                      T::GUTASingleEndCap,
                                      T::GUTARegisterUsers,
                                      T::GUTAVerifyToCap,
                                      T::GUTAOnlyRegisterUsers,
                                      T::GUTANoChange,
                                      T::BatchDeployContracts,
                                      T::BatchDeployContractsAggregate,
                                      T::GenerateRollupStateTransitionProof,
                                      T::AggUserRegisterDeployContractsGUTA,
                                      T::DummyAppendUserRegistrationTreeAggregate,
                                      T::DummyBatchDeployContractsAggregate,
                                      T::GUTATwoGUTAWithCheckpointUpgrade,
                                      T::GUTAVerifyToCapWithCheckpointUpgrade};

// A small standard-configuration circuit, distinct per seed: y = x^2 + seed.
varnak2::CircuitData small_circuit(uint64_t seed) {
  varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
  varnak2::Target x = b.new_virtual_target();
  // Registered first, so x is public input 0, the one that prove sets.
  b.append_public_input(x);
  varnak2::Target c = b.constant(GoldilocksField{seed});
  // Computes 1 * x * x + 1 * c.
  varnak2::Target y = b.arithmetic(GoldilocksField::ONE, GoldilocksField::ONE, x, x, c);
  b.append_public_input(y);
  return b.build();
}

// Keeps the full circuits, needed for proving, beside the serialised library assembled from their
// verifier data.
struct Built {
  std::map<T, varnak2::CircuitData> data;
  SerializableSimpleCircuitLibrary ser;
};

// Building happens once, on the first call, and the reference stays valid for the whole run.
const Built& built() {
  static const Built b = [] {
    Built out;
    for (size_t i = 0; i < LISTED.size(); ++i) out.data.emplace(LISTED[i], small_circuit(1000 + i));
    CircuitLibraryRecipe recipe;
    // Given out of order: assembly orders by type.
    for (size_t i = LISTED.size(); i-- > 0;) {
      const T t = LISTED[i];
      // The closure refers to the local out, so the recipe must not be used after this initialiser
      // returns.
      recipe.push_back({t, [t, &out] { return out.data.at(t).verifier_data; }});
    }
    auto ser = build_circuit_library(recipe);
    // The fatal gtest macros need a function returning void, so a failure here ends the process
    // instead.
    if (!ser) std::abort();
    out.ser = std::move(*ser);
    return out;
  }();
  return b;
}

// Dereferences the lookup unchecked, so t must be registered in lib.
VHashOut fp(const SimpleCircuitLibrary& lib, T t) { return lib.internal_get_basic_info(t)->get().fingerprint; }

// Sets only x; the witness generators work out y = x^2 + seed. The result is dereferenced even
// after a failed expectation.
varnak2::ProofWithPublicInputs prove(T t, uint64_t x) {
  const auto& d = built().data.at(t);
  varnak2::PartialWitness pw;
  EXPECT_TRUE(pw.set_target(d.prover_data.public_inputs[0], GoldilocksField{x}));
  auto p = varnak2::prove(d, std::move(pw));
  EXPECT_TRUE(p);
  return *p;
}

}  // namespace

// Pins the size and order of the assembled library and the strictness of its JSON reader.
TEST(CircuitLibrary, SyntheticLibraryFormAndSize) {
  const auto& ser = built().ser;
  const std::string text = ser.to_json_string();
  // An exact length catches a change in field names, spacing or number format.
  EXPECT_EQ(text.size(), 33901u);
  ASSERT_EQ(ser.circuits.size(), 20u);
  // A set drops duplicates, so twenty entries at the end mean that no two circuits share a
  // fingerprint.
  std::set<std::string> distinct;
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(ser.circuits[i].circuit_type, LISTED[i]);
    distinct.insert(ser.circuits[i].fingerprint.to_string());
  }
  EXPECT_EQ(distinct.size(), 20u);
  ASSERT_EQ(ser.inclusion_proofs.size(), 11u);
  ASSERT_EQ(ser.inclusion_proof_mapping.size(), 11u);
  size_t keys = 0;
  for (auto& m : ser.inclusion_proof_mapping) keys += m.size();
  // 121 is 11 * 11, the number of ordered parent and child pairs among eleven types.
  EXPECT_EQ(keys, 121u);
  auto back = SerializableSimpleCircuitLibrary::from_json_text(text);
  ASSERT_TRUE(back);
  // The round trip is checked both as values and as text, so a field lost on reading or reordered
  // on writing shows up.
  EXPECT_EQ(*back, ser);
  EXPECT_EQ(back->to_json_string(), text);
  // Trailing white space is accepted; another trailing character or a text cut short is not.
  EXPECT_TRUE(SerializableSimpleCircuitLibrary::from_json_text(text + " \n"));
  EXPECT_FALSE(SerializableSimpleCircuitLibrary::from_json_text(text + "x"));
  EXPECT_FALSE(SerializableSimpleCircuitLibrary::from_json_text(text.substr(0, 5000)));
  std::string dup = text;
  // Position 1 is just after the opening brace, so the text stays well formed and only the
  // repeated key can be refused.
  dup.insert(1, "\"circuits\":[],");
  EXPECT_EQ(SerializableSimpleCircuitLibrary::from_json_text(dup).error().message, "duplicate field `circuits`");
}

// Recomputes fingerprints and whitelist roots independently, then checks the lookups and their
// error messages.
TEST(CircuitLibrary, FingerprintsWhitelistAndLookups) {
  const auto lib = SimpleCircuitLibrary::from_serialized(built().ser);
  // Fingerprints.
  AltVerifierOnlyCircuitData empty{{}, VHashOut::from_elements(1, 2, 3, 4)};
  // With an empty cap the fingerprint covers the digest's four elements alone.
  std::vector<GoldilocksField> digest{GoldilocksField{1}, GoldilocksField{2}, GoldilocksField{3}, GoldilocksField{4}};
  EXPECT_EQ(get_circuit_fingerprint_generic(empty), hash::PoseidonHash::hash_many(digest));
  for (const auto& c : built().ser.circuits) {
    EXPECT_EQ(VHashOut{get_circuit_fingerprint_generic(c.verifier_data)}, c.fingerprint);
    ASSERT_EQ(c.verifier_data.constants_sigmas_cap.size(), 16u);
    // The fingerprint input is the cap followed by the digest: 16 hashes of four elements plus
    // four more make 68.
    std::vector<GoldilocksField> all;
    for (auto& h : c.verifier_data.constants_sigmas_cap) all.insert(all.end(), h.hash.elements.begin(), h.hash.elements.end());
    all.insert(all.end(), c.verifier_data.circuit_digest.hash.elements.begin(), c.verifier_data.circuit_digest.hash.elements.end());
    ASSERT_EQ(all.size(), 68u);
    EXPECT_EQ(VHashOut{hash::PoseidonHash::hash_many(all)}, c.fingerprint);
  }

  // The whitelist: one root over the eleven fingerprints in leaf order, five empty leaves.
  std::vector<VHashOut> leaves;
  for (T t : AGG_WHITELIST_LEAF_ORDER) leaves.push_back(fp(lib, t));
  // Height 4 gives 16 leaves, of which eleven are set and the others keep the default hash.
  hash::SimpleMerkleTree<> tree(4);
  for (size_t i = 0; i < leaves.size(); ++i) tree.set_leaf(i, leaves[i]);
  for (const auto& p : lib.inclusion_proofs()) {
    EXPECT_TRUE(hash::verify_merkle_proof_core(p));
    EXPECT_EQ(p.root, tree.root());
    EXPECT_EQ(p.siblings.size(), 4u);
  }
  // Proofs are not stored in leaf order: entry 6 proves leaf 9, and entries 7 to 9 prove leaves 6
  // to 8.
  const std::vector<uint64_t> positions{0, 1, 2, 3, 4, 5, 9, 6, 7, 8, 10};
  for (size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(lib.inclusion_proofs()[i].index, positions[i]);
  // The neighbour of leaf 10 is leaf 11, which was never set.
  EXPECT_EQ(lib.inclusion_proofs()[10].siblings[0], VHashOut{});

  // A type may be both parent and child; the proof's value is the child's fingerprint.
  auto p88 = lib.get_group_inclusion_proof(T::GUTATwoGUTA, T::GUTATwoGUTA);
  ASSERT_TRUE(p88);
  EXPECT_EQ(p88->value, fp(lib, T::GUTATwoGUTA));
  EXPECT_EQ(p88->index, 2u);
  auto p56_14 = lib.get_group_inclusion_proof(T::GUTAVerifyToCapWithCheckpointUpgrade, T::GUTAOnlyRegisterUsers);
  ASSERT_TRUE(p56_14);
  EXPECT_EQ(p56_14->index, 9u);
  // UserEndCap is registered, but it is not part of the aggregation group, so the pair has no
  // proof.
  EXPECT_EQ(lib.get_group_inclusion_proof(T::UserEndCap, T::UserEndCap).error().message,
            "could not find inclusion proof for parent = UserEndCap, child = UserEndCap");

  EXPECT_EQ(*lib.get_agg_whitelist(T::AppendUserRegistrationTreeAggregate), *lib.get_agg_whitelist(T::AppendUserRegistrationTree));
  // The whitelist is the hash of the leaf fingerprint and then the aggregate's; swapping the two
  // would give another root.
  EXPECT_EQ(*lib.get_agg_whitelist(T::BatchDeployContracts),
            hash::v_two_to_one(fp(lib, T::BatchDeployContracts), fp(lib, T::BatchDeployContractsAggregate)));
  // A registered type without a leaf type and an unregistered type fail with different messages.
  EXPECT_EQ(lib.get_agg_whitelist(T::UserEndCap).error().message, "circuit type UserEndCap does not have a leaf type");
  EXPECT_EQ(lib.get_agg_whitelist(T::AddL1Deposit).error().message, "circuit type 'AddL1Deposit' not registered");
  EXPECT_EQ(lib.get_verifier_data(T::AddL1Deposit).error().message, "circuit type 'AddL1Deposit' not registered");
  EXPECT_EQ(*lib.get_verifier_data(T::UserEndCap), built().data.at(T::UserEndCap).verifier_data);
}

// Uses hand-made records whose differing first hashes and indexes show which entry the loader
// kept.
TEST(CircuitLibrary, LoadingRules) {
  SerializableSimpleCircuitLibrary ser;
  MerkleProofCore<> a{VHashOut::from_elements(1, 0, 0, 0), {}, 0, {}}, b{VHashOut::from_elements(2, 0, 0, 0), {}, 1, {}};
  ser.inclusion_proofs = {a, b};
  // The array at position i lists the pairs served by proof i. The first two claim the same pair,
  // and the third has no proof to point to.
  ser.inclusion_proof_mapping = {{{T::GUTATwoGUTA, T::GUTATwoEndCap}},
                                 {{T::GUTATwoGUTA, T::GUTATwoEndCap}},
                                 {{T::UserEndCap, T::UserEndCap}}};
  ser.circuits = {{T::UserEndCap, VHashOut::from_elements(1, 0, 0, 0), {}}, {T::UserEndCap, VHashOut::from_elements(7, 0, 0, 0), {}}};
  auto lib = SimpleCircuitLibrary::from_serialized(ser);
  EXPECT_EQ(*lib.get_group_inclusion_proof(T::GUTATwoGUTA, T::GUTATwoEndCap), b);  // the later array wins
  EXPECT_FALSE(lib.get_group_inclusion_proof(T::UserEndCap, T::UserEndCap));       // no proof at position 2
  EXPECT_EQ(lib.internal_get_basic_info(T::UserEndCap)->get().fingerprint, VHashOut::from_elements(7, 0, 0, 0));
  // Two records of one type count as a single circuit, and the later fingerprint, 7, is the one
  // kept.
  EXPECT_EQ(lib.num_circuits(), 1u);
}

// Covers the smallest inputs, the compiled-in library text and incomplete or repeated circuit
// lists.
TEST(CircuitLibrary, EmptyRecipeAndTheBuiltInFile) {
  auto empty = build_circuit_library({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->inclusion_proofs.empty());
  EXPECT_EQ(empty->to_json_string(), R"({"circuits":[],"inclusion_proofs":[],"inclusion_proof_mapping":[]})");
  // The compiled-in text is the checked-in file (its contents are checked with the circuits).
  std::ifstream f(std::string(VYN_CRYPTO_SOURCE_DIR) + "/data/circuit_library.json", std::ios::binary);
  // The stream is binary, so the comparison also covers line endings; a file that cannot be opened
  // leaves this text empty.
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), std::string(builtin_circuit_library_text()));
  auto lib = get_cached_circuit_library();
  EXPECT_EQ(lib.get_verifier_data(T::AddL1Deposit).error().message, "circuit type 'AddL1Deposit' not registered");
  // Ten of the eleven aggregation types give no whitelist.
  std::vector<std::pair<T, varnak2::VerifierOnlyCircuitData>> some;
  // The bound leaves out the last type, so the group is incomplete.
  for (size_t i = 0; i + 1 < AGG_WHITELIST_LEAF_ORDER.size(); ++i) some.push_back({AGG_WHITELIST_LEAF_ORDER[i], {}});
  EXPECT_TRUE(assemble_circuit_library(some)->inclusion_proofs.empty());
  // Repeats the first type, GUTASingleEndCap, which the error must name.
  some.push_back(some.front());
  EXPECT_EQ(assemble_circuit_library(some).error().message, "circuit type 'GUTASingleEndCap' given twice");
}

// Verifies one real proof by type, first with the common data passed in and then with it looked up
// by type.
TEST(CircuitLibrary, VerifyByType) {
  const auto lib = SimpleCircuitLibrary::from_serialized(built().ser);
  const auto& d = built().data.at(T::GUTATwoGUTA);
  auto proof = prove(T::GUTATwoGUTA, 5);
  ASSERT_EQ(proof.public_inputs.size(), 2u);
  EXPECT_TRUE(lib.verify_proof_of_type(T::GUTATwoGUTA, d.common_data, proof));
  // Common data and proof are unchanged, so only the other type's verifier data can make this
  // fail.
  auto other = lib.verify_proof_of_type(T::GUTATwoEndCap, d.common_data, proof);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, CryptoErrorKind::Verify);
  EXPECT_EQ(lib.verify_proof_of_type(T::AddL1Deposit, d.common_data, proof).error().message,
            "circuit type 'AddL1Deposit' not registered");
  // Proofs of the wrong shape, here with one public input or one cap hash too few, must come back
  // as errors rather than crash the verifier.
  auto misshapen = proof;
  misshapen.public_inputs.pop_back();
  EXPECT_FALSE(lib.verify_proof_of_type(T::GUTATwoGUTA, d.common_data, misshapen));
  auto cut = proof;
  cut.proof.wires_cap.hashes.pop_back();
  EXPECT_FALSE(lib.verify_proof_of_type(T::GUTATwoGUTA, d.common_data, cut));

  // Through the common-data library.
  const auto& common = d.common_data;
  const Hash256 hc = common_data_hash(common);
  // One hash serves two types. AddL1Deposit gets common data but has no circuit, while UserEndCap
  // has a circuit but no common data, so each message below shows which lookup failed.
  SerializedGenericCircuitCommonDataLibraryInfo info{{hc}, {{T::GUTATwoGUTA, T::AddL1Deposit}}};
  auto cl = GenericCircuitCommonDataLibrary::from_serialized(info, {common});
  ASSERT_TRUE(cl);
  GenericCircuitVerifier v(lib, *cl);
  EXPECT_TRUE(v.verify_proof_of_type(T::GUTATwoGUTA, proof));
  EXPECT_EQ(v.verify_proof_of_type(T::AddL1Deposit, proof).error().message, "circuit type 'AddL1Deposit' not registered");
  EXPECT_EQ(v.verify_proof_of_type(T::UserEndCap, proof).error().message, "no common data found for circuit type UserEndCap");
}

// Checks that hashes, type lists and common data agree in number, and that each record matches its
// hash.
TEST(CommonDataLibrary, ShapeAndHashChecks) {
  const auto& common = built().data.at(T::UserEndCap).common_data;
  const Hash256 hc = common_data_hash(common);
  // The hash is SHA-256 of "CDV1_" and the debug text.
  const std::string text = "CDV1_" + common.to_debug_string();
  EXPECT_EQ(hc.bytes, hash::CoreSha256Hasher::hash_bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));

  // An empty library loads without error; only the lookup fails.
  auto empty = GenericCircuitCommonDataLibrary::from_serialized({}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->get(T::GUTATwoGUTA).error().message, "no common data found for circuit type GUTATwoGUTA");

  // Three hashes and three records but only two type lists, so the first count check must fail.
  SerializedGenericCircuitCommonDataLibraryInfo three{{hc, hc, hc}, {{T::UserEndCap}, {T::GUTATwoGUTA}}};
  EXPECT_EQ(GenericCircuitCommonDataLibrary::from_serialized(three, {common, common, common}).error().message,
            "ser.common_circuit_list.len() != ser.common_data_hashes.len() (ser.common_circuit_list.len() = 2), got 3");
  // Here hashes and type lists agree at two, which lets the check against the three records be
  // reached.
  SerializedGenericCircuitCommonDataLibraryInfo two{{hc, hc}, {{}, {}}};
  EXPECT_EQ(GenericCircuitCommonDataLibrary::from_serialized(two, {common, common, common}).error().message,
            "ser.common_data_hashes.len() != common_data_items.len() (ser.common_data_hashes.len() = 2), got 3");
  auto changed = common;
  // One more public input is enough to change the hash, so the second record no longer matches hc
  // while the first still does.
  changed.num_public_inputs += 1;
  SerializedGenericCircuitCommonDataLibraryInfo one{{hc, hc}, {{T::UserEndCap}, {T::GUTATwoGUTA}}};
  EXPECT_EQ(GenericCircuitCommonDataLibrary::from_serialized(one, {common, changed}).error().message,
            "invalid common data hash in serialized data");
  // A type listed twice takes the later record.
  SerializedGenericCircuitCommonDataLibraryInfo twice{{hc, common_data_hash(changed)}, {{T::UserEndCap}, {T::UserEndCap}}};
  auto lib = GenericCircuitCommonDataLibrary::from_serialized(twice, {common, changed});
  ASSERT_TRUE(lib);
  // The two records differ only in this count, so it shows which one was kept.
  EXPECT_EQ(lib->get(T::UserEndCap)->get().num_public_inputs, changed.num_public_inputs);

  // The info's JSON form.
  auto js = vyn_core::to_json_string(three);
  // The first 24 characters show that the hashes come first and are written as strings.
  EXPECT_EQ(js.substr(0, 24), "{\"common_data_hashes\":[\"");
  // Reading the text back must give the same value, even though this info would be refused when
  // building a library.
  EXPECT_EQ(*vyn_core::from_json_value<SerializedGenericCircuitCommonDataLibraryInfo>(vyn_core::record::Json::parse(js)), three);
}
