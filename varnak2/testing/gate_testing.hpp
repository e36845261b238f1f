#pragma once
// Shared fixtures of the gate tests: random points, the three evaluation forms on one
// row, and a one-row witness completed by the gate's own generators.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"
#include "varnak2/plonk/vars.hpp"

namespace gate_testing {

using field::GoldilocksField;
using field::QuadraticExtension;
using varnak2::Gate;

inline GoldilocksField f(uint64_t v) { return GoldilocksField{v}; }

struct Rng {
  std::mt19937_64 gen{0x5eed};
  GoldilocksField f() { return GoldilocksField{gen() % GoldilocksField::ORDER}; }
  QuadraticExtension fe() { return QuadraticExtension{f(), f()}; }
  std::vector<GoldilocksField> fs(size_t n) {
    std::vector<GoldilocksField> v(n);
    for (auto& x : v) x = f();
    return v;
  }
  std::vector<QuadraticExtension> fes(size_t n) {
    std::vector<QuadraticExtension> v(n);
    for (auto& x : v) x = fe();
    return v;
  }
};

inline std::vector<QuadraticExtension> lift(std::span<const GoldilocksField> xs) {
  return std::vector<QuadraticExtension>(xs.begin(), xs.end());
}

inline std::vector<QuadraticExtension> eval_ext(const Gate& gate, std::span<const QuadraticExtension> constants,
                                                std::span<const QuadraticExtension> wires) {
  static const varnak2::HashOut hash{};
  return gate.eval_unfiltered(varnak2::EvaluationVars{constants, wires, &hash});
}

inline std::vector<QuadraticExtension> eval_lifted(const Gate& gate, std::span<const GoldilocksField> constants,
                                                   std::span<const GoldilocksField> wires) {
  const auto c = lift(constants), w = lift(wires);
  return eval_ext(gate, c, w);
}

// One point per entry, laid out constant-major and wire-major; returns the gate's
// constraint-major batch result.
inline std::vector<GoldilocksField> eval_batch(const Gate& gate,
                                               const std::vector<std::vector<GoldilocksField>>& constants,
                                               const std::vector<std::vector<GoldilocksField>>& wires) {
  const size_t n = wires.size();
  const size_t nc = constants.empty() ? 0 : constants[0].size();
  const size_t nw = wires[0].size();
  std::vector<GoldilocksField> cs(nc * n), ws(nw * n);
  for (size_t p = 0; p < n; ++p) {
    for (size_t i = 0; i < nc; ++i) cs[i * n + p] = constants[p][i];
    for (size_t i = 0; i < nw; ++i) ws[i * n + p] = wires[p][i];
  }
  static const varnak2::HashOut hash{};
  return gate.eval_unfiltered_base_batch(varnak2::EvaluationVarsBaseBatch(n, cs, ws, hash));
}

// The batch laid out from per-point lists: constant-major and wire-major.
struct Batch {
  size_t n;
  std::vector<GoldilocksField> constants, wires;
  varnak2::HashOut hash{};
  varnak2::EvaluationVarsBaseBatch vars() const { return varnak2::EvaluationVarsBaseBatch(n, constants, wires, hash); }
};

// The gate's one-point form (packed where the gate evaluates packed) at every point of
// the batch, written through sinks as the framework's loops do.
template <class G>
std::vector<GoldilocksField> eval_point_by_point(const G& gate, const varnak2::EvaluationVarsBaseBatch& batch) {
  const size_t n = batch.len();
  std::vector<GoldilocksField> res(n * gate.num_constraints());
  for (size_t p = 0; p < n; ++p) {
    varnak2::StridedConstraintSink sink(res, n, p);
    if constexpr (requires { gate.eval_unfiltered_base_packed(batch.view_packed(p), sink); })
      gate.eval_unfiltered_base_packed(batch.view_packed(p), sink);
    else
      gate.eval_unfiltered_base_one(batch.view(p), sink);
  }
  return res;
}

// Random base points: the batch result equals the one-point forms and the extension
// form on the lifted points, constraint by constraint, with second components zero.
template <class G>
void expect_forms_agree(const G& gate, Rng& rng, size_t points = 3) {
  std::vector<std::vector<GoldilocksField>> cs, ws;
  for (size_t p = 0; p < points; ++p) {
    cs.push_back(rng.fs(gate.num_constants()));
    ws.push_back(rng.fs(gate.num_wires()));
  }
  const std::vector<GoldilocksField> batch = eval_batch(gate, cs, ws);
  ASSERT_EQ(batch.size(), points * gate.num_constraints());
  for (size_t p = 0; p < points; ++p) {
    const std::vector<QuadraticExtension> ext = eval_lifted(gate, cs[p], ws[p]);
    ASSERT_EQ(ext.size(), gate.num_constraints());
    for (size_t j = 0; j < ext.size(); ++j) {
      EXPECT_EQ(ext[j], QuadraticExtension(batch[j * points + p])) << "constraint " << j << " point " << p;
    }
  }
  Batch b{points, std::vector<GoldilocksField>(gate.num_constants() * points),
          std::vector<GoldilocksField>(gate.num_wires() * points)};
  for (size_t p = 0; p < points; ++p) {
    for (size_t i = 0; i < gate.num_constants(); ++i) b.constants[i * points + p] = cs[p][i];
    for (size_t i = 0; i < gate.num_wires(); ++i) b.wires[i * points + p] = ws[p][i];
  }
  EXPECT_EQ(eval_point_by_point(gate, b.vars()), batch);
}

// Completes one row (row 0) from the given wire values with the gate's generators,
// through the real fixed point. Unset inputs stay absent. Returns every wire of the row
// (unset cells zero), or the generation error.
struct RowResult {
  std::vector<GoldilocksField> wires;
  std::optional<varnak2::WitnessError> error;
};

inline RowResult run_generators(const Gate& gate, std::span<const GoldilocksField> constants,
                                const std::vector<std::optional<GoldilocksField>>& inputs) {
  varnak2::CommonCircuitData common;
  common.config.num_wires = gate.num_wires();
  common.fri_params.degree_bits = 0;
  varnak2::ProverOnlyCircuitData prover;
  prover.generators = gate.generators(0, constants);
  prover.representatives.resize(gate.num_wires());
  for (size_t i = 0; i < gate.num_wires(); ++i) prover.representatives[i] = i;
  for (size_t g = 0; g < prover.generators.size(); ++g)
    for (const varnak2::Target& t : prover.generators[g]->watch_list()) {
      auto& list = prover.watchers_by_rep[t.index(gate.num_wires(), 1)];
      if (list.empty() || list.back() != g) list.push_back(g);
    }
  varnak2::PartialWitness pw;
  for (size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i]) (void)pw.set_target(varnak2::Target::wire(0, i), *inputs[i]);
  auto res = varnak2::generate_partial_witness(std::move(pw), prover, common);
  RowResult out;
  if (!res) {
    out.error = res.error();
    return out;
  }
  const varnak2::MatrixWitness m = res->full_witness();
  for (size_t c = 0; c < gate.num_wires(); ++c) out.wires.push_back(m.get_wire(0, c));
  return out;
}

inline std::vector<std::optional<GoldilocksField>> inputs_at(size_t num_wires,
                                                             std::initializer_list<std::pair<size_t, uint64_t>> set) {
  std::vector<std::optional<GoldilocksField>> v(num_wires);
  for (auto [w, x] : set) v[w] = GoldilocksField{x};
  return v;
}

inline bool all_zero(std::span<const QuadraticExtension> xs) {
  for (const auto& x : xs)
    if (!x.is_zero()) return false;
  return true;
}

// Indices of the non-zero constraints.
inline std::vector<size_t> nonzero(std::span<const QuadraticExtension> xs) {
  std::vector<size_t> r;
  for (size_t i = 0; i < xs.size(); ++i)
    if (!xs[i].is_zero()) r.push_back(i);
  return r;
}

inline std::vector<uint8_t> gate_bytes(const Gate& gate) {
  util::ByteWriter w;
  gate.serialize(w, varnak2::CommonCircuitData{});
  return w.bytes();
}

inline std::vector<uint8_t> generator_bytes(const varnak2::WitnessGenerator& g) {
  util::ByteWriter w;
  g.serialize(w, varnak2::CommonCircuitData{});
  return w.bytes();
}

// Little-endian words, 8 bytes each.
inline std::vector<uint8_t> words(std::initializer_list<uint64_t> ws) {
  util::ByteWriter w;
  for (uint64_t x : ws) w.put_u64(x);
  return w.bytes();
}

}  // namespace gate_testing
