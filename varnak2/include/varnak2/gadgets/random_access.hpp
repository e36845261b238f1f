#pragma once
// Reading one entry of a list of targets at an index that is itself a target, on the
// shared copies of `RandomAccessGate` rows.

#include <span>

#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace varnak2 {

// A target constrained to v[access_index]. The list is padded to a power of two with its
// last entry; one entry is returned as is. Fatal for an empty list and for a list longer
// than one gate copy holds (64 entries in the standard configuration). The index gets
// no range check beyond the gate's own bit decomposition.
Target random_access(CircuitBuilder& builder, Target access_index, std::span<const Target> v);

}  // namespace varnak2
