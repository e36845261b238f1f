#pragma once
// Glue between the field-list records and the typed store adapter: a record that keeps
// its compact binary form in a store gets encode/decode members from its field list.

#include "util/codec.hpp"
#include "vyn_core/data/record_codec.hpp"

// Inside a record's body, after its fields() list.
#define VYN_COMPACT_RECORD(T)                                                                       \
  void encode(util::ByteWriter& w) const { ::vyn_core::record::Codec<T>::encode(w, *this); }       \
  static util::DecodeResult<T> decode(util::ByteReader& r) { return ::vyn_core::record::Codec<T>::decode(r); }

namespace vyn_data {

// A record in its compact binary form.
template <class T>
std::vector<uint8_t> to_compact_bytes(const T& v) {
  return vyn_core::encode_record(v);
}

}  // namespace vyn_data

// One entry of a field list whose JSON key is the member's own name; `T` names the record.
#define VYN_F(member) ::vyn_core::record::field(#member, &T::member)
