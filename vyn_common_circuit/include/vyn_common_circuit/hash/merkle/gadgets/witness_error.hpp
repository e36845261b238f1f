#pragma once
// Errors of the Merkle gadgets' witness setters: a conflicting witness write, or native
// input of the wrong shape (checked before anything past it is read).

#include <expected>
#include <string>

#include "varnak2/iop/witness.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

enum class GadgetWitnessErrorKind {
  Witness,         // the witness refused a write (a target set twice)
  SiblingsLength,  // fewer siblings than the gadget's height, or more than it can hold
  LeafCount,       // a leaf list of the wrong length
};

struct GadgetWitnessError {
  GadgetWitnessErrorKind kind;
  std::string message;
  const std::string& what() const { return message; }

  static GadgetWitnessError from(varnak2::WitnessError e) {
    return GadgetWitnessError{GadgetWitnessErrorKind::Witness, std::move(e.message)};
  }
  static GadgetWitnessError siblings_len() {
    return GadgetWitnessError{GadgetWitnessErrorKind::SiblingsLength, "siblings len is not equal to height"};
  }
};

using GadgetWitnessResult = std::expected<void, GadgetWitnessError>;

inline GadgetWitnessResult lift(varnak2::WitnessResult r) {
  if (!r) return std::unexpected(GadgetWitnessError::from(std::move(r.error())));
  return {};
}

}  // namespace vyn_common_circuit::hash::merkle::gadgets

#define VYN_GADGET_TRY(expr)                                                              \
  do {                                                                                    \
    if (auto vyn_r_ = ::vyn_common_circuit::hash::merkle::gadgets::lift(expr); !vyn_r_) \
      return vyn_r_;                                                                      \
  } while (0)
