#pragma once
// What a role queued for its watcher, read from the queue's records as the watcher reads it.

#include <span>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/redis_server_fixture.hpp"
#include "vyn_node/watcher_service/watcher.hpp"

namespace vyn_test {

// The commit events on the watcher queue of `raw`'s Redis, oldest first (other messages
// left out).
inline std::vector<vyn_node::watcher_service::CheckpointCommittedEvent> queued_commit_events(RawRedis& raw) {
  namespace ws = vyn_node::watcher_service;
  std::vector<ws::CheckpointCommittedEvent> out;
  for (const auto& id : raw.strings({"ZRANGE", "rsmq:watcher_rsmq", "0", "-1"})) {
    const auto body = raw.command({"HGET", "rsmq:watcher_rsmq:Q", id});
    auto m = ws::decode_watcher_message(std::span(reinterpret_cast<const uint8_t*>(body.str.data()), body.str.size()));
    EXPECT_TRUE(m) << m.error().message;
    if (m && std::holds_alternative<ws::CheckpointCommittedEvent>(*m)) out.push_back(std::get<ws::CheckpointCommittedEvent>(*m));
  }
  return out;
}

}  // namespace vyn_test
