// The CQL response reader against bodies a node (or anything on its port) may send:
// counts and nesting from the wire are checked against the body before they cost memory.

#include <gtest/gtest.h>

#include "vyn_store/store/scylla/cql/protocol.hpp"

namespace {

using namespace vyn_store::store::scylla::cql;

// A Rows result without metadata: `ncols` and `nrows` as claimed, then `cells` cells.
Bytes rows_body(int32_t ncols, int32_t nrows, int cells) {
  BodyWriter w;
  w.int_(static_cast<int32_t>(ResultKind::Rows));
  w.int_(0x0004);
  w.int_(ncols);
  w.int_(nrows);
  for (int i = 0; i < cells; ++i) i == 1 ? w.null_bytes() : w.bytes(Bytes{uint8_t(i)});
  return std::move(w).take();
}

CqlResult<ResultMessage> read(const Bytes& body) {
  return decode_response(static_cast<uint8_t>(Opcode::Result), body, 0);
}

TEST(CqlProtocol, RowsReadCellByCell) {
  auto m = read(rows_body(2, 3, 6));
  ASSERT_TRUE(m.has_value()) << m.error().what();
  ASSERT_EQ(m->rows.rows.size(), 3u);
  EXPECT_EQ(m->rows.rows[0][0], Bytes{0});
  EXPECT_FALSE(m->rows.rows[0][1].has_value());
  EXPECT_EQ(m->rows.rows[2][1], Bytes{5});
  EXPECT_FALSE(read(rows_body(2, 3, 5)).has_value());
}

TEST(CqlProtocol, CountsTheBodyCannotHoldAreRefused) {
  struct Case {
    int32_t ncols, nrows;
    const char* message;
  };
  for (const Case& c : {Case{2, 0x7fffffff, "row count larger than the body"},
                        Case{0x7fffffff, 1, "row count larger than the body"},
                        Case{0x40000000, 4, "row count larger than the body"},
                        Case{0, 0x7fffffff, "rows without columns"}}) {
    auto m = read(rows_body(c.ncols, c.nrows, 4));
    ASSERT_FALSE(m.has_value()) << c.ncols << " x " << c.nrows;
    EXPECT_EQ(m.error().message, std::string("malformed CQL message: ") + c.message);
  }
  auto empty = read(rows_body(0, 0, 0));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->rows.rows.empty());
}

// One column of `depth` nested list types around a blob.
Bytes nested_column(int depth) {
  BodyWriter w;
  w.int_(static_cast<int32_t>(ResultKind::Rows));
  w.int_(0x0001);
  w.int_(1);
  w.string("ks");
  w.string("t");
  w.string("c");
  for (int i = 0; i < depth; ++i) w.short_(0x0020);
  w.short_(TYPE_BLOB);
  w.int_(0);
  return std::move(w).take();
}

TEST(CqlProtocol, ColumnTypesNestABoundedDepth) {
  auto ok = read(nested_column(8));
  ASSERT_TRUE(ok.has_value()) << ok.error().what();
  EXPECT_EQ(ok->rows.columns, std::vector<std::string>{"c"});
  // Deep enough to overflow the stack if followed.
  auto deep = read(nested_column(1'000'000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "malformed CQL message: column type nested too deep");
}

// What the cells cost once decoded is bounded before any of it is allocated: a cell of
// four bytes on the wire takes a 32-byte record, one of a byte another 32-byte block.
// The default bound refuses one row of 32 Mi null cells (128 MiB on the wire, 1 GiB as
// records); the bound counts exactly what `rows_memory` reports.
TEST(CqlProtocol, WhatARowsResultTakesInMemoryIsBounded) {
  {
    BodyWriter w;
    w.int_(static_cast<int32_t>(ResultKind::Rows));
    w.int_(0x0004);
    const int32_t cells = 32 << 20;
    w.int_(cells);
    w.int_(1);
    w.buffer().resize(w.size() + size_t(cells) * 4, 0xff);  // every cell null
    auto m = read(std::move(w).take());
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message, "result taking more than 1073741824 bytes of memory");
  }
  struct Case {
    int32_t ncols, nrows;
  };
  for (const Case& c : {Case{2, 3}, Case{1, 40}, Case{7, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.ncols << " x " << c.nrows);
    const Bytes body = rows_body(c.ncols, c.nrows, c.ncols * c.nrows);
    auto whole = read(body);
    ASSERT_TRUE(whole.has_value()) << whole.error().what();
    const uint64_t cost = rows_memory(whole->rows);
    EXPECT_GE(cost, uint64_t(c.ncols * c.nrows) * sizeof(std::optional<Bytes>));
    EXPECT_TRUE(decode_response(static_cast<uint8_t>(Opcode::Result), body, 0, UINT64_MAX, cost).has_value());
    auto past = decode_response(static_cast<uint8_t>(Opcode::Result), body, 0, UINT64_MAX, cost - 1);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().message, "result taking more than " + std::to_string(cost - 1) + " bytes of memory");
  }
  // Column names and a paging state count too.
  BodyWriter w;
  w.int_(static_cast<int32_t>(ResultKind::Rows));
  w.int_(0x0001 | 0x0002);
  w.int_(2);
  w.bytes(Bytes(100, 7));
  w.string("ks");
  w.string("t");
  for (const std::string name : {"a column name longer than fifteen", "b"}) {
    w.string(name);
    w.short_(TYPE_BLOB);
  }
  w.int_(0);
  const Bytes body = std::move(w).take();
  auto named = read(body);
  ASSERT_TRUE(named.has_value()) << named.error().what();
  const uint64_t cost = rows_memory(named->rows);
  EXPECT_GT(cost, 100u + 2 * sizeof(std::string));
  EXPECT_FALSE(decode_response(static_cast<uint8_t>(Opcode::Result), body, 0, UINT64_MAX, cost - 1).has_value());
}

}  // namespace
