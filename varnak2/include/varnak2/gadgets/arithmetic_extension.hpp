#pragma once
// Witness generator and records of the builder's extension-field gadgets; the gadgets
// themselves are `CircuitBuilder` members (plonk/circuit_builder.hpp).

#include <string>
#include <vector>

#include "util/codec.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"

namespace varnak2 {

// quotient := numerator / denominator. A zero denominator is the error "Tried to invert
// zero" and leaves the generator pending.
class QuotientGeneratorExtension final : public SimpleGenerator {
 public:
  QuotientGeneratorExtension(ExtensionTarget numerator, ExtensionTarget denominator, ExtensionTarget quotient)
      : numerator(numerator), denominator(denominator), quotient(quotient) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "QuotientGeneratorExtension"; }
  std::vector<Target> dependencies() const override {
    return {numerator[0], numerator[1], denominator[0], denominator[1]};
  }
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  ExtensionTarget numerator;
  ExtensionTarget denominator;
  ExtensionTarget quotient;
};

// The circuit form of a polynomial over the extension: coefficient i of x^i.
struct PolynomialCoeffsExtTarget {
  std::vector<ExtensionTarget> coeffs;

  friend bool operator==(const PolynomialCoeffsExtTarget&, const PolynomialCoeffsExtTarget&) = default;

  // PolynomialCoeffsExtTarget([ExtensionTarget([...]), ...])
  std::string to_debug_string() const;
};

}  // namespace varnak2
