#pragma once
// The circuit configuration: row width, routing, constants, security target and FRI
// settings. Every circuit is built under the standard configuration or one of its two
// variants; a default-constructed value is the standard one.

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "varnak2/fri/fri_params.hpp"

namespace varnak2 {

struct CircuitConfig {
  // Columns of every gate row.
  uint64_t num_wires = 135;
  // The first columns of a row, the only ones copy constraints may reach.
  uint64_t num_routed_wires = 80;
  // The most constants one row may carry.
  uint64_t num_constants = 2;
  bool use_base_arithmetic_gate = true;
  uint64_t security_bits = 100;
  // Independent challenges of each kind drawn from the transcript.
  uint64_t num_challenges = 2;
  bool zero_knowledge = false;
  // Bound on constraint degree relative to the circuit degree.
  uint64_t max_quotient_degree_factor = 8;
  FriConfig fri_config{};

  // 135 wires (one Poseidon row), 80 routed, 100 bits: 28 queries x 3 + 16 work bits.
  static CircuitConfig standard_recursion_config() { return CircuitConfig{}; }
  // 136 wires: the contract-function and secp256k1 signature circuits.
  static CircuitConfig wide_recursion_config() {
    CircuitConfig c;
    c.num_wires = 136;
    return c;
  }
  // Blinded commitments: the zero-knowledge signature circuit.
  static CircuitConfig zero_knowledge_recursion_config() {
    CircuitConfig c;
    c.zero_knowledge = true;
    return c;
  }

  // Bit length of the quadratic extension's order p^2.
  static constexpr uint64_t EXTENSION_FIELD_BITS = 128;

  // min(field bits, queries x rate bits + proof-of-work bits).
  uint64_t fri_security_bits() const {
    const uint64_t query_bits = fri_config.num_query_rounds * fri_config.rate_bits + fri_config.proof_of_work_bits;
    return std::min(EXTENSION_FIELD_BITS, query_bits);
  }
  // Fatal "FRI params fall short of target security" when the FRI settings miss
  // security_bits; a builder runs it at creation.
  void check_fri_security() const;

  friend bool operator==(const CircuitConfig&, const CircuitConfig&) = default;

  // CircuitConfig { num_wires: 135, ..., fri_config: FriConfig { ... } }
  std::string to_debug_string() const;
};

std::ostream& operator<<(std::ostream& os, const CircuitConfig& c);

}  // namespace varnak2
