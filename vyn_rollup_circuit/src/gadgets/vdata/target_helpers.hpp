#pragma once
// What the record gadgets and the proving-session context gadgets both take: a hash read
// off four consecutive targets, and the witness writes of a u64 and a hash.

#include <cstddef>
#include <cstdint>
#include <span>

#include "vyn_rollup_circuit/gadgets/vdata/records.hpp"

namespace vyn_rollup_circuit::gadgets::vdata::detail {

inline HashOutTarget hash_from(std::span<const Target> ts, size_t at) {
  return HashOutTarget{{ts[at], ts[at + 1], ts[at + 2], ts[at + 3]}};
}

inline RollupWitnessResult set_u64(WitnessWrite& w, const Target& t, uint64_t v) {
  return lift_witness(w.set_target(t, field::GoldilocksField{v}));
}
inline RollupWitnessResult set_hash(WitnessWrite& w, const HashOutTarget& t, const VHashOut& v) {
  return lift_witness(w.set_hash_target(t, v.hash));
}

}  // namespace vyn_rollup_circuit::gadgets::vdata::detail
