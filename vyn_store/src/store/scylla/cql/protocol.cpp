/*
 * Turns CQL protocol bytes into structs and back, reporting bad input as a CqlError inside the
 * result rather than by throwing. BodyReader walks a body with a cursor, so fields have to be read
 * in wire order, and the views it returns point into the body it was given. decode_response is the
 * entry point for answers: it steps over the optional prefixes, hands an error frame to
 * decode_error_body and sends a rows result to decode_rows. That one takes row and memory limits
 * and charges the estimated heap cost of the rows before reserving space for them. rows_memory
 * repeats the estimate on a finished result, which lets a caller carry the total over several
 * frames.
 */
#include "vyn_store/store/scylla/cql/protocol.hpp"

#include <cstdio>

#include "memory_cost.hpp"

namespace vyn_store::store::scylla::cql {

using vyn_store::detail::heap_block_bytes;
using vyn_store::detail::string_heap_bytes;

namespace {
// Code -1 marks an error raised on this side of the connection. Codes sent by a node go through
// decode_error_body instead, and what() tells the two apart by sign.
CqlError malformed(std::string what) { return {-1, "malformed CQL message: " + std::move(what), {}}; }
}  // namespace

// The match ignores case but is otherwise exact: "local_quorum" gives LocalQuorum, while "LOCAL
// QUORUM" with a space, or an empty text, gives nullopt.
std::optional<Consistency> parse_consistency(std::string_view t) {
  static constexpr std::pair<std::string_view, Consistency> table[] = {
      {"ANY", Consistency::Any},
      {"ONE", Consistency::One},
      {"TWO", Consistency::Two},
      {"THREE", Consistency::Three},
      {"QUORUM", Consistency::Quorum},
      {"ALL", Consistency::All},
      {"LOCAL_QUORUM", Consistency::LocalQuorum},
      {"EACH_QUORUM", Consistency::EachQuorum},
      {"SERIAL", Consistency::Serial},
      {"LOCAL_SERIAL", Consistency::LocalSerial},
      {"LOCAL_ONE", Consistency::LocalOne},
  };
  std::string upper(t);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 0x7F can be.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [name, c] : table)
    if (name == upper) return c;
  return std::nullopt;
}

std::string CqlError::what() const {
  // A negative code has no meaning on the wire, so only the message is shown. Other codes are
  // printed as at least four hex digits: 4096 becomes "CQL error 0x1000: ...".
  if (code < 0) return message;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(code));
  return "CQL error " + std::string(buf) + ": " + message;
}

// The caller must have HEADER_SIZE bytes ready at p, as nothing is checked here. Values are
// big-endian and taken as they come; the connection's read loop judges version and length
// afterwards.
FrameHeader decode_header(const uint8_t* p) {
  FrameHeader h;
  h.version = p[0];
  h.flags = p[1];
  // The cast brings back the sign: bytes FF FF become -1 and not 65535. Negative stream ids have
  // to stay recognisable, because Connection::deliver drops them.
  h.stream = static_cast<int16_t>((p[2] << 8) | p[3]);
  h.opcode = p[4];
  h.length = (uint32_t(p[5]) << 24) | (uint32_t(p[6]) << 16) | (uint32_t(p[7]) << 8) | uint32_t(p[8]);
  return h;
}

// The inverse of decode_header, with the same nine-byte layout; the two have to change together.
// The buffer at p must have room for HEADER_SIZE bytes.
void encode_header(uint8_t* p, const FrameHeader& h) {
  p[0] = h.version;
  p[1] = h.flags;
  // Going through uint16_t shifts the bit pattern and not a negative number: stream -2 is 0xFFFE
  // and is written as FF FE.
  p[2] = static_cast<uint8_t>(static_cast<uint16_t>(h.stream) >> 8);
  p[3] = static_cast<uint8_t>(h.stream);
  p[4] = h.opcode;
  p[5] = static_cast<uint8_t>(h.length >> 24);
  p[6] = static_cast<uint8_t>(h.length >> 16);
  p[7] = static_cast<uint8_t>(h.length >> 8);
  p[8] = static_cast<uint8_t>(h.length);
}

Bytes encode_frame(uint8_t version, int16_t stream, Opcode opcode, BytesView body, uint8_t flags) {
  Bytes out(HEADER_SIZE + body.size());
  encode_header(out.data(), {version, flags, stream, static_cast<uint8_t>(opcode), static_cast<uint32_t>(body.size())});
  std::copy(body.begin(), body.end(), out.begin() + HEADER_SIZE);
  return out;
}

// ---- reader -----------------------------------------------------------------------------

CqlResult<BytesView> BodyReader::raw(size_t n) {
  // Each read in this class ends up here, so this one test guards the whole reader. On failure the
  // position stays where it was; on success the view refers to the body's own bytes and is valid
  // only while they are.
  if (remaining() < n) return std::unexpected(malformed("unexpected end of body"));
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}
// A dry run over `count` length-prefixed cells that adds up what their contents will take on the
// heap. It is const and works on a pointer of its own, so the cells can still be read from the
// start afterwards. Lengths 5, -1 and 0 add up to heap_block_bytes(5).
CqlResult<uint64_t> BodyReader::bytes_heap(uint64_t count) const {
  const uint8_t* p = data_.data() + pos_;
  const uint8_t* const end = data_.data() + data_.size();
  uint64_t total = 0;
  for (; count > 0; --count) {
    if (end - p < 4) return std::unexpected(malformed("unexpected end of body"));
    const auto n = static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
    p += 4;
    // A null cell (negative length) and an empty one have no content bytes to step over and add
    // nothing to the total.
    if (n <= 0) continue;
    // The length is compared with the bytes left before p moves, so p never passes the end.
    if (static_cast<uint64_t>(end - p) < static_cast<uint64_t>(n))
      return std::unexpected(malformed("unexpected end of body"));
    p += n;
    total += heap_block_bytes(static_cast<uint64_t>(n));
  }
  return total;
}
CqlResult<uint8_t> BodyReader::byte() {
  auto b = raw(1);
  if (!b) return std::unexpected(b.error());
  return (*b)[0];
}
CqlResult<uint16_t> BodyReader::short_() {
  auto b = raw(2);
  if (!b) return std::unexpected(b.error());
  return static_cast<uint16_t>(((*b)[0] << 8) | (*b)[1]);
}
CqlResult<int32_t> BodyReader::int_() {
  auto b = raw(4);
  if (!b) return std::unexpected(b.error());
  uint32_t u = (uint32_t((*b)[0]) << 24) | (uint32_t((*b)[1]) << 16) | (uint32_t((*b)[2]) << 8) | uint32_t((*b)[3]);
  return static_cast<int32_t>(u);
}
CqlResult<int64_t> BodyReader::long_() {
  auto b = raw(8);
  if (!b) return std::unexpected(b.error());
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = (u << 8) | (*b)[i];
  return static_cast<int64_t>(u);
}
// The length is 16 bits, so one string copies at most 65535 bytes. The result owns its text and
// may outlive the body.
CqlResult<std::string> BodyReader::string() {
  auto n = short_();
  if (!n) return std::unexpected(n.error());
  auto b = raw(*n);
  if (!b) return std::unexpected(b.error());
  return std::string(b->begin(), b->end());
}
CqlResult<std::string> BodyReader::long_string() {
  auto n = int_();
  if (!n) return std::unexpected(n.error());
  // Refused before the cast to size_t, which would turn -1 into a huge length.
  if (*n < 0) return std::unexpected(malformed("negative long string length"));
  auto b = raw(static_cast<size_t>(*n));
  if (!b) return std::unexpected(b.error());
  return std::string(b->begin(), b->end());
}
// Three outcomes must be kept apart: an error for a truncated body, an empty optional for null
// (any negative length), and a set optional with an empty view for length 0.
CqlResult<std::optional<BytesView>> BodyReader::bytes() {
  auto n = int_();
  if (!n) return std::unexpected(n.error());
  if (*n < 0) return std::optional<BytesView>{};
  auto b = raw(static_cast<size_t>(*n));
  if (!b) return std::unexpected(b.error());
  return std::optional<BytesView>(*b);
}
CqlResult<std::optional<BytesView>> BodyReader::value() {
  auto n = int_();
  if (!n) return std::unexpected(n.error());
  // Stricter than bytes(): only -1 and -2 stand for a value that is not there, and both come back
  // as an empty optional. A length of -3 or below is an error.
  if (*n == -1 || *n == -2) return std::optional<BytesView>{};
  if (*n < 0) return std::unexpected(malformed("invalid value length"));
  auto b = raw(static_cast<size_t>(*n));
  if (!b) return std::unexpected(b.error());
  return std::optional<BytesView>(*b);
}
CqlResult<BytesView> BodyReader::short_bytes() {
  auto n = short_();
  if (!n) return std::unexpected(n.error());
  return raw(*n);
}
CqlResult<std::vector<std::string>> BodyReader::string_list() {
  auto n = short_();
  if (!n) return std::unexpected(n.error());
  // Nothing is reserved from the count, which may claim 65535 entries in a body of a few bytes.
  // The vector grows only as strings are really read.
  std::vector<std::string> out;
  for (uint16_t i = 0; i < *n; ++i) {
    auto s = string();
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}
CqlResult<std::vector<std::pair<std::string, std::string>>> BodyReader::string_map() {
  auto n = short_();
  if (!n) return std::unexpected(n.error());
  std::vector<std::pair<std::string, std::string>> out;
  for (uint16_t i = 0; i < *n; ++i) {
    auto k = string();
    if (!k) return std::unexpected(k.error());
    auto v = string();
    if (!v) return std::unexpected(v.error());
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}
CqlResult<void> BodyReader::skip_type_option() { return skip_type_option(0); }

// Real column types nest a few levels; a deeper one from the wire would only exhaust the
// stack.
constexpr int MAX_TYPE_NESTING = 64;

// Column types carry no total length, so the only way to find what follows one is to walk through
// it. Each level of nesting passes depth + 1, starting from 0, which bounds the recursion on
// hostile or damaged input.
CqlResult<void> BodyReader::skip_type_option(int depth) {
  if (depth > MAX_TYPE_NESTING) return std::unexpected(malformed("column type nested too deep"));
  auto id = short_();
  if (!id) return std::unexpected(id.error());
  switch (*id) {
    case 0x0000: {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      return {};
    }
    // These two ids are followed by one nested type; 0x0021 below is followed by two, read one
    // after the other.
    case 0x0020:
    case 0x0022: return skip_type_option(depth + 1);
    case 0x0021: {
      if (auto r = skip_type_option(depth + 1); !r) return r;
      return skip_type_option(depth + 1);
    }
    case 0x0030: {
      // Two strings come first, then a count, then that many pairs of a string and a nested type.
      // All of it is read only to move the cursor.
      for (int i = 0; i < 2; ++i)
        if (auto s = string(); !s) return std::unexpected(s.error());
      auto n = short_();
      if (!n) return std::unexpected(n.error());
      for (uint16_t i = 0; i < *n; ++i) {
        if (auto s = string(); !s) return std::unexpected(s.error());
        if (auto r = skip_type_option(depth + 1); !r) return r;
      }
      return {};
    }
    case 0x0031: {
      auto n = short_();
      if (!n) return std::unexpected(n.error());
      for (uint16_t i = 0; i < *n; ++i)
        if (auto r = skip_type_option(depth + 1); !r) return r;
      return {};
    }
    // Other ids are taken to have nothing behind them. An id that does carry more needs a case of
    // its own, or the next column name would be read from the wrong place.
    default: return {};
  }
}

// ---- query parameters -------------------------------------------------------------------

void encode_query_parameters(BodyWriter& w, Consistency consistency, std::span<const BytesView> values,
                             int32_t page_size, const std::optional<Bytes>& paging_state) {
  // The order is fixed: consistency, flags, values, page size, paging state. The flags go out
  // before the fields they announce, so the tests below must match the ones that set the bits. Two
  // values with page size 100 and no paging state give 0x05.
  w.short_(static_cast<uint16_t>(consistency));
  uint8_t flags = 0;
  if (!values.empty()) flags |= 0x01;
  if (page_size > 0) flags |= 0x04;
  if (paging_state) flags |= 0x08;
  w.byte(flags);
  if (!values.empty()) {
    w.short_(static_cast<uint16_t>(values.size()));
    for (const auto& v : values) w.bytes(v);
  }
  if (page_size > 0) w.int_(page_size);
  if (paging_state) w.bytes(*paging_state);
}

// Reads what encode_query_parameters writes and also accepts flags that one never sets: 0x40, 0x10
// and 0x20. The blocks follow the wire order and not the caller's needs, so they cannot be
// rearranged.
CqlResult<QueryParameters> decode_query_parameters(BodyReader& r) {
  QueryParameters p;
  auto c = r.short_();
  if (!c) return std::unexpected(c.error());
  p.consistency = static_cast<Consistency>(*c);
  auto flags = r.byte();
  if (!flags) return std::unexpected(flags.error());
  if (*flags & 0x01) {
    auto n = r.short_();
    if (!n) return std::unexpected(n.error());
    for (uint16_t i = 0; i < *n; ++i) {
      // With 0x40 each value has a name before it. The name is dropped, and values are kept by
      // position alone.
      if (*flags & 0x40)
        if (auto name = r.string(); !name) return std::unexpected(name.error());
      auto v = r.value();
      if (!v) return std::unexpected(v.error());
      // The bytes are copied, so the result does not depend on the frame. Null and unset values
      // both become nullopt, while a value of length 0 stays a set, empty one.
      p.values.push_back(*v ? std::optional<Bytes>(Bytes((*v)->begin(), (*v)->end())) : std::nullopt);
    }
  }
  if (*flags & 0x04) {
    auto n = r.int_();
    if (!n) return std::unexpected(n.error());
    p.page_size = *n;
  }
  if (*flags & 0x08) {
    auto s = r.bytes();
    if (!s) return std::unexpected(s.error());
    // A paging state sent as null is treated as if the flag had not been set.
    if (*s) p.paging_state = Bytes((*s)->begin(), (*s)->end());
  }
  // Read and dropped, so that the timestamp after it is found in the right place.
  if (*flags & 0x10)
    if (auto s = r.short_(); !s) return std::unexpected(s.error());
  if (*flags & 0x20) {
    auto t = r.long_();
    if (!t) return std::unexpected(t.error());
    p.timestamp = *t;
  }
  return p;
}

// ---- responses --------------------------------------------------------------------------

CqlError decode_error_body(BytesView body) {
  BodyReader r(body);
  auto code = r.int_();
  // Only a missing code makes the frame malformed. Without a readable message the error still
  // carries its code, which callers act on.
  if (!code) return malformed("error frame without a code");
  auto msg = r.string();
  CqlError e{*code, msg ? *msg : std::string("(no message)"), {}};
  // This error has the unknown statement's id after the message. If the id cannot be read,
  // unprepared_id stays empty and the code is still reported.
  if (*code == UNPREPARED) {
    if (auto id = r.short_bytes(); id) e.unprepared_id.assign(id->begin(), id->end());
  }
  return e;
}

namespace {

using Row = std::vector<std::optional<Bytes>>;

CqlError memory_bound(uint64_t max_memory) {
  // MEMORY_BOUND_TEXT has to stay at the front: decode_within_bounds recognises the error by that
  // prefix.
  return CqlError{-1, std::string(MEMORY_BOUND_TEXT) + std::to_string(max_memory) + " bytes of memory", {}};
}

// Adds `n` to `used`; false past `max`.
bool charge(uint64_t& used, uint64_t n, uint64_t max) {
  // Subtracting from max cannot wrap, whereas used + n could. It relies on used <= max, which
  // holds as long as used starts at 0 and grows only here. With max 100 and used 90, 11 is refused
  // and used stays 90.
  if (n > max - used) return false;
  used += n;
  return true;
}

uint64_t column_memory(size_t count) { return heap_block_bytes(uint64_t(count) * sizeof(std::string)); }
// One block for the vector of rows and one block of cell slots per row. For 3 rows of 2 columns
// that is one block of 3 Row objects and three blocks of 2 optionals; cell contents are counted
// separately.
uint64_t rows_record_memory(uint64_t rows, uint64_t columns) {
  return heap_block_bytes(rows * sizeof(Row)) + rows * heap_block_bytes(columns * sizeof(std::optional<Bytes>));
}

CqlResult<Rows> decode_rows(BodyReader& r, uint64_t max_rows, uint64_t max_memory) {
  Rows rows;
  uint64_t memory = 0;
  auto flags = r.int_();
  if (!flags) return std::unexpected(flags.error());
  auto ncols = r.int_();
  if (!ncols) return std::unexpected(ncols.error());
  if (*ncols < 0) return std::unexpected(malformed("negative column count"));
  if (*flags & 0x0002) {
    auto s = r.bytes();
    if (!s) return std::unexpected(s.error());
    if (*s) {
      if (!charge(memory, heap_block_bytes((*s)->size()), max_memory)) return std::unexpected(memory_bound(max_memory));
      rows.paging_state = Bytes((*s)->begin(), (*s)->end());
    }
  }
  const bool global = (*flags & 0x0001) != 0;
  // Without metadata rows.columns stays empty, though ncols still gives the number of cells per
  // row. Session::execute then takes the width from the first row.
  const bool no_meta = (*flags & 0x0004) != 0;
  if (!no_meta) {
    // Every column's metadata takes at least 4 bytes: a count the body cannot hold is
    // refused before anything is reserved.
    if (uint64_t(*ncols) * 4 > r.remaining()) return std::unexpected(malformed("column count larger than the body"));
    if (!charge(memory, column_memory(static_cast<size_t>(*ncols)), max_memory))
      return std::unexpected(memory_bound(max_memory));
    rows.columns.reserve(static_cast<size_t>(*ncols));
    // Two strings stand either once before all columns or before each of them, depending on the
    // flag. They are not kept, but skipping them wrongly would shift every later field.
    if (global)
      for (int i = 0; i < 2; ++i)
        if (auto s = r.string(); !s) return std::unexpected(s.error());
    for (int32_t c = 0; c < *ncols; ++c) {
      if (!global)
        for (int i = 0; i < 2; ++i)
          if (auto s = r.string(); !s) return std::unexpected(s.error());
      auto name = r.string();
      if (!name) return std::unexpected(name.error());
      if (!charge(memory, string_heap_bytes(name->size()), max_memory)) return std::unexpected(memory_bound(max_memory));
      rows.columns.push_back(std::move(*name));
      // The type is not kept: cells are handed on as raw bytes, and decoding them is left to the
      // caller.
      if (auto t = r.skip_type_option(); !t) return std::unexpected(t.error());
    }
  }
  auto nrows = r.int_();
  if (!nrows) return std::unexpected(nrows.error());
  if (*nrows < 0) return std::unexpected(malformed("negative row count"));
  if (static_cast<uint64_t>(*nrows) > max_rows)
    return std::unexpected(CqlError{-1, std::string(ROWS_BOUND_TEXT) + std::to_string(max_rows) + " rows", {}});
  // Every cell takes at least its 4-byte length: a count the body cannot hold is refused
  // before anything is reserved.
  if (*nrows > 0 && *ncols == 0) return std::unexpected(malformed("rows without columns"));
  // Dividing the bytes left gives each row's share. With 10 columns and 100 rows, 3999 bytes give
  // 39 per row, less than the 40 needed, so the count is refused; 4000 bytes pass.
  if (*nrows > 0 && uint64_t(*ncols) * 4 > r.remaining() / uint64_t(*nrows))
    return std::unexpected(malformed("row count larger than the body"));
  // What the rows will take, from the cells' lengths, before any of it is allocated.
  if (!charge(memory, rows_record_memory(uint64_t(*nrows), uint64_t(*ncols)), max_memory))
    return std::unexpected(memory_bound(max_memory));
  // Measures the cells without moving the reader, so the loop below starts at the first cell
  // again.
  auto cells = r.bytes_heap(uint64_t(*nrows) * uint64_t(*ncols));
  if (!cells) return std::unexpected(cells.error());
  if (!charge(memory, *cells, max_memory)) return std::unexpected(memory_bound(max_memory));
  rows.rows.reserve(static_cast<size_t>(*nrows));
  for (int32_t i = 0; i < *nrows; ++i) {
    Row row;
    row.reserve(static_cast<size_t>(*ncols));
    for (int32_t c = 0; c < *ncols; ++c) {
      // A null cell becomes nullopt, and a cell of length 0 becomes an empty Bytes. Each row gets
      // exactly ncols entries, which rows_memory counts on.
      auto cell = r.bytes();
      if (!cell) return std::unexpected(cell.error());
      if (*cell)
        row.emplace_back(std::in_place, (*cell)->data(), (*cell)->data() + (*cell)->size());
      else
        row.emplace_back(std::nullopt);
    }
    rows.rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Uses the same helpers as decode_rows charges with, so the memory limit means the same within one
// frame and across frames. A change to what is charged there belongs here too.
uint64_t rows_memory(const Rows& rows) {
  uint64_t m = heap_block_bytes(rows.paging_state ? rows.paging_state->size() : 0);
  if (!rows.columns.empty()) m += column_memory(rows.columns.size());
  for (const auto& c : rows.columns) m += string_heap_bytes(c.size());
  if (rows.rows.empty()) return m;
  // The first row stands for all of them, since decode_rows gives each row the same number of
  // cells.
  m += rows_record_memory(rows.rows.size(), rows.rows.front().size());
  for (const auto& row : rows.rows)
    for (const auto& cell : row)
      if (cell) m += heap_block_bytes(cell->size());
  return m;
}

CqlResult<ResultMessage> decode_response(uint8_t opcode, BytesView body, uint8_t flags, uint64_t max_rows,
                                         uint64_t max_memory) {
  if (flags & FLAG_COMPRESSION) return std::unexpected(malformed("compressed frame, compression was not negotiated"));
  BodyReader r(body);
  // Optional prefixes: tracing id, warnings, custom payload.
  if (flags & 0x02)
    if (auto t = r.raw(16); !t) return std::unexpected(t.error());
  // The prefixes come in the order 0x02, 0x08, 0x04, which is not the order of their bit values.
  // Their content is dropped.
  if (flags & 0x08)
    if (auto w = r.string_list(); !w) return std::unexpected(w.error());
  if (flags & 0x04) {
    auto n = r.short_();
    if (!n) return std::unexpected(n.error());
    for (uint16_t i = 0; i < *n; ++i) {
      if (auto k = r.string(); !k) return std::unexpected(k.error());
      if (auto v = r.bytes(); !v) return std::unexpected(v.error());
    }
  }
  // The part after the prefixes, for the error decoder, which starts a reader of its own. In a
  // body of 100 bytes with a 16-byte prefix, 84 remain and the view starts at 16.
  BytesView rest = body.subspan(body.size() - r.remaining());
  if (opcode == static_cast<uint8_t>(Opcode::Error)) return std::unexpected(decode_error_body(rest));
  if (opcode != static_cast<uint8_t>(Opcode::Result))
    return std::unexpected(malformed("unexpected response opcode " + std::to_string(opcode)));
  auto kind = r.int_();
  if (!kind) return std::unexpected(kind.error());
  ResultMessage m;
  // The number is cast before it is known to be valid. The switch has no default, so an unknown
  // kind falls through to the error at the end.
  m.kind = static_cast<ResultKind>(*kind);
  switch (m.kind) {
    // Whatever else these two kinds carry is left unread.
    case ResultKind::Void:
    case ResultKind::SchemaChange: return m;
    case ResultKind::Rows: {
      auto rows = decode_rows(r, max_rows, max_memory);
      if (!rows) return std::unexpected(rows.error());
      m.rows = std::move(*rows);
      return m;
    }
    case ResultKind::SetKeyspace: {
      auto ks = r.string();
      if (!ks) return std::unexpected(ks.error());
      m.keyspace = std::move(*ks);
      return m;
    }
    case ResultKind::Prepared: {
      auto id = r.short_bytes();
      if (!id) return std::unexpected(id.error());
      // The id is copied because the view into the body ends with the frame. The rest of the
      // message is not read.
      m.prepared_id.assign(id->begin(), id->end());
      return m;
    }
  }
  return std::unexpected(malformed("unknown result kind " + std::to_string(*kind)));
}

}  // namespace vyn_store::store::scylla::cql
