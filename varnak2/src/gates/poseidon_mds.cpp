/*
 * Constrains a row to hold a Poseidon MDS matrix product over SPONGE_WIDTH quadratic extension
 * elements, with all inputs first and all outputs after them. The index helpers fix that layout,
 * and the evaluators and the generator take their wire positions from them. The extension-point
 * evaluator spells the matrix out over the extension algebra, while the base-point evaluator and
 * the generator call Poseidon::mds_layer_field. Both forms must describe the same matrix, or
 * generated rows would fail one of the checks.
 */
#include "varnak2/gates/poseidon_mds.hpp"

#include <array>

#include "varnak2/gates/poseidon.hpp"
#include "varnak2/hash/poseidon.hpp"
#include "varnak2/iop/target_io.hpp"

#include "gates/slice_errors.hpp"

namespace varnak2 {

using field::ExtensionAlgebra;
using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

using gate_slices::range_end_out_of_range;

void check_index(size_t i) {
  if (!(i < SPONGE_WIDTH)) util::fatal("assertion failed: i < SPONGE_WIDTH");
}

}  // namespace

// The end is exclusive: input 3 is {6, 8}, that is, wires 6 and 7.
IndexRange PoseidonMdsGate::wires_input(size_t i) {
  check_index(i);
  return {2 * i, 2 * i + 2};
}

IndexRange PoseidonMdsGate::wires_output(size_t i) {
  check_index(i);
  // Outputs start at 2 * SPONGE_WIDTH, right where the last input range ends, so the two blocks
  // never overlap.
  return {2 * (SPONGE_WIDTH + i), 2 * (SPONGE_WIDTH + i) + 2};
}

std::string PoseidonMdsGate::id() const {
  return std::string("PoseidonMdsGate(") + POSEIDON_FIELD_MARKER + ")<WIDTH=" + std::to_string(SPONGE_WIDTH) + ">";
}

void PoseidonMdsGate::serialize(util::ByteWriter&, const CommonCircuitData&) const {}

std::vector<QuadraticExtension> PoseidonMdsGate::eval_unfiltered(const EvaluationVars& vars) const {
  const auto& w = vars.local_wires;
  auto pair = [&](IndexRange r) {
    // Since r.end is exclusive, a range that ends exactly at w.size() is still valid.
    if (r.end > w.size()) range_end_out_of_range(r.end, w.size());
    return ExtensionAlgebra(w[r.start], w[r.start + 1]);
  };
  std::array<ExtensionAlgebra, SPONGE_WIDTH> input;
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) input[i] = pair(wires_input(i));

  std::vector<QuadraticExtension> res;
  res.reserve(num_constraints());
  for (size_t r = 0; r < SPONGE_WIDTH; ++r) {
    ExtensionAlgebra computed;
    // Row r is the circulant's first row shifted by r: coefficient i weights input (i + r) mod
    // SPONGE_WIDTH. For r = 2, coefficient 0 meets input 2, and the last two coefficients wrap
    // round to inputs 0 and 1.
    for (size_t i = 0; i < SPONGE_WIDTH; ++i)
      computed = computed + input[(i + r) % SPONGE_WIDTH].scalar_mul(QuadraticExtension::from_canonical_u64(MDS_CIRCULANT[i]));
    // The diagonal adds to the circulant's i = 0 term, so input r is weighted by MDS_CIRCULANT[0]
    // + MDS_DIAGONAL[r] in total.
    computed = computed + input[r].scalar_mul(QuadraticExtension::from_canonical_u64(MDS_DIAGONAL[r]));
    const ExtensionAlgebra d = pair(wires_output(r)) - computed;
    res.push_back(d[0]);
    res.push_back(d[1]);
  }
  return res;
}

void PoseidonMdsGate::eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const {
  auto pair = [&](IndexRange r) {
    const PackedStridedView v = vars.local_wires.view(r.start, r.end);
    return QuadraticExtension(v[0], v[1]);
  };
  Poseidon::State<QuadraticExtension> input;
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) input[i] = pair(wires_input(i));
  // The whole product is computed once, before the loop, as each output row depends on every
  // input.
  const Poseidon::State<QuadraticExtension> computed = Poseidon::mds_layer_field(input);
  for (size_t r = 0; r < SPONGE_WIDTH; ++r) {
    const QuadraticExtension d = pair(wires_output(r)) - computed[r];
    sink.push(d[0]);
    sink.push(d[1]);
  }
}

std::vector<WitnessGeneratorRef> PoseidonMdsGate::generators(size_t row, std::span<const GoldilocksField>) const {
  std::vector<WitnessGeneratorRef> res;
  res.push_back(adapt_simple_generator(PoseidonMdsGenerator(row)));
  return res;
}

std::string PoseidonMdsGenerator::to_debug_string() const {
  return "PoseidonMdsGenerator { row: " + std::to_string(row) + ", _phantom: " + POSEIDON_FIELD_MARKER + " }";
}

std::vector<Target> PoseidonMdsGenerator::dependencies() const {
  // The input pairs are contiguous from wire 0, so one range names them all.
  return Target::wires_from_range(row, 0, 2 * SPONGE_WIDTH);
}

WitnessResult PoseidonMdsGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  auto ext = [&](IndexRange r) { return ExtensionTarget::from_range(row, r.start, r.end); };
  Poseidon::State<QuadraticExtension> input;
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) input[i] = witness.get_extension_target(ext(PoseidonMdsGate::wires_input(i)));
  const Poseidon::State<QuadraticExtension> output = Poseidon::mds_layer_field(input);
  for (size_t r = 0; r < SPONGE_WIDTH; ++r) out.push_extension(ext(PoseidonMdsGate::wires_output(r)), output[r]);
  return {};
}

void PoseidonMdsGenerator::serialize(util::ByteWriter& dst, const CommonCircuitData&) const { write_usize(dst, row); }

}  // namespace varnak2
