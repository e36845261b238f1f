/*
 * Runs each command, pipeline or transaction on a connection taken from the pool for that one
 * call, and returns a failure to get one as the call's own error. Arguments are held by reference,
 * so they must outlive the awaited task.
 */
#include "vyn_store/queue/commands.hpp"

namespace vyn_store::queue {

RedisTask<RedisReply> RedisPoolCommands::command(const RedisCommand& cmd) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  co_return co_await (*conn)->command(cmd);
}

RedisTask<std::vector<RedisReply>> RedisPoolCommands::pipeline(std::span<const RedisCommand> cmds) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  co_return co_await (*conn)->pipeline(cmds);
}

RedisTask<std::vector<RedisReply>> RedisPoolCommands::transaction(std::span<const RedisCommand> cmds) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  co_return co_await (*conn)->transaction(cmds);
}

}  // namespace vyn_store::queue
