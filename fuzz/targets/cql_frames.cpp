// What a ScyllaDB node (or anything answering on its port) sends the CQL client: RESULT
// and ERROR bodies with their optional prefixes, and the query parameters the test
// server reads. The first byte picks the reader: 0 and 1 a response (its next byte the
// header flags, whose top bit bounds the result's memory tightly), 2 an error body, 3
// query parameters. A count from the wire never costs memory or time beyond what the
// bytes behind it can fill, nor a result more memory than its bound.
#include <algorithm>

#include "driver.hpp"
#include "vyn_store/store/scylla/cql/protocol.hpp"

using namespace vyn_fuzz;
using namespace vyn_store::store::scylla::cql;

namespace {

Bytes tagged(uint8_t tag, uint8_t flags, const Bytes& body) {
  Bytes b(2 + body.size());
  b[0] = tag, b[1] = flags;
  std::copy(body.begin(), body.end(), b.begin() + 2);
  return b;
}

Bytes rows_body(int32_t flags, int32_t ncols, int32_t nrows, bool cells) {
  BodyWriter w;
  w.int_(static_cast<int32_t>(ResultKind::Rows));
  w.int_(flags);
  w.int_(ncols);
  if (flags & 0x0002) w.bytes(Bytes{1, 2, 3});
  if (!(flags & 0x0004)) {
    if (flags & 0x0001) w.string("ks"), w.string("t");
    for (int32_t c = 0; c < ncols; ++c) {
      if (!(flags & 0x0001)) w.string("ks"), w.string("t");
      w.string(c == 0 ? "key" : "value");
      w.short_(c == 0 ? TYPE_BLOB : TYPE_SET);
      if (c != 0) w.short_(TYPE_VARCHAR);
    }
  }
  w.int_(nrows);
  if (cells)
    for (int32_t r = 0; r < nrows; ++r)
      for (int32_t c = 0; c < ncols; ++c) (c == 1 && r == 0) ? w.null_bytes() : w.bytes(Bytes{uint8_t(r), uint8_t(c)});
  return std::move(w).take();
}

std::vector<Bytes> seeds() {
  BodyWriter err;
  err.int_(UNPREPARED);
  err.string("unprepared");
  err.short_bytes(Bytes{9, 9, 9});
  BodyWriter prepared;
  prepared.int_(static_cast<int32_t>(ResultKind::Prepared));
  prepared.short_bytes(Bytes{1, 2, 3, 4});
  BodyWriter warned;  // warnings prefix, then a keyspace result
  warned.short_(1);
  warned.string("careful");
  warned.int_(static_cast<int32_t>(ResultKind::SetKeyspace));
  warned.string("vyn");
  BodyWriter params;
  const Bytes v1{1}, v2{2, 2};
  const BytesView values[] = {v1, v2};
  encode_query_parameters(params, Consistency::LocalQuorum, values, 500, Bytes{7, 7});
  return {
      tagged(0, 0, rows_body(0x0003, 2, 3, true)),
      tagged(0, 0, rows_body(0x0004, 2, 2, true)),
      tagged(0, 0x80, rows_body(0x0004, 8, 6, true)),  // rows past a 1 KiB memory bound
      tagged(0, 0, rows_body(0x0000, 2, 0x7fffffff, false)),  // a row count far past the body
      tagged(0, 0, rows_body(0x0004, 0x7fffffff, 1, false)),  // a column count far past the body
      tagged(0, 0, rows_body(0x0004, 0, 0x7fffffff, false)),  // rows of no columns
      tagged(1, 0, std::move(prepared).take()),
      tagged(1, 0x08, std::move(warned).take()),
      tagged(2, 0, std::move(err).take()),
      tagged(3, 0, std::move(params).take()),
  };
}

std::vector<Bytes> large() {
  // A column type nested a million lists deep: the type reader must not recurse that far.
  BodyWriter w;
  w.int_(static_cast<int32_t>(ResultKind::Rows));
  w.int_(0x0001);
  w.int_(1);
  w.string("ks"), w.string("t"), w.string("c");
  for (int i = 0; i < 1'000'000; ++i) w.short_(0x0020);
  w.short_(TYPE_BLOB);
  w.int_(0);
  return {tagged(0, 0, std::move(w).take())};
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return;
  const BytesView body(bytes.data() + 2, bytes.size() - 2);
  switch (bytes[0] % 4) {
    case 0:
    case 1: {
      const auto opcode = static_cast<uint8_t>(bytes[0] % 4 == 0 ? Opcode::Result : Opcode::Error);
      const uint64_t max_memory = bytes[1] & 0x80 ? 1024 : DEFAULT_MAX_RESULT_MEMORY;
      auto m = decode_response(opcode, body, bytes[1] & 0x7f, UINT64_MAX, max_memory);
      if (!m) {
        (void)m.error().what();
        return;
      }
      note_accepted();
      if (rows_memory(m->rows) > max_memory) fault("a result taking more memory than its bound was accepted");
      for (const auto& row : m->rows.rows)
        if (!m->rows.columns.empty() && row.size() != m->rows.columns.size()) fault("a row without one cell per column");
      break;
    }
    case 2: (void)decode_error_body(body).what(); break;
    default: {
      BodyReader r(body);
      if (decode_query_parameters(r)) note_accepted();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"cql_frames", run, seeds,
                         {std::string("\x7f\xff\xff\xff", 4), std::string("\xff\xff\xff\xff", 4),
                          std::string("\0\0\0\x02", 4), std::string("\0\x20", 2), std::string("\0\x30", 2),
                          std::string("\0\x31", 2)},
                         large},
                  argc, argv);
}
