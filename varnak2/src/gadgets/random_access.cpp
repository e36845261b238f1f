/*
 * Looks up v[access_index] inside the circuit: the list is padded to a power of two and wired into
 * one copy of a RandomAccessGate, whose claimed element is returned as the result.
 */
#include "varnak2/gadgets/random_access.hpp"

#include <bit>
#include <string>
#include <vector>

#include "util/assert.hpp"
#include "util/bits.hpp"
#include "varnak2/gates/random_access.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

Target random_access(CircuitBuilder& builder, Target access_index, std::span<const Target> v) {
  std::vector<Target> list(v.begin(), v.end());
  // Repeats the last entry up to the next power of two, as log2_strict needs an exact one: 5
  // entries become 8, with positions 5 to 7 holding entry 4.
  if (!list.empty()) list.resize(std::bit_ceil(list.size()), list.back());
  const size_t bits = util::log2_strict(list.size());
  // A single entry is returned as it is, with no gate and without reading access_index.
  if (list.size() == 1) return list[0];

  const Target claimed = builder.new_virtual_target();
  const RandomAccessGate gate = RandomAccessGate::new_from_config(builder.config(), bits);
  VYN_ASSERT(gate.num_copies > 0,
             "random_access: a list of " + std::to_string(list.size()) + " entries does not fit a RandomAccessGate");
  const size_t num_extra = gate.num_extra_constants;
  const std::vector<field::GoldilocksField> constants(num_extra, field::GoldilocksField::ZERO);
  const auto [row, copy] = builder.find_slot(GateRef::make<RandomAccessGate>(gate), {}, constants);

  for (size_t j = 0; j < list.size(); ++j) builder.connect(list[j], Target::wire(row, gate.wire_list_item(j, copy)));
  builder.connect(access_index, Target::wire(row, gate.wire_access_index(copy)));
  builder.connect(claimed, Target::wire(row, gate.wire_claimed_element(copy)));
  return claimed;
}

}  // namespace varnak2

namespace varnak2 {

Target CircuitBuilder::random_access(Target access_index, std::span<const Target> v) {
  return varnak2::random_access(*this, access_index, v);
}

}  // namespace varnak2
