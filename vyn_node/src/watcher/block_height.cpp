/*
 * Keeps a block height in an atomic: update_height only raises it, while set_height overwrites it,
 * even with a lower value.
 */
#include "vyn_node/watcher/block_height.hpp"

#include "log.hpp"

namespace vyn_node::watcher {

bool BlockHeightManager::update_height(uint64_t height) const {
  uint64_t prev = height_->load(std::memory_order_relaxed);
  // A failed exchange reloads prev, so the loop ends once the stored height has caught up; after
  // success prev keeps the old value.
  while (prev < height && !height_->compare_exchange_weak(prev, height, std::memory_order_relaxed)) {
  }
  if (height > prev) {
    WLOG(height_log, trace, "Block height updated: {} -> {}", prev, height);
    return true;
  }
  WLOG(height_log, trace, "New height {} not greater than current {}", height, prev);
  return false;
}

void BlockHeightManager::set_height(uint64_t height) const {
  height_->store(height, std::memory_order_relaxed);
  WLOG(height_log, debug, "Block height set to {}", height);
}

}  // namespace vyn_node::watcher
