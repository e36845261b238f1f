#pragma once
// The fatal errors of a gate that reads past its constants or wires, shared by the gates'
// native and in-circuit forms so that all stop with the same text.

#include <cstddef>
#include <string>

#include "util/assert.hpp"

namespace varnak2::gate_slices {

[[noreturn]] inline void index_out_of_bounds(size_t len, size_t index) {
  util::fatal("index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(index));
}

[[noreturn]] inline void range_end_out_of_range(size_t end, size_t len) {
  util::fatal("range end index " + std::to_string(end) + " out of range for slice of length " + std::to_string(len));
}

// Operands are read as pairs at even offsets, so the first pair that does not fit ends here.
[[noreturn]] inline void pair_out_of_range(size_t len) { range_end_out_of_range(len / 2 * 2 + 2, len); }

}  // namespace varnak2::gate_slices
