#pragma once
// CQL native protocol v4: frames, the primitive notations and the message bodies the
// client sends and the results it reads. Shared by the client and the test server.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvv/traits.hpp"

namespace vyn_store::store::scylla::cql {

using kvv::Bytes;
using kvv::BytesView;

inline constexpr uint8_t REQUEST_VERSION = 0x04;
inline constexpr uint8_t RESPONSE_VERSION = 0x84;
inline constexpr size_t HEADER_SIZE = 9;
inline constexpr uint32_t MAX_BODY = 256u << 20;
inline constexpr uint8_t FLAG_COMPRESSION = 0x01;

enum class Opcode : uint8_t {
  Error = 0x00,
  Startup = 0x01,
  Ready = 0x02,
  Authenticate = 0x03,
  Options = 0x05,
  Supported = 0x06,
  Query = 0x07,
  Result = 0x08,
  Prepare = 0x09,
  Execute = 0x0A,
  Register = 0x0B,
  Event = 0x0C,
  Batch = 0x0D,
};

enum class ResultKind : int32_t { Void = 1, Rows = 2, SetKeyspace = 3, Prepared = 4, SchemaChange = 5 };

enum ErrorCode : int32_t {
  SERVER_ERROR = 0x0000,
  PROTOCOL_ERROR = 0x000A,
  SYNTAX_ERROR = 0x2000,
  INVALID = 0x2200,
  ALREADY_EXISTS = 0x2400,
  UNPREPARED = 0x2500,
};

enum class Consistency : uint16_t {
  Any = 0,
  One = 1,
  Two = 2,
  Three = 3,
  Quorum = 4,
  All = 5,
  LocalQuorum = 6,
  EachQuorum = 7,
  Serial = 8,
  LocalSerial = 9,
  LocalOne = 10,
};
std::optional<Consistency> parse_consistency(std::string_view text);

enum class BatchType : uint8_t { Logged = 0, Unlogged = 1, Counter = 2 };

struct FrameHeader {
  uint8_t version = REQUEST_VERSION;
  uint8_t flags = 0;
  int16_t stream = 0;
  uint8_t opcode = 0;
  uint32_t length = 0;
};
FrameHeader decode_header(const uint8_t* p);
void encode_header(uint8_t* p, const FrameHeader& h);

// A frame of the given opcode and body, as bytes on the wire.
Bytes encode_frame(uint8_t version, int16_t stream, Opcode opcode, BytesView body, uint8_t flags = 0);

// A protocol-level failure: an ERROR frame, a malformed message, a lost connection.
struct CqlError {
  int32_t code = -1;  // -1: no server code (client side)
  std::string message;
  Bytes unprepared_id;
  std::string what() const;
};
template <class T>
using CqlResult = std::expected<T, CqlError>;

class BodyWriter {
 public:
  void byte(uint8_t v) { buf_.push_back(v); }
  void short_(uint16_t v) {
    buf_.push_back(static_cast<uint8_t>(v >> 8));
    buf_.push_back(static_cast<uint8_t>(v));
  }
  void int_(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int s = 24; s >= 0; s -= 8) buf_.push_back(static_cast<uint8_t>(u >> s));
  }
  void long_(int64_t v) {
    auto u = static_cast<uint64_t>(v);
    for (int s = 56; s >= 0; s -= 8) buf_.push_back(static_cast<uint8_t>(u >> s));
  }
  void raw(BytesView b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
  void raw(std::string_view s) { buf_.insert(buf_.end(), s.begin(), s.end()); }
  void string(std::string_view s) {
    short_(static_cast<uint16_t>(s.size()));
    raw(s);
  }
  void long_string(std::string_view s) {
    int_(static_cast<int32_t>(s.size()));
    raw(s);
  }
  void bytes(BytesView b) {
    int_(static_cast<int32_t>(b.size()));
    raw(b);
  }
  void null_bytes() { int_(-1); }
  void opt_bytes(const std::optional<Bytes>& b) {
    if (b)
      bytes(*b);
    else
      null_bytes();
  }
  void short_bytes(BytesView b) {
    short_(static_cast<uint16_t>(b.size()));
    raw(b);
  }
  void string_list(const std::vector<std::string>& l) {
    short_(static_cast<uint16_t>(l.size()));
    for (const auto& s : l) string(s);
  }
  void string_map(const std::vector<std::pair<std::string, std::string>>& m) {
    short_(static_cast<uint16_t>(m.size()));
    for (const auto& [k, v] : m) {
      string(k);
      string(v);
    }
  }
  void string_multimap(const std::vector<std::pair<std::string, std::vector<std::string>>>& m) {
    short_(static_cast<uint16_t>(m.size()));
    for (const auto& [k, v] : m) {
      string(k);
      string_list(v);
    }
  }
  // Overwrites a big-endian int at a position written earlier.
  void patch_int(size_t pos, int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) buf_[pos + i] = static_cast<uint8_t>(u >> (24 - 8 * i));
  }
  size_t size() const { return buf_.size(); }
  Bytes& buffer() { return buf_; }
  Bytes take() && { return std::move(buf_); }

 private:
  Bytes buf_;
};

class BodyReader {
 public:
  explicit BodyReader(BytesView data) : data_(data) {}
  size_t remaining() const { return data_.size() - pos_; }
  CqlResult<uint8_t> byte();
  CqlResult<uint16_t> short_();
  CqlResult<int32_t> int_();
  CqlResult<int64_t> long_();
  CqlResult<std::string> string();
  CqlResult<std::string> long_string();
  // [bytes]: none for a null value.
  CqlResult<std::optional<BytesView>> bytes();
  // [value]: none for null or not set.
  CqlResult<std::optional<BytesView>> value();
  CqlResult<BytesView> short_bytes();
  CqlResult<std::vector<std::string>> string_list();
  CqlResult<std::vector<std::pair<std::string, std::string>>> string_map();
  CqlResult<BytesView> raw(size_t n);
  // Skips one type [option], nested ones included.
  CqlResult<void> skip_type_option();
  // The heap the next `count` [bytes] values take once each is copied into a Bytes of
  // its own (none for null or empty), read without moving; an error when the body ends
  // before them.
  CqlResult<uint64_t> bytes_heap(uint64_t count) const;

 private:
  CqlResult<void> skip_type_option(int depth);

  BytesView data_;
  size_t pos_ = 0;
};

// Column type ids used by the results.
enum TypeId : uint16_t {
  TYPE_BLOB = 0x0003,
  TYPE_INT = 0x0009,
  TYPE_UUID = 0x000C,
  TYPE_VARCHAR = 0x000D,
  TYPE_INET = 0x0010,
  TYPE_SET = 0x0022,
};

struct QueryParameters {
  Consistency consistency = Consistency::One;
  std::vector<std::optional<Bytes>> values;
  int32_t page_size = 0;  // 0: unpaged
  std::optional<Bytes> paging_state;
  std::optional<int64_t> timestamp;
};
void encode_query_parameters(BodyWriter& w, Consistency consistency, std::span<const BytesView> values,
                             int32_t page_size, const std::optional<Bytes>& paging_state);
CqlResult<QueryParameters> decode_query_parameters(BodyReader& r);

struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<Bytes>>> rows;
  std::optional<Bytes> paging_state;
};

struct ResultMessage {
  ResultKind kind = ResultKind::Void;
  Rows rows;          // Rows
  Bytes prepared_id;  // Prepared
  std::string keyspace;
};

// What a result's rows take in memory once decoded: the row and cell records, each
// cell's bytes, the column names and the paging state, as the decoder counts them.
uint64_t rows_memory(const Rows& rows);
// The memory one result may take unless the caller bounds it otherwise: a cell of four
// bytes on the wire takes 32 in memory, so the frame's size alone does not bound it.
inline constexpr uint64_t DEFAULT_MAX_RESULT_MEMORY = 1ull << 30;

// Decodes the body of a RESULT frame, or turns an ERROR frame into its error. A frame
// marked compressed (never negotiated), a result of more than `max_rows` rows and one
// that would take more than `max_memory` bytes (`rows_memory`) are refused before
// anything is decoded.
CqlResult<ResultMessage> decode_response(uint8_t opcode, BytesView body, uint8_t flags,
                                         uint64_t max_rows = UINT64_MAX,
                                         uint64_t max_memory = DEFAULT_MAX_RESULT_MEMORY);
inline constexpr std::string_view ROWS_BOUND_TEXT = "result of more than ";
inline constexpr std::string_view MEMORY_BOUND_TEXT = "result taking more than ";
CqlError decode_error_body(BytesView body);

}  // namespace vyn_store::store::scylla::cql
