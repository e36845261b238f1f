/*
 * Stops the program with an out-of-bounds message when there are too few wires.
 */
#include "vyn_common_circuit/u32/gates/u32_common.hpp"

#include "util/assert.hpp"

namespace vyn_common_circuit::u32::gates::detail {

// `need` is a count of at least 1; the message names the last index, need - 1.
void wires_too_short(size_t have, size_t need) {
  util::fatal("index out of bounds: the len is " + std::to_string(have) + " but the index is " +
              std::to_string(need - 1));
}

}  // namespace vyn_common_circuit::u32::gates::detail
