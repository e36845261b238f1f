/*
 * Derives the coordinator's standard configuration from the built-in circuit library: two
 * aggregation whitelists and one group inclusion root. The first call builds it, and each caller
 * receives a copy.
 */
#include "vyn_node/coordinator/processor/config.hpp"

#include "util/assert.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"

namespace vyn_node::coordinator::processor {

namespace {
// The hash fills elements 0 to 3; the braces on out zero the rest, so 4 to 7 stay zero.
std::array<field::GoldilocksField, 8> padded(const vyn_core::VHashOut& h) {
  std::array<field::GoldilocksField, 8> out{};
  for (size_t i = 0; i < 4; ++i) out[i] = h.hash.elements[i];
  return out;
}
}  // namespace

CoordinatorConfig CoordinatorConfig::get_standard() {
  using T = vyn_core::ProvingJobCircuitType;
  // Built once: the library parse is the expensive part.
  static const CoordinatorConfig standard = [] {
    const auto library = vyn_crypto::common::get_cached_circuit_library();
    auto reg = library.get_agg_whitelist(T::AppendUserRegistrationTree);
    auto dep = library.get_agg_whitelist(T::BatchDeployContracts);
    auto group = library.get_group_inclusion_proof(T::GUTATwoGUTA, T::GUTATwoGUTA);
    // Must stay ahead of the assignments, since each of the three results is dereferenced there.
    VYN_ASSERT(reg && dep && group, "the built-in circuit library lacks a coordinator whitelist");
    CoordinatorConfig c;
    c.registration_whitelist = padded(*reg);
    c.deploy_whitelist = padded(*dep);
    c.group_inclusion_root = group->root;
    return c;
  }();
  return standard;
}

}  // namespace vyn_node::coordinator::processor
