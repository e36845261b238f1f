#pragma once
// The parts of the built circuit data that witness generation and the gates' byte forms
// read. The circuit build owns the full records; these hold exactly the fields read
// here, under the same names, so that the full records can take their place.

#include <cstddef>
#include <map>
#include <vector>

#include "varnak2/gates/lookup_types.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/plonk/config.hpp"

namespace varnak2 {

struct CommonCircuitData {
  CircuitConfig config;
  size_t degree_bits = 0;
  // The circuit's lookup tables in registration order; gates and generators write a
  // table as its position here.
  std::vector<LookupTable> luts;

  size_t degree() const { return size_t{1} << degree_bits; }
};

struct ProverOnlyCircuitData {
  std::vector<WitnessGeneratorRef> generators;
  // Representative flat index -> increasing positions of the generators watching it.
  std::map<size_t, std::vector<size_t>> watchers_by_rep;
  // Flat target index -> flat index of its partition's representative.
  std::vector<size_t> representatives;
};

}  // namespace varnak2
