#pragma once
// A CQL v4 server over in-memory tables for tests: it runs exactly the statements the
// state store sends (blob columns, unsigned byte order, clustering keys kept in
// descending order) and the system-table reads a standard driver makes on connect.
// Any other text is answered with a syntax error.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cql_standin {

struct LogEntry {
  enum class Kind { Query, Prepare, Execute, Batch } kind;
  std::string text;       // the statement (for a batch: its first statement)
  size_t batch_size = 0;  // statements in a batch
  uint16_t consistency = 0;
};

class Server {
 public:
  // Listens on 127.0.0.1 at `port` (0: a free port) with its own threads.
  explicit Server(uint16_t port = 0, unsigned threads = 2);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;
  std::vector<LogEntry> log() const;
  void clear_log();
  // Rows of a table ("ks.table"), or -1 when there is no such table.
  long rows(const std::string& table) const;
  // Forgets every prepared id, as a restarted node does.
  void forget_prepared();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cql_standin
