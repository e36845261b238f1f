#pragma once
// Collects the job data that planners write so the owner can publish it to the proof
// store in one batch.

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "vyn_core/error.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_core/job/proof_store.hpp"

namespace vyn_data::proof_store {

using vyn_core::VProvingJobDataID;

class ProofStoreBuilder {
 public:
  using Entry = std::pair<std::vector<uint8_t>, VProvingJobDataID>;

  ProofStoreBuilder() = default;
  static ProofStoreBuilder create() { return {}; }

  // Keeps every write in order; the index points at the latest write of each id.
  vyn_core::CoreResult<void> set_bytes_by_id(const VProvingJobDataID& id, std::span<const uint8_t> bytes) {
    index_.insert_or_assign(id, entries_.size());
    entries_.emplace_back(std::vector<uint8_t>(bytes.begin(), bytes.end()), id);
    return {};
  }

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry> take_entries() && { return std::move(entries_); }
  // Position in entries() of the latest write of `id`, if any.
  std::optional<size_t> position_of(const VProvingJobDataID& id) const {
    auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  // The bytes of the latest write of `id`, if any.
  const std::vector<uint8_t>* latest(const VProvingJobDataID& id) const {
    auto p = position_of(id);
    return p ? &entries_[*p].first : nullptr;
  }

 private:
  std::vector<Entry> entries_;
  std::map<VProvingJobDataID, size_t> index_;
};

static_assert(vyn_core::VProofStoreWriterSync<ProofStoreBuilder>);

}  // namespace vyn_data::proof_store
