/*
 * Carries a queued item and its origin as one byte string. to_bytes writes header then payload and
 * from_bytes reverses it, so both must agree on field order and byte order. The item type supplies
 * its own encoding through encode and decode, and the fixed header size tells from_bytes where
 * that part starts.
 */
#pragma once
// Drain-queue items that say where they came from: a 24-byte big-endian header of
// channel, checkpoint and item number in front of the item's compact binary form.

#include <string>

#include <fmt/format.h>

#include "kvv/adapters/standard.hpp"

namespace vyn_core {

struct DrainQueueMetadata {
  uint64_t channel_id = 0;
  uint64_t checkpoint_id = 0;
  uint64_t item_id = 0;

  std::string debug_string() const {
    return fmt::format("DrainQueueMetadata {{ channel_id: {}, checkpoint_id: {}, item_id: {} }}", channel_id,
                       checkpoint_id, item_id);
  }
  friend bool operator==(const DrainQueueMetadata&, const DrainQueueMetadata&) = default;
};

template <kvv::CompactRecord T>
struct WithDrainQueueMetadata {
  T data;
  DrainQueueMetadata metadata;

  static constexpr size_t HEADER_SIZE = 24;

  kvv::KVVResult<kvv::Bytes> to_bytes() const {
    util::ByteWriter payload;
    data.encode(payload);
    kvv::Bytes out(HEADER_SIZE);
    const uint64_t header[3] = {metadata.channel_id, metadata.checkpoint_id, metadata.item_id};
    // Most significant byte first: a channel_id of 258 (0x0102) puts 1 in out[6] and 2 in out[7].
    // Comparing encoded items byte by byte therefore orders them by channel, then checkpoint, then
    // item number.
    for (size_t f = 0; f < 3; ++f)
      for (size_t i = 0; i < 8; ++i) out[8 * f + i] = static_cast<uint8_t>(header[f] >> (8 * (7 - i)));
    out.insert(out.end(), payload.bytes().begin(), payload.bytes().end());
    return out;
  }

  static kvv::KVVResult<WithDrainQueueMetadata> from_bytes(kvv::BytesView bytes) {
    // Must precede the header loop and subspan, which both rely on 24 bytes being present. Exactly
    // 24 passes and leaves T::decode an empty reader.
    if (bytes.size() < HEADER_SIZE)
      return std::unexpected(kvv::KVVError{
          kvv::KVVErrorKind::Decode,
          "not enough bytes for deserializing WithDrainQueueMetadata<T>, need at least 24, got " +
              std::to_string(bytes.size())});
    uint64_t header[3] = {0, 0, 0};
    for (size_t f = 0; f < 3; ++f)
      for (size_t i = 0; i < 8; ++i) header[f] = (header[f] << 8) | bytes[8 * f + i];
    util::ByteReader r(bytes.subspan(HEADER_SIZE));
    auto data = T::decode(r);
    if (!data) return std::unexpected(kvv::decode_error(data.error()));
    return WithDrainQueueMetadata{std::move(*data), {header[0], header[1], header[2]}};
  }
};

}  // namespace vyn_core
