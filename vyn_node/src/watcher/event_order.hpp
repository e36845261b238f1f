#pragma once
// The order the reward task relies on: it pays a checkpoint once a newer checkpoint has an
// event, so no event of a checkpoint may be posted while an event paid from an older
// checkpoint (a completion, an aggregate) is still on its way or waiting for a retry.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "vyn_node/watcher_service/watcher.hpp"

namespace vyn_node::watcher {

struct EventPlace {
  std::optional<uint64_t> checkpoint;  // none: the event is ordered against nothing
  bool paid_from = false;              // newer checkpoints wait for it
};

inline EventPlace place_of(const watcher_service::WatcherMessage& m) {
  namespace ws = watcher_service;
  if (auto* e = std::get_if<ws::JobCompletedEvent>(&m)) return {e->job_id.goal_id, true};
  if (auto* e = std::get_if<ws::UserGutaSubmissionEvent>(&m)) return {e->metadata.checkpoint_id, true};
  if (auto* e = std::get_if<ws::JobStartedEvent>(&m)) return {e->job_id.goal_id, false};
  if (auto* e = std::get_if<ws::JobTimeoutEvent>(&m)) return {e->job_id.goal_id, false};
  return {};
}

// The paid-from events this process holds: in flight (no due time) or waiting in the
// queue until their due time (ms since the epoch).
class EventOrder {
 public:
  struct Blocker {
    std::string id;
    std::optional<uint64_t> due_ms;
  };

  void in_flight(const std::string& id, uint64_t checkpoint) {
    std::lock_guard lock(mu_);
    entries_.insert_or_assign(id, Entry{checkpoint, std::nullopt});
  }
  void waiting(const std::string& id, uint64_t checkpoint, uint64_t due_ms) {
    std::lock_guard lock(mu_);
    entries_.insert_or_assign(id, Entry{checkpoint, due_ms});
  }
  void done(const std::string& id) {
    std::lock_guard lock(mu_);
    entries_.erase(id);
  }
  // A handling that ended with its event neither posted nor waiting (it threw, say)
  // holds nothing back.
  void end_flight(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it != entries_.end() && !it->second.due_ms) entries_.erase(it);
  }

  // An event of an older checkpoint than `checkpoint`, other than `self`: one in flight
  // first (it ends soon), else the waiting one due last.
  std::optional<Blocker> older_than(uint64_t checkpoint, const std::string& self) const {
    std::lock_guard lock(mu_);
    if (entries_.empty()) return std::nullopt;
    const std::pair<const std::string, Entry>* last = nullptr;
    for (const auto& kv : entries_) {
      if (kv.second.checkpoint >= checkpoint || kv.first == self) continue;
      if (!kv.second.due_ms) return Blocker{kv.first, std::nullopt};
      if (!last || *kv.second.due_ms > *last->second.due_ms) last = &kv;
    }
    if (!last) return std::nullopt;
    return Blocker{last->first, last->second.due_ms};
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    uint64_t checkpoint;
    std::optional<uint64_t> due_ms;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// Ends the flight of one handling however it ends.
class FlightEnd {
 public:
  FlightEnd(EventOrder& order, const std::string& id, bool active) : order_(order), id_(id), active_(active) {}
  FlightEnd(const FlightEnd&) = delete;
  FlightEnd& operator=(const FlightEnd&) = delete;
  ~FlightEnd() {
    if (active_) order_.end_flight(id_);
  }

 private:
  EventOrder& order_;
  const std::string& id_;
  bool active_;
};

}  // namespace vyn_node::watcher
