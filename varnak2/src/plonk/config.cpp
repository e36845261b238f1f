/*
 * Checks that the FRI settings reach the requested security level and renders a configuration as
 * one line of text.
 */
#include "varnak2/plonk/config.hpp"

#include "util/assert.hpp"

namespace varnak2 {

// Meeting the target exactly is enough: with security_bits 100, a result of 100 passes and 99
// fails. CircuitBuilder calls this in its constructor, before any gate is added.
void CircuitConfig::check_fri_security() const {
  VYN_ASSERT(fri_security_bits() >= security_bits, "FRI params fall short of target security");
}

std::string CircuitConfig::to_debug_string() const {
  // Spells flags as words, since std::to_string would print 1 or 0.
  auto b = [](bool v) { return v ? "true" : "false"; };
  return "CircuitConfig { num_wires: " + std::to_string(num_wires) +
         ", num_routed_wires: " + std::to_string(num_routed_wires) +
         ", num_constants: " + std::to_string(num_constants) +
         ", use_base_arithmetic_gate: " + b(use_base_arithmetic_gate) +
         ", security_bits: " + std::to_string(security_bits) +
         ", num_challenges: " + std::to_string(num_challenges) + ", zero_knowledge: " + b(zero_knowledge) +
         ", max_quotient_degree_factor: " + std::to_string(max_quotient_degree_factor) +
         ", fri_config: " + fri_config.to_debug_string() + " }";
}

std::ostream& operator<<(std::ostream& os, const CircuitConfig& c) { return os << c.to_debug_string(); }

}  // namespace varnak2
