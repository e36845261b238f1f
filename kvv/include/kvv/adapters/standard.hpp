/*
 * Turns typed keys and values into bytes, hands them to a store the caller owns, and turns the
 * bytes that come back into values. Writes pass through key_bytes and encode_value, reads through
 * key_bytes and decode_value; the adapter's methods are static and keep no state between calls.
 * Failures travel as KVVResult errors, and an encoding failure returns before the store is called.
 * The pair functions at the end work apart from the store: they make a key and its value one
 * record, in binary or JSON.
 */
#pragma once
// Typed access to one table: keys become their big-endian layout, values their store
// form (a type's own to_bytes/from_bytes, else the compact binary record encoding),
// and each operation is one call into the binary store.

#include <concepts>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "kvv/traits.hpp"
#include "util/codec.hpp"

namespace kvv {

// A type with a store form of its own. Key types may return plain Bytes (they never fail).
template <class T>
concept KVVSerializable = requires(const T& t, BytesView b) {
  { t.to_bytes() } -> std::convertible_to<KVVResult<Bytes>>;
  { T::from_bytes(b) } -> std::same_as<KVVResult<T>>;
};

// Keys need only to_bytes, because the adapter never turns stored key bytes back into a K.
template <class T>
concept KVVKeyType = requires(const T& t) {
  { t.to_bytes() } -> std::convertible_to<KVVResult<Bytes>>;
};

// A record with a compact binary encoding.
template <class T>
concept CompactRecord = requires(const T& t, util::ByteWriter& w, util::ByteReader& r) {
  t.encode(w);
  { T::decode(r) } -> std::same_as<util::DecodeResult<T>>;
};

// Keeps only the message: each compact decoding failure reaches the caller as kind Decode,
// whatever its own kind was.
inline KVVError decode_error(const util::DecodeError& e) { return {KVVErrorKind::Decode, e.what()}; }

// A type that satisfies both concepts uses its own to_bytes. decode_value tests the concepts in
// the same order, and the two must stay in step or stored values would be read in the wrong
// format.
template <class V>
  requires KVVSerializable<V> || CompactRecord<V>
KVVResult<Bytes> encode_value(const V& v) {
  if constexpr (KVVSerializable<V>) {
    return KVVResult<Bytes>(v.to_bytes());
  } else {
    util::ByteWriter w;
    v.encode(w);
    return std::move(w).take();
  }
}

// Bytes after the value are ignored.
template <class V>
  requires KVVSerializable<V> || CompactRecord<V>
KVVResult<V> decode_value(BytesView bytes) {
  if constexpr (KVVSerializable<V>) {
    return V::from_bytes(bytes);
  } else {
    util::ByteReader r(bytes);
    auto v = V::decode(r);
    // Only this branch needs the error converted; a type's own from_bytes already returns a
    // KVVResult.
    if (!v) return std::unexpected(decode_error(v.error()));
    return std::move(*v);
  }
}

template <class S, class K, class V>
  requires std::derived_from<S, KVVBinaryStore> && KVVKeyType<K> && (KVVSerializable<V> || CompactRecord<V>)
struct KVVStandardAdapter {
  // The explicit conversion accepts both kinds of key: one whose to_bytes returns plain Bytes and
  // one that returns a KVVResult.
  static KVVResult<Bytes> key_bytes(const K& key) { return KVVResult<Bytes>(key.to_bytes()); }

  // ---- writes (KVVStoreAdapter) ----
  static KVVResult<void> set(S& store, K key, V value) { return set_ref(store, key, value); }

  // The key is encoded before the value, so if both would fail the caller sees the key's error.
  static KVVResult<void> set_ref(S& store, const K& key, const V& value) {
    auto k = key_bytes(key);
    if (!k) return std::unexpected(std::move(k.error()));
    auto v = encode_value(value);
    if (!v) return std::unexpected(std::move(v.error()));
    return store.set(std::move(*k), std::move(*v));
  }

  // The whole batch is encoded before the single store call, so one record that cannot be encoded
  // means none is handed over. An empty span still reaches the store, as an empty list.
  static KVVResult<void> set_many(S& store, std::span<const KVVPair<K, V>> pairs) {
    std::vector<KVVPairBytes> encoded;
    encoded.reserve(pairs.size());
    for (const auto& p : pairs) {
      auto k = key_bytes(p.key);
      if (!k) return std::unexpected(std::move(k.error()));
      auto v = encode_value(p.value);
      if (!v) return std::unexpected(std::move(v.error()));
      encoded.push_back({std::move(*k), std::move(*v)});
    }
    return store.set_many_vec(std::move(encoded));
  }

  static KVVResult<void> set_many_split_ref(S& store, std::span<const K> keys, std::span<const V> values) {
    // Must come before the loop, which indexes values by the key count: three keys with two values
    // would read values[2], past the end.
    if (keys.size() != values.size()) return std::unexpected(length_mismatch_error());
    std::vector<Bytes> kb, vb;
    kb.reserve(keys.size());
    vb.reserve(values.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      auto k = key_bytes(keys[i]);
      if (!k) return std::unexpected(std::move(k.error()));
      auto v = encode_value(values[i]);
      if (!v) return std::unexpected(std::move(v.error()));
      kb.push_back(std::move(*k));
      vb.push_back(std::move(*v));
    }
    return store.set_many_split_ref(kb, vb);
  }

  // ---- reads (KVVStoreAdapterReader) ----
  static KVVResult<std::optional<V>> get_leq(const S& store, const K& key, size_t fuzzy_bytes) {
    auto k = key_bytes(key);
    if (!k) return std::unexpected(std::move(k.error()));
    auto raw = store.get_leq(*k, fuzzy_bytes);
    if (!raw) return std::unexpected(std::move(raw.error()));
    // Finding nothing is a success with an empty optional, distinct from the error above. When
    // something is found only its value is returned, so the caller does not learn which key
    // matched.
    if (!*raw) return std::optional<V>{};
    auto v = decode_value<V>(**raw);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<V>{std::move(*v)};
  }

  static KVVResult<std::vector<std::optional<V>>> get_many_leq(const S& store, std::span<const K> keys,
                                                               size_t fuzzy_bytes) {
    std::vector<Bytes> kb;
    kb.reserve(keys.size());
    for (const auto& key : keys) {
      auto k = key_bytes(key);
      if (!k) return std::unexpected(std::move(k.error()));
      kb.push_back(std::move(*k));
    }
    auto raw = store.get_many_leq(kb, fuzzy_bytes);
    if (!raw) return std::unexpected(std::move(raw.error()));
    std::vector<std::optional<V>> out;
    out.reserve(raw->size());
    // Results keep the order and number of the store's answers, with an empty optional wherever
    // the store found nothing. A single value that fails to decode fails the whole call, and those
    // already decoded are dropped.
    for (const auto& item : *raw) {
      if (!item) {
        out.emplace_back();
        continue;
      }
      auto v = decode_value<V>(*item);
      if (!v) return std::unexpected(std::move(v.error()));
      out.emplace_back(std::move(*v));
    }
    return out;
  }

  // Unlike get_leq there is no empty result: the caller gets a value, or the error from the key,
  // the store or the decoding.
  static KVVResult<V> get_exact(const S& store, const K& key) {
    auto k = key_bytes(key);
    if (!k) return std::unexpected(std::move(k.error()));
    auto raw = store.get_exact(*k);
    if (!raw) return std::unexpected(std::move(raw.error()));
    return decode_value<V>(*raw);
  }
};

// ---- KVVPairSerializable: the pair as a record ---------------------------------------
// Compact binary: the key, then the value; JSON: {"key": ..., "value": ...}.

inline constexpr const char* KVV_PAIR_EXPECTATION = "struct KVVPairSerializable with 2 elements";

template <class T>
void encode_field(util::ByteWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, Bytes>) {
    // Bytes has no encode of its own, and the length has to go first: in a pair the value follows
    // the key directly, so without it decode_field could not tell where the key ends.
    w.put_len(v.size());
    w.put_bytes(v);
  } else {
    v.encode(w);
  }
}

template <class T>
util::DecodeResult<T> decode_field(util::ByteReader& r) {
  if constexpr (std::is_same_v<T, Bytes>) {
    // Mirrors encode_field: length, then that many bytes, copied into a Bytes that owns them. Any
    // change to one side has to be made to the other.
    auto n = r.get_len(1);
    if (!n) return std::unexpected(n.error());
    auto b = r.get_bytes(*n);
    if (!b) return std::unexpected(b.error());
    return Bytes(b->begin(), b->end());
  } else {
    return T::decode(r);
  }
}

template <class K, class V>
void encode_pair(util::ByteWriter& w, const KVVPair<K, V>& p) {
  encode_field(w, p.key);
  encode_field(w, p.value);
}

template <class K, class V>
util::DecodeResult<KVVPair<K, V>> decode_pair(util::ByteReader& r) {
  // Input that runs out in either field gets its detail replaced by the pair's expectation text,
  // so the message speaks of the pair and not of an inner field. Errors of other kinds pass
  // through unchanged.
  auto short_input = [](util::DecodeError e) {
    if (e.kind == util::DecodeErrorKind::UnexpectedEnd) e.detail = KVV_PAIR_EXPECTATION;
    return std::unexpected(std::move(e));
  };
  // The key has to be read first, since the reader only moves forward and the value starts where
  // the key stopped.
  auto k = decode_field<K>(r);
  if (!k) return short_input(k.error());
  auto v = decode_field<V>(r);
  if (!v) return short_input(v.error());
  return KVVPair<K, V>{std::move(*k), std::move(*v)};
}

template <class K, class V>
void to_json(nlohmann::json& j, const KVVPair<K, V>& p) {
  j = nlohmann::json::object();
  j["key"] = p.key;
  j["value"] = p.value;
}

// at() throws when a member is missing, while extra members are ignored. The key is assigned
// first, so p may already hold the new key when reading the value throws.
template <class K, class V>
void from_json(const nlohmann::json& j, KVVPair<K, V>& p) {
  j.at("key").get_to(p.key);
  j.at("value").get_to(p.value);
}

}  // namespace kvv
