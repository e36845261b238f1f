#pragma once
// What a store needs of a Redis client: one command, a pipeline, a transaction. The
// checked-out pool and the dealing pool both serve it, so the store code over it is
// written once.

#include <memory>
#include <span>
#include <vector>

#include "vyn_store/queue/connection.hpp"
#include "vyn_store/queue/error.hpp"
#include "vyn_store/queue/pool.hpp"

namespace vyn_store::queue {

class RedisCommands {
 public:
  virtual ~RedisCommands() = default;
  // An error reply is a Server error.
  virtual RedisTask<RedisReply> command(const RedisCommand& cmd) const = 0;
  // The replies in order, error replies among them.
  virtual RedisTask<std::vector<RedisReply>> pipeline(std::span<const RedisCommand> cmds) const = 0;
  // MULTI, the commands, EXEC as one unit: the replies of the commands.
  virtual RedisTask<std::vector<RedisReply>> transaction(std::span<const RedisCommand> cmds) const = 0;
};

// Each call checks a connection out of the pool and gives it back.
class RedisPoolCommands final : public RedisCommands {
 public:
  explicit RedisPoolCommands(RedisPool pool) : pool_(std::move(pool)) {}
  RedisTask<RedisReply> command(const RedisCommand& cmd) const override;
  RedisTask<std::vector<RedisReply>> pipeline(std::span<const RedisCommand> cmds) const override;
  RedisTask<std::vector<RedisReply>> transaction(std::span<const RedisCommand> cmds) const override;
  const RedisPool& pool() const { return pool_; }

 private:
  RedisPool pool_;
};

}  // namespace vyn_store::queue
