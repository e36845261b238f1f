#pragma once
// The leaf circuit the recursion-tree tests and benchmarks fold: 2^12 rows, like a
// session's leaf circuits, with four public inputs x, x^3, x + 1, 7x.

#include <memory>

#include "util/assert.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/manager.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"

namespace vyn_common_circuit::testing {

struct RecursionLeaf {
  varnak2::CircuitData data;
  varnak2::Target x;
  vyn_core::VHashOut fingerprint;
};

inline const RecursionLeaf& recursion_leaf() {
  static const RecursionLeaf leaf = [] {
    using F = field::GoldilocksField;
    varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
    RecursionLeaf l;
    l.x = b.new_virtual_target();
    b.append_public_input(l.x);
    b.append_public_input(b.exp_u64(l.x, 3));
    b.append_public_input(b.arithmetic(F::ONE, F::ONE, l.x, b.one(), b.one()));
    b.append_public_input(b.arithmetic(F{7}, F::ZERO, l.x, b.one(), b.zero()));
    while (b.row_count() < 3000) b.add_gate(varnak2::NoopGate{}, {});
    l.data = b.build(std::make_shared<varnak2::SeededRandomSource>(1));
    l.fingerprint =
        vyn_core::VHashOut{vyn_crypto::common::get_circuit_fingerprint_generic(l.data.verifier_data)};
    return l;
  }();
  return leaf;
}

// A proof of the leaf at x, ready for the tree manager.
inline treeprover::vrecursion::LeafProofInput recursion_leaf_input(uint64_t x) {
  const RecursionLeaf& l = recursion_leaf();
  varnak2::PartialWitness pw;
  VYN_ASSERT(pw.set_target(l.x, field::GoldilocksField{x}).has_value(), "leaf input set twice");
  varnak2::SeededRandomSource rng(x + 100);
  auto p = varnak2::prove(l.data, std::move(pw), &rng);
  VYN_ASSERT(p.has_value(), "the leaf circuit did not prove");
  return treeprover::vrecursion::LeafProofInput{*p, l.data.verifier_data, x, l.fingerprint};
}

}  // namespace vyn_common_circuit::testing
