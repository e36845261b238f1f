/*
 * Builds the full set of aggregation circuits and the whitelist tree over their fingerprints, then
 * answers lookups by circuit type. Construction runs in stages, because the circuits that verify
 * aggregated children need the common data and cap height of circuits finished earlier. Within a
 * stage, builds run in parallel and write to separate members of the manager. The lookups return
 * references into the manager, so they stay valid only as long as it does.
 */
#include "vyn_rollup_circuit/guta/manager.hpp"

#include <bit>

#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "vyn_common_circuit/circuits/lookalike.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"

namespace vyn_rollup_circuit::guta {

using T = ProvingJobCircuitType;

namespace {
// Converts a cap length to its base-two logarithm: 16 entries give 4 and 1 entry gives 0. The
// assertion matters because counting trailing zeros of a length such as 12 would quietly give 2.
uint64_t cap_height_of(size_t cap_len) {
  VYN_ASSERT(cap_len > 0 && std::has_single_bit(cap_len), "the verifier cap length must be a power of two");
  return static_cast<uint64_t>(std::countr_zero(cap_len));
}
}  // namespace

VYNGUTACircuitManager VYNGUTACircuitManager::new_with_library(const SimpleCircuitLibrary& library,
                                                              const VHashOut& worker_public_key) {
  VYNGUTACircuitManager m;
  m.worker_public_key = worker_public_key;
  // Circuits that verify no end cap build beside the others.
  auto [leaves, independent] = parallel::join(
      [&] {
        // The end cap's common data is generated locally, while its cap height and fingerprint
        // come from the library entry. All three must describe the same circuit and be set before
        // the two create calls below.
        m.end_cap_common_data = vyn_common_circuit::circuits::get_lookalike_custom(4, 12, 4).common_data;
        auto info = library.internal_get_basic_info(T::UserEndCap);
        VYN_ASSERT(info.has_value(), "the circuit library has no end-cap circuit: " + info.error().message);
        m.end_cap_cap_height = cap_height_of(info->get().verifier_data.constants_sigmas_cap.size());
        m.end_cap_fingerprint = info->get().fingerprint;
        m.single_end_cap =
            GUTAVerifySingleEndCapCircuit::create(m.end_cap_common_data, m.end_cap_cap_height, m.end_cap_fingerprint);
        m.two_end_cap = GUTAVerifyTwoEndCapCircuit::create(m.end_cap_common_data, m.end_cap_cap_height, m.end_cap_fingerprint);
        // One common data and one cap height stand for all aggregated children in the next stage,
        // taken from two different circuits. Children verified with them have to share that shape.
        m.guta_common_data = m.two_end_cap.circuit_data->common_data;
        m.guta_cap_height = cap_height_of(m.single_end_cap.circuit_data->verifier_data.constants_sigmas_cap.hashes.size());
        return true;
      },
      [&] {
        // This branch reads nothing the other one writes, which is what lets the two run at once
        // without a lock.
        m.only_register_users = GUTAOnlyRegisterUsersCircuit::create(ONLY_REGISTER_USERS_SLOTS, GLOBAL_USER_TREE_HEIGHT);
        m.no_change = GUTANoChangeCircuit::create(CHECKPOINT_TREE_HEIGHT);
        return true;
      });
  (void)leaves;
  (void)independent;
  const CommonCircuitData& g = m.guta_common_data;
  const uint64_t h = m.guta_cap_height;
  // Each closure assigns a different member and merely reads g and h, so the builds do not depend
  // on each other's order.
  std::array<std::function<void()>, 7> builds = {
      [&] { m.two_guta = GUTAVerifyTwoGUTACircuit::create(g, h); },
      [&] {
        m.left_guta_right_end_cap = GUTAVerifyLeftGUTARightEndCapCircuit::create(
            g, h, m.end_cap_common_data, m.end_cap_cap_height, m.end_cap_fingerprint);
      },
      [&] {
        m.left_end_cap_right_guta = GUTAVerifyLeftEndCapRightGUTACircuit::create(
            g, h, m.end_cap_common_data, m.end_cap_cap_height, m.end_cap_fingerprint);
      },
      [&] {
        m.register_users = GUTAVerifyGUTARegisterUsersCircuit::create(g, h, REGISTER_USERS_SLOTS, GLOBAL_USER_TREE_HEIGHT);
      },
      [&] { m.to_cap = GUTAVerifyGUTAToCapCircuit::create(g, h); },
      [&] { m.two_guta_upgrade = GUTAVerifyTwoGUTAUpgradeCheckpointCircuit::create(g, h); },
      [&] { m.to_cap_upgrade = GUTAVerifyGUTAToCapUpgradeCheckpointCircuit::create(g, h); },
  };
  parallel::for_each_index(0, builds.size(), [&](size_t i) { builds[i](); });

  // The next loop reads fingerprints of circuits built above, so all builds must have finished.
  // Position in GUTA_WHITELIST_ORDER becomes the leaf index, so reordering that list changes the
  // root.
  std::vector<VHashOut> fingerprints;
  for (T t : GUTA_WHITELIST_ORDER) fingerprints.push_back(m.fingerprint_of(t));
  auto proofs = vyn_crypto::hash::SimpleMerkleTree<>::gen_fast_tree_inclusion_proofs(GUTA_WHITELIST_TREE_HEIGHT, fingerprints);
  VYN_ASSERT(proofs.has_value(), "could not build the aggregation whitelist tree");
  m.guta_inclusion_proofs = std::move(*proofs);
  // All proofs come from one tree and share its root, so the first is as good as another.
  m.guta_whitelist_root = m.guta_inclusion_proofs[0].root;
  return m;
}

CircuitError VYNGUTACircuitManager::unsupported_circuit(ProvingJobCircuitType t) {
  return CircuitError{"unsupported circuit: " + std::string(vyn_core::name(t))};
}

namespace {
// Applies fn to the member for a type. decltype(auto) keeps a reference result a reference, and fn
// has to return the same type for each circuit class.
template <class Fn>
decltype(auto) visit_circuit(const VYNGUTACircuitManager& m, ProvingJobCircuitType t, Fn&& fn) {
  switch (t) {
    case T::GUTASingleEndCap: return fn(m.single_end_cap);
    case T::GUTATwoEndCap: return fn(m.two_end_cap);
    case T::GUTATwoGUTA: return fn(m.two_guta);
    case T::GUTALeftGUTARightEndCap: return fn(m.left_guta_right_end_cap);
    case T::GUTALeftEndCapRightGUTA: return fn(m.left_end_cap_right_guta);
    case T::GUTARegisterUsers: return fn(m.register_users);
    case T::GUTAVerifyToCap: return fn(m.to_cap);
    case T::GUTAOnlyRegisterUsers: return fn(m.only_register_users);
    case T::GUTANoChange: return fn(m.no_change);
    case T::GUTATwoGUTAWithCheckpointUpgrade: return fn(m.two_guta_upgrade);
    case T::GUTAVerifyToCapWithCheckpointUpgrade: return fn(m.to_cap_upgrade);
    default: VYN_ASSERT(false, "not an aggregation circuit type: " + std::string(vyn_core::name(t)));
  }
  // Reaching this point is undefined behaviour, so the default case relies on VYN_ASSERT not
  // returning.
  __builtin_unreachable();
}

template <class C>
const varnak2::CircuitData& final_data(const C& c) {
  // This class proves in two stages, so its outward data belongs to the end of its minifier chain
  // and not to the base circuit.
  if constexpr (std::is_same_v<C, GUTAVerifyTwoGUTAUpgradeCheckpointCircuit>)
    return c.final_circuit_data();
  else
    return *c.circuit_data;
}
}  // namespace

VHashOut VYNGUTACircuitManager::fingerprint_of(ProvingJobCircuitType t) const {
  return visit_circuit(*this, t, [](const auto& c) { return c.fingerprint; });
}

const VerifierOnlyCircuitData& VYNGUTACircuitManager::verifier_data_of(ProvingJobCircuitType t) const {
  // The explicit return type is needed: without it the lambda would return a copy and the caller
  // would get a dangling reference.
  return visit_circuit(*this, t, [](const auto& c) -> const VerifierOnlyCircuitData& { return final_data(c).verifier_data; });
}

const CommonCircuitData& VYNGUTACircuitManager::common_data_of(ProvingJobCircuitType t) const {
  return visit_circuit(*this, t, [](const auto& c) -> const CommonCircuitData& { return final_data(c).common_data; });
}

const MerkleProofCore<>& VYNGUTACircuitManager::inclusion_proof_of(ProvingJobCircuitType t) const {
  // Proof i was generated for entry i of the order list, so the matching position is also the
  // proof's index.
  for (size_t i = 0; i < GUTA_WHITELIST_ORDER.size(); ++i)
    if (GUTA_WHITELIST_ORDER[i] == t) return guta_inclusion_proofs[i];
  VYN_ASSERT(false, "not an aggregation circuit type: " + std::string(vyn_core::name(t)));
  __builtin_unreachable();
}

}  // namespace vyn_rollup_circuit::guta
