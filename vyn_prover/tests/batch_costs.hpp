#pragma once
// What every server that proves for clients must hold, over every method of its own table:
// a batch of one call more than the body's work budget carries is refused whole, before any
// call runs, whatever the method (a method added later included); only the named light
// methods cost one unit a call.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"

namespace batch_costs {

namespace rpc = vyn_rollup_utils::rpc;
using rpc::Json;

// `post` sends one body to the server and answers its parsed reply.
inline void expect_every_batch_is_weighed(const rpc::MethodTable& table, const std::set<std::string>& light,
                                          const std::function<Json(const Json&)>& post) {
  namespace native = vyn_prover::local::native;
  for (const std::string& name : table.names()) {
    SCOPED_TRACE(name);
    const size_t cost = table.cost(name, Json::array());
    if (light.contains(name)) {
      EXPECT_EQ(cost, native::LOOKUP_COST);
      continue;
    }
    ASSERT_GE(cost, native::WALK_COST);
    Json batch = Json::array();
    for (size_t i = 0; i <= rpc::DEFAULT_WORK_LIMIT / cost; ++i)
      batch.push_back(Json{{"jsonrpc", "2.0"}, {"method", name}, {"params", Json::array()}, {"id", i}});
    const Json reply = post(batch);
    ASSERT_TRUE(reply.is_object()) << reply.dump().substr(0, 300);
    EXPECT_EQ(reply["error"]["code"], rpc::error_code::INVALID_REQUEST);
    EXPECT_EQ(reply["error"]["message"], "request too costly");
  }
}

}  // namespace batch_costs
