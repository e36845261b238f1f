#pragma once
// What a notification job's sweep reads and does in Redis: the goals' notices, and the
// lapse of a layer's claims.

#include <string>
#include <vector>

#include "support/redis_server_fixture.hpp"
#include "vyn_core/job/graph.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace vyn_test {

// The goals' notices pushed to `key`, in order.
inline std::vector<vyn_core::VProvingJobDataID> goal_notices(RawRedis& raw, const std::string& key) {
  std::vector<vyn_core::VProvingJobDataID> out;
  for (const auto& e : raw.command({"LRANGE", key, "0", "-1"}).elements)
    if (auto id = vyn_core::VProvingJobDataID::try_from_byte_vec(kvv::Bytes(e.str.begin(), e.str.end()))) out.push_back(*id);
  return out;
}

// The layer's claims lapse, as their 30 seconds would.
inline void lapse_layer_claims(RawRedis& raw, const vyn_core::Uuid& layer) {
  const std::string zset = "rsmq:" + vyn_store::queue::task_queue::layer_queue_name(vyn_core::TaskId{layer});
  for (const auto& m : raw.command({"ZRANGE", zset, "0", "-1"}).elements) raw.command({"ZADD", zset, "XX", "0", m.str});
}

}  // namespace vyn_test
