#pragma once
// Ordered byte-keyed stores: the blocking and the asynchronous interface, the pair
// record and the less-or-equal ("fuzzy") read on which versioned keys rest.
//
// Keys compare as unsigned bytes over their common length, the shorter first on a
// tie. A fuzzy read of key K with fuzzy length f answers the greatest stored key in
// [K with its last f bytes zeroed, K].

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace kvv {

using Bytes = std::vector<uint8_t>;
using BytesView = std::span<const uint8_t>;

enum class KVVErrorKind {
  FuzzyTooLong,    // fuzzy length above the key length
  LengthMismatch,  // split key and value lists of different lengths
  MissingValue,    // an absent entry where one is required
  NotFound,        // exact read of an absent key
  Decode,          // a stored value or key that does not decode
  Encode,          // a value that cannot be encoded
  Backend,         // the underlying library or service
  Invalid,         // arguments an operation refuses (tree model checks)
};

struct KVVError {
  KVVErrorKind kind;
  std::string message;

  const std::string& what() const { return message; }
  friend bool operator==(const KVVError&, const KVVError&) = default;
};

template <class T>
using KVVResult = std::expected<T, KVVError>;

inline constexpr const char* FUZZY_TOO_LONG_TEXT = "Fuzzy bytes must be less than or equal to key length";
inline constexpr const char* LENGTH_MISMATCH_TEXT = "Keys and values must have the same length";
inline constexpr const char* MISSING_VALUE_TEXT = "Missing value in unwrapped Vec result!";

inline KVVError fuzzy_too_long_error() { return {KVVErrorKind::FuzzyTooLong, FUZZY_TOO_LONG_TEXT}; }
inline KVVError length_mismatch_error() { return {KVVErrorKind::LengthMismatch, LENGTH_MISMATCH_TEXT}; }
inline KVVError missing_value_error() { return {KVVErrorKind::MissingValue, MISSING_VALUE_TEXT}; }
inline KVVError backend_error(std::string message) { return {KVVErrorKind::Backend, std::move(message)}; }

template <class K, class V>
struct KVVPair {
  K key;
  V value;
  friend bool operator==(const KVVPair&, const KVVPair&) = default;
};

using KVVPairBytes = KVVPair<Bytes, Bytes>;
using KVVPairRef = KVVPair<BytesView, BytesView>;

// The store's key order (also std::vector<uint8_t>'s operator<).
inline bool key_less(BytesView a, BytesView b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}
inline int key_compare(BytesView a, BytesView b) {
  if (key_less(a, b)) return -1;
  if (key_less(b, a)) return 1;
  return 0;
}

// L(K, f): K with its last f bytes zeroed, or the fuzzy-length error when f > |K|.
KVVResult<Bytes> fuzzy_lower_bound(BytesView key, size_t fuzzy_bytes);

inline std::string to_hex(BytesView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// The items of a list of optional results, or the missing-value error at the first
// absent one.
template <class T>
KVVResult<std::vector<T>> unwrap_kv_vec_result(std::vector<std::optional<T>> items) {
  std::vector<T> out;
  out.reserve(items.size());
  for (auto& item : items) {
    if (!item) return std::unexpected(missing_value_error());
    out.push_back(std::move(*item));
  }
  return out;
}

// Blocking store. Every operation may be called from several threads at once; an
// implementation guards its own state.
class KVVBinaryStore {
 public:
  virtual ~KVVBinaryStore() = default;

  virtual KVVResult<std::optional<Bytes>> get_exact_if_exists(BytesView key) const = 0;
  virtual KVVResult<Bytes> get_exact(BytesView key) const = 0;
  virtual KVVResult<std::optional<Bytes>> get_leq(BytesView key, size_t fuzzy_bytes) const;
  virtual KVVResult<std::optional<KVVPairBytes>> get_leq_kv(BytesView key, size_t fuzzy_bytes) const = 0;
  virtual KVVResult<std::vector<std::optional<Bytes>>> get_many_leq(std::span<const Bytes> keys,
                                                                    size_t fuzzy_bytes) const;
  virtual KVVResult<std::vector<std::optional<KVVPairBytes>>> get_many_leq_kv(std::span<const Bytes> keys,
                                                                              size_t fuzzy_bytes) const;
  // Every stored pair in the fuzzy range, in ascending key order. A write-back cache
  // needs it to look below a newest version that it has marked deleted.
  virtual KVVResult<std::vector<KVVPairBytes>> get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const = 0;

  virtual KVVResult<void> set(Bytes key, Bytes value) = 0;
  virtual KVVResult<void> set_many_vec(std::vector<KVVPairBytes> pairs) = 0;
  virtual KVVResult<void> set_many_ref(std::span<const KVVPairRef> pairs);
  virtual KVVResult<void> set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values);
  // Whether the key was present, as the implementation sees it.
  virtual KVVResult<bool> delete_(BytesView key) = 0;
  virtual KVVResult<std::vector<bool>> delete_many(std::span<const Bytes> keys);
  // Writes every pair, then deletes every key: a key in both lists ends deleted.
  virtual KVVResult<void> set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys);
};

// Asynchronous store, for backends that answer over the network. Arguments are
// borrowed until the returned operation completes.
class KVVBinaryStoreAsync {
 public:
  template <class T>
  using Op = boost::asio::awaitable<KVVResult<T>>;

  virtual ~KVVBinaryStoreAsync() = default;

  virtual Op<std::optional<Bytes>> get_exact_if_exists(BytesView key) const = 0;
  virtual Op<Bytes> get_exact(BytesView key) const = 0;
  virtual Op<std::vector<Bytes>> get_many_exact(std::span<const Bytes> keys) const = 0;
  virtual Op<std::optional<Bytes>> get_leq(BytesView key, size_t fuzzy_bytes) const = 0;
  virtual Op<std::vector<KVVPairBytes>> get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const = 0;
  virtual Op<std::optional<KVVPairBytes>> get_leq_kv(BytesView key, size_t fuzzy_bytes) const = 0;
  virtual Op<std::vector<std::optional<Bytes>>> get_many_leq(std::span<const Bytes> keys,
                                                             size_t fuzzy_bytes) const = 0;
  virtual Op<std::vector<std::optional<KVVPairBytes>>> get_many_leq_kv(std::span<const Bytes> keys,
                                                                       size_t fuzzy_bytes) const = 0;
  Op<Bytes> get_leq_u(BytesView key, size_t fuzzy_bytes) const;
  Op<KVVPairBytes> get_leq_kv_u(BytesView key, size_t fuzzy_bytes) const;
  Op<std::vector<Bytes>> get_many_leq_u(std::span<const Bytes> keys, size_t fuzzy_bytes) const;
  Op<std::vector<KVVPairBytes>> get_many_leq_kv_u(std::span<const Bytes> keys, size_t fuzzy_bytes) const;

  virtual Op<void> set(Bytes key, Bytes value) = 0;
  virtual Op<void> set_ref(BytesView key, BytesView value) = 0;
  virtual Op<void> set_many_ref(std::span<const KVVPairRef> pairs) = 0;
  virtual Op<void> set_many_vec(std::vector<KVVPairBytes> pairs) = 0;
  virtual Op<void> set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) = 0;
  virtual Op<bool> delete_(BytesView key) = 0;
  virtual Op<std::vector<bool>> delete_many(std::span<const Bytes> keys) = 0;
  virtual Op<void> set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys);
};

// The asynchronous interface over a blocking store: each operation runs the blocking
// call on the awaiting thread.
class KVVBinaryStoreAsyncOverSync final : public KVVBinaryStoreAsync {
 public:
  explicit KVVBinaryStoreAsyncOverSync(std::shared_ptr<KVVBinaryStore> store) : store_(std::move(store)) {}

  Op<std::optional<Bytes>> get_exact_if_exists(BytesView key) const override;
  Op<Bytes> get_exact(BytesView key) const override;
  Op<std::vector<Bytes>> get_many_exact(std::span<const Bytes> keys) const override;
  Op<std::optional<Bytes>> get_leq(BytesView key, size_t fuzzy_bytes) const override;
  Op<std::vector<KVVPairBytes>> get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const override;
  Op<std::optional<KVVPairBytes>> get_leq_kv(BytesView key, size_t fuzzy_bytes) const override;
  Op<std::vector<std::optional<Bytes>>> get_many_leq(std::span<const Bytes> keys, size_t fuzzy_bytes) const override;
  Op<std::vector<std::optional<KVVPairBytes>>> get_many_leq_kv(std::span<const Bytes> keys,
                                                               size_t fuzzy_bytes) const override;
  Op<void> set(Bytes key, Bytes value) override;
  Op<void> set_ref(BytesView key, BytesView value) override;
  Op<void> set_many_ref(std::span<const KVVPairRef> pairs) override;
  Op<void> set_many_vec(std::vector<KVVPairBytes> pairs) override;
  Op<void> set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) override;
  Op<bool> delete_(BytesView key) override;
  Op<std::vector<bool>> delete_many(std::span<const Bytes> keys) override;
  Op<void> set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys) override;

 private:
  std::shared_ptr<KVVBinaryStore> store_;
};

}  // namespace kvv
