#pragma once
// Witness generator of the builder's base-field gadgets; the gadgets themselves are
// `CircuitBuilder` members (plonk/circuit_builder.hpp).

#include <string>
#include <vector>

#include "util/codec.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"

namespace varnak2 {

// equal := (x == y); inv := 0 when equal, else 1 / (x - y).
class EqualityGenerator final : public SimpleGenerator {
 public:
  EqualityGenerator(Target x, Target y, Target equal, Target inv) : x(x), y(y), equal(equal), inv(inv) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "EqualityGenerator"; }
  std::vector<Target> dependencies() const override { return {x, y}; }
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  Target x;
  Target y;
  Target equal;
  Target inv;
};

}  // namespace varnak2
