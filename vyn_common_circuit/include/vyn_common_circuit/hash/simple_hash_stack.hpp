#pragma once
// A hash stack that absorbs one item at a time: top = two_to_one(top, item hash).

#include <vector>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace vyn_common_circuit::hash {

// A gadget that hashes itself in the circuit.
template <class T>
concept ToHashTarget = requires(const T& t, varnak2::CircuitBuilder& b) {
  { t.to_hash(b) } -> std::convertible_to<varnak2::HashOutTarget>;
};

struct SimpleHashStackGadget {
  varnak2::HashOutTarget top;

  template <ToHashTarget Item>
  void push_hashable(varnak2::CircuitBuilder& builder, const Item& item) {
    const varnak2::HashOutTarget h = item.to_hash(builder);
    std::vector<varnak2::Target> in(top.elements.begin(), top.elements.end());
    in.insert(in.end(), h.elements.begin(), h.elements.end());
    top = varnak2::HashOutTarget::from_vec(builder.hash_n_to_m_no_pad(in, 4));
  }
};

}  // namespace vyn_common_circuit::hash
