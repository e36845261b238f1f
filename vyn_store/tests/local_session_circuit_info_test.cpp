/*
 * Exercises a session's registry of circuit records, found by fingerprint, and of whitelist Merkle
 * proofs, found by circuit id. Registering the same data again is accepted and changes nothing,
 * while different data under a known id is a conflict that leaves the first entry in place.
 * Sameness is judged on field values, not on their raw 64-bit form. The helpers build records and
 * proofs that differ only in the arguments passed, so each test controls exactly what conflicts.
 */
#include <gtest/gtest.h>

#include "vyn_store/controllers/local/session_info.hpp"

using namespace vyn_store::controllers::local;
using namespace vyn_store::controllers::local::session_info;
using vyn_data::ups::LocalCircuitType;
using F = field::GoldilocksField;

namespace {

// Adding P to a small number gives a second 64-bit form of the same field element: 10 and 10 + P
// both fit in 64 bits and are equal in the field.
constexpr uint64_t P = F::ORDER;

// Only the first fingerprint element varies, which is why the lookups below spell out (n, 2, 3,
// 4). Two calls with equal arguments give equal records.
BasicCircuitInfo info(LocalCircuitType type, uint64_t variant, uint64_t fingerprint, uint64_t digest = 1) {
  BasicCircuitInfo i;
  i.circuit_id = {type, variant};
  i.fingerprint = VHashOut::from_elements(fingerprint, 2, 3, 4);
  i.verifier_data.constants_sigmas_cap.hashes = {varnak2::HashOut{{F{5}, F{6}, F{7}, F{8}}}};
  i.verifier_data.circuit_digest = varnak2::HashOut{{F{digest}, F{0}, F{0}, F{0}}};
  return i;
}

// The hashes are picked by hand rather than computed, so registration is tested as storing and
// comparing, not as verifying a path.
MerkleProofCore<> proof(uint64_t first_sibling) {
  return {VHashOut::from_elements(1, 0, 0, 0), VHashOut::from_elements(2, 0, 0, 0), 3, {VHashOut::from_elements(first_sibling, 0, 0, 0)}};
}

TEST(CircuitInfoStoreTest, RegistrationByIdAndFingerprint) {
  SessionCircuitInfoStore s;
  EXPECT_EQ(*s.insert_info_item(info(LocalCircuitType::UPSStart, 0, 10)), 0u);
  // A repeat returns the index of the existing record, 0, instead of appending one.
  EXPECT_EQ(*s.insert_info_item(info(LocalCircuitType::UPSStart, 0, 10)), 0u);
  EXPECT_EQ(s.infos().size(), 1u);

  // Same fingerprint under another id: two records, the later one found by fingerprint.
  EXPECT_EQ(*s.insert_info_item(info(LocalCircuitType::UPSEndCap, 0, 10, 9)), 1u);
  auto found = s.get_circuit_info_by_fingerprint(VHashOut::from_elements(10, 2, 3, 4));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get().circuit_id.circuit_type, LocalCircuitType::UPSEndCap);

  // A non-canonical element names the same fingerprint.
  auto nc = s.get_circuit_info_by_fingerprint(VHashOut::from_elements(10 + P, 2 + P, 3, 4));
  ASSERT_TRUE(nc);
  // Comparing addresses shows that both lookups reach the same stored record, not just an equal
  // one.
  EXPECT_EQ(&nc->get(), &found->get());
  // ... and the same record data.
  auto same = info(LocalCircuitType::UPSStart, 0, 10);
  // 1 + P equals the default digest 1, so this must count as a repeat and not as a conflict.
  same.verifier_data.circuit_digest.elements[0] = F{1 + P};
  EXPECT_EQ(*s.insert_info_item(same), 0u);
}

TEST(CircuitInfoStoreTest, ConflictsAreErrorsAndChangeNothing) {
  SessionCircuitInfoStore s;
  ASSERT_TRUE(s.insert_info_item(info(LocalCircuitType::UPSCFCStandard, 4, 10)));
  auto conflict = s.insert_info_item(info(LocalCircuitType::UPSCFCStandard, 4, 11));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().kind, SessionErrorKind::Conflict);
  EXPECT_EQ(conflict.error().message,
            "attempted to insert circuit info with different data for the same id: LocalCircuitId { circuit_type: UPSCFCStandard, "
            "variant: 4 }");
  EXPECT_EQ(s.infos().size(), 1u);
  // The refused record must not leave its fingerprint behind in the lookup either.
  EXPECT_FALSE(s.get_circuit_info_by_fingerprint(VHashOut::from_elements(11, 2, 3, 4)));

  // No circuit record exists for this id in this store: proofs are registered independently of
  // records.
  const LocalCircuitId id{LocalCircuitType::UPSStart, 0};
  ASSERT_TRUE(s.register_whitelist_merkle_proof(id, proof(5)));
  auto nc = proof(5);
  // 5 + P is the same element as 5, so this proof matches the registered one.
  nc.siblings[0] = VHashOut::from_elements(5 + P, 0, 0, 0);
  EXPECT_TRUE(s.register_whitelist_merkle_proof(id, nc));
  auto different = s.register_whitelist_merkle_proof(id, proof(6));
  ASSERT_FALSE(different);
  EXPECT_EQ(different.error().message,
            "inserted two different whitelist merkle proofs for circuit id LocalCircuitId { circuit_type: UPSStart, variant: 0 }");
  // The refused proof(6) has not overwritten the first.
  EXPECT_EQ(s.get_whitelist_merkle_proof(id)->get(), proof(5));
}

TEST(CircuitInfoStoreTest, FreshStoreAndClones) {
  SessionCircuitInfoStore s;
  auto fp = s.get_circuit_info_by_fingerprint(VHashOut::from_elements(1, 2, 3, 4));
  ASSERT_FALSE(fp);
  EXPECT_EQ(fp.error().message, "attempted to get info for circuit with fingerprint " +
                                    VHashOut::from_elements(1, 2, 3, 4).debug_string() + ", which has not been registered");
  auto wl = s.get_whitelist_merkle_proof({LocalCircuitType::UPSEndCap, 2});
  ASSERT_FALSE(wl);
  EXPECT_EQ(wl.error().message,
            "whitelist merkle proof not registered for circuit id LocalCircuitId { circuit_type: UPSEndCap, variant: 2 }");

  ASSERT_TRUE(s.insert_info_item(info(LocalCircuitType::UPSStart, 0, 10)));
  // The copy is taken between the first insert and the later changes, so it must hold one record
  // and none of what follows. Shared state between the two would show up in the checks below.
  auto copy = s.clone();
  ASSERT_TRUE(s.insert_info_item(info(LocalCircuitType::UPSEndCap, 0, 20)));
  ASSERT_TRUE(s.register_whitelist_merkle_proof({LocalCircuitType::UPSStart, 0}, proof(1)));
  EXPECT_EQ(copy.infos().size(), 1u);
  EXPECT_FALSE(copy.get_circuit_info_by_fingerprint(VHashOut::from_elements(20, 2, 3, 4)));
  EXPECT_FALSE(copy.get_whitelist_merkle_proof({LocalCircuitType::UPSStart, 0}));
}

}  // namespace
