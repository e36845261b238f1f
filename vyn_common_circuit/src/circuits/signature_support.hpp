#pragma once
// What both signature circuits share: the base circuit's build with its minifier chain,
// and the laps of a slow proving call.

#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "util/assert.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/proof_minifier/minifier.hpp"
#include "vyn_common_circuit/u32/gates/comparison.hpp"

namespace vyn_common_circuit::circuits {

struct ChainedCircuit {
  std::shared_ptr<const varnak2::CircuitData> base;
  proof_minifier::VYNProofMinifierChain chain;
};

// Two minifiers bring a signature proof to the session-tree leaf shape, whose gate set
// holds the 32-bit comparison gate. A failed build is fatal.
inline ChainedCircuit build_with_minifier_chain(varnak2::CircuitBuilder& builder, proof_minifier::BuildRng rng) {
  auto [data, ok] = builder.try_build_with_options(true, rng);
  VYN_ASSERT(ok, "Failed to build circuit");
  ChainedCircuit c{std::make_shared<const varnak2::CircuitData>(std::move(data)), {}};
  c.chain = proof_minifier::VYNProofMinifierChain::new_add_gates(
      c.base->verifier_data, c.base->common_data, 2,
      std::vector<varnak2::GateRef>{varnak2::GateRef::make<u32::gates::ComparisonGate>(32, 16)}, std::move(rng));
  return c;
}

// Each lap is a debug record with the milliseconds since the previous one.
class LapTimer {
 public:
  explicit LapTimer(std::string name) : name_(std::move(name)), last_(std::chrono::steady_clock::now()) {}
  void lap(std::string_view label) {
    const auto now = std::chrono::steady_clock::now();
    spdlog::debug("[{}] {}: {} ms", name_, label,
                  std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count());
    last_ = now;
  }

 private:
  std::string name_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace vyn_common_circuit::circuits
