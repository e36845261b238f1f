// What a ScyllaDB node sends the CQL client, through a real session: a scripted node on
// loopback completes the handshake and PREPARE, then answers every EXECUTE or QUERY with
// a frame made from the input. Byte 0 is the frame's header flags, byte 1 picks the
// opcode (mostly RESULT), byte 2 the session's paging and bounds and whether the call is
// an EXECUTE or a QUERY; the rest is the body, or with byte 2's top bit, raw bytes after
// which the node closes. Every call must end, and what it returns must hold one cell per
// column and no more rows, nor take more memory, than allowed.
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "driver.hpp"
#include "loopback.hpp"
#include "vyn_store/store/scylla/cql/session.hpp"

using namespace vyn_fuzz;
using namespace vyn_store::store::scylla::cql;
namespace asio = boost::asio;

namespace {

LoopbackServer& server() {
  static LoopbackServer s;
  return s;
}

bool send_frame(LoopbackPeer& peer, int16_t stream, uint8_t opcode, BytesView body, uint8_t flags = 0) {
  Bytes f(HEADER_SIZE + body.size());
  encode_header(f.data(), {RESPONSE_VERSION, flags, stream, opcode, static_cast<uint32_t>(body.size())});
  std::copy(body.begin(), body.end(), f.begin() + HEADER_SIZE);
  return peer.send(std::string_view(reinterpret_cast<const char*>(f.data()), f.size()));
}

void serve(LoopbackPeer& peer, std::span<const uint8_t> input) {
  const uint8_t flags = input[0], pick = input[1], mode = input[2];
  const BytesView body(input.data() + 3, input.size() - 3);
  static constexpr uint8_t opcodes[] = {0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x02, 0x0C};
  for (;;) {
    std::string head, req;
    if (!peer.read_exact(HEADER_SIZE, head)) return;
    const FrameHeader h = decode_header(reinterpret_cast<const uint8_t*>(head.data()));
    if (!peer.read_exact(h.length, req)) return;
    BodyWriter w;
    switch (static_cast<Opcode>(h.opcode)) {
      case Opcode::Options: w.short_(0); send_frame(peer, h.stream, 0x06, w.buffer()); break;
      case Opcode::Startup: send_frame(peer, h.stream, 0x02, {}); break;
      case Opcode::Prepare:
        w.int_(static_cast<int32_t>(ResultKind::Prepared));
        w.short_bytes(Bytes{1, 2, 3});
        send_frame(peer, h.stream, 0x08, w.buffer());
        break;
      default:
        if (mode & 0x80) {
          peer.send(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
          peer.finish();
          return;
        }
        send_frame(peer, h.stream, opcodes[pick % 8], body, flags);
    }
  }
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.size() < 3) return;
  const uint8_t mode = bytes[2];
  SessionOptions o;
  o.port = server().port();
  o.pool_size = 1;
  o.timeout = std::chrono::seconds(5);
  o.page_size = (mode & 1) ? 100 : 0;
  o.max_pages = (mode & 2) ? 4 : 1u << 16;
  o.max_rows = (mode & 4) ? 3 : 4u << 20;
  o.max_result_bytes = (mode & 8) ? 64 : 1u << 30;
  o.max_result_memory = (mode & 0x20) ? 512 : 1u << 30;
  asio::io_context io;
  std::shared_ptr<Session> session;
  server().serve([&](LoopbackPeer& peer) { serve(peer, bytes); },
                 [&] {
                   asio::co_spawn(
                       io,
                       [&]() -> asio::awaitable<void> {
                         auto s = co_await Session::connect(io.get_executor(), o);
                         if (!s) co_return;
                         session = *s;
                         auto check = [&](const Rows& rows) {
                           note_accepted();
                           if (rows.rows.size() > o.max_rows) fault("more rows than the bound were returned");
                           if (rows_memory(rows) > o.max_result_memory)
                             fault("a result taking more memory than its bound was returned");
                           for (const auto& row : rows.rows)
                             if (!rows.columns.empty() && row.size() != rows.columns.size())
                               fault("a row without one cell per column");
                         };
                         if (mode & 0x10) {
                           auto result = co_await session->query("SELECT key, value FROM t");
                           if (result) check(result->rows);
                         } else if (auto stmt = co_await session->prepare("SELECT key, value FROM t")) {
                           auto rows = co_await session->execute(*stmt, {});
                           if (rows) check(*rows);
                         }
                         session->close();
                       },
                       asio::detached);
                   io.run();
                 });
  session.reset();
}

Bytes rows_body(bool paged, int nrows, std::vector<std::string> columns) {
  BodyWriter w;
  w.int_(static_cast<int32_t>(ResultKind::Rows));
  w.int_(0x0001 | (paged ? 0x0002 : 0));
  w.int_(static_cast<int32_t>(columns.size()));
  if (paged) w.bytes(Bytes{9, 9});
  w.string("ks");
  w.string("t");
  for (const auto& c : columns) {
    w.string(c);
    w.short_(TYPE_BLOB);
  }
  w.int_(nrows);
  for (int r = 0; r < nrows; ++r)
    for (size_t c = 0; c < columns.size(); ++c) w.bytes(Bytes{uint8_t(r)});
  return std::move(w).take();
}

Bytes input(uint8_t flags, uint8_t pick, uint8_t mode, const Bytes& body) {
  Bytes b(3 + body.size());
  b[0] = flags, b[1] = pick, b[2] = mode;
  std::copy(body.begin(), body.end(), b.begin() + 3);
  return b;
}

std::vector<Bytes> seeds() {
  BodyWriter err;
  err.int_(UNPREPARED);
  err.string("unprepared");
  err.short_bytes(Bytes{1, 2, 3});
  BodyWriter v;
  v.int_(static_cast<int32_t>(ResultKind::Void));
  const Bytes partial = encode_frame(RESPONSE_VERSION, 1, Opcode::Result, rows_body(false, 2, {"key", "value"}));
  return {
      input(0, 0, 0, rows_body(false, 2, {"key", "value"})),
      input(0, 0, 1, rows_body(true, 2, {"key", "value"})),  // the same paging state again
      input(0, 0, 0, rows_body(true, 2, {"key", "value"})),  // paged though unpaged
      input(0, 0, 4, rows_body(false, 5, {"key"})),
      input(0, 0, 0x14, rows_body(false, 5, {"key"})),  // a query past the row bound
      input(0, 0, 0x18, rows_body(false, 50, {"key", "value"})),  // and past the byte bound
      input(0x01, 0, 0, rows_body(false, 1, {"key"})),
      input(0x08, 0, 0, Bytes{0, 0, 0, 0, 0, 1}),
      input(0, 5, 0, std::move(err).take()),
      input(0, 0, 0, std::move(v).take()),
      input(0, 0, 0x80, Bytes(partial.begin(), partial.begin() + 20)),
      input(0, 0, 0x80, Bytes{0x84, 0, 0, 1, 8, 0x10, 0, 0, 0}),
  };
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"cql_client", run, seeds,
                         {std::string("\x7f\xff\xff\xff", 4), std::string("\xff\xff\xff\xff", 4),
                          std::string("\0\0\0\x02", 4), std::string("\0\0\0\x03", 4)}},
                  argc, argv);
}
