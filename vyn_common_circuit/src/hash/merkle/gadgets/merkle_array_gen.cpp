/*
 * Reads a run of count field elements out of the flattened values of several Merkle proofs,
 * starting at an offset of 0 to 3 known only at proving time. The circuit side makes fresh targets
 * and ties them to the leaf elements with one set of constraints per offset. The generator fills
 * those targets during witness generation, since constraints alone compute no values. Both sides
 * must keep the same rule: values[i] equals merkle_values[offset + i].
 */
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_array_gen.hpp"

#include "util/assert.hpp"
#include "varnak2/iop/target_io.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

using F = field::GoldilocksField;

namespace {
std::string targets_debug(const std::vector<Target>& ts) {
  std::string out = "[";
  for (size_t i = 0; i < ts.size(); ++i) {
    if (i) out += ", ";
    out += ts[i].to_debug_string();
  }
  return out + "]";
}
}  // namespace

std::string MerkleArrayGenerator::to_debug_string() const {
  return "MerkleArrayGenerator { offset: " + offset.to_debug_string() + ", merkle_values: " +
         targets_debug(merkle_values) + ", values: " + targets_debug(values) + " }";
}

// run_once reads each of these, so a target left out could still be unset when the generator runs.
std::vector<Target> MerkleArrayGenerator::dependencies() const {
  std::vector<Target> d = merkle_values;
  d.push_back(offset);
  return d;
}

varnak2::WitnessResult MerkleArrayGenerator::run_once(const varnak2::PartitionWitness& witness,
                                                      varnak2::GeneratedValues& out) const {
  const uint64_t h = witness.target_value(offset).to_canonical_u64();
  // The size test comes first because the subtraction is unsigned and would wrap. With 8 leaf
  // elements and 5 values, h may be 0 to 3.
  if (merkle_values.size() < values.size() || h > merkle_values.size() - values.size())
    return std::unexpected(varnak2::WitnessError::generator_failed(
        "tried to generate merkle array values without proving enough merkle leaves"));
  for (size_t i = 0; i < values.size(); ++i) out.push(values[i], witness.target_value(merkle_values[h + i]));
  return {};
}

void MerkleArrayGenerator::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_target(dst, offset);
  varnak2::write_target_vec(dst, merkle_values);
  varnak2::write_target_vec(dst, values);
}

std::vector<Target> enforce_merkle_array_helper_new_values_2_bit(CircuitBuilder& builder, Target offset, size_t count,
                                                                 std::span<const MerkleProofGadget> proofs) {
  const size_t n = proofs.size();
  // Every offset 0 to 3 must fit: the constraints read positions up to count + 2.
  VYN_ASSERT(count + 3 <= 4 * n, "not enough merkle proofs to use an array helper");
  std::vector<Target> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(builder.new_virtual_target());
  std::vector<Target> merkle_values;
  merkle_values.reserve(4 * n);
  for (const MerkleProofGadget& p : proofs) merkle_values.insert(merkle_values.end(), p.value.elements.begin(), p.value.elements.end());

  const BoolTarget e0 = builder.is_equal(offset, builder.constant(F{0}));
  const BoolTarget e1 = builder.is_equal(offset, builder.constant(F{1}));
  const BoolTarget e2 = builder.is_equal(offset, builder.constant(F{2}));
  // Each OR of two flags takes two steps, x - x*y and then + y, which keeps the result at 0 or 1.
  Target t = builder.arithmetic(F::NEG_ONE, F::ONE, e0.target, e1.target, e0.target);
  const Target o01 = builder.arithmetic(F::ONE, F::ONE, t, builder.constant(F{1}), e1.target);
  t = builder.arithmetic(F::NEG_ONE, F::ONE, o01, e2.target, o01);
  const Target o012 = builder.arithmetic(F::ONE, F::ONE, t, builder.constant(F{1}), e2.target);
  // This is 1 for each offset other than 0, 1 and 2, so it means 3 only if the caller passes a
  // two-bit offset.
  const Target e3 = builder.arithmetic(F::ONE, F::NEG_ONE, builder.one(), builder.one(), o012);
  const Target flags[4] = {e0.target, e1.target, e2.target, e3};

  for (size_t k = 0; k < 4; ++k) {
    for (size_t i = 0; i < count; ++i) {
      // The two steps and the connect force flag * (leaf element - out[i]) = 0, so only the block
      // for the real offset binds. With offset 2, out[0] must equal merkle_values[2].
      const Target s = builder.arithmetic(F::ONE, F::NEG_ONE, flags[k], out[i], out[i]);
      const Target p = builder.arithmetic(F::ONE, F::NEG_ONE, flags[k], merkle_values[i + k], s);
      builder.connect(out[i], p);
    }
  }
  // merkle_values is moved away here, so this has to stay after the loop that reads it.
  builder.add_simple_generator(MerkleArrayGenerator(offset, std::move(merkle_values), out));
  return out;
}

}  // namespace vyn_common_circuit::hash::merkle::gadgets
