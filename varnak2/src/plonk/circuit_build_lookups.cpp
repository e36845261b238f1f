// Registering lookup tables and lookups; the build places their rows.

#include "util/assert.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

size_t CircuitBuilder::add_lookup_table_from_pairs(LookupTable table) {
  VYN_ASSERT(table && !table->empty(), "a lookup table needs at least one entry");
  lookup_tables_.push_back(std::move(table));
  // Kept parallel to lookup_tables_, so the returned index selects both a table and its list of
  // lookups.
  table_lookups_.emplace_back();
  return lookup_tables_.size() - 1;
}

Target CircuitBuilder::add_lookup_from_index(Target looking_in, size_t lut_index) {
  VYN_ASSERT(lut_index < lookup_tables_.size(), "no lookup table with that index");
  const Target looking_out = new_virtual_target();
  // Just records the pair: no gate or copy constraint is added here, so looking_out is still an
  // unconstrained fresh target.
  table_lookups_[lut_index].emplace_back(looking_in, looking_out);
  return looking_out;
}

}  // namespace varnak2
