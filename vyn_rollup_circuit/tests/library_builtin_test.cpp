// The checked-in circuit library as the programs compile it in: its size and layout, the
// fingerprints against their verifier data, the aggregation whitelist, and the node's
// shape groups over the look-alike circuits. Whether it matches the circuits is the drift
// test's question (vyn_gen_circuit_library --check).

#include <gtest/gtest.h>

#include <set>

#include "vyn_common_circuit/circuits/lookalike.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_rollup_circuit/coordinator/library.hpp"

namespace {

using namespace vyn_crypto::common;
using T = vyn_core::ProvingJobCircuitType;
using vyn_core::VHashOut;

// Parses the embedded library JSON afresh on each call, so no test sees changes made by another.
// The first two tests check the serialized entries and proofs, then build a SimpleCircuitLibrary
// from them and compare what its lookups return. The third assembles a common-data library from
// the node's shape groups and goes back to the parsed entries only in its last loop. Sizes and
// positions are pinned as literals, so regenerating the library can mean updating them here.
SerializableSimpleCircuitLibrary builtin() {
  auto ser = SerializableSimpleCircuitLibrary::from_json_text(builtin_circuit_library_text());
  EXPECT_TRUE(ser.has_value());
  return *ser;
}

TEST(BuiltinLibrary, CompactTextAndEntries) {
  // Pins the exact byte count, so even a whitespace change in the embedded text fails here.
  EXPECT_EQ(builtin_circuit_library_text().size(), 33901u);
  const auto ser = builtin();
  const std::vector<uint8_t> types{0, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 32, 40, 48, 54, 55, 56};
  // A shorter list has to stop the test, because the loop indexes circuits by the positions of
  // types.
  ASSERT_EQ(ser.circuits.size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    const auto& c = ser.circuits[i];
    EXPECT_EQ(static_cast<uint8_t>(c.circuit_type), types[i]);
    ASSERT_EQ(c.verifier_data.constants_sigmas_cap.size(), 16u);
    // Recomputed from the entry's own verifier data, so updating one of the two without the other
    // fails.
    EXPECT_EQ(c.fingerprint, VHashOut{get_circuit_fingerprint_generic(c.verifier_data.to_verifier_data())})
        << vyn_core::name(c.circuit_type);
  }
  // One aggregation circuit and one dummy serve both trees.
  const auto lib = SimpleCircuitLibrary::from_serialized(ser);
  const auto fp = [&](T t) { return lib.internal_get_basic_info(t)->get().fingerprint; };
  EXPECT_EQ(fp(T::AppendUserRegistrationTreeAggregate), fp(T::BatchDeployContractsAggregate));
  EXPECT_EQ(fp(T::DummyAppendUserRegistrationTreeAggregate), fp(T::DummyBatchDeployContractsAggregate));
  EXPECT_NE(fp(T::AppendUserRegistrationTree), fp(T::BatchDeployContracts));
  // The whitelist can be looked up by the aggregate type or by its leaf type, with equal content.
  EXPECT_EQ(*lib.get_agg_whitelist(T::AppendUserRegistrationTreeAggregate), *lib.get_agg_whitelist(T::AppendUserRegistrationTree));
  EXPECT_EQ(lib.get_agg_whitelist(T::AddL1Deposit).error().message, "circuit type 'AddL1Deposit' not registered");
  std::set<std::string> distinct;
  for (const auto& c : ser.circuits) distinct.insert(c.fingerprint.to_string());
  // Twenty entries less the two pairs found equal above leaves 18, so no other two entries share a
  // fingerprint.
  EXPECT_EQ(distinct.size(), 18u);
}

TEST(BuiltinLibrary, WhitelistProofsShareOneRoot) {
  const auto ser = builtin();
  ASSERT_EQ(ser.inclusion_proofs.size(), 11u);
  ASSERT_EQ(ser.inclusion_proof_mapping.size(), 11u);
  const auto lib = SimpleCircuitLibrary::from_serialized(ser);
  std::vector<VHashOut> leaves;
  for (T t : AGG_WHITELIST_LEAF_ORDER) leaves.push_back(lib.internal_get_basic_info(t)->get().fingerprint);
  // Height 4 gives 16 slots; the 11 leaves take slots 0 to 10 and the rest keep the default value.
  vyn_crypto::hash::SimpleMerkleTree<> tree(4);
  for (size_t i = 0; i < leaves.size(); ++i) tree.set_leaf(i, leaves[i]);
  // Slot opened by each stored proof, which is not simply its list position: the proof at i = 6
  // opens slot 9, and those at i = 7, 8 and 9 open slots 6, 7 and 8.
  const std::vector<uint64_t> positions{0, 1, 2, 3, 4, 5, 9, 6, 7, 8, 10};
  for (size_t i = 0; i < ser.inclusion_proofs.size(); ++i) {
    const auto& p = ser.inclusion_proofs[i];
    EXPECT_TRUE(vyn_crypto::hash::verify_merkle_proof_core(p));
    EXPECT_EQ(p.root, tree.root());
    EXPECT_EQ(p.index, positions[i]);
    EXPECT_EQ(p.siblings.size(), 4u);
    EXPECT_EQ(ser.inclusion_proof_mapping[i].size(), 11u);
  }
  // Slot 10 pairs with slot 11 at the bottom level. No leaf fills slot 11, so the first sibling is
  // the default hash.
  EXPECT_EQ(ser.inclusion_proofs[10].siblings[0], VHashOut{});
  const auto p88 = lib.get_group_inclusion_proof(T::GUTATwoGUTA, T::GUTATwoGUTA);
  ASSERT_TRUE(p88);
  EXPECT_EQ(p88->index, 2u);
  EXPECT_EQ(p88->value, lib.internal_get_basic_info(T::GUTATwoGUTA)->get().fingerprint);
  EXPECT_EQ(lib.get_group_inclusion_proof(T::UserEndCap, T::UserEndCap).error().message,
            "could not find inclusion proof for parent = UserEndCap, child = UserEndCap");
}

TEST(BuiltinLibrary, ShapeGroupsOfTheNodeVerifier) {
  namespace co = vyn_rollup_circuit::coordinator;
  const auto digests = co::builtin_common_data_digests();
  ASSERT_EQ(digests.size(), 4u);
  SerializedGenericCircuitCommonDataLibraryInfo info;
  std::vector<varnak2::CommonCircuitData> items;
  for (size_t i = 0; i < 4; ++i) {
    // Digest, type list and common data are matched by position, so one pass over the groups fills
    // all three lists.
    const auto& g = co::builtin_shape_groups()[i];
    info.common_data_hashes.push_back(digests[i]);
    info.common_circuit_list.push_back(g.circuit_types);
    items.push_back(vyn_common_circuit::circuits::get_lookalike_custom(g.kind, g.degree_bits, g.public_inputs).common_data);
  }
  EXPECT_EQ(vyn_core::to_json_string(info).size(), 394u);
  auto common = GenericCircuitCommonDataLibrary::from_serialized(info, items);
  ASSERT_TRUE(common.has_value()) << common.error().message;
  // Compares addresses, not contents: both types resolve to one stored object.
  EXPECT_EQ(&common->get(T::UserEndCap)->get(), &common->get(T::TypeE)->get());
  EXPECT_EQ(common->get(T::AddL1Deposit).error().message, "no common data found for circuit type AddL1Deposit");
  // Every library type but none other has a shape.
  for (const auto& c : builtin().circuits) EXPECT_TRUE(common->get(c.circuit_type).has_value()) << vyn_core::name(c.circuit_type);
}

}  // namespace
