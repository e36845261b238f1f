/*
 * Turns records into bytes and back. The writer appends to a buffer it owns, while the reader
 * moves a position over a span it only borrows, so the input must outlive the reader and the spans
 * it hands out. Each read returns a value or an error, and multi-byte integers go through one
 * little-endian helper on each side. A caller reads fields in the order they were written and
 * calls finish() last to reject leftover input.
 */
#pragma once
// The compact binary record encoding: fields in declaration order, integers
// little-endian, sequence lengths as u64 counts. Readers never read past the end:
// a short or malformed input is a DecodeError.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

enum class DecodeErrorKind { UnexpectedEnd, InvalidValue, TrailingBytes, LengthTooLarge };

struct DecodeError {
  DecodeErrorKind kind;
  std::string detail;

  std::string what() const {
    switch (kind) {
      case DecodeErrorKind::UnexpectedEnd: return "unexpected end of input" + suffix();
      case DecodeErrorKind::InvalidValue: return "invalid value" + suffix();
      case DecodeErrorKind::TrailingBytes: return "trailing bytes after record" + suffix();
      case DecodeErrorKind::LengthTooLarge: return "length larger than the input" + suffix();
    }
    return "decode error";
  }

 private:
  std::string suffix() const { return detail.empty() ? "" : ": " + detail; }
};

template <class T>
using DecodeResult = std::expected<T, DecodeError>;

class ByteWriter {
 public:
  void reserve(size_t n) { buf_.reserve(n); }
  void put_u8(uint8_t v) { buf_.push_back(v); }
  void put_u16(uint16_t v) { put_le(v); }
  void put_u32(uint32_t v) { put_le(v); }
  void put_u64(uint64_t v) { put_le(v); }
  void put_bool(bool v) { put_u8(v ? 1 : 0); }
  void put_bytes(std::span<const uint8_t> bytes) { buf_.insert(buf_.end(), bytes.begin(), bytes.end()); }
  void put_len(uint64_t n) { put_u64(n); }
  // A length-prefixed byte string.
  void put_string(std::string_view s) {
    put_len(s.size());
    buf_.insert(buf_.end(), s.begin(), s.end());
  }

  const std::vector<uint8_t>& bytes() const& { return buf_; }
  // Callable only on an rvalue, as in std::move(writer).take(), because it moves the buffer out
  // instead of copying it.
  std::vector<uint8_t> take() && { return std::move(buf_); }
  size_t size() const { return buf_.size(); }

 private:
  template <class T>
  void put_le(T v) {
    // Shifting makes the output independent of the host's byte order: the u16 0x1234 is written as
    // 34 12.
    for (size_t i = 0; i < sizeof(T); ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> buf_;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t remaining() const { return data_.size() - pos_; }
  size_t position() const { return pos_; }
  bool at_end() const { return pos_ == data_.size(); }

  DecodeResult<uint8_t> get_u8() { return get_le<uint8_t>(); }
  DecodeResult<uint16_t> get_u16() { return get_le<uint16_t>(); }
  DecodeResult<uint32_t> get_u32() { return get_le<uint32_t>(); }
  DecodeResult<uint64_t> get_u64() { return get_le<uint64_t>(); }
  DecodeResult<bool> get_bool() {
    auto b = get_u8();
    if (!b) return std::unexpected(b.error());
    // Accepting only 0 and 1 gives each bool a single encoding. The byte has already been consumed
    // when this error is returned.
    if (*b > 1) return std::unexpected(DecodeError{DecodeErrorKind::InvalidValue, "bool byte " + std::to_string(*b)});
    return *b == 1;
  }
  DecodeResult<std::span<const uint8_t>> get_bytes(size_t n) {
    // Comparing n with what remains avoids computing pos_ + n, which could wrap for a huge n. A
    // failed read leaves the position unchanged.
    if (remaining() < n) return std::unexpected(DecodeError{DecodeErrorKind::UnexpectedEnd, {}});
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // A sequence count, checked against what is left so that a forged length cannot
  // make the caller reserve memory the input cannot fill. `min_item_size` is the
  // smallest encoded size of one item.
  DecodeResult<uint64_t> get_len(size_t min_item_size = 1) {
    auto n = get_u64();
    if (!n) return n;
    // Dividing avoids the overflow that multiplying the count could cause: with 17 bytes left and
    // 8-byte items, at most 2 pass. A minimum of 0 skips the check, and with it a division by
    // zero.
    if (min_item_size > 0 && *n > remaining() / min_item_size)
      return std::unexpected(DecodeError{DecodeErrorKind::LengthTooLarge, std::to_string(*n)});
    return n;
  }
  DecodeResult<std::string> get_string() {
    auto n = get_len(1);
    if (!n) return std::unexpected(n.error());
    auto b = get_bytes(*n);
    if (!b) return std::unexpected(b.error());
    return std::string(b->begin(), b->end());
  }
  // Fails unless the whole input was consumed.
  DecodeResult<void> finish() const {
    if (!at_end())
      return std::unexpected(DecodeError{DecodeErrorKind::TrailingBytes, std::to_string(remaining()) + " bytes"});
    return {};
  }

 private:
  template <class T>
  DecodeResult<T> get_le() {
    // The size is checked before any byte is touched, so a short input neither reads out of range
    // nor moves the position.
    if (remaining() < sizeof(T)) return std::unexpected(DecodeError{DecodeErrorKind::UnexpectedEnd, {}});
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T(data_[pos_ + i]) << (8 * i));
    pos_ += sizeof(T);
    return v;
  }
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace util
