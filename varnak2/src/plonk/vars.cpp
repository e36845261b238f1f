/*
 * Checks and sets up the views through which batches of field values are read and constraint
 * results are written. The constructors validate stride, offset and length first and then store
 * only pointers, spans and sizes, so the underlying storage must outlive the views. In a batch,
 * the values of one constant for all points lie next to each other, which lets leading constants
 * be dropped by moving the start of a span.
 */
#include "varnak2/plonk/vars.hpp"

#include <string>

namespace varnak2 {

using field::GoldilocksField;

namespace detail {
void slice_start_out_of_range(size_t start, size_t len) {
  util::fatal("range start index " + std::to_string(start) + " out of range for slice of length " +
              std::to_string(len));
}
}  // namespace detail

PackedStridedView::PackedStridedView(std::span<const GoldilocksField> data, size_t stride, size_t offset) {
  // Tested ahead of the modulus below, which needs a non-zero stride.
  if (stride < PACKED_WIDTH)
    util::fatal("stride (got " + std::to_string(stride) + ") must be at least P::WIDTH (" +
                std::to_string(PACKED_WIDTH) + ")");
  if (data.size() % stride != 0)
    util::fatal("data.len() (" + std::to_string(data.size()) + ") must be a multiple of stride (got " +
                std::to_string(stride) + ")");
  // A whole pack must fit inside one stride: with a width of 4 and a stride of 32, offset 28 is
  // accepted and 29 is not.
  if (offset + PACKED_WIDTH > stride)
    util::fatal("offset (got " + std::to_string(offset) + ") + P::WIDTH (" + std::to_string(PACKED_WIDTH) +
                ") cannot be greater than stride (got " + std::to_string(stride) + ")");
  data_ = data.data() + offset;
  length_ = data.size() / stride;
  stride_ = stride;
}

StridedConstraintSink::StridedConstraintSink(std::span<GoldilocksField> result, size_t stride, size_t offset) {
  if (stride < PACKED_WIDTH) util::fatal("assertion failed: stride >= P::WIDTH");
  if (offset >= stride) util::fatal("assertion failed: offset < stride");
  VYN_ASSERT_EQ(result.size() % stride, size_t{0}, "result length must be a multiple of the stride");
  data_ = result.data();
  next_ = offset;
  // The end is shifted by the offset as well, so steps of one stride land on it exactly: 96
  // results, stride 32 and offset 4 give positions 4, 36, 68 and then 100, which equals end_.
  end_ = offset + result.size();
  stride_ = stride;
  len_ = result.size();
}

EvaluationVarsBaseBatch::EvaluationVarsBaseBatch(size_t batch_size, std::span<const GoldilocksField> local_constants,
                                                 std::span<const GoldilocksField> local_wires,
                                                 const HashOut& public_inputs_hash)
    : batch_size_(batch_size), num_constants_per_point_(0), num_wires_per_point_(0), local_constants_(local_constants), local_wires_(local_wires),
      public_inputs_hash_(&public_inputs_hash) {
  if (batch_size == 0) util::fatal("attempt to calculate the remainder with a divisor of zero");
  VYN_ASSERT_EQ(local_constants.size() % batch_size, size_t{0}, "constant list must be a multiple of the batch size");
  VYN_ASSERT_EQ(local_wires.size() % batch_size, size_t{0}, "wire list must be a multiple of the batch size");
  num_constants_per_point_ = local_constants.size() / batch_size;
  num_wires_per_point_ = local_wires.size() / batch_size;
}

void EvaluationVarsBaseBatch::offset_out_of_range(size_t p) const {
  util::fatal("offset (got " + std::to_string(p) + ") + P::WIDTH (" + std::to_string(PACKED_WIDTH) +
              ") cannot be greater than stride (got " + std::to_string(batch_size_) + ")");
}

// Returns a copy without the first n constants of every point; wires and hash stay as they were.
// With a batch size of 32, n = 2 cuts 64 values. The range check also keeps the per-point count
// from wrapping below zero.
EvaluationVarsBaseBatch EvaluationVarsBaseBatch::remove_prefix(size_t n) const {
  const size_t cut = n * batch_size_;
  if (cut > local_constants_.size()) detail::slice_start_out_of_range(cut, local_constants_.size());
  EvaluationVarsBaseBatch res = *this;
  res.local_constants_ = local_constants_.subspan(cut);
  res.num_constants_per_point_ -= n;
  return res;
}

}  // namespace varnak2
