/*
 * Builds the per-realm settings the processor runs with: two hashes shared by every realm,
 * computed once per process, plus the ids derived from the realm's number.
 */
#include "vyn_node/realm/processor/config.hpp"

#include "util/assert.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_rollup_circuit/guta/more_circuits.hpp"

namespace vyn_node::realm::processor {

namespace {

VHashOut load_guta_whitelist_root() {
  using vyn_core::ProvingJobCircuitType;
  const auto library = vyn_crypto::common::get_cached_circuit_library();
  // Only the proof's root is kept; the path to the circuit type is dropped.
  auto proof = library.get_group_inclusion_proof(ProvingJobCircuitType::GUTATwoGUTA, ProvingJobCircuitType::GUTATwoGUTA);
  VYN_ASSERT(proof.has_value(), "the built-in circuit library holds no group inclusion proof (8, 8)");
  return proof->root;
}

}  // namespace

VHashOut registration_constant_hash() { return vyn_rollup_circuit::guta::default_user_state_root(); }

RealmConfig RealmConfig::get_standard(uint32_t realm_id) {
  // Loaded on the first call and reused after it, so a missing proof shows up when the first
  // config is built.
  static const VHashOut whitelist_root = load_guta_whitelist_root();
  // Qualified because the plain name would find the struct's own field here.
  static const VHashOut registration_hash = processor::registration_constant_hash();
  RealmConfig c;
  c.guta_whitelist_root = whitelist_root;
  c.registration_constant_hash = registration_hash;
  // Realm 3 gets GUTA_CHANNEL_BASE + 3, so realms differ in channel.
  c.guta_channel_id = GUTA_CHANNEL_BASE + realm_id;
  c.realm_id = realm_id;
  return c;
}

// The level is widened to unsigned so that a byte-sized type prints as a number, not a character.
std::ostream& operator<<(std::ostream& os, const RealmConfig& c) {
  return os << "RealmConfig { guta_whitelist_root: " << c.guta_whitelist_root.to_string()
            << ", registration_constant_hash: " << c.registration_constant_hash.to_string()
            << ", users_per_realm: " << c.users_per_realm << ", guta_channel_id: " << c.guta_channel_id
            << ", state_update_channel_tag: " << c.state_update_channel_tag << ", realm_id: " << c.realm_id
            << ", realm_level: " << unsigned{c.realm_level} << " }";
}

}  // namespace vyn_node::realm::processor
