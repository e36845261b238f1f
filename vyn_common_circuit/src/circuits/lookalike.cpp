/*
 * Builds a circuit with a chosen gate set, size and public input count around a small fixed hash,
 * for use where the shape of a circuit matters more than its statement.
 */
#include "vyn_common_circuit/circuits/lookalike.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "util/assert.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/config.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"

namespace vyn_common_circuit::circuits {

varnak2::CircuitData get_lookalike_custom(uint8_t kind, size_t degree_bits, size_t num_public_inputs) {
  VYN_ASSERT(kind <= 5, "unknown look-alike kind");
  VYN_ASSERT(degree_bits >= 1, "look-alike degree_bits must be at least 1");
  varnak2::CircuitBuilder builder(varnak2::CircuitConfig::standard_recursion_config());

  const std::vector<varnak2::Target> t = builder.new_virtual_targets(4);
  const varnak2::Target twice[8] = {t[0], t[1], t[2], t[3], t[0], t[1], t[2], t[3]};
  const std::vector<varnak2::Target> h = builder.hash_n_to_m_no_pad(twice, 4);
  // The same hash element is registered again and again, since just the number of public inputs
  // matters here.
  for (size_t i = 0; i < num_public_inputs; ++i) builder.append_public_input(h[0]);

  // Kinds 1 and 3 share the type B gates; 2, 4 and 5 fall to the default, type C.
  switch (kind) {
    case 0: builder::add_vyn_type_a_common_gates(builder, std::nullopt); break;
    case 1:
    case 3: builder::add_vyn_type_b_common_gates(builder); break;
    default: builder::add_vyn_type_c_common_gates(builder); break;
  }

  while ((builder.row_count() >> (degree_bits - 1)) == 0) builder.add_gate(varnak2::NoopGate{}, {});

  auto [data, ok] = builder.try_build_with_options(true);
  VYN_ASSERT(ok, "Failed to build circuit");
  return std::move(data);
}

}  // namespace vyn_common_circuit::circuits
