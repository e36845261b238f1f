// What a Redis server (or anything answering on its port) sends the client, through a
// real connection: a scripted peer on loopback writes the input as the reply, in chunks,
// then closes. The first byte picks the exchange (a command, a pipeline of two, a
// transaction of one), the chunk size and whether a reply's totals and its memory are
// bounded tightly.
// The client must end every exchange with a reply or an error and never accept more
// than the limits allow.
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "driver.hpp"
#include "loopback.hpp"
#include "vyn_store/queue/connection.hpp"

using namespace vyn_fuzz;
using namespace vyn_store::queue;
namespace asio = boost::asio;

namespace {

LoopbackServer& server() {
  static LoopbackServer s;
  return s;
}

size_t depth(const RedisReply& r) {
  size_t d = 0;
  for (const auto& e : r.elements) d = std::max(d, depth(e));
  return r.type == RedisReply::Type::Array ? d + 1 : 0;
}

struct Totals {
  uint64_t bytes = 0, elements = 0, memory = 0;
};

void add_totals(const RedisReply& r, Totals& t) {
  t.bytes += r.str.size();
  t.elements += r.elements.size();
  for (const auto& e : r.elements) add_totals(e, t);
}

void check_element(const RedisReply& r) {
  if (depth(r) > 8) fault("a reply nested deeper than 8 levels was accepted");
  if (r.type == RedisReply::Type::String && r.str.size() > 4096) fault("a bulk string above the limit was accepted");
}

void check_totals(const Totals& t, const RedisConnectionLimits& limits) {
  if (t.bytes > limits.max_reply_bytes) fault("a reply of more bytes than its bound was accepted");
  if (t.elements > limits.max_reply_elements) fault("a reply of more elements than its bound was accepted");
  if (t.memory > limits.max_reply_memory) fault("a reply taking more memory than its bound was accepted");
}

void check(const RedisReply& r, const RedisConnectionLimits& limits) {
  check_element(r);
  Totals t;
  add_totals(r, t);
  t.memory = reply_memory(r);
  check_totals(t, limits);
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const uint8_t mode = bytes[0];
  const std::string reply(reinterpret_cast<const char*>(bytes.data() + 1), bytes.size() - 1);
  const size_t chunk = (mode >> 2) % 4 == 0 ? reply.size() + 1 : size_t{1} << ((mode >> 2) % 4 * 3);
  asio::io_context io;
  server().serve(
      [&](LoopbackPeer& peer) {
        for (size_t i = 0; i < reply.size(); i += chunk) peer.send(std::string_view(reply).substr(i, chunk));
        peer.finish();
      },
      [&] {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
              RedisUrl url;
              url.port = server().port();
              const auto deadline = RedisConnection::Clock::now() + std::chrono::seconds(20);
              RedisConnectionLimits limits;
              limits.max_bulk_length = 4096;
              if (mode & 0x10) {
                limits.max_reply_bytes = 8192;
                limits.max_reply_elements = 64;
              }
              // An aggregate's elements are reserved at its header, up to this bound.
              limits.max_reply_memory = (mode & 0x20) ? 4096 : 64u << 20;
              auto conn = co_await RedisConnection::open(io.get_executor(), url, nullptr, deadline, limits);
              if (!conn) co_return;
              std::vector<RedisCommand> cmds;
              cmds.emplace_back("PING");
              if (mode % 3 == 0) {
                auto r = co_await (*conn)->command(cmds[0], deadline);
                if (r) note_accepted(), check(*r, limits);
              } else if (mode % 3 == 1) {
                cmds.emplace_back("PING");
                auto r = co_await (*conn)->pipeline(cmds, deadline);
                if (r) {
                  note_accepted();
                  if (r->size() != 2) fault("a pipeline of two gave another count of replies");
                  for (const auto& e : *r) check(e, limits);
                }
              } else {
                auto r = co_await (*conn)->transaction(cmds, deadline);
                if (r) {
                  // The commands' replies are the elements of one reply, EXEC's.
                  note_accepted();
                  Totals t{0, r->size()};
                  for (const auto& e : *r) check_element(e), add_totals(e, t), t.memory += sizeof(RedisReply) + reply_memory(e);
                  check_totals(t, limits);
                }
              }
            },
            asio::detached);
        io.run();
      });
}

std::vector<Bytes> seeds() {
  auto tagged = [](uint8_t mode, std::string_view reply) {
    Bytes b(1 + reply.size());
    b[0] = mode;
    std::copy(reply.begin(), reply.end(), b.begin() + 1);
    return b;
  };
  return {
      tagged(0, "+PONG\r\n"),
      tagged(4, "$5\r\nhello\r\n"),
      tagged(8, "*3\r\n:1\r\n$-1\r\n*2\r\n+a\r\n-ERR b\r\n"),
      tagged(1, "+PONG\r\n+PONG\r\n"),
      tagged(13, "$3\r\nabc\r\n-ERR x\r\n"),
      tagged(2, "+OK\r\n+QUEUED\r\n*1\r\n+PONG\r\n"),
      tagged(2, "+OK\r\n-ERR refused\r\n*-1\r\n"),
      tagged(0, "+PONG\r\n+EXTRA\r\n"),
      tagged(12, "*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n:0\r\n"),
      tagged(0, "$1\r\naXY"),
      tagged(0, "*2147483647\r\n"),
      // Mode 18: one command, the reply's totals bounded at 8192 bytes and 64 elements.
      tagged(18, "*3\r\n$4096\r\n" + std::string(4096, 'a') + "\r\n$4096\r\n" + std::string(4096, 'b') +
                     "\r\n$1\r\nc\r\n"),
      tagged(18, "*2\r\n*40\r\n" + [] {
        std::string nils;
        for (int i = 0; i < 40; ++i) nils += "$-1\r\n";
        return nils;
      }() + "*30\r\n"),
      // Mode 32: one command, the reply bounded at 4096 bytes of memory.
      tagged(32, "*60\r\n" + [] {
        std::string nils;
        for (int i = 0; i < 60; ++i) nils += "$-1\r\n";
        return nils;
      }()),
  };
}

std::vector<Bytes> large() {
  Bytes line{0, '+'};
  line.insert(line.end(), 4 << 20, 'a');  // one unterminated line of 4 MiB
  Bytes many{8};
  const std::string head = "*100000\r\n";
  many.insert(many.end(), head.begin(), head.end());
  for (int i = 0; i < 100000; ++i) many.insert(many.end(), {':', '7', '\r', '\n'});
  return {line, many};
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"redis_replies", run, seeds,
                         {"\r\n", "$-1\r\n", "*-1\r\n", "$4096\r\n", "$4097\r\n", "*16777217\r\n", ":9223372036854775807\r\n",
                          "+OK\r\n", "+QUEUED\r\n", "-ERR\r\n", "*1\r\n"},
                         large},
                  argc, argv);
}
