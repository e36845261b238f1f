// Registering a backend's session circuits through the wallet's circuit manager.

#include <gtest/gtest.h>

#include "prove_proxy_stand_in.hpp"
#include "vyn_prover/circuit_manager.hpp"

namespace {

using stand_in::StandInBackend;
using vyn_data::ups::LocalCircuitId;
using vyn_data::ups::LocalCircuitType;
using vyn_store::controllers::local::session_info::BasicCircuitInfo;

TEST(CircuitManagerRegister, RegisteringTwiceLeavesTheStoreAsAfterTheFirst) {
  const auto manager = vyn_prover::VCircuitManager::from_backend(std::make_shared<StandInBackend>());
  native::SessionCircuitInfoStore store;
  ASSERT_TRUE(manager.register_info(store));
  const auto first = store.infos();
  EXPECT_EQ(first.size(), 9u);
  // This run meets ids the store already holds. The same id with the same data is accepted, so the
  // call succeeds and the count stays at nine.
  ASSERT_TRUE(manager.register_info(store));
  EXPECT_EQ(store.infos(), first);
  const auto& d = manager.backend().common_circuits_data();
  // Looks up by the backend's own fingerprint and expects the id back, which ties the stored pair
  // together in a way the count above cannot.
  EXPECT_EQ(store.get_circuit_info_by_fingerprint(d.ups_cfc_standard_tx.fingerprint).value().get().circuit_id,
            (LocalCircuitId{LocalCircuitType::UPSCFCStandard, 0}));
  EXPECT_TRUE(store.get_whitelist_merkle_proof(LocalCircuitId{LocalCircuitType::UPSStart, 0}).has_value());
}

TEST(CircuitManagerRegister, AnIdHeldWithOtherDataIsTheError) {
  const auto manager = vyn_prover::VCircuitManager::from_backend(std::make_shared<StandInBackend>());
  native::SessionCircuitInfoStore store;
  const LocalCircuitId id{LocalCircuitType::UPSCFCStandard, 0};
  // Takes the id before the backend does, under a fingerprint that must differ from the backend's
  // for this circuit; with equal data the registration below would pass.
  ASSERT_TRUE(store.insert_info_item(BasicCircuitInfo{id, stand_in::h(9), {}}));
  auto r = manager.register_info(store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "attempted to insert circuit info with different data for the same id: " + id.debug_string());
  // The registration stops there: the start circuit went in first, the later ones not.
  const auto& d = manager.backend().common_circuits_data();
  // Nothing is rolled back, so a failed call leaves a partly filled store. These two checks depend
  // on the order of insertion: start before the clashing id, end cap after it.
  EXPECT_TRUE(store.get_circuit_info_by_fingerprint(d.ups_start.fingerprint).has_value());
  EXPECT_FALSE(store.get_circuit_info_by_fingerprint(d.ups_end_cap.fingerprint).has_value());
  EXPECT_EQ(store.get_circuit_info_by_fingerprint(stand_in::h(9)).value().get().circuit_id, id) << "the first entry stays";
}

}  // namespace
