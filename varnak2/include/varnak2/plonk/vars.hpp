#pragma once
// What a gate reads of one row: its constants, its wires and the public-inputs hash, at
// one extension point, at one point of a base-field batch, for the whole batch, and in
// a circuit. Records borrow the lists they describe; a point of a batch is read in place
// through strided views and its constraints written in place through a strided sink.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "util/assert.hpp"
#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/iop/ext_target.hpp"

namespace varnak2 {

// Points per packed group. The packing of the Goldilocks field is the field itself.
inline constexpr size_t PACKED_WIDTH = 1;

namespace detail {
[[noreturn]] void slice_start_out_of_range(size_t start, size_t len);
}

// Element i is data[start + i * stride].
class PackedStridedView {
 public:
  PackedStridedView(std::span<const field::GoldilocksField> data, size_t stride, size_t offset);

  size_t len() const { return length_; }
  size_t stride() const { return stride_; }

  [[gnu::always_inline]] field::GoldilocksField operator[](size_t i) const {
    if (i >= length_) [[unlikely]]
      util::fatal("invalid memory access in PackedStridedView");
    return data_[i * stride_];
  }

  // Elements start to end - 1 as a view of their own; fatal "Invalid access" past the end.
  PackedStridedView view(size_t start, size_t end) const {
    if (start > end || end > length_) [[unlikely]]
      util::fatal("Invalid access");
    return PackedStridedView(data_ + start * stride_, end - start, stride_);
  }

 private:
  friend class EvaluationVarsBaseBatch;
  // For a batch whose shape was checked once at construction.
  PackedStridedView(const field::GoldilocksField* first, size_t length, size_t stride)
      : data_(first), length_(length), stride_(stride) {}

  const field::GoldilocksField* data_;  // element 0
  size_t length_;
  size_t stride_;
};

// Writes one point's constraints into a constraint-major result: constraint j of the
// point at offset + j * stride.
class StridedConstraintSink {
 public:
  StridedConstraintSink(std::span<field::GoldilocksField> result, size_t stride, size_t offset);

  // Points the sink at another point of the same result (a batch loop reuses one sink).
  [[gnu::always_inline]] void restart(size_t offset) {
    if (offset >= stride_) [[unlikely]]
      util::fatal("assertion failed: offset < stride");
    next_ = offset;
    end_ = offset + len_;
  }

  [[gnu::always_inline]] void push(field::GoldilocksField v) {
    if (next_ == end_) [[unlikely]]
      util::fatal("gate produced too many constraints");
    data_[next_] = v;
    next_ += stride_;
  }

 private:
  field::GoldilocksField* data_;
  size_t next_;
  size_t end_;
  size_t stride_;
  size_t len_;
};

struct EvaluationVars {
  std::span<const field::QuadraticExtension> local_constants;
  std::span<const field::QuadraticExtension> local_wires;
  const HashOut* public_inputs_hash = nullptr;

  // The record without its first n constants.
  EvaluationVars remove_prefix(size_t n) const {
    if (n > local_constants.size()) detail::slice_start_out_of_range(n, local_constants.size());
    return EvaluationVars{local_constants.subspan(n), local_wires, public_inputs_hash};
  }
};

struct EvaluationVarsBase {
  PackedStridedView local_constants;
  PackedStridedView local_wires;
  const HashOut* public_inputs_hash;
};

// W = 1: a packed group is one point.
using EvaluationVarsBasePacked = EvaluationVarsBase;

class EvaluationVarsBaseBatch {
 public:
  // Constants constant-major and wires wire-major: item i of point p at i * batch_size + p.
  EvaluationVarsBaseBatch(size_t batch_size, std::span<const field::GoldilocksField> local_constants,
                          std::span<const field::GoldilocksField> local_wires, const HashOut& public_inputs_hash);

  size_t len() const { return batch_size_; }
  size_t num_constants_per_point() const { return num_constants_per_point_; }
  std::span<const field::GoldilocksField> local_constants() const { return local_constants_; }
  std::span<const field::GoldilocksField> local_wires() const { return local_wires_; }
  const HashOut& public_inputs_hash() const { return *public_inputs_hash_; }

  // The batch without the first n constants of every point.
  EvaluationVarsBaseBatch remove_prefix(size_t n) const;

  // Point p, read in place; the same checks as `PackedStridedView`'s constructor.
  EvaluationVarsBase view(size_t p) const {
    if (p + PACKED_WIDTH > batch_size_) [[unlikely]]
      offset_out_of_range(p);
    return EvaluationVarsBase{
        PackedStridedView(local_constants_.data() + p, num_constants_per_point_, batch_size_),
        PackedStridedView(local_wires_.data() + p, num_wires_per_point_, batch_size_), public_inputs_hash_};
  }
  EvaluationVarsBasePacked view_packed(size_t p) const { return view(p); }

  class Iter {
   public:
    explicit Iter(const EvaluationVarsBaseBatch& batch) : batch_(&batch) {}
    std::optional<EvaluationVarsBase> next() {
      if (index_ >= batch_->len()) return std::nullopt;
      return batch_->view(index_++);
    }

   private:
    const EvaluationVarsBaseBatch* batch_;
    size_t index_ = 0;
  };

  class IterPacked {
   public:
    explicit IterPacked(const EvaluationVarsBaseBatch& batch) : batch_(&batch) {}
    std::optional<EvaluationVarsBasePacked> next() {
      if (index_ + PACKED_WIDTH > batch_->len()) return std::nullopt;
      const size_t p = index_;
      index_ += PACKED_WIDTH;
      return batch_->view_packed(p);
    }

   private:
    const EvaluationVarsBaseBatch* batch_;
    size_t index_ = 0;
  };

  Iter iter() const { return Iter(*this); }
  IterPacked iter_packed() const { return IterPacked(*this); }

 private:
  [[noreturn]] void offset_out_of_range(size_t p) const;

  size_t batch_size_;
  size_t num_constants_per_point_;
  size_t num_wires_per_point_;
  std::span<const field::GoldilocksField> local_constants_;
  std::span<const field::GoldilocksField> local_wires_;
  const HashOut* public_inputs_hash_;
};

using EvaluationVarsBaseBatchIter = EvaluationVarsBaseBatch::Iter;
using EvaluationVarsBaseBatchIterPacked = EvaluationVarsBaseBatch::IterPacked;

struct EvaluationTargets {
  std::span<const ExtensionTarget> local_constants;
  std::span<const ExtensionTarget> local_wires;
  HashOutTarget public_inputs_hash;

  EvaluationTargets remove_prefix(size_t n) const {
    if (n > local_constants.size()) detail::slice_start_out_of_range(n, local_constants.size());
    return EvaluationTargets{local_constants.subspan(n), local_wires, public_inputs_hash};
  }
};

}  // namespace varnak2
