#pragma once
// The watched node's block height as the watcher last read it: one atomic word that
// only grows while the watcher runs (set_height aside).

#include <atomic>
#include <cstdint>
#include <memory>

namespace vyn_node::watcher {

class BlockHeightManager {
 public:
  BlockHeightManager() : height_(std::make_shared<std::atomic<uint64_t>>(0)) {}

  uint64_t get_height() const { return height_->load(std::memory_order_relaxed); }
  // Raises the height to `height` when that is larger; true when it did.
  bool update_height(uint64_t height) const;
  // Makes `height` the height, lower or not.
  void set_height(uint64_t height) const;

 private:
  std::shared_ptr<std::atomic<uint64_t>> height_;  // copies share it
};

}  // namespace vyn_node::watcher
